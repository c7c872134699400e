// test-labels: net tls
// One stream used from several threads at once, plain and inside TLS, against the fake server.
#include "core/net/KVNetSocketStream.h"
#include "core/net/KVOpenSSL.h"
#include "core/settings/KVSettings.h"
#include "core/util/KVUtilInitializeWSA.h"
#include "support/KVFakeServer.h"
#include "support/KVTestLog.h"
#include "support/KVTestOwnSocket.h"
#include "support/KVTestSettings.h"
#include "support/KVTestTime.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr int kWaitMs = 10000;
constexpr char kPadding[] = "00112233445566778899AABBCCDDEEFF";
constexpr char kPassword[] = "0DDBA110";
constexpr uint32_t kDataType = 7; // any type: the fake server records every packet
constexpr uint32_t kMaxClientPayload = 1 << 20;

std::vector<uint8_t> KeyOf(const std::string& password) {
    return *KVFakeHexToBytes(password + kPadding);
}

// Payload byte j of packet i: a pattern that tells packets and offsets apart.
uint8_t PatternByte(uint32_t packet, uint32_t j) {
    return static_cast<uint8_t>(packet * 131 + j * 7 + (j >> 8));
}

// A whole packet (header and payload) as the client sends it; the header carries the index.
std::vector<uint8_t> DataPacket(uint32_t index, uint32_t payload) {
    KVFakeHeader header(kDataType, payload);
    header.U32(8, index);
    std::vector<uint8_t> bytes(header.Bytes().begin(), header.Bytes().end());
    for (uint32_t j = 0; j < payload; ++j)
        bytes.push_back(PatternByte(index, j));
    return bytes;
}

// From empty to two TLS records from the server; many small writes from the client.
uint32_t PayloadSizeOf(uint32_t index) {
    return (index * 2654435761u) % 20000;
}
uint32_t ClientPayloadSizeOf(uint32_t index) {
    return (index * 2654435761u) % 3000;
}

// Streams live on the heap: ThreadSanitizer forgets a mutex only when its memory is freed, so a stack
// slot that one test's stream leaves to another's would join their lock orders into false cycles.
std::unique_ptr<KVNetSocketStream> NewStream() {
    return std::make_unique<KVNetSocketStream>();
}

// Polls the condition until it holds; false after kWaitMs.
template <typename Condition>
bool WaitUntil(Condition condition) {
    return KVTestPollUntil(condition, kWaitMs, 1);
}

// True once the thread sleeps waiting for the socket: in recv() on a plain stream, in poll() under
// TLS; bounded.
bool WaitUntilWaitingForData(pid_t tid, bool tls) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    return WaitUntil([&] {
        std::ifstream in(path);
        long number = -1;
        return in >> number && (tls ? number == SYS_poll || number == SYS_ppoll : number == SYS_recvfrom);
    });
}

class KVNetSocketStreamThreads : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        KVUtilInitializeWSA();
        KVSettings::TlsPskPadding(kPadding);
    }
    void TearDown() override { KVNetSocketStream::PortOverrideSet(0); }

    KVFakeServerOptions Options(const std::string& password) const {
        KVFakeServerOptions o;
        o.Port = 0;
        o.Tls = GetParam();
        o.PskKey = KeyOf(password);
        o.MaxClientPayload = kMaxClientPayload;
        return o;
    }

    // Connects (and secures, under TLS) the stream to the server; the server's side of it.
    std::shared_ptr<KVFakeConnection> Connect(KVNetSocketStream& stream, KVFakeServer& server,
                                              const std::string& password) {
        KVNetSocketStream::PortOverrideSet(server.Port());
        if (!stream.TcpCreateConnect(kLoopback))
            return nullptr;
        if (GetParam()) {
            bool keyRejected = true;
            if (!stream.SslConnect(KVSecret(password), keyRejected))
                return nullptr;
        }
        std::shared_ptr<KVFakeConnection> connection = server.WaitForConnection(kWaitMs);
        if (connection == nullptr || !connection->WaitForReady(kWaitMs))
            return nullptr;
        return connection;
    }

    void ReadAndWriteAtOnce(KVFakeServer& server);

    KVTestSettings m_Settings;
};

