// Synthetic pointer and key events for the input tests, sent through the application to a widget (so
// event filters see them as they see real ones) with the buttons and timestamps the test chooses.
#pragma once

#include <QEvent>
#include <QEventPoint>
#include <QPointF>

#include <cstdint>
#include <vector>

class QObject;
class QPointingDevice;
class QWidget;

namespace KVTestPointer {

// A touch screen and a pen, made once per process.
QPointingDevice* TouchScreen();
QPointingDevice* Pen();

// Sends and returns what the application returned. Positions are relative to the widget.
bool Mouse(QWidget* widget, QEvent::Type type, QPointF position, Qt::MouseButton button,
           Qt::MouseButtons buttons, uint64_t timestampMs = 0);
// Like Mouse, but the global position is given as such.
bool MouseMoveGlobal(QWidget* widget, QPointF global);
bool Wheel(QWidget* widget, QPoint angleDelta, QPointF position = {});
bool Tablet(QWidget* widget, QEvent::Type type, QPointF position, Qt::MouseButton button,
            Qt::MouseButtons buttons, double pressure = 0.5, float xTilt = 0, float yTilt = 0);

struct Contact {
    int Id = 0;
    QEventPoint::State State = QEventPoint::State::Pressed;
    QPointF Position;
};
bool Touch(QWidget* widget, QEvent::Type type, const std::vector<Contact>& contacts,
           uint64_t timestampMs = 0);
// Puts that many fingers down together in a row 40 units apart from (100, 100) and lifts them together
// liftMs later.
void Tap(QWidget* widget, int fingers, uint64_t liftMs);

bool Key(QObject* target, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
         uint32_t nativeScanCode = 0, bool autoRepeat = false);

} // namespace KVTestPointer
