// test-labels: net
#include "core/discovery/KVNetInterface.h"
#include "core/discovery/KVTaskLoopedNetDiscoveryMain.h"
#include "core/threads/JXThreadTaskLoop.h"
#include "core/uibridge/KVUiForegroundCallback.h"
#include "core/uibridge/KVUiMessages.h"
#include "platform/KVNetInterfaceEnumerator.h"
#include "support/KVFakeDiscoveryResponder.h"
#include "support/KVTestLog.h"
#include "support/KVUiTestApp.h"

#include "support/KVTestAdapters.h"
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The address the unicast targets aim at and the found entries are expected to hold; the responder
// listens on 127.0.0.1.
constexpr uint32_t kLoopback = 0x7F000001;

KVNetHostName Adapter(const char* name, const char* ip, uint8_t prefix) {
    return KVTestAdapter(name, ip, prefix);
}
using InjectedAdapters = KVTestAdapters;

// Records the callback codes, from whichever thread calls.
class Codes {
public:
    // The task may call from its own thread, so each call records under m_Lock. Every code is
    // expected to carry zero in both extra values. ROUND_SENT also sets m_RoundSent for tests that
    // wait on a round.
    KVListDiscovery::Callback Callback() {
        return [this](int code, uint64_t w, int64_t l) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Codes.push_back(code);
            EXPECT_EQ(w, 0u);
            EXPECT_EQ(l, 0);
            if (code == KV_MSG_DISCOVERY_ROUND_SENT)
                m_RoundSent.Set();
        };
    }
    std::vector<int> Get() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Codes;
    }
    JXEvent m_RoundSent{true, false};

private:
    std::mutex m_Lock;
    std::vector<int> m_Codes;
};

TEST(KVTaskLoopedNetDiscoveryMain, DiscoveryDatagramBytes) {
    uint8_t d[KVNetSocketMessage::KV_SEND_SIZE];
    // Filling with 0xAA first exposes any byte the build leaves unwritten, since the tail must
    // come out zero.
    std::memset(d, 0xAA, sizeof(d));
    KVNetInterface::DiscoveryDatagramBuild(d);
    EXPECT_EQ(std::memcmp(d, "KORVANTIS-NET-CLIENT", 20), 0);
    for (size_t i = 20; i < sizeof(d); ++i)
        ASSERT_EQ(d[i], 0) << i;
}

// Two adapters and one unicast target: 5 broadcasts and 5 unicasts from each adapter's socket.
TEST(KVTaskLoopedNetDiscoveryMain, OnePassSendsFiveDatagramsPerAdapterAndTarget) {
    // The responder answers nothing, so only the sent datagrams are counted.
    KVFakeDiscoveryResponder responder(0, true);
    responder.SetAnswers({});
    ASSERT_TRUE(responder.Start());
    InjectedAdapters adapters({Adapter("lo", "127.0.0.1", 8), Adapter("lo:2", "127.0.0.2", 8)});

    KVTaskLoopedNetDiscoveryMain task(responder.Port());
    Codes codes;
    task.ListGet().CallbackSet(codes.Callback());
    task.ListGet().UnicastTargetAdd(KVDiscoveryEntry("manual", kLoopback, responder.Port(), 0, 0));
    ASSERT_TRUE(task.OnEntry());
    ASSERT_TRUE(task.OnExecute());
    EXPECT_EQ(task.AdapterCountGet(), 2u);
    // Even with no answers, a pass reports ROUND_SENT and then LIST_CHANGED.
    EXPECT_EQ(codes.Get(), (std::vector<int>{KV_MSG_DISCOVERY_ROUND_SENT, KV_MSG_DISCOVERY_LIST_CHANGED}));
    task.OnExit();
    // OnExit lets go of every adapter.
    EXPECT_EQ(task.AdapterCountGet(), 0u);

    // The datagrams were sent during OnExecute, so they can be awaited after the task has ended: 2
    // adapters × (5 broadcasts + 5 unicasts) = 20.
    ASSERT_TRUE(responder.WaitForDatagrams(20, 5000));
    responder.Stop();
    const std::vector<KVFakeDiscoveryDatagram> got = responder.Received();
    EXPECT_EQ(got.size(), 20u);
    std::map<uint16_t, int> perSocket;
    for (const KVFakeDiscoveryDatagram& d : got) {
        EXPECT_EQ(d.Length, 1024u);
        EXPECT_TRUE(d.Valid);
        ++perSocket[d.SenderPort];
    }
    // Sender ports tell the adapters' sockets apart: two sockets, with ten datagrams each.
    ASSERT_EQ(perSocket.size(), 2u);
    for (const auto& [port, count] : perSocket)
        EXPECT_EQ(count, 10) << port;
}

struct FindCase {
    const char* what;
    bool hearsBroadcast; // the responder listens on every address, or on 127.0.0.1 only
    bool unicastTarget;
};

