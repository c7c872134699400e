// Carries work from any thread to the UI thread: queued calls on one long-lived context object that lives
// in the application's main thread. Work posted from one thread runs in posting order, and everything
// posted through here (the bridge, the foreground callbacks) shares one queue.
#pragma once

#include <functional>

class QObject;

class KVUiDispatcher {
public:
    // Made on first use, which must come after the Qt application exists. Never destroyed: workers may
    // still post while the process exits.
    static KVUiDispatcher& GetInstance();

    KVUiDispatcher(const KVUiDispatcher&) = delete;
    KVUiDispatcher& operator=(const KVUiDispatcher&) = delete;

    // Queues the work and returns at once, from any thread. An exception leaving the work ends that work
    // item only.
    void Post(std::function<void()> work);
    // The same, run once the delay has passed after the work reached the UI thread.
    void PostAfter(int delayMs, std::function<void()> work);

    bool IsUiThread() const;

    // The object the work is queued on, so tests can watch what arrives.
    QObject* ContextGet() const { return m_Context; }

private:
    KVUiDispatcher();

    QObject* m_Context;
};
