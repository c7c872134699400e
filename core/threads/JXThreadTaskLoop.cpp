#include "core/threads/JXThreadTaskLoop.h"

#include "core/log/KVLog.h"
#include "core/threads/JXTaskGuard.h"
#include "platform/JXEvent.h"

#include <unistd.h>

bool JXThreadTaskLoop::Start(JXTaskAsyncLooped* task) {
    JXTaskAsyncLooped* expected = nullptr;
    if (!m_Task.compare_exchange_strong(expected, task)) {
        KVLog(KV_LOG_ERROR,
              "JXThreadTaskLoop::Start failed! Already running... (this should never happen)\n");
        return false;
    }
    if (JXThreadBase::Start())
        return true;
    // The earlier task has detached itself and its thread is at most finishing OnExit: wait for it,
    // so that a quick restart (a reconnect) does not fail on a thread a few instructions from its end.
    if (ThreadIdGet() != static_cast<uint32_t>(::gettid()))
        Wait(JX_INFINITE);
    Close();
    if (JXThreadBase::Start())
        return true;
    KVLog(KV_LOG_ERROR, "JXThreadTaskLoop::Start failed! Previous instance not uninitialized properly\n");
    m_Task.store(nullptr);
    return false;
}

void JXThreadTaskLoop::Run() {
    static constexpr const char* where = "JXThreadTaskLoop::Run";
    const int id = static_cast<int>(ThreadIdGet());
    KVLog(KV_LOG_THREAD, ">> JXThreadTaskLoop::Run ID:%d starting...\n", id);
    if (JXTaskAsyncLooped* task = m_Task.load()) {
        bool r = false;
        JXTaskGuardedCall(where, [&] { r = task->OnEntry(); });
        // An exception keeps r as it was: the loop goes on.
        while (r)
            JXTaskGuardedCall(where, [&] { r = task->OnExecute(); });
    }
    if (JXTaskAsyncLooped* attached = m_Task.exchange(nullptr))
        JXTaskGuardedCall(where, [&] { attached->OnExit(); });
    KVLog(KV_LOG_THREAD, "<< JXThreadTaskLoop::Run ID:%d exiting...\n", id);
}
