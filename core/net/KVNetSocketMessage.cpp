/*
 * Owns one UDP descriptor that UdpBind opens and Close releases. Sends run under the send lock and
 * receives under the receive lock, and m_Socket changes only with both held, so once Close holds
 * both, no call is using the descriptor. A receiver holds its lock while blocked in recvfrom.
 * Close therefore first sets m_Closing and shuts the socket down holding only the send lock, which
 * wakes the receiver, and only then takes both locks to close. UdpBind clears m_Closing, so a
 * socket can be bound again after Close.
 */
#include "core/net/KVNetSocketMessage.h"

#include "core/log/KVLog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

KVNetSocketMessage::~KVNetSocketMessage() {
    Close();
}

bool KVNetSocketMessage::UdpBind(uint32_t ip) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) {
        KVLog(KV_LOG_ERROR, "KVNetSocketMessage::UdpBind WSASocket failed! %d\n", errno);
        return false;
    }
    {
        // Taken receive lock first and send lock second, the same order as in Close.
        std::lock_guard<std::mutex> receive(m_ReceiveLock);
        std::lock_guard<std::mutex> send(m_SendLock);
        m_Socket = s;
        m_Closing = false;
    }
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = ip;
    // Port 0 lets the system choose a free port.
    local.sin_port = 0;
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        KVLog(KV_LOG_ERROR, "KVNetSocketMessage::UdpBind bind failed! %d\n", errno);
        return false;
    }
    return true;
}

bool KVNetSocketMessage::UdpSetBroadcast() {
    const int one = 1;
    if (setsockopt(m_Socket, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) != 0) {
        KVLog(KV_LOG_ERROR, "KVNetSocketMessage::UdpSetBroadcast setsockopt SO_BROADCAST failed! %d\n",
              errno);
        // A socket without broadcast is released here, so a later SendTo fails.
        Close();
        return false;
    }
    // No SO_DONTROUTE: Linux enforces it, and unicast discovery of servers in other subnets
    // (manually added, auto-connect) goes through this same socket.
    const int ttl = 255;
    // A failed TTL setting is logged but does not fail the call.
    if (setsockopt(m_Socket, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl)) != 0)
        KVLog(KV_LOG_ERROR, "KVNetSocketMessage::UdpSetBroadcast setsockopt IP_TTL failed! %d\n", errno);
    return true;
}

bool KVNetSocketMessage::SendTo(const uint8_t* bytes, uint32_t ip, uint16_t port) {
    std::lock_guard<std::mutex> lock(m_SendLock);
    if (m_Socket < 0 || m_Closing) {
        KVLog(KV_LOG_ERROR, "KVNetSocketMessage::SendTo m_Socket == INVALID_SOCKET\n");
        return false;
    }
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(ip);
    remote.sin_port = htons(port);
    // Always sends exactly KV_SEND_SIZE bytes, so the buffer must hold that many.
    ssize_t sent = sendto(m_Socket, bytes, KV_SEND_SIZE, MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&remote), sizeof(remote));
    if (sent < 0) {
        KVLog(KV_LOG_DISCOVERY, "%s %d.%d.%d.%d Error: %d\n",
              "KVNetSocketMessage::SendTo failed IpAddress:", static_cast<int>((ip >> 24) & 0xFF),
              static_cast<int>((ip >> 16) & 0xFF), static_cast<int>((ip >> 8) & 0xFF),
              static_cast<int>(ip & 0xFF), errno);
        return false;
    }
    return true;
}

int KVNetSocketMessage::UdpReceiveFrom(uint8_t* buffer, uint32_t& senderIp) {
    std::lock_guard<std::mutex> lock(m_ReceiveLock);
    if (m_Socket < 0 || m_Closing) {
        errno = EBADF;
        return -1;
    }
    sockaddr_in from = {};
    socklen_t length = sizeof(from);
    ssize_t received =
        recvfrom(m_Socket, buffer, KV_RECEIVE_SIZE, 0, reinterpret_cast<sockaddr*>(&from), &length);
    // Close's shutdown makes a blocked receive return 0 bytes: that is the end, not an empty datagram.
    if (m_Closing) {
        errno = EBADF;
        return -1;
    }
    if (received < 0)
        return -1;
    senderIp = ntohl(from.sin_addr.s_addr);
    return static_cast<int>(received);
}

void KVNetSocketMessage::Close() {
    // Set before the shutdown so the receive it wakes sees it and reports EBADF.
    m_Closing = true;
    {
        // Wakes a blocked receive; an unconnected UDP socket reports ENOTCONN, yet it still wakes.
        std::lock_guard<std::mutex> send(m_SendLock);
        if (m_Socket >= 0 && shutdown(m_Socket, SHUT_RDWR) != 0 && errno != ENOTCONN)
            KVLog(KV_LOG_ERROR, "KVNetSocketMessage::Close shutdown failed! %d\n", errno);
    }
    std::lock_guard<std::mutex> receive(m_ReceiveLock);
    std::lock_guard<std::mutex> send(m_SendLock);
    if (m_Socket >= 0) {
        if (close(m_Socket) != 0)
            KVLog(KV_LOG_ERROR, "KVNetSocketMessage::Close closesocket failed! %d\n", errno);
        // -1 makes a second Close, a later send or a later receive treat the socket as gone.
        m_Socket = -1;
    }
}

bool KVNetSocketMessage::LocalAddressGet(uint32_t& ip, uint16_t& port) const {
    sockaddr_in local = {};
    socklen_t length = sizeof(local);
    // Gives false before UdpBind or after Close, when m_Socket is -1.
    if (m_Socket < 0 || getsockname(m_Socket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return false;
    ip = ntohl(local.sin_addr.s_addr);
    port = ntohs(local.sin_port);
    return true;
}
