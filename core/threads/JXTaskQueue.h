// A FIFO of queued tasks served by N worker threads, with an idle event and a flushing push.
#pragma once

#include "core/threads/JXTaskAsync.h"
#include "core/threads/JXThreadBase.h"
#include "platform/JXEvent.h"

#include <atomic>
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
    void Wake() { m_WakeEvent.Set(); }

protected:
    void Run() override;

private:
    JXEvent m_WakeEvent{false, false};
    std::atomic<bool> m_Exit{false};
    // Atomic: a second Start of a running queue stores it while the worker reads it.
    std::atomic<JXTaskQueue*> m_Owner{nullptr};
};

class JXTaskQueue {
public:
    explicit JXTaskQueue(uint32_t workerCount);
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
    JXTaskAsyncBase* PrivateTaskTake();
    void PrivateTaskDone();
    void PrivateWorkersEnd();

    std::mutex m_Lock;
    std::deque<JXTaskAsyncBase*> m_Fifo;
    std::unique_ptr<JXThreadTaskQueue[]> m_Workers;
    uint32_t m_WorkerCount = 0;
    JXEvent m_IdleEvent{true, true};
    int32_t m_PendingCount = 0;
    // Set until the first Start succeeds, by Stop, and by a failed Start: pushes are refused.
    bool m_Stopping = true;
};
