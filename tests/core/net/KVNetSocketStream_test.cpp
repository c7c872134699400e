// test-labels: net
#include "core/net/KVNetSocketStream.h"
#include "core/util/KVUtilInitializeWSA.h"
#include "support/KVTestLog.h"
#include "support/KVTestOwnSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// A loopback TCP listener on a port the system picks; the streams are pointed at it.
class Listener {
public:
    // Binds to port 0 so the system picks a free port, then reads the chosen port back with
    // getsockname. It uses EXPECT rather than ASSERT, because a constructor cannot end the test.
    explicit Listener(int backlog = 8) {
        m_Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        EXPECT_EQ(bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        socklen_t n = sizeof(a);
        getsockname(m_Fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_Port = ntohs(a.sin_port);
        EXPECT_EQ(listen(m_Fd, backlog), 0);
        // Every stream created afterwards connects to this port until the destructor resets the
        // override to 0.
        KVNetSocketStream::PortOverrideSet(m_Port);
    }
    ~Listener() {
        close(m_Fd);
        KVNetSocketStream::PortOverrideSet(0);
    }
    // Blocks until a connection is queued. It returns -1 on failure.
    int Accept() { return accept4(m_Fd, nullptr, nullptr, SOCK_CLOEXEC); }
    uint16_t Port() const { return m_Port; }

private:
    int m_Fd = -1;
    uint16_t m_Port = 0;
};

// recv may return fewer bytes than asked, so it loops. It stops early on end of stream (0) or
// error (-1), and the result is then short: with n = 10 and a peer that sends 6 bytes and closes,
// 6 bytes come back.
std::string ReadAll(int fd, size_t n) {
    std::string out(n, '\0');
    size_t done = 0;
    while (done < n) {
        ssize_t r = recv(fd, out.data() + done, n - done, 0);
        if (r <= 0)
            break;
        done += static_cast<size_t>(r);
    }
    out.resize(done);
    return out;
}

TEST(KVNetSocketStream, ConnectPublishesAddressesAndSetsNoDelay) {
    Listener listener;
    KVNetSocketStream stream;
    std::vector<std::string> remoteTexts;
    // Records each remote address text the stream publishes. Two rounds give two equal entries.
    stream.RemoteAddress().Subscribe([&](const std::string& t) { remoteTexts.push_back(t); });

    // The same object serves one connection after another.
    for (int round = 0; round < 2; ++round) {
        // Makes the object usable again after the Close at the end of the previous round.
        stream.Reopen();
        ASSERT_TRUE(stream.TcpCreateConnect(kLoopback));
        int peer = listener.Accept();
        ASSERT_GE(peer, 0);
        EXPECT_TRUE(stream.ReceiveBufferSizeSet());

        sockaddr_in a = {};
        socklen_t n = sizeof(a);
        getpeername(peer, reinterpret_cast<sockaddr*>(&a), &n);
        KVIpv4SocketAddress local = stream.LocalAddress().Get();
        // The stream's local address must be what the peer sees as its remote address. Both sides
        // are in host byte order.
        EXPECT_EQ(local, (KVIpv4SocketAddress{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)}));

        // Finds this process's descriptor for the stream by its local address, so that TCP_NODELAY
        // can be read from it.
        int own = KVTestOwnSocketByLocalAddress(local);
        ASSERT_GE(own, 0);
        int nodelay = 0;
        socklen_t len = sizeof(nodelay);
        ASSERT_EQ(getsockopt(own, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
        EXPECT_NE(nodelay, 0);

        stream.Close();
        close(peer);
    }
    const std::string expect = "127.0.0.1:" + std::to_string(listener.Port());
    EXPECT_EQ(remoteTexts, (std::vector<std::string>{expect, expect}));
}

TEST(KVNetSocketStream, ReceiveAssemblesWholePackets) {
    struct Case {
        const char* name;
        uint32_t wanted;
        size_t peerSends; // in 1-byte chunks, then the peer closes
        bool ok;
    };
    const Case cases[] = {
        {"zero", 0, 0, true},
        {"one byte at a time", 128, 128, true},
        {"peer closes mid-packet", 128, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        KVNetSocketStream stream;
        ASSERT_TRUE(stream.TcpCreateConnect(kLoopback));
        int peer = listener.Accept();
        std::thread sender([&] {
            for (size_t i = 0; i < c.peerSends; ++i) {
                uint8_t b = static_cast<uint8_t>(i);
                send(peer, &b, 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            shutdown(peer, SHUT_WR);
        });
        KVTestLog log;
        // One byte more than wanted, filled with 0xEE. The last byte shows that the stream writes
        // nothing past the requested length.
        std::vector<uint8_t> buffer(c.wanted + 1, 0xEE);
        // In the mid-packet case, 60 of 128 bytes arrive and then end of stream, so the call must
        // return false.
        EXPECT_EQ(stream.ReceiveTcpStream(buffer.data(), c.wanted), c.ok);
        sender.join();
        if (c.ok) {
            for (uint32_t i = 0; i < c.wanted; ++i)
                ASSERT_EQ(buffer[i], static_cast<uint8_t>(i));
        }
        EXPECT_EQ(buffer[c.wanted], 0xEE);
        // The peer closing the connection leaves no log line in any case.
        EXPECT_TRUE(log.Lines().empty());
        close(peer);
    }
    // A closed stream asked for nothing is not touched.
    KVNetSocketStream closed;
    // Zero bytes on a stream that was never connected succeeds without touching the null buffer.
    EXPECT_TRUE(closed.ReceiveTcpStream(nullptr, 0));
}

TEST(KVNetSocketStream, SendWritesAllAndCountsCalls) {
    Listener listener;
    KVNetSocketStream stream;
    std::vector<std::string> counts;
    stream.SentPacketCount().Subscribe([&](const std::string& t) { counts.push_back(t); });
    ASSERT_TRUE(stream.TcpCreateConnect(kLoopback));
    int peer = listener.Accept();

    // 1 MiB is more than the socket buffers hold, so Send must write in pieces. The reader thread
    // drains the other end meanwhile, or Send would block forever.
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    std::string got;
    std::thread reader([&] { got = ReadAll(peer, big.size() + 3); });
    EXPECT_TRUE(stream.Send(big.data(), static_cast<uint32_t>(big.size())));
    EXPECT_TRUE(stream.Send(nullptr, 0));
    EXPECT_TRUE(stream.Send("abc", 3));
    reader.join();
    EXPECT_EQ(got, big + "abc");
    // The empty Send is counted too: the count goes up once per call, not per byte.
    EXPECT_EQ(counts, (std::vector<std::string>{"1", "2", "3"}));
    close(peer);
}

TEST(KVNetSocketStream, CloseEndsBlockedReadAndIsIdempotent) {
    Listener listener;
    KVNetSocketStream stream;
    ASSERT_TRUE(stream.TcpCreateConnect(kLoopback));
    int peer = listener.Accept();
    bool result = true;
    std::thread reader([&] {
        uint8_t buffer[16];
        result = stream.ReceiveTcpStream(buffer, sizeof(buffer));
    });
    // Lets the reader block in recv before Close ends it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stream.Close();
    reader.join();
    EXPECT_FALSE(result);
    // The second Close has no effect. After it, both reading and sending fail.
    stream.Close();
    uint8_t b = 0;
    EXPECT_FALSE(stream.ReceiveTcpStream(&b, 1));
    EXPECT_FALSE(stream.Send(&b, 1));
    close(peer);
}

TEST(KVNetSocketStream, ConnectToClosedPortFails) {
    uint16_t port;
    {
        // The listener closes at the end of this block, so nothing listens on the port it had.
        Listener gone;
        port = gone.Port();
    }
    KVNetSocketStream::PortOverrideSet(port);
    KVTestLog log;
    KVNetSocketStream stream;
    EXPECT_FALSE(stream.TcpCreateConnect(kLoopback));
    // 111 is the errno of a refused connection on Linux.
    EXPECT_TRUE(log.Contains("KVNetSocketStream::TcpCreateConnect connect failed! 111\n"));
    stream.Close();
    KVNetSocketStream::PortOverrideSet(0);
}

TEST(KVNetSocketStream, CloseAbortsPendingConnect) {
    // A listener that never accepts drops new SYNs once its queue is full.
    Listener listener(0);
    std::vector<int> fillers;
    // Non-blocking connects fill the queue. The loop stops at the first one that does not complete
    // within 200 ms, or after 16.
    for (int i = 0; i < 16; ++i) {
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        a.sin_port = htons(listener.Port());
        connect(f, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        fillers.push_back(f);
        pollfd p = {f, POLLOUT, 0};
        if (poll(&p, 1, 200) == 0)
            break;
    }
    KVTestLog log;
    KVNetSocketStream stream;
    bool result = true;
    // This connect hangs on the full queue. The Close 200 ms later must abort it, and the log
    // reports errno 125.
    std::thread connector([&] { result = stream.TcpCreateConnect(kLoopback); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stream.Close();
    connector.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(log.Contains("KVNetSocketStream::TcpCreateConnect connect failed! 125\n"));
    for (int f : fillers)
        close(f);
}

TEST(KVNetSocketStream, WriteToGonePeerDoesNotRaiseSigpipe) {
    struct sigaction saved = {};
    struct sigaction deflt = {};
    deflt.sa_handler = SIG_DFL;
    // Restores the default action, under which SIGPIPE ends the process. The test survives only if
    // Send keeps the signal from being raised.
    sigaction(SIGPIPE, &deflt, &saved);

    Listener listener;
    KVNetSocketStream stream;
    ASSERT_TRUE(stream.TcpCreateConnect(kLoopback));
    int peer = listener.Accept();
    // The peer is gone. Early sends may still succeed, and later ones fail once the reset arrives:
    // at most 100 sends of 64 KiB each.
    close(peer);
    std::string chunk(64 * 1024, 'x');
    bool sent = true;
    for (int i = 0; i < 100 && sent; ++i)
        sent = stream.Send(chunk.data(), static_cast<uint32_t>(chunk.size()));
    EXPECT_FALSE(sent);
    stream.Close();

    sigaction(SIGPIPE, &saved, nullptr);
}

// Checks that the call leaves SIGPIPE ignored. The saved disposition is put back afterwards, so
// later tests see it as before.
TEST(KVUtilInitializeWSA, IgnoresSigpipe) {
    struct sigaction saved = {};
    sigaction(SIGPIPE, nullptr, &saved);
    EXPECT_TRUE(KVUtilInitializeWSA());
    struct sigaction now = {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGPIPE, &saved, nullptr);
}

} // namespace
