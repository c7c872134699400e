// test-labels: net tls
// The client session against the fake server: the connect task's outcomes, the connect request's
// resolution list, and the order packets leave in.
#include "core/fstm/KVFstm.h"
#include "core/protocol/KVNetProtocol.h"
#include "core/session/KVFstmConnectionActions.h"
#include "core/session/KVNetClient.h"
#include "core/session/KVNetEvents.h"
#include "core/session/KVTaskLoopedNetReceiver.h"
#include "core/settings/KVSettings.h"
#include "core/util/KVUtilIpKey.h"
#include "support/KVFakeServer.h"
#include "support/KVTestLog.h"
#include "support/KVTestSettings.h"
#include "support/KVTestTime.h"
#include "support/KVTestWatchdog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Time-out in milliseconds for every wait on an event, a connection or a connect request in this
// file.
constexpr int kWaitMs = 10000;
constexpr uint32_t kLoopback = 0x7F000001;

// Each test gets its own settings directory, an event sink that records what the client posts, and
// a native screen size the resolution cases expect as their first entry.
class KVNetClientTest : public ::testing::Test {
protected:
    // Points data files into the per-test settings directory, so keys stored by one test are not
    // seen by another.
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (m_Settings.Directory() + "/data").c_str(), 1);
        // The sink may run on a client thread, so each event is appended under the lock and
        // waiters in NextEvent are woken.
        KVNetEventSinkSet([this](int32_t e) {
            std::lock_guard<std::mutex> l(m_Lock);
            m_Events.push_back(e);
            m_Cond.notify_all();
        });
        // Reported as the native size; the resolution cases expect 2560x1440 whenever native is
        // listed and known.
        Client().NativeSizeSourceSet([](uint32_t& w, uint32_t& h) {
            w = 2560;
            h = 1440;
            return true;
        });
    }
    // The client is shut down before the server stops, and the port override is cleared so the
    // next test does not connect to this test's port.
    void TearDown() override {
        Client().Shutdown();
        KVNetEventSinkSet({});
        if (m_Server)
            m_Server->Stop();
        KVNetSocketStream::PortOverrideSet(0);
    }

    // Port 0 lets the server pick a free port, which the client is then sent to; with TLS the
    // pre-shared key is the password plus the default padding parsed as hex, so passwords here
    // must be hex digits.
    void ServerStart(bool tls = false, const std::string& password = "") {
        KVFakeServerOptions options;
        options.Port = 0;
        options.Tls = tls;
        if (tls)
            options.PskKey = *KVFakeHexToBytes(password + KV_TLS_PSK_PADDING_DEFAULT);
        m_Server = std::make_unique<KVFakeServer>(options);
        ASSERT_TRUE(m_Server->Start());
        KVNetSocketStream::PortOverrideSet(m_Server->Port());
    }
    // The first event posted since the last call.
    int32_t NextEvent() {
        std::unique_lock<std::mutex> l(m_Lock);
        // Waits up to kWaitMs for an event not yet taken; -1 on time-out makes the caller's
        // comparison fail instead of hanging.
        if (!KVTestWaitFor(m_Cond, l, kWaitMs, [&] { return m_Taken < m_Events.size(); }))
            return -1;
        return m_Events[m_Taken++];
    }
    static KVNetClient& Client() { return KVNetClient::GetInstance(); }
    // Returns "<absent>" when the store has no key, so a missing key is not confused with an empty
    // one.
    static std::string StoredKey(uint32_t ip) {
        KVSecret key;
        return KVUtilIpKeyGet(std::to_string(ip), key) ? std::string(key.View()) : "<absent>";
    }

    KVTestSettings m_Settings;
    std::unique_ptr<KVFakeServer> m_Server;
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    std::vector<int32_t> m_Events;
    // Index of the next event NextEvent hands out; events are consumed in the order they were
    // posted.
    size_t m_Taken = 0;
};

