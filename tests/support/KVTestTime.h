// The one way tests wait: every limit is scaled by KV_TEST_TIME_SCALE (default 1, larger in the
// sanitizer builds), so a slow or loaded machine waits longer instead of failing. Waits that check
// that something does NOT happen are windows, not limits: they pass their time unscaled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#ifndef KV_TEST_TIME_SCALE_DEFAULT
#define KV_TEST_TIME_SCALE_DEFAULT 1
#endif

inline double KVTestTimeScale() {
    static const double scale = [] {
        const char* text = std::getenv("KV_TEST_TIME_SCALE");
        const double value = text ? std::atof(text) : 0.0;
        return value >= 1.0 ? value : double(KV_TEST_TIME_SCALE_DEFAULT);
    }();
    return scale;
}

// A limit in milliseconds, scaled; negative means "no time at all".
inline int KVTestMs(int timeoutMs) {
    if (timeoutMs <= 0)
        return 0;
    return static_cast<int>(timeoutMs * KVTestTimeScale());
}

inline std::chrono::steady_clock::time_point KVTestDeadline(int timeoutMs) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(KVTestMs(timeoutMs));
}

// Waits on a condition variable until done() holds, for at most the scaled limit.
template <typename Lock, typename F>
bool KVTestWaitFor(std::condition_variable& changed, Lock& lock, int timeoutMs, F done) {
    return changed.wait_until(lock, KVTestDeadline(timeoutMs), done);
}

// Polls done() every few milliseconds, for at most the scaled limit.
template <typename F>
bool KVTestPollUntil(F done, int timeoutMs, int stepMs = 2) {
    const auto deadline = KVTestDeadline(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}
