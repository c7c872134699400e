/*
 * Routes the key events of one top-level window to accelerator-key handlers, and tells
 * deactivation handlers when the window loses focus. For finds or makes the hub as a direct child
 * of the window and moves the hub's filter to a new native window when there is one. eventFilter
 * maps each press and release through m_KeysDown, so an up carries the codes of its down, then
 * marks it as a system key when Alt is involved and raises it. The filter never consumes an event,
 * so the window still gets every key.
 */
#include "engine/input/KVKeyHub.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

KVKeyHub* KVKeyHub::For(QWidget* widget) {
    if (widget == nullptr)
        return nullptr;
    QWidget* window = widget->window();
    // The constructor parents the hub to the window itself, so a direct-children search is enough
    // to find it.
    auto* hub = window->findChild<KVKeyHub*>(QString(), Qt::FindDirectChildrenOnly);
    if (hub == nullptr)
        return new KVKeyHub(window);
    // The native window is made anew when the widget is re-parented or its flags change: follow it.
    if (window->windowHandle() != nullptr && hub->m_Window != window->windowHandle()) {
        if (hub->m_Window)
            hub->m_Window->removeEventFilter(hub);
        hub->m_Window = window->windowHandle();
        hub->m_Window->installEventFilter(hub);
    }
    return hub;
}

KVKeyHub::KVKeyHub(QWidget* window) : QObject(window) {
    // winId() forces the native window to exist, so windowHandle() is non-null for installing the
    // filter.
    if (window->windowHandle() == nullptr)
        window->winId();
    m_Window = window->windowHandle();
    if (m_Window)
        m_Window->installEventFilter(this);
}

uint64_t KVKeyHub::AcceleratorKeyActivatedAdd(Handler handler) {
    const uint64_t token = m_NextToken++;
    m_Handlers.Add(token, std::move(handler));
    return token;
}

uint64_t KVKeyHub::WindowDeactivatedAdd(std::function<void()> handler) {
    const uint64_t token = m_NextToken++;
    m_Deactivated.Add(token, std::move(handler));
    return token;
}

void KVKeyHub::Remove(uint64_t token) {
    // Both lists draw tokens from one counter, so a token lives in at most one of them.
    if (!m_Handlers.Remove(token))
        m_Deactivated.Remove(token);
}

bool KVKeyHub::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_Window)
        return false;
    if (event->type() == QEvent::FocusOut) {
        // Keys let go while unfocused are never heard going up, so what was seen down is forgotten
        // before handlers run.
        m_KeysDown.Clear();
        m_Deactivated.Raise();
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    const bool up = event->type() == QEvent::KeyRelease;
    // Qt repeats a held key as release and press pairs; a held key has not gone up.
    if (up && key->isAutoRepeat())
        return false;
    KVAcceleratorKeyEventArgs args;
    args.KeyStatus = m_KeysDown.Map(*key, up);
    args.VirtualKey = args.KeyStatus.VirtualKey;
    // For example, F pressed with Alt held gives KV_KEY_EVENT_SYSTEM_KEY_DOWN (4).
    const bool system = args.VirtualKey == KV_VK_MENU || key->modifiers().testFlag(Qt::AltModifier);
    if (system)
        args.EventType = up ? KV_KEY_EVENT_SYSTEM_KEY_UP : KV_KEY_EVENT_SYSTEM_KEY_DOWN;
    else
        args.EventType = up ? KV_KEY_EVENT_KEY_UP : KV_KEY_EVENT_KEY_DOWN;
    m_Handlers.Raise(args);
    return false;
}
