// The per-pointer record that the input surface (KVInputSurface) makes of Qt's mouse, tablet, touch and
// wheel events, and that the entry point, the outputs, the tap detector and the screen controller read.
#pragma once

#include "engine/render/JXRendererD3DBase.h"

#include <cstdint>

class QWidget;

// Which kind of device produced a pointer event.
enum class KVPointerDeviceType : uint32_t {
    Touch = 0,
    Pen = 1,
    Mouse = 2,
};

// The entry point's output slots: a different numbering from KVPointerDeviceType on purpose, do not mix.
enum KV_POINTER_OUTPUT_SLOT : uint32_t {
    KV_POINTER_OUTPUT_SLOT_MOUSE = 0,
    KV_POINTER_OUTPUT_SLOT_TOUCH = 1,
    KV_POINTER_OUTPUT_SLOT_PEN = 2,
    KV_POINTER_OUTPUT_SLOT_COUNT = 3,
};

// Which button changed with this event. A touch contact counts as the left button, a pen tip too.
enum class KVPointerUpdateKind : uint32_t {
    Other = 0,
    LeftButtonPressed,
    LeftButtonReleased,
    RightButtonPressed,
    RightButtonReleased,
    MiddleButtonPressed,
    MiddleButtonReleased,
    XButton1Pressed,
    XButton1Released,
    XButton2Pressed,
    XButton2Released,
};

// One pointer at the moment of the event.
struct KVPointerPoint {
    uint32_t PointerId = 0;
    KVPointerDeviceType DeviceType = KVPointerDeviceType::Mouse;
    // Logical units relative to the widget the event belongs to.
    JXPoint Position;
    // Microseconds.
    uint64_t Timestamp = 0;

    // Button states after the event; for touch the left button is "in contact", for a pen "tip down".
    bool IsLeftButtonPressed = false;
    bool IsMiddleButtonPressed = false;
    bool IsRightButtonPressed = false;
    KVPointerUpdateKind UpdateKind = KVPointerUpdateKind::Other;

    // Pen only: 0..1, and degrees.
    float Pressure = 0;
    float XTilt = 0;
    float YTilt = 0;
    bool IsInRange = false;

    // Wheel only: 120 per notch; the horizontal delta when the vertical one is 0.
    int32_t MouseWheelDelta = 0;
    bool IsHorizontalMouseWheel = false;
};

struct KVPointerEventArgs {
    // The widget whose handlers run (the sender).
    QWidget* Sender = nullptr;
    KVPointerPoint Point;
    bool Handled = false;
};

// A tap recognised by a tap detector: the mean down position of its fingers, in the element's units.
struct KVTappedEventArgs {
    float X = 0;
    float Y = 0;
    uint32_t FingerCount = 0;
};
