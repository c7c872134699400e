#include "engine/input/KVKeyMap.h"

#include <QKeyEvent>

#include <array>
#include <unordered_map>

namespace {

// evdev codes are X11 and Wayland key codes minus this.
constexpr uint32_t kXkbKeycodeOffset = 8;

struct ScanCode {
    uint16_t Code;
    bool Extended;
};

// evdev codes whose set-1 code differs from the evdev code, or that are extended keys.
const std::unordered_map<uint32_t, ScanCode>& SpecialScanCodes() {
    static const std::unordered_map<uint32_t, ScanCode> table = {
        {69, {0x45, true}},   // Num Lock
        {89, {0x73, false}},  // Ro
        {92, {0x79, false}},  // Henkan
        {93, {0x70, false}},  // Katakana/Hiragana
        {94, {0x7B, false}},  // Muhenkan
        {96, {0x1C, true}},   // keypad Enter
        {97, {0x1D, true}},   // right Control
        {98, {0x35, true}},   // keypad /
        {99, {0x37, true}},   // Print Screen
        {100, {0x38, true}},  // right Alt
        {102, {0x47, true}},  // Home
        {103, {0x48, true}},  // Up
        {104, {0x49, true}},  // Page Up
        {105, {0x4B, true}},  // Left
        {106, {0x4D, true}},  // Right
        {107, {0x4F, true}},  // End
        {108, {0x50, true}},  // Down
        {109, {0x51, true}},  // Page Down
        {110, {0x52, true}},  // Insert
        {111, {0x53, true}},  // Delete
        {113, {0x20, true}},  // Mute
        {114, {0x2E, true}},  // Volume Down
        {115, {0x30, true}},  // Volume Up
        {117, {0x59, false}}, // keypad =
        {119, {0x45, false}}, // Pause
        {121, {0x7E, false}}, // keypad ,
        {124, {0x7D, false}}, // Yen
        {125, {0x5B, true}},  // left Meta
        {126, {0x5C, true}},  // right Meta
        {127, {0x5D, true}},  // Menu
        {163, {0x19, true}},  // Next Track
        {164, {0x22, true}},  // Play/Pause
        {165, {0x10, true}},  // Previous Track
        {166, {0x24, true}},  // Stop
        {183, {0x64, false}}, // F13..F23
        {184, {0x65, false}}, {185, {0x66, false}}, {186, {0x67, false}}, {187, {0x68, false}},
        {188, {0x69, false}}, {189, {0x6A, false}}, {190, {0x6B, false}}, {191, {0x6C, false}},
        {192, {0x6D, false}}, {193, {0x6E, false}}, {194, {0x76, false}}, // F24
    };
    return table;
}

// Keys that are not text, and text keys whose code does not depend on the layout.
const std::unordered_map<int, uint16_t>& NamedKeys() {
    static const std::unordered_map<int, uint16_t> table = {
        {Qt::Key_Backspace, 0x08},
        {Qt::Key_Tab, 0x09},
        {Qt::Key_Backtab, 0x09},
        {Qt::Key_Clear, 0x0C},
        {Qt::Key_Return, 0x0D},
        {Qt::Key_Enter, 0x0D},
        {Qt::Key_Shift, KV_VK_SHIFT},
        {Qt::Key_Control, KV_VK_CONTROL},
        {Qt::Key_Alt, KV_VK_MENU},
        {Qt::Key_AltGr, KV_VK_MENU},
        {Qt::Key_Pause, 0x13},
        {Qt::Key_CapsLock, 0x14},
        {Qt::Key_Escape, 0x1B},
        {Qt::Key_Space, 0x20},
        {Qt::Key_PageUp, 0x21},
        {Qt::Key_PageDown, 0x22},
        {Qt::Key_End, 0x23},
        {Qt::Key_Home, 0x24},
        {Qt::Key_Left, 0x25},
        {Qt::Key_Up, 0x26},
        {Qt::Key_Right, 0x27},
        {Qt::Key_Down, 0x28},
        {Qt::Key_Print, 0x2C},
        {Qt::Key_Insert, 0x2D},
        {Qt::Key_Delete, 0x2E},
        {Qt::Key_Help, 0x2F},
        {Qt::Key_Meta, 0x5B},
        {Qt::Key_Super_L, 0x5B},
        {Qt::Key_Super_R, 0x5C},
        {Qt::Key_Menu, 0x5D},
        {Qt::Key_Sleep, 0x5F},
        {Qt::Key_NumLock, 0x90},
        {Qt::Key_ScrollLock, 0x91},
        {Qt::Key_Back, 0xA6},
        {Qt::Key_Forward, 0xA7},
        {Qt::Key_VolumeMute, 0xAD},
        {Qt::Key_VolumeDown, 0xAE},
        {Qt::Key_VolumeUp, 0xAF},
        {Qt::Key_MediaNext, 0xB0},
        {Qt::Key_MediaPrevious, 0xB1},
        {Qt::Key_MediaStop, 0xB2},
        {Qt::Key_MediaPlay, 0xB3},
        {Qt::Key_MediaTogglePlayPause, 0xB3},
    };
    return table;
}

// The keypad's own codes, for keys that come with the keypad modifier.
const std::unordered_map<int, uint16_t>& KeypadKeys() {
    static const std::unordered_map<int, uint16_t> table = {
        {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0x6B},   {Qt::Key_Comma, 0x6E},
        {Qt::Key_Minus, 0x6D},    {Qt::Key_Period, 0x6E}, {Qt::Key_Slash, 0x6F},
    };
    return table;
}

// Printable keys by evdev code, as a US keyboard labels them.
const std::unordered_map<uint32_t, uint16_t>& PhysicalTextKeys() {
    static const std::unordered_map<uint32_t, uint16_t> table = {
        {2, '1'},  {3, '2'},   {4, '3'},   {5, '4'},   {6, '5'},   {7, '6'},   {8, '7'},   {9, '8'},
        {10, '9'}, {11, '0'},  {12, 0xBD}, {13, 0xBB}, {16, 'Q'},  {17, 'W'},  {18, 'E'},  {19, 'R'},
        {20, 'T'}, {21, 'Y'},  {22, 'U'},  {23, 'I'},  {24, 'O'},  {25, 'P'},  {26, 0xDB}, {27, 0xDD},
        {30, 'A'}, {31, 'S'},  {32, 'D'},  {33, 'F'},  {34, 'G'},  {35, 'H'},  {36, 'J'},  {37, 'K'},
        {38, 'L'}, {39, 0xBA}, {40, 0xDE}, {41, 0xC0}, {43, 0xDC}, {44, 'Z'},  {45, 'X'},  {46, 'C'},
        {47, 'V'}, {48, 'B'},  {49, 'N'},  {50, 'M'},  {51, 0xBC}, {52, 0xBE}, {53, 0xBF}, {86, 0xE2},
    };
    return table;
}

// The same printable keys by their unshifted US symbol, for events without a native code.
const std::unordered_map<int, uint16_t>& SymbolKeys() {
    static const std::unordered_map<int, uint16_t> table = {
        {Qt::Key_Semicolon, 0xBA},    {Qt::Key_Equal, 0xBB},       {Qt::Key_Comma, 0xBC},
        {Qt::Key_Minus, 0xBD},        {Qt::Key_Period, 0xBE},      {Qt::Key_Slash, 0xBF},
        {Qt::Key_QuoteLeft, 0xC0},    {Qt::Key_BracketLeft, 0xDB}, {Qt::Key_Backslash, 0xDC},
        {Qt::Key_BracketRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE},
    };
    return table;
}

template <typename Map, typename Key>
uint16_t Find(const Map& map, Key key) {
    const auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
}

// The modifier keys by evdev code. Their symbol depends on the other modifiers held (Alt with Shift held is
// Meta under the standard X keyboard map), so the physical key decides.
const std::unordered_map<uint32_t, uint16_t>& ModifierKeys() {
    static const std::unordered_map<uint32_t, uint16_t> table = {
        {29, KV_VK_CONTROL}, {97, KV_VK_CONTROL}, {42, KV_VK_SHIFT}, {54, KV_VK_SHIFT},
        {56, KV_VK_MENU},    {100, KV_VK_MENU},   {125, 0x5B},       {126, 0x5C},
    };
    return table;
}

uint16_t VirtualKeyOf(int qtKey, Qt::KeyboardModifiers modifiers, uint32_t evdev) {
    if (uint16_t vk = Find(ModifierKeys(), evdev))
        return vk;
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return static_cast<uint16_t>(keypad ? 0x60 + (qtKey - Qt::Key_0) : qtKey);
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return static_cast<uint16_t>(qtKey);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return static_cast<uint16_t>(0x70 + (qtKey - Qt::Key_F1));
    if (keypad)
        if (uint16_t vk = Find(KeypadKeys(), qtKey))
            return vk;
    if (uint16_t vk = Find(NamedKeys(), qtKey)) {
        return vk;
    }
    if (uint16_t vk = Find(PhysicalTextKeys(), evdev))
        return vk;
    return Find(SymbolKeys(), qtKey);
}

} // namespace

