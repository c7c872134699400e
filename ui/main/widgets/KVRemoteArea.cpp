#include "ui/main/widgets/KVRemoteArea.h"

#include <QMouseEvent>

void KVRemoteArea::mouseDoubleClickEvent(QMouseEvent* event) {
    // Every double tap is taken here, whatever the page then does with it.
    event->accept();
    emit DoubleTapped(event->position());
}
