/*
 * Gives one network adapter a UDP discovery socket and a receiver thread. Initialize binds the
 * socket to the adapter address and enables broadcast. Both send methods fill a KV_SEND_SIZE
 * buffer with the discovery literal, send it to the broadcast address or to one target, and log
 * the outcome. ReceiveFrom passes answers straight through, and ReceiverThreadStart attaches a
 * discovery list to m_Receiver before starting the thread on it. m_IpAddress is kept in network
 * byte order; the broadcast address and unicast targets are in host order, as SendTo takes them.
 */
#include "core/net/KVNetInterface.h"

#include "core/log/KVLog.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

// Sent without its terminating NUL and followed by zeros up to KV_SEND_SIZE.
constexpr char kDiscoveryLiteral[] = "KORVANTIS-NET-CLIENT";

} // namespace

KVNetInterface::~KVNetInterface() {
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
    std::memset(buffer, 0, KVNetSocketMessage::KV_SEND_SIZE);
    // sizeof includes the NUL, which the memset already wrote.
    std::memcpy(buffer, kDiscoveryLiteral, sizeof(kDiscoveryLiteral) - 1);
}

bool KVNetInterface::UdpSendBroadcast(uint16_t port) {
    uint8_t datagram[KVNetSocketMessage::KV_SEND_SIZE];
    DiscoveryDatagramBuild(datagram);
    const bool sent = m_Socket.SendTo(datagram, m_BroadcastAddress, port);
    const uint32_t ip = ntohl(m_IpAddress);
    KVLog(KV_LOG_DISCOVERY, "%s %d.%d.%d.%d\n",
          sent ? "KVNetInterface::UdpSendBroadcast         Adapter IP:"
               : "KVNetInterface::UdpSendBroadcast failed! Adapter IP:",
          static_cast<int>(ip >> 24), static_cast<int>((ip >> 16) & 0xFF), static_cast<int>((ip >> 8) & 0xFF),
          static_cast<int>(ip & 0xFF));
    return sent;
}

bool KVNetInterface::UdpSendUnicast(uint32_t target, uint16_t port) {
    uint8_t datagram[KVNetSocketMessage::KV_SEND_SIZE];
    DiscoveryDatagramBuild(datagram);
    const bool sent = m_Socket.SendTo(datagram, target, port);
    const uint32_t ip = ntohl(m_IpAddress);
    KVLog(KV_LOG_DISCOVERY, "%s %d.%d.%d.%d\n",
          sent ? "KVNetInterface::UdpSendUnicast:          Adapter IP:"
               : "KVNetInterface::UdpSendUnicast failed!   Adapter IP:",
          static_cast<int>(ip >> 24), static_cast<int>((ip >> 16) & 0xFF), static_cast<int>((ip >> 8) & 0xFF),
          static_cast<int>(ip & 0xFF));
    // target is already in host order, so it is shifted without ntohl.
    KVLog(KV_LOG_DISCOVERY, "%s %d.%d.%d.%d\n",
          "                                         Unicast IP:", static_cast<int>(target >> 24),
          static_cast<int>((target >> 16) & 0xFF), static_cast<int>((target >> 8) & 0xFF),
          static_cast<int>(target & 0xFF));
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
    // Cleared before the thread starts, since a previous ReceiverThreadEnd left it set.
    m_Closing.Reset();
    if (!m_Thread.Start(&m_Receiver)) {
        m_Receiver.ListDetach();
        return false;
    }
    return true;
}

void KVNetInterface::ReceiverThreadEnd() {
    m_Closing.Set();
    // Closing the socket ends a receive blocked in UdpReceiveFrom with -1 and EBADF, so the wait
    // below can finish.
    m_Socket.Close();
    if (m_Thread.Wait(JX_INFINITE))
        m_Thread.Close();
}
