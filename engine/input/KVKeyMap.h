// What a server expects of a key: a Windows virtual-key code, the PC set-1 scan code and the extended-key
// flag, made from a Qt key event. Left and right modifiers share one code (Shift 16, Control 17, Alt 18)
// and are known by their physical key, whatever symbol the keyboard map gives them; letters and digits follow
// the layout (the key's text), other printable keys the physical key as it is on a US keyboard (so a shifted
// symbol is still its key). Scan codes come from the native key code, which is the evdev code plus 8 under
// X11 and Wayland.
#pragma once

#include <QtCore/qnamespace.h>

#include <cstdint>
#include <map>
#include <vector>

class QKeyEvent;

struct KVKeyStatus {
    uint16_t VirtualKey = 0;
    uint16_t ScanCode = 0;
    bool IsExtendedKey = false;
};

enum : uint16_t {
    KV_VK_SHIFT = 0x10,
    KV_VK_CONTROL = 0x11,
    KV_VK_MENU = 0x12,
};

KVKeyStatus KVKeyMapFromQt(int qtKey, Qt::KeyboardModifiers modifiers, uint32_t nativeScanCode);
KVKeyStatus KVKeyMapFromQt(const QKeyEvent& event);

// The keys seen going down and not yet up, so that a key goes up with the codes it went down with, even
// when the modifiers held meanwhile changed what the keyboard map makes of it.
class KVKeysDown {
public:
    // The codes of a key event: a key-up (or a repeated down) takes those of the key's first down.
    KVKeyStatus Map(const QKeyEvent& event, bool up);
    // The keys still down, forgotten.
    std::vector<KVKeyStatus> Take();
    void Clear() { m_Down.clear(); }

private:
    // By native key code.
    std::map<uint64_t, KVKeyStatus> m_Down;
};
