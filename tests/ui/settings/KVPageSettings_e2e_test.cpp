// test-labels: ui e2e gl net
// The settings in the launched application: opened from the connect page, the compression choices
// changed, back to the connect page, and the next connect request carries them.
#include "core/net/KVNetSocketStream.h"
#include "core/protocol/KVNetProtocol.h"
#include "core/session/KVNetEvents.h"
#include "core/uibridge/KVUiManager.h"
#include "support/KVFakeDiscoveryResponder.h"
#include "support/KVFakeServer.h"
#include "support/KVTestAdapters.h"
#include "support/KVTestGl.h"
#include "support/KVTestResolvers.h"
#include "support/KVTestSettings.h"
#include "support/KVTestTempDir.h"
#include "support/KVTestTime.h"
#include "support/KVUiTestApp.h"
#include "ui/main/app/App.h"
#include "ui/main/pages/KVPageConnect.h"
#include "ui/settings/KVPageSettings.h"
#include "ui/settings/KVPageSettingsCompression.h"

#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

bool WaitUntil(const std::function<bool()>& done) {
    return KVUiTestApp::WaitUntil(done, 15000);
}

TEST(KVPageSettingsE2e, ChosenCompressionReachesTheConnectRequest) {
    KVTestTempDir data;
    ASSERT_EQ(::setenv("XDG_DATA_HOME", data.Path().c_str(), 1), 0);
    KVTestSettings settings;
    KVTestResolvers resolvers;
    KVTestAdapters adapters({KVTestAdapter("lo", "127.0.0.1", 8)});
    KVFakeDiscoveryResponder responder(0, true);
    ASSERT_TRUE(responder.Start());
    KVPageConnect::DiscoveryPortOverrideSet(responder.Port());
    KVFakeServerOptions options;
    options.Port = 0;
    KVFakeServer server(options);
    ASSERT_TRUE(server.Start());
    KVNetSocketStream::PortOverrideSet(server.Port());

    App app;
    ASSERT_TRUE(app.OnLaunched());
    KVUiTestApp::Flush();
    KVUiManager& ui = KVUiManager::GetInstance();
    auto* connect = dynamic_cast<KVPageConnect*>(ui.PageGet(KV_UI_PAGE_CONNECT));
    auto* settingsPage = dynamic_cast<KVPageSettings*>(ui.PageGet(KV_UI_PAGE_SETTINGS));
    ASSERT_NE(connect, nullptr);
    ASSERT_NE(settingsPage, nullptr);
    ASSERT_EQ(app.RootFrameGet()->currentWidget(), connect);

    ASSERT_TRUE(connect->Elements().menuItemSettings->isEnabled());
    connect->Elements().menuItemSettings->trigger();
    ASSERT_TRUE(WaitUntil([&] { return app.RootFrameGet()->currentWidget() == settingsPage; }));
    EXPECT_EQ(settingsPage->Elements().textBlockHeader->text(), "Compression");
    auto* compression =
        qobject_cast<KVPageSettingsCompression*>(settingsPage->Elements().frameSettings->ContentGet());
    ASSERT_NE(compression, nullptr);
    const Ui::KVPageSettingsCompression& c = compression->Elements();
    c.comboBoxFpsRate->setCurrentIndex(3);
    c.comboBoxEncodingType->setCurrentIndex(2);
    c.sliderQuality->setFocus();
    c.sliderQuality->setValue(50);
    QTest::keyClick(c.sliderQuality, Qt::Key_Right);
    EXPECT_EQ(c.textBlockQuality->text(), "51");

    QTest::mouseClick(settingsPage->Elements().buttonBack, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return app.RootFrameGet()->currentWidget() == connect; }));

    QTreeWidget* tree = connect->Elements().treeViewServers;
    ASSERT_TRUE(WaitUntil(
        [&] { return tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 1; }));
    QTreeWidgetItem* address = tree->topLevelItem(0)->child(0);
    tree->setFocus();
    tree->setCurrentItem(address);
    QTest::keyClick(tree, Qt::Key_Return);
    std::shared_ptr<KVFakeConnection> link = server.WaitForConnection(15000);
    ASSERT_TRUE(link);
    // The request goes out from the UI thread, once it has taken the connected event.
    ASSERT_TRUE(WaitUntil([&] { return link->PacketCount(0) == 1; }));
    std::optional<KVFakeConnectRequest> request = link->WaitForConnectRequest(15000);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->ConnectionType, 0u);
    EXPECT_EQ(request->FramesPerSecond, 120);
    EXPECT_EQ(request->CompressionQuality, 51u);
    EXPECT_EQ(request->CompressionType, KV_COMPRESSION_JPEG);

    connect->Elements().menuItemExit->trigger();
    EXPECT_TRUE(app.ClosedGet());
    EXPECT_TRUE(WaitUntil([&] { return link->PeerClosed(); }));
    app.Teardown();
    KVNetSocketStream::PortOverrideSet(0);
    KVPageConnect::DiscoveryPortOverrideSet(0);
    server.Stop();
    KVNetEventSinkSet({});
    KVTestGlModulesKeep();
}

} // namespace
