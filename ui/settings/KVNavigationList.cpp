/*
 * selectionCommand answers NoUpdate for the action row, so a click or an arrow key only moves the
 * cursor onto it. The clicked signal and keyPressEvent turn its activation into ActionActivated.
 */
#include "ui/settings/KVNavigationList.h"

#include <QKeyEvent>

KVNavigationList::KVNavigationList(QWidget* parent) : QListView(parent) {
    // Emitted once the view is done with the click, so a handler may move the cursor itself.
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (PrivateIsAction(index))
            emit ActionActivated(index);
    });
}

QItemSelectionModel::SelectionFlags KVNavigationList::selectionCommand(const QModelIndex& index,
                                                                       const QEvent* event) const {
    if (PrivateIsAction(index))
        return QItemSelectionModel::NoUpdate;
    return QListView::selectionCommand(index, event);
}

void KVNavigationList::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The keypad modifier is dropped, so the keypad's Enter counts like the main Enter key.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
        modifiers == Qt::NoModifier && PrivateIsAction(currentIndex())) {
        emit ActionActivated(currentIndex());
        event->accept();
        return;
    }
    // Every other key, and Enter or Space off the action row, keeps the list's usual handling.
    QListView::keyPressEvent(event);
}

bool KVNavigationList::PrivateIsAction(const QModelIndex& index) const {
    // With m_ActionRow at -1, no valid index matches.
    return index.isValid() && index.row() == m_ActionRow;
}
