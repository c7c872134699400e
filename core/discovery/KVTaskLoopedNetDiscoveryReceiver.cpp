/*
 * Receives answers on one adapter's socket, one datagram per OnExecute pass, and applies each to
 * the list set by ListAttach together with the sender's address. The list pointer is atomic:
 * ListAttach installs it only when none is set, while ListDetach and OnExit clear it. A pass that
 * finds it null ends the loop, so a restarted receiver needs a fresh ListAttach.
 */
#include "core/discovery/KVTaskLoopedNetDiscoveryReceiver.h"

#include "core/discovery/KVDiscoveryAnswer.h"
#include "core/discovery/KVListDiscovery.h"
#include "core/discovery/KVNetInterface.h"
#include "core/log/KVLog.h"

#include <array>
#include <cerrno>

bool KVTaskLoopedNetDiscoveryReceiver::ListAttach(KVListDiscovery* list) {
    KVListDiscovery* expected = nullptr;
    // On failure compare_exchange_strong loads the current list into expected and leaves m_List
    // unchanged.
    return m_List.compare_exchange_strong(expected, list);
}

bool KVTaskLoopedNetDiscoveryReceiver::OnEntry() {
    KVLog(0x210,
          ">> KVTaskLoopedNetDiscoveryReceiver::OnEntry receiving on network interface IP address:0x%x \n",
          m_NetInterface->IpAddressGet());
    return true;
}

void KVTaskLoopedNetDiscoveryReceiver::OnExit() {
    KVLog(0x210, "<< KVTaskLoopedNetDiscoveryReceiver::OnExit\n");
    m_List.store(nullptr);
}

bool KVTaskLoopedNetDiscoveryReceiver::OnExecute() {
    KVListDiscovery* list = m_List.load();
    // A ListDetach from another thread takes effect only once the blocking receive has returned.
    if (list == nullptr)
        return false;
    // Zeroed so that a short answer reads its missing fields as 0; a long one arrives truncated.
    std::array<uint8_t, KVDiscoveryAnswer::KV_SIZE> buffer{};
    uint32_t senderIp = 0;
    const int received = m_NetInterface->ReceiveFrom(buffer.data(), senderIp);
    if (received < 0) {
        // errno is saved first, because the logging call may change it.
        const int error = errno;
        KVLog(KV_LOG_ERROR, "KVNetSocketMessage::UdpReceiveFrom recvfrom failed! Error:%d \n", error);
        // Transient errors keep the loop running and simply retry the receive.
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
            return true;
        if (error == ECONNREFUSED) {
            KVLog(KV_LOG_ERROR, "KVNetInterface::ReceiveFrom failed! WSAECONNRESET error\n");
            m_NetInterface->ClosingWait(500);
            return true;
        }
        // Any other error ends the receiver loop.
        return false;
    }
    // An empty datagram carries no answer and is skipped.
    if (received == 0)
        return true;

    // Anyone on the network may answer: only the sender's address is believed, and every field
    // was read within the buffer.
    const KVDiscoveryAnswer answer = KVDiscoveryAnswer::Parse(buffer.data(), static_cast<size_t>(received));
    KVLog(KV_LOG_DISCOVERY, "%s %d.%d.%d.%d %s\n",
          "DISCOVERY RECEIVE Remote IP: ", static_cast<int>(senderIp >> 24),
          static_cast<int>((senderIp >> 16) & 0xFF), static_cast<int>((senderIp >> 8) & 0xFF),
          static_cast<int>(senderIp & 0xFF), answer.ServerName.c_str());
    list->AnswerApply(answer, senderIp);
    return true;
}