// The write lock and Close's order (shut down, wait for the writers, then close): a Send racing a
// Close must fail, never write into whatever descriptor takes the closed one's number.
TEST_P(KVNetSocketStreamThreads, SendRacingCloseNeverReachesAReusedDescriptor) {
    KVFakeServer server(Options("5EED"));
    ASSERT_TRUE(server.Start());
    KVTestLog log; // the failed sends
    constexpr int kRounds = 40;
    constexpr int kPairs = 8;
    int reused = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto owned = NewStream();
        KVNetSocketStream& stream = *owned;
        std::shared_ptr<KVFakeConnection> connection = Connect(stream, server, "5EED");
        ASSERT_NE(connection, nullptr);
        const int own = KVTestOwnSocketByLocalAddress(stream.LocalAddress().Get());
        ASSERT_GE(own, 0);

        // Its header claims more than the server takes: the server stops reading at once, so the
        // writers below fill the socket's buffers and no more.
        const KVFakeHeader oversized(kDataType, kMaxClientPayload + 1);
        std::vector<uint8_t> packet(oversized.Bytes().begin(), oversized.Bytes().end());
        packet.resize(packet.size() + 1000, 0x5A);
        ASSERT_TRUE(stream.Send(packet.data(), static_cast<uint32_t>(packet.size())));
        ASSERT_TRUE(connection->WaitForPeerClosed(kWaitMs));
        ASSERT_EQ(connection->ReadEnd(), "payload too large");

        // Two writers and a reader that waits for bytes that never come, all on the socket when it closes.
        std::atomic<int> sends{0};
        std::vector<std::thread> users;
        for (int i = 0; i < 2; ++i) {
            users.emplace_back([&] {
                while (stream.Send(packet.data(), static_cast<uint32_t>(packet.size())))
                    ++sends;
            });
        }
        users.emplace_back([&] {
            uint8_t b;
            EXPECT_FALSE(stream.ReceiveTcpStream(&b, 1));
        });
        EXPECT_TRUE(WaitUntil([&] { return sends >= 4; }));
        stream.Close();
        // Lowest free numbers first: the closed descriptor's number goes to one of these at once.
        int pairs[kPairs][2];
        bool paired = true;
        for (auto& pair : pairs)
            paired = paired && socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0;
        for (std::thread& t : users)
            t.join();
        ASSERT_TRUE(paired);

        for (auto& pair : pairs) {
            reused += pair[0] == own || pair[1] == own;
            for (int end = 0; end < 2; ++end) {
                char b;
                EXPECT_EQ(recv(pair[end], &b, 1, MSG_DONTWAIT), -1) << "descriptor " << pair[1 - end];
            }
            close(pair[0]);
            close(pair[1]);
        }
        EXPECT_FALSE(stream.Send(packet.data(), static_cast<uint32_t>(packet.size())));
        connection->Close(KVFakeCloseMode::Abrupt);
    }
    // The check above means something only when the number was handed out again.
    EXPECT_GT(reused, kRounds / 2);
}

// One connection read and written from two threads: first the writer while the reader waits on an idle
// connection, then both at once, the server asking for key updates under TLS 1.3, whose answers the
// client's reads write while its writer writes. Every byte is checked at the other end.
void KVNetSocketStreamThreads::ReadAndWriteAtOnce(KVFakeServer& server) {
    constexpr uint32_t kFromServer = 300;
    constexpr uint32_t kBeforeServerSends = 40;
    constexpr uint32_t kWritesPerRead = 4;
    auto owned = NewStream();
    KVNetSocketStream& stream = *owned;
    std::shared_ptr<KVFakeConnection> connection = Connect(stream, server, kPassword);
    ASSERT_NE(connection, nullptr);

    std::atomic<pid_t> readerTid{0};
    std::atomic<uint32_t> received{0};
    std::atomic<bool> readerOk{true};
    std::atomic<bool> readerDone{false};
    std::thread reader([&] {
        readerTid = static_cast<pid_t>(syscall(SYS_gettid));
        for (uint32_t i = 0; i < kFromServer && readerOk; ++i) {
            uint8_t header[KV_FAKE_HEADER_SIZE];
            uint32_t index = 0, count = 0;
            std::vector<uint8_t> payload;
            readerOk = stream.ReceiveTcpStream(header, sizeof(header));
            if (readerOk) {
                std::memcpy(&index, header + 8, 4);
                std::memcpy(&count, header + 4, 4);
                payload.resize(count);
            }
            readerOk = readerOk && index == i && count == PayloadSizeOf(i) &&
                       stream.ReceiveTcpStream(payload.data(), count);
            for (uint32_t j = 0; j < count && readerOk; ++j)
                readerOk = payload[j] == PatternByte(i, j);
            received += readerOk ? 1 : 0;
        }
        readerDone = true;
    });

    // The server stays silent until it has the first packets: the reader waits all that time. The
    // writes go on their own thread, so a write held up by the read fails here instead of hanging.
    while (readerTid == 0)
        std::this_thread::yield();
    if (!WaitUntilWaitingForData(readerTid, GetParam())) {
        ADD_FAILURE() << "the reader never waited for data";
        stream.Close();
        reader.join();
        return;
    }
    std::atomic<bool> writerOk{true};
    std::thread writer([&] {
        for (uint32_t i = 0; i < kBeforeServerSends && writerOk; ++i) {
            const std::vector<uint8_t> p = DataPacket(i, ClientPayloadSizeOf(i));
            writerOk = stream.Send(p.data(), static_cast<uint32_t>(p.size()));
        }
    });
    const bool written = connection->WaitForPacketCount(kDataType, kBeforeServerSends, kWaitMs);
    EXPECT_TRUE(written) << "writes waited for the blocked read";
    if (!written)
        stream.Close();
    writer.join();
    if (!written) {
        reader.join();
        return;
    }
    EXPECT_TRUE(writerOk);

    std::thread serverSender([&] {
        for (uint32_t i = 0; i < kFromServer; ++i) {
            std::vector<uint8_t> payload(PayloadSizeOf(i));
            for (uint32_t j = 0; j < payload.size(); ++j)
                payload[j] = PatternByte(i, j);
            if (!connection->SendPacket(
                    KVFakeHeader(kDataType, static_cast<uint32_t>(payload.size())).U32(8, i), payload))
                return;
            if (GetParam() && i % 4 == 0 && !connection->SendKeyUpdate(true))
                return;
        }
    });
    // A few packets ahead of what was read, so the writes last as long as the reads.
    uint32_t sent = kBeforeServerSends;
    auto stalled = KVTestDeadline(kWaitMs);
    bool writing = true;
    while (!readerDone && writing) {
        if (sent >= kBeforeServerSends + kWritesPerRead * (received + 1)) {
            if (std::chrono::steady_clock::now() > stalled) {
                ADD_FAILURE() << "reads stalled at " << received;
                writing = false;
            }
            std::this_thread::yield();
            continue;
        }
        const std::vector<uint8_t> p = DataPacket(sent, ClientPayloadSizeOf(sent));
        writing = stream.Send(p.data(), static_cast<uint32_t>(p.size()));
        EXPECT_TRUE(writing) << "send " << sent;
        sent += writing ? 1 : 0;
        stalled = KVTestDeadline(kWaitMs);
    }
    // Ends a reader and a server that would wait for each other after a failure.
    if (!readerOk || !writing)
        stream.Close();
    serverSender.join();
    reader.join();
    EXPECT_TRUE(readerOk);
    EXPECT_EQ(received, kFromServer);

    ASSERT_TRUE(connection->WaitForPacketCount(kDataType, sent, kWaitMs)) << connection->ReadEnd();
    std::vector<KVFakePacket> packets = connection->Packets();
    ASSERT_EQ(packets.size(), sent);
    for (uint32_t i = 0; i < sent; ++i)
        ASSERT_EQ(packets[i].Bytes, DataPacket(i, ClientPayloadSizeOf(i))) << i;
    EXPECT_EQ(stream.SentPacketCount().Get(), sent);
    EXPECT_EQ(connection->ReadEnd(), "");
    stream.Close();
}

