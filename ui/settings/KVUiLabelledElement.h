// The item of every settings list: a glyph text, a label and a hidden number the owning page chooses and
// reads back on selection. Lists of them are observable vectors that report every change, so a model
// adapter (KVUiLabelledElementModel) and the page itself can follow them.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

class KVUiLabelledElement {
public:
    KVUiLabelledElement(QString icon, QString label, uint32_t index)
        : m_Icon(std::move(icon)), m_Label(std::move(label)), m_ItemIndex(index) {}

    // One icon-font code point (see KVFontIcon), or empty for no glyph.
    const QString& Icon() const { return m_Icon; }
    void Icon(const QString& icon) { m_Icon = icon; }
    const QString& Label() const { return m_Label; }
    void Label(const QString& label) { m_Label = label; }
    // Fixed at construction.
    uint32_t ItemIndexGet() const { return m_ItemIndex; }

private:
    QString m_Icon;
    QString m_Label;
    const uint32_t m_ItemIndex;
};

using KVUiLabelledElementPtr = std::shared_ptr<KVUiLabelledElement>;

// UI thread only. Items are shared by reference: selection works by identity.
class KVUiLabelledElementVector : public QObject {
    Q_OBJECT

public:
    enum KV_VECTOR_CHANGE : int {
        KV_VECTOR_RESET = 0,
        KV_VECTOR_ITEM_INSERTED,
        KV_VECTOR_ITEM_REMOVED,
        KV_VECTOR_ITEM_CHANGED
    };
    Q_ENUM(KV_VECTOR_CHANGE)

    explicit KVUiLabelledElementVector(QObject* parent = nullptr) : QObject(parent) {}

    uint32_t Size() const { return static_cast<uint32_t>(m_Items.size()); }
    // Null past the end.
    KVUiLabelledElementPtr GetAt(uint32_t index) const;
    // The first item past the end: a stored position the list does not have shows its first choice.
    KVUiLabelledElementPtr GetAtOrFirst(uint32_t index) const;
    // False when the item is not in the vector (by identity).
    bool IndexOf(const KVUiLabelledElementPtr& item, uint32_t& index) const;

    void Append(KVUiLabelledElementPtr item);
    // Out-of-range positions change nothing.
    void InsertAt(uint32_t index, KVUiLabelledElementPtr item);
    void SetAt(uint32_t index, KVUiLabelledElementPtr item);
    void RemoveAt(uint32_t index);
    void Clear();

signals:
    // After the change; index is the position changed (0 for a reset).
    void VectorChanged(KVUiLabelledElementVector::KV_VECTOR_CHANGE change, uint32_t index);

private:
    std::vector<KVUiLabelledElementPtr> m_Items;
};

using KVUiLabelledElementVectorPtr = std::shared_ptr<KVUiLabelledElementVector>;

// A list of choices without glyphs, each item's hidden number its position.
KVUiLabelledElementVectorPtr KVUiLabelledElementsMake(std::initializer_list<const char*> labels);
