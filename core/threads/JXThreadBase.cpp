/*
 * Wraps std::thread with a shared Control block that records the thread's gettid id and whether
 * Run has returned. With it, Wait can wait with a limit and Close can join only an ended thread.
 * Start launches the thread, waits until it has published its id, and stores handle and control
 * under m_Lock. The new thread passes through m_Lock before Run, so it never runs ahead of that
 * store. Close drops the control so a later Start can succeed.
 */
#include "core/threads/JXThreadBase.h"

#include "core/log/KVLog.h"
#include "platform/JXEvent.h"

#include <chrono>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

JXThreadBase::~JXThreadBase() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Thread.joinable())
        return;
    bool ended = false;
    {
        std::lock_guard<std::mutex> c(m_Control->lock);
        ended = m_Control->hasEnded;
    }
    // Only an ended thread is joined; a still-running one is detached so destruction does not
    // block on it.
    if (ended)
        m_Thread.join();
    else
        m_Thread.detach();
}

bool JXThreadBase::Start() {
    std::lock_guard<std::mutex> lock(m_Lock);
    // A control still held means a thread was started and not closed, so a second Start fails.
    if (m_Control)
        return false;
    auto control = std::make_shared<Control>();
    try {
        m_Thread = std::thread([this, control] {
            {
                std::lock_guard<std::mutex> c(control->lock);
                control->threadId = static_cast<uint32_t>(::gettid());
            }
            // Publishing the id and notifying releases Start's wait below.
            control->ended.notify_all();
            // Held by Start until the handle below is stored.
            { std::lock_guard<std::mutex> l(m_Lock); }
            Run();
            std::lock_guard<std::mutex> c(control->lock);
            // hasEnded is set under the control lock after Run returns; Wait and the destructor
            // read it there.
            control->hasEnded = true;
            control->ended.notify_all();
        });
    } catch (const std::system_error& e) {
        // The std::thread constructor throws system_error when no thread can be created.
        KVLog(KV_LOG_ERROR, "JXThreadBase::Start CreateThread failed. LastError %d\n", e.code().value());
        return false;
    }
    // The id is known when Start returns, as callers expect of a thread handle.
    {
        std::unique_lock<std::mutex> c(control->lock);
        control->ended.wait(c, [&] { return control->threadId != 0; });
        m_ThreadId = control->threadId;
    }
    m_Control = std::move(control);
    return true;
}

bool JXThreadBase::Wait(uint32_t timeoutMs) {
    std::shared_ptr<Control> control;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        control = m_Control;
    }
    if (!control)
        return false;
    std::unique_lock<std::mutex> c(control->lock);
    bool ended;
    if (timeoutMs == JX_INFINITE) {
        control->ended.wait(c, [&] { return control->hasEnded; });
        ended = true;
    } else {
        ended = control->ended.wait_for(c, std::chrono::milliseconds(timeoutMs),
                                        [&] { return control->hasEnded; });
    }
    if (!ended) {
        KVLog(KV_LOG_ERROR, "JXThreadBase::Wait WaitForSingleObject failed! dwWaitResult %d\n",
              static_cast<int>(JX_WAIT_TIMEOUT));
        return false;
    }
    return true;
}

bool JXThreadBase::Close() {
    if (!Wait(0))
        return false;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Control)
        return false;
    if (m_Thread.joinable()) {
        // A thread joining itself would deadlock, so that case logs EDEADLK and fails.
        if (m_Thread.get_id() == std::this_thread::get_id()) {
            KVLog(KV_LOG_ERROR, "JXThreadBase::Close CloseHandle failed! LastError %d\n", EDEADLK);
            return false;
        }
        m_Thread.join();
    }
    // Dropping the control lets Start run again; a Wait already holding its own copy is
    // unaffected.
    m_Control.reset();
    return true;
}

uint32_t JXThreadBase::ThreadIdGet() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_ThreadId;
}

void JXThreadPriorityTimeCriticalSet() {
    // The highest priority of the normal class; needs privileges, and without them the default stays.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
}

void JXThreadPriorityNormalSet() {
    // Lowering the priority needs no privileges.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 0);
}
