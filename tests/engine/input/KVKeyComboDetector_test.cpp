// test-labels: unit
#include "engine/input/KVKeyComboDetector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Key values passed to the detector for the modifiers; the letter L is passed as its character
// code.
constexpr int kCtrl = 17, kAlt = 18, kShift = 16;

// "A+" is a key down, "A-" a key up; keys: C Ctrl, A Alt, S Shift, L the letter L.
TEST(KVKeyComboDetectorTest, FiresOnceAllKeysWereDownTogetherAndAreUpAgain) {
    // Released and AllDown are the expected call counts of ReleasedCallback and AllDownCallback;
    // e.g. AS with A+, S+, A-, A+, S- reaches all down once but never releases, since A went down
    // again before both were up.
    struct Case {
        const char* Keys; // the combination
        std::vector<std::string> Sequence;
        int Released;
        int AllDown;
    };
    const std::vector<Case> cases = {
        {"AS", {"A+", "S+", "S-", "A-"}, 1, 1},
        {"AS", {"A+", "A-", "S+"}, 0, 0},
        {"AS", {"A+", "S+", "A-", "A+", "S-"}, 0, 1},
        {"AS", {"A+", "S+", "A-", "A+", "S-", "A-"}, 1, 1},
        {"AS", {"A+", "A+", "A+", "S+", "S+", "S-", "A-"}, 1, 1},
        {"AS", {"A+", "S+", "S-", "A-", "A-", "A+", "S+", "S-", "A-"}, 2, 2},
        {"CAS", {"C+", "A+", "S+", "A-", "C-", "S-"}, 1, 1},
        {"CAS", {"C+", "A+", "S-", "S+", "S-", "A-", "C-"}, 1, 1},
        // One key: its first release only moves on, the next press and release completes.
        {"L", {"L+", "L-"}, 0, 1},
        {"L", {"L+", "L-", "L+", "L-"}, 1, 1},
        // No keys: never completes.
        {"", {"A+", "A-"}, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string keys = c.Keys;
        // The detector is sized to the combination and each letter adds one key.
        KVKeyComboDetector detector(static_cast<uint8_t>(keys.size()));
        for (char k : keys)
            detector.AddKey(k == 'C' ? kCtrl : k == 'A' ? kAlt : k == 'S' ? kShift : 'L');
        int released = 0, allDown = 0;
        detector.ReleasedCallback = [&] { ++released; };
        detector.AllDownCallback = [&] { ++allDown; };
        std::string trace;
        for (const std::string& step : c.Sequence) {
            trace += step + " ";
            // A key outside the combination has index -1 and is skipped, which is also why the
            // empty combination never fires.
            const int vk = step[0] == 'C' ? kCtrl : step[0] == 'A' ? kAlt : step[0] == 'S' ? kShift : 'L';
            const int index = detector.IndexOf(vk);
            if (index >= 0)
                detector.OnKey(static_cast<uint8_t>(index), step[1] == '-' ? 1 : 0);
        }
        EXPECT_EQ(released, c.Released) << keys << ": " << trace;
        EXPECT_EQ(allDown, c.AllDown) << keys << ": " << trace;
    }
}

// Adding Alt a second time leaves it at index 0 and Shift takes index 1, so a duplicate takes no
// slot; Ctrl, never added, gives -1.
TEST(KVKeyComboDetectorTest, KeysKeepTheirFirstIndex) {
    KVKeyComboDetector detector(2);
    detector.AddKey(kAlt);
    detector.AddKey(kAlt);
    detector.AddKey(kShift);
    EXPECT_EQ(detector.IndexOf(kAlt), 0);
    EXPECT_EQ(detector.IndexOf(kShift), 1);
    EXPECT_EQ(detector.IndexOf(kCtrl), -1);
}

} // namespace
