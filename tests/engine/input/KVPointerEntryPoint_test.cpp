// test-labels: ui
#include "engine/input/KVPointerEntryPoint.h"
#include "support/KVTestPointer.h"
#include "support/KVUiTestApp.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace KVTestPointer;

// Builds a touch point whose timestamp is in microseconds, so 150000 in the cases below is 150 ms.
KVPointerPoint TouchPoint(float x, float y, uint64_t us) {
    KVPointerPoint p;
    p.DeviceType = KVPointerDeviceType::Touch;
    p.Position = {x, y};
    p.Timestamp = us;
    return p;
}

// The cases place the timing limit between 150 ms and 250 ms from the first touch to the last
// lift, and the movement limit between 9 and 15 units. The tap point is the mean of the down
// points: (10+40+70)/3 = 40 and (10+10+40)/3 = 20. A single finger's tap is at its down point,
// 10,10, not its lift point 19,10. A finger put down after a lift spoils the tap. After a reset,
// the stray lift is ignored and the next two-finger tap lands at 10,5.
TEST(KVTapDetectorTest, RecognisesQuickStillMultiFingerTaps) {
    struct Step {
        char Op; // 'd' down, 'u' lift (the entry point's release path), 'r' reset
        float X, Y;
        uint64_t Us;
    };
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
        std::vector<KVTappedEventArgs> Taps;
    };
    const std::vector<Case> cases = {
        {"three fingers within 150 ms",
         {{'d', 10, 10, 0},
          {'d', 40, 10, 10000},
          {'d', 70, 40, 20000},
          {'u', 10, 10, 100000},
          {'u', 40, 10, 120000},
          {'u', 70, 40, 150000}},
         {{40, 20, 3}}},
        {"lifted 250 ms after the first touch",
         {{'d', 10, 10, 0},
          {'d', 40, 10, 10000},
          {'d', 70, 40, 20000},
          {'u', 10, 10, 100000},
          {'u', 40, 10, 120000},
          {'u', 70, 40, 250000}},
         {}},
        {"a finger put down while lifting",
         {{'d', 10, 10, 0},
          {'d', 40, 10, 0},
          {'u', 10, 10, 50000},
          {'d', 70, 40, 60000},
          {'u', 40, 10, 70000},
          {'u', 70, 40, 80000}},
         {}},
        {"one finger moving 15 units", {{'d', 10, 10, 0}, {'u', 25, 10, 50000}}, {}},
        {"one finger moving 9 units", {{'d', 10, 10, 0}, {'u', 19, 10, 50000}}, {{10, 10, 1}}},
        {"reset in the middle, then a tap",
         {{'d', 10, 10, 0},
          {'r', 0, 0, 0},
          {'u', 10, 10, 10000},
          {'d', 5, 5, 20000},
          {'d', 15, 5, 20000},
          {'u', 5, 5, 30000},
          {'u', 15, 5, 30000}},
         {{10, 5, 2}}},
    };
    // A fresh detector for each case keeps state from carrying over between cases.
    for (const Case& c : cases) {
        KVTapDetector detector;
        std::vector<KVTappedEventArgs> taps;
        detector.CallbackSet([&](const KVTappedEventArgs& a) { taps.push_back(a); });
        for (const Step& s : c.Steps) {
            if (s.Op == 'd')
                detector.Down(TouchPoint(s.X, s.Y, s.Us));
            else if (s.Op == 'u')
                detector.Released(TouchPoint(s.X, s.Y, s.Us));
            else
                detector.Reset();
        }
        ASSERT_EQ(taps.size(), c.Taps.size()) << c.Name;
        for (size_t i = 0; i < taps.size(); ++i) {
            EXPECT_FLOAT_EQ(taps[i].X, c.Taps[i].X) << c.Name;
            EXPECT_FLOAT_EQ(taps[i].Y, c.Taps[i].Y) << c.Name;
            EXPECT_EQ(taps[i].FingerCount, c.Taps[i].FingerCount) << c.Name;
        }
        // Whether or not a tap fired, the detector must end idle, with state 0 and no fingers
        // down.
        EXPECT_EQ(detector.StateGet(), 0u) << c.Name;
        EXPECT_EQ(detector.FingersDownGet(), 0u) << c.Name;
    }

    // Without a callback a tap is dropped quietly.
    KVTapDetector silent;
    silent.Down(TouchPoint(1, 1, 0));
    silent.Released(TouchPoint(1, 1, 1000));
    EXPECT_EQ(silent.StateGet(), 0u);
}

// Records what the entry point hands it.
class FakeOutput : public KVPointerOutput {
public:
    // The call log is shared by all three fakes, so the order of calls across mouse, touch and pen
    // outputs can be compared.
    explicit FakeOutput(std::vector<std::string>* calls, const char* name) : m_Calls(calls), m_Name(name) {}
    void OnPointerMoved(KVPointerEventArgs&) override { Add("Moved"); }
    void OnPointerPressed(KVPointerEventArgs&) override { Add("Pressed"); }
    void OnPointerReleased(KVPointerEventArgs&) override { Add("Released"); }
    void OnPointerWheelChanged(KVPointerEventArgs&) override { Add("Wheel"); }

private:
    // Each entry is the output's name and the handler, for example "pen Pressed".
    void Add(const char* what) { m_Calls->push_back(std::string(m_Name) + " " + what); }
    std::vector<std::string>* m_Calls;
    const char* m_Name;
};