// The TLS lock and the wait outside it: a reader blocked on an idle connection must not hold up
// writes, and reads and writes at once must keep both directions whole.
TEST_P(KVNetSocketStreamThreads, ReaderAndWriterAtOnceKeepBothDirectionsWhole) {
    KVFakeServer server(Options(kPassword));
    ASSERT_TRUE(server.Start());
    // A mix-up between the two threads shows only now and then: several connections.
    for (int round = 0; round < 4 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        ReadAndWriteAtOnce(server);
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, KVNetSocketStreamThreads, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Tls" : "Plain";
                         });

// Each connection carries its own key text during its handshake: two handshakes at once with different
// keys both succeed, whichever TLS version.
TEST(KVNetSocketStreamTlsKeys, TwoHandshakesAtOnceUseTheirOwnKeys) {
    KVUtilInitializeWSA();
    KVTestSettings settings;
    KVSettings::TlsPskPadding(kPadding);
    const std::string passwords[2] = {"AAAA1111", "BBBB2222"};
    for (int version : {0, TLS1_2_VERSION}) {
        SCOPED_TRACE(version);
        KVFakeServer servers[2] = {
            KVFakeServer({.Port = 0, .Tls = true, .PskKey = KeyOf(passwords[0]), .TlsVersion = version}),
            KVFakeServer({.Port = 0, .Tls = true, .PskKey = KeyOf(passwords[1]), .TlsVersion = version}),
        };
        ASSERT_TRUE(servers[0].Start());
        ASSERT_TRUE(servers[1].Start());
        for (int round = 0; round < 25; ++round) {
            SCOPED_TRACE(round);
            std::unique_ptr<KVNetSocketStream> streams[2] = {NewStream(), NewStream()};
            for (int i = 0; i < 2; ++i) {
                KVNetSocketStream::PortOverrideSet(servers[i].Port());
                ASSERT_TRUE(streams[i]->TcpCreateConnect(kLoopback));
            }
            KVNetSocketStream::PortOverrideSet(0);
            std::latch start(2);
            bool connected[2] = {false, false};
            bool rejected[2] = {true, true};
            std::thread handshakes[2];
            for (int i = 0; i < 2; ++i) {
                handshakes[i] = std::thread([&, i] {
                    start.arrive_and_wait();
                    connected[i] = streams[i]->SslConnect(KVSecret(passwords[i]), rejected[i]);
                });
            }
            for (std::thread& t : handshakes)
                t.join();
            for (int i = 0; i < 2; ++i) {
                EXPECT_TRUE(connected[i]) << i;
                EXPECT_FALSE(rejected[i]) << i;
                std::shared_ptr<KVFakeConnection> c = servers[i].WaitForConnection(kWaitMs);
                ASSERT_NE(c, nullptr);
                EXPECT_TRUE(c->WaitForReady(kWaitMs));
                EXPECT_EQ(c->TlsIdentity(), KV_TLS_PSK_IDENTITY);
            }
        }
    }
}

} // namespace
