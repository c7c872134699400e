// test-labels: ui
#include "support/KVUiTestApp.h"
#include "ui/main/viewmodels/KVViewConnectionConverters.h"
#include "ui/main/viewmodels/KVViewModelConnection.h"
#include "ui/main/widgets/KVTreeView.h"

#include <QIcon>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a discovery entry with a fixed port; ttl defaults to 20 and the OS code to 10 unless a
// test sets them.
KVDiscoveryEntry Entry(const std::string& name, uint32_t ip, uint32_t flags = 0, int8_t ttl = 20,
                       uint32_t osCode = 10) {
    KVDiscoveryEntry e(name, ip, 28252, flags, osCode);
    e.TimeToLive = ttl;
    return e;
}

// Tree rows are KVTreeViewNode items; qobject_cast gives null when the row's content is not a
// server node.
const KVViewConnectionNode* Server(const QTreeWidgetItem* item) {
    return qobject_cast<const KVViewConnectionNode*>(static_cast<const KVTreeViewNode*>(item)->Content());
}

const KVViewConnectionItem* Address(const QTreeWidgetItem* item) {
    return qobject_cast<const KVViewConnectionItem*>(static_cast<const KVTreeViewNode*>(item)->Content());
}

// m_Tree is declared first because m_Model takes its address; the spy counts each PropertyChanged
// the model raises.
class KVViewModelConnectionTest : public ::testing::Test {
protected:
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int i = 0; i < m_Tree.topLevelItemCount(); ++i)
            names.push_back(Server(m_Tree.topLevelItem(i))->Label().toStdString());
        return names;
    }

    QTreeWidget m_Tree;
    KVViewModelConnection m_Model{&m_Tree};
    QSignalSpy m_Changed{&m_Model, &KVViewModelConnection::PropertyChanged};
};

