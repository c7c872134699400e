// Forwards the local mouse as a relative mouse (MouseOutputType 0): hides the cursor while it exists,
// reports motion from the mouse device (not the pointer's position, so the window's edges do not stop
// it) and buttons and wheel from the surface's pointer events. Each report is a KVMouseInput handed to
// the state machine as event 9. UI thread only.
#pragma once

#include "core/protocol/KVNetInput.h"
#include "engine/input/KVMouseDevice.h"
#include "engine/input/KVPointerOutput.h"

#include <cstdint>
#include <memory>

class QWidget;

class KVMouseOutput : public KVPointerOutput {
public:
    // surface: the remote control's input element. warp: see KVMouseDevice.
    explicit KVMouseOutput(QWidget* surface, KVMouseDevice::CursorWarp warp = {});
    ~KVMouseOutput() override;

    void OnPointerMoved(KVPointerEventArgs& args) override;
    void OnPointerPressed(KVPointerEventArgs& args) override;
    void OnPointerReleased(KVPointerEventArgs& args) override;
    void OnPointerWheelChanged(KVPointerEventArgs& args) override;

private:
    void OnMouseMoved(int32_t dx, int32_t dy);
    void Report(int32_t x, int32_t y, int32_t buttonData, uint32_t buttonFlags);

    std::unique_ptr<KVMouseDevice> m_MouseDevice;
    bool m_CursorHidden = false;
    KVMouseInput m_Record;
    // Buttons reported down and not yet up, as down flags.
    uint32_t m_ButtonsDown = 0;
};
