// test-labels: ui
#include "core/settings/KVSettings.h"
#include "engine/input/KVMouseOutput.h"
#include "engine/input/KVPenOutput.h"
#include "engine/input/KVRemoteControl.h"
#include "engine/input/KVTouchOutput.h"
#include "support/KVTestInputRecorder.h"
#include "support/KVTestInputRenderer.h"
#include "support/KVTestPointer.h"
#include "support/KVTestSettings.h"
#include "support/KVUiTestApp.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace KVTestPointer;
using Keys = std::vector<KVKeyboardInput>;

// X11 key codes (evdev + 8).
constexpr uint32_t kNativeA = 38, kNativeLeftShift = 50, kNativeRightShift = 62, kNativeLeftAlt = 64,
                   kNativeRightCtrl = 105;

// Counts the keys that reach the local user interface.
class KeyCountingWidget : public QWidget {
public:
    // Counts press and release events separately, so one key pressed and released adds two. The
    // tests read it to tell whether any key reached the widget instead of being forwarded.
    int Keys = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++Keys; }
    void keyReleaseEvent(QKeyEvent*) override { ++Keys; }
};

// Each test builds its controller through Rc and starts it with Start. The fixture owns the
// settings, the recorder, the widget and the renderer, and all of them outlive the controller
// within a test.
class KVRemoteControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Initialize receives this widget as the input surface, so the widget is sized and shown
        // before any test builds a controller against it.
        m_Widget.resize(960, 540);
        m_Widget.show();
        KVUiTestApp::Flush();
    }
    void TearDown() override {
        // The controller is destroyed before the check. A test that leaves remote control active
        // therefore also checks that destruction removes the override cursor.
        if (m_Rc)
            m_Rc.reset();
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }

    // Made as a page makes it: its end callback stops remote control at once.
    KVRemoteControl& Rc(bool withRenderer) {
        // Assigning to m_Rc destroys the previous case's controller only after the new one has
        // been built.
        m_Rc = std::make_unique<KVRemoteControl>();
        m_Rc->Initialize(&m_Widget, withRenderer ? m_Renderer : nullptr);
        // With this warp callback doing nothing, the pointer stays wherever the test put it.
        m_Rc->CursorWarpSet([](QPoint) {});
        // Each end event is counted. Deactivate runs only while ActiveFlag is still set, so an end
        // that follows a deactivation does not undo anything a second time.
        m_Rc->EndCallback.Subscribe([this] {
            ++m_Ends;
            if (m_Rc->ActiveFlag != 0) {
                m_Rc->ActiveFlag = 0;
                m_Rc->Deactivate();
            }
        });
        return *m_Rc;
    }
    // The flag is set before Activate, the same order the end callback checks in reverse: clear
    // the flag, then Deactivate.
    void Start() {
        m_Rc->ActiveFlag = 1;
        m_Rc->Activate();
    }
    // Events carry no modifiers; the native code alone tells left from right keys.
    void Key(QEvent::Type type, int key, uint32_t native, bool autoRepeat = false) {
        KVTestPointer::Key(&m_Widget, type, key, Qt::NoModifier, native, autoRepeat);
    }
    void Tap(int fingers, uint64_t liftMs) { KVTestPointer::Tap(&m_Widget, fingers, liftMs); }

    KVTestSettings m_Settings;
    KVTestInputRecorder m_Recorder;
    KeyCountingWidget m_Widget;
    // The renderer is shared with the controller only when Rc is asked for one.
    std::shared_ptr<KVTestInputRenderer> m_Renderer = std::make_shared<KVTestInputRenderer>();
    std::unique_ptr<KVRemoteControl> m_Rc;
    int m_Ends = 0;
};

// Names an output by its dynamic type. "-" means an empty slot, and "?" is any other type, which
// matches no expected text.
std::string SlotText(const std::shared_ptr<KVPointerOutput>& output) {
    if (!output)
        return "-";
    if (dynamic_cast<KVMouseOutput*>(output.get()))
        return "mouse";
    // A touch output fills both the touch and the mouse-as-touch roles; AsTouchGet tells them
    // apart.
    if (auto* touch = dynamic_cast<KVTouchOutput*>(output.get()))
        return touch->AsTouchGet() ? "touch" : "touch as mouse";
    if (dynamic_cast<KVPenOutput*>(output.get()))
        return "pen";
    return "?";
}

