// test-labels: ui
#include "engine/input/KVTouchOutput.h"
#include "support/KVTestInputRecorder.h"
#include "support/KVTestInputRenderer.h"
#include "support/KVUiTestApp.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace {

// The picture fills 960 x 540 panel units from the origin and shows 1920 x 1080 pixels: frame-buffer
// positions are twice the panel's.
struct Step {
    // Tick calls the output's timer handler directly, and Destroy resets the output during the
    // sequence.
    enum Kind { Press, Move, Release, Cancel, Tick, Destroy } Op;
    uint32_t Id = 1;
    float X = 0, Y = 0;
    KVPointerDeviceType Device = KVPointerDeviceType::Touch;
    // Left marks the left button as held, but only on Press and Move steps.
    bool Left = true;
};

// Contacts are keyed by id, so comparison ignores the order in which contacts were sent.
struct Send {
    uint32_t Action;
    std::map<uint32_t, std::pair<int32_t, int32_t>> Contacts;
    bool operator==(const Send&) const = default;
};

// Lets gtest print a Send when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Send& s) {
    os << "action " << s.Action << " {";
    for (const auto& [id, p] : s.Contacts)
        os << " " << id << ":(" << p.first << "," << p.second << ")";
    return os << " }";
}

class KVTouchOutputTest : public ::testing::Test {
protected:
    std::shared_ptr<KVTestInputRenderer> m_Renderer = std::make_shared<KVTestInputRenderer>();
    KVTestInputRecorder m_Recorder;

    std::vector<Send> Sends() const {
        std::vector<Send> sends;
        for (const KVTouchInput& t : m_Recorder.Touch) {
            Send s{t.Action, {}};
            for (const auto& [id, p] : t.Contacts)
                s.Contacts[id] = {p.X, p.Y};
            sends.push_back(s);
        }
        return sends;
    }

    // Takes the pointer by reference so Destroy can reset the test's own output. Release and
    // Cancel steps report a left-button release.
    static void Apply(std::unique_ptr<KVTouchOutput>& output, const Step& s) {
        KVPointerEventArgs args;
        args.Point.PointerId = s.Id;
        args.Point.DeviceType = s.Device;
        args.Point.Position = {s.X, s.Y};
        args.Point.IsLeftButtonPressed = s.Left && (s.Op == Step::Press || s.Op == Step::Move);
        if (s.Op == Step::Release || s.Op == Step::Cancel)
            args.Point.UpdateKind = KVPointerUpdateKind::LeftButtonReleased;
        switch (s.Op) {
        case Step::Press:
            output->OnPointerPressed(args);
            break;
        case Step::Move:
            output->OnPointerMoved(args);
            break;
        case Step::Release:
            output->OnPointerReleased(args);
            break;
        case Step::Cancel:
            output->OnPointerCanceled(args);
            break;
        case Step::Tick:
            output->OnTimerTick();
            break;
        case Step::Destroy:
            output.reset();
            break;
        }
    }
};

