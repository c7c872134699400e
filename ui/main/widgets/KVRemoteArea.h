// The input surface of a page's remote control, which also reports the double tap that offers to start
// it. Touch and pen taps reach it as Qt's synthesised mouse events while remote control is off.
#pragma once

#include <QPointF>
#include <QWidget>

class KVRemoteArea : public QWidget {
    Q_OBJECT

public:
    explicit KVRemoteArea(QWidget* parent = nullptr) : QWidget(parent) {}

signals:
    // Position relative to this element.
    void DoubleTapped(QPointF position);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