TEST_F(KVRemoteControlTest, ActivationBuildsTheOutputsTheSettingsChooseAndDeactivationUndoesIt) {
    struct Case {
        uint8_t MouseType, TouchType;
        bool Pen, Keyboard, Renderer;
        const char* Mouse;
        const char* TouchSlot;
        const char* PenSlot;
    };
    // The fields are: mouse type, touch type, pen, keyboard, renderer, then the expected mouse,
    // touch and pen slots. Without a renderer only a mouse-type-0 mouse slot is filled. With one,
    // mouse type 1 puts a touch output in the mouse slot, touch type 1 makes the touch slot
    // emulate a mouse, and type 2 leaves a slot empty.
    const Case cases[] = {
        {0, 0, true, true, false, "mouse", "-", "-"},
        {1, 0, true, false, false, "-", "-", "-"},
        {0, 0, true, false, true, "mouse", "touch", "pen"},
        {1, 1, false, true, true, "touch", "touch as mouse", "-"},
        {2, 2, true, false, true, "-", "-", "pen"},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.MouseType) + "/" + std::to_string(c.TouchType) + "/" +
                                 std::to_string(c.Pen) + "/" + std::to_string(c.Renderer);
        KVSettings::MouseOutput(c.MouseType);
        KVSettings::TouchOutput(c.TouchType);
        KVSettings::PenEnabled(c.Pen);
        KVSettings::KeyboardEnabled(c.Keyboard);
        // Settings are written before Rc, so each case's controller is built with that case's
        // settings.
        KVRemoteControl& rc = Rc(c.Renderer);
        EXPECT_EQ(rc.InputSurfaceGet(), &m_Widget);
        Start();
        KVPointerEntryPoint& entry = rc.EntryPointGet();
        EXPECT_TRUE(entry.IsRegistered()) << name;
        EXPECT_EQ(SlotText(entry.OutputGet(KV_POINTER_OUTPUT_SLOT_MOUSE)), c.Mouse) << name;
        EXPECT_EQ(SlotText(entry.OutputGet(KV_POINTER_OUTPUT_SLOT_TOUCH)), c.TouchSlot) << name;
        EXPECT_EQ(SlotText(entry.OutputGet(KV_POINTER_OUTPUT_SLOT_PEN)), c.PenSlot) << name;
        EXPECT_EQ(rc.KeyboardInterceptorGet()->IsInterceptionEnabledWhenInForegroundGet(), c.Keyboard)
            << name;
        // The override cursor is set exactly when the mouse slot holds a mouse output, and for no
        // other slot content.
        EXPECT_EQ(QGuiApplication::overrideCursor() != nullptr, std::string(c.Mouse) == "mouse") << name;
        ASSERT_NE(rc.EndKeyComboGet(), nullptr);

        // Deactivates by hand in the order the end callback uses, flag first.
        rc.ActiveFlag = 0;
        rc.Deactivate();
        EXPECT_FALSE(entry.IsRegistered()) << name;
        // After deactivation every slot is empty, whatever the case had filled.
        for (auto slot :
             {KV_POINTER_OUTPUT_SLOT_MOUSE, KV_POINTER_OUTPUT_SLOT_TOUCH, KV_POINTER_OUTPUT_SLOT_PEN})
            EXPECT_EQ(entry.OutputGet(slot), nullptr) << name;
        EXPECT_FALSE(rc.KeyboardInterceptorGet()->IsInterceptionEnabledWhenInForegroundGet()) << name;
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << name;
        EXPECT_EQ(rc.EndKeyComboGet(), nullptr) << name;
    }
}

// Eight key events produce seven records. The auto-repeat release is not forwarded, while the
// auto-repeated press is forwarded as a second press.
TEST_F(KVRemoteControlTest, KeysAreForwardedAsRecordsAndKeptFromThePage) {
    KVSettings::KeyboardEnabled(true);
    Rc(false);
    Start();
    Key(QEvent::KeyPress, Qt::Key_A, kNativeA);
    Key(QEvent::KeyRelease, Qt::Key_A, kNativeA, true); // Qt's auto-repeat pair
    Key(QEvent::KeyPress, Qt::Key_A, kNativeA, true);
    Key(QEvent::KeyRelease, Qt::Key_A, kNativeA);
    Key(QEvent::KeyPress, Qt::Key_Control, kNativeRightCtrl);
    Key(QEvent::KeyRelease, Qt::Key_Control, kNativeRightCtrl);
    Key(QEvent::KeyPress, Qt::Key_Shift, kNativeRightShift);
    Key(QEvent::KeyRelease, Qt::Key_Shift, kNativeRightShift);
    // Press and release records of one key differ only in their last field. The right Ctrl's last
    // field also differs from the other keys'.
    EXPECT_EQ(m_Recorder.Keyboard, (Keys{{0x41, 0x1E, 0x00},
                                         {0x41, 0x1E, 0x00},
                                         {0x41, 0x1E, 0x80},
                                         {0x11, 0x1D, 0x01},
                                         {0x11, 0x1D, 0x81},
                                         {0x10, 0x36, 0x00},
                                         {0x10, 0x36, 0x80}}));
    // Nothing reached the widget while forwarding was on. Ctrl or Shift pressed alone does not end
    // remote control.
    EXPECT_EQ(m_Widget.Keys, 0);
    EXPECT_EQ(m_Ends, 0);
}

