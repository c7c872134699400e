#include "core/uibridge/KVUiDispatcher.h"

#include "core/log/KVLog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <utility>

KVUiDispatcher& KVUiDispatcher::GetInstance() {
    // Deliberately leaked: destroying the context at exit would race with late posts.
    static KVUiDispatcher* instance = new KVUiDispatcher();
    return *instance;
}

KVUiDispatcher::KVUiDispatcher() : m_Context(new QObject()) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        KVLog(KV_LOG_ERROR, "KVUiDispatcher::KVUiDispatcher failed! No application\n");
        return;
    }
    // The first user may be a worker; the work must still run on the UI thread.
    if (m_Context->thread() != app->thread())
        m_Context->moveToThread(app->thread());
}

void KVUiDispatcher::Post(std::function<void()> work) {
    QMetaObject::invokeMethod(
        m_Context,
        [work = std::move(work)]() {
            try {
                work();
            } catch (...) {
                // A failed work item ends there; the queue goes on.
            }
        },
        Qt::QueuedConnection);
}

void KVUiDispatcher::PostAfter(int delayMs, std::function<void()> work) {
    QObject* context = m_Context;
    Post([context, delayMs, work = std::move(work)]() mutable {
        QTimer::singleShot(delayMs, context, [work = std::move(work)]() {
            try {
                work();
            } catch (...) {
            }
        });
    });
}

bool KVUiDispatcher::IsUiThread() const {
    return QThread::currentThread() == m_Context->thread();
}
