// The user's hands for the tests that type and click as a user does: real key, button, wheel and pointer
// events made by the X server's test extension on DISPLAY. Xlib's names clash with Qt's: include this header
// after every Qt header.
#pragma once

#include "support/KVUiTestApp.h"

#include <QEvent>
#include <QObject>
#include <QPoint>

// Counts the key and button events that reach the application's windows: what the user did has been
// taken once its events are counted. Above the X headers, whose KeyPress and KeyRelease macros would hide
// QEvent's.
class KVInputCount : public QObject {
public:
    KVInputCount() { qApp->installEventFilter(this); }
    ~KVInputCount() override { qApp->removeEventFilter(this); }
    int Get() const { return m_Count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched->isWindowType() &&
            (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::MouseButtonPress ||
             type == QEvent::MouseButtonRelease))
            ++m_Count;
        return QObject::eventFilter(watched, event);
    }

private:
    int m_Count = 0;
};

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <set>

// The user's hands, through the X server's test extension, and another program's window.
class KVTestXUser {
public:
    KVTestXUser() : m_Display(XOpenDisplay(nullptr)) {}
    ~KVTestXUser() {
        if (m_Display == nullptr)
            return;
        ReleaseAll();
        ScreenUncover();
        if (m_Other != 0)
            XDestroyWindow(m_Display, m_Other);
        XCloseDisplay(m_Display);
    }

    bool Valid() const { return m_Display != nullptr; }

    void Key(KeySym key, bool down) {
        const KeyCode code = XKeysymToKeycode(m_Display, key);
        XTestFakeKeyEvent(m_Display, code, down, CurrentTime);
        XSync(m_Display, False);
        if (down)
            m_Held.insert(code);
        else
            m_Held.erase(code);
    }

    void Tap(KeySym key) {
        Key(key, true);
        Key(key, false);
    }

    void MoveTo(QPoint global) {
        XTestFakeMotionEvent(m_Display, -1, global.x(), global.y(), CurrentTime);
        XSync(m_Display, False);
    }

    void Click(QPoint global, unsigned int button = 1) {
        MoveTo(global);
        XTestFakeButtonEvent(m_Display, button, True, CurrentTime);
        XTestFakeButtonEvent(m_Display, button, False, CurrentTime);
        XSync(m_Display, False);
    }

    // Buttons 4 and 5 are the wheel's turns up and down.
    void WheelTurn(bool up) {
        const unsigned int button = up ? 4 : 5;
        XTestFakeButtonEvent(m_Display, button, True, CurrentTime);
        XTestFakeButtonEvent(m_Display, button, False, CurrentTime);
        XSync(m_Display, False);
    }

    void Focus(Window window) {
        XSetInputFocus(m_Display, window, RevertToPointerRoot, CurrentTime);
        XSync(m_Display, False);
    }

    // A mapped window of another program, away from the application's window; 0 when it did not map.
    Window Other() {
        if (m_Other != 0)
            return m_Other;
        const int screen = DefaultScreen(m_Display);
        m_Other = XCreateSimpleWindow(m_Display, RootWindow(m_Display, screen), 1700, 900, 100, 100, 0, 0,
                                      WhitePixel(m_Display, screen));
        XSelectInput(m_Display, m_Other, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(m_Display, m_Other);
        XSync(m_Display, False);
        if (!KVUiTestApp::WaitUntil([&] {
                Drain();
                return m_OtherMapped;
            }))
            return 0;
        return m_Other;
    }

    // What a window manager does to a window on another workspace: unmaps it, and maps it again.
    void Unmap(Window window) {
        XUnmapWindow(m_Display, window);
        XSync(m_Display, False);
    }
    void Map(Window window) {
        XMapWindow(m_Display, window);
        XSync(m_Display, False);
    }

    // A window of another program over the whole screen, and gone again: what was under it gets expose
    // events.
    void ScreenCover() {
        const int screen = DefaultScreen(m_Display);
        m_Cover = XCreateSimpleWindow(m_Display, RootWindow(m_Display, screen), 0, 0,
                                      static_cast<unsigned>(DisplayWidth(m_Display, screen)),
                                      static_cast<unsigned>(DisplayHeight(m_Display, screen)), 0, 0,
                                      BlackPixel(m_Display, screen));
        XMapRaised(m_Display, m_Cover);
        XSync(m_Display, False);
    }
    void ScreenUncover() {
        if (m_Cover == 0)
            return;
        XDestroyWindow(m_Display, m_Cover);
        XSync(m_Display, False);
        m_Cover = 0;
    }

    // True once no client holds the keyboard: the X server has seen the application let its grab go.
    bool KeyboardFree() {
        const Window window = m_Other != 0 ? m_Other : DefaultRootWindow(m_Display);
        if (XGrabKeyboard(m_Display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess)
            return false;
        XUngrabKeyboard(m_Display, CurrentTime);
        XSync(m_Display, False);
        return true;
    }

    // Key events the other window has received so far.
    int OtherKeyPresses() {
        Drain();
        return m_OtherPresses;
    }
    int OtherKeyReleases() {
        Drain();
        return m_OtherReleases;
    }

    // Lets go of every key a failed step left down, so the next test starts clean.
    void ReleaseAll() {
        for (KeyCode code : m_Held)
            XTestFakeKeyEvent(m_Display, code, False, CurrentTime);
        m_Held.clear();
        XSync(m_Display, False);
    }

private:
    void Drain() {
        while (XPending(m_Display) > 0) {
            XEvent event;
            XNextEvent(m_Display, &event);
            if (event.xany.window != m_Other)
                continue;
            if (event.type == KeyPress)
                ++m_OtherPresses;
            else if (event.type == KeyRelease)
                ++m_OtherReleases;
            else if (event.type == MapNotify)
                m_OtherMapped = true;
        }
    }

    Display* m_Display;
    std::set<KeyCode> m_Held;
    Window m_Other = 0;
    Window m_Cover = 0;
    bool m_OtherMapped = false;
    int m_OtherPresses = 0;
    int m_OtherReleases = 0;
};
