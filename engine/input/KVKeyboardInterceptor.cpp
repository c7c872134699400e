/*
 * Lets handlers take key events before the user interface sees them, while interception is enabled
 * and the application is active. Enabling installs an application-wide event filter and, when in
 * the foreground, grabs the keyboard for the view. Application state changes drop and retake the
 * grab, and on leaving the foreground every key still recorded down is raised as a FocusLost
 * key-up. Each key event is mapped through m_KeysDown and raised to the down or up handlers, and
 * only events a handler marks Handled are consumed.
 */
#include "engine/input/KVKeyboardInterceptor.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>

KVKeyboardInterceptor::KVKeyboardInterceptor(QWidget* view) : m_View(view) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Without a QGuiApplication there is no state signal, and m_Foreground keeps its default
        // of true.
        m_Foreground = QGuiApplication::applicationState() == Qt::ApplicationActive;
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &KVKeyboardInterceptor::OnApplicationStateChanged);
    }
}

KVKeyboardInterceptor::~KVKeyboardInterceptor() {
    // Turning interception off removes the application filter and releases the grab before the
    // object goes.
    IsInterceptionEnabledWhenInForegroundSet(false);
}

void KVKeyboardInterceptor::IsInterceptionEnabledWhenInForegroundSet(bool enabled) {
    if (enabled == m_Enabled)
        return;
    m_Enabled = enabled;
    // Keys seen before a toggle are not carried over, so none of them is later raised as a
    // FocusLost up.
    m_KeysDown.Clear();
    QCoreApplication* app = QCoreApplication::instance();
    if (enabled) {
        if (app != nullptr)
            app->installEventFilter(this);
        // Out of the foreground the grab waits for OnApplicationStateChanged.
        if (m_Foreground)
            GrabTake();
        return;
    }
    if (app != nullptr)
        app->removeEventFilter(this);
    GrabRelease();
}

void KVKeyboardInterceptor::GrabTake() {
    // An invisible view is not grabbed, and no new try is made until the application comes back to
    // the foreground.
    if (m_View && m_View->isVisible()) {
        m_View->grabKeyboard();
        m_Grabbed = true;
    }
}

void KVKeyboardInterceptor::GrabRelease() {
    // Only a grab this view still holds is released; m_Grabbed is cleared either way.
    if (m_Grabbed && m_View && QWidget::keyboardGrabber() == m_View)
        m_View->releaseKeyboard();
    m_Grabbed = false;
}

void KVKeyboardInterceptor::OnApplicationStateChanged(Qt::ApplicationState state) {
    const bool foreground = state == Qt::ApplicationActive;
    if (foreground == m_Foreground)
        return;
    m_Foreground = foreground;
    if (!m_Enabled)
        return;
    if (foreground) {
        GrabTake();
        return;
    }
    // A grab would keep the keys from the program the user turned to.
    GrabRelease();
    // Keys held while the user left would otherwise stay down on whoever handled their downs.
    for (const KVKeyStatus& status : m_KeysDown.Take()) {
        KVKeyEventArgs args;
        args.KeyStatus = status;
        args.VirtualKey = status.VirtualKey;
        args.FocusLost = true;
        m_KeyUp.Raise(args);
        // A handler may switch interception off; the keys not yet raised are then dropped, since
        // Take already emptied the record.
        if (!m_Enabled)
            return;
    }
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
    // Disabled or in the background, every event passes through untouched.
    if (!m_Enabled || !m_Foreground)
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
        args.KeyStatus = m_KeysDown.Map(*key, up);
        args.VirtualKey = args.KeyStatus.VirtualKey;
        (up ? m_KeyUp : m_KeyDown).Raise(args);
        // Events no handler marked pass on to the widgets as usual.
        if (!args.Handled)
            return false;
        event->accept();
        return true;
    }
    default:
        return false;
    }
}
