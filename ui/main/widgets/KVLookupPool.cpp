#include "ui/main/widgets/KVLookupPool.h"

#include <QThreadPool>

QThreadPool* KVLookupPoolGet() {
    // Deliberately leaked: destroying it at exit would wait for every lookup still running.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setObjectName(QStringLiteral("KVLookupPool"));
        return p;
    }();
    return pool;
}
