/*
 * Registers one handler per pointer event on the element's surface. Each handler tags the event
 * and calls Route, which picks the output by device type, marks the event handled and drives the
 * tap detector. Outputs are held weakly, so an output destroyed by its owner simply stops
 * receiving events.
 */
#include "engine/input/KVPointerEntryPoint.h"

namespace {

// Any device type other than touch or pen falls back to the mouse slot.
KV_POINTER_OUTPUT_SLOT SlotOf(KVPointerDeviceType device) {
    switch (device) {
    case KVPointerDeviceType::Touch:
        return KV_POINTER_OUTPUT_SLOT_TOUCH;
    case KVPointerDeviceType::Pen:
        return KV_POINTER_OUTPUT_SLOT_PEN;
    default:
        return KV_POINTER_OUTPUT_SLOT_MOUSE;
    }
}

// The order matches m_Tokens: index i of the token array belongs to the event at index i here.
constexpr KVPointerEvent kRegisteredEvents[] = {KVPointerEvent::Moved, KVPointerEvent::Pressed,
                                                KVPointerEvent::Released, KVPointerEvent::Canceled,
                                                KVPointerEvent::WheelChanged};

} // namespace

KVPointerEntryPoint::~KVPointerEntryPoint() {
    // Removing the handlers here stops the surface from calling Route on a destroyed object.
    Unregister();
}

void KVPointerEntryPoint::ElementSet(QWidget* element) {
    m_Surface = KVInputSurface::For(element);
}

QWidget* KVPointerEntryPoint::ElementGet() const {
    return m_Surface ? m_Surface->WidgetGet() : nullptr;
}

void KVPointerEntryPoint::OutputSet(KV_POINTER_OUTPUT_SLOT slot,
                                    const std::shared_ptr<KVPointerOutput>& output) {
    // Slots out of range are ignored in both directions; OutputGet returns null for them.
    if (slot < KV_POINTER_OUTPUT_SLOT_COUNT)
        m_Outputs[slot] = output;
}

std::shared_ptr<KVPointerOutput> KVPointerEntryPoint::OutputGet(KV_POINTER_OUTPUT_SLOT slot) const {
    return slot < KV_POINTER_OUTPUT_SLOT_COUNT ? m_Outputs[slot].lock() : nullptr;
}

void KVPointerEntryPoint::Register() {
    if (!m_Surface || m_Registered)
        return;
    // A sequence cut off by the previous deactivation must not count towards the next tap.
    m_TapDetector.Reset();
    for (size_t i = 0; i < m_Tokens.size(); ++i) {
        const KVPointerEvent event = kRegisteredEvents[i];
        m_Tokens[i] = m_Surface->Add(event, [this, event](KVPointerEventArgs& args) { Route(event, args); });
    }
    m_Registered = true;
}

void KVPointerEntryPoint::Unregister() {
    if (!m_Registered)
        return;
    m_Registered = false;
    if (m_Surface)
        for (uint64_t& token : m_Tokens)
            m_Surface->Remove(token);
    m_Tokens = {};
}

void KVPointerEntryPoint::Route(KVPointerEvent event, KVPointerEventArgs& args) {
    const KVPointerPoint& point = args.Point;
    if (std::shared_ptr<KVPointerOutput> output = m_Outputs[SlotOf(point.DeviceType)].lock()) {
        switch (event) {
        case KVPointerEvent::Moved:
            output->OnPointerMoved(args);
            break;
        case KVPointerEvent::Pressed:
            output->OnPointerPressed(args);
            break;
        case KVPointerEvent::Released:
            output->OnPointerReleased(args);
            break;
        case KVPointerEvent::Canceled:
            output->OnPointerCanceled(args);
            break;
        case KVPointerEvent::WheelChanged:
            output->OnPointerWheelChanged(args);
            break;
        default:
            break;
        }
    }
    // The event is marked handled even when the slot is empty or its output has expired.
    args.Handled = true;
    const bool touch = point.DeviceType == KVPointerDeviceType::Touch;
    // Only touch presses and releases feed the tap detector, but a cancel from any device restarts
    // it.
    if (event == KVPointerEvent::Pressed && touch)
        m_TapDetector.Down(point);
    else if (event == KVPointerEvent::Released && touch)
        m_TapDetector.Released(point);
    else if (event == KVPointerEvent::Canceled)
        m_TapDetector.Reset();
}

void KVPointerEntryPoint::OnTapped(const KVTappedEventArgs& args) {
    if (!m_OnTapped)
        return;
    // Calling a copy keeps the running function alive if the callback replaces m_OnTapped through
    // OnTappedSet.
    const auto onTapped = m_OnTapped;
    onTapped(args);
}