TEST_F(KVTouchOutputTest, SequencesOfContactsBecomeStartUpdateAndEndSends) {
    using S = Step;
    const auto mouse = KVPointerDeviceType::Mouse;
    struct Case {
        const char* Name;
        bool AsTouch;
        std::vector<Step> Steps;
        std::vector<Send> Expected;
        bool TimerRunsAfter;
    };
    // The first send of a sequence carries action 2, later sends 1 and the last 4. Panel positions
    // are doubled: (20, 10) becomes (40, 20). A lifted second finger is dropped from later sends.
    // A move off the picture, a cancel or destruction ends the sequence at the last position
    // inside. A press off the picture starts none. Fractions are cut: 959.85 × 2 gives 1919.
    const std::vector<Case> cases = {
        {"one finger down, moved and lifted",
         true,
         {{S::Press, 1, 10, 10},
          {S::Move, 1, 20, 10},
          {S::Tick},
          {S::Tick},
          {S::Release, 1, 20, 10},
          {S::Tick}},
         {{2, {{1, {40, 20}}}}, {1, {{1, {40, 20}}}}, {1, {{1, {40, 20}}}}, {4, {{1, {40, 20}}}}},
         false},
        {"two fingers, one lifted",
         true,
         {{S::Press, 1, 10, 10},
          {S::Press, 2, 100, 10},
          {S::Move, 1, 11, 10},
          {S::Release, 2, 100, 10},
          {S::Tick},
          {S::Release, 1, 11, 10}},
         {{2, {{1, {22, 20}}, {2, {200, 20}}}}, {1, {{1, {22, 20}}}}, {4, {{1, {22, 20}}}}},
         false},
        {"a finger sliding off the picture",
         true,
         {{S::Press, 1, 10, 10}, {S::Move, 1, 20, 10}, {S::Move, 1, 1000, 10}, {S::Tick}},
         {{2, {{1, {40, 20}}}}, {4, {{1, {40, 20}}}}},
         false},
        {"a press off the picture is no contact",
         true,
         {{S::Press, 1, -5, 10}, {S::Release, 1, -5, 10}, {S::Tick}},
         {},
         false},
        {"touch as an emulated mouse",
         false,
         {{S::Press, 1, 10, 10}, {S::Move, 1, 20, 10}, {S::Tick}},
         {{2, {{1, {40, 20}}}}, {2, {{1, {40, 20}}}}},
         true},
        {"the mouse as emulated touch",
         true,
         {{S::Press, 1, 10, 10, mouse},
          {S::Move, 1, 15, 10, mouse},
          {S::Tick},
          {S::Move, 1, 16, 10, mouse, false},
          {S::Release, 1, 16, 10, mouse}},
         {{2, {{1, {20, 20}}}}, {1, {{1, {30, 20}}}}, {4, {{1, {30, 20}}}}},
         false},
        {"fractions dropped",
         true,
         {{S::Press, 7, 959.85f, 0.1f}, {S::Move, 7, 959.85f, 0.1f}},
         {{2, {{7, {1919, 0}}}}},
         true},
        {"destroyed in mid-sequence",
         true,
         {{S::Press, 1, 10, 10}, {S::Move, 1, 20, 10}, {S::Destroy}},
         {{2, {{1, {40, 20}}}}, {4, {{1, {40, 20}}}}},
         false},
        {"a canceled contact ends the sequence",
         true,
         {{S::Press, 1, 10, 10}, {S::Move, 1, 20, 10}, {S::Cancel, 1, 20, 10}, {S::Tick}},
         {{2, {{1, {40, 20}}}}, {4, {{1, {40, 20}}}}},
         false},
    };
    for (const Case& c : cases) {
        m_Recorder.Clear();
        auto output = std::make_unique<KVTouchOutput>(c.AsTouch, m_Renderer);
        for (const Step& s : c.Steps)
            Apply(output, s);
        EXPECT_EQ(Sends(), c.Expected) << c.Name;
        for (const KVTouchInput& t : m_Recorder.Touch) {
            EXPECT_EQ(t.AsTouch, c.AsTouch ? 1 : 0) << c.Name;
            EXPECT_EQ(t.ResolutionWidth, 1920u) << c.Name;
            EXPECT_EQ(t.ResolutionHeight, 1080u) << c.Name;
        }
        // The Destroy case leaves no output, so its timer cannot be checked.
        if (output) {
            EXPECT_EQ(output->TimerGet().isActive(), c.TimerRunsAfter) << c.Name;
        }
    }
}

TEST_F(KVTouchOutputTest, TimerSendsTheContactsWhileTheSequenceLasts) {
    auto output = std::make_unique<KVTouchOutput>(true, m_Renderer);
    Apply(output, {Step::Press, 4, 10, 10});
    Apply(output, {Step::Move, 4, 20, 10});
    // The timer fires every 25 ms. Three sends mean the start plus at least two timer updates.
    EXPECT_EQ(output->TimerGet().interval(), 25);
    ASSERT_TRUE(KVUiTestApp::WaitUntil([this] { return m_Recorder.Touch.size() >= 3; }));
    EXPECT_EQ(m_Recorder.Touch[1].Action, 1u);
    EXPECT_EQ(m_Recorder.Touch[2].Action, 1u);
    // The release sends the end and stops the timer.
    Apply(output, {Step::Release, 4, 20, 10});
    EXPECT_EQ(m_Recorder.Touch.back().Action, 4u);
    EXPECT_FALSE(output->TimerGet().isActive());
}

} // namespace
