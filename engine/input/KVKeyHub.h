// The keys of one top-level window as accelerator keys: every press and release that reaches the window,
// once, after the keyboard interceptor had its chance to take it (a key it swallows is not raised here).
// A filter on the window's QWindow, which sees each key event once (an application filter can see a
// propagated event several times). Auto-repeat releases are dropped, so a held key gives repeated downs
// and one up, as a key-combination detector expects; a key goes up with the codes it went down with. Keys
// let go while the window is not active are never heard going up: WindowDeactivated tells handlers to
// forget what they saw down. UI thread only.
#pragma once

#include "engine/input/KVHandlerList.h"
#include "engine/input/KVKeyMap.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>

class QWidget;
class QWindow;

// Event types as the page expects them: a system key is one pressed with Alt held (or Alt itself).
enum : uint32_t {
    KV_KEY_EVENT_KEY_DOWN = 0,
    KV_KEY_EVENT_KEY_UP = 1,
    KV_KEY_EVENT_SYSTEM_KEY_DOWN = 4,
    KV_KEY_EVENT_SYSTEM_KEY_UP = 5,
};

struct KVAcceleratorKeyEventArgs {
    uint32_t EventType = KV_KEY_EVENT_KEY_DOWN;
    uint16_t VirtualKey = 0;
    KVKeyStatus KeyStatus;
};

class KVKeyHub : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(const KVAcceleratorKeyEventArgs& args)>;

    // The hub of the top-level window that holds widget, made on first use (the window's native
    // window is created if it does not exist yet).
    static KVKeyHub* For(QWidget* widget);

    // Returns the token for Remove (never 0). Handlers run in the order they were added.
    uint64_t AcceleratorKeyActivatedAdd(Handler handler);
    // Raised when the window stops being the active one.
    uint64_t WindowDeactivatedAdd(std::function<void()> handler);
    // Safe from inside a handler; unknown tokens are ignored.
    void Remove(uint64_t token);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KVKeyHub(QWidget* window);

    QPointer<QWindow> m_Window;
    uint64_t m_NextToken = 1;
    KVHandlerList<const KVAcceleratorKeyEventArgs&> m_Handlers;
    KVHandlerList<> m_Deactivated;
    KVKeysDown m_KeysDown;
};