// With the default settings the end combination is Alt and Shift; the test that turns off just
// those two keys leaves no key combination.
TEST_F(KVRemoteControlTest, EndCombinationEndsAtItsLastReleaseAndEveryKeyIsForwarded) {
    KVSettings::KeyboardEnabled(true);
    Rc(true);
    Start();
    // Alt, released, then Shift: never down together.
    Key(QEvent::KeyPress, Qt::Key_Alt, kNativeLeftAlt);
    Key(QEvent::KeyRelease, Qt::Key_Alt, kNativeLeftAlt);
    Key(QEvent::KeyPress, Qt::Key_Shift, kNativeLeftShift);
    Key(QEvent::KeyRelease, Qt::Key_Shift, kNativeLeftShift);
    EXPECT_EQ(m_Ends, 0);
    // Clearing here leaves only the combination's events in the recorder.
    m_Recorder.Clear();

    Key(QEvent::KeyPress, Qt::Key_Alt, kNativeLeftAlt);
    Key(QEvent::KeyPress, Qt::Key_Shift, kNativeLeftShift);
    Key(QEvent::KeyRelease, Qt::Key_Shift, kNativeLeftShift);
    EXPECT_EQ(m_Ends, 0);
    // The end comes at the release of the last held combination key, not at the first release.
    Key(QEvent::KeyRelease, Qt::Key_Alt, kNativeLeftAlt);
    EXPECT_EQ(m_Ends, 1);
    // Every key of the combination, including the release that ended it, was forwarded before the
    // end.
    EXPECT_EQ(m_Recorder.Keyboard,
              (Keys{{0x12, 0x38, 0x00}, {0x10, 0x2A, 0x00}, {0x10, 0x2A, 0x80}, {0x12, 0x38, 0x80}}));
    // The end callback's Deactivate also removed the combination watcher.
    EXPECT_EQ(m_Rc->EndKeyComboGet(), nullptr);
    // The keyboard is the page's again.
    Key(QEvent::KeyPress, Qt::Key_A, kNativeA);
    EXPECT_EQ(m_Widget.Keys, 1);
    // After the end the A press reaches the widget and is not recorded, so the count stays at
    // four.
    EXPECT_EQ(m_Recorder.Keyboard.size(), 4u);
}

TEST_F(KVRemoteControlTest, ThreeFingerTapEndsAndOtherTapsDoNot) {
    KVSettings::TouchOutput(0);
    Rc(true);
    Start();
    // Two- and four-finger taps, and a three-finger tap lifted after 250 ms, do not end remote
    // control.
    Tap(2, 50);
    Tap(4, 50);
    Tap(3, 250);
    EXPECT_EQ(m_Ends, 0);
    // The same three-finger tap lifted after 100 ms ends it.
    Tap(3, 100);
    EXPECT_EQ(m_Ends, 1);
    // The end callback deactivated the controller while it handled the tap.
    EXPECT_FALSE(m_Rc->EntryPointGet().IsRegistered());
    // The tap callable stays; a tap after the end reaches nothing.
    Tap(3, 100);
    // A three-finger tap after the end is counted by no one, so the end count does not change.
    EXPECT_EQ(m_Ends, 1);
}

TEST_F(KVRemoteControlTest, WithoutCombinationKeysOnlyTheTapEnds) {
    KVSettings::KeyboardEnabled(true);
    KVSettings::RemoteControlEndKeyCombo_AltEnabled(false);
    KVSettings::RemoteControlEndKeyCombo_ShiftEnabled(false);
    Rc(false);
    Start();
    for (int key : {Qt::Key_Alt, Qt::Key_Shift, Qt::Key_Control}) {
        // Native code 0 is used, so no event matches any key by its native code.
        Key(QEvent::KeyPress, key, 0);
        Key(QEvent::KeyRelease, key, 0);
    }
    EXPECT_EQ(m_Ends, 0);
    Tap(3, 10);
    EXPECT_EQ(m_Ends, 1);
}