// Three fakes fill the mouse, touch and pen slots. Taps from the detector go back into the entry
// point's OnTapped, which passes them to the OnTappedSet handler that records the finger count.
class KVPointerEntryPointTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Widget.resize(400, 300);
        m_Widget.show();
        KVUiTestApp::Flush();
        m_Entry.ElementSet(&m_Widget);
        m_Entry.OutputSet(KV_POINTER_OUTPUT_SLOT_MOUSE, m_Mouse);
        m_Entry.OutputSet(KV_POINTER_OUTPUT_SLOT_TOUCH, m_Touch);
        m_Entry.OutputSet(KV_POINTER_OUTPUT_SLOT_PEN, m_Pen);
        m_Entry.TapCallbackSet([this](const KVTappedEventArgs& a) { m_Entry.OnTapped(a); });
        m_Entry.OnTappedSet([this](const KVTappedEventArgs& a) { m_Taps.push_back(a.FingerCount); });
        m_Entry.Register();
        // Runs after the entry point on every event and sees what it marked.
        KVInputSurface* surface = KVInputSurface::For(&m_Widget);
        // Five probes, one per pointer event kind, are added after Register, so each one runs
        // after the entry point and logs the Handled flag it set.
        for (KVPointerEvent e : {KVPointerEvent::Moved, KVPointerEvent::Pressed, KVPointerEvent::Released,
                                 KVPointerEvent::Canceled, KVPointerEvent::WheelChanged})
            m_Probes.push_back(
                surface->Add(e, [this](KVPointerEventArgs& a) { m_Handled.push_back(a.Handled); }));
    }
    void TearDown() override {
        for (uint64_t token : m_Probes)
            KVInputSurface::For(&m_Widget)->Remove(token);
    }

    QWidget m_Widget;
    // m_Calls is declared before the outputs because each FakeOutput keeps a pointer to it from
    // construction.
    std::vector<std::string> m_Calls;
    std::shared_ptr<KVPointerOutput> m_Mouse = std::make_shared<FakeOutput>(&m_Calls, "mouse");
    std::shared_ptr<KVPointerOutput> m_Touch = std::make_shared<FakeOutput>(&m_Calls, "touch");
    std::shared_ptr<KVPointerOutput> m_Pen = std::make_shared<FakeOutput>(&m_Calls, "pen");
    KVPointerEntryPoint m_Entry;
    std::vector<uint32_t> m_Taps;
    std::vector<uint64_t> m_Probes;
    std::vector<bool> m_Handled;
};

// Mouse press, move, release and wheel reach the mouse output, and the tablet press reaches the
// pen output. A touch begin reaches the touch output and puts the detector in state 1.
TEST_F(KVPointerEntryPointTest, RoutesByDeviceAndMarksEveryEventHandled) {
    Mouse(&m_Widget, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    Mouse(&m_Widget, QEvent::MouseMove, {6, 5}, Qt::NoButton, Qt::LeftButton);
    Mouse(&m_Widget, QEvent::MouseButtonRelease, {6, 5}, Qt::LeftButton, Qt::NoButton);
    Wheel(&m_Widget, {0, 120});
    Tablet(&m_Widget, QEvent::TabletPress, {9, 9}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(m_Entry.TapDetectorGet().StateGet(), 0u) << "mouse and pen presses are no finger taps";
    Touch(&m_Widget, QEvent::TouchBegin, {{1, QEventPoint::State::Pressed, {20, 20}}});
    EXPECT_EQ(m_Entry.TapDetectorGet().StateGet(), 1u);
    Touch(&m_Widget, QEvent::TouchUpdate, {{1, QEventPoint::State::Updated, {30, 20}}});
    // Hiding cancels the pen and the finger: each output handles the cancel as its release.
    m_Widget.hide();
    EXPECT_EQ(m_Entry.TapDetectorGet().StateGet(), 0u);
    EXPECT_EQ(m_Calls, (std::vector<std::string>{"mouse Pressed", "mouse Moved", "mouse Released",
                                                 "mouse Wheel", "pen Pressed", "touch Pressed", "touch Moved",
                                                 "pen Released", "touch Released"}));
    // Each of the nine events saw the probe after the entry point, and each was marked handled.
    EXPECT_EQ(m_Handled, std::vector<bool>(m_Calls.size(), true));

    // Gone outputs are skipped; the events are still handled.
    m_Widget.show();
    m_Calls.clear();
    m_Handled.clear();
    // With the mouse output gone, the press reaches no output but is still marked handled.
    m_Mouse.reset();
    Mouse(&m_Widget, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(m_Calls.empty());
    EXPECT_EQ(m_Handled, std::vector<bool>{true});

    // After Unregister, a tablet press reaches no output at all.
    m_Entry.Unregister();
    Tablet(&m_Widget, QEvent::TabletPress, {9, 9}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(m_Calls.empty());
}

TEST_F(KVPointerEntryPointTest, TouchFeedsTheTapDetectorAlsoWithoutATouchOutput) {
    // The touch slot is emptied, yet touches still go through the tap detector.
    m_Touch.reset();
    auto tap = [this](int fingers, uint64_t liftMs) { KVTestPointer::Tap(&m_Widget, fingers, liftMs); };
    // Three fingers lifted by 150 ms, two by 50 and four by 10 each give a tap, while three by 250
    // do not, which gives 3, 2, 4.
    tap(3, 150);
    tap(2, 50);
    tap(3, 250);
    tap(4, 10);
    EXPECT_EQ(m_Taps, (std::vector<uint32_t>{3, 2, 4}));
    // No output logged anything: touch has no output, and the mouse and pen outputs are not given
    // touches.
    EXPECT_TRUE(m_Calls.empty());

    // A tap the entry point does not pass on without its own callback.
    m_Entry.OnTappedSet({});
    // With the handler cleared, this valid tap is not recorded, so the count stays at 3.
    tap(3, 10);
    EXPECT_EQ(m_Taps.size(), 3u);
}

} // namespace
