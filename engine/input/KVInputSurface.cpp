/*
 * Turns the mouse, pen, touch and wheel events of one widget into pointer events raised to
 * handlers registered per event kind. The mouse and the pen are each a ButtonPointer holding the
 * mask of buttons down, the last point and where a possible tap began, while touch contacts are
 * kept by Qt id in m_Touches. ButtonChange decides for the button devices whether a change
 * presses, releases or only moves the pointer. The cancel paths release what is still down when
 * the widget hides or its window deactivates. While pointer handlers exist, the widget's events
 * are accepted and filtered out, and its touch and mouse-tracking settings are turned on.
 */
#include "engine/input/KVInputSurface.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>

namespace {

// The pointer ids of the two devices with buttons; touch contacts keep Qt's ids.
constexpr uint32_t kMousePointerId = 1;
constexpr uint32_t kPenPointerId = 2;

// Buttons in the order a cancel releases them: the left button (a pen's tip) last.
constexpr uint32_t kCancelOrder[] = {Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton,
                                     Qt::LeftButton};

// Any value other than a single one of these five buttons maps to Other.
KVPointerUpdateKind UpdateKindOf(uint32_t button, bool down) {
    switch (button) {
    case Qt::LeftButton:
        return down ? KVPointerUpdateKind::LeftButtonPressed : KVPointerUpdateKind::LeftButtonReleased;
    case Qt::RightButton:
        return down ? KVPointerUpdateKind::RightButtonPressed : KVPointerUpdateKind::RightButtonReleased;
    case Qt::MiddleButton:
        return down ? KVPointerUpdateKind::MiddleButtonPressed : KVPointerUpdateKind::MiddleButtonReleased;
    case Qt::BackButton:
        return down ? KVPointerUpdateKind::XButton1Pressed : KVPointerUpdateKind::XButton1Released;
    case Qt::ForwardButton:
        return down ? KVPointerUpdateKind::XButton2Pressed : KVPointerUpdateKind::XButton2Released;
    default:
        return KVPointerUpdateKind::Other;
    }
}

void ButtonStatesSet(KVPointerPoint& point, uint32_t buttons) {
    point.IsLeftButtonPressed = (buttons & Qt::LeftButton) != 0;
    point.IsMiddleButtonPressed = (buttons & Qt::MiddleButton) != 0;
    point.IsRightButtonPressed = (buttons & Qt::RightButton) != 0;
}

JXPoint ToJX(QPointF p) {
    return {static_cast<float>(p.x()), static_cast<float>(p.y())};
}

// Manhattan distance: from 10,10 to 13,14 it is 7, still a tap when startDragDistance is above 7.
bool BeyondDragDistance(QPointF from, JXPoint to) {
    return (QPointF(to.X, to.Y) - from).manhattanLength() >= QApplication::startDragDistance();
}

// Used as taking && Accepted(event): the short circuit accepts the event only when handlers are
// taking it.
bool Accepted(QEvent* event) {
    event->accept();
    return true;
}

} // namespace

// One surface per widget: an existing direct child is reused, else a new one is made with the
// widget as its QObject parent, which then deletes it.
KVInputSurface* KVInputSurface::For(QWidget* widget) {
    if (widget == nullptr)
        return nullptr;
    if (auto* surface = widget->findChild<KVInputSurface*>(QString(), Qt::FindDirectChildrenOnly))
        return surface;
    return new KVInputSurface(widget);
}

KVInputSurface::KVInputSurface(QWidget* widget) : QObject(widget), m_Widget(widget) {
    m_Mouse.Last.PointerId = kMousePointerId;
    m_Mouse.Last.DeviceType = KVPointerDeviceType::Mouse;
    m_Pen.Last.PointerId = kPenPointerId;
    m_Pen.Last.DeviceType = KVPointerDeviceType::Pen;
    widget->installEventFilter(this);
}

// Tokens come from one counter for all lists, so Remove can search every list for a token.
uint64_t KVInputSurface::Add(KVPointerEvent event, Handler handler) {
    const uint64_t token = m_NextToken++;
    m_Handlers[static_cast<size_t>(event)].Add(token, std::move(handler));
    WidgetAttributesUpdate();
    return token;
}

uint64_t KVInputSurface::MouseMovedAdd(MouseMovedHandler handler) {
    const uint64_t token = m_NextToken++;
    m_MouseMoved.Add(token, std::move(handler));
    WidgetAttributesUpdate();
    return token;
}

