// test-labels: unit
#include "core/threads/JXTaskQueue.h"
#include "support/KVTestLog.h"
#include "support/KVTestTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace {

// Records what the queue did with it; optionally blocks in OnExecute until released.
struct RecordingTask : JXTaskAsyncBase {
    explicit RecordingTask(std::string name, std::vector<std::string>* journal = nullptr,
                           std::mutex* lock = nullptr)
        : m_Name(std::move(name)), m_Journal(journal), m_JournalLock(lock) {}

    bool OnExecute() override {
        Note("exec " + m_Name);
        executed++;
        if (gate) {
            started.set_value();
            gate->wait();
        }
        if (throwCode)
            throw *throwCode;
        if (throwOther)
            throw std::runtime_error("boom");
        return true;
    }
    void OnFinished() override {
        Note("done " + m_Name);
        finishedOn = std::this_thread::get_id();
        finished++;
    }
    void Note(const std::string& s) {
        if (m_Journal) {
            std::lock_guard<std::mutex> l(*m_JournalLock);
            m_Journal->push_back(s);
        }
    }

    std::string m_Name;
    std::vector<std::string>* m_Journal;
    std::mutex* m_JournalLock;
    std::atomic<int> executed{0};
    std::atomic<int> finished{0};
    std::thread::id finishedOn;
    std::shared_future<void>* gate = nullptr;
    std::promise<void> started;
    std::optional<uint32_t> throwCode;
    bool throwOther = false;
};

TEST(JXTaskQueue, PushToStoppedQueueOnlyFinishesOnPushingThread) {
    JXTaskQueue q(1);
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(q.Start());
        RecordingTask run("run");
        q.Push(&run, false);
        ASSERT_TRUE(q.WaitIdle(JX_INFINITE));
        EXPECT_EQ(run.executed, 1);
        q.Stop();

        RecordingTask refused("refused");
        q.Push(&refused, false);
        EXPECT_EQ(refused.executed, 0);
        EXPECT_EQ(refused.finished, 1);
        EXPECT_EQ(refused.finishedOn, std::this_thread::get_id());
        EXPECT_TRUE(q.WaitIdle(0));
    }
}

// Stop on the calling thread; a Stop that has not returned in time fails the program instead of hanging it.
void StopWithin(JXTaskQueue& q, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread watchdog([&done, limit] {
        if (done.wait_for(std::chrono::milliseconds(KVTestMs(int(limit.count()) * 1000))) !=
            std::future_status::ready) {
            ADD_FAILURE() << "JXTaskQueue::Stop did not return";
            std::abort();
        }
    });
    q.Stop();
    stopped.set_value();
    watchdog.join();
}

template <typename F>
bool WaitUntil(F done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    return KVTestPollUntil(done, static_cast<int>(limit.count()) * 1000, 1);
}

// Ruling 5: a queue that was never started refuses pushes (OnFinished only, here), so Stop returns.
TEST(JXTaskQueue, PushBeforeTheFirstStartIsRefused) {
    for (uint32_t workers : {1u, 4u}) {
        JXTaskQueue q(workers);
        RecordingTask early("early");
        q.Push(&early, false);
        EXPECT_EQ(early.executed, 0) << workers;
        EXPECT_EQ(early.finished, 1) << workers;
        EXPECT_EQ(early.finishedOn, std::this_thread::get_id()) << workers;
        EXPECT_TRUE(q.WaitIdle(0)) << workers;
        StopWithin(q);

        // The refusal leaves the queue usable.
        ASSERT_TRUE(q.Start());
        RecordingTask later("later");
        q.Push(&later, false);
        StopWithin(q);
        EXPECT_EQ(later.executed, 1) << workers;
        EXPECT_EQ(later.finished, 1) << workers;
    }
}

