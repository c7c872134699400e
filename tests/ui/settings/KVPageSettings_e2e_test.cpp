// test-labels: ui e2e gl net
// The settings in the launched application: the compression choices reach the next connect request, an
// auto-connect address list chosen in the settings connects by itself after a restart, and a custom size
// and end combination chosen there reach the connect request and the remote control.
#include "core/protocol/KVNetProtocol.h"
#include "core/session/KVNetEvents.h"
#include "core/settings/KVAutoConnectIpList.h"
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiManager.h"
#include "engine/render/KVSwapChainPanel.h"
#include "support/KVTestAppSurroundings.h"
#include "support/KVTestPointer.h"
#include "support/KVTestTime.h"
#include "support/KVTestXServer.h"
#include "support/KVUiTestApp.h"
#include "tests/ui/settings/KVPageSettingsE2e.h"
#include "ui/main/app/App.h"
#include "ui/main/pages/KVPageConnect.h"
#include "ui/main/pages/KVPageDisplay.h"
#include "ui/main/widgets/KVTeachingTip.h"
#include "ui/settings/KVPageSettings.h"
#include "ui/settings/KVPageSettingsCompression.h"
#include "ui/settings/KVPageSettingsConnection.h"
#include "ui/settings/KVPageSettingsDisplay.h"
#include "ui/settings/KVPageSettingsRemote.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QStackedWidget>
#include <QSurfaceFormat>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

TEST_F(KVPageSettingsE2e, ChosenCompressionReachesTheConnectRequest) {
    App app;
    ASSERT_TRUE(app.OnLaunched());
    KVUiTestApp::Flush();
    KVPageConnect* connect = ConnectPage();
    ASSERT_NE(connect, nullptr);
    ASSERT_EQ(app.RootFrameGet()->currentWidget(), connect);
    KVPageSettings* settingsPage = SettingsOpen(app, connect);
    ASSERT_NE(settingsPage, nullptr);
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
    std::shared_ptr<KVFakeConnection> link = m_Server.WaitForConnection(15000);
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
}

TEST_F(KVPageSettingsE2e, AutoConnectToAnAddressListConnectsByItselfAfterARestart) {
    {
        App app;
        KVPageSettings* settingsPage = LaunchedToSettings(app);
        ASSERT_NE(settingsPage, nullptr);
        KVPageConnect* connect = ConnectPage();
        auto* page = EntryOpen<KVPageSettingsConnection>(settingsPage, KV_SETTINGS_ENTRY_CONNECTION);
        ASSERT_NE(page, nullptr);
        const Ui::KVPageSettingsConnection& c = page->Elements();
        QTest::mouseClick(c.radioButtonAutoConnectToIp, Qt::LeftButton, {},
                          QPoint(8, c.radioButtonAutoConnectToIp->height() / 2));
        ASSERT_TRUE(c.textBoxOctet1->isEnabled());
        QTest::keyClicks(c.textBoxOctet1, "127");
        QTest::keyClicks(c.textBoxOctet2, "0");
        QTest::keyClicks(c.textBoxOctet3, "0");
        QTest::keyClicks(c.textBoxOctet4, "1");
        QTest::mouseClick(c.buttonAddIpAddress, Qt::LeftButton);
        EXPECT_EQ(c.listViewIpAddresses->model()->rowCount(), 1);

        QTest::mouseClick(settingsPage->Elements().buttonBack, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return app.RootFrameGet()->currentWidget() == connect; }));
        // The leave check found the settings usable.
        EXPECT_EQ(KVSettings::AutoConnectGet(), 1);
        EXPECT_EQ(KVSettings::AutoConnectIpAddresListGet(), "127.0.0.1|");
        connect->Elements().menuItemExit->trigger();
        EXPECT_TRUE(app.ClosedGet());
        app.Teardown();
    }
    EXPECT_EQ(m_Server.ConnectionCount(), 0u);
    // What a new process starts with: an empty list, and the session's events routed to the state machine
    // (closing the client silenced them).
    KVAutoConnectIpList::GetInstance().Clear();
    KVNetEventSinkSet({});

    App app;
    ASSERT_TRUE(app.OnLaunched());
    // Discovery's answer and the connect event are handled on this thread.
    ASSERT_TRUE(WaitUntil([&] { return m_Server.ConnectionCount() == 1; }));
    std::shared_ptr<KVFakeConnection> link = m_Server.WaitForConnection(15000);
    ASSERT_TRUE(link);
    ASSERT_TRUE(WaitUntil([&] { return link->PacketCount(0) == 1; }));
    EXPECT_TRUE(link->WaitForConnectRequest(15000));
    KVPageConnect* connect = ConnectPage();
    ASSERT_NE(connect, nullptr);
    connect->Elements().menuItemExit->trigger();
    EXPECT_TRUE(WaitUntil([&] { return link->PeerClosed(); }));
    app.Teardown();
}

