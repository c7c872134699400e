// test-labels: ui
#include "engine/input/KVInputSurface.h"
#include "support/KVTestPointer.h"
#include "support/KVTestPointerLog.h"
#include "support/KVUiTestApp.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using namespace KVTestPointer;
using Strings = std::vector<std::string>;

// Counts the pointer events that get past the surface to the widget itself.
class CountingWidget : public QWidget {
public:
    // Incremented for each press, release, mouse move, tablet press, touch begin or wheel that
    // reaches event(); the tests expect 0 while a log's handlers take the input and 3 once the log
    // is gone.
    int Reached = 0;

protected:
    // Only the listed types are counted, and every event is still passed to QWidget::event, so
    // counting does not change how the widget handles it.
    bool event(QEvent* e) override {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::TabletPress:
        case QEvent::TouchBegin:
        case QEvent::Wheel:
            ++Reached;
            break;
        default:
            break;
        }
        return QWidget::event(e);
    }
};

// Every test gets a shown 400x300 CountingWidget; Press and Release send mouse events through
// Mouse, where after is the set of buttons still held once the event applies, e.g. LeftButton for
// a left press and NoButton for its release.
class KVInputSurfaceTest : public ::testing::Test {
protected:
    // The widget must be visible before any input, since the hiding test relies on hide() changing
    // a shown widget.
    void SetUp() override {
        m_Widget.resize(400, 300);
        m_Widget.show();
        KVUiTestApp::Flush();
    }
    void Press(QPointF at, Qt::MouseButton button, Qt::MouseButtons after) {
        Mouse(&m_Widget, QEvent::MouseButtonPress, at, button, after);
    }
    void Release(QPointF at, Qt::MouseButton button, Qt::MouseButtons after) {
        Mouse(&m_Widget, QEvent::MouseButtonRelease, at, button, after);
    }

    CountingWidget m_Widget;
};