// The || stops at the first list holding the token; the widget settings are revisited only when
// something was removed.
void KVInputSurface::Remove(uint64_t token) {
    bool removed = m_MouseMoved.Remove(token);
    for (auto& list : m_Handlers)
        removed = removed || list.Remove(token);
    if (removed)
        WidgetAttributesUpdate();
}

size_t KVInputSurface::PointerHandlerCount() const {
    size_t count = 0;
    for (const auto& list : m_Handlers)
        count += list.Size();
    return count;
}

// The widget's own settings are saved when the first handler arrives and OR-ed in while any exist.
// Example: a widget with tracking on and touch off gets both on with a pointer handler. After the
// last handler is removed it returns to tracking on and touch off, and the saved values are
// dropped so they are read anew next time. Mouse-moved handlers alone turn on tracking only.
void KVInputSurface::WidgetAttributesUpdate() {
    const bool pointers = PointerHandlerCount() > 0;
    const bool moves = pointers || m_MouseMoved.Size() > 0;
    if (moves && !m_WidgetSettingsSaved) {
        m_WidgetAcceptedTouch = m_Widget->testAttribute(Qt::WA_AcceptTouchEvents);
        m_WidgetTrackedMouse = m_Widget->hasMouseTracking();
        m_WidgetSettingsSaved = true;
    }
    if (!m_WidgetSettingsSaved)
        return;
    m_Widget->setAttribute(Qt::WA_AcceptTouchEvents, pointers || m_WidgetAcceptedTouch);
    m_Widget->setMouseTracking(moves || m_WidgetTrackedMouse);
    if (!moves)
        m_WidgetSettingsSaved = false;
}

void KVInputSurface::Dispatch(KVPointerEvent event, KVPointerPoint point) {
    KVPointerEventArgs args;
    args.Sender = m_Widget;
    args.Point = point;
    m_Handlers[static_cast<size_t>(event)].Raise(args);
}

// Returning true stops Qt from delivering the event to the widget.
bool KVInputSurface::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_Widget)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        return OnMouse(static_cast<QMouseEvent*>(event));
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        return OnTablet(static_cast<QTabletEvent*>(event));
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return OnTouch(static_cast<QTouchEvent*>(event));
    case QEvent::Wheel:
        return OnWheel(static_cast<QWheelEvent*>(event));
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        // Qt may never deliver the releases of what is down now.
        CancelAll();
        return false;
    default:
        return false;
    }
}

// Synthesized mouse events are still swallowed while handlers take input, so the widget does not
// see them either.
bool KVInputSurface::OnMouse(QMouseEvent* event) {
    const bool taking = PointerHandlerCount() > 0;
    // Mouse events made of touch or pen input would report that input a second time.
    if (event->source() != Qt::MouseEventNotSynthesized)
        return taking && Accepted(event);

    // Mouse-moved handlers get the global position of every real move, buttons held or not, before
    // pointer handling.
    if (event->type() == QEvent::MouseMove)
        m_MouseMoved.Raise(event->globalPosition());

    // Starting from the last point keeps the pointer id and device type set in the constructor.
    KVPointerPoint point = m_Mouse.Last;
    point.Position = ToJX(event->position());
    // Qt's millisecond timestamp scaled by 1000.
    point.Timestamp = event->timestamp() * 1000;
    // A double-click counts as one more press of the button.
    const bool press =
        event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    const bool release = event->type() == QEvent::MouseButtonRelease;
    ButtonPointerEvent(m_Mouse, point, press, release, event->button(), event->buttons());
    return taking && Accepted(event);
}

bool KVInputSurface::OnTablet(QTabletEvent* event) {
    const bool taking = PointerHandlerCount() > 0;
    KVPointerPoint point = m_Pen.Last;
    point.Position = ToJX(event->position());
    point.Timestamp = event->timestamp() * 1000;
    point.Pressure = static_cast<float>(event->pressure());
    point.XTilt = static_cast<float>(event->xTilt());
    point.YTilt = static_cast<float>(event->yTilt());
    // Proximity events go to the application, not to widgets: a pen that reports is in range.
    point.IsInRange = true;
    ButtonPointerEvent(m_Pen, point, event->type() == QEvent::TabletPress,
                       event->type() == QEvent::TabletRelease, event->button(), event->buttons());
    return taking && Accepted(event);
}