TEST_F(KVNetClientTest, PlainConnectReportsConnected) {
    ServerStart();
    Client().Connect(kLoopback, "");
    EXPECT_EQ(NextEvent(), KV_FSTM_EVENT_SERVER_CONNECTED);
    EXPECT_TRUE(m_Server->WaitForConnection(kWaitMs));
}

TEST_F(KVNetClientTest, FailedConnectsReportReconnect) {
    // Bound but not listening: it refuses, and no other test on this host can start listening there.
    const int refusing = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The port was left to the kernel at bind; getsockname reads back which one it chose.
    ASSERT_EQ(getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length), 0);
    KVNetSocketStream::PortOverrideSet(ntohs(address.sin_port));
    Client().Connect(kLoopback, "");
    // A refused connection reports a failure that asks for a reconnect.
    EXPECT_EQ(NextEvent(), KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON);
    close(refusing);
    // The state machine stops the queue after every attempt.
    Client().m_TaskQueueNetTransmitter.Stop();
    // A target that is no address never becomes a connect to this machine.
    KVTestLog log;
    ServerStart();
    // Address 0 must fail in the connect task itself, with no connection reaching the server.
    Client().Connect(0, "");
    EXPECT_EQ(NextEvent(), KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON);
    EXPECT_EQ(m_Server->ConnectionCount(), 0u);
    EXPECT_TRUE(
        log.Contains("KVTaskQueuedNetConnect::OnExecute m_NetSocketStream.TcpCreateConnect failed!\n"));
    // The queue stopped above is started again by this connect without an error.
    EXPECT_FALSE(log.Contains("m_TaskQueueNetTransmitter.Start failed"));
}

TEST_F(KVNetClientTest, TlsPasswordIsStoredOnSuccessAndForgottenWhenRejected) {
    ServerStart(true, "1234ABCD");
    Client().Connect(kLoopback, "1234ABCD");
    ASSERT_EQ(NextEvent(), KV_FSTM_EVENT_SERVER_CONNECTED);
    // A successful TLS connect stores the password under the address, while the settings' key
    // string does not hold it in plain text.
    EXPECT_EQ(StoredKey(kLoopback), "1234ABCD");
    EXPECT_EQ(KVSettings::IpKeyGet().find("1234ABCD"), std::string::npos);
    Client().Shutdown();

    // The server now expects another password: the stored one is refused and forgotten.
    m_Server->Stop();
    ServerStart(true, "5678");
    // Reconnects with the stored key; the server's rejection reports no reconnect and erases the
    // key.
    Client().Connect(kLoopback, KVSecret(StoredKey(kLoopback)));
    EXPECT_EQ(NextEvent(), KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_OFF);
    EXPECT_EQ(StoredKey(kLoopback), "<absent>");
}

// The program ends while a connect that has finished its handshake is storing the key: the session's copy
// the task writes afterwards is wiped too, not left for the process's end.
TEST_F(KVNetClientTest, ShutdownWipesTheKeyOfAConnectThatFinishesMeanwhile) {
    ServerStart(true, "1234ABCD");
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    // The hook runs once the key is stored and blocks the connect task there until the test sets
    // released.
    Client().KeyStoredHookSet([&] {
        std::unique_lock<std::mutex> l(lock);
        held = true;
        changed.notify_all();
        changed.wait(l, [&] { return released; });
    });
    Client().Connect(kLoopback, "1234ABCD");
    {
        std::unique_lock<std::mutex> l(lock);
        ASSERT_TRUE(KVTestWaitFor(changed, l, kWaitMs, [&] { return held; }));
    }
    // Shutdown waits for the blocked task, so it has to run on its own thread while this one
    // releases the hook.
    std::thread shutdown([] { Client().Shutdown(); });
    // Under way once the transmit queue refuses pushes; it then waits for the task.
    const bool stopping =
        KVTestPollUntil([] { return !Client().m_TaskQueueNetTransmitter.IsRunning(); }, kWaitMs);
    {
        std::lock_guard<std::mutex> l(lock);
        released = true;
        changed.notify_all();
    }
    shutdown.join();
    // Cleared before the checks so no later connect blocks on this test's locals.
    Client().KeyStoredHookSet({});
    ASSERT_TRUE(stopping);
    EXPECT_EQ(NextEvent(), KV_FSTM_EVENT_SERVER_CONNECTED);
    // The session key the task wrote after the hook was released is gone once Shutdown has
    // returned.
    EXPECT_TRUE(Client().SessionKeyGet(kLoopback).empty());
}

