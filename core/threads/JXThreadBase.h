// A thread object over std::thread: started once its handle is stored, waited for, then closed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class JXThreadBase {
public:
    JXThreadBase() = default;
    JXThreadBase(const JXThreadBase&) = delete;
    JXThreadBase& operator=(const JXThreadBase&) = delete;
    // Owners wait for and close their thread first; as a backstop an ended thread is joined here.
    virtual ~JXThreadBase();

    virtual bool Start();
    // True when the held thread has ended within the time-out (JX_INFINITE waits without limit).
    bool Wait(uint32_t timeoutMs);
    // Releases a thread that has ended; false when none is held or it still runs.
    bool Close();
    // Id (gettid) of the thread started last, known when Start returns; 0 before the first start.
    uint32_t ThreadIdGet() const;

protected:
    virtual void Run() = 0;

private:
    // Stands in for the thread handle: waiters keep it alive while another thread closes.
    struct Control {
        std::mutex lock;
        std::condition_variable ended;
        bool hasEnded = false;
        uint32_t threadId = 0;
    };

    mutable std::mutex m_Lock;
    std::thread m_Thread;
    std::shared_ptr<Control> m_Control;
    uint32_t m_ThreadId = 0;
};

// Raises the calling thread's priority as far as the system allows; refusal is not an error.
void JXThreadPriorityTimeCriticalSet();
// Puts the calling thread back at the normal priority; a thread inherits its creator's.
void JXThreadPriorityNormalSet();
