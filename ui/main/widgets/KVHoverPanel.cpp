/*
 * Turns the widget's pointer enter and leave events into the PointerEntered and PointerExited
 * signals.
 */
#include "ui/main/widgets/KVHoverPanel.h"

void KVHoverPanel::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    emit PointerEntered();
}

void KVHoverPanel::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    emit PointerExited();
}