// A connect task dropped before it ran (a disconnect's flush, a stopped queue) still reports, or the
// state machine would wait for an outcome for ever.
TEST_F(KVNetClientTest, ConnectTaskDroppedUnexecutedReportsReconnect) {
    ServerStart();
    // Started and then stopped, so the push below finds a queue that no longer runs tasks.
    JXTaskQueue stopped(1);
    ASSERT_TRUE(stopped.Start());
    stopped.Stop();
    stopped.Push(new KVTaskQueuedNetConnect(kLoopback, "12"), false);
    EXPECT_EQ(NextEvent(), KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON);
    EXPECT_EQ(m_Server->ConnectionCount(), 0u);
}

// A teardown that closes the stream while the connect task still waits in the queue aborts it.
TEST_F(KVNetClientTest, CloseBeforeTheConnectRunsAbortsIt) {
    ServerStart();
    // Reopening the receiver's stream and asking it to exit closes the stream before the queued
    // connect runs.
    KVTaskLoopedNetReceiver::GetInstance().NetSocketStreamGet().Reopen();
    KVTaskLoopedNetReceiver::GetInstance().RequestExit();
    JXTaskQueue queue(1);
    ASSERT_TRUE(queue.Start());
    queue.Push(new KVTaskQueuedNetConnect(kLoopback, ""), false);
    EXPECT_EQ(NextEvent(), KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON);
    queue.Stop();
    EXPECT_EQ(m_Server->ConnectionCount(), 0u);
}

struct ResolutionCase {
    const char* name;
    bool nativeEnabled;
    bool customEnabled;
    uint32_t customWidth;
    bool nativeKnown;
    // Order matters: native first when listed, then custom as customWidth by 600.
    std::vector<std::pair<uint32_t, uint32_t>> expected; // empty: no request, event 4
};
// Gives gtest the case name to print instead of the struct's bytes.
void PrintTo(const ResolutionCase& c, std::ostream* os) {
    *os << c.name;
}

class KVNetClientResolutions : public KVNetClientTest,
                               public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(KVNetClientResolutions, ConnectRequestListsNativeThenCustom) {
    const ResolutionCase& c = GetParam();
    KVSettings::NativeResolutionEnabled(c.nativeEnabled);
    KVSettings::CustomResolutionEnabled(c.customEnabled);
    KVSettings::CustomResolutionWidth(c.customWidth);
    // Custom height for every case, so each custom entry expected below has height 600.
    KVSettings::ResolutionCustomSet(600);
    if (!c.nativeKnown)
        Client().NativeSizeSourceSet([](uint32_t&, uint32_t&) { return false; });
    ServerStart();
    Client().Connect(kLoopback, "");
    ASSERT_EQ(NextEvent(), KV_FSTM_EVENT_SERVER_CONNECTED);
    auto link = m_Server->WaitForConnection(kWaitMs);
    ASSERT_TRUE(link);

    // Start sends the connect request; it returns false, and posts a reconnect event, when the
    // list would be empty.
    const bool started = Client().Start("{00000000-1111-2222-3333-444444444444}");
    EXPECT_EQ(started, !c.expected.empty());
    if (c.expected.empty()) {
        EXPECT_EQ(NextEvent(), KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON);
        // A short wait, since no request is expected at all.
        EXPECT_FALSE(link->WaitForConnectRequest(200));
        return;
    }
    auto request = link->WaitForConnectRequest(kWaitMs);
    ASSERT_TRUE(request);
    ASSERT_EQ(request->ResolutionListCount, c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(request->ResolutionWidth[i], c.expected[i].first);
        EXPECT_EQ(request->ResolutionHeight[i], c.expected[i].second);
    }
    EXPECT_EQ(request->InstanceId, "{00000000-1111-2222-3333-444444444444}");
}

