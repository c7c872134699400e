// Takes the keyboard away from the user interface while interception is on and the application is in the
// foreground: an application event filter that raises KeyDown and KeyUp for every key event and swallows
// the events its handlers mark handled (shortcuts do not fire either), plus a keyboard grab on the view's
// widget so that under X11 keys the window manager does not own reach the program too. When the
// application leaves the foreground the grab goes, so other programs get their keys, and every key still
// down is raised as a KeyUp marked FocusLost; the grab comes back with the foreground. Auto-repeat: Qt's
// repeated releases are swallowed and not raised, its repeated presses are raised as downs. A key goes up
// with the codes it went down with. UI thread only.
#pragma once

#include "engine/input/KVHandlerList.h"
#include "engine/input/KVKeyMap.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>

class QWidget;

struct KVKeyEventArgs {
    uint16_t VirtualKey = 0;
    KVKeyStatus KeyStatus;
    bool Handled = false;
    // A KeyUp raised because the application left the foreground with the key down: the key was not seen
    // going up, it may still be held.
    bool FocusLost = false;
};

class KVKeyboardInterceptor : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(KVKeyEventArgs& args)>;

    // view: the widget that holds the keyboard grab while interception is on.
    explicit KVKeyboardInterceptor(QWidget* view);
    ~KVKeyboardInterceptor() override;

    void IsInterceptionEnabledWhenInForegroundSet(bool enabled);
    bool IsInterceptionEnabledWhenInForegroundGet() const { return m_Enabled; }

    uint64_t KeyDownAdd(Handler handler);
    uint64_t KeyUpAdd(Handler handler);
    // Safe from inside a handler; unknown tokens are ignored.
    void Remove(uint64_t token);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnApplicationStateChanged(Qt::ApplicationState state);
    void GrabTake();
    void GrabRelease();

    QPointer<QWidget> m_View;
    bool m_Enabled = false;
    bool m_Grabbed = false;
    // Whether the application is in the foreground, as last reported.
    bool m_Foreground = true;
    KVKeysDown m_KeysDown;
    uint64_t m_NextToken = 1;
    KVHandlerList<KVKeyEventArgs&> m_KeyDown;
    KVHandlerList<KVKeyEventArgs&> m_KeyUp;
};
