// Takes the keyboard away from the user interface while interception is on: an application event filter
// that raises KeyDown and KeyUp for every key event and swallows the events its handlers mark handled
// (shortcuts do not fire either), plus a keyboard grab on the view's widget so that under X11 keys the
// window manager does not own reach the program too. Auto-repeat: Qt's repeated releases are swallowed
// and not raised, its repeated presses are raised as downs. UI thread only.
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
    QPointer<QWidget> m_View;
    bool m_Enabled = false;
    bool m_Grabbed = false;
    uint64_t m_NextToken = 1;
    KVHandlerList<KVKeyEventArgs&> m_KeyDown;
    KVHandlerList<KVKeyEventArgs&> m_KeyUp;
};
