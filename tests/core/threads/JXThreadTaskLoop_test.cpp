// test-labels: unit
#include "core/threads/JXThreadTaskLoop.h"
#include "platform/JXEvent.h"
#include "support/KVTestLog.h"

#include <gtest/gtest.h>

#include <atomic>

#include <unistd.h>

namespace {

// A looped task that blocks in OnExecute until RequestExit.
struct BlockingLoop : JXTaskAsyncLooped {
    // Counts each entry and returns entryResult; the test with entryResult false shows that false
    // skips OnExecute but still leads to OnExit.
    bool OnEntry() override {
        entries++;
        return entryResult;
    }
    // Each call counts itself, signals running, may throw once, then blocks on exitEvent; after
    // the wait it returns false, and the tests that call thread.Wait after RequestExit rely on
    // that return to end the thread.
    bool OnExecute() override {
        executes++;
        running.Set();
        if (throwOnce.exchange(false))
            throw uint32_t{0xC0000094};
        exitEvent.Wait(JX_INFINITE);
        return false;
    }
    void OnExit() override { exits++; }
    // Sets the event that OnExecute waits on; the exception test calls this before the second
    // OnExecute runs, so the event has to stay set for that call to return at once.
    void RequestExit() override { exitEvent.Set(); }

    bool entryResult = true;
    std::atomic<bool> throwOnce{false};
    std::atomic<int> entries{0}, executes{0}, exits{0};
    JXEvent running{true, false};
    JXEvent exitEvent{true, false};
};

TEST(JXThreadTaskLoop, EntryFalseSkipsTheLoopButNotExit) {
    BlockingLoop task;
    task.entryResult = false;
    JXThreadTaskLoop thread;
    // Start with a task whose OnEntry fails still succeeds, and the thread ends by itself, so Wait
    // returns without any RequestExit.
    ASSERT_TRUE(thread.Start(&task));
    ASSERT_TRUE(thread.Wait(JX_INFINITE));
    EXPECT_EQ(task.entries, 1);
    EXPECT_EQ(task.executes, 0);
    EXPECT_EQ(task.exits, 1);
    EXPECT_TRUE(thread.Close());
}

TEST(JXThreadTaskLoop, RequestExitEndsABlockedExecute) {
    BlockingLoop task;
    JXThreadTaskLoop thread;
    ASSERT_TRUE(thread.Start(&task));
    // Waiting for running makes sure the thread is already blocked inside OnExecute, so
    // RequestExit really has to wake a waiting call.
    ASSERT_EQ(task.running.Wait(JX_INFINITE), JX_WAIT_OBJECT_0);
    task.RequestExit();
    ASSERT_TRUE(thread.Wait(JX_INFINITE));
    EXPECT_EQ(task.exits, 1);
    EXPECT_NE(thread.ThreadIdGet(), 0u);
}

TEST(JXThreadTaskLoop, TheThreadsIdIsKnownWhenStartReturns) {
    struct IdLoop : BlockingLoop {
        bool OnEntry() override {
            id = static_cast<uint32_t>(::gettid());
            return BlockingLoop::OnEntry();
        }
        std::atomic<uint32_t> id{0};
    } task;
    JXThreadTaskLoop thread;
    ASSERT_TRUE(thread.Start(&task));
    // Read right after Start, before the test knows OnEntry has run, so the id must already be
    // stored when Start returns.
    const uint32_t id = thread.ThreadIdGet();
    ASSERT_EQ(task.running.Wait(JX_INFINITE), JX_WAIT_OBJECT_0);
    EXPECT_EQ(id, task.id.load());
    task.RequestExit();
    ASSERT_TRUE(thread.Wait(JX_INFINITE));
}

TEST(JXThreadTaskLoop, ExceptionInExecuteIsLoggedAndTheLoopGoesOn) {
    KVTestLog log;
    BlockingLoop task;
    task.throwOnce = true;
    JXThreadTaskLoop thread;
    ASSERT_TRUE(thread.Start(&task));
    task.RequestExit();
    ASSERT_TRUE(thread.Wait(JX_INFINITE));
    // Two executes: the first throws and is logged, the loop calls OnExecute again, and that call
    // finds exitEvent already set and returns.
    EXPECT_EQ(task.executes, 2);
    EXPECT_TRUE(log.Contains("JXThreadTaskLoop::Run failed! Exception\n"));
    EXPECT_TRUE(log.Contains("EXCEPTION_INT_DIVIDE_BY_ZERO\n"));
}

TEST(JXThreadTaskLoop, StartWhileAttachedFailsAndRestartAfterEndWorks) {
    KVTestLog log;
    BlockingLoop first;
    JXThreadTaskLoop thread;
    ASSERT_TRUE(thread.Start(&first));
    ASSERT_EQ(first.running.Wait(JX_INFINITE), JX_WAIT_OBJECT_0);

    BlockingLoop second;
    // A second Start while the first task is still attached must fail and log the line checked
    // next.
    EXPECT_FALSE(thread.Start(&second));
    EXPECT_TRUE(
        log.Contains("JXThreadTaskLoop::Start failed! Already running... (this should never happen)\n"));

    // Restart right after the request, without Close: the old thread may still be finishing.
    first.RequestExit();
    for (int i = 0; i < 50; ++i) {
        // Start may fail for a while because the previous thread can still be finishing; spinning
        // until it succeeds checks that a restart works as soon as it is allowed, 50 times in a
        // row, hence 50 exits.
        while (!thread.Start(&second)) {
        }
        second.RequestExit();
        second.running.Reset();
    }
    ASSERT_TRUE(thread.Wait(JX_INFINITE));
    EXPECT_FALSE(log.Contains("Previous instance not uninitialized properly"));
    EXPECT_EQ(first.exits, 1);
    EXPECT_EQ(second.exits, 50);
}

TEST(JXThreadBase, CloseWhileRunningFailsWithTheTimeoutLine) {
    KVTestLog log;
    BlockingLoop task;
    JXThreadTaskLoop thread;
    ASSERT_TRUE(thread.Start(&task));
    // Close on a running thread fails after its wait gives up and logs the line checked below; the
    // thread keeps running and can still be stopped.
    EXPECT_FALSE(thread.Close());
    EXPECT_TRUE(log.Contains("JXThreadBase::Wait WaitForSingleObject failed! dwWaitResult 258\n"));
    task.RequestExit();
    ASSERT_TRUE(thread.Wait(JX_INFINITE));
    EXPECT_TRUE(thread.Close());
    // After a successful Close no thread is left, so a second Close fails.
    EXPECT_FALSE(thread.Close());
}

TEST(JXThreadBase, WaitWithoutThreadFailsSilently) {
    KVTestLog log;
    JXThreadTaskLoop thread;
    // With no thread ever started, Wait and Close both fail without writing any log line.
    EXPECT_FALSE(thread.Wait(JX_INFINITE));
    EXPECT_FALSE(thread.Close());
    EXPECT_TRUE(log.Lines().empty());
}

} // namespace
