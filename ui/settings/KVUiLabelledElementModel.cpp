/*
 * Shows a KVUiLabelledElementVector in a combo box through a list model that keeps its own copy of
 * the rows. The vector signals only after it has changed, so the copy lets the model bracket each
 * insert or removal with Qt's begin and end calls around rows that still match the old state.
 * KVUiLabelledComboBind gives the combo a new model owned by the combo and selects the given item.
 * KVUiLabelledComboOnSelected turns each new row into its item for the page.
 */
#include "ui/settings/KVUiLabelledElementModel.h"

#include "ui/main/widgets/KVFontIcon.h"
#include "ui/main/widgets/KVOverlayStyle.h"

#include <QComboBox>
#include <QIcon>

KVUiLabelledElementModel::KVUiLabelledElementModel(KVUiLabelledElementVectorPtr items, QObject* parent)
    : QAbstractListModel(parent), m_Items(std::move(items)) {
    for (uint32_t i = 0; i < m_Items->Size(); ++i)
        m_Rows.push_back(m_Items->GetAt(i));
    connect(m_Items.get(), &KVUiLabelledElementVector::VectorChanged, this,
            &KVUiLabelledElementModel::OnVectorChanged);
}

KVUiLabelledElementPtr KVUiLabelledElementModel::ItemAt(int row) const {
    if (row < 0 || row >= static_cast<int>(m_Rows.size()))
        return nullptr;
    return m_Rows[static_cast<size_t>(row)];
}

int KVUiLabelledElementModel::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no child rows.
    return parent.isValid() ? 0 : static_cast<int>(m_Rows.size());
}

QVariant KVUiLabelledElementModel::data(const QModelIndex& index, int role) const {
    const KVUiLabelledElementPtr item =
        index.isValid() && index.column() == 0 ? ItemAt(index.row()) : nullptr;
    if (!item)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return item->Label();
    case Qt::DecorationRole: {
        if (item->Icon().isEmpty())
            return QVariant();
        // Only the first character of the glyph text is looked up; a character with no icon name
        // shows no icon.
        const QString name = KVFontIcon::IconNameFor(item->Icon().at(0).unicode());
        return name.isEmpty() ? QVariant() : QVariant(KVThemeIconAtSize(name, m_IconSize));
    }
    case KV_ROLE_ITEM_INDEX:
        return item->ItemIndexGet();
    case KV_ROLE_ICON_TEXT:
        return item->Icon();
    default:
        return QVariant();
    }
}

void KVUiLabelledElementModel::OnVectorChanged(KVUiLabelledElementVector::KV_VECTOR_CHANGE change,
                                               uint32_t index) {
    const int row = static_cast<int>(index);
    switch (change) {
    case KVUiLabelledElementVector::KV_VECTOR_ITEM_INSERTED:
        // A position past the copy's end cannot be inserted at, so the copy is rebuilt from the
        // vector below instead.
        if (index > m_Rows.size())
            break;
        beginInsertRows(QModelIndex(), row, row);
        m_Rows.insert(m_Rows.begin() + row, m_Items->GetAt(index));
        endInsertRows();
        return;
    case KVUiLabelledElementVector::KV_VECTOR_ITEM_REMOVED:
        if (index >= m_Rows.size())
            break;
        beginRemoveRows(QModelIndex(), row, row);
        m_Rows.erase(m_Rows.begin() + row);
        endRemoveRows();
        return;
    case KVUiLabelledElementVector::KV_VECTOR_ITEM_CHANGED:
        if (index >= m_Rows.size())
            break;
        m_Rows[index] = m_Items->GetAt(index);
        emit dataChanged(this->index(row), this->index(row));
        return;
    case KVUiLabelledElementVector::KV_VECTOR_RESET:
        break;
    }
    // A reset, or a change the copy cannot follow: take the whole vector again.
    beginResetModel();
    m_Rows.clear();
    for (uint32_t i = 0; i < m_Items->Size(); ++i)
        m_Rows.push_back(m_Items->GetAt(i));
    endResetModel();
}

void KVUiLabelledComboBind(QComboBox* combo, const KVUiLabelledElementVectorPtr& items,
                           const KVUiLabelledElementPtr& selected) {
    combo->setModel(new KVUiLabelledElementModel(items, combo));
    uint32_t row = 0;
    // A selected item not in the list, or a null one, leaves the combo with no current row.
    combo->setCurrentIndex(items->IndexOf(selected, row) ? static_cast<int>(row) : -1);
}

void KVUiLabelledComboOnSelected(QComboBox* combo, QObject* context,
                                 std::function<void(const KVUiLabelledElementPtr&)> onSelected) {
    QObject::connect(combo, &QComboBox::currentIndexChanged, context,
                     [combo, onSelected = std::move(onSelected)](int row) {
                         auto* model = qobject_cast<KVUiLabelledElementModel*>(combo->model());
                         // A row of -1, as when the combo is emptied or reset, or a model of
                         // another type, finds no item and calls nothing.
                         if (KVUiLabelledElementPtr item = model != nullptr ? model->ItemAt(row) : nullptr)
                             onSelected(item);
                     });
}
