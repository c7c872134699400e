// The pointer events of one widget as per-pointer records: Qt's mouse, tablet, touch and wheel events
// become pressed, moved, released, canceled, capture-lost, wheel-changed and tapped calls, each with a
// KVPointerEventArgs. One surface per widget (a child object of it), shared by everything that listens
// to that widget's pointers. UI thread only.
//
// Mouse buttons follow the one-pointer model: the first button down is Pressed, further presses and
// releases while another button is held are Moved with the button's update kind, the last release is
// Released. Every contact that was reported down is reported up exactly once: as Released, or as Canceled
// carrying the matching release kind (touch cancel, the widget hidden, the window deactivated).
// Tapped comes after the release of a left-button or pen-tip press that stayed within the platform's drag
// distance; touch taps are the tap detector's business.
#pragma once

#include "engine/input/KVHandlerList.h"
#include "engine/input/KVPointerEventArgs.h"

#include <QObject>
#include <QPointF>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

class QMouseEvent;
class QTabletEvent;
class QTouchEvent;
class QWheelEvent;
class QWidget;

enum class KVPointerEvent : uint32_t {
    Pressed,
    Moved,
    Released,
    Canceled,
    CaptureLost,
    WheelChanged,
    Tapped,
};
inline constexpr size_t KV_POINTER_EVENT_COUNT = 7;

class KVInputSurface : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(KVPointerEventArgs& args)>;
    // Where the mouse is, in global logical coordinates, at every real (not synthesised) mouse move.
    using MouseMovedHandler = std::function<void(QPointF globalPosition)>;

    // The widget's surface, made on first use.
    static KVInputSurface* For(QWidget* widget);

    QWidget* WidgetGet() const { return m_Widget; }

    // Returns the token for Remove (never 0). While any pointer handler is added the surface takes every
    // pointer event of its widget: touch and tablet events are accepted (so Qt makes no mouse events of
    // them), mouse moves arrive without a button held, and nothing reaches the widget or its parents.
    uint64_t Add(KVPointerEvent event, Handler handler);
    uint64_t MouseMovedAdd(MouseMovedHandler handler);
    // Safe from inside a handler, also for the handler that is running; unknown tokens are ignored.
    void Remove(uint64_t token);

    // Reports every pointer that is down as canceled, then as capture lost.
    void CancelAll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the surface knows of a device with buttons (the mouse or the pen).
    struct ButtonPointer {
        uint32_t Buttons = 0;
        KVPointerPoint Last;
        std::optional<QPointF> TapFrom;
    };

    explicit KVInputSurface(QWidget* widget);

    void Dispatch(KVPointerEvent event, KVPointerPoint point);
    size_t PointerHandlerCount() const;
    void WidgetAttributesUpdate();

    bool OnMouse(QMouseEvent* event);
    bool OnTablet(QTabletEvent* event);
    bool OnTouch(QTouchEvent* event);
    bool OnWheel(QWheelEvent* event);
    // Press or release of one button of the mouse or the pen (whose tip is its left button). The buttons
    // are the surface's own count: a release whose press was canceled is not reported.
    void ButtonChange(ButtonPointer& pointer, KVPointerPoint point, uint32_t button, bool down);
    // Releases the buttons the surface holds down but the platform no longer does (a lost release).
    void ButtonsForgottenRelease(ButtonPointer& pointer, const KVPointerPoint& point,
                                 uint32_t platformButtons);
    void PointerMove(ButtonPointer& pointer, KVPointerPoint point);
    // One mouse or pen event: a press, a release, or else a move.
    void ButtonPointerEvent(ButtonPointer& pointer, const KVPointerPoint& point, bool press, bool release,
                            uint32_t button, uint32_t platformButtons);
    void ButtonPointerCancel(ButtonPointer& pointer);
    void TouchCancel();

    QWidget* m_Widget;
    uint64_t m_NextToken = 1;
    std::array<KVHandlerList<KVPointerEventArgs&>, KV_POINTER_EVENT_COUNT> m_Handlers;
    KVHandlerList<QPointF> m_MouseMoved;

    // The widget's own settings, put back when the last handler goes.
    bool m_WidgetSettingsSaved = false;
    bool m_WidgetAcceptedTouch = false;
    bool m_WidgetTrackedMouse = false;

    ButtonPointer m_Mouse;
    ButtonPointer m_Pen;
    std::map<int, KVPointerPoint> m_Touches;
};
