// Local gestures that change the view of the picture while remote control is off: mouse and pen drags
// turn (left button), pan (middle) and tilt (right) it, the wheel zooms, and touch manipulations pan (one
// finger), zoom (two), tilt (three) or turn (four or five), each as far as the view settings allow, read
// at every event. Multi-finger taps run the action registered for their finger count. The page passes
// the input surface's pointer events here. UI thread only.
#pragma once

#include "engine/input/KVManipulationRecognizer.h"
#include "engine/input/KVPointerEventArgs.h"
#include "engine/input/KVTapDetector.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

class JXRendererD3DBase;
class QWidget;

class KVScreenController {
public:
    using TapAction = std::function<void(const KVTappedEventArgs&)>;

    KVScreenController();
    KVScreenController(const KVScreenController&) = delete;
    KVScreenController& operator=(const KVScreenController&) = delete;

    void Initialize(QWidget* element, std::shared_ptr<JXRendererD3DBase> renderer);
    // Replaces the action for that number of fingers.
    void TapActionSet(uint32_t fingerCount, TapAction action);
    // Done by the page each time it starts passing events here.
    void ButtonFlagsClear();

    void OnPointerPressed(KVPointerEventArgs& args);
    void OnPointerMoved(KVPointerEventArgs& args);
    void OnPointerReleased(KVPointerEventArgs& args);
    void OnPointerCanceled(KVPointerEventArgs& args);
    void OnPointerCaptureLost(KVPointerEventArgs& args);
    void OnPointerWheelChanged(KVPointerEventArgs& args);
    void OnTapped(const KVTappedEventArgs& args);

    QWidget* ElementGet() const { return m_Element; }

private:
    void OnManipulationUpdated(const KVManipulationDelta& delta);
    void ButtonFlagsFrom(const KVPointerPoint& point);

    std::shared_ptr<JXRendererD3DBase> m_Renderer;
    KVManipulationRecognizer m_GestureRecognizer;
    KVTapDetector m_TapDetector;
    bool m_Left = false;
    bool m_Middle = false;
    bool m_Right = false;
    JXPoint m_LastPosition;
    std::map<uint32_t, TapAction> m_TapActions;
    std::set<uint32_t> m_TouchPointers;
    QPointer<QWidget> m_Element;
    // Wheel angle not yet turned into a zoom step (a touchpad sends small parts of a notch).
    int32_t m_WheelRest = 0;
};
