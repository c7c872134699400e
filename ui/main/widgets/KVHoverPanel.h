// A layout panel that reports the pointer entering and leaving it. Clicks pass through to its parent.
#pragma once

#include <QWidget>

class KVHoverPanel : public QWidget {
    Q_OBJECT

public:
    explicit KVHoverPanel(QWidget* parent = nullptr) : QWidget(parent) {}

signals:
    void PointerEntered();
    void PointerExited();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
