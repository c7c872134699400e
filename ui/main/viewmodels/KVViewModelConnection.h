// The connect page's server tree: one root node per server name, one child per address at which it
// answered discovery, each address coloured by the time its entry has left to live. The model fills
// the page's tree widget directly and never removes a server by itself.
#pragma once

#include "core/discovery/KVDiscoveryEntry.h"
#include "core/uibridge/KVUiServerFlags.h"

#include <QBrush>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QTreeWidget;
class KVTreeViewNode;

// Compared by object, not by colour: every update makes a new one.
using KVBrush = std::shared_ptr<const QBrush>;

// From red (a lifetime about to end) to green (fresh), as 0xAARRGGBB.
extern const std::array<QRgb, 17> KVHealthColorTable;

// Content of a server node.
class KVViewConnectionNode : public QObject {
    Q_OBJECT

public:
    // Not used by the program.
    QString Icon() const { return m_Icon; }
    void IconSet(const QString& value) { m_Icon = value; }
    QString Label() const { return m_Label; }
    void LabelSet(const QString& value) { m_Label = value; }
    uint32_t Flags() const { return m_Flags; }
    void FlagsSet(uint32_t value) { m_Flags = value; }
    QString OsText() const { return m_OsText; }
    void OsTextSet(const QString& value) { m_OsText = value; }

private:
    QString m_Icon;
    QString m_Label;
    uint32_t m_Flags = 0;
    QString m_OsText;
};

// Content of an address node.
class KVViewConnectionItem : public QObject {
    Q_OBJECT

public:
    // Host order.
    uint32_t IpAddress() const { return m_IpAddress; }
    void IpAddressSet(uint32_t value) { m_IpAddress = value; }
    const KVBrush& HealthColor() const { return m_HealthColor; }
    // The brush already stored (the same object) changes nothing; any other is stored and announced.
    void HealthColorSet(KVBrush value);

signals:
    void PropertyChanged(const QString& name);

private:
    uint32_t m_IpAddress = 0;
    KVBrush m_HealthColor;
};

class KVViewModelConnection : public QObject, public KVUiServerFlags {
    Q_OBJECT
    Q_PROPERTY(bool ConnectionsEmpty READ ConnectionsEmpty WRITE ConnectionsEmptySet NOTIFY PropertyChanged)

public:
    // 0 appends new servers, 1 inserts them in ascending name order, 2 in descending order.
    enum : uint32_t { KV_SORT_NONE = 0, KV_SORT_ASCENDING = 1, KV_SORT_DESCENDING = 2 };

    // The tree is not owned and must outlive the model.
    explicit KVViewModelConnection(QTreeWidget* treeView);

    // Despite the name: true while the tree holds at least one server, false while it is empty.
    bool ConnectionsEmpty() const { return m_ConnectionsEmpty; }
    void ConnectionsEmptySet(bool value);

    uint32_t SortModeGet() const { return m_SortMode; }
    void SortModeSet(uint32_t mode) { m_SortMode = mode; }

    // UI thread. Adds or refreshes a node for every entry, in order; removes nothing.
    void Update(const std::vector<KVDiscoveryEntry>& entries);
    // UI thread. Empties the tree and its selection.
    void Clear();
    // UI thread. The flags of the first server in tree order with an address row for ip (host order);
    // false, with flags untouched, when no row has it.
    bool ServerFlagsGet(uint32_t ip, uint32_t& flags) const override;

    // (TimeToLive x 5 x 17) / 100, limited to the table.
    static int HealthColorIndexGet(int timeToLive);
    static KVBrush HealthColorBrushCreate(int timeToLive);

signals:
    // Raised for "ConnectionsEmpty" only.
    void PropertyChanged(const QString& name);

private:
    void ServerAddOrUpdate(const KVDiscoveryEntry& entry);
    bool PrivateServerNodeFind(const QString& name, KVTreeViewNode*& node) const;
    bool PrivateAddressItemFind(const KVTreeViewNode* server, uint32_t ip, KVViewConnectionItem*& item) const;
    void PrivateServerNodeInsert(const QString& name, uint32_t flags, uint32_t ip, const QString& osText,
                                 const KVBrush& brush);
    bool PrivateInsertPositionGet(const QString& name, bool ascending, uint32_t& index) const;

    QTreeWidget* m_TreeView;
    bool m_ConnectionsEmpty = false;
    std::mutex m_Lock;
    uint32_t m_SortMode = KV_SORT_NONE;
};