KVKeyStatus KVKeyMapFromQt(int qtKey, Qt::KeyboardModifiers modifiers, uint32_t nativeScanCode) {
    const uint32_t evdev = nativeScanCode >= kXkbKeycodeOffset ? nativeScanCode - kXkbKeycodeOffset : 0;
    KVKeyStatus status;
    status.VirtualKey = VirtualKeyOf(qtKey, modifiers, evdev);
    const auto special = SpecialScanCodes().find(evdev);
    if (special != SpecialScanCodes().end()) {
        status.ScanCode = special->second.Code;
        status.IsExtendedKey = special->second.Extended;
    } else if (evdev <= 88) {
        // The main block: the evdev code is the set-1 code.
        status.ScanCode = static_cast<uint16_t>(evdev);
    }
    return status;
}

KVKeyStatus KVKeyMapFromQt(const QKeyEvent& event) {
    return KVKeyMapFromQt(event.key(), event.modifiers(), event.nativeScanCode());
}

KVKeyStatus KVKeysDown::Map(const QKeyEvent& event, bool up) {
    // Without a native code (synthetic events) the Qt key tells keys apart.
    const uint64_t id = event.nativeScanCode() != 0
                            ? event.nativeScanCode()
                            : (uint64_t{1} << 32) | static_cast<uint32_t>(event.key());
    const auto it = m_Down.find(id);
    if (it == m_Down.end()) {
        const KVKeyStatus status = KVKeyMapFromQt(event);
        if (!up)
            m_Down.emplace(id, status);
        return status;
    }
    const KVKeyStatus status = it->second;
    if (up)
        m_Down.erase(it);
    return status;
}

std::vector<KVKeyStatus> KVKeysDown::Take() {
    std::vector<KVKeyStatus> keys;
    keys.reserve(m_Down.size());
    for (const auto& [id, status] : m_Down)
        keys.push_back(status);
    m_Down.clear();
    return keys;
}
