// The settings page's list of entries. Most entries are places: the selection follows the cursor, as in
// any list. An action entry is no place: the cursor can rest on it while the selection stays on the place
// shown, and it acts only when activated (a click, Enter or Space), never when the cursor passes over it.
#pragma once

#include <QListView>

class KVNavigationList : public QListView {
    Q_OBJECT

public:
    explicit KVNavigationList(QWidget* parent = nullptr);

    // The row of the action entry; -1 for none.
    void ActionRowSet(int row) { m_ActionRow = row; }

signals:
    // The action entry was clicked, or Enter or Space was pressed with the cursor on it.
    void ActionActivated(const QModelIndex& index);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool PrivateIsAction(const QModelIndex& index) const;

    int m_ActionRow = -1;
};
