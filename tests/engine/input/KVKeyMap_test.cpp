// test-labels: unit
#include "engine/input/KVKeyMap.h"

#include <gtest/gtest.h>

namespace {

// Each case passes a Qt key, its modifiers and the native key code to KVKeyMapFromQt, then checks
// the virtual key, scan code and extended flag that come back. The native code is what separates
// left from right. For example, Key_Control at 37 gives scan 0x1D and is not extended, while at
// 105 it gives the same 0x1D with the extended flag set.
TEST(KVKeyMapTest, QtKeysBecomeVirtualKeysAndSetOneScanCodes) {
    struct Case {
        const char* Name;
        int Key;
        Qt::KeyboardModifiers Modifiers;
        uint32_t Native; // X11 / Wayland key code: evdev + 8
        uint16_t Vk, Scan;
        bool Extended;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
    // With KeypadModifier at native 80, Key_Up gives 0x26 and Key_8 gives 0x68, yet both give scan
    // 0x48: the scan code follows the native code, and the virtual key follows the Qt key.
    // Key_unknown at 105 still resolves through the native code. Key_Slash with native 0 keeps
    // virtual key 0xBF but has scan 0.
    const Case cases[] = {
        {"letter", Qt::Key_A, none, 38, 0x41, 0x1E, false},
        {"left Shift", Qt::Key_Shift, none, 50, 0x10, 0x2A, false},
        {"right Shift", Qt::Key_Shift, none, 62, 0x10, 0x36, false},
        {"left Ctrl", Qt::Key_Control, none, 37, 0x11, 0x1D, false},
        {"right Ctrl", Qt::Key_Control, none, 105, 0x11, 0x1D, true},
        {"left Alt", Qt::Key_Alt, none, 64, 0x12, 0x38, false},
        {"left Alt with Shift held: Meta in the X map", Qt::Key_Meta, Qt::ShiftModifier, 64, 0x12, 0x38,
         false},
        {"right Alt with Shift held", Qt::Key_Meta, Qt::ShiftModifier, 108, 0x12, 0x38, true},
        {"right Ctrl as the map may name it", Qt::Key_unknown, none, 105, 0x11, 0x1D, true},
        {"AltGr", Qt::Key_AltGr, none, 108, 0x12, 0x38, true},
        {"arrow up", Qt::Key_Up, none, 111, 0x26, 0x48, true},
        {"keypad 8 without Num Lock", Qt::Key_Up, keypad, 80, 0x26, 0x48, false},
        {"keypad 8", Qt::Key_8, keypad, 80, 0x68, 0x48, false},
        {"keypad Enter", Qt::Key_Enter, keypad, 104, 0x0D, 0x1C, true},
        {"keypad /", Qt::Key_Slash, keypad, 106, 0x6F, 0x35, true},
        {"Shift+1 is the 1 key", Qt::Key_Exclam, Qt::ShiftModifier, 10, 0x31, 0x02, false},
        {"a letter of another layout is its key", Qt::Key_Adiaeresis, none, 48, 0xDE, 0x28, false},
        {"a symbol without a native code", Qt::Key_Slash, none, 0, 0xBF, 0, false},
        {"left Meta", Qt::Key_Meta, none, 133, 0x5B, 0x5B, true},
        {"right Super", Qt::Key_Super_R, none, 134, 0x5C, 0x5C, true},
        {"Num Lock", Qt::Key_NumLock, none, 77, 0x90, 0x45, true},
        {"Pause", Qt::Key_Pause, none, 127, 0x13, 0x45, false},
        {"F12", Qt::Key_F12, none, 96, 0x7B, 0x58, false},
        {"Delete", Qt::Key_Delete, none, 119, 0x2E, 0x53, true},
        {"unknown", Qt::Key_unknown, none, 0, 0, 0, false},
    };
    // The case name is streamed into every expectation so a failure names the row that broke.
    for (const Case& c : cases) {
        const KVKeyStatus s = KVKeyMapFromQt(c.Key, c.Modifiers, c.Native);
        EXPECT_EQ(s.VirtualKey, c.Vk) << c.Name;
        EXPECT_EQ(s.ScanCode, c.Scan) << c.Name;
        EXPECT_EQ(s.IsExtendedKey, c.Extended) << c.Name;
    }
}

} // namespace
