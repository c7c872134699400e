/*
 * Keeps the server tree in step with discovery reports. Update handles each entry in turn under
 * the lock. A server is found by name among the top-level nodes. A new name is inserted with one
 * address child at its sorted place, and a change of flags replaces the node. Otherwise the
 * address child is added, or its health colour is refreshed from the report's time to live through
 * a 17-entry table. Clear empties the tree under the same lock.
 */
#include "ui/main/viewmodels/KVViewModelConnection.h"

#include "ui/main/widgets/KVTreeView.h"

#include <QTreeWidget>

#include <algorithm>

// Indexed only through HealthColorIndexGet, which keeps the index within 0 to 16.
const std::array<QRgb, 17> KVHealthColorTable = {
    0xFFFF0000, 0xFFFF2000, 0xFFFF4000, 0xFFFF6000, 0xFFFF8000, 0xFFFF9E00,
    0xFFE09E00, 0xFFC09E00, 0xFFA09E00, 0xFF809E00, 0xFF609E00, 0xFF409E00,
    0xFF209E00, 0xFF009E00, 0xFF0D9E00, 0xFF0D9E00, 0xFF0D9E00,
};

namespace {

QString Text(const std::string& text) {
    // The size is passed explicitly, so text with embedded zero bytes is converted in full.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One lower-case unit per UTF-16 unit, so lengths and positions stay those of the original.
QString LowerPerUnit(const QString& text) {
    QString lower = text;
    for (QChar& unit : lower)
        unit = unit.toLower();
    return lower;
}

KVTreeViewNode* NodeOf(QTreeWidgetItem* item) {
    // Only user-type items are treated as tree-view nodes; any other item, and null, gives null
    // rather than a wrong cast.
    return item != nullptr && item->type() == QTreeWidgetItem::UserType ? static_cast<KVTreeViewNode*>(item)
                                                                        : nullptr;
}

template <typename T>
T* ContentOf(QTreeWidgetItem* item) {
    KVTreeViewNode* node = NodeOf(item);
    // Null when the item is not a node or its content is of another class, which lets callers tell
    // servers from addresses.
    return node != nullptr ? qobject_cast<T*>(node->Content()) : nullptr;
}

// The node owns its content. Callers release the node into the tree.
std::unique_ptr<KVTreeViewNode> AddressNodeCreate(uint32_t ip, const KVBrush& brush) {
    auto item = std::make_unique<KVViewConnectionItem>();
    item->IpAddressSet(ip);
    item->HealthColorSet(brush);
    return std::make_unique<KVTreeViewNode>(std::move(item));
}

} // namespace

void KVViewConnectionItem::HealthColorSet(KVBrush value) {
    // Compared before storing, so an unchanged brush emits nothing.
    if (value == m_HealthColor)
        return;
    m_HealthColor = std::move(value);
    emit PropertyChanged(QStringLiteral("HealthColor"));
}

KVViewModelConnection::KVViewModelConnection(QTreeWidget* treeView) : m_TreeView(treeView) {}

void KVViewModelConnection::ConnectionsEmptySet(bool value) {
    if (value == m_ConnectionsEmpty)
        return;
    m_ConnectionsEmpty = value;
    emit PropertyChanged(QStringLiteral("ConnectionsEmpty"));
}

// Times to live map linearly onto 17 steps: 10 gives 850 / 100 = 8, 20 gives 17 and is clamped to
// 16, and any negative value gives 0.
int KVViewModelConnection::HealthColorIndexGet(int timeToLive) {
    // In int: a lifetime from the network can never index outside the table.
    const int index = (timeToLive * 5 * 17) / 100;
    return std::clamp(index, 0, static_cast<int>(KVHealthColorTable.size()) - 1);
}

KVBrush KVViewModelConnection::HealthColorBrushCreate(int timeToLive) {
    return std::make_shared<const QBrush>(
        QColor::fromRgba(KVHealthColorTable[HealthColorIndexGet(timeToLive)]));
}

void KVViewModelConnection::Update(const std::vector<KVDiscoveryEntry>& entries) {
    // The lock covers the whole batch, so Clear cannot run between two entries.
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const KVDiscoveryEntry& entry : entries)
        ServerAddOrUpdate(entry);
    // After the batch the flag is true while the tree has at least one top-level item.
    ConnectionsEmptySet(m_TreeView->topLevelItemCount() != 0);
}

void KVViewModelConnection::Clear() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_TreeView->clearSelection();
    m_TreeView->clear();
    ConnectionsEmptySet(false);
}

bool KVViewModelConnection::ServerFlagsGet(uint32_t ip, uint32_t& flags) const {
    // The first server holding a child with this address wins. If the address appears under two
    // servers, the earlier top-level row's flags are returned. flags is left untouched when the
    // result is false.
    for (int i = 0; i < m_TreeView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* server = m_TreeView->topLevelItem(i);
        for (int j = 0; j < server->childCount(); ++j) {
            const KVViewConnectionItem* item = ContentOf<KVViewConnectionItem>(server->child(j));
            if (item == nullptr || item->IpAddress() != ip)
                continue;
            if (const KVViewConnectionNode* node = ContentOf<KVViewConnectionNode>(server)) {
                flags = node->Flags();
                return true;
            }
        }
    }
    return false;
}

