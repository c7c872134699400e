// test-labels: ui
#include "core/settings/KVSettings.h"
#include "engine/input/KVInputSurface.h"
#include "engine/input/KVScreenController.h"
#include "support/KVTestInputRenderer.h"
#include "support/KVTestPointer.h"
#include "support/KVTestSettings.h"
#include "support/KVUiTestApp.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using namespace KVTestPointer;

// Float pi, used to spread fingers on a circle and to convert degrees to radians.
constexpr float kPi = std::numbers::pi_v<float>;

// Sums of the view operations the renderer saw.
struct Totals {
    // Counts of each operation, alongside the summed amounts in the next line.
    int Zooms = 0, Translations = 0, Rotations = 0;
    float Zoom = 0, Tx = 0, Ty = 0, Ax = 0, Ay = 0, Az = 0;
};

// Adds up every zoom, translation and rotation call and skips any other operation.
Totals Sum(const std::vector<KVTestViewCall>& calls) {
    Totals t;
    for (const KVTestViewCall& c : calls) {
        switch (c.Op) {
        case KVTestViewCall::Zoom:
            ++t.Zooms;
            t.Zoom += c.A;
            break;
        case KVTestViewCall::Translation:
            ++t.Translations;
            t.Tx += c.A;
            t.Ty += c.B;
            break;
        case KVTestViewCall::Rotation:
            ++t.Rotations;
            t.Ax += c.A;
            t.Ay += c.B;
            t.Az += c.C;
            break;
        default:
            break;
        }
    }
    return t;
}

// Builds a touch point. The timestamp defaults to 0, and the finger-count test releases at
// 1000000.
KVPointerEventArgs TouchArgs(uint32_t id, float x, float y, uint64_t us = 0) {
    KVPointerEventArgs args;
    args.Point.PointerId = id;
    args.Point.DeviceType = KVPointerDeviceType::Touch;
    args.Point.Position = {x, y};
    args.Point.Timestamp = us;
    return args;
}

// Calls reach the controller both through the surface registrations made in SetUp and directly
// through its On* methods; the renderer records every view call.
class KVScreenControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Widget.resize(960, 540);
        m_Widget.show();
        KVUiTestApp::Flush();
        // The controller is initialized before its handlers are registered, so the first event
        // already finds it ready.
        m_Controller.Initialize(&m_Widget, m_Renderer);
        // The page's registration: the six pointer events of the panel go to the controller.
        KVInputSurface* surface = KVInputSurface::For(&m_Widget);
        m_Tokens = {
            surface->Add(KVPointerEvent::Pressed,
                         [this](KVPointerEventArgs& a) { m_Controller.OnPointerPressed(a); }),
            surface->Add(KVPointerEvent::Moved,
                         [this](KVPointerEventArgs& a) { m_Controller.OnPointerMoved(a); }),
            surface->Add(KVPointerEvent::Released,
                         [this](KVPointerEventArgs& a) { m_Controller.OnPointerReleased(a); }),
            surface->Add(KVPointerEvent::Canceled,
                         [this](KVPointerEventArgs& a) { m_Controller.OnPointerCanceled(a); }),
            surface->Add(KVPointerEvent::CaptureLost,
                         [this](KVPointerEventArgs& a) { m_Controller.OnPointerCaptureLost(a); }),
            surface->Add(KVPointerEvent::WheelChanged,
                         [this](KVPointerEventArgs& a) { m_Controller.OnPointerWheelChanged(a); }),
        };
        // Clearing the button flags makes each test start with no button held.
        m_Controller.ButtonFlagsClear();
    }
    void TearDown() override {
        // The registrations hold a pointer to this fixture's controller and are removed here,
        // before the controller is destroyed.
        for (uint64_t token : m_Tokens)
            KVInputSurface::For(&m_Widget)->Remove(token);
    }
    void Views(bool translation, bool rotation, bool scale) {
        KVSettings::ViewTranslationEnabled(translation);
        KVSettings::ViewRotationEnabled(rotation);
        KVSettings::ViewScaleEnabled(scale);
    }
    // Press at the first point, move through the rest, release at the last.
    void Drag(Qt::MouseButton button, const std::vector<QPointF>& path) {
        // The press names the button both as the changed button and as held. Moves name it as held
        // only, and the release names none.
        Mouse(&m_Widget, QEvent::MouseButtonPress, path.front(), button, button);
        for (size_t i = 1; i < path.size(); ++i)
            Mouse(&m_Widget, QEvent::MouseMove, path[i], Qt::NoButton, button);
        Mouse(&m_Widget, QEvent::MouseButtonRelease, path.back(), button, Qt::NoButton);
    }
    // Sums and then empties the recorded calls, so each check sees only the calls since the
    // previous Take.
    Totals Take() {
        const Totals t = Sum(m_Renderer->Calls);
        m_Renderer->Calls.clear();
        return t;
    }

    KVTestSettings m_Settings;
    QWidget m_Widget;
    std::shared_ptr<KVTestInputRenderer> m_Renderer = std::make_shared<KVTestInputRenderer>();
    KVScreenController m_Controller;
    std::vector<uint64_t> m_Tokens;
};