TEST_F(KVPageSettingsE2e, CustomSizeReachesTheRequestAndTheNewCombinationEndsRemoteControl) {
    // A click on the picture starts remote control at once.
    KVSettings::RemoteControlStartTipHide(true);
    App app;
    KVPageSettings* settingsPage = LaunchedToSettings(app);
    ASSERT_NE(settingsPage, nullptr);
    KVPageConnect* connect = ConnectPage();

    // Custom on, native off, a size typed into the boxes.
    auto* display = EntryOpen<KVPageSettingsDisplay>(settingsPage, KV_SETTINGS_ENTRY_DISPLAY);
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
    auto* remote = EntryOpen<KVPageSettingsRemote>(settingsPage, KV_SETTINGS_ENTRY_REMOTE);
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

    QTest::mouseClick(settingsPage->Elements().buttonBack, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return app.RootFrameGet()->currentWidget() == connect; }));
    QTreeWidget* tree = connect->Elements().treeViewServers;
    ASSERT_TRUE(WaitUntil(
        [&] { return tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 1; }));
    tree->setFocus();
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    QTest::keyClick(tree, Qt::Key_Return);
    std::shared_ptr<KVFakeConnection> link = m_Server.WaitForConnection(15000);
    ASSERT_TRUE(link);
    ASSERT_TRUE(WaitUntil([&] { return link->PacketCount(0) == 1; }));
    std::optional<KVFakeConnectRequest> request = link->WaitForConnectRequest(15000);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->ResolutionListCount, 1u);
    EXPECT_EQ(request->ResolutionWidth[0], 1024u);
    EXPECT_EQ(request->ResolutionHeight[0], 576u);

    // The picture is shown; a click starts remote control.
    auto* page = dynamic_cast<KVPageDisplay*>(KVUiManager::GetInstance().PageGet(KV_UI_PAGE_DISPLAY));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(link->SendVisibility(1));
    ASSERT_TRUE(WaitUntil([&] {
        return app.RootFrameGet()->currentWidget() == page &&
               page->RemoteControlledStateGet() == KV_RC_PAGE_START_ENABLED;
    }));
    QWidget* panel = page->Elements().SwapChain;
    KVTestPointer::Mouse(panel, QEvent::MouseButtonPress, QPointF(40, 40), Qt::LeftButton, Qt::LeftButton);
    KVTestPointer::Mouse(panel, QEvent::MouseButtonRelease, QPointF(40, 40), Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(WaitUntil([&] { return page->RemoteControlledStateGet() == KV_RC_PAGE_ACTIVE; }));

    // The old combination no longer ends it; the new one does.
    QWindow* window = app.RootFrameGet()->window()->windowHandle();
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

    connect->Elements().menuItemExit->trigger();
    EXPECT_TRUE(app.ClosedGet());
    EXPECT_TRUE(WaitUntil([&] { return link->PeerClosed(); }));
    app.Teardown();
}

// Closing the program while the connection entry shows is no leaving of the page: the auto-connect check,
// and its message, are for a user who leaves it.
TEST_F(KVPageSettingsE2e, ClosingTheProgramOnTheConnectionEntryChecksNothing) {
    App app;
    KVPageSettings* settingsPage = LaunchedToSettings(app);
    ASSERT_NE(settingsPage, nullptr);
    // Auto-connect to an empty address list: leaving the page would switch it off, with a message.
    KVSettings::AutoConnect(1);
    auto* page = EntryOpen<KVPageSettingsConnection>(settingsPage, KV_SETTINGS_ENTRY_CONNECTION);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->Elements().radioButtonAutoConnectToIp->isChecked());

    const KVShownRecorder shown;
    ASSERT_TRUE(app.WindowGet()->close());
    EXPECT_TRUE(app.ClosedGet());
    app.Teardown();
    EXPECT_EQ(KVSettings::AutoConnectGet(), 1);
    EXPECT_EQ(shown.Get(), std::vector<std::string>{});
}

