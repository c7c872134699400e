/*
 * Keeps one pen record, refreshes it from each routed pen event and sends it after every move,
 * press and release. The contact bit is set on press and cleared on release.
 */
#include "engine/input/KVPenOutput.h"

#include "core/fstm/KVFstm.h"
#include "engine/render/JXRendererD3DBase.h"

KVPenOutput::KVPenOutput(std::shared_ptr<JXRendererD3DBase> renderer) : m_Renderer(std::move(renderer)) {}

KVPenOutput::~KVPenOutput() {
    // A pen left touching on the server would keep drawing after remote control ends.
    if (m_Record.Contact != 0) {
        // Only a record left in contact gets this last report, which carries the last known
        // position.
        m_Record.Contact = 0;
        Report();
    }
}

void KVPenOutput::UpdateFromPoint(const KVPointerPoint& point) {
    // Without a renderer, or when the mapping fails, every field keeps its previous value,
    // including the in-range bit.
    if (!m_Renderer)
        return;
    JXPoint position;
    JXSize size;
    if (!m_Renderer->ScreenToFrameBuffer(point.Position, &position, &size))
        return;
    m_Record.X = position.X;
    m_Record.Y = position.Y;
    m_Record.ResolutionWidth = static_cast<uint32_t>(size.Width);
    m_Record.ResolutionHeight = static_cast<uint32_t>(size.Height);
    m_Record.XTilt = point.XTilt;
    m_Record.YTilt = point.YTilt;
    m_Record.Pressure = point.Pressure;
    m_Record.InRange = point.IsInRange ? 1 : 0;
}

void KVPenOutput::OnPointerMoved(KVPointerEventArgs& args) {
    UpdateFromPoint(args.Point);
    Report();
}

void KVPenOutput::OnPointerPressed(KVPointerEventArgs& args) {
    // The pointer's capture: Qt grabs a pressed pen for its widget by itself.
    UpdateFromPoint(args.Point);
    m_Record.Contact = 1;
    Report();
}

void KVPenOutput::OnPointerReleased(KVPointerEventArgs& args) {
    UpdateFromPoint(args.Point);
    m_Record.Contact = 0;
    Report();
}

void KVPenOutput::Report() {
    KVFstm::GetInstance().ProcessEvent(KV_FSTM_EVENT_CLIENT_INPUT_PEN, &m_Record);
}
