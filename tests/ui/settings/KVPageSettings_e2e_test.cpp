// test-labels: ui e2e gl net
// The settings in the launched application: opened from the connect page, choices changed, back to the
// connect page, and the next connection follows them.
#include "core/net/KVNetSocketStream.h"
#include "core/protocol/KVNetProtocol.h"
#include "core/session/KVNetEvents.h"
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiManager.h"
#include "engine/render/KVSwapChainPanel.h"
#include "support/KVFakeDiscoveryResponder.h"
#include "support/KVFakeServer.h"
#include "support/KVTestAdapters.h"
#include "support/KVTestGl.h"
#include "support/KVTestPointer.h"
#include "support/KVTestResolvers.h"
#include "support/KVTestSettings.h"
#include "support/KVTestTempDir.h"
#include "support/KVTestTime.h"
#include "support/KVUiTestApp.h"
#include "ui/main/app/App.h"
#include "ui/main/pages/KVPageConnect.h"
#include "ui/main/pages/KVPageDisplay.h"
#include "ui/settings/KVPageSettings.h"
#include "ui/settings/KVPageSettingsCompression.h"
#include "ui/settings/KVPageSettingsDisplay.h"
#include "ui/settings/KVPageSettingsRemote.h"

#include <QStackedWidget>
#include <QSurfaceFormat>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The display page's panel needs this format before the application object exists.
const bool kGlFormat = [] {
    QSurfaceFormat::setDefaultFormat(KVSwapChainPanel::SurfaceFormat());
    return true;
}();

bool WaitUntil(const std::function<bool()>& done) {
    return KVUiTestApp::WaitUntil(done, 15000);
}

class KVPageSettingsE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::setenv("XDG_DATA_HOME", m_Data.Path().c_str(), 1), 0);
        ASSERT_TRUE(m_Responder.Start());
        KVPageConnect::DiscoveryPortOverrideSet(m_Responder.Port());
        KVFakeServerOptions options;
        options.Port = 0;
        m_Server = std::make_unique<KVFakeServer>(options);
        ASSERT_TRUE(m_Server->Start());
        KVNetSocketStream::PortOverrideSet(m_Server->Port());
    }

    void TearDown() override {
        if (m_Connect != nullptr) {
            m_Connect->Elements().menuItemExit->trigger();
            EXPECT_TRUE(m_App.ClosedGet());
            if (m_Link) {
                EXPECT_TRUE(WaitUntil([&] { return m_Link->PeerClosed(); }));
            }
        }
        m_App.Teardown();
        KVNetSocketStream::PortOverrideSet(0);
        KVPageConnect::DiscoveryPortOverrideSet(0);
        m_Server->Stop();
        KVNetEventSinkSet({});
        KVTestGlModulesKeep();
    }

    QWidget* Current() const { return m_App.RootFrameGet()->currentWidget(); }

    // Launches the application and opens the settings from the connect page's menu.
    void LaunchAndOpenSettings() {
        ASSERT_TRUE(m_App.OnLaunched());
        KVUiTestApp::Flush();
        KVUiManager& ui = KVUiManager::GetInstance();
        m_Connect = dynamic_cast<KVPageConnect*>(ui.PageGet(KV_UI_PAGE_CONNECT));
        m_Settings = dynamic_cast<KVPageSettings*>(ui.PageGet(KV_UI_PAGE_SETTINGS));
        ASSERT_NE(m_Connect, nullptr);
        ASSERT_NE(m_Settings, nullptr);
        ASSERT_EQ(Current(), m_Connect);
        ASSERT_TRUE(m_Connect->Elements().menuItemSettings->isEnabled());
        m_Connect->Elements().menuItemSettings->trigger();
        ASSERT_TRUE(WaitUntil([&] { return Current() == m_Settings; }));
        EXPECT_EQ(m_Settings->Elements().textBlockHeader->text(), "Compression");
    }

    // Clicks the entry as a user does and returns its sub-page.
    template <typename Page>
    Page* Entry(uint32_t entry) {
        QListView* list = m_Settings->NavigationList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualRect(list->model()->index(static_cast<int>(entry), 0)).center());
        KVUiTestApp::Flush();
        return qobject_cast<Page*>(m_Settings->Elements().frameSettings->ContentGet());
    }

    // Back to the connect page, then the discovered server's address invoked; the connect request it sends.
    std::optional<KVFakeConnectRequest> BackAndConnect() {
        QTest::mouseClick(m_Settings->Elements().buttonBack, Qt::LeftButton);
        if (!WaitUntil([&] { return Current() == m_Connect; }))
            return std::nullopt;
        QTreeWidget* tree = m_Connect->Elements().treeViewServers;
        if (!WaitUntil(
                [&] { return tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 1; }))
            return std::nullopt;
        tree->setFocus();
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        QTest::keyClick(tree, Qt::Key_Return);
        m_Link = m_Server->WaitForConnection(15000);
        if (!m_Link)
            return std::nullopt;
        // The request goes out from the UI thread, once it has taken the connected event.
        if (!WaitUntil([&] { return m_Link->PacketCount(0) == 1; }))
            return std::nullopt;
        return m_Link->WaitForConnectRequest(15000);
    }

    KVTestTempDir m_Data;
    KVTestSettings m_Store;
    KVTestResolvers m_Resolvers;
    KVTestAdapters m_Adapters{{KVTestAdapter("lo", "127.0.0.1", 8)}};
    KVFakeDiscoveryResponder m_Responder{0, true};
    std::unique_ptr<KVFakeServer> m_Server;
    std::shared_ptr<KVFakeConnection> m_Link;
    App m_App;
    KVPageConnect* m_Connect = nullptr;
    KVPageSettings* m_Settings = nullptr;
};