// Closing the program keeps what the user was typing, whether the window is closed (which takes the focus
// from the box first) or the program is told to end with the window still up: the box stores its value on
// the way, quietly (a value it refuses opens no tip, a local host name raises no message), and the
// auto-connect check, which is for a user leaving the page, does not run.
TEST_F(KVPageSettingsE2e, ClosingTheProgramStoresTheValueBeingTypedQuietly) {
    char own[256] = {};
    ASSERT_EQ(::gethostname(own, sizeof(own) - 1), 0);
    const auto width = [](QWidget* page) {
        auto* display = qobject_cast<KVPageSettingsDisplay*>(page);
        return display != nullptr ? display->Elements().textBoxCustomResolutionWidth : nullptr;
    };
    const auto height = [](QWidget* page) {
        auto* display = qobject_cast<KVPageSettingsDisplay*>(page);
        return display != nullptr ? display->Elements().textBoxCustomResolutionHeight : nullptr;
    };
    const auto hostName = [](QWidget* page) {
        auto* connection = qobject_cast<KVPageSettingsConnection*>(page);
        return connection != nullptr ? connection->Elements().textBoxHostName : nullptr;
    };
    const uint32_t widthBefore = KVSettings::CustomResolutionWidthGet();
    const struct {
        const char* name;
        uint32_t entry;
        std::function<QLineEdit*(QWidget*)> box;
        std::string typed;
        std::function<bool()> stored;
    } cases[] = {
        {"width", KV_SETTINGS_ENTRY_DISPLAY, width, "1024",
         [] { return KVSettings::CustomResolutionWidthGet() == 1024; }},
        {"height", KV_SETTINGS_ENTRY_DISPLAY, height, "576",
         [] { return KVSettings::CustomResolutionHeightGet() == 576; }},
        {"odd width", KV_SETTINGS_ENTRY_DISPLAY, width, "1025",
         [&] { return KVSettings::CustomResolutionWidthGet() == widthBefore; }},
        // Auto-connect to this machine: leaving the page would switch it off, with a message.
        {"local host name", KV_SETTINGS_ENTRY_CONNECTION, hostName, own,
         [&] { return KVSettings::AutoConnectHostNameGet() == own && KVSettings::AutoConnectGet() == 2; }},
    };
    for (const bool signal : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (signal ? ", SIGTERM" : ", window closed"));
            KVSettings::Reset();
            KVSettings::CustomResolutionEnabled(true);
            KVSettings::AutoConnect(2);
            KVSettings::AutoConnectHostName("server.example");
            App app;
            KVAppSignalRoute route(app);
            ASSERT_TRUE(route.IsValid());
            KVPageSettings* settingsPage = LaunchedToSettings(app);
            ASSERT_NE(settingsPage, nullptr);
            QLineEdit* box = c.box(EntryClick(settingsPage, c.entry));
            ASSERT_NE(box, nullptr);
            ASSERT_TRUE(box->isVisible() && box->isEnabled());
            QTest::mouseClick(box, Qt::LeftButton);
            ASSERT_TRUE(box->hasFocus());
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box, QString::fromStdString(c.typed));

            const KVShownRecorder shown;
            if (signal) {
                ::raise(SIGTERM);
                ASSERT_TRUE(WaitUntil([&] { return app.ClosedGet(); }));
                EXPECT_TRUE(box->hasFocus());
            } else {
                ASSERT_TRUE(app.WindowGet()->close());
                EXPECT_TRUE(app.ClosedGet());
                EXPECT_FALSE(box->hasFocus());
            }
            app.Teardown();
            EXPECT_TRUE(c.stored());
            EXPECT_EQ(shown.Get(), std::vector<std::string>{});
        }
}

} // namespace

// Typing into the settings needs the window to keep the X keyboard focus.
int main(int argc, char** argv) {
    return KVTestMainOnOwnXServer(argc, argv);
}
