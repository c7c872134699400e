// test-labels: ui
#include "engine/input/KVMouseOutput.h"
#include "engine/input/KVPointerEntryPoint.h"
#include "support/KVTestInputRecorder.h"
#include "support/KVTestPointer.h"
#include "support/KVUiTestApp.h"

#include <QCursor>
#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace KVTestPointer;
using Records = std::vector<KVMouseInput>;

// The fixture shows a 400 x 300 widget, attaches and registers a pointer entry point on it, and
// puts a mouse output in the mouse slot.
class KVMouseOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Widget.resize(400, 300);
        m_Widget.show();
        // Pending events from show() are processed before the entry point is attached.
        KVUiTestApp::Flush();
        m_Entry.ElementSet(&m_Widget);
        m_Entry.Register();
        OutputMake();
    }
    void OutputMake() {
        // The warp callback only records the requested global point in m_Warps, so the tests can
        // check when and where a warp was asked for without moving the real cursor.
        m_Output = std::make_shared<KVMouseOutput>(&m_Widget, [this](QPoint p) { m_Warps.push_back(p); });
        m_Entry.OutputSet(KV_POINTER_OUTPUT_SLOT_MOUSE, m_Output);
    }
    void Button(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons after) {
        // Every button event lands at widget point 20,20; the expected records show zero motion
        // for button events, so the point does not matter.
        Mouse(&m_Widget, type, {20, 20}, button, after);
    }
    QPointF Centre() const { return m_Widget.mapToGlobal(QPointF(200, 150)); }

    KVTestInputRecorder m_Recorder;
    QWidget m_Widget;
    KVPointerEntryPoint m_Entry;
    // Kept as the base type; the second test resets it to end the output's life while buttons are
    // held.
    std::shared_ptr<KVPointerOutput> m_Output;
    std::vector<QPoint> m_Warps;
};

// The first move at the centre produces no record; the second gives the delta 3,-2. The press and
// release give records whose fourth value is 1 and 2.
TEST_F(KVMouseOutputTest, ButtonsWheelAndMotionBecomeRecords) {
    MouseMoveGlobal(&m_Widget, Centre());
    MouseMoveGlobal(&m_Widget, Centre() + QPointF(3, -2));
    Button(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    Button(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(m_Recorder.Mouse, (Records{{3, -2, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 2}}));

    struct Case {
        const char* Name;
        std::function<void()> Input;
        Records Expected;
    };
    // In every record the third value is the wheel amount and the fourth the button flags. Right
    // press and release give 4 and 8, and middle gives 16 and 32. The back button still yields
    // records, but with flags 0. Vertical and sideways wheel both give 0x400 with the delta, so
    // 120 sideways reports like 120 up. A zero wheel delta yields nothing. Hiding the widget with
    // left held yields the release 2.
    const Case cases[] = {
        {"left and right held together",
         [this] {
             Button(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
             Button(QEvent::MouseButtonPress, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
             Button(QEvent::MouseButtonRelease, Qt::RightButton, Qt::LeftButton);
             Button(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
         },
         {{0, 0, 0, 1}, {0, 0, 0, 4}, {0, 0, 0, 8}, {0, 0, 0, 2}}},
        {"middle click",
         [this] {
             Button(QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton);
             Button(QEvent::MouseButtonRelease, Qt::MiddleButton, Qt::NoButton);
         },
         {{0, 0, 0, 16}, {0, 0, 0, 32}}},
        {"a fourth (back) button",
         [this] {
             Button(QEvent::MouseButtonPress, Qt::BackButton, Qt::BackButton);
             Button(QEvent::MouseButtonRelease, Qt::BackButton, Qt::NoButton);
         },
         {{0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"wheel up, down, and sideways as X11 reports it with Alt held",
         [this] {
             Wheel(&m_Widget, {0, 120});
             Wheel(&m_Widget, {0, -240});
             Wheel(&m_Widget, {120, 0});
         },
         {{0, 0, 120, 0x400}, {0, 0, -240, 0x400}, {0, 0, 120, 0x400}}},
        {"a touchpad's scroll begin and end turn nothing",
         [this] {
             Wheel(&m_Widget, {0, 0});
         },
         {}},
        {"held left released by a cancel (widget hidden)",
         [this] {
             Button(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
             m_Widget.hide();
             m_Widget.show();
         },
         {{0, 0, 0, 1}, {0, 0, 0, 2}}},
    };
    // The recorder is cleared before each case so only that case's records are compared.
    for (const Case& c : cases) {
        m_Recorder.Clear();
        c.Input();
        EXPECT_EQ(m_Recorder.Mouse, c.Expected) << c.Name;
    }
}

// While the output lives, the override cursor is blank and the widget grabs the mouse. Destroying
// it with left and right held sends one record with flags 2 | 8 = 10, removes the override cursor
// and the grab, and later motion adds nothing, so the count stays 1.
TEST_F(KVMouseOutputTest, CursorHiddenWhileTheOutputLivesAndButtonsReleasedAtTheEnd) {
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    EXPECT_EQ(QWidget::mouseGrabber(), &m_Widget);
    Button(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    Button(QEvent::MouseButtonPress, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    m_Recorder.Clear();

    m_Output.reset();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(m_Recorder.Mouse, (Records{{0, 0, 0, 2 | 8}}));
    // The mouse no longer moves anything.
    MouseMoveGlobal(&m_Widget, Centre());
    MouseMoveGlobal(&m_Widget, Centre() + QPointF(5, 5));
    EXPECT_EQ(m_Recorder.Mouse.size(), 1u);
}

// Small moves near the centre give deltas without warping. Moving 100 units out gives the delta
// 97,2 from the previous 3,-2 and asks for a warp back to the centre.
TEST_F(KVMouseOutputTest, CursorIsWarpedBackToTheCentreAndTheWarpIsNoMotion) {
    const QPointF c = Centre();
    MouseMoveGlobal(&m_Widget, c);
    MouseMoveGlobal(&m_Widget, c + QPointF(3, -2));
    EXPECT_TRUE(m_Warps.empty());
    MouseMoveGlobal(&m_Widget, c + QPointF(100, 0)); // far enough out: warped back
    ASSERT_EQ(m_Warps.size(), 1u);
    EXPECT_EQ(m_Warps[0], c.toPoint());
    // A move that arrived before the warp still counts: 104 - 100 gives 4,0. The move back onto
    // the centre is recognised as the warp itself and yields no record.
    MouseMoveGlobal(&m_Widget, c + QPointF(104, 0)); // still on its way before the warp
    MouseMoveGlobal(&m_Widget, c);                   // the warp's own move
    MouseMoveGlobal(&m_Widget, c + QPointF(5, 1));
    MouseMoveGlobal(&m_Widget, c + QPointF(-90, 1)); // warped again
    // Here the warp to the centre and the next move arrive as one event. The delta is taken from
    // the centre, giving 2,0, not 92,0 from the previous point at -90.
    MouseMoveGlobal(&m_Widget, c + QPointF(2, 0));   // the warp merged with the next move
    EXPECT_EQ(m_Warps.size(), 2u);
    EXPECT_EQ(
        m_Recorder.Mouse,
        (Records{{3, -2, 0, 0}, {97, 2, 0, 0}, {4, 0, 0, 0}, {5, 1, 0, 0}, {-95, 0, 0, 0}, {2, 0, 0, 0}}));
}

} // namespace