TEST_F(KVPageSettingsE2e, ChosenCompressionReachesTheConnectRequest) {
    LaunchAndOpenSettings();
    auto* compression =
        qobject_cast<KVPageSettingsCompression*>(m_Settings->Elements().frameSettings->ContentGet());
    ASSERT_NE(compression, nullptr);
    const Ui::KVPageSettingsCompression& c = compression->Elements();
    c.comboBoxFpsRate->setCurrentIndex(3);
    c.comboBoxEncodingType->setCurrentIndex(2);
    c.sliderQuality->setFocus();
    c.sliderQuality->setValue(50);
    QTest::keyClick(c.sliderQuality, Qt::Key_Right);
    EXPECT_EQ(c.textBlockQuality->text(), "51");

    std::optional<KVFakeConnectRequest> request = BackAndConnect();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->ConnectionType, 0u);
    EXPECT_EQ(request->FramesPerSecond, 120);
    EXPECT_EQ(request->CompressionQuality, 51u);
    EXPECT_EQ(request->CompressionType, KV_COMPRESSION_JPEG);
}

TEST_F(KVPageSettingsE2e, CustomSizeReachesTheRequestAndTheNewCombinationEndsRemoteControl) {
    // A click on the picture starts remote control at once.
    KVSettings::RemoteControlStartTipHide(true);
    LaunchAndOpenSettings();

    // Custom on, native off, a size typed into the boxes.
    auto* display = Entry<KVPageSettingsDisplay>(KV_SETTINGS_ENTRY_DISPLAY);
    ASSERT_NE(display, nullptr);
    const Ui::KVPageSettingsDisplay& d = display->Elements();
    QTest::mouseClick(d.toggleSwitchCustomResolution, Qt::LeftButton);
    QTest::mouseClick(d.toggleSwitchNativeResolution, Qt::LeftButton);
    ASSERT_FALSE(d.toggleSwitchCustomResolution->isEnabled());
    ASSERT_TRUE(d.textBoxCustomResolutionWidth->isVisible());
    QTest::mouseClick(d.textBoxCustomResolutionWidth, Qt::LeftButton);
    d.textBoxCustomResolutionWidth->selectAll();
    QTest::keyClicks(d.textBoxCustomResolutionWidth, "1024");
    QTest::keyClick(d.textBoxCustomResolutionWidth, Qt::Key_Tab);
    ASSERT_TRUE(d.textBoxCustomResolutionHeight->hasFocus());
    d.textBoxCustomResolutionHeight->selectAll();
    QTest::keyClicks(d.textBoxCustomResolutionHeight, "576");

    // Leaving the entry leaves the height box: it is stored on the way.
    auto* remote = Entry<KVPageSettingsRemote>(KV_SETTINGS_ENTRY_REMOTE);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(KVSettings::CustomResolutionHeightGet(), 576u);
    const Ui::KVPageSettingsRemote& r = remote->Elements();
    QTest::mouseClick(r.checkBoxEndKeyCtrl, Qt::LeftButton);
    QTest::mouseClick(r.checkBoxEndKeyAlt, Qt::LeftButton);
    QTest::mouseClick(r.checkBoxEndKeyShift, Qt::LeftButton);
    QTest::mouseClick(r.textBoxEndKeyLetter, Qt::LeftButton);
    QTest::keyClicks(r.textBoxEndKeyLetter, "q");
    QTest::mouseClick(r.buttonUpdateRemoteControlEndKeyCombo, Qt::LeftButton);
    EXPECT_EQ(r.textBlockEndKeyCombo->text(), "Ctrl+Q");

    std::optional<KVFakeConnectRequest> request = BackAndConnect();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->ResolutionListCount, 1u);
    EXPECT_EQ(request->ResolutionWidth[0], 1024u);
    EXPECT_EQ(request->ResolutionHeight[0], 576u);

    // The picture is shown; a click starts remote control.
    auto* page = dynamic_cast<KVPageDisplay*>(KVUiManager::GetInstance().PageGet(KV_UI_PAGE_DISPLAY));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(m_Link->SendVisibility(1));
    ASSERT_TRUE(WaitUntil(
        [&] { return Current() == page && page->RemoteControlledStateGet() == KV_RC_PAGE_START_ENABLED; }));
    QWidget* panel = page->Elements().SwapChain;
    KVTestPointer::Mouse(panel, QEvent::MouseButtonPress, QPointF(40, 40), Qt::LeftButton, Qt::LeftButton);
    KVTestPointer::Mouse(panel, QEvent::MouseButtonRelease, QPointF(40, 40), Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(WaitUntil([&] { return page->RemoteControlledStateGet() == KV_RC_PAGE_ACTIVE; }));

    // The old combination no longer ends it; the new one does.
    QWindow* window = m_App.RootFrameGet()->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    KVTestPointer::Key(window, QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    KVTestPointer::Key(window, QEvent::KeyPress, Qt::Key_Shift, Qt::AltModifier | Qt::ShiftModifier);
    KVTestPointer::Key(window, QEvent::KeyRelease, Qt::Key_Shift, Qt::AltModifier);
    KVTestPointer::Key(window, QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    KVUiTestApp::Flush();
    EXPECT_EQ(page->RemoteControlledStateGet(), KV_RC_PAGE_ACTIVE);
    KVTestPointer::Key(window, QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    KVTestPointer::Key(window, QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    KVTestPointer::Key(window, QEvent::KeyRelease, Qt::Key_Q, Qt::ControlModifier);
    KVTestPointer::Key(window, QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    EXPECT_TRUE(WaitUntil([&] { return page->RemoteControlledStateGet() == KV_RC_PAGE_START_ENABLED; }));
    m_Connect = dynamic_cast<KVPageConnect*>(KVUiManager::GetInstance().PageGet(KV_UI_PAGE_CONNECT));
}

} // namespace
