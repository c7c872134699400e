// Forwards a pen on the picture: every pen event becomes a KVPenInput (fractional frame-buffer position,
// pressure, tilt, contact, in range) handed to the state machine as event 12. The record keeps the last
// known value of every field, so a pen off the picture repeats its last position there. UI thread only.
#pragma once

#include "core/protocol/KVNetInput.h"
#include "engine/input/KVPointerOutput.h"

#include <memory>

class JXRendererD3DBase;

class KVPenOutput : public KVPointerOutput {
public:
    explicit KVPenOutput(std::shared_ptr<JXRendererD3DBase> renderer);
    ~KVPenOutput() override;

    void OnPointerMoved(KVPointerEventArgs& args) override;
    void OnPointerPressed(KVPointerEventArgs& args) override;
    void OnPointerReleased(KVPointerEventArgs& args) override;
    void OnPointerWheelChanged(KVPointerEventArgs&) override {}

private:
    void UpdateFromPoint(const KVPointerPoint& point);
    void Report();

    std::shared_ptr<JXRendererD3DBase> m_Renderer;
    KVPenInput m_Record;
};
