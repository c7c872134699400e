/*
 * Keeps a map of live contacts in frame-buffer pixels, filled by press, move and release, and
 * turns it into touch records for the state machine. A sequence starts on a finger's first move,
 * or at once on a mouse press. While it lasts, a 25 ms timer repeats the whole contact set. It
 * ends with a final record when the last contact lifts, when the left button is no longer held, or
 * when the destructor runs.
 */
#include "engine/input/KVTouchOutput.h"

#include "core/fstm/KVFstm.h"
#include "engine/render/JXRendererD3DBase.h"

namespace {
constexpr int kContactsPeriodMs = 25;
} // namespace

KVTouchOutput::KVTouchOutput(bool asTouch, std::shared_ptr<JXRendererD3DBase> renderer)
    : m_Renderer(std::move(renderer)), m_AsTouch(asTouch) {
    m_Timer.setInterval(kContactsPeriodMs);
    m_Timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_Timer, &QTimer::timeout, [this] { OnTimerTick(); });
}

KVTouchOutput::~KVTouchOutput() {
    m_Timer.stop();
    // An open sequence still gets its closing record.
    if (m_SequenceActive != 0)
        PrivateContactsSend(KV_TOUCH_ACTION_END);
}

bool KVTouchOutput::Map(const KVPointerPoint& point, JXPoint* position) {
    if (!m_Renderer)
        return false;
    JXSize size;
    if (!m_Renderer->ScreenToFrameBuffer(point.Position, position, &size))
        return false;
    // Each mapping also stores the current frame-buffer size in the record.
    m_Record.ResolutionWidth = static_cast<uint32_t>(size.Width);
    m_Record.ResolutionHeight = static_cast<uint32_t>(size.Height);
    return true;
}

void KVTouchOutput::SequenceStart() {
    m_SequenceActive = 1;
    PrivateContactsSend(KV_TOUCH_ACTION_START);
    m_Timer.start();
}

void KVTouchOutput::SequenceEnd() {
    m_SequenceActive = 0;
    m_Timer.stop();
    PrivateContactsSend(KV_TOUCH_ACTION_END);
}

void KVTouchOutput::ContactRemove(uint32_t pointerId) {
    if (m_LiveContacts.count(pointerId) == 0)
        return;
    // The end record is sent before the erase, so it still carries the last contact's position.
    if (m_LiveContacts.size() == 1 && m_SequenceActive != 0)
        SequenceEnd();
    m_LiveContacts.erase(pointerId);
}

void KVTouchOutput::OnPointerPressed(KVPointerEventArgs& args) {
    const KVPointerPoint& point = args.Point;
    // The pointer's capture: Qt grabs a pressed pointer for its widget by itself.
    if (!point.IsLeftButtonPressed)
        return;
    JXPoint position;
    if (!Map(point, &position))
        return;
    m_LiveContacts[point.PointerId] = position;
    // A finger starts the sequence only when it moves; a mouse press at once.
    if (point.DeviceType == KVPointerDeviceType::Mouse && m_SequenceActive == 0)
        SequenceStart();
}

void KVTouchOutput::OnPointerMoved(KVPointerEventArgs& args) {
    const KVPointerPoint& point = args.Point;
    // A move without the left button ends the sequence.
    if (!point.IsLeftButtonPressed) {
        if (m_SequenceActive != 0)
            SequenceEnd();
        return;
    }
    JXPoint position;
    if (!Map(point, &position)) {
        // A contact that moves off the picture is dropped.
        ContactRemove(point.PointerId);
        return;
    }
    m_LiveContacts[point.PointerId] = position;
    if (m_SequenceActive == 0)
        SequenceStart();
}

void KVTouchOutput::OnPointerReleased(KVPointerEventArgs& args) {
    const KVPointerPoint& point = args.Point;
    if (point.UpdateKind != KVPointerUpdateKind::LeftButtonReleased)
        return;
    JXPoint position;
    if (!Map(point, &position)) {
        ContactRemove(point.PointerId);
        return;
    }
    if (m_LiveContacts.empty())
        return;
    if (m_LiveContacts.size() == 1) {
        if (m_SequenceActive != 0)
            SequenceEnd();
        // As in ContactRemove, the end record is sent with the lifted contact still in it.
        m_LiveContacts.erase(point.PointerId);
        return;
    }
    m_LiveContacts.erase(point.PointerId);
    // Lifting one of several contacts starts the sequence if none had moved yet; the start record
    // already lacks the lifted one.
    if (m_SequenceActive == 0)
        SequenceStart();
}

void KVTouchOutput::OnTimerTick() {
    // Ticks are ignored once the timer is stopped.
    if (m_Timer.isActive())
        PrivateContactsSend(m_AsTouch ? KV_TOUCH_ACTION_UPDATE : KV_TOUCH_ACTION_UPDATE_EMULATED);
}

void KVTouchOutput::PrivateContactsSend(uint32_t action) {
    m_Record.Contacts.clear();
    // Coordinates are truncated to whole pixels: 12.9 becomes 12.
    for (const auto& [id, position] : m_LiveContacts)
        m_Record.Contacts[id] =
            KVTouchPoint{static_cast<int32_t>(position.X), static_cast<int32_t>(position.Y)};
    m_Record.Action = action;
    m_Record.AsTouch = m_AsTouch ? 1 : 0;
    // The same record object is reused for every send.
    KVFstm::GetInstance().ProcessEvent(KV_FSTM_EVENT_CLIENT_INPUT_TOUCH, &m_Record);
}