// Mouse input is one pointer, #1: a second button while one is held is logged as Moved with that
// button's update kind, and only the first button ends the pointer. Each entry reads event, update
// kind, held left and right buttons as L and R, pointer id and position.
TEST_F(KVInputSurfaceTest, MouseButtonsFollowTheOnePointerModelAndClicksTap) {
    KVTestPointerLog log(&m_Widget);
    Press({10, 20}, Qt::LeftButton, Qt::LeftButton);
    Press({10, 20}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    Release({11, 20}, Qt::RightButton, Qt::LeftButton);
    Release({11, 21}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(
        log.Take(),
        (Strings{"Pressed LeftButtonPressed L.. #1 (10,20)", "Moved RightButtonPressed L.R #1 (10,20)",
                 "Moved RightButtonReleased L.. #1 (11,20)", "Released LeftButtonReleased ... #1 (11,21)"}))
        << "a second button while the first is held cancels the tap";

    // A double click comes as press, release, double-click, release: two presses and two taps.
    Press({50, 60}, Qt::LeftButton, Qt::LeftButton);
    // A release close to its press gives Released and then Tapped.
    Release({50, 60}, Qt::LeftButton, Qt::NoButton);
    // The double-click event counts as a press, so the pair yields a second Pressed and, after its
    // release, a second Tapped.
    Mouse(&m_Widget, QEvent::MouseButtonDblClick, {50, 60}, Qt::LeftButton, Qt::LeftButton);
    Release({51, 60}, Qt::LeftButton, Qt::NoButton);
    // Tapped carries the press position while Released carries the release position: (50,60)
    // against (51,60) in the second pair.
    EXPECT_EQ(
        log.Take(),
        (Strings{"Pressed LeftButtonPressed L.. #1 (50,60)", "Released LeftButtonReleased ... #1 (50,60)",
                 "Tapped LeftButtonReleased ... #1 (50,60)", "Pressed LeftButtonPressed L.. #1 (50,60)",
                 "Released LeftButtonReleased ... #1 (51,60)", "Tapped LeftButtonReleased ... #1 (50,60)"}));

    // Moving the drag distance away is a drag, not a tap; the back button is the first extra button.
    const int drag = QApplication::startDragDistance();
    // Moving exactly startDragDistance pixels, e.g. from x 100 to 100 + drag, turns the press into
    // a drag, so its release brings no Tapped.
    Press({100, 100}, Qt::LeftButton, Qt::LeftButton);
    Mouse(&m_Widget, QEvent::MouseMove, {100.0 + drag, 100}, Qt::NoButton, Qt::LeftButton);
    Release({100, 100}, Qt::LeftButton, Qt::NoButton);
    Press({100, 100}, Qt::BackButton, Qt::BackButton);
    Release({100, 100}, Qt::BackButton, Qt::NoButton);
    const Strings texts = log.Take();
    // Five entries: three for the drag and two for the back button, which is logged as XButton1
    // with neither L nor R held; a Tapped after either release would make six.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[2], "Released LeftButtonReleased ... #1 (100,100)");
    EXPECT_EQ(texts[3], "Pressed XButton1Pressed ... #1 (100,100)");
    EXPECT_EQ(texts[4], "Released XButton1Released ... #1 (100,100)");
    // Every event in this test was taken by the surface, so the widget's counter stays at 0.
    EXPECT_EQ(m_Widget.Reached, 0) << "taken events never reach the widget";
}

// Hiding cancels each held pointer in turn: the mouse's extra Middle button is first released as a
// Moved, then mouse #1, pen #2 and touch contact #5 each get Canceled followed by CaptureLost.
TEST_F(KVInputSurfaceTest, HidingReleasesHeldButtonsAndContactsOnce) {
    KVTestPointerLog log(&m_Widget);
    Press({10, 10}, Qt::LeftButton, Qt::LeftButton);
    Press({10, 10}, Qt::MiddleButton, Qt::LeftButton | Qt::MiddleButton);
    Tablet(&m_Widget, QEvent::TabletPress, {30, 30}, Qt::LeftButton, Qt::LeftButton);
    Touch(&m_Widget, QEvent::TouchBegin, {{5, QEventPoint::State::Pressed, {40, 40}}});
    // Clears the four press entries so only what hiding produces is compared.
    log.Take();
    m_Widget.hide();
    EXPECT_EQ(log.Take(), (Strings{"Moved MiddleButtonReleased L.. #1 (10,10)",
                                   "Canceled LeftButtonReleased ... #1 (10,10)",
                                   "CaptureLost LeftButtonReleased ... #1 (10,10)",
                                   "Canceled LeftButtonReleased ... #2 (30,30)",
                                   "CaptureLost LeftButtonReleased ... #2 (30,30)",
                                   "Canceled LeftButtonReleased ... #5 (40,40)",
                                   "CaptureLost LeftButtonReleased ... #5 (40,40)"}));
    // Nothing is down any more: a second cancel and the late releases report nothing.
    KVInputSurface::For(&m_Widget)->CancelAll();
    m_Widget.show();
    Release({10, 10}, Qt::LeftButton, Qt::MiddleButton);
    Release({10, 10}, Qt::MiddleButton, Qt::NoButton);
    Tablet(&m_Widget, QEvent::TabletRelease, {30, 30}, Qt::LeftButton, Qt::NoButton);
    Touch(&m_Widget, QEvent::TouchEnd, {{5, QEventPoint::State::Released, {40, 40}}});
    EXPECT_TRUE(log.Take().empty());

    // A release the platform lost is made up before the next press.
    Press({10, 10}, Qt::LeftButton, Qt::LeftButton);
    Press({12, 10}, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(log.Take(), (Strings{"Pressed LeftButtonPressed L.. #1 (10,10)",
                                   "Released LeftButtonReleased ... #1 (12,10)",
                                   "Pressed RightButtonPressed ..R #1 (12,10)"}));
    // Leaves no button held when the test ends.
    Release({12, 10}, Qt::RightButton, Qt::NoButton);
}

// Each touch contact is its own pointer with the touch point's id; stationary points log nothing,
// and a moving contact gives Moved with update kind Other.
TEST_F(KVInputSurfaceTest, TouchSequenceIsOneCallPerContactAndNoMouseIsMadeOfIt) {
    KVTestPointerLog log(&m_Widget);
    QTest::touchEvent(&m_Widget, TouchScreen()).press(0, QPoint(10, 10));
    QTest::touchEvent(&m_Widget, TouchScreen()).stationary(0).press(1, QPoint(50, 10));
    QTest::touchEvent(&m_Widget, TouchScreen()).move(0, QPoint(12, 14)).stationary(1);
    QTest::touchEvent(&m_Widget, TouchScreen()).release(0, QPoint(12, 14)).stationary(1);
    QTest::touchEvent(&m_Widget, TouchScreen()).release(1, QPoint(50, 10));
    KVUiTestApp::Flush();
    EXPECT_EQ(log.Take(),
              (Strings{"Pressed LeftButtonPressed L.. #0 (10,10)", "Pressed LeftButtonPressed L.. #1 (50,10)",
                       "Moved Other L.. #0 (12,14)", "Released LeftButtonReleased ... #0 (12,14)",
                       "Released LeftButtonReleased ... #1 (50,10)"}));
    // Neither the touch events nor any mouse events made from them reach the widget.
    EXPECT_EQ(m_Widget.Reached, 0);
}

// An empty TouchCancel ends every held contact with Canceled then CaptureLost; a TouchBegin while
// contact 7 is still held cancels 7 before pressing 8; a TouchEnd naming only unknown id 9 cancels
// held contact 8 and logs nothing for 9.
TEST_F(KVInputSurfaceTest, TouchCancelAndLostEndsCancelEveryContact) {
    KVTestPointerLog log(&m_Widget);
    Touch(&m_Widget, QEvent::TouchBegin, {{3, QEventPoint::State::Pressed, {10, 10}}});
    // Contact 3 is stationary and logs nothing while contact 4 is pressed.
    Touch(&m_Widget, QEvent::TouchUpdate,
          {{3, QEventPoint::State::Stationary, {10, 10}}, {4, QEventPoint::State::Pressed, {20, 10}}});
    Touch(&m_Widget, QEvent::TouchCancel, {});
    // A new sequence whose predecessor never ended; then an end that leaves a contact unreleased.
    Touch(&m_Widget, QEvent::TouchBegin, {{7, QEventPoint::State::Pressed, {30, 30}}});
    Touch(&m_Widget, QEvent::TouchBegin, {{8, QEventPoint::State::Pressed, {31, 30}}});
    Touch(&m_Widget, QEvent::TouchEnd, {{9, QEventPoint::State::Released, {32, 30}}});
    EXPECT_EQ(
        log.Take(),
        (Strings{
            "Pressed LeftButtonPressed L.. #3 (10,10)", "Pressed LeftButtonPressed L.. #4 (20,10)",
            "Canceled LeftButtonReleased ... #3 (10,10)", "CaptureLost LeftButtonReleased ... #3 (10,10)",
            "Canceled LeftButtonReleased ... #4 (20,10)", "CaptureLost LeftButtonReleased ... #4 (20,10)",
            "Pressed LeftButtonPressed L.. #7 (30,30)", "Canceled LeftButtonReleased ... #7 (30,30)",
            "CaptureLost LeftButtonReleased ... #7 (30,30)", "Pressed LeftButtonPressed L.. #8 (31,30)",
            "Canceled LeftButtonReleased ... #8 (31,30)", "CaptureLost LeftButtonReleased ... #8 (31,30)"}));
}

// The pen is pointer #2. A hovering move gives Moved Other; a RightButton press with zero pressure
// is only a Moved; the LeftButton press with pressure 0.75 is the Pressed; its release gives
// Released and Tapped at the press point (20,21); the later RightButton release is again a Moved.
TEST_F(KVInputSurfaceTest, PenTouchesWithItsTipAndTaps) {
    KVTestPointerLog log(&m_Widget);
    // The trailing arguments are pressure 0, x tilt 10 and y tilt -5, the order the record test
    // below checks.
    Tablet(&m_Widget, QEvent::TabletMove, {20, 20}, Qt::NoButton, Qt::NoButton, 0, 10, -5);
    Tablet(&m_Widget, QEvent::TabletPress, {20, 20}, Qt::RightButton, Qt::RightButton, 0);
    Tablet(&m_Widget, QEvent::TabletPress, {20, 21}, Qt::LeftButton, Qt::LeftButton | Qt::RightButton, 0.75f);
    // A one-pixel shift from (20,21) to (21,21) still counts as a tap.
    Tablet(&m_Widget, QEvent::TabletRelease, {21, 21}, Qt::LeftButton, Qt::RightButton, 0);
    Tablet(&m_Widget, QEvent::TabletRelease, {21, 21}, Qt::RightButton, Qt::NoButton, 0);
    EXPECT_EQ(
        log.Take(),
        (Strings{"Moved Other ... #2 (20,20)", "Moved RightButtonPressed ..R #2 (20,20)",
                 "Pressed LeftButtonPressed L.R #2 (20,21)", "Released LeftButtonReleased ..R #2 (21,21)",
                 "Tapped LeftButtonReleased ..R #2 (20,21)", "Moved RightButtonReleased ... #2 (21,21)"}));
    EXPECT_EQ(m_Widget.Reached, 0);
}

TEST_F(KVInputSurfaceTest, PenRecordCarriesPressureTiltAndRange) {
    KVTestPointerLog log(&m_Widget);
    Tablet(&m_Widget, QEvent::TabletPress, {20, 20}, Qt::LeftButton, Qt::LeftButton, 0.75, 10, -5);
    // One pen press gives one record in log.Points.
    ASSERT_EQ(log.Points.size(), 1u);
    const KVPointerPoint& p = log.Points[0];
    EXPECT_EQ(p.DeviceType, KVPointerDeviceType::Pen);
    EXPECT_FLOAT_EQ(p.Pressure, 0.75f);
    EXPECT_FLOAT_EQ(p.XTilt, 10);
    EXPECT_FLOAT_EQ(p.YTilt, -5);
    EXPECT_TRUE(p.IsInRange);
}

// The wheel delta is reported as given, including -15, which is less than one 120 step; a delta
// with only an x part is flagged horizontal and its x value, -120, becomes the delta.
TEST_F(KVInputSurfaceTest, WheelDeltaAndHorizontalScroll) {
    KVTestPointerLog log(&m_Widget);
    Wheel(&m_Widget, {0, 120});
    Wheel(&m_Widget, {0, -15});
    Wheel(&m_Widget, {-120, 0});
    ASSERT_EQ(log.Points.size(), 3u);
    EXPECT_EQ(log.Points[0].MouseWheelDelta, 120);
    EXPECT_FALSE(log.Points[0].IsHorizontalMouseWheel);
    EXPECT_EQ(log.Points[1].MouseWheelDelta, -15);
    EXPECT_EQ(log.Points[2].MouseWheelDelta, -120);
    EXPECT_TRUE(log.Points[2].IsHorizontalMouseWheel);
    EXPECT_EQ(m_Widget.Reached, 0);
}

// While the log is attached, mouse tracking and touch acceptance are on and mouse events marked as
// made by Qt are dropped; once its scope ends, both settings are off again and the press, release
// and wheel reach the widget, giving a count of 3.
TEST_F(KVInputSurfaceTest, WithoutHandlersEventsPassAndTheWidgetKeepsItsSettings) {
    // Both settings start off, so the test can see the surface switch them on and then restore
    // them.
    m_Widget.setMouseTracking(false);
    m_Widget.setAttribute(Qt::WA_AcceptTouchEvents, false);
    {
        KVTestPointerLog log(&m_Widget);
        EXPECT_TRUE(m_Widget.hasMouseTracking());
        EXPECT_TRUE(m_Widget.testAttribute(Qt::WA_AcceptTouchEvents));
        // Mouse events that Qt made of touch or pen input are dropped.
        QMouseEvent synthesised(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
                                m_Widget.mapToGlobal(QPointF(5, 5)), Qt::LeftButton, Qt::LeftButton,
                                Qt::NoModifier, Qt::MouseEventSynthesizedByQt);
        // sendEvent delivers at once, so the checks below already see the outcome.
        QCoreApplication::sendEvent(&m_Widget, &synthesised);
        EXPECT_TRUE(log.Texts.empty());
        EXPECT_EQ(m_Widget.Reached, 0);
    }
    EXPECT_FALSE(m_Widget.hasMouseTracking());
    EXPECT_FALSE(m_Widget.testAttribute(Qt::WA_AcceptTouchEvents));
    Press({5, 5}, Qt::LeftButton, Qt::LeftButton);
    Release({5, 5}, Qt::LeftButton, Qt::NoButton);
    Wheel(&m_Widget, {0, 120});
    EXPECT_EQ(m_Widget.Reached, 3);
}

// For gives the same surface for a widget each time. The first handler removes itself and the
// second during one raise, so the second never runs, and the next press finds no handler, leaving
// calls as {1}.
TEST_F(KVInputSurfaceTest, HandlersMayRemoveHandlersWhileTheyRun) {
    KVInputSurface* surface = KVInputSurface::For(&m_Widget);
    EXPECT_EQ(KVInputSurface::For(&m_Widget), surface);
    std::vector<int> calls;
    // Declared before the first lambda so that lambda captures it by reference and sees the token
    // assigned afterwards.
    uint64_t second = 0;
    uint64_t first = surface->Add(KVPointerEvent::Pressed, [&](KVPointerEventArgs&) {
        calls.push_back(1);
        surface->Remove(first);
        surface->Remove(second);
    });
    second = surface->Add(KVPointerEvent::Pressed, [&](KVPointerEventArgs&) { calls.push_back(2); });
    Press({5, 5}, Qt::LeftButton, Qt::LeftButton);
    Release({5, 5}, Qt::LeftButton, Qt::NoButton);
    Press({5, 5}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(calls, std::vector<int>{1});
    // Releases the button so nothing is held when the test ends.
    Release({5, 5}, Qt::LeftButton, Qt::NoButton);
}

} // namespace
