// test-labels: net
// The display-link receiver against the fake server: what each packet kind leads to, and how bad
// input ends the link without hanging or leaking.
#include "core/frames/KVQueueScreenUpdates.h"
#include "core/fstm/KVFstm.h"
#include "core/log/KVLog.h"
#include "core/protocol/KVPacketBuffer.h"
#include "core/session/KVNetClient.h"
#include "core/session/KVNetEvents.h"
#include "core/session/KVTaskLoopedNetReceiver.h"
#include "platform/JXEvent.h"
#include "support/KVFakeServer.h"
#include "support/KVTestLog.h"
#include "support/KVTestLoopback.h"
#include "support/KVTestTime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace {

constexpr int kWaitMs = 5000;

// Events the receiver posts, in order.
class EventRecorder {
public:
    EventRecorder() {
        KVNetEventSinkSet([this](int32_t e) {
            std::lock_guard<std::mutex> l(m_Lock);
            m_Events.push_back(e);
            m_Cond.notify_all();
        });
    }
    ~EventRecorder() { KVNetEventSinkSet({}); }
    bool WaitFor(int32_t event) {
        std::unique_lock<std::mutex> l(m_Lock);
        return KVTestWaitFor(m_Cond, l, kWaitMs, [&] {
            return std::find(m_Events.begin(), m_Events.end(), event) != m_Events.end();
        });
    }
    std::vector<int32_t> Events() {
        std::lock_guard<std::mutex> l(m_Lock);
        return m_Events;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    std::vector<int32_t> m_Events;
};

class KVTaskLoopedNetReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The receiver, its stream and the queue are the process's own: earlier tests left them closed
        // and possibly filled.
        KVQueueScreenUpdates::GetInstance().Clear();
        Stream().Reopen();
        KVFakeServerOptions options;
        options.Port = 0;
        m_Server = std::make_unique<KVFakeServer>(options);
        ASSERT_TRUE(m_Server->Start());
        KVNetSocketStream::PortOverrideSet(m_Server->Port());
        ASSERT_TRUE(Stream().TcpCreateConnect(0x7F000001));
        m_Link = m_Server->WaitForConnection(kWaitMs);
        ASSERT_TRUE(m_Link);
        ASSERT_TRUE(Client().m_TaskQueueNetTransmitter.Start());
        ASSERT_TRUE(Client().m_ThreadTaskLoopNetReceiver.Start(&KVTaskLoopedNetReceiver::GetInstance()));
    }
    void TearDown() override {
        Client().Shutdown();
        KVQueueScreenUpdates::GetInstance().Clear();
        m_Server->Stop();
        KVNetSocketStream::PortOverrideSet(0);
    }

    static KVNetClient& Client() { return KVNetClient::GetInstance(); }
    static KVNetSocketStream& Stream() { return KVTaskLoopedNetReceiver::GetInstance().NetSocketStreamGet(); }
    // True once the receiver thread has ended by itself.
    static bool LinkEnds() { return Client().m_ThreadTaskLoopNetReceiver.Wait(kWaitMs); }
    // A ping round trip: everything sent before it has been read.
    bool Sync() {
        size_t before = m_Link->PacketCount(KV_PACKET_TYPE_PING);
        return m_Link->SendPing(1) && m_Link->WaitForPacketCount(KV_PACKET_TYPE_PING, before + 1, kWaitMs);
    }
    // Waits until the screen-update queue holds this many items.
    static bool WaitForQueued(size_t count) {
        return KVTestPollUntil([&] { return KVQueueScreenUpdates::GetInstance().Count() >= count; }, kWaitMs,
                               1);
    }
    static std::vector<KVScreenUpdate> Drain() {
        std::vector<KVScreenUpdate> items;
        KVScreenUpdate item;
        while (KVQueueScreenUpdates::GetInstance().TakeFront(item))
            items.push_back(std::move(item));
        return items;
    }

    EventRecorder m_Events;
    std::unique_ptr<KVFakeServer> m_Server;
    std::shared_ptr<KVFakeConnection> m_Link;
};