// Lifetimes map to indices 0 to 16: 0 and 1 both give 0, negatives give 0, 20 and above give 16,
// and the steps 6 to 7 and 13 to 14 share an index (5 and 11).
TEST(KVViewModelConnectionColor, LifetimeToIndex) {
    struct Case {
        int ttl;
        int index;
    };
    const Case cases[] = {{0, 0},   {1, 0},    {2, 1},   {3, 2},   {4, 3},   {5, 4},   {6, 5},
                          {7, 5},   {8, 6},    {9, 7},   {10, 8},  {11, 9},  {12, 10}, {13, 11},
                          {14, 11}, {15, 12},  {16, 13}, {17, 14}, {18, 15}, {19, 16}, {20, 16},
                          {26, 16}, {127, 16}, {-1, 0},  {-128, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(KVViewModelConnection::HealthColorIndexGet(c.ttl), c.index) << c.ttl;
    // Brushes at ttl 1 and 20 are the two ends of the scale, and ttl 10 lies between them.
    EXPECT_EQ(KVViewModelConnection::HealthColorBrushCreate(1)->color().rgba(), 0xFFFF0000u);
    EXPECT_EQ(KVViewModelConnection::HealthColorBrushCreate(20)->color().rgba(), 0xFF0D9E00u);
    EXPECT_EQ(KVViewModelConnection::HealthColorBrushCreate(10)->color().rgba(), 0xFFA09E00u);
}

TEST_F(KVViewModelConnectionTest, TreeGrowsAndReplacesAServerWhoseFlagsChanged) {
    m_Model.Update({Entry("Office", 0x0A000001, 0, 1)});
    ASSERT_EQ(m_Tree.topLevelItemCount(), 1);
    QTreeWidgetItem* server = m_Tree.topLevelItem(0);
    EXPECT_TRUE(server->isExpanded());
    EXPECT_EQ(Server(server)->Label(), "Office");
    EXPECT_EQ(Server(server)->OsText(), "(Windows 11)");
    ASSERT_EQ(server->childCount(), 1);
    const KVViewConnectionItem* first = Address(server->child(0));
    EXPECT_EQ(first->IpAddress(), 0x0A000001u);
    EXPECT_EQ(first->HealthColor()->color().rgba(), 0xFFFF0000u);
    // ConnectionsEmpty is true once the tree has a server, and the first server raises one change.
    EXPECT_TRUE(m_Model.ConnectionsEmpty());
    EXPECT_EQ(m_Changed.count(), 1);

    // Same name, another address: a second row. Same address: a new colour on the same row. A new OS
    // text alone changes nothing. Another letter case is another server.
    m_Model.Update({Entry("Office", 0x0A000002), Entry("Office", 0x0A000001, 0, 20, 8), Entry("office", 3)});
    ASSERT_EQ(m_Tree.topLevelItemCount(), 2);
    ASSERT_EQ(m_Tree.topLevelItem(0), server);
    ASSERT_EQ(server->childCount(), 2);
    EXPECT_EQ(Address(server->child(0)), first);
    EXPECT_EQ(first->HealthColor()->color().rgba(), 0xFF0D9E00u);
    EXPECT_EQ(Address(server->child(1))->IpAddress(), 0x0A000002u);
    EXPECT_EQ(Server(server)->OsText(), "(Windows 11)");
    // Still one: the further rows and servers raise no new change.
    EXPECT_EQ(m_Changed.count(), 1);

    // New flags: the node is replaced and holds only the reporting address, at the end in mode 0.
    m_Model.Update({Entry("Office", 0x0A000002, KV_SERVER_FLAG_ENCRYPTION)});
    ASSERT_EQ(m_Tree.topLevelItemCount(), 2);
    // The replaced node goes to the end under sort mode 0, arrival order, so "office" now comes
    // first.
    EXPECT_EQ(Names(), (std::vector<std::string>{"office", "Office"}));
    QTreeWidgetItem* replaced = m_Tree.topLevelItem(1);
    EXPECT_EQ(Server(replaced)->Flags(), KV_SERVER_FLAG_ENCRYPTION);
    EXPECT_TRUE(replaced->isExpanded());
    ASSERT_EQ(replaced->childCount(), 1);
    EXPECT_EQ(Address(replaced->child(0))->IpAddress(), 0x0A000002u);
}

TEST_F(KVViewModelConnectionTest, SortOrders) {
    struct Case {
        uint32_t mode;
        std::vector<std::string> arrivals;
        std::vector<std::string> order;
    };
    // Mode 0 keeps arrival order, mode 1 sorts ascending and mode 2 descending, both ignoring
    // letter case.
    const Case cases[] = {
        {0, {"beta", "Alpha", "gamma"}, {"beta", "Alpha", "gamma"}},
        {1, {"beta", "Alpha", "gamma"}, {"Alpha", "beta", "gamma"}},
        {2, {"beta", "Alpha", "gamma"}, {"gamma", "beta", "Alpha"}},
        // A prefix sorts before the longer name.
        {1, {"abc", "ab", "abcd"}, {"ab", "abc", "abcd"}},
        {2, {"abc", "ab", "abcd"}, {"abcd", "abc", "ab"}},
        // Equal but for letter case: the newcomer goes first.
        {1, {"Alpha", "alpha", "ALPHA"}, {"ALPHA", "alpha", "Alpha"}},
        {2, {"b", "Alpha", "alpha"}, {"b", "alpha", "Alpha"}},
    };
    for (const Case& c : cases) {
        m_Model.Clear();
        m_Model.SortModeSet(c.mode);
        // Each name gets its own address, starting at 1, and arrives in its own update.
        uint32_t ip = 1;
        for (const std::string& name : c.arrivals)
            m_Model.Update({Entry(name, ip++)});
        EXPECT_EQ(Names(), c.order) << c.mode << " " << c.arrivals[0];
    }
}

TEST_F(KVViewModelConnectionTest, ServerFlagsOfAnAddress) {
    m_Model.Update({Entry("first", 0x0A000001, 0x08), Entry("second", 0x0A000002, 0x10),
                    Entry("second", 0x0A000001, 0x10)});
    struct Case {
        uint32_t ip;
        bool found;
        uint32_t flags;
    };
    // An address under two servers answers with the first in tree order.
    const Case cases[] = {{0x0A000001, true, 0x08}, {0x0A000002, true, 0x10}, {0x0A000003, false, 0xDEAD}};
    for (const Case& c : cases) {
        // Preset so that a miss can be seen to leave the flags unwritten.
        uint32_t flags = 0xDEAD;
        EXPECT_EQ(m_Model.ServerFlagsGet(c.ip, flags), c.found) << c.ip;
        EXPECT_EQ(flags, c.flags) << c.ip;
    }
}

TEST_F(KVViewModelConnectionTest, ConnectionsEmptyMeansTheTreeHasServers) {
    // An empty update on an empty tree leaves the property false and raises nothing.
    m_Model.Update({});
    EXPECT_FALSE(m_Model.ConnectionsEmpty());
    EXPECT_EQ(m_Changed.count(), 0);
    m_Model.Update({Entry("a", 1)});
    m_Model.Update({});
    EXPECT_TRUE(m_Model.ConnectionsEmpty());
    ASSERT_EQ(m_Changed.count(), 1);
    EXPECT_EQ(m_Changed.at(0).at(0).toString(), "ConnectionsEmpty");
    // A selected address row must not stay selected after Clear, which sets the property back and
    // announces it once; a second Clear on the empty tree raises nothing.
    m_Tree.setCurrentItem(m_Tree.topLevelItem(0)->child(0));
    m_Model.Clear();
    EXPECT_EQ(m_Tree.topLevelItemCount(), 0);
    EXPECT_TRUE(m_Tree.selectedItems().isEmpty());
    EXPECT_FALSE(m_Model.ConnectionsEmpty());
    EXPECT_EQ(m_Changed.count(), 2);
    m_Model.Clear();
    EXPECT_EQ(m_Changed.count(), 2);
}

// A change is raised only when the brush object differs: the same brush twice raises one, a new
// brush of the same colour raises another, and null twice raises one more.
TEST(KVViewConnectionItem, HealthColorAnnouncesAnotherBrushOnly) {
    KVViewConnectionItem item;
    QSignalSpy changed(&item, &KVViewConnectionItem::PropertyChanged);
    const KVBrush red = KVViewModelConnection::HealthColorBrushCreate(1);
    item.HealthColorSet(red);
    item.HealthColorSet(red);
    EXPECT_EQ(changed.count(), 1);
    // Same colour, another brush.
    item.HealthColorSet(KVViewModelConnection::HealthColorBrushCreate(1));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toString(), "HealthColor");
    item.HealthColorSet(nullptr);
    item.HealthColorSet(nullptr);
    EXPECT_EQ(changed.count(), 3);
}

// Flag 0x10 picks the encrypted icon and 0x08 makes no difference; the converted icon must load
// from its resource, so its pixmap is not null.
TEST(KVViewConnectionConverters, ValuesToIconsAndTexts) {
    KVViewConnectionImageSelector images;
    const struct {
        uint32_t flags;
        const char* uri;
    } icons[] = {{0, ":/Assets/icon_hostname.svg"},
                 {0x08, ":/Assets/icon_hostname.svg"},
                 {0x10, ":/Assets/icon_hostname_enc.svg"},
                 {0x18, ":/Assets/icon_hostname_enc.svg"}};
    for (const auto& c : icons) {
        EXPECT_EQ(KVViewConnectionImageSelector::UriGet(c.flags), c.uri) << c.flags;
        const QVariant icon = images.Convert(QVariant::fromValue(c.flags));
        ASSERT_EQ(icon.metaType().id(), QMetaType::QIcon) << c.flags;
        EXPECT_FALSE(icon.value<QIcon>().pixmap(24, 24).isNull()) << "resource missing for " << c.uri;
    }
    KVViewConnectionIpConverter addresses;
    // A packed u32 address converts to dotted form, most significant byte first.
    EXPECT_EQ(addresses.Convert(QVariant::fromValue(0xC0A80001u)).toString(), "192.168.0.1");
    // Only a u32 converts; nothing converts back.
    for (const KVValueConverter* converter :
         {static_cast<const KVValueConverter*>(&images), static_cast<const KVValueConverter*>(&addresses)}) {
        EXPECT_FALSE(converter->Convert(QVariant()).isValid());
        EXPECT_FALSE(converter->Convert(QVariant(7)).isValid());
        EXPECT_FALSE(converter->Convert(QVariant(QStringLiteral("7"))).isValid());
        EXPECT_FALSE(converter->ConvertBack(QVariant::fromValue(7u)).isValid());
    }
}

// The server template goes only to nodes holding a KVViewConnectionNode; every other row, even a
// plain QTreeWidgetItem, gets the address template, and calling the returned template records
// which one was chosen.
TEST(KVConnectionTreeViewItemSelector, ServerNodesGetTheServerTemplate) {
    KVConnectionTreeViewItemSelector selector;
    std::string chosen;
    selector.ConnectionNodeDataTemplateSet([&](KVTreeViewNode*) {
        chosen = "server";
        return nullptr;
    });
    selector.ConnectionItemDataTemplateSet([&](KVTreeViewNode*) {
        chosen = "address";
        return nullptr;
    });
    KVTreeViewNode server(std::make_unique<KVViewConnectionNode>());
    KVTreeViewNode address(std::make_unique<KVViewConnectionItem>());
    KVTreeViewNode other(std::make_unique<QObject>());
    QTreeWidgetItem plain;
    const struct {
        QTreeWidgetItem* item;
        const char* chosen;
    } cases[] = {{&server, "server"}, {&address, "address"}, {&other, "address"}, {&plain, "address"}};
    for (const auto& c : cases) {
        chosen.clear();
        selector.SelectTemplateCore(c.item)(nullptr);
        EXPECT_EQ(chosen, c.chosen);
    }
}

} // namespace
