/*
 * Builds Qt input events by hand and delivers each one at once through
 * QCoreApplication::sendEvent, returning what delivery returned. Mouse, wheel and tablet events
 * take positions relative to the widget and derive the global position from it; MouseMoveGlobal
 * goes the other way. Touch and tablet events always name the touch screen and pen devices, each
 * made on first use and shared by every later call. Tap is built from two Touch calls.
 */
#include "support/KVTestPointer.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTest>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>

namespace KVTestPointer {

// The function-local static creates and registers the device once; every later touch event names
// this same device.
QPointingDevice* TouchScreen() {
    static QPointingDevice* device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    return device;
}

QPointingDevice* Pen() {
    // Pressure and tilt are among the capabilities so that Tablet's pressure and tilt values
    // belong to the device; the last two arguments give one touch point and three buttons.
    static QPointingDevice* device = new QPointingDevice(
        "test pen", 0x7E57, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure |
            QInputDevice::Capability::XTilt | QInputDevice::Capability::YTilt,
        1, 3);
    return device;
}

bool Mouse(QWidget* widget, QEvent::Type type, QPointF position, Qt::MouseButton button,
           Qt::MouseButtons buttons, uint64_t timestampMs) {
    // The widget-relative position is passed as both local and scene position, and the global one
    // is mapped from the widget.
    QMouseEvent event(type, position, position, widget->mapToGlobal(position), button, buttons,
                      Qt::NoModifier);
    // The test's clock, not the real one, so anything comparing event times sees exactly the
    // chosen gaps.
    event.setTimestamp(timestampMs);
    return QCoreApplication::sendEvent(widget, &event);
}

bool MouseMoveGlobal(QWidget* widget, QPointF global) {
    // The inverse of Mouse: the global point is given and the local one is mapped from it.
    const QPointF position = widget->mapFromGlobal(global);
    QMouseEvent event(QEvent::MouseMove, position, position, global, Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    return QCoreApplication::sendEvent(widget, &event);
}

bool Wheel(QWidget* widget, QPoint angleDelta, QPointF position) {
    // Only the angle delta is set; the pixel delta stays empty and the direction is not inverted.
    QWheelEvent event(position, widget->mapToGlobal(position), QPoint(), angleDelta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    return QCoreApplication::sendEvent(widget, &event);
}

bool Tablet(QWidget* widget, QEvent::Type type, QPointF position, Qt::MouseButton button,
            Qt::MouseButtons buttons, double pressure, float xTilt, float yTilt) {
    // Rotation, tangential pressure and z are always zero.
    QTabletEvent event(type, Pen(), position, widget->mapToGlobal(position), pressure, xTilt, yTilt, 0, 0, 0,
                       Qt::NoModifier, button, buttons);
    return QCoreApplication::sendEvent(widget, &event);
}

bool Touch(QWidget* widget, QEvent::Type type, const std::vector<Contact>& contacts, uint64_t timestampMs) {
    QList<QEventPoint> points;
    for (const Contact& c : contacts)
        points.append(QEventPoint(c.Id, c.State, c.Position, widget->mapToGlobal(c.Position)));
    QTouchEvent event(type, TouchScreen(), Qt::NoModifier, points);
    event.setTimestamp(timestampMs);
    return QCoreApplication::sendEvent(widget, &event);
}

// Example: fingers 2 puts ids 0 and 1 at (100,100) and (140,100), begins at 5000 ms and ends at
// 5000 + liftMs; the fixed base keeps both timestamps well above zero.
void Tap(QWidget* widget, int fingers, uint64_t liftMs) {
    constexpr uint64_t kDownMs = 5000;
    std::vector<Contact> down, up;
    for (int i = 0; i < fingers; ++i) {
        const QPointF at(100.0 + 40 * i, 100);
        down.push_back({i, QEventPoint::State::Pressed, at});
        up.push_back({i, QEventPoint::State::Released, at});
    }
    Touch(widget, QEvent::TouchBegin, down, kDownMs);
    Touch(widget, QEvent::TouchEnd, up, kDownMs + liftMs);
}

bool Key(QObject* target, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
         uint32_t nativeScanCode, bool autoRepeat) {
    // The native virtual key and modifiers are 0 and the text is empty.
    QKeyEvent event(type, key, modifiers, nativeScanCode, 0, 0, QString(), autoRepeat);
    return QCoreApplication::sendEvent(target, &event);
}

} // namespace KVTestPointer