TEST_F(KVTaskLoopedNetReceiverTest, PingsAreAnsweredAndMarked) {
    ASSERT_TRUE(m_Link->SendPing(1));
    auto reply = m_Link->WaitForPacket(KV_PACKET_TYPE_PING, kWaitMs);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->PingKind(), 2u);
    EXPECT_TRUE(reply->HeaderZero(4, 12));
    EXPECT_TRUE(reply->HeaderZero(16, 128));
    // Any other kind gets a marker but no reply.
    ASSERT_TRUE(m_Link->SendPing(2));
    ASSERT_TRUE(Sync());
    EXPECT_EQ(m_Link->PacketCount(KV_PACKET_TYPE_PING), 2u);
    ASSERT_TRUE(WaitForQueued(3)) << KVQueueScreenUpdates::GetInstance().Count();
    std::vector<KVScreenUpdate> items = Drain();
    ASSERT_EQ(items.size(), 3u);
    for (const KVScreenUpdate& item : items)
        EXPECT_EQ(item.Marker, KV_SCREEN_UPDATE_RESYNC);
}

TEST_F(KVTaskLoopedNetReceiverTest, VisibilityBecomesEventsAndBadValuesAreSkipped) {
    KVTestLog log;
    ASSERT_TRUE(m_Link->SendVisibility(1));
    ASSERT_TRUE(m_Link->SendVisibility(5));
    ASSERT_TRUE(m_Link->SendVisibility(0));
    ASSERT_TRUE(Sync());
    EXPECT_EQ(m_Events.Events(), (std::vector<int32_t>{KV_FSTM_EVENT_SERVER_DISPLAY_VISIBILITY_ON,
                                                       KV_FSTM_EVENT_SERVER_DISPLAY_VISIBILITY_OFF}));
    EXPECT_TRUE(
        log.Contains("KVTaskLoopedNetReceiver::OnExecute ProtocolPacketReceive header validation failed!\n"));
}

