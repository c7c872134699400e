// Input records that the input outputs hand to the state machine; the state machine turns each
// into one packet (KVNetProtocol::PacketCreateInput*).
#pragma once

#include <cstdint>
#include <map>

struct KVMouseInput {
    int32_t X = 0;
    int32_t Y = 0;
    // Wheel delta; sent only with KV_MOUSE_INPUT_WHEEL.
    int32_t ButtonData = 0;
    uint32_t ButtonFlags = 0;
};

enum : uint32_t {
    KV_MOUSE_INPUT_LEFT_DOWN = 0x0001,
    KV_MOUSE_INPUT_LEFT_UP = 0x0002,
    KV_MOUSE_INPUT_RIGHT_DOWN = 0x0004,
    KV_MOUSE_INPUT_RIGHT_UP = 0x0008,
    KV_MOUSE_INPUT_MIDDLE_DOWN = 0x0010,
    KV_MOUSE_INPUT_MIDDLE_UP = 0x0020,
    KV_MOUSE_INPUT_WHEEL = 0x0400,
};

struct KVKeyboardInput {
    uint16_t VKeyCode = 0;
    uint16_t ScanCode = 0;
    // 0x01 extended key, 0x80 key released; other bits are ignored.
    uint32_t Flags = 0;
};

enum : uint32_t {
    KV_KEYBOARD_INPUT_EXTENDED = 0x01,
    KV_KEYBOARD_INPUT_RELEASED = 0x80,
};

struct KVTouchPoint {
    int32_t X = 0;
    int32_t Y = 0;
};

struct KVTouchInput {
    uint32_t ResolutionWidth = 0;
    uint32_t ResolutionHeight = 0;
    uint32_t Action = 0;
    // 1: contacts go to the server as touch; 0: touch emulated as mouse.
    uint8_t AsTouch = 0;
    // Live contacts by pointer id, ascending.
    std::map<uint32_t, KVTouchPoint> Contacts;
};

struct KVPenInput {
    uint32_t ResolutionWidth = 0;
    uint32_t ResolutionHeight = 0;
    float X = 0;
    float Y = 0;
    // Captured, not sent.
    float XTilt = 0;
    float YTilt = 0;
    float Pressure = 0;
    uint8_t Contact = 0;
    uint8_t InRange = 0;
};
