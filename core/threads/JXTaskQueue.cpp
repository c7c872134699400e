#include "core/threads/JXTaskQueue.h"

#include "core/log/KVLog.h"
#include "core/threads/JXTaskGuard.h"

#include <new>
#include <vector>

bool JXThreadTaskQueue::Start(JXTaskQueue* owner) {
    m_Owner = owner;
    m_Exit.store(false);
    return JXThreadBase::Start();
}

void JXThreadTaskQueue::ExitRequest() {
    m_Exit.store(true);
    m_WakeEvent.Set();
}

void JXThreadTaskQueue::Run() {
    static constexpr const char* where = "JXThreadTaskQueue::Run";
    const int id = static_cast<int>(ThreadIdGet());
    KVLog(KV_LOG_THREAD, ">> JXThreadTaskQueue::Run starting (%d)...\n", id);
    JXThreadPriorityTimeCriticalSet();
    JXTaskQueue* const owner = m_Owner.load();
    while (!m_Exit.load()) {
        uint32_t r = m_WakeEvent.Wait(JX_INFINITE);
        if (r != JX_WAIT_OBJECT_0) {
            KVLog(KV_LOG_ERROR, "JXThreadTaskQueue::Run failed! Unexpected dwWaitRet:%d\n",
                  static_cast<int>(r));
            continue;
        }
        while (JXTaskAsyncBase* task = owner->PrivateTaskTake()) {
            // A task whose OnExecute threw gets no OnFinished.
            JXTaskGuardedCall(where, [task] {
                task->OnExecute();
                task->OnFinished();
            });
            owner->PrivateTaskDone();
        }
    }
    // Only a failed start ends workers with tasks still waiting: finish them so nothing leaks,
    // and count them done so a later Stop cannot wait for them forever.
    while (JXTaskAsyncBase* task = owner->PrivateTaskTake()) {
        JXTaskGuardedCall(where, [task] { task->OnFinished(); });
        owner->PrivateTaskDone();
    }
    KVLog(KV_LOG_THREAD, "<< JXThreadTaskQueue::Run exiting (%d)...\n", id);
}

JXTaskQueue::JXTaskQueue(uint32_t workerCount) {
    m_Workers.reset(new (std::nothrow) JXThreadTaskQueue[workerCount]);
    if (!m_Workers && workerCount != 0) {
        KVLog(KV_LOG_ERROR, "JXTaskQueue::JXTaskQueue failed! No memory (1)\n");
        return;
    }
    m_WorkerCount = workerCount;
}

JXTaskQueue::~JXTaskQueue() {
    // Tasks still waiting here were never run; they are not ours to delete.
    m_Fifo.clear();
}

bool JXTaskQueue::Start() {
    for (uint32_t i = 0; i < m_WorkerCount; ++i) {
        if (!m_Workers[i].Start(this)) {
            KVLog(KV_LOG_ERROR, "JXTaskQueue::Start failed!\n");
            PrivateWorkersEnd();
            // A queue without workers would count pushes that never run, and Stop would wait forever.
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Stopping = true;
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Stopping = false;
    return true;
}

void JXTaskQueue::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stopping = true;
    }
    m_IdleEvent.Wait(JX_INFINITE);
    PrivateWorkersEnd();
}

void JXTaskQueue::PrivateWorkersEnd() {
    for (uint32_t i = 0; i < m_WorkerCount; ++i) {
        m_Workers[i].ExitRequest();
        m_Workers[i].Wait(JX_INFINITE);
        m_Workers[i].Close();
    }
}

void JXTaskQueue::Push(JXTaskAsyncBase* task, bool flush) {
    if (task == nullptr)
        return;
    std::vector<JXTaskAsyncBase*> finished;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Stopping || m_WorkerCount == 0) {
            if (m_PendingCount <= 0)
                m_IdleEvent.Set();
            finished.push_back(task);
            task = nullptr;
        } else {
            ++m_PendingCount;
            m_IdleEvent.Reset();
            if (flush) {
                finished.assign(m_Fifo.begin(), m_Fifo.end());
                m_PendingCount -= static_cast<int32_t>(m_Fifo.size());
                m_Fifo.clear();
            }
            m_Fifo.push_back(task);
        }
    }
    if (task != nullptr) {
        for (uint32_t i = 0; i < m_WorkerCount; ++i)
            m_Workers[i].Wake();
    }
    for (JXTaskAsyncBase* t : finished)
        t->OnFinished();
}

bool JXTaskQueue::WaitIdle(uint32_t timeoutMs) {
    return m_IdleEvent.Wait(timeoutMs) == JX_WAIT_OBJECT_0;
}

JXTaskAsyncBase* JXTaskQueue::PrivateTaskTake() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Fifo.empty())
        return nullptr;
    JXTaskAsyncBase* task = m_Fifo.front();
    m_Fifo.pop_front();
    return task;
}

void JXTaskQueue::PrivateTaskDone() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (--m_PendingCount <= 0)
        m_IdleEvent.Set();
}
