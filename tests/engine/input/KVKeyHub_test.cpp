// test-labels: ui
#include "engine/input/KVKeyHub.h"
#include "engine/input/KVKeyboardInterceptor.h"
#include "support/KVTestPointer.h"
#include "support/KVUiTestApp.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One raised accelerator event as the tests see it; the defaulted == lets whole vectors be
// compared.
struct Seen {
    uint32_t Type;
    uint16_t Vk;
    bool operator==(const Seen&) const = default;
};

// gtest uses this to print values that do not match.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{type " << s.Type << ", vk " << s.Vk << "}";
}

// A shown top-level window with a focused child, as the page sits in the real one: key events go to the
// window first and are then passed on to the focus widget.
class KVKeyHubTest : public ::testing::Test {
protected:
    // The window is laid out but not shown here, so a test can get the hub before showing it.
    void SetUp() override {
        auto* layout = new QVBoxLayout(&m_Top);
        m_Child = new QLineEdit(&m_Top);
        layout->addWidget(m_Child);
        m_Top.resize(300, 200);
    }

    // Shows the window, focuses the child and waits until the application is active; the assertion
    // fails the test if that never happens.
    void Show() {
        m_Top.show();
        m_Top.activateWindow();
        m_Child->setFocus();
        // In the foreground, as the keyboard interceptor takes keys only there.
        ASSERT_TRUE(KVUiTestApp::WaitUntil([&] {
            return m_Top.isVisible() && m_Top.windowHandle() &&
                   QGuiApplication::applicationState() == Qt::ApplicationActive;
        }));
    }

    // Through the platform's key path, as a real key arrives.
    void Key(bool press, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false) {
        // processEvents lets the event be handled before the test reads m_Seen.
        qt_handleKeyEvent(m_Top.windowHandle(), press ? QEvent::KeyPress : QEvent::KeyRelease, key, modifiers,
                          QString(), repeat);
        QCoreApplication::processEvents();
    }

    // Appends each raised event's type and virtual key to m_Seen and returns the token that Remove
    // takes.
    uint64_t Record(KVKeyHub* hub) {
        return hub->AcceleratorKeyActivatedAdd([this](const KVAcceleratorKeyEventArgs& a) {
            m_Seen.push_back({a.EventType, a.VirtualKey});
        });
    }

    QWidget m_Top;
    QLineEdit* m_Child = nullptr;
    std::vector<Seen> m_Seen;
};

// For on the child gives a hub parented to the top-level window, For on the window gives the same
// hub, and a hub made before showing still receives keys afterwards.
TEST_F(KVKeyHubTest, OneHubPerWindowMadeBeforeTheWindowIsShown) {
    KVKeyHub* hub = KVKeyHub::For(m_Child);
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->parent(), &m_Top);
    EXPECT_EQ(KVKeyHub::For(&m_Top), hub);
    Record(hub);
    Show();
    Key(true, Qt::Key_A);
    EXPECT_EQ(m_Seen, (std::vector<Seen>{{KV_KEY_EVENT_KEY_DOWN, 'A'}}));
}

