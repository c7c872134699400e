// A FIFO of queued tasks served by N worker threads, with an idle event and a flushing push.
//
// A push wakes at most one sleeping worker, and none while a spinning worker is left to take the task. A
// queue made with a spin time keeps a worker that ran out of tasks spinning that long before it sleeps:
// waking a sleeping thread costs tens of microseconds, a large share of a frame's fragment.
#pragma once

#include "core/threads/JXTaskAsync.h"
#include "core/threads/JXThreadBase.h"
#include "platform/JXEvent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class JXTaskQueue;

// One worker of a JXTaskQueue.
class JXThreadTaskQueue : public JXThreadBase {
public:
    using JXThreadBase::Start;
    bool Start(JXTaskQueue* owner);
    // Sets the exit flag and wakes the worker; it finishes the task at hand and ends.
    void ExitRequest();

protected:
    void Run() override;

private:
    std::atomic<bool> m_Exit{false};
    // Atomic: a second Start of a running queue stores it while the worker reads it.
    std::atomic<JXTaskQueue*> m_Owner{nullptr};
};

class JXTaskQueue {
public:
    // spin: how long a worker that ran out of tasks looks for the next, and WaitIdle for the end of the
    // tasks, before they sleep.
    explicit JXTaskQueue(uint32_t workerCount, std::chrono::microseconds spin = {});
    JXTaskQueue(const JXTaskQueue&) = delete;
    JXTaskQueue& operator=(const JXTaskQueue&) = delete;
    // The owner calls Stop first; this joins no thread.
    virtual ~JXTaskQueue();

    // Starts every worker. Pushes are refused until a Start has succeeded and again from the moment one
    // fails; a failed Start ends every worker, and tasks still waiting then get OnFinished only.
    bool Start();
    // Refuses further pushes, waits until nothing is pending, ends and joins every worker.
    void Stop();
    // Queues the task; with flush, every task still waiting is dropped first (OnFinished only, on this
    // thread). A refused task (queue never started, stopped, or its last Start failed) gets OnFinished here
    // as well.
    void Push(JXTaskAsyncBase* task, bool flush);
    // True from a successful Start until Stop or a failed Start: pushes are accepted.
    bool IsRunning();
    // True once nothing is pending (JX_INFINITE waits without limit).
    bool WaitIdle(uint32_t timeoutMs);
    uint32_t WorkerCountGet() const { return m_WorkerCount; }

private:
    friend class JXThreadTaskQueue;
    // Worker: the next task, spinning and then sleeping while there is none; null once exit is set.
    JXTaskAsyncBase* PrivateTaskWait(const std::atomic<bool>& exit);
    JXTaskAsyncBase* PrivateTaskTake();
    // Under m_Lock: takes the first waiting task, if any.
    JXTaskAsyncBase* PrivateFront();
    void PrivateTaskDone();
    void PrivateWorkersWake();
    void PrivateWorkersEnd();

    std::mutex m_Lock;
    std::condition_variable m_WorkChanged; // a task was queued, or a worker is asked to exit
    std::deque<JXTaskAsyncBase*> m_Fifo;
    // The FIFO's length, read by spinning workers without the lock.
    std::atomic<size_t> m_Queued{0};
    std::atomic<uint32_t> m_Spinning{0};
    uint32_t m_Sleeping = 0;
    const std::chrono::microseconds m_Spin;
    std::unique_ptr<JXThreadTaskQueue[]> m_Workers;
    uint32_t m_WorkerCount = 0;
    JXEvent m_IdleEvent{true, true};
    // Read by a spinning WaitIdle without the lock.
    std::atomic<int32_t> m_PendingCount{0};
    // Set until the first Start succeeds, by Stop, and by a failed Start: pushes are refused.
    bool m_Stopping = true;
};
