/*
 * Watches every event of the application through a filter installed at construction and removed at
 * destruction if the application still exists. Only presses on window objects count, so each press
 * is timed once, and no event is ever consumed.
 */
#include "engine/input/KVClickSeries.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QInputEvent>
#include <QStyleHints>

KVClickSeries::KVClickSeries(QObject* parent) : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
}

KVClickSeries::~KVClickSeries() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void KVClickSeries::Mark() {
    m_Marked = m_LastPress.has_value();
    m_Continues = false;
}

bool KVClickSeries::eventFilter(QObject* watched, QEvent* event) {
    // Each press reaches its window first and then the widgets under it: the window's copy counts once.
    if (!watched->isWindowType() ||
        (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::TabletPress))
        return false;
    const uint32_t at = static_cast<uint32_t>(static_cast<QInputEvent*>(event)->timestamp());
    const uint32_t interval =
        static_cast<uint32_t>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    // Unsigned subtraction survives the wrap: last 4294967290 and now 10 give 16.
    m_Continues = m_Marked && m_LastPress && static_cast<uint32_t>(at - *m_LastPress) <= interval;
    m_Marked = m_Continues;
    m_LastPress = at;
    return false;
}
