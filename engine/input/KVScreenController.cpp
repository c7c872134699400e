/*
 * Turns local pointer input into changes of the renderer's view, and touch taps into registered
 * actions. Mouse and pen events are handled here directly, using the last position and the three
 * button flags kept between events. Touch contacts go to the gesture recognizer and the tap
 * detector, while a set of live touch ids decides what a recognised manipulation delta becomes.
 * Initialize must run first: it wires both recognizers' callbacks back into this object, which is
 * why the object cannot be copied.
 */
#include "engine/input/KVScreenController.h"

#include "core/log/KVLog.h"
#include "core/settings/KVSettings.h"
#include "engine/render/JXRendererD3DBase.h"

#include <QWidget>

#include <cmath>
#include <exception>
#include <numbers>

namespace {

// Scale factors from pointer units to renderer units: a 100-unit middle drag pans 0.05, a 100-unit
// right drag tilts 0.1, and one wheel notch of 120 zooms 0.01.
constexpr float kPanPerUnit = 0.0005f;
constexpr float kTiltPerUnit = 0.001f;
constexpr float kZoomPerNotch = 0.01f;
constexpr int32_t kWheelNotch = 120;

bool IsMouseOrPen(const KVPointerPoint& point) {
    // Pen counts as mouse here, so pen drags use the button mapping rather than touch gestures.
    return point.DeviceType != KVPointerDeviceType::Touch;
}

} // namespace

KVScreenController::KVScreenController() = default;

void KVScreenController::Initialize(QWidget* element, std::shared_ptr<JXRendererD3DBase> renderer) {
    m_Element = element;
    m_Renderer = std::move(renderer);
    // Both callbacks capture this, so the controller must stay at its address for as long as the
    // recognizers can fire.
    m_GestureRecognizer.ManipulationUpdated = [this](const KVManipulationDelta& d) {
        OnManipulationUpdated(d);
    };
    m_TapDetector.CallbackSet([this](const KVTappedEventArgs& a) { OnTapped(a); });
}

void KVScreenController::TapActionSet(uint32_t fingerCount, TapAction action) {
    m_TapActions[fingerCount] = std::move(action);
}

void KVScreenController::ButtonFlagsClear() {
    m_Left = m_Middle = m_Right = false;
}

void KVScreenController::ButtonFlagsFrom(const KVPointerPoint& point) {
    m_Left = point.IsLeftButtonPressed;
    m_Middle = point.IsMiddleButtonPressed;
    m_Right = point.IsRightButtonPressed;
}

void KVScreenController::OnPointerPressed(KVPointerEventArgs& args) {
    // The pointer's capture: Qt grabs a pressed pointer for its widget by itself.
    const KVPointerPoint& point = args.Point;
    if (IsMouseOrPen(point)) {
        m_LastPosition = point.Position;
        ButtonFlagsFrom(point);
        return;
    }
    m_GestureRecognizer.ProcessDownEvent(point);
    m_TapDetector.Down(point);
    // The size of this set, not the recognizer, picks the kind of manipulation in
    // OnManipulationUpdated.
    m_TouchPointers.insert(point.PointerId);
}

void KVScreenController::OnPointerMoved(KVPointerEventArgs& args) {
    const KVPointerPoint& point = args.Point;
    if (!IsMouseOrPen(point)) {
        try {
            m_GestureRecognizer.ProcessMoveEvents({point});
        } catch (const std::exception& e) {
            // An exception from the recognizer is logged and goes no further than here.
            KVLog(KV_LOG_ERROR, "Microsoft GestureRecognizer Bug! error=%s\n", e.what());
        }
        return;
    }
    // A button that changes while another is held arrives as a move: it counts like a press or release,
    // or its state would stick.
    if (point.UpdateKind != KVPointerUpdateKind::Other) {
        m_LastPosition = point.Position;
        ButtonFlagsFrom(point);
        return;
    }
    const float x = point.Position.X;
    const float y = point.Position.Y;
    // Only one drag kind runs per move: left wins over middle, and middle over right.
    if (m_Renderer && m_Left) {
        if (KVSettings::ViewRotationEnabledGet()) {
            JXPoint c;
            m_Renderer->FrameBufferCenterGet(&c);
            const float pi = std::numbers::pi_v<float>;
            // The turn is the change of the pointer's angle around the frame-buffer centre,
            // wrapped into [-pi, pi]: last at 170 degrees and now at -170 gives -340 degrees,
            // which wraps to +20 degrees rather than a near-full turn backwards.
            float d =
                std::atan2(y - c.Y, x - c.X) - std::atan2(m_LastPosition.Y - c.Y, m_LastPosition.X - c.X);
            if (d > pi)
                d -= 2 * pi;
            else if (d < -pi)
                d += 2 * pi;
            m_Renderer->RotationAdd(0, 0, d);
        }
    } else if (m_Renderer && m_Middle) {
        // Y is flipped: moving the pointer up (smaller y) gives a positive vertical pan.
        if (KVSettings::ViewTranslationEnabledGet())
            m_Renderer->TranslationAdd((x - m_LastPosition.X) * kPanPerUnit,
                                       (m_LastPosition.Y - y) * kPanPerUnit);
    } else if (m_Renderer && m_Right) {
        if (KVSettings::ViewRotationEnabledGet())
            m_Renderer->RotationAdd((y - m_LastPosition.Y) * kTiltPerUnit,
                                    (x - m_LastPosition.X) * kTiltPerUnit, 0);
    }
    // Updated after every plain move, even when no setting allows the drag, so enabling a setting
    // mid-drag does not jump.
    m_LastPosition = point.Position;
}

