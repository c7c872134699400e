/*
 * Keeps a list of shared items and reports each change through VectorChanged after it is made,
 * with the position changed. A write to a position the list does not have returns with neither a
 * change nor a signal.
 */
#include "ui/settings/KVUiLabelledElement.h"

#include <algorithm>

KVUiLabelledElementPtr KVUiLabelledElementVector::GetAt(uint32_t index) const {
    return index < m_Items.size() ? m_Items[index] : nullptr;
}

KVUiLabelledElementPtr KVUiLabelledElementVector::GetAtOrFirst(uint32_t index) const {
    KVUiLabelledElementPtr item = GetAt(index);
    // On an empty list both lookups fail and the result is null.
    return item ? item : GetAt(0);
}

bool KVUiLabelledElementVector::IndexOf(const KVUiLabelledElementPtr& item, uint32_t& index) const {
    const auto it = std::find(m_Items.begin(), m_Items.end(), item);
    if (it == m_Items.end())
        return false;
    index = static_cast<uint32_t>(it - m_Items.begin());
    return true;
}

void KVUiLabelledElementVector::Append(KVUiLabelledElementPtr item) {
    m_Items.push_back(std::move(item));
    // Reports the new last position: appending to three items reports 3.
    emit VectorChanged(KV_VECTOR_ITEM_INSERTED, Size() - 1);
}

void KVUiLabelledElementVector::InsertAt(uint32_t index, KVUiLabelledElementPtr item) {
    // An index equal to the size is allowed and appends at the end.
    if (index > m_Items.size())
        return;
    m_Items.insert(m_Items.begin() + index, std::move(item));
    emit VectorChanged(KV_VECTOR_ITEM_INSERTED, index);
}

void KVUiLabelledElementVector::SetAt(uint32_t index, KVUiLabelledElementPtr item) {
    if (index >= m_Items.size())
        return;
    m_Items[index] = std::move(item);
    emit VectorChanged(KV_VECTOR_ITEM_CHANGED, index);
}

void KVUiLabelledElementVector::RemoveAt(uint32_t index) {
    if (index >= m_Items.size())
        return;
    m_Items.erase(m_Items.begin() + index);
    emit VectorChanged(KV_VECTOR_ITEM_REMOVED, index);
}

void KVUiLabelledElementVector::Clear() {
    m_Items.clear();
    emit VectorChanged(KV_VECTOR_RESET, 0);
}

KVUiLabelledElementVectorPtr KVUiLabelledElementsMake(std::initializer_list<const char*> labels) {
    auto items = std::make_shared<KVUiLabelledElementVector>();
    uint32_t index = 0;
    for (const char* label : labels)
        items->Append(std::make_shared<KVUiLabelledElement>(QString(), QString::fromUtf8(label), index++));
    return items;
}
