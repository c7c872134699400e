// A labelled-item vector as a Qt list model, for the list views and combo boxes of the settings pages:
// the label as display text, the glyph as its theme icon (and as text), the hidden number. It keeps its
// own copy of the rows, so the begin/end notifications Qt needs wrap each reported change exactly.
#pragma once

#include "ui/settings/KVUiLabelledElement.h"

#include <QAbstractListModel>

#include <functional>
#include <vector>

class QComboBox;

class KVUiLabelledElementModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum KV_ROLE : int {
        KV_ROLE_ITEM_INDEX = Qt::UserRole,
        KV_ROLE_ICON_TEXT,
    };

    explicit KVUiLabelledElementModel(KVUiLabelledElementVectorPtr items, QObject* parent = nullptr);

    // The edge of the drawn glyph icon in logical pixels.
    void IconSizeSet(int size) { m_IconSize = size; }

    // The item shown in that row; null for an invalid row.
    KVUiLabelledElementPtr ItemAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void OnVectorChanged(KVUiLabelledElementVector::KV_VECTOR_CHANGE change, uint32_t index);

    KVUiLabelledElementVectorPtr m_Items;
    std::vector<KVUiLabelledElementPtr> m_Rows;
    int m_IconSize = 16;
};

// A combo box over the items, showing the given one (nothing when it is not in the list).
void KVUiLabelledComboBind(QComboBox* combo, const KVUiLabelledElementVectorPtr& items,
                           const KVUiLabelledElementPtr& selected);
// The item of every row chosen afterwards, by the user or the program; a cleared choice reports nothing.
void KVUiLabelledComboOnSelected(QComboBox* combo, QObject* context,
                                 std::function<void(const KVUiLabelledElementPtr&)> onSelected);