// Ruling 5: from the moment a Start fails the queue refuses pushes, also while it is still ending its
// workers; tasks that were waiting then get OnFinished only, on the worker (its exit drain), and a later
// Stop returns.
TEST(JXTaskQueue, FailedStartRefusesPushesAndDrainsWaitingTasks) {
    KVTestLog log;
    JXTaskQueue q(1);
    ASSERT_TRUE(q.Start());
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    RecordingTask running("running"), waiting1("waiting1"), waiting2("waiting2");
    running.gate = &gate;
    q.Push(&running, false);
    running.started.get_future().wait();
    q.Push(&waiting1, false);
    q.Push(&waiting2, false);

    // The worker is running already, so starting again fails; the failing Start then waits for the
    // worker, which waits for the gate.
    std::atomic<int> started{-1};
    std::thread starter([&] { started = q.Start() ? 1 : 0; });
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("JXTaskQueue::Start failed!\n"); }));
    RecordingTask refused("refused");
    q.Push(&refused, false);
    EXPECT_EQ(refused.executed, 0);
    EXPECT_EQ(refused.finished, 1);
    EXPECT_EQ(refused.finishedOn, std::this_thread::get_id());

    release.set_value();
    starter.join();
    EXPECT_EQ(started, 0);
    EXPECT_EQ(running.executed, 1);
    EXPECT_EQ(running.finished, 1);
    for (RecordingTask* t : {&waiting1, &waiting2}) {
        EXPECT_EQ(t->executed, 0) << t->m_Name;
        EXPECT_EQ(t->finished, 1) << t->m_Name;
        EXPECT_EQ(t->finishedOn, running.finishedOn) << t->m_Name;
    }
    EXPECT_TRUE(q.WaitIdle(0));
    RecordingTask afterwards("afterwards");
    q.Push(&afterwards, false);
    EXPECT_EQ(afterwards.executed, 0);
    EXPECT_EQ(afterwards.finished, 1);
    StopWithin(q);

    // A later Start works again.
    ASSERT_TRUE(q.Start());
    RecordingTask u("u");
    q.Push(&u, false);
    StopWithin(q);
    EXPECT_EQ(u.executed, 1);
}

TEST(JXTaskQueue, FlushDropsWaitingTasksButNotTheRunningOne) {
    std::vector<std::string> journal;
    std::mutex lock;
    JXTaskQueue q(1);
    ASSERT_TRUE(q.Start());

    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    RecordingTask a("A", &journal, &lock), b("B", &journal, &lock), c("C", &journal, &lock),
        d("D", &journal, &lock), e("E", &journal, &lock);
    a.gate = &gate;
    q.Push(&a, false);
    a.started.get_future().wait();
    q.Push(&b, false);
    q.Push(&c, false);
    q.Push(&d, false);
    q.Push(&e, true);

    for (RecordingTask* t : {&b, &c, &d}) {
        EXPECT_EQ(t->executed, 0);
        EXPECT_EQ(t->finished, 1);
        EXPECT_EQ(t->finishedOn, std::this_thread::get_id());
    }
    EXPECT_FALSE(q.WaitIdle(0));
    release.set_value();
    ASSERT_TRUE(q.WaitIdle(JX_INFINITE));
    q.Stop();

    std::vector<std::string> expected = {"exec A", "done B", "done C", "done D",
                                         "done A", "exec E", "done E"};
    EXPECT_EQ(journal, expected);
}

TEST(JXTaskQueue, ExceptionInTaskIsLoggedAndTheWorkerGoesOn) {
    KVTestLog log;
    JXTaskQueue q(1);
    ASSERT_TRUE(q.Start());
    RecordingTask fault("fault"), other("other"), next("next");
    fault.throwCode = 0xC0000005u;
    other.throwOther = true;
    q.Push(&fault, false);
    q.Push(&other, false);
    q.Push(&next, false);
    ASSERT_TRUE(q.WaitIdle(JX_INFINITE));
    q.Stop();

    EXPECT_EQ(fault.finished, 0);
    EXPECT_EQ(other.finished, 0);
    EXPECT_EQ(next.executed, 1);
    EXPECT_EQ(next.finished, 1);
    std::vector<std::string> m = log.Messages();
    std::vector<std::string> expected = {"JXThreadTaskQueue::Run failed! Exception\n",
                                         "EXCEPTION_ACCESS_VIOLATION\n",
                                         "JXThreadTaskQueue::Run failed! Exception\n"};
    EXPECT_EQ(m, expected);
}