// Keys pressed while Alt is held are System events, including Alt itself and Shift; keypad Enter
// and Return both give 13; modifier keys report 16, 17 and 18 as plain downs when Alt is not
// involved.
TEST_F(KVKeyHubTest, EachKeyOnceWithItsTypeAndVirtualKey) {
    Show();
    Record(KVKeyHub::For(m_Child));
    struct Step {
        bool Press;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        Seen Expected;
    };
    const Step steps[] = {
        // Alt+Enter as X11 reports it: Alt's own press does not carry Alt yet, its release does.
        {true, Qt::Key_Alt, Qt::NoModifier, {KV_KEY_EVENT_SYSTEM_KEY_DOWN, 18}},
        {true, Qt::Key_Return, Qt::AltModifier, {KV_KEY_EVENT_SYSTEM_KEY_DOWN, 13}},
        {false, Qt::Key_Return, Qt::AltModifier, {KV_KEY_EVENT_SYSTEM_KEY_UP, 13}},
        {false, Qt::Key_Alt, Qt::AltModifier, {KV_KEY_EVENT_SYSTEM_KEY_UP, 18}},
        {true, Qt::Key_Enter, Qt::KeypadModifier, {KV_KEY_EVENT_KEY_DOWN, 13}},
        {false, Qt::Key_Enter, Qt::KeypadModifier, {KV_KEY_EVENT_KEY_UP, 13}},
        {true, Qt::Key_Shift, Qt::NoModifier, {KV_KEY_EVENT_KEY_DOWN, 16}},
        {true, Qt::Key_Control, Qt::ShiftModifier, {KV_KEY_EVENT_KEY_DOWN, 17}},
        {true, Qt::Key_Z, Qt::ShiftModifier | Qt::ControlModifier, {KV_KEY_EVENT_KEY_DOWN, 'Z'}},
        {false, Qt::Key_Z, Qt::ShiftModifier | Qt::ControlModifier, {KV_KEY_EVENT_KEY_UP, 'Z'}},
    };
    std::vector<Seen> expected;
    for (const Step& s : steps) {
        Key(s.Press, s.Key, s.Modifiers);
        expected.push_back(s.Expected);
    }
    EXPECT_EQ(m_Seen, expected);
}

// KVTestPointer::Key also passes a native code. The keypad release that Qt names Key_Up shares
// native code 80 with the keypad 8 press and reports the press's 0x68; Meta with Shift held is
// reported as Alt, 18, and once Alt is down, Shift's release is a System key up.
TEST_F(KVKeyHubTest, ModifiersByTheirKeyAndAKeyGoesUpAsItWentDown) {
    Show();
    Record(KVKeyHub::For(m_Child));
    struct Step {
        QEvent::Type Type;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        uint32_t Native;
        Seen Expected;
    };
    const Step steps[] = {
        // Num Lock goes off while keypad 8 is held: its release is the Up arrow's.
        {QEvent::KeyPress, Qt::Key_8, Qt::KeypadModifier, 80, {KV_KEY_EVENT_KEY_DOWN, 0x68}},
        {QEvent::KeyRelease, Qt::Key_Up, Qt::KeypadModifier, 80, {KV_KEY_EVENT_KEY_UP, 0x68}},
        // Alt with Shift held is Meta in the standard X keyboard map.
        {QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 50, {KV_KEY_EVENT_KEY_DOWN, 16}},
        {QEvent::KeyPress, Qt::Key_Meta, Qt::ShiftModifier, 64, {KV_KEY_EVENT_SYSTEM_KEY_DOWN, 18}},
        {QEvent::KeyRelease,
         Qt::Key_Shift,
         Qt::ShiftModifier | Qt::AltModifier,
         50,
         {KV_KEY_EVENT_SYSTEM_KEY_UP, 16}},
        {QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier, 64, {KV_KEY_EVENT_SYSTEM_KEY_UP, 18}},
    };
    std::vector<Seen> expected;
    for (const Step& s : steps) {
        KVTestPointer::Key(m_Top.windowHandle(), s.Type, s.Key, s.Modifiers, s.Native);
        expected.push_back(s.Expected);
    }
    EXPECT_EQ(m_Seen, expected);
}

// Activating another window raises WindowDeactivated once and forgets the keys held, so the later
// keypad release maps afresh to 0x26 instead of the press's 0x68.
TEST_F(KVKeyHubTest, DeactivationIsRaisedAndForgetsTheKeysDown) {
    Show();
    KVKeyHub* hub = KVKeyHub::For(m_Child);
    Record(hub);
    int deactivated = 0;
    const uint64_t token = hub->WindowDeactivatedAdd([&] { ++deactivated; });
    KVTestPointer::Key(m_Top.windowHandle(), QEvent::KeyPress, Qt::Key_8, Qt::KeypadModifier, 80);
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return deactivated == 1; }));
    // The key's release was not seen here: a later one is mapped afresh.
    KVTestPointer::Key(m_Top.windowHandle(), QEvent::KeyRelease, Qt::Key_Up, Qt::KeypadModifier, 80);
    EXPECT_EQ(m_Seen, (std::vector<Seen>{{KV_KEY_EVENT_KEY_DOWN, 0x68}, {KV_KEY_EVENT_KEY_UP, 0x26}}));
    // With the handler removed, a second deactivation leaves the count at 1.
    hub->Remove(token);
    m_Top.activateWindow();
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Top.isActiveWindow(); }));
    other.activateWindow();
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return other.isActiveWindow(); }));
    EXPECT_EQ(deactivated, 1);
}