TEST_F(KVScreenControllerTest, MouseAndPenDragsPanTiltAndTurn) {
    Views(true, true, true);
    // The middle drag moves 100 units right and 40 down. Pan is 0.0005 per panel unit with y
    // inverted: 100 × 0.0005 = 0.05 and 40 × −0.0005 = −0.02.
    Drag(Qt::MiddleButton, {{100, 100}, {125, 110}, {150, 120}, {175, 130}, {200, 140}});
    Totals t = Take();
    EXPECT_NEAR(t.Tx, 0.05f, 1e-6);
    EXPECT_NEAR(t.Ty, -0.02f, 1e-6);
    EXPECT_EQ(t.Rotations, 0);

    // The right drag moves 200 units right and gives 0.2 about y, so tilt is 0.001 per unit.
    Drag(Qt::RightButton, {{100, 100}, {200, 100}, {300, 100}});
    t = Take();
    EXPECT_NEAR(t.Ay, 0.2f, 1e-6);
    EXPECT_NEAR(t.Ax, 0, 1e-6);
    EXPECT_EQ(t.Translations, 0);

    // Around the centre (480, 270), across the line to its left: the angle goes on smoothly.
    Drag(Qt::LeftButton, {{100, 260}, {100, 280}});
    t = Take();
    ASSERT_EQ(t.Rotations, 1);
    // Each point is 10 units from the horizontal through the centre and 380 to its left. The turn
    // is twice atan2(10, 380), negative, with no 2π jump where the angle wraps.
    EXPECT_NEAR(t.Az, -2 * std::atan2(10.0f, 380.0f), 1e-5);

    // A pen drags as the mouse does.
    Tablet(&m_Widget, QEvent::TabletPress, {100, 100}, Qt::MiddleButton, Qt::MiddleButton);
    Tablet(&m_Widget, QEvent::TabletPress, {100, 100}, Qt::LeftButton, Qt::LeftButton | Qt::MiddleButton);
    Tablet(&m_Widget, QEvent::TabletMove, {100, 200}, Qt::NoButton, Qt::LeftButton | Qt::MiddleButton);
    Tablet(&m_Widget, QEvent::TabletRelease, {100, 200}, Qt::LeftButton, Qt::MiddleButton);
    Tablet(&m_Widget, QEvent::TabletRelease, {100, 200}, Qt::MiddleButton, Qt::NoButton);
    t = Take();
    EXPECT_EQ(t.Rotations, 1) << "the left button (the tip) turns, before the middle one pans";
    EXPECT_EQ(t.Translations, 0);

    // Buttons that change while another is held count from then on: here the right one tilts once the
    // left one is up, and nothing is held after it.
    Mouse(&m_Widget, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    Mouse(&m_Widget, QEvent::MouseButtonPress, {100, 100}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    Mouse(&m_Widget, QEvent::MouseButtonRelease, {100, 100}, Qt::LeftButton, Qt::RightButton);
    Mouse(&m_Widget, QEvent::MouseMove, {200, 100}, Qt::NoButton, Qt::RightButton);
    Mouse(&m_Widget, QEvent::MouseButtonRelease, {200, 100}, Qt::RightButton, Qt::NoButton);
    // A move with nothing held adds nothing, so the tilt sum is the single 100-unit move: 0.1.
    Mouse(&m_Widget, QEvent::MouseMove, {300, 100}, Qt::NoButton, Qt::NoButton);
    t = Take();
    EXPECT_EQ(t.Rotations, 1);
    EXPECT_NEAR(t.Ay, 0.1f, 1e-6);

    // Off: nothing, but the position follows, so switching on in mid-drag causes no jump.
    Views(false, false, true);
    Mouse(&m_Widget, QEvent::MouseButtonPress, {100, 100}, Qt::MiddleButton, Qt::MiddleButton);
    Mouse(&m_Widget, QEvent::MouseMove, {300, 100}, Qt::NoButton, Qt::MiddleButton);
    EXPECT_EQ(Take().Translations, 0);
    Views(true, false, true);
    // Only the 10-unit move since panning came back on counts: 10 × 0.0005 = 0.005, not 210 units.
    Mouse(&m_Widget, QEvent::MouseMove, {310, 100}, Qt::NoButton, Qt::MiddleButton);
    Mouse(&m_Widget, QEvent::MouseButtonRelease, {310, 100}, Qt::MiddleButton, Qt::NoButton);
    t = Take();
    EXPECT_NEAR(t.Tx, 0.005f, 1e-6);
    // With rotation off, a left drag turns nothing.
    Drag(Qt::LeftButton, {{100, 100}, {300, 300}});
    EXPECT_EQ(Take().Rotations, 0);
}

TEST_F(KVScreenControllerTest, WheelZoomsOneStepPerNotch) {
    struct Case {
        const char* Name;
        bool Scale;
        std::vector<QPoint> Deltas;
        float Zoom;
        int Steps;
    };
    // A notch is 120 and zooms 0.01. Same-direction deltas add up: 5 × 30 = 150 gives one step
    // with 30 left over. A delta in the other direction discards what was left, so 90, −90, 60
    // reaches no notch, and 240 gives two steps.
    const std::vector<Case> cases = {
        {"one notch up", true, {{0, 120}}, 0.01f, 1},
        {"one notch down", true, {{0, -120}}, -0.01f, 1},
        {"scale off", false, {{0, 120}}, 0, 0},
        {"a touchpad's small deltas add up", true, {{0, 30}, {0, 30}, {0, 30}, {0, 30}, {0, 30}}, 0.01f, 1},
        {"a turn back starts afresh", true, {{0, 90}, {0, -90}, {0, 60}}, 0, 0},
        {"two notches at once", true, {{0, 240}}, 0.02f, 2},
        {"sideways does nothing", true, {{120, 0}, {-120, 0}}, 0, 0},
    };
    for (const Case& c : cases) {
        Views(false, false, c.Scale);
        for (QPoint d : c.Deltas)
            Wheel(&m_Widget, d);
        // Whatever was left over goes with the direction change of the next case.
        Wheel(&m_Widget, {0, 1});
        Wheel(&m_Widget, {0, -1});
        const Totals t = Take();
        EXPECT_NEAR(t.Zoom, c.Zoom, 1e-6) << c.Name;
        EXPECT_EQ(t.Zooms, c.Steps) << c.Name;
    }
}

TEST_F(KVScreenControllerTest, FingerCountChoosesTheManipulation) {
    Views(true, true, true);
    // Fingers on a circle of radius 50 around (400, 300), moved by f each.
    auto gesture = [this](int fingers, auto move) {
        // Fingers are pressed at evenly spaced angles around the circle, and each is then moved
        // once in turn.
        for (int i = 0; i < fingers; ++i) {
            const float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(fingers);
            KVPointerEventArgs down = TouchArgs(i, 400 + 50 * std::cos(a), 300 + 50 * std::sin(a));
            m_Controller.OnPointerPressed(down);
        }
        for (int i = 0; i < fingers; ++i) {
            const float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(fingers);
            const JXPoint p = move(JXPoint{400 + 50 * std::cos(a), 300 + 50 * std::sin(a)});
            KVPointerEventArgs moved = TouchArgs(i, p.X, p.Y);
            m_Controller.OnPointerMoved(moved);
        }
        // Releases are stamped 1000000, while presses and moves are stamped 0.
        for (int i = 0; i < fingers; ++i) {
            KVPointerEventArgs up = TouchArgs(i, 0, 0, 1000000);
            m_Controller.OnPointerReleased(up);
        }
        return Take();
    };
    auto shift = [](float dx, float dy) { return [=](JXPoint p) { return JXPoint{p.X + dx, p.Y + dy}; }; };
    auto spread = [](float f) {
        // Scales each finger's distance from (400, 300) by f.
        return [=](JXPoint p) { return JXPoint{400 + (p.X - 400) * f, 300 + (p.Y - 300) * f}; };
    };
    // Rotates each finger about (400, 300) by the given degrees.
    auto turn = [](float degrees) {
        const float r = degrees * kPi / 180;
        return [=](JXPoint p) {
            const float x = p.X - 400, y = p.Y - 300;
            return JXPoint{400 + x * std::cos(r) - y * std::sin(r), 300 + x * std::sin(r) + y * std::cos(r)};
        };
    };

    Totals t = gesture(1, shift(10, -20));
    // One finger pans at the same rate as the mouse: 10 × 0.0005 and −20 × −0.0005.
    EXPECT_NEAR(t.Tx, 0.005f, 1e-6);
    EXPECT_NEAR(t.Ty, 0.01f, 1e-6);
    EXPECT_EQ(t.Zooms + t.Rotations, 0);

    t = gesture(2, spread(1.1f));
    // Spreading two fingers by 1.1 zooms by about 0.1.
    EXPECT_NEAR(t.Zoom, 0.1f, 0.005f);
    EXPECT_EQ(t.Translations + t.Rotations, 0);

    t = gesture(3, shift(0, -30));
    EXPECT_NEAR(t.Ax, -0.03f, 1e-5) << "three fingers upwards tilt about the horizontal axis";
    EXPECT_NEAR(t.Ay, 0, 1e-5);
    EXPECT_EQ(t.Translations + t.Zooms, 0);

    for (int fingers : {4, 5}) {
        t = gesture(fingers, turn(10));
        // Four or five fingers turn by the angle they moved, here 10° in radians, and do not tilt.
        EXPECT_NEAR(t.Az, 10 * kPi / 180, 0.01f) << fingers;
        EXPECT_NEAR(t.Ax + t.Ay, 0, 1e-5) << fingers;
    }

    // Six fingers choose no manipulation at all.
    t = gesture(6, turn(10));
    EXPECT_EQ(t.Zooms + t.Translations + t.Rotations, 0);

    // Settings off: nothing for any count.
    Views(false, false, false);
    t = gesture(2, spread(1.5f));
    EXPECT_EQ(t.Zooms, 0);
}

// Finger 1 pans alone, then finger 2 joins and both move right together, then finger 2 lifts and
// finger 1 moves on.
TEST_F(KVScreenControllerTest, AFingerAddedOrLiftedMidGestureCausesNoJump) {
    Views(true, true, true);
    KVPointerEventArgs a = TouchArgs(1, 100, 100);
    m_Controller.OnPointerPressed(a);
    a = TouchArgs(1, 110, 100);
    m_Controller.OnPointerMoved(a);
    KVPointerEventArgs b = TouchArgs(2, 500, 100);
    m_Controller.OnPointerPressed(b);
    b = TouchArgs(2, 510, 100); // both move right together: no zoom
    m_Controller.OnPointerMoved(b);
    a = TouchArgs(1, 120, 100);
    m_Controller.OnPointerMoved(a);
    KVPointerEventArgs up = TouchArgs(2, 510, 100);
    m_Controller.OnPointerReleased(up);
    a = TouchArgs(1, 130, 100);
    m_Controller.OnPointerMoved(a);
    const Totals t = Sum(m_Renderer->Calls);
    // Only the two single-finger moves of 10 pan. Moves while two fingers were down, and the
    // change in finger count, add no translation, so Tx is 20 × 0.0005.
    EXPECT_EQ(t.Translations, 2);
    EXPECT_NEAR(t.Tx, 0.01f, 1e-6) << "only the one-finger moves pan, by what the finger moved";
    EXPECT_NEAR(t.Zoom, 0, 0.001f);
}

TEST_F(KVScreenControllerTest, TapsRunTheActionForTheirFingerCount) {
    std::vector<uint32_t> ran;
    // Actions are set for one and three fingers only; a two-finger tap runs nothing.
    m_Controller.TapActionSet(1, [&](const KVTappedEventArgs& a) { ran.push_back(a.FingerCount); });
    m_Controller.TapActionSet(3, [&](const KVTappedEventArgs& a) { ran.push_back(a.FingerCount); });
    for (int fingers : {1, 2, 3})
        Tap(&m_Widget, fingers, 100);
    EXPECT_EQ(ran, (std::vector<uint32_t>{1, 3}));
}

TEST(KVManipulationRecognizerTest, StepsMeasureShiftSpreadAndTurn) {
    KVManipulationRecognizer r;
    std::vector<KVManipulationDelta> steps;
    r.ManipulationUpdated = [&](const KVManipulationDelta& d) { steps.push_back(d); };
    auto point = [](uint32_t id, float x, float y) {
        KVPointerPoint p;
        p.PointerId = id;
        p.Position = {x, y};
        return p;
    };
    r.ProcessDownEvent(point(1, 100, 100));
    r.ProcessDownEvent(point(2, 200, 100));
    // The points start 100 apart and end 110 apart, so the scale is 1.1. Their midpoint goes from
    // (150, 100) to (150, 110), a translation of (0, 10).
    r.ProcessMoveEvents({point(1, 95, 110), point(2, 205, 110)}); // spread x1.1, shifted down 10
    // Same midpoint and distance, but the vector from point 1 to point 2 turns from (110, 0) to
    // (0, 110): 90, in degrees.
    r.ProcessMoveEvents({point(1, 150, 55), point(2, 150, 165)}); // a quarter turn clockwise
    r.ProcessMoveEvents({point(3, 0, 0)});                        // not down: nothing
    r.ProcessMoveEvents({point(1, 150, 55)});                     // no change: nothing
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_FLOAT_EQ(steps[0].Scale, 1.1f);
    EXPECT_FLOAT_EQ(steps[0].TranslationX, 0);
    EXPECT_FLOAT_EQ(steps[0].TranslationY, 10);
    EXPECT_NEAR(steps[0].Rotation, 0, 1e-4);
    EXPECT_NEAR(steps[1].Rotation, 90, 1e-4);
    EXPECT_NEAR(steps[1].Scale, 1, 1e-6);
    // Lifting one contact leaves the other, and CompleteGesture drops all remaining contacts.
    r.ProcessUpEvent(point(2, 0, 0));
    EXPECT_EQ(r.ContactCountGet(), 1u);
    r.CompleteGesture();
    EXPECT_EQ(r.ContactCountGet(), 0u);
}

} // namespace
