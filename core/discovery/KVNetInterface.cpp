/*
 * Runs discovery on one network adapter. KVNetInterfaceCreate reads the adapter's addresses and
 * initializes a socket that is bound to the adapter and allowed to broadcast. Every send uses the
 * same fixed-size datagram, the client literal padded with zeros, and goes either to the broadcast
 * address or to one unicast target. Once attached to a list, the receiver runs on its own thread,
 * and ReceiverThreadEnd stops it before the instance goes away.
 */
#include "core/discovery/KVNetInterface.h"

#include "core/log/KVLog.h"
#include "core/util/KVUtilNetwork.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

constexpr char kDiscoveryLiteral[] = "KORVANTIS-NET-CLIENT";

} // namespace

KVNetInterface::~KVNetInterface() {
    // The receiver thread is ended here, before the socket and receiver members it runs with are
    // destroyed.
    ReceiverThreadEnd();
}

bool KVNetInterface::Initialize(uint32_t ip, uint32_t broadcast) {
    m_IpAddress = ip;
    m_BroadcastAddress = broadcast;
    if (!m_Socket.UdpBind(ip)) {
        KVLog(KV_LOG_ERROR, "KVNetInterface::Initialize UdpCreateBind failed!\n");
        return false;
    }
    if (!m_Socket.UdpSetBroadcast()) {
        KVLog(KV_LOG_ERROR, "KVNetInterface::Initialize  UdpSetBroadcast failed!\n");
        return false;
    }
    return true;
}

void KVNetInterface::DiscoveryDatagramBuild(uint8_t* buffer) {
    static_assert(sizeof(kDiscoveryLiteral) <= KVNetSocketMessage::KV_SEND_SIZE);
    // Every datagram is the full KV_SEND_SIZE bytes, so the bytes after the literal are zeros
    // rather than leftover stack contents.
    std::memset(buffer, 0, KVNetSocketMessage::KV_SEND_SIZE);
    // sizeof includes the NUL, which the memset already wrote.
    std::memcpy(buffer, kDiscoveryLiteral, sizeof(kDiscoveryLiteral) - 1);
}

namespace {

// Discovery traces name an address (host order) as dotted text.
void KVNetInterfaceTrace(const char* what, uint32_t ip) {
    // The highest byte is printed first, so 0xC0A80001 prints as 192.168.0.1.
    KVLog(KV_LOG_DISCOVERY, "%s %d.%d.%d.%d\n", what, static_cast<int>(ip >> 24),
          static_cast<int>((ip >> 16) & 0xFF), static_cast<int>((ip >> 8) & 0xFF),
          static_cast<int>(ip & 0xFF));
}

} // namespace

bool KVNetInterface::PrivateSend(uint32_t target, uint16_t port) {
    uint8_t datagram[KVNetSocketMessage::KV_SEND_SIZE];
    DiscoveryDatagramBuild(datagram);
    return m_Socket.SendTo(datagram, target, port);
}

bool KVNetInterface::UdpSendBroadcast(uint16_t port) {
    const bool sent = PrivateSend(m_BroadcastAddress, port);
    KVNetInterfaceTrace(sent ? "KVNetInterface::UdpSendBroadcast         Adapter IP:"
                             : "KVNetInterface::UdpSendBroadcast failed! Adapter IP:",
                        ntohl(m_IpAddress));
    return sent;
}

bool KVNetInterface::UdpSendUnicast(uint32_t target, uint16_t port) {
    const bool sent = PrivateSend(target, port);
    KVNetInterfaceTrace(sent ? "KVNetInterface::UdpSendUnicast:          Adapter IP:"
                             : "KVNetInterface::UdpSendUnicast failed!   Adapter IP:",
                        ntohl(m_IpAddress));
    // target is already in host order, so it is traced unchanged on a second line aligned under
    // the first.
    KVNetInterfaceTrace("                                         Unicast IP:", target);
    return sent;
}

int KVNetInterface::ReceiveFrom(uint8_t* buffer, uint32_t& senderIp) {
    return m_Socket.UdpReceiveFrom(buffer, senderIp);
}

bool KVNetInterface::ReceiverThreadStart(KVListDiscovery* list) {
    if (!m_Receiver.ListAttach(list)) {
        KVLog(KV_LOG_ERROR, "KVNetInterface::ReceiverThreadStart failed!\n");
        return false;
    }
    // Reset before the thread starts, so a closing signal left over from an earlier
    // ReceiverThreadEnd does not cut short the new thread's waits.
    m_Closing.Reset();
    if (!m_Thread.Start(&m_Receiver)) {
        // Detaching lets a later ReceiverThreadStart attach a list again, since ListAttach fails
        // while a list is attached.
        m_Receiver.ListDetach();
        return false;
    }
    return true;
}

void KVNetInterface::ReceiverThreadEnd() {
    m_Closing.Set();
    // The event ends any ClosingWait and closing the socket ends the receiver itself, so both must
    // happen before the unbounded wait.
    m_Socket.Close();
    if (m_Thread.Wait(JX_INFINITE))
        m_Thread.Close();
}

std::unique_ptr<KVNetInterface> KVNetInterfaceCreate(const KVNetInterfaceEnumerator& enumerator,
                                                     uint32_t index) {
    if (index >= enumerator.Count())
        return nullptr;
    uint32_t ip = 0;
    uint32_t broadcast = 0;
    // An index past Count, or an adapter whose addresses cannot be read, returns null before any
    // socket is made.
    if (!KVUtilNetAdapterIpAddressesGet(enumerator, index, &ip, &broadcast))
        return nullptr;
    auto netInterface = std::make_unique<KVNetInterface>();
    if (!netInterface->Initialize(ip, broadcast)) {
        KVLog(KV_LOG_DISCOVERY,
              "KVNetInterfaceEnumerator::PrivateInstanceAllocateAndInitialize failed! Error in "
              "previous initialization\n");
        return nullptr;
    }
    return netInterface;
}