// Each repeat release and press pair from Qt yields only another down, and the final release one
// up: four downs for the first press plus three repeats.
TEST_F(KVKeyHubTest, HeldKeyGivesRepeatedDownsAndOneUp) {
    Show();
    Record(KVKeyHub::For(m_Child));
    Key(true, Qt::Key_Return);
    for (int i = 0; i < 3; ++i) {
        Key(false, Qt::Key_Return, Qt::NoModifier, true);
        Key(true, Qt::Key_Return, Qt::NoModifier, true);
    }
    Key(false, Qt::Key_Return);
    const Seen down{KV_KEY_EVENT_KEY_DOWN, 13};
    const Seen up{KV_KEY_EVENT_KEY_UP, 13};
    EXPECT_EQ(m_Seen, (std::vector<Seen>{down, down, down, down, up}));
}

// A handler can remove itself, a handler still waiting its turn in the same raise, and an unknown
// token; the handler Record adds afterwards still sees both events.
TEST_F(KVKeyHubTest, HandlersRemovedInsideAHandler) {
    Show();
    KVKeyHub* hub = KVKeyHub::For(m_Child);
    int first = 0, second = 0;
    uint64_t firstToken = 0, secondToken = 0;
    firstToken = hub->AcceleratorKeyActivatedAdd([&](const KVAcceleratorKeyEventArgs&) {
        ++first;
        hub->Remove(firstToken);
        hub->Remove(secondToken); // removed before its turn in the same raise
        hub->Remove(12345);       // unknown: ignored
    });
    secondToken = hub->AcceleratorKeyActivatedAdd([&](const KVAcceleratorKeyEventArgs&) { ++second; });
    Record(hub);
    Key(true, Qt::Key_A);
    Key(false, Qt::Key_A);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(m_Seen, (std::vector<Seen>{{KV_KEY_EVENT_KEY_DOWN, 'A'}, {KV_KEY_EVENT_KEY_UP, 'A'}}));
}

// A KeyDown handler that sets Handled for A swallows it before the hub; B, the key-up of A and,
// after interception is switched off, A again reach the hub. The count is at least 2 since the
// interceptor saw at least A and B.
TEST_F(KVKeyHubTest, KeysTheInterceptorSwallowsNeverReachTheHub) {
    Show();
    Record(KVKeyHub::For(m_Child));
    KVKeyboardInterceptor interceptor(&m_Top);
    int intercepted = 0;
    interceptor.KeyDownAdd([&](KVKeyEventArgs& a) {
        ++intercepted;
        a.Handled = a.VirtualKey == 'A';
    });
    interceptor.IsInterceptionEnabledWhenInForegroundSet(true);
    Key(true, Qt::Key_A);  // swallowed
    Key(true, Qt::Key_B);  // passed on
    Key(false, Qt::Key_A); // the interceptor's key-up handlers are empty: passed on
    interceptor.IsInterceptionEnabledWhenInForegroundSet(false);
    Key(true, Qt::Key_A);
    // The interceptor, an application filter, saw B twice (window and focus widget); the hub once.
    EXPECT_GE(intercepted, 2);
    EXPECT_EQ(m_Seen,
              (std::vector<Seen>{
                  {KV_KEY_EVENT_KEY_DOWN, 'B'}, {KV_KEY_EVENT_KEY_UP, 'A'}, {KV_KEY_EVENT_KEY_DOWN, 'A'}}));
}

} // namespace