void KVScreenController::OnPointerReleased(KVPointerEventArgs& args) {
    const KVPointerPoint& point = args.Point;
    if (IsMouseOrPen(point)) {
        ButtonFlagsFrom(point);
        return;
    }
    m_GestureRecognizer.ProcessUpEvent(point);
    m_TapDetector.Released(point);
    m_TouchPointers.erase(point.PointerId);
}

void KVScreenController::OnPointerCanceled(KVPointerEventArgs& args) {
    const KVPointerPoint& point = args.Point;
    if (IsMouseOrPen(point))
        return;
    m_GestureRecognizer.CompleteGesture();
    m_TapDetector.Reset();
    m_TouchPointers.erase(point.PointerId);
}

void KVScreenController::OnPointerCaptureLost(KVPointerEventArgs& args) {
    m_TouchPointers.erase(args.Point.PointerId);
}

void KVScreenController::OnPointerWheelChanged(KVPointerEventArgs& args) {
    const KVPointerPoint& point = args.Point;
    const int32_t delta = point.MouseWheelDelta;
    if (!IsMouseOrPen(point) || point.IsHorizontalMouseWheel || delta == 0 || !m_Renderer)
        return;
    if (!KVSettings::ViewScaleEnabledGet()) {
        // The leftover is dropped while zoom is off, so it does not add to the first turn after
        // zoom is enabled.
        m_WheelRest = 0;
        return;
    }
    // One step per notch; a turn the other way starts counting afresh.
    if ((m_WheelRest > 0 && delta < 0) || (m_WheelRest < 0 && delta > 0))
        m_WheelRest = 0;
    // Example: a rest of 100 plus a delta of 50 gives 150, one zoom step and a rest of 30; a rest
    // of 80 followed by a delta of -30 starts afresh at -30, with no step.
    m_WheelRest += delta;
    for (; m_WheelRest >= kWheelNotch; m_WheelRest -= kWheelNotch)
        m_Renderer->ZoomAdd(kZoomPerNotch);
    for (; m_WheelRest <= -kWheelNotch; m_WheelRest += kWheelNotch)
        m_Renderer->ZoomAdd(-kZoomPerNotch);
}

void KVScreenController::OnTapped(const KVTappedEventArgs& args) {
    const auto it = m_TapActions.find(args.FingerCount);
    if (it == m_TapActions.end() || !it->second)
        return;
    // Copied before the call, so an action that replaces its own entry through TapActionSet does
    // not destroy the function while it runs.
    const TapAction action = it->second;
    action(args);
}

void KVScreenController::OnManipulationUpdated(const KVManipulationDelta& delta) {
    if (!m_Renderer)
        return;
    // The manipulation kind follows the count of touch contacts held now; six or more do nothing.
    switch (m_TouchPointers.size()) {
    case 1:
        if (KVSettings::ViewTranslationEnabledGet())
            m_Renderer->TranslationAdd(delta.TranslationX * kPanPerUnit, -delta.TranslationY * kPanPerUnit);
        break;
    case 2:
        if (KVSettings::ViewScaleEnabledGet())
            m_Renderer->ZoomAdd(delta.Scale - 1);
        break;
    case 3:
        if (KVSettings::ViewRotationEnabledGet())
            m_Renderer->RotationAdd(delta.TranslationY * kTiltPerUnit, delta.TranslationX * kTiltPerUnit, 0);
        break;
    case 4:
    case 5:
        if (KVSettings::ViewRotationEnabledGet())
            m_Renderer->RotationAdd(0, 0, delta.Rotation * std::numbers::pi_v<float> / 180);
        break;
    default:
        break;
    }
}
