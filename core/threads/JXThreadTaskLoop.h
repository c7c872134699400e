// A thread that runs one looped task until its OnExecute returns false.
#pragma once

#include "core/threads/JXTaskAsync.h"
#include "core/threads/JXThreadBase.h"

#include <atomic>

class JXThreadTaskLoop : public JXThreadBase {
public:
    using JXThreadBase::Start;
    // Attaches the task and starts the thread; releases the handle of an earlier thread that has ended.
    bool Start(JXTaskAsyncLooped* task);
    // The task attached until its loop has ended (null from the start of its OnExit on).
    JXTaskAsyncLooped* TaskGet() const { return m_Task.load(); }

protected:
    void Run() override;

private:
    std::atomic<JXTaskAsyncLooped*> m_Task{nullptr};
};
