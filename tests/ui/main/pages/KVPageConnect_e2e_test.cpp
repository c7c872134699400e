// test-labels: ui e2e gl net
// The connect page in the launched application: a server found by discovery, invoked, connected to
// the status page and on to the display page; the exit entry then takes the window's close path.
#include "core/fstm/KVFstm.h"
#include "core/uibridge/KVUiDispatcher.h"
#include "core/uibridge/KVUiManager.h"
#include "support/KVTestAppSurroundings.h"
#include "support/KVUiTestApp.h"
#include "ui/main/app/App.h"
#include "ui/main/pages/KVPageConnect.h"
#include "ui/main/pages/KVPageText.h"

#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr int kWaitMs = 15000;

template <typename F>
bool WaitUntil(F done) {
    return KVUiTestApp::WaitUntil(done, kWaitMs);
}

TEST(KVPageConnectE2e, InvokedAddressConnectsAndExitClosesTheWindow) {
    KVTestAppSurroundings surroundings;
    ASSERT_TRUE(surroundings.Start());
    KVFakeServer& server = surroundings.Server();

    App app;
    ASSERT_TRUE(app.OnLaunched());
    KVUiTestApp::Flush();
    KVUiManager& ui = KVUiManager::GetInstance();
    auto* connect = dynamic_cast<KVPageConnect*>(ui.PageGet(KV_UI_PAGE_CONNECT));
    auto* status = dynamic_cast<KVPageText*>(ui.PageGet(KV_UI_PAGE_TEXT));
    ASSERT_NE(connect, nullptr);
    ASSERT_NE(status, nullptr);
    ASSERT_EQ(app.RootFrameGet()->currentWidget(), connect);

    QTreeWidget* tree = connect->Elements().treeViewServers;
    ASSERT_TRUE(WaitUntil(
        [&] { return tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 1; }));
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "FakeServer");
    QTreeWidgetItem* address = tree->topLevelItem(0)->child(0);
    ASSERT_EQ(address->text(0), "127.0.0.1");
    tree->setFocus();
    tree->setCurrentItem(address);
    QTest::keyClick(tree, Qt::Key_Return);
    // The connect event posted the page switch and the status text; the server's answer comes after them.
    QCoreApplication::sendPostedEvents(KVUiDispatcher::GetInstance().ContextGet());
    EXPECT_EQ(app.RootFrameGet()->currentWidget(), status);
    EXPECT_EQ(status->Elements().textBlockStatus->text(), "Connecting to 127.0.0.1");
    // Leaving the connect page stopped its discovery.
    EXPECT_FALSE(connect->DiscoveryRunningGet());
    std::shared_ptr<KVFakeConnection> link = server.WaitForConnection(kWaitMs);
    ASSERT_TRUE(link);
    ASSERT_TRUE(WaitUntil([&] { return link->PacketCount(0) == 1; }));
    ASSERT_TRUE(
        WaitUntil([] { return KVFstm::GetInstance().StateGet() == KV_FSTM_STATE_CONNECTED_DISPLAY_OFF; }));
    ASSERT_TRUE(link->SendVisibility(1));
    ASSERT_TRUE(WaitUntil(
        [&] { return app.RootFrameGet()->currentWidget() == ui.PageGet(KV_UI_PAGE_DISPLAY)->WidgetGet(); }));
    EXPECT_EQ(KVFstm::GetInstance().StateGet(), KV_FSTM_STATE_CONNECTED_DISPLAY_ON);

    connect->Elements().menuItemExit->trigger();
    EXPECT_TRUE(app.ClosedGet());
    EXPECT_TRUE(WaitUntil([&] { return link->PeerClosed(); }));
    EXPECT_EQ(KVFstm::GetInstance().StateGet(), KV_FSTM_STATE_DISCONNECTED);
    app.Teardown();
}

} // namespace