TEST_F(KVRemoteControlTest, CombinationWithALetterAndCtrl) {
    KVSettings::KeyboardEnabled(true);
    KVSettings::RemoteControlEndKeyCombo_CtrlEnabled(true);
    KVSettings::RemoteControlEndKeyCombo_AltEnabled(false);
    KVSettings::RemoteControlEndKeyCombo_ShiftEnabled(false);
    KVSettings::RemoteControlEndKeyCombo_Letter("Q");
    Rc(false);
    Start();
    // Ctrl is released before Q, and the end still comes, at Q's release, the last one.
    Key(QEvent::KeyPress, Qt::Key_Control, 37);
    Key(QEvent::KeyPress, Qt::Key_Q, 32);
    Key(QEvent::KeyRelease, Qt::Key_Control, 37);
    Key(QEvent::KeyRelease, Qt::Key_Q, 32);
    EXPECT_EQ(m_Ends, 1);
}

TEST_F(KVRemoteControlTest, LeavingTheForegroundLetsKeysUpAndCompletesNoCombination) {
    KVSettings::KeyboardEnabled(true);
    Rc(false);
    Start();
    // While active, the controller grabs the keyboard for the widget.
    EXPECT_EQ(QWidget::keyboardGrabber(), &m_Widget);
    // The whole end combination held (Alt as the X map names it with Shift held) when the application
    // loses the foreground. Offscreen there is no other program to turn to: the platform's report of the
    // change is raised by hand.
    Key(QEvent::KeyPress, Qt::Key_Shift, kNativeLeftShift);
    Key(QEvent::KeyPress, Qt::Key_Meta, kNativeLeftAlt);
    m_Recorder.Clear();
    // Losing the foreground releases the held keys and lets go of the keyboard grab.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    // Shift is released first, then the key reported as Meta, which is forwarded as the Alt seen
    // in the end-combination test, in the order they were pressed.
    EXPECT_EQ(m_Recorder.Keyboard, (Keys{{0x10, 0x2A, 0x80}, {0x12, 0x38, 0x80}}));
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    // Those releases were made by the controller, so they do not count as the user completing the
    // combination.
    EXPECT_EQ(m_Ends, 0);

    // Regaining the foreground grabs the keyboard again, and keys are forwarded as before.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(QWidget::keyboardGrabber(), &m_Widget);
    m_Recorder.Clear();
    Key(QEvent::KeyPress, Qt::Key_A, kNativeA);
    EXPECT_EQ(m_Recorder.Keyboard, (Keys{{0x41, 0x1E, 0}}));
    EXPECT_EQ(m_Widget.Keys, 0);
}

TEST_F(KVRemoteControlTest, DeactivationUndoesWhatActivationSetUpAndReleasesHeldKeys) {
    KVSettings::KeyboardEnabled(true);
    KVRemoteControl& rc = Rc(false);
    Start();
    // Turning the setting off after Start leaves forwarding on; the keys pressed next are still
    // tracked as held.
    KVSettings::KeyboardEnabled(false);
    Key(QEvent::KeyPress, Qt::Key_A, kNativeA);
    Key(QEvent::KeyPress, Qt::Key_Control, kNativeRightCtrl);
    m_Recorder.Clear();
    rc.ActiveFlag = 0;
    rc.Deactivate();
    // Deactivate releases the held keys in the reverse of their press order: Ctrl, then A.
    EXPECT_EQ(m_Recorder.Keyboard, (Keys{{0x11, 0x1D, 0x81}, {0x41, 0x1E, 0x80}}));
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    // The later release of A goes only to the widget and adds no record.
    Key(QEvent::KeyRelease, Qt::Key_A, kNativeA);
    EXPECT_EQ(m_Widget.Keys, 1);
    EXPECT_EQ(m_Recorder.Keyboard.size(), 2u);

    // Destroying it while active gives everything back too.
    KVSettings::KeyboardEnabled(true);
    Start();
    // Destroying an active controller restores the keyboard as Deactivate does; the next press
    // reaches the widget.
    m_Rc.reset();
    Key(QEvent::KeyPress, Qt::Key_A, kNativeA);
    EXPECT_EQ(m_Widget.Keys, 2);
}

} // namespace