TEST(JXTaskQueue, OneWorkerRunsInPushOrder) {
    std::vector<std::string> journal;
    std::mutex lock;
    std::vector<std::unique_ptr<RecordingTask>> tasks;
    JXTaskQueue q(1);
    ASSERT_TRUE(q.Start());
    for (int i = 0; i < 200; ++i) {
        tasks.push_back(std::make_unique<RecordingTask>(std::to_string(i), &journal, &lock));
        q.Push(tasks.back().get(), false);
    }
    q.Stop();
    ASSERT_EQ(journal.size(), 400u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(journal[2 * i], "exec " + std::to_string(i));
        EXPECT_EQ(journal[2 * i + 1], "done " + std::to_string(i));
    }
}

// Counts its runs and deletes itself when finished.
struct Counting : JXTaskAsyncBase {
    explicit Counting(std::atomic<int>* runs) : m_Runs(runs) {}
    bool OnExecute() override {
        m_Runs->fetch_add(1);
        return true;
    }
    void OnFinished() override { delete this; }
    std::atomic<int>* m_Runs;
};

// Many pushers, four workers, self-deleting tasks: each runs exactly once and nothing leaks.
TEST(JXTaskQueue, StressEveryTaskRunsOnce) {
    std::atomic<int> runs{0};
    JXTaskQueue q(4);
    ASSERT_TRUE(q.Start());
    std::vector<std::thread> pushers;
    for (int p = 0; p < 4; ++p)
        pushers.emplace_back([&] {
            for (int i = 0; i < 2500; ++i)
                q.Push(new Counting(&runs), false);
        });
    for (auto& t : pushers)
        t.join();
    q.Stop();
    EXPECT_EQ(runs.load(), 10000);
    // Pushes after Stop are finished (and so freed) without running.
    q.Push(new Counting(&runs), false);
    EXPECT_EQ(runs.load(), 10000);
}

// Every thread of the process but the calling one is blocked: none running or waiting to run.
bool OtherThreadsAsleep() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return false;
    bool asleep = true;
    const std::string self = std::to_string(::gettid());
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.' || entry->d_name == self)
            continue;
        // "tid (name) state ...": the state follows the name's closing parenthesis.
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R')
            asleep = false;
    }
    closedir(tasks);
    return asleep;
}

// Idle workers spin for a while before they sleep. Whether a push finds its worker asleep, spinning or just
// giving up its spin, every task runs once (a task left with every worker asleep would hang Stop); a spinning
// WaitIdle returns once the tasks are done; Stop ends spinning workers at once; and the workers of an idle
// queue end up asleep.
TEST(JXTaskQueue, IdleWorkersSpinThenSleepAndEveryTaskRunsOnce) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::chrono::microseconds spin;
        bool sleepsWhenIdle;
    };
    const Case cases[] = {
        {"no spin", 0us, true},
        {"short spin: workers keep crossing from spinning to sleeping", 5us, true},
        {"spin longer than the gaps between pushes", 100us, true},
        {"spin that outlasts the test", std::chrono::hours(1), false},
    };
    constexpr int kPushers = 2, kBursts = 40, kBurst = 25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> runs{0};
        JXTaskQueue q(4, c.spin);
        ASSERT_TRUE(q.Start());
        std::vector<std::thread> pushers;
        for (int p = 0; p < kPushers; ++p)
            pushers.emplace_back([&, p] {
                for (int b = 0; b < kBursts; ++b) {
                    for (int i = 0; i < kBurst; ++i)
                        q.Push(new Counting(&runs), false);
                    // Gaps of several lengths, so that pushes meet workers in every state.
                    std::this_thread::sleep_for(std::chrono::microseconds((b * 37 + p * 11) % 150));
                }
            });
        for (auto& t : pushers)
            t.join();
        EXPECT_TRUE(q.WaitIdle(KVTestMs(10000)));
        if (c.sleepsWhenIdle) {
            EXPECT_TRUE(KVTestPollUntil(OtherThreadsAsleep, 5000));
        }
        StopWithin(q);
        EXPECT_EQ(runs.load(), kPushers * kBursts * kBurst);
    }
}

} // namespace