// A press first releases buttons this code holds but the platform no longer reports, because their
// releases were lost.
void KVInputSurface::ButtonPointerEvent(ButtonPointer& pointer, const KVPointerPoint& point, bool press,
                                        bool release, uint32_t button, uint32_t platformButtons) {
    if (press) {
        ButtonsForgottenRelease(pointer, point, platformButtons);
        ButtonChange(pointer, point, button, true);
    } else if (release) {
        ButtonChange(pointer, point, button, false);
    } else {
        PointerMove(pointer, point);
    }
}

void KVInputSurface::PointerMove(ButtonPointer& pointer, KVPointerPoint point) {
    point.UpdateKind = KVPointerUpdateKind::Other;
    ButtonStatesSet(point, pointer.Buttons);
    pointer.Last = point;
    if (pointer.TapFrom && BeyondDragDistance(*pointer.TapFrom, point.Position))
        pointer.TapFrom.reset();
    Dispatch(KVPointerEvent::Moved, point);
}

// Example: left and right are held here, and a press of middle arrives with buttons() =
// middle|left; right is released as a Moved with RightButtonReleased.
void KVInputSurface::ButtonsForgottenRelease(ButtonPointer& pointer, const KVPointerPoint& point,
                                             uint32_t platformButtons) {
    for (uint32_t button : kCancelOrder) {
        if ((pointer.Buttons & button) != 0 && (platformButtons & button) == 0) {
            pointer.TapFrom.reset();
            ButtonChange(pointer, point, button, false);
        }
    }
}

// Mouse: Pressed when the first button goes down, Released when the last goes up, and Moved with
// the button's update kind in between. For example, left down, right down, left up, right up gives
// Pressed, Moved, Moved, Released.
void KVInputSurface::ButtonChange(ButtonPointer& pointer, KVPointerPoint point, uint32_t button, bool down) {
    const uint32_t before = pointer.Buttons;
    // A press of a button held already, or the release of one whose press was canceled: no change.
    if (down == ((before & button) != 0))
        return;
    const uint32_t after = down ? before | button : before & ~button;
    const bool pen = point.DeviceType == KVPointerDeviceType::Pen;
    ButtonStatesSet(point, after);
    point.UpdateKind = UpdateKindOf(button, down);
    pointer.Buttons = after;
    pointer.Last = point;

    bool starts = false;
    bool ends = false;
    if (pen) {
        // A pen touches and lifts with its tip; its barrel buttons only change how it moves.
        starts = down && button == Qt::LeftButton;
        ends = !down && button == Qt::LeftButton;
    } else {
        starts = down && before == 0;
        ends = !down && after == 0;
    }
    KVPointerEvent event = KVPointerEvent::Moved;
    if (starts)
        event = KVPointerEvent::Pressed;
    else if (ends)
        event = KVPointerEvent::Released;

    // Every accepted button change ends a pending tap; only a left press that starts the pointer
    // begins one.
    const std::optional<QPointF> tapFrom = pointer.TapFrom;
    pointer.TapFrom.reset();
    if (starts && button == Qt::LeftButton)
        pointer.TapFrom = QPointF(point.Position.X, point.Position.Y);

    Dispatch(event, point);
    // Tapped follows Released, at the press position, for a left release that ends the pointer
    // within the drag distance.
    if (ends && button == Qt::LeftButton && tapFrom && !BeyondDragDistance(*tapFrom, point.Position)) {
        KVPointerPoint tap = point;
        tap.Position = ToJX(*tapFrom);
        Dispatch(KVPointerEvent::Tapped, tap);
    }
}

// Leaves m_Mouse.Last unchanged. The wheel is horizontal only when the vertical delta is 0; a
// diagonal delta reports its vertical part.
bool KVInputSurface::OnWheel(QWheelEvent* event) {
    const bool taking = PointerHandlerCount() > 0;
    KVPointerPoint point = m_Mouse.Last;
    point.Position = ToJX(event->position());
    point.Timestamp = event->timestamp() * 1000;
    point.UpdateKind = KVPointerUpdateKind::Other;
    ButtonStatesSet(point, m_Mouse.Buttons);
    const QPoint delta = event->angleDelta();
    point.IsHorizontalMouseWheel = delta.y() == 0 && delta.x() != 0;
    point.MouseWheelDelta = point.IsHorizontalMouseWheel ? delta.x() : delta.y();
    Dispatch(KVPointerEvent::WheelChanged, point);
    return taking && Accepted(event);
}