// For example native_and_custom lists 2560x1440 then 800x600; a custom width of 0 drops the custom
// entry, and native_off_custom_zero leaves nothing to send.
const ResolutionCase kResolutionCases[] = {
    {"native_and_custom", true, true, 800, true, {{2560, 1440}, {800, 600}}},
    {"custom_width_zero", true, true, 0, true, {{2560, 1440}}},
    // Native off with custom off heals itself to on.
    {"native_heals", false, false, 800, true, {{2560, 1440}}},
    {"custom_only", false, true, 800, true, {{800, 600}}},
    {"native_unknown_custom_on", true, true, 800, false, {{800, 600}}},
    {"native_unknown_custom_off", true, false, 800, false, {}},
    {"native_off_custom_zero", false, true, 0, true, {}},
};
// Tests are named after their case, as in
// Cases/KVNetClientResolutions.ConnectRequestListsNativeThenCustom/custom_only.
INSTANTIATE_TEST_SUITE_P(Cases, KVNetClientResolutions, ::testing::ValuesIn(kResolutionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds the transmit worker until released, so packets pile up behind it.
struct GateTask : JXTaskAsyncBase {
    // Set once the worker has entered the task, so later pushes are known to queue behind it.
    std::promise<void> started;
    std::shared_future<void> release;
    bool OnExecute() override {
        started.set_value();
        // Blocks the worker until the test fulfils the promise this future shares.
        release.wait();
        return true;
    }
};

TEST_F(KVNetClientTest, DisconnectDropsQueuedInputAndGoesOutNext) {
    ServerStart();
    Client().Connect(kLoopback, "");
    ASSERT_EQ(NextEvent(), KV_FSTM_EVENT_SERVER_CONNECTED);
    auto link = m_Server->WaitForConnection(kWaitMs);
    ASSERT_TRUE(link);

    std::promise<void> release;
    GateTask gate;
    gate.release = release.get_future().share();
    JXTaskQueue& queue = Client().m_TaskQueueNetTransmitter;
    queue.Push(&gate, false);
    // The worker is now inside the gate; everything pushed next waits in the queue.
    gate.started.get_future().wait();
    KVMouseInput mouse;
    mouse.X = 5;
    for (int i = 0; i < 3; ++i)
        Client().PacketTransmit(KVNetProtocol::PacketCreateInputMouse(mouse), queue, false);
    // Pushed with the flag set, this disconnect drops the three mouse packets still queued and is
    // sent first.
    Client().PacketTransmit(KVNetProtocol::PacketCreateEmpty(KV_PACKET_TYPE_DISCONNECT), queue, true);
    Client().PacketSend(KVNetProtocol::PacketCreateEmpty(KV_PACKET_TYPE_FRAME_ACK));
    release.set_value();
    ASSERT_TRUE(queue.WaitIdle(kWaitMs));

    // The frame ack is the last packet expected, so once it has arrived the list is complete: the
    // disconnect, then the ack, and no mouse input.
    ASSERT_TRUE(link->WaitForPacketCount(KV_PACKET_TYPE_FRAME_ACK, 1, kWaitMs));
    std::vector<KVFakePacket> packets = link->Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].HeaderType, static_cast<uint32_t>(KV_PACKET_TYPE_DISCONNECT));
    EXPECT_EQ(packets[1].HeaderType, static_cast<uint32_t>(KV_PACKET_TYPE_FRAME_ACK));
}

} // namespace
