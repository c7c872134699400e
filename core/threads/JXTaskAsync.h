// Task interfaces run by the thread and task framework.
#pragma once

// A queued task: OnExecute, then OnFinished. A task allocated for one use deletes itself in OnFinished.
class JXTaskAsyncBase {
public:
    virtual ~JXTaskAsyncBase() = default;
    // For a looped task, true asks to be called again; a queued task's result is not looked at.
    virtual bool OnExecute() = 0;
    virtual void OnFinished() {}
};

// A looped task: OnEntry once, OnExecute while it returns true, OnExit once (also when OnEntry failed).
class JXTaskAsyncLooped : public JXTaskAsyncBase {
public:
    virtual bool OnEntry() = 0;
    virtual void OnExit() = 0;
    // Makes a blocked or the next OnExecute return false; callable from any thread.
    virtual void RequestExit() = 0;
};
