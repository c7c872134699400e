// Ends the process when a step does not finish in time: a hang then fails the test instead of blocking it.
#pragma once

#include "support/KVTestTime.h"
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// Create it before a step and let it go out of scope after the step.
class KVTestWatchdog {
public:
    // m_Thread is declared last, so it starts only after the mutex, the condition and m_Done have
    // been constructed.
    KVTestWatchdog(const char* what, int timeoutMs)
        : m_Thread([this, what, timeoutMs] {
              std::unique_lock<std::mutex> lock(m_Lock);
              // The predicate covers spurious wakeups and a destructor that set m_Done before this
              // wait began.
              if (!m_Changed.wait_for(lock, std::chrono::milliseconds(KVTestMs(timeoutMs)),
                                      [this] { return m_Done; })) {
                  std::fprintf(stderr, "Did not return within %d ms: %s\n", KVTestMs(timeoutMs), what);
                  // _Exit skips destructors and exit handlers, so the hung step cannot stop the
                  // process from ending.
                  std::_Exit(1);
              }
          }) {}
    ~KVTestWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Done = true;
        }
        m_Changed.notify_all();
        // Returns at once, because m_Done ends the wait.
        m_Thread.join();
    }
    KVTestWatchdog(const KVTestWatchdog&) = delete;
    KVTestWatchdog& operator=(const KVTestWatchdog&) = delete;

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Done = false;
    std::thread m_Thread;
};
