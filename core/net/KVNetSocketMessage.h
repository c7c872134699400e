// One UDP socket bound to one network adapter, for server discovery.
//
// Close wakes a receiver blocked in UdpReceiveFrom on another thread: it marks the socket closing
// and shuts it down (closing the descriptor alone would not wake the receiver), then closes the
// descriptor once the receiver and any sender have left it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class KVNetSocketMessage {
public:
    // Every discovery datagram sent is this long.
    static constexpr uint32_t KV_SEND_SIZE = 1024;
    // Answers are read into a buffer this long; longer ones arrive truncated and are accepted.
    static constexpr uint32_t KV_RECEIVE_SIZE = 308;

    KVNetSocketMessage() = default;
    virtual ~KVNetSocketMessage();
    KVNetSocketMessage(const KVNetSocketMessage&) = delete;
    KVNetSocketMessage& operator=(const KVNetSocketMessage&) = delete;

    // Binds to ip (network byte order) and a port the system picks.
    bool UdpBind(uint32_t ip);
    bool UdpSetBroadcast();
    // Sends KV_SEND_SIZE bytes to ip:port (both host order).
    bool SendTo(const uint8_t* bytes, uint32_t ip, uint16_t port);
    // Receives one datagram of at most KV_RECEIVE_SIZE bytes: its length, or -1 with errno set
    // (EBADF once the socket is closed or closing). senderIp is in host order.
    int UdpReceiveFrom(uint8_t* buffer, uint32_t& senderIp);
    void Close();

    // The bound address, host order; for tests and logs.
    bool LocalAddressGet(uint32_t& ip, uint16_t& port) const;

private:
    int m_Socket = -1;
    std::atomic<bool> m_Closing{false};
    std::mutex m_ReceiveLock;
    std::mutex m_SendLock;
};
