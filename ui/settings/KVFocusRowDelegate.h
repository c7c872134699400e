// Draws a list's rows and, on the current row of a list that has the keyboard focus, a frame as plain as
// the focus of any other control: two pixels of the highlight colour, of the highlighted text's colour on a
// highlighted row. The style's own mark there is faint enough to pass for no focus.
#pragma once

#include <QStyledItemDelegate>

class KVFocusRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
