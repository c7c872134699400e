/*
 * Every member takes m_Lock around m_Signalled. Wait clears the signal only for an auto-reset
 * event, so Set wakes a single waiter there but every waiter for a manual-reset one.
 */
#include "platform/JXEvent.h"

#include <chrono>

void JXEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Signalled = true;
    }
    // Notifying after the lock is released spares the woken waiter from blocking again on m_Lock.
    if (m_ManualReset)
        m_Cond.notify_all();
    else
        m_Cond.notify_one();
}

void JXEvent::Reset() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Signalled = false;
}

uint32_t JXEvent::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_Lock);
    if (timeoutMs == JX_INFINITE) {
        m_Cond.wait(lock, [this] { return m_Signalled; });
    } else if (!m_Cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_Signalled; })) {
        return JX_WAIT_TIMEOUT;
    }
    if (!m_ManualReset)
        m_Signalled = false;
    return JX_WAIT_OBJECT_0;
}

bool JXEvent::IsSet() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Signalled;
}
