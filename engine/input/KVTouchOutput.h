// Forwards contacts on the picture as a touch sequence: the live contacts in frame-buffer pixels, sent
// when the sequence starts, every 25 ms while it lasts and once more when it ends (records handed to the
// state machine as event 11). Serves touch as touch, touch as an emulated mouse, and the mouse as emulated
// touch. UI thread only.
#pragma once

#include "core/protocol/KVNetInput.h"
#include "engine/input/KVPointerOutput.h"

#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>

class JXRendererD3DBase;

enum : uint32_t {
    KV_TOUCH_ACTION_UPDATE = 1,
    KV_TOUCH_ACTION_START = 2,
    KV_TOUCH_ACTION_UPDATE_EMULATED = 2,
    KV_TOUCH_ACTION_END = 4,
};

class KVTouchOutput : public KVPointerOutput {
public:
    KVTouchOutput(bool asTouch, std::shared_ptr<JXRendererD3DBase> renderer);
    ~KVTouchOutput() override;

    void OnPointerMoved(KVPointerEventArgs& args) override;
    void OnPointerPressed(KVPointerEventArgs& args) override;
    void OnPointerReleased(KVPointerEventArgs& args) override;
    void OnPointerWheelChanged(KVPointerEventArgs&) override {}

    void OnTimerTick();

    bool SequenceActiveGet() const { return m_SequenceActive != 0; }
    bool AsTouchGet() const { return m_AsTouch; }
    const QTimer& TimerGet() const { return m_Timer; }

private:
    // True on the picture: position in frame-buffer pixels, and the record's resolution set.
    bool Map(const KVPointerPoint& point, JXPoint* position);
    void SequenceStart();
    void SequenceEnd();
    // Ends the sequence when the pointer is the only live contact, then forgets it.
    void ContactRemove(uint32_t pointerId);
    void PrivateContactsSend(uint32_t action);

    uint32_t m_SequenceActive = 0;
    std::shared_ptr<JXRendererD3DBase> m_Renderer;
    QTimer m_Timer;
    KVTouchInput m_Record;
    std::map<uint32_t, JXPoint> m_LiveContacts;
    bool m_AsTouch;
};