bool KVInputSurface::OnTouch(QTouchEvent* event) {
    const bool taking = PointerHandlerCount() > 0;
    if (event->type() == QEvent::TouchCancel) {
        TouchCancel();
        return taking && Accepted(event);
    }
    // A new sequence while contacts are still known: their ends were lost.
    if (event->type() == QEvent::TouchBegin)
        TouchCancel();
    const uint64_t timestamp = event->timestamp() * 1000;
    for (const QEventPoint& qp : event->points()) {
        KVPointerPoint point;
        point.PointerId = static_cast<uint32_t>(qp.id());
        point.DeviceType = KVPointerDeviceType::Touch;
        // From the global position: right for the widget also when Qt delivered the event to a child first.
        point.Position = ToJX(m_Widget->mapFromGlobal(qp.globalPosition()));
        point.Timestamp = timestamp;
        point.Pressure = static_cast<float>(qp.pressure());
        point.IsInRange = true;
        const auto live = m_Touches.find(qp.id());
        switch (qp.state()) {
        case QEventPoint::State::Pressed:
            point.IsLeftButtonPressed = true;
            // A press for an id already down is reported as a move, not a second Pressed; Updated
            // and Released for unknown ids are ignored.
            if (live != m_Touches.end()) {
                live->second = point;
                Dispatch(KVPointerEvent::Moved, point);
                break;
            }
            point.UpdateKind = KVPointerUpdateKind::LeftButtonPressed;
            m_Touches[qp.id()] = point;
            Dispatch(KVPointerEvent::Pressed, point);
            break;
        case QEventPoint::State::Updated:
            if (live == m_Touches.end())
                break;
            point.IsLeftButtonPressed = true;
            live->second = point;
            Dispatch(KVPointerEvent::Moved, point);
            break;
        case QEventPoint::State::Released:
            if (live == m_Touches.end())
                break;
            point.UpdateKind = KVPointerUpdateKind::LeftButtonReleased;
            m_Touches.erase(live);
            Dispatch(KVPointerEvent::Released, point);
            break;
        // Stationary points land here and raise nothing.
        default:
            break;
        }
    }
    // After its points, TouchEnd also goes through TouchCancel, so a contact the end did not
    // release gets Canceled.
    if (event->type() == QEvent::TouchEnd)
        TouchCancel();
    return taking && Accepted(event);
}

// Each contact is erased before its Canceled and CaptureLost are raised, so a handler that cancels
// again does not see it twice.
void KVInputSurface::TouchCancel() {
    while (!m_Touches.empty()) {
        KVPointerPoint point = m_Touches.begin()->second;
        m_Touches.erase(m_Touches.begin());
        point.IsLeftButtonPressed = false;
        point.UpdateKind = KVPointerUpdateKind::LeftButtonReleased;
        Dispatch(KVPointerEvent::Canceled, point);
        Dispatch(KVPointerEvent::CaptureLost, point);
    }
}

// Example: with left and right held on the mouse, right is released as a Moved, then left as
// Canceled and CaptureLost. A pen holding only a barrel button gets its Moved and no Canceled,
// because only the tip ends it.
void KVInputSurface::ButtonPointerCancel(ButtonPointer& pointer) {
    pointer.TapFrom.reset();
    const bool pen = pointer.Last.DeviceType == KVPointerDeviceType::Pen;
    uint32_t held = 0;
    for (uint32_t button : kCancelOrder)
        held |= pointer.Buttons & button;
    // Cleared before any dispatch so handlers see nothing held.
    pointer.Buttons = 0;
    if (held == 0)
        return;
    // The button whose release ends the pointer: a pen's tip, or the mouse's last one held.
    uint32_t last = 0;
    for (uint32_t button : kCancelOrder)
        if ((held & button) != 0 && (!pen || button == Qt::LeftButton))
            last = button;
    KVPointerPoint point = pointer.Last;
    for (uint32_t button : kCancelOrder) {
        if ((held & button) == 0 || button == last)
            continue;
        held &= ~button;
        ButtonStatesSet(point, held);
        point.UpdateKind = UpdateKindOf(button, false);
        Dispatch(KVPointerEvent::Moved, point);
    }
    pointer.Last = point;
    if (last == 0)
        return;
    ButtonStatesSet(point, 0);
    point.UpdateKind = UpdateKindOf(last, false);
    pointer.Last = point;
    Dispatch(KVPointerEvent::Canceled, point);
    Dispatch(KVPointerEvent::CaptureLost, point);
}

void KVInputSurface::CancelAll() {
    ButtonPointerCancel(m_Mouse);
    ButtonPointerCancel(m_Pen);
    TouchCancel();
}
