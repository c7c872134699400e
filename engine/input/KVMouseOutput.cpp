/*
 * Turns local mouse activity into relative-mouse reports. Motion arrives from the owned
 * KVMouseDevice as device-pixel deltas, while buttons and wheel come from the routed pointer
 * events. Every report goes through Report, which fills the single member record and tracks which
 * buttons are down. The destructor uses that tracking to send the missing releases, then restores
 * the cursor that the constructor hid.
 */
#include "engine/input/KVMouseOutput.h"

#include "core/fstm/KVFstm.h"

#include <QCursor>
#include <QGuiApplication>

namespace {

// Maps the button that changed to its down or up flag; Other and the X buttons map to 0.
uint32_t FlagsOf(KVPointerUpdateKind kind) {
    switch (kind) {
    case KVPointerUpdateKind::LeftButtonPressed:
        return KV_MOUSE_INPUT_LEFT_DOWN;
    case KVPointerUpdateKind::LeftButtonReleased:
        return KV_MOUSE_INPUT_LEFT_UP;
    case KVPointerUpdateKind::RightButtonPressed:
        return KV_MOUSE_INPUT_RIGHT_DOWN;
    case KVPointerUpdateKind::RightButtonReleased:
        return KV_MOUSE_INPUT_RIGHT_UP;
    case KVPointerUpdateKind::MiddleButtonPressed:
        return KV_MOUSE_INPUT_MIDDLE_DOWN;
    case KVPointerUpdateKind::MiddleButtonReleased:
        return KV_MOUSE_INPUT_MIDDLE_UP;
    default:
        return 0;
    }
}

// Only release kinds pass, so a released or canceled pointer whose update kind is a press reports
// no button flag.
uint32_t ReleaseFlagsOf(KVPointerUpdateKind kind) {
    switch (kind) {
    case KVPointerUpdateKind::LeftButtonReleased:
    case KVPointerUpdateKind::RightButtonReleased:
    case KVPointerUpdateKind::MiddleButtonReleased:
        return FlagsOf(kind);
    default:
        return 0;
    }
}

// Each up flag is its down flag shifted by one.
constexpr uint32_t kDownFlags =
    KV_MOUSE_INPUT_LEFT_DOWN | KV_MOUSE_INPUT_RIGHT_DOWN | KV_MOUSE_INPUT_MIDDLE_DOWN;
constexpr uint32_t kUpFlags = kDownFlags << 1;

} // namespace

// The cursor is hidden only when an application object exists, and the flag lets the destructor
// restore it only in that case.
KVMouseOutput::KVMouseOutput(QWidget* surface, KVMouseDevice::CursorWarp warp) {
    if (QGuiApplication::instance() != nullptr) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        m_CursorHidden = true;
    }
    m_MouseDevice = std::make_unique<KVMouseDevice>(
        surface, [this](int32_t dx, int32_t dy) { OnMouseMoved(dx, dy); }, std::move(warp));
}

// Destroying the device first drops its move handler, which captures this, before the final
// release report is sent.
KVMouseOutput::~KVMouseOutput() {
    m_MouseDevice.reset();
    // A button still down on the server would stay down after remote control ends.
    const uint32_t release = (m_ButtonsDown & kDownFlags) << 1;
    if (release != 0)
        Report(0, 0, 0, release);
    if (m_CursorHidden && QGuiApplication::instance() != nullptr)
        QGuiApplication::restoreOverrideCursor();
}

void KVMouseOutput::OnMouseMoved(int32_t dx, int32_t dy) {
    Report(dx, dy, 0, 0);
}

// Motion is not taken from here; a move only matters when it carries a button change, which is
// reported with zero deltas.
void KVMouseOutput::OnPointerMoved(KVPointerEventArgs& args) {
    const uint32_t flags = FlagsOf(args.Point.UpdateKind);
    if (flags != 0)
        Report(0, 0, 0, flags);
}

void KVMouseOutput::OnPointerPressed(KVPointerEventArgs& args) {
    const KVPointerPoint& point = args.Point;
    uint32_t flags = 0;
    if (point.IsLeftButtonPressed)
        flags = KV_MOUSE_INPUT_LEFT_DOWN;
    else if (point.IsMiddleButtonPressed)
        flags = KV_MOUSE_INPUT_MIDDLE_DOWN;
    else if (point.IsRightButtonPressed)
        flags = KV_MOUSE_INPUT_RIGHT_DOWN;
    Report(0, 0, 0, flags);
}

void KVMouseOutput::OnPointerReleased(KVPointerEventArgs& args) {
    Report(0, 0, 0, ReleaseFlagsOf(args.Point.UpdateKind));
}

void KVMouseOutput::OnPointerWheelChanged(KVPointerEventArgs& args) {
    // Every turn goes, sideways ones too: with Alt held the X11 backend reports the vertical wheel as one.
    // A touchpad's scroll begins and ends with events that turn nothing.
    if (args.Point.MouseWheelDelta == 0)
        return;
    Report(0, 0, args.Point.MouseWheelDelta, KV_MOUSE_INPUT_WHEEL);
}

void KVMouseOutput::Report(int32_t x, int32_t y, int32_t buttonData, uint32_t buttonFlags) {
    m_Record = KVMouseInput{x, y, buttonData, buttonFlags};
    // Down flags set bits, and up flags shifted right clear the matching down bit. For example, a
    // LEFT_UP report clears LEFT_DOWN, so the destructor releases only buttons still held.
    m_ButtonsDown |= buttonFlags & kDownFlags;
    m_ButtonsDown &= ~((buttonFlags & kUpFlags) >> 1);
    KVFstm::GetInstance().ProcessEvent(KV_FSTM_EVENT_CLIENT_INPUT_MOUSE, &m_Record);
}
