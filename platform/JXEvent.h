// Auto- or manual-reset event over std::mutex and std::condition_variable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

inline constexpr uint32_t JX_WAIT_OBJECT_0 = 0;
inline constexpr uint32_t JX_WAIT_TIMEOUT = 258;
inline constexpr uint32_t JX_INFINITE = 0xFFFFFFFF;

class JXEvent {
public:
    JXEvent(bool manualReset, bool initialState) : m_ManualReset(manualReset), m_Signalled(initialState) {}
    JXEvent(const JXEvent&) = delete;
    JXEvent& operator=(const JXEvent&) = delete;

    void Set();
    void Reset();
    // JX_WAIT_OBJECT_0 once signalled (an auto-reset event is then reset), JX_WAIT_TIMEOUT otherwise.
    // JX_INFINITE waits without limit.
    uint32_t Wait(uint32_t timeoutMs);
    bool IsSet() const;

private:
    const bool m_ManualReset;
    bool m_Signalled;
    mutable std::mutex m_Lock;
    std::condition_variable m_Cond;
};