TEST(KVTaskLoopedNetDiscoveryMain, FindsTheServer) {
    const FindCase cases[] = {
        {"by broadcast", true, false},
        {"by unicast target", false, true},
    };
    for (const FindCase& c : cases) {
        KVFakeDiscoveryResponder responder(0, c.hearsBroadcast);
        KVFakeDiscoveryAnswer answer;
        answer.Name = "B\xC3\xBCro-PC";
        answer.Port = 28253;
        answer.OsCode = 10;
        answer.Flags = 0x18;
        answer.IpAddress = 0x01020304;
        responder.SetAnswers({answer});
        ASSERT_TRUE(responder.Start());
        InjectedAdapters adapters({Adapter("lo", "127.0.0.1", 8)});

        KVTaskLoopedNetDiscoveryMain task(responder.Port());
        if (c.unicastTarget)
            task.ListGet().UnicastTargetAdd(KVDiscoveryEntry("manual", kLoopback, responder.Port(), 0, 0));
        std::vector<KVDiscoveryEntry> found;
        // An answer may come after its pass ends, so up to 15 passes are run until the list holds
        // an entry.
        for (int pass = 0; pass < 15 && found.empty(); ++pass) {
            ASSERT_TRUE(task.OnExecute());
            found = task.ListGet().DiscoveredCopy();
        }
        task.OnExit();
        ASSERT_EQ(found.size(), 1u) << c.what;
        EXPECT_EQ(found[0].Name, "B\xC3\xBCro-PC") << c.what;
        // The entry holds the sender's address, kLoopback, not the 0x01020304 written in the
        // answer.
        EXPECT_EQ(found[0].IpAddress, kLoopback) << c.what;
        EXPECT_EQ(found[0].Port, 28253) << c.what;
        // OS code 10 maps to this text, as OsTextTable in the list tests also expects.
        EXPECT_EQ(found[0].OsText, "(Windows 11)") << c.what;
        EXPECT_EQ(found[0].Flags, KV_SERVER_FLAG_AUDIO | KV_SERVER_FLAG_ENCRYPTION) << c.what;
    }
}

TEST(KVTaskLoopedNetDiscoveryMain, UnusableAdapterIsSkippedWithItsLogLine) {
    InjectedAdapters adapters({Adapter("lo", "127.0.0.1", 8), Adapter("odd", "10.0.0.1", 4)});
    KVTestLog log;
    KVTaskLoopedNetDiscoveryMain task(1);
    ASSERT_TRUE(task.OnExecute());
    EXPECT_EQ(task.AdapterCountGet(), 1u);
    EXPECT_TRUE(
        log.Contains("KVNetInterfaceEnumerator::AdapterIpAddressesGet PrivateAdapterIpAddressGet failed!\n"));
    task.OnExit();
}

// Leaving the connect page: RequestExit, then a wait for the thread, which must come back (the
// bound only catches a hang) with every receiver ended.
TEST(KVTaskLoopedNetDiscoveryMain, RequestExitEndsTheThreadAndEveryReceiver) {
    enum When { BeforeFirstPass, DuringPause, AfterRestart };
    // Exit is requested before any round, after the first round is sent, and on a task started a
    // second time after an exit.
    for (When when : {BeforeFirstPass, DuringPause, AfterRestart}) {
        KVFakeDiscoveryResponder responder(0, true);
        ASSERT_TRUE(responder.Start());
        InjectedAdapters adapters({Adapter("lo", "127.0.0.1", 8), Adapter("lo:2", "127.0.0.2", 8)});
        KVTaskLoopedNetDiscoveryMain task(responder.Port());
        Codes codes;
        task.ListGet().CallbackSet(codes.Callback());
        JXThreadTaskLoop thread;

        if (when == AfterRestart) {
            ASSERT_TRUE(thread.Start(&task));
            ASSERT_EQ(codes.m_RoundSent.Wait(5000), JX_WAIT_OBJECT_0);
            task.RequestExit();
            ASSERT_TRUE(thread.Wait(5000));
            // The event and the task's exit flag both still hold the first run's state, so both
            // are cleared before the second Start.
            codes.m_RoundSent.Reset();
            task.ExitFlagClear();
        }
        ASSERT_TRUE(thread.Start(&task)) << when;
        if (when != BeforeFirstPass) {
            ASSERT_EQ(codes.m_RoundSent.Wait(5000), JX_WAIT_OBJECT_0) << when;
        }
        task.RequestExit();
        EXPECT_TRUE(thread.Wait(5000)) << when;
        EXPECT_EQ(task.AdapterCountGet(), 0u) << when;
        thread.Close();
    }
}

// The connect page's callback, bound to the page's lifetime.
class Page : public KVUiLifetime {
public:
    // Ends the lifetime first, so callbacks bound to this page stop before it is torn down.
    ~Page() { LifetimeEnd(); }
    void OnDiscovery(int code, uint64_t, int64_t) { codes->push_back(code); }
    std::vector<int>* codes = nullptr;
};

TEST(KVTaskLoopedNetDiscoveryMain, CallbackAfterItsPageIsGoneDoesNothing) {
    // With no adapters, a pass still reports its two codes.
    InjectedAdapters adapters({});
    KVTaskLoopedNetDiscoveryMain task(1);
    std::vector<int> codes;
    auto page = std::make_unique<Page>();
    page->codes = &codes;
    // The codes reach the page only when KVUiTestApp::Flush runs, not on the pass's own thread.
    task.ListGet().CallbackSet(make_foreground_callback(page.get(), &Page::OnDiscovery));

    std::thread pass([&] { task.OnExecute(); });
    pass.join();
    KVUiTestApp::Flush();
    EXPECT_EQ(codes, (std::vector<int>{KV_MSG_DISCOVERY_ROUND_SENT, KV_MSG_DISCOVERY_LIST_CHANGED}));

    // Gone while a pass posts, and gone before the next one.
    std::thread late([&] { task.OnExecute(); });
    // The page may go before or after the late pass posts; either way, no code may reach it.
    page.reset();
    late.join();
    std::thread after([&] { task.OnExecute(); });
    after.join();
    KVUiTestApp::Flush();
    // Only the first pass's two codes arrived; codes outlives the page, so a stray call would show
    // here.
    EXPECT_EQ(codes.size(), 2u);
    task.OnExit();
}

} // namespace
