/*
 * Paints the row without the style's focus mark, then draws its own frame over it when the row has
 * the focus.
 */
#include "ui/settings/KVFocusRowDelegate.h"

#include <QPainter>

void KVFocusRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QStyleOptionViewItem row(option);
    // Only the copy loses the flag; the check below still reads the caller's option.
    row.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, row, index);
    if ((option.state & QStyle::State_HasFocus) == 0)
        return;
    const bool highlighted = (option.state & QStyle::State_Selected) != 0;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(
        QPen(option.palette.color(highlighted ? QPalette::HighlightedText : QPalette::Highlight), 2));
    painter->setBrush(Qt::NoBrush);
    // The 2-pixel inset keeps the 2-pixel pen inside the row's rectangle.
    painter->drawRoundedRect(QRectF(option.rect).adjusted(2, 2, -2, -2), 3, 3);
    painter->restore();
}
