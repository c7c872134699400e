// test-labels: net
#include "core/net/KVNetSocketMessage.h"
#include "support/KVTestLog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Host order. UdpBind takes network order through htonl, while senders are reported in host order.
constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kLoopbackBroadcast = 0x7FFFFFFF;

TEST(KVNetSocketMessage, BroadcastArrivesTruncatedToAnswerSize) {
    // Like a server: a socket bound to one unicast address does not see broadcasts.
    KVNetSocketMessage receiver;
    // Bound to INADDR_ANY rather than a unicast address, the receiver can see the loopback
    // broadcast; LocalAddressGet then gives its port.
    ASSERT_TRUE(receiver.UdpBind(htonl(INADDR_ANY)));
    uint32_t ip = 0;
    uint16_t port = 0;
    ASSERT_TRUE(receiver.LocalAddressGet(ip, port));

    KVNetSocketMessage sender;
    ASSERT_TRUE(sender.UdpBind(htonl(kLoopback)));
    // Broadcast must be enabled before SendTo can target a broadcast address.
    ASSERT_TRUE(sender.UdpSetBroadcast());
    std::vector<uint8_t> datagram(KVNetSocketMessage::KV_SEND_SIZE);
    for (size_t i = 0; i < datagram.size(); ++i)
        datagram[i] = static_cast<uint8_t>(i * 3 + 1);
    ASSERT_TRUE(sender.SendTo(datagram.data(), kLoopbackBroadcast, port));

    // The datagram of KV_SEND_SIZE arrives cut to KV_RECEIVE_SIZE, and the 16 extra zeroed bytes
    // catch a receive that writes past that size.
    std::vector<uint8_t> buffer(KVNetSocketMessage::KV_RECEIVE_SIZE + 16, 0);
    uint32_t from = 0;
    ASSERT_EQ(receiver.UdpReceiveFrom(buffer.data(), from),
              static_cast<int>(KVNetSocketMessage::KV_RECEIVE_SIZE));
    EXPECT_EQ(from, kLoopback);
    EXPECT_TRUE(
        std::equal(buffer.begin(), buffer.begin() + KVNetSocketMessage::KV_RECEIVE_SIZE, datagram.begin()));
    EXPECT_EQ(buffer[KVNetSocketMessage::KV_RECEIVE_SIZE], 0);
}

TEST(KVNetSocketMessage, CloseEndsBlockedReceive) {
    KVNetSocketMessage socket;
    ASSERT_TRUE(socket.UdpBind(htonl(kLoopback)));
    int result = 0;
    int error = 0;
    std::thread receiver([&] {
        uint8_t buffer[KVNetSocketMessage::KV_RECEIVE_SIZE];
        uint32_t from = 0;
        result = socket.UdpReceiveFrom(buffer, from);
        error = errno;
    });
    // Gives the receiver time to block before Close; the test assumes 100 ms is enough.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    KVTestLog log;
    socket.Close();
    receiver.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EBADF);
    // Closing during a blocked receive logs nothing, and the receive ends with -1 and EBADF.
    EXPECT_TRUE(log.Lines().empty());

    // A second Close is allowed. After it, SendTo fails with a log line and a receive returns -1.
    socket.Close();
    uint8_t datagram[KVNetSocketMessage::KV_SEND_SIZE] = {};
    EXPECT_FALSE(socket.SendTo(datagram, kLoopback, 9));
    EXPECT_TRUE(log.Contains("KVNetSocketMessage::SendTo m_Socket == INVALID_SOCKET\n"));
    uint32_t from = 0;
    EXPECT_EQ(socket.UdpReceiveFrom(datagram, from), -1);
}

} // namespace