TEST_F(KVTaskLoopedNetReceiverTest, FramePacketsReachTheQueueWholeOthersAreSkipped) {
    // Packets nobody reads here are passed over at their length; the next header is read in place.
    ASSERT_TRUE(m_Link->SendType4());
    ASSERT_TRUE(m_Link->SendAudio(std::vector<uint8_t>(100000, 0xAB)));
    KVFakeFragment fragment;
    fragment.Width = 64;
    fragment.Height = 32;
    fragment.PitchInBytes = 64 * 4;
    fragment.CompressionType = 0;
    std::vector<uint8_t> pixels(64 * 32 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(m_Link->SendFrameBuffer(fragment, pixels));
    ASSERT_TRUE(Sync());

    ASSERT_TRUE(WaitForQueued(2)) << KVQueueScreenUpdates::GetInstance().Count();
    std::vector<KVScreenUpdate> items = Drain();
    ASSERT_EQ(items.size(), 2u);
    ASSERT_TRUE(items[0].Packet);
    EXPECT_EQ(items[0].Packet->Header().HeaderType(), static_cast<uint32_t>(KV_PACKET_TYPE_FRAME_BUFFER));
    EXPECT_EQ(std::vector<uint8_t>(items[0].Packet->Payload(), items[0].Packet->Payload() + pixels.size()),
              pixels);
    EXPECT_EQ(items[1].Marker, KV_SCREEN_UPDATE_RESYNC);
    EXPECT_EQ(KVTaskLoopedNetReceiver::GetInstance().LastCompression().Get().Type, 0u);
    EXPECT_GE(KVTaskLoopedNetReceiver::GetInstance().ReceivedPacketCount().Get(), 4u);
}

// Holds the transmit worker until released, so that what is pushed after it stays queued.
struct GateTask : JXTaskAsyncBase {
    JXEvent started{true, false};
    JXEvent release{true, false};
    bool OnExecute() override {
        started.Set();
        release.Wait(kWaitMs);
        return true;
    }
};

// The queue's length at the moment a ping reply was held back; written by the receiver thread's log call.
std::atomic<int64_t> g_QueuedWhenHeldBack{-1};
void HeldBackSink(const char* line, size_t) {
    if (std::strstr(line, "ping reply held back") != nullptr)
        g_QueuedWhenHeldBack.store(static_cast<int64_t>(KVQueueScreenUpdates::GetInstance().Count()));
}

// A ping's marker is queued before anything happens about its reply, so a reply seen by the server means
// the marker is there. While one reply still waits to be sent, further pings get none.
TEST_F(KVTaskLoopedNetReceiverTest, PingMarkerComesFirstAndOnlyOneReplyWaits) {
    GateTask gate;
    Client().m_TaskQueueNetTransmitter.Push(&gate, false);
    ASSERT_EQ(gate.started.Wait(kWaitMs), JX_WAIT_OBJECT_0);
    g_QueuedWhenHeldBack.store(-1);
    const KVLogSink previous = KVLogSinkSet(HeldBackSink);
    ASSERT_TRUE(m_Link->SendPing(1));
    ASSERT_TRUE(m_Link->SendPing(1));
    ASSERT_TRUE(m_Link->SendPing(1));
    const bool queued = WaitForQueued(3);
    KVLogSinkSet(previous);
    ASSERT_TRUE(queued);
    EXPECT_EQ(g_QueuedWhenHeldBack.load(), 2);

    gate.release.Set();
    ASSERT_TRUE(m_Link->WaitForPacketCount(KV_PACKET_TYPE_PING, 1, kWaitMs));
    // Once the waiting reply has gone, pings are answered again.
    ASSERT_TRUE(Sync());
    EXPECT_EQ(m_Link->PacketCount(KV_PACKET_TYPE_PING), 2u);
}

struct BadInput {
    const char* name;
    std::function<void(KVFakeConnection&)> send;
    const char* line;
};
void PrintTo(const BadInput& input, std::ostream* os) {
    *os << input.name;
}

class KVTaskLoopedNetReceiverBadInput : public KVTaskLoopedNetReceiverTest,
                                        public ::testing::WithParamInterface<BadInput> {};

// Each ends the link cleanly: the thread ends, event 4 follows, nothing reaches the queue.
TEST_P(KVTaskLoopedNetReceiverBadInput, EndsTheLink) {
    KVTestLog log;
    GetParam().send(*m_Link);
    ASSERT_TRUE(LinkEnds());
    EXPECT_TRUE(m_Events.WaitFor(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON));
    EXPECT_TRUE(log.Contains(GetParam().line)) << GetParam().name;
    EXPECT_TRUE(Drain().empty());
}

KVFakeFragment Frame(int32_t w, int32_t h) {
    KVFakeFragment f;
    f.Width = w;
    f.Height = h;
    f.PitchInBytes = w * 4;
    return f;
}

const BadInput kBadInputs[] = {
    {"huge byte count",
     [](KVFakeConnection& c) {
         KVFakeFragment f = Frame(64, 64);
         f.ByteCount = 0xFFFFFFF0u;
         c.SendPacket(f.ToHeader(0xFFFFFFF0u));
     },
     "header validation failed!\n"},
    {"half a payload, then close",
     [](KVFakeConnection& c) {
         KVFakeFragment f = Frame(64, 64);
         f.ByteCount = 64 * 64 * 4;
         c.SendPacket(f.ToHeader(64 * 64 * 4), std::vector<uint8_t>(1000, 1));
         c.Close(KVFakeCloseMode::Abrupt);
     },
     "ProtocolPacketReceive (data) failed!\n"},
    {"rectangle outside the frame",
     [](KVFakeConnection& c) {
         KVFakeFragment f = Frame(64, 64);
         f.Left = 10;
         f.Top = 10;
         f.Right = 100;
         f.Bottom = 20;
         c.SendFrameBuffer(f, std::vector<uint8_t>(4096, 0));
     },
     "header validation failed!\n"},
    {"unknown type with a payload",
     [](KVFakeConnection& c) { c.SendPacket(KVFakeHeader(99, 16), std::vector<uint8_t>(16, 0)); },
     "header validation failed!\n"},
    {"peer closes mid header",
     [](KVFakeConnection& c) {
         c.SendRaw(std::vector<uint8_t>(60, 0));
         c.Close(KVFakeCloseMode::Graceful);
     },
     "ProtocolPacketReceive (header) failed!\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, KVTaskLoopedNetReceiverBadInput, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

TEST_F(KVTaskLoopedNetReceiverTest, RequestExitEndsASilentLink) {
    KVTaskLoopedNetReceiver::GetInstance().RequestExit();
    ASSERT_TRUE(LinkEnds());
    EXPECT_TRUE(m_Events.WaitFor(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON));
    EXPECT_TRUE(m_Link->WaitForPeerClosed(kWaitMs));
}

// A server that sends pings without end and never reads anything back. Its receive buffer, never read, stays
// small and fills, so the client's replies can only pile up on the client's side.
class PingFloodServer {
public:
    PingFloodServer() {
        m_Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_Port = KVTestLoopbackBind(m_Listener, 1);
    }
    ~PingFloodServer() {
        if (m_Peer >= 0)
            close(m_Peer);
        close(m_Listener);
    }
    uint16_t Port() const { return m_Port; }
    bool Accept() {
        m_Peer = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_Peer >= 0;
    }
    // Sends the pings back to back; false when the client stopped taking them.
    bool Flood(int count) {
        uint8_t ping[128] = {};
        ping[0] = KV_PACKET_TYPE_PING;
        ping[12] = KV_PING_REQUEST;
        std::vector<uint8_t> bytes;
        for (int i = 0; i < count; ++i)
            bytes.insert(bytes.end(), ping, ping + sizeof(ping));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = send(m_Peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int m_Listener = -1;
    int m_Peer = -1;
    uint16_t m_Port = 0;
};

class KVTaskLoopedNetReceiverFlood : public ::testing::Test {
protected:
    void TearDown() override {
        KVNetClient::GetInstance().Shutdown();
        KVQueueScreenUpdates::GetInstance().Clear();
        KVNetSocketStream::PortOverrideSet(0);
    }
};

TEST_F(KVTaskLoopedNetReceiverFlood, PingRepliesToAServerThatNeverReadsStayBounded) {
    constexpr int kPings = 100000;
    KVNetClient& client = KVNetClient::GetInstance();
    KVTaskLoopedNetReceiver& receiver = KVTaskLoopedNetReceiver::GetInstance();
    ASSERT_EQ(KVTaskQueuedNetTransmit::PendingCountGet(), 0u);
    PingFloodServer server;
    ASSERT_NE(server.Port(), 0);
    KVNetSocketStream::PortOverrideSet(server.Port());
    KVQueueScreenUpdates::GetInstance().Clear();
    receiver.NetSocketStreamGet().Reopen();
    ASSERT_TRUE(receiver.NetSocketStreamGet().TcpCreateConnect(0x7F000001));
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(client.m_TaskQueueNetTransmitter.Start());
    ASSERT_TRUE(client.m_ThreadTaskLoopNetReceiver.Start(&receiver));
    const uint64_t before = receiver.ReceivedPacketCount().Get();

    KVTestLog log;
    EXPECT_TRUE(server.Flood(kPings));
    KVTestPollUntil([&] { return receiver.ReceivedPacketCount().Get() >= before + kPings; }, 4 * kWaitMs, 1);
    EXPECT_EQ(receiver.ReceivedPacketCount().Get(), before + kPings);
    // One reply stuck in the send, at most one waiting behind it; said once, not once per ping.
    EXPECT_LE(KVTaskQueuedNetTransmit::PendingCountGet(), 2u);
    size_t heldBack = 0;
    for (const std::string& message : log.Messages())
        heldBack += message.find("ping reply held back") != std::string::npos;
    EXPECT_EQ(heldBack, 1u);

    client.Shutdown();
    EXPECT_EQ(KVTaskQueuedNetTransmit::PendingCountGet(), 0u);
}

} // namespace
