#include "core/threads/JXTaskQueue.h"

#include "core/log/KVLog.h"
#include "core/threads/JXTaskGuard.h"

#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Tells the core that this is a spin loop: less power, and a sibling hardware thread runs on.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until done() holds, for at most spin; true when it held. done() is asked at least once.
template <typename Done>
bool SpinFor(std::chrono::microseconds spin, Done done) {
    if (done())
        return true;
    if (spin.count() <= 0)
        return false;
    const auto until = std::chrono::steady_clock::now() + spin;
    for (uint32_t n = 1;; ++n) {
        CpuRelax();
        if (done())
            return true;
        // The clock is read now and then: a spin costs far less than reading it.
        if (n % 64 == 0 && std::chrono::steady_clock::now() >= until)
            return false;
    }
}

} // namespace

bool JXThreadTaskQueue::Start(JXTaskQueue* owner) {
    m_Owner = owner;
    m_Exit.store(false);
    return JXThreadBase::Start();
}

void JXThreadTaskQueue::ExitRequest() {
    m_Exit.store(true);
    if (JXTaskQueue* owner = m_Owner.load())
        owner->PrivateWorkersWake();
}

void JXThreadTaskQueue::Run() {
    static constexpr const char* where = "JXThreadTaskQueue::Run";
    const int id = static_cast<int>(ThreadIdGet());
    KVLog(KV_LOG_THREAD, ">> JXThreadTaskQueue::Run starting (%d)...\n", id);
    JXThreadPriorityTimeCriticalSet();
    JXTaskQueue* const owner = m_Owner.load();
    // Stop asks only once nothing is pending; an exit asked with tasks still waiting (a failed Start) leaves
    // them to the drain below.
    while (JXTaskAsyncBase* task = owner->PrivateTaskWait(m_Exit)) {
        // A task whose OnExecute threw gets no OnFinished.
        JXTaskGuardedCall(where, [task] {
            task->OnExecute();
            task->OnFinished();
        });
        owner->PrivateTaskDone();
    }
    // Only a failed Start ends workers with tasks still waiting (the queue refuses pushes by then): finish
    // them without running them, so nothing leaks (Ruling 5), and count them done so Stop cannot wait for
    // them for ever.
    while (JXTaskAsyncBase* task = owner->PrivateTaskTake()) {
        JXTaskGuardedCall(where, [task] { task->OnFinished(); });
        owner->PrivateTaskDone();
    }
    KVLog(KV_LOG_THREAD, "<< JXThreadTaskQueue::Run exiting (%d)...\n", id);
}

JXTaskQueue::JXTaskQueue(uint32_t workerCount, std::chrono::microseconds spin) : m_Spin(spin) {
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
            // Refuse pushes before any worker ends, so none is accepted with nobody left to run it
            // (Ruling 5); the flag stays set until a Start succeeds.
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                m_Stopping = true;
            }
            for (uint32_t j = 0; j < m_WorkerCount; ++j)
                m_Workers[j].ExitRequest();
            KVLog(KV_LOG_ERROR, "JXTaskQueue::Start failed!\n");
            PrivateWorkersEnd();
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

void JXTaskQueue::PrivateWorkersWake() {
    // Taken so that no worker sits between its look at the exit flag and its wait.
    { std::lock_guard<std::mutex> lock(m_Lock); }
    m_WorkChanged.notify_all();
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
    bool wake = false;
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
                m_Queued.store(0);
            }
            m_Fifo.push_back(task);
            m_Queued.store(m_Fifo.size());
            // A spinning worker takes it without a wake; a worker that stops spinning looks at the FIFO under
            // the lock before it sleeps.
            wake = m_Sleeping > 0 && m_Fifo.size() > m_Spinning.load();
        }
    }
    if (wake)
        m_WorkChanged.notify_one();
    for (JXTaskAsyncBase* t : finished)
        t->OnFinished();
}

bool JXTaskQueue::IsRunning() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return !m_Stopping && m_WorkerCount != 0;
}

bool JXTaskQueue::WaitIdle(uint32_t timeoutMs) {
    // A task about to end is waited for without a wake.
    if (timeoutMs != 0)
        SpinFor(m_Spin, [this] { return m_PendingCount.load() <= 0; });
    return m_IdleEvent.Wait(timeoutMs) == JX_WAIT_OBJECT_0;
}

JXTaskAsyncBase* JXTaskQueue::PrivateTaskWait(const std::atomic<bool>& exit) {
    m_Spinning.fetch_add(1);
    JXTaskAsyncBase* task = nullptr;
    SpinFor(m_Spin, [&] {
        if (exit.load())
            return true;
        if (m_Queued.load() == 0)
            return false;
        std::lock_guard<std::mutex> lock(m_Lock);
        // Another worker may have been quicker: then this one spins on.
        task = PrivateFront();
        if (task != nullptr)
            m_Spinning.fetch_sub(1);
        return task != nullptr;
    });
    if (task != nullptr)
        return task;
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Spinning.fetch_sub(1);
    while (m_Fifo.empty() && !exit.load()) {
        ++m_Sleeping;
        m_WorkChanged.wait(lock);
        --m_Sleeping;
    }
    return exit.load() ? nullptr : PrivateFront();
}

JXTaskAsyncBase* JXTaskQueue::PrivateFront() {
    if (m_Fifo.empty())
        return nullptr;
    JXTaskAsyncBase* task = m_Fifo.front();
    m_Fifo.pop_front();
    m_Queued.store(m_Fifo.size());
    return task;
}

JXTaskAsyncBase* JXTaskQueue::PrivateTaskTake() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return PrivateFront();
}

void JXTaskQueue::PrivateTaskDone() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (--m_PendingCount <= 0)
        m_IdleEvent.Set();
}
