#include "engine/input/KVKeyboardInterceptor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

KVKeyboardInterceptor::KVKeyboardInterceptor(QWidget* view) : m_View(view) {}

KVKeyboardInterceptor::~KVKeyboardInterceptor() {
    IsInterceptionEnabledWhenInForegroundSet(false);
}

void KVKeyboardInterceptor::IsInterceptionEnabledWhenInForegroundSet(bool enabled) {
    if (enabled == m_Enabled)
        return;
    m_Enabled = enabled;
    QCoreApplication* app = QCoreApplication::instance();
    if (enabled) {
        if (app != nullptr)
            app->installEventFilter(this);
        if (m_View && m_View->isVisible()) {
            m_View->grabKeyboard();
            m_Grabbed = true;
        }
        return;
    }
    if (app != nullptr)
        app->removeEventFilter(this);
    if (m_Grabbed && m_View && QWidget::keyboardGrabber() == m_View)
        m_View->releaseKeyboard();
    m_Grabbed = false;
}

uint64_t KVKeyboardInterceptor::KeyDownAdd(Handler handler) {
    const uint64_t token = m_NextToken++;
    m_KeyDown.Add(token, std::move(handler));
    return token;
}

uint64_t KVKeyboardInterceptor::KeyUpAdd(Handler handler) {
    const uint64_t token = m_NextToken++;
    m_KeyUp.Add(token, std::move(handler));
    return token;
}

void KVKeyboardInterceptor::Remove(uint64_t token) {
    if (!m_KeyDown.Remove(token))
        m_KeyUp.Remove(token);
}

bool KVKeyboardInterceptor::eventFilter(QObject*, QEvent* event) {
    if (!m_Enabled)
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Claiming the key keeps shortcuts from firing; the press follows as a KeyPress.
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool up = event->type() == QEvent::KeyRelease;
        // Qt repeats a held key as release and press pairs; a held key has not gone up.
        if (up && key->isAutoRepeat()) {
            event->accept();
            return true;
        }
        KVKeyEventArgs args;
        args.KeyStatus = KVKeyMapFromQt(*key);
        args.VirtualKey = args.KeyStatus.VirtualKey;
        (up ? m_KeyUp : m_KeyDown).Raise(args);
        if (!args.Handled)
            return false;
        event->accept();
        return true;
    }
    default:
        return false;
    }
}