void KVViewModelConnection::ServerAddOrUpdate(const KVDiscoveryEntry& entry) {
    ConnectionsEmptySet(true);
    const QString name = Text(entry.Name);
    // The brush is made once and used by whichever node this entry updates or creates.
    const KVBrush brush = HealthColorBrushCreate(entry.TimeToLive);
    KVTreeViewNode* server = nullptr;
    if (!PrivateServerNodeFind(name, server)) {
        PrivateServerNodeInsert(name, entry.Flags, entry.IpAddress, Text(entry.OsText), brush);
        return;
    }
    const KVViewConnectionNode* content = qobject_cast<const KVViewConnectionNode*>(server->Content());
    // A server whose flags changed is rebuilt rather than edited, and it goes to its sorted place
    // again.
    if (content->Flags() != entry.Flags) {
        // The new node carries only this address; the others come back with their next reports.
        delete m_TreeView->takeTopLevelItem(m_TreeView->indexOfTopLevelItem(server));
        PrivateServerNodeInsert(name, entry.Flags, entry.IpAddress, Text(entry.OsText), brush);
        return;
    }
    KVViewConnectionItem* item = nullptr;
    // A known address only has its colour refreshed. An unknown address is added as a new last
    // child.
    if (PrivateAddressItemFind(server, entry.IpAddress, item)) {
        item->HealthColorSet(brush);
        return;
    }
    server->addChild(AddressNodeCreate(entry.IpAddress, brush).release());
}

bool KVViewModelConnection::PrivateServerNodeFind(const QString& name, KVTreeViewNode*& node) const {
    // Names are compared exactly, case included. Sorting ignores case, but finding does not.
    for (int i = 0; i < m_TreeView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_TreeView->topLevelItem(i);
        const KVViewConnectionNode* content = ContentOf<KVViewConnectionNode>(item);
        if (content != nullptr && content->Label() == name) {
            node = NodeOf(item);
            return true;
        }
    }
    return false;
}

bool KVViewModelConnection::PrivateAddressItemFind(const KVTreeViewNode* server, uint32_t ip,
                                                   KVViewConnectionItem*& item) const {
    for (int i = 0; i < server->childCount(); ++i) {
        KVViewConnectionItem* content = ContentOf<KVViewConnectionItem>(server->child(i));
        if (content != nullptr && content->IpAddress() == ip) {
            item = content;
            return true;
        }
    }
    return false;
}

void KVViewModelConnection::PrivateServerNodeInsert(const QString& name, uint32_t flags, uint32_t ip,
                                                    const QString& osText, const KVBrush& brush) {
    // With no sort mode the index is not computed and the node is appended.
    uint32_t index = 0;
    if (m_SortMode != KV_SORT_NONE)
        PrivateInsertPositionGet(name, m_SortMode == KV_SORT_ASCENDING, index);
    auto content = std::make_unique<KVViewConnectionNode>();
    content->LabelSet(name);
    content->FlagsSet(flags);
    content->OsTextSet(osText);
    auto server = std::make_unique<KVTreeViewNode>(std::move(content));
    // A new server starts with only the reported address.
    server->addChild(AddressNodeCreate(ip, brush).release());
    KVTreeViewNode* node = server.release();
    // An index at or past the end appends, which covers an empty tree and a name that sorts last.
    if (m_SortMode != KV_SORT_NONE && index < static_cast<uint32_t>(m_TreeView->topLevelItemCount()))
        m_TreeView->insertTopLevelItem(static_cast<int>(index), node);
    else
        m_TreeView->addTopLevelItem(node);
    // Qt expands only an item that is in a tree.
    node->setExpanded(true);
}

bool KVViewModelConnection::PrivateInsertPositionGet(const QString& name, bool ascending,
                                                     uint32_t& index) const {
    // Both sides are lowered unit by unit, so the order ignores case and the lengths stay
    // comparable.
    const QString lowerName = LowerPerUnit(name);
    uint32_t count = 0;
    for (int i = 0; i < m_TreeView->topLevelItemCount(); ++i) {
        const KVViewConnectionNode* content = ContentOf<KVViewConnectionNode>(m_TreeView->topLevelItem(i));
        if (content == nullptr)
            continue;
        const QString lowerLabel = LowerPerUnit(content->Label());
        const qsizetype shorter = std::min(lowerName.size(), lowerLabel.size());
        int order = 0; // sign of name against label
        // The comparison goes by UTF-16 unit value. When one name is a prefix of the other, the
        // shorter sorts first, so "ab" comes before "abc".
        for (qsizetype k = 0; k < shorter && order == 0; ++k) {
            if (lowerName[k] != lowerLabel[k])
                order = lowerName[k].unicode() > lowerLabel[k].unicode() ? 1 : -1;
        }
        if (order == 0 && lowerName.size() != lowerLabel.size())
            order = lowerName.size() > lowerLabel.size() ? 1 : -1;
        // Ascending counts the labels that sort before the name, and descending counts those after
        // it. Equal labels are never counted, so a new name goes before its equals. Example,
        // ascending, with labels alpha and Gamma and the name beta: alpha counts and gamma does
        // not, so the index is 1.
        if ((ascending && order > 0) || (!ascending && order < 0))
            ++count;
    }
    index = count;
    // This always succeeds; the count in index is its only result.
    return true;
}
