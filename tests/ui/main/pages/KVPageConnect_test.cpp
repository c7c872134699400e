// test-labels: ui net
#include "core/settings/KVSettings.h"
#include "support/KVTestLog.h"
#include "tests/ui/main/KVTestLooks.h"
#include "tests/ui/main/pages/KVPageConnectTestFixture.h"
#include "ui/main/dialogs/KVDialogEncryptionKeyInput.h"
#include "ui/main/viewmodels/KVViewConnectionConverters.h"

#include <QIcon>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>

#include <cstdlib>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// QIcon has no equality operator, so icons are compared by rendering each one at a fixed 24 by 24
// size and comparing the resulting images pixel by pixel.
QImage IconImage(const QIcon& icon) {
    return icon.pixmap(QSize(24, 24)).toImage();
}

// The hint panel follows the tree's row count, not the discovery list: sorting empties the tree
// while the list still holds Office, so the panel comes back until the next list-changed callback
// refills the tree.
TEST_F(KVPageConnectTest, HintPanelShowsExactlyWhileTheTreeIsEmpty) {
    PageCreate();
    QWidget* panel = m_Page->Elements().panelNoServers;
    // isVisibleTo checks visibility relative to the page, so the result does not depend on whether
    // the page's own window is mapped yet.
    EXPECT_TRUE(panel->isVisibleTo(m_Page.get()));
    Discovered({{KVAnswer("Office"), 0x0A000001}});
    EXPECT_FALSE(panel->isVisibleTo(m_Page.get()));
    m_Page->Elements().buttonSortAscending->click();
    EXPECT_EQ(Tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(panel->isVisibleTo(m_Page.get()));
    m_Page->OnDiscoveryCallback(KV_MSG_DISCOVERY_LIST_CHANGED, 0, 0);
    EXPECT_FALSE(panel->isVisibleTo(m_Page.get()));
}

// A server row carries its OS text under Qt::UserRole + 1 and an icon chosen from its answer, and
// each answering address becomes a child row whose colour follows how recently it answered.
TEST_F(KVPageConnectTest, RowsShowTheirServerAndRecolourInPlace) {
    PageCreate();
    Discovered(
        {{KVAnswer("Office", KV_SERVER_FLAG_ENCRYPTION, 10), 0x0A000001}, {KVAnswer("Lab"), 0x0A000002}});
    QTreeWidgetItem* office = Row("Office");
    ASSERT_NE(office, nullptr);
    EXPECT_TRUE(office->isExpanded());
    EXPECT_EQ(office->data(0, Qt::UserRole + 1).toString(), "(Windows 11)");
    // The expected icon is loaded through the same image selector the page uses, so the test
    // checks which picture was chosen rather than the picture's contents.
    EXPECT_EQ(IconImage(office->icon(0)), IconImage(QIcon(KVViewConnectionImageSelector::UriGet(0x10))));
    ASSERT_NE(Row("Lab"), nullptr);
    EXPECT_EQ(IconImage(Row("Lab")->icon(0)), IconImage(QIcon(KVViewConnectionImageSelector::UriGet(0))));
    ASSERT_EQ(office->childCount(), 1);
    QTreeWidgetItem* address = office->child(0);
    EXPECT_EQ(address->text(0), "10.0.0.1");
    // The colour of an address that has just answered, before any ageing pass.
    EXPECT_EQ(address->foreground(0).color().rgba(), 0xFF0D9E00u);

    // Ten passes without an answer: the same row, now amber. A server's new OS text waits for a new row.
    for (int i = 0; i < 10; ++i)
        m_Page->DiscoveryListGet().Age();
    Discovered({{KVAnswer("Office", KV_SERVER_FLAG_ENCRYPTION, 1), 0x0A000003}});
    ASSERT_EQ(Row("Office"), office);
    ASSERT_EQ(office->child(0), address);
    EXPECT_EQ(address->foreground(0).color().rgba(), 0xFFA09E00u);
    EXPECT_EQ(office->childCount(), 2);
    EXPECT_EQ(office->data(0, Qt::UserRole + 1).toString(), "(Windows 11)");
}

// Only an address row of a server without the encryption flag produces a connect event; an
// encrypted server's address shows a message instead, and invoking a server row does nothing,
// whether by key or by mouse.
TEST_F(KVPageConnectTest, InvokingAnAddressConnectsUnlessTheServerIsEncrypted) {
    PageCreate();
    Discovered(
        {{KVAnswer("Plain"), 0x0A000001}, {KVAnswer("Locked", KV_SERVER_FLAG_ENCRYPTION), 0x0A000002}});
    // events lists the connect events one invocation should add, and messages lists the dialogs it
    // should show; both are compared exactly, so an unexpected extra event or message fails the
    // case.
    struct Case {
        const char* server;
        bool addressRow;
        bool byKey; // Enter, else a double click
        std::vector<KVUiConnectEvents::Event> events;
        std::vector<KVUiMessage> messages;
    };
    const Case cases[] = {
        {"Plain", true, true, {{0, 0x0A000001, ""}}, {}},
        {"Plain", true, false, {{0, 0x0A000001, ""}}, {}},
        {"Locked",
         true,
         true,
         {},
         {{"Unable to connect", "Encrypted connection not supported yet (soon to come)"}}},
        {"Plain", false, true, {}, {}},
        {"Locked", false, false, {}, {}},
    };
    // The index of the first event the current case may add, so each case compares only its own
    // new events against the shared, growing record.
    size_t before = 0;
    for (const Case& c : cases) {
        QTreeWidgetItem* row = Row(c.server);
        ASSERT_NE(row, nullptr);
        QTreeWidgetItem* item = c.addressRow ? row->child(0) : row;
        Tree()->setFocus();
        Tree()->setCurrentItem(item);
        if (c.byKey) {
            QTest::keyClick(Tree(), Qt::Key_Return);
        } else {
            // As a person does it: the first click's press, then the double click.
            const QPoint at = Tree()->visualItemRect(item).center();
            // The single click first selects the item, as a real press would, so the double click
            // that follows lands on an already current item.
            QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(Tree()->viewport(), Qt::LeftButton, {}, at);
        }
        // Taking the messages also empties the queue, so a message shown by one case cannot appear
        // in the next case's comparison.
        EXPECT_EQ(KVUiMessagesTake(), c.messages) << c.server << c.addressRow;
        const std::vector<KVUiConnectEvents::Event> got(m_Events.Get().begin() + before,
                                                        m_Events.Get().end());
        EXPECT_EQ(got, c.events) << c.server << c.addressRow;
        before = m_Events.Get().size();
    }
    // An address that has left the tree has no flags: it connects.
    EXPECT_EQ(m_Events.Get().size(), 2u);
}

// This test uses the real responder on the loopback adapter, so the row only appears once a real
// discovery round has been answered over the network.
TEST_F(KVPageConnectTest, DiscoveryRunsWhileShownAndKeepsItsTreeWhileHidden) {
    KVFakeDiscoveryAnswer answer;
    answer.Name = "Responder";
    PageCreate(true, {answer});
    m_Page->OnNavigatedTo();
    EXPECT_TRUE(m_Page->DiscoveryRunningGet());
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return Row("Responder") != nullptr; }));
    ASSERT_EQ(Row("Responder")->childCount(), 1);
    EXPECT_EQ(Row("Responder")->child(0)->text(0), "127.0.0.1");

    // Leaving returns once the thread has ended; coming back starts it again without a word logged.
    m_Page->OnNavigatedFrom();
    // The check can follow directly because leaving the page returns only after the discovery
    // thread has ended.
    EXPECT_FALSE(m_Page->DiscoveryRunningGet());
    // The number of datagrams the responder had received when discovery stopped; at least one more
    // must arrive to prove the restart actually sent something.
    const size_t heard = m_Responder->Received().size();
    // Running the pending events shows that stopping discovery does not clear the rows already in
    // the tree.
    KVUiTestApp::Flush();
    EXPECT_NE(Row("Responder"), nullptr);
    // The log capture starts here, so only lines written from the second navigation onward are
    // checked.
    KVTestLog log;
    m_Page->OnNavigatedTo();
    EXPECT_TRUE(m_Page->DiscoveryRunningGet());
    EXPECT_TRUE(m_Responder->WaitForDatagrams(heard + 1, 15000));
    // Shown again without being left: the running thread is kept, and still stopped on leaving.
    m_Page->OnNavigatedTo();
    EXPECT_TRUE(m_Page->DiscoveryRunningGet());
    const std::vector<std::string> lines = log.Lines();
    // gtest streams the failure message only when the expectation fails, so lines[0] is read only
    // when at least one line exists.
    EXPECT_TRUE(lines.empty()) << lines[0];
}

// Applying an answer changes only the discovery list; the round-sent code and an arbitrary other
// code leave the tree as it was.
TEST_F(KVPageConnectTest, OnlyTheListChangedCallbackRefreshesTheTree) {
    PageCreate();
    m_Page->DiscoveryListGet().AnswerApply(KVAnswer("Office"), 0x0A000001);
    m_Page->OnDiscoveryCallback(KV_MSG_DISCOVERY_ROUND_SENT, 0, 0);
    m_Page->OnDiscoveryCallback(0x8011, 0, 0);
    EXPECT_EQ(Tree()->topLevelItemCount(), 0);
    m_Page->OnDiscoveryCallback(KV_MSG_DISCOVERY_LIST_CHANGED, 0, 0);
    EXPECT_EQ(Names(), std::vector<std::string>{"Office"});
}

// Before any sort the rows follow the order in which answers were applied; each sort button takes
// effect only at the next refresh.
TEST_F(KVPageConnectTest, SortButtonsEmptyTheTreeAndTheNextRefreshFillsItInOrder) {
    PageCreate();
    Discovered({{KVAnswer("beta"), 1}, {KVAnswer("Alpha"), 2}, {KVAnswer("gamma"), 3}});
    EXPECT_EQ(Names(), (std::vector<std::string>{"beta", "Alpha", "gamma"}));
    struct Case {
        QToolButton* button;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {m_Page->Elements().buttonSortAscending, {"Alpha", "beta", "gamma"}},
        {m_Page->Elements().buttonSortDescending, {"gamma", "beta", "Alpha"}},
    };
    for (const Case& c : cases) {
        c.button->click();
        EXPECT_TRUE(c.button->isChecked());
        EXPECT_EQ(Tree()->topLevelItemCount(), 0);
        m_Page->OnDiscoveryCallback(KV_MSG_DISCOVERY_LIST_CHANGED, 0, 0);
        EXPECT_EQ(Names(), c.order);
    }
    // The sort buttons are exclusive: checking descending unchecks ascending.
    EXPECT_FALSE(m_Page->Elements().buttonSortAscending->isChecked());
}

// With broadcasts unheard, the row can only come from the unicast target the dialog adds, whose
// port the page takes from the discovery port override.
TEST_F(KVPageConnectTest, PlusAddsAUnicastTargetThatTheServerAnswers) {
    // The responder hears no broadcasts: only the added target finds it.
    PageCreate(false);
    m_Page->OnNavigatedTo();
    ASSERT_TRUE(m_Page->DiscoveryRunningGet());
    // A failed ASSERT inside this lambda returns only from the lambda, so the test continues and
    // the checks that follow report the failure.
    const auto add = [&](const char* text) {
        m_Page->Elements().buttonServerAdd->click();
        KVDialogIpAddressInput* dialog = m_Page->ServerAddDialogGet();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());
        dialog->Elements().textBoxAddress->setText(text);
        dialog->buttonAdd->click();
        ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Page->ServerAddDialogGet() == nullptr; }));
    };
    add("127.0.0.1");
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return Targets().size() == 1; }));
    const KVDiscoveryEntry target = Targets()[0];
    EXPECT_EQ(target.IpAddress, kLoopback);
    EXPECT_EQ(target.Port, m_Responder->Port());
    EXPECT_EQ(target.Flags, 0u);
    // Named once its lookup returns; the injected reverse lookup names it by its address.
    EXPECT_TRUE(KVUiTestApp::WaitUntil([&] { return Targets()[0].Name == "127.0.0.1"; }));
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return Row("FakeServer") != nullptr; }));
    EXPECT_EQ(Row("FakeServer")->child(0)->text(0), "127.0.0.1");

    // Already in the tree.
    add("127.0.0.1");
    // A second add of an address already shown in the tree is refused with an error dialog and
    // does not add a second target.
    EXPECT_EQ(KVUiMessagesTake(), (std::vector<KVUiMessage>{{"Error", "Entry already in the list"}}));
    EXPECT_EQ(Targets().size(), 1u);

    // Cancelled: nothing.
    m_Page->Elements().buttonServerAdd->click();
    ASSERT_NE(m_Page->ServerAddDialogGet(), nullptr);
    m_Page->ServerAddDialogGet()->buttonCancel->click();
    KVUiTestApp::Flush();
    EXPECT_EQ(Targets().size(), 1u);
}

TEST_F(KVPageConnectTest, AnAddressThatHasNotAnsweredCanBeAddedTwiceAndAHangingNameLookupFreezesNothing) {
    PageCreate(false, {});
    m_Resolvers.ReverseHangSet(true);
    for (int i = 0; i < 2; ++i) {
        m_Page->Elements().buttonServerAdd->click();
        KVDialogIpAddressInput* dialog = m_Page->ServerAddDialogGet();
        ASSERT_NE(dialog, nullptr);
        dialog->Elements().textBoxAddress->setText("127.0.0.2");
        dialog->buttonAdd->click();
        // The dialog's own check looks nothing up.
        ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Page->ServerAddDialogGet() == nullptr; }));
        // The page's lookup for the new target hangs; the target is there already, without its name, and
        // the page meanwhile answers.
        ASSERT_TRUE(m_Resolvers.WaitForBlocked(i + 1, 15000));
        // The info button's message shows that the page still handles input while the reverse
        // lookup is blocked.
        m_Page->Elements().buttonInfo->click();
        EXPECT_EQ(KVUiMessagesTake().size(), 1u);
        ASSERT_EQ(Targets().size(), static_cast<size_t>(i + 1));
        EXPECT_EQ(Targets()[i].Name, "");
        m_Resolvers.ReleaseBlocked();
        ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return Targets()[i].Name == "127.0.0.2"; }));
    }
    EXPECT_EQ(Targets()[0].IpAddress, 0x7F000002u);
    EXPECT_EQ(Targets()[1].IpAddress, 0x7F000002u);
}

// The info text points to the plus button on the left of the info button, which the geometry check
// enforces.
TEST_F(KVPageConnectTest, InformationAboutLinksSettingsAndExit) {
    PageCreate();
    m_Page->OnNavigatedTo();
    EXPECT_LT(m_Page->Elements().buttonServerAdd->geometry().x(),
              m_Page->Elements().buttonInfo->geometry().x());

    m_Page->Elements().buttonInfo->click();
    std::vector<KVUiMessage> shown = KVUiMessagesTake();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Title, "Information");
    EXPECT_EQ(shown[0].Text,
              "Please click on one discovered primary machine server address in order to connect.\n\nIf you "
              "don't see the server you want, enter the IP address manually by clicking on the \"+\"-button "
              "which is left to the \"i\"-button.");

    m_Page->Elements().menuItemAbout->trigger();
    shown = KVUiMessagesTake();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Title, "korvantis ROSKET");
    // Only the shape of the version line is checked: four dot-separated numbers followed by a line
    // break.
    EXPECT_TRUE(QRegularExpression("^Linux app v\\d+\\.\\d+\\.\\d+\\.\\d+\\n")
                    .match(QString::fromStdString(shown[0].Text))
                    .hasMatch())
        << shown[0].Text;

    // Each link is built from the web site host setting at the moment its menu entry is triggered;
    // a host containing path or query characters is not used, and the default host appears
    // instead.
    m_Page->Elements().menuItemDocumentation->trigger();
    KVSettings::WebSiteHost("docs.example.org");
    m_Page->Elements().menuItemSupportForum->trigger();
    KVSettings::WebSiteHost("evil.example/x?");
    m_Page->Elements().menuItemPrivacyPolicy->trigger();
    EXPECT_EQ(m_Links, (std::vector<std::string>{"https://www.korvantis.com/documentation/",
                                                 "https://docs.example.org/support-forum/",
                                                 "https://www.korvantis.com/privacy-policy/"}));

    EXPECT_EQ(m_Page->MenuGet()->actions().size(), 8); // six entries, two separators
    // The settings entry switches the test manager's frame to the settings page, which shows up
    // only after the posted events have run.
    m_Page->Elements().menuItemSettings->trigger();
    KVUiTestApp::Flush();
    EXPECT_EQ(KVUiTestManager::FrameGet()->currentWidget(),
              KVUiManager::GetInstance().PageGet(KV_UI_PAGE_SETTINGS)->WidgetGet());

    m_Page->OnNavigatedFrom();
    // Navigating away does not hide the page; only the exit entry does.
    ASSERT_TRUE(m_Page->isVisible());
    m_Page->Elements().menuItemExit->trigger();
    EXPECT_FALSE(m_Page->isVisible());
}

// The main menu's button sits at the window's right edge; its menu opens inside the window, not past it.
TEST_F(KVPageConnectTest, MainMenuOpensInsideTheWindow) {
    PageCreate();
    // A window smaller than the fixture's default, which makes it easier to see a menu that would
    // run past the window.
    m_Page->resize(600, 400);
    m_Page->show();
    m_Page->OnNavigatedTo();
    KVUiTestApp::Flush();
    QToolButton* button = m_Page->Elements().buttonMenu;
    // Where the button opens it.
    m_Page->MenuGet()->popup(button->mapToGlobal(QPoint(0, button->height())));
    KVUiTestApp::Flush();
    ASSERT_TRUE(m_Page->MenuGet()->isVisible());
    const QRect window(m_Page->mapToGlobal(QPoint(0, 0)), m_Page->size());
    const QRect menu = m_Page->MenuGet()->geometry();
    EXPECT_LE(menu.right(), window.right()) << menu.right() << " > " << window.right();
    EXPECT_GE(menu.left(), window.left());
    // The menu must not cover the button; it has to start at or below the button's lower edge.
    EXPECT_GE(menu.top(), button->mapToGlobal(QPoint(0, button->height())).y());
    m_Page->MenuGet()->hide();
    // The top bar's buttons keep the spacing of every other row.
    EXPECT_EQ(m_Page->Elements().layoutTopBar->spacing(), 8);
}

// Pictures for a person to look at, not a check: run with --gtest_also_run_disabled_tests and
// KV_SCREENSHOT_DIR set (QT_SCALE_FACTOR=2 for the large ones, KV_SCREENSHOT_DARK=1 for a dark palette).
TEST_F(KVPageConnectTest, DISABLED_Screenshots) {
    const char* dir = std::getenv("KV_SCREENSHOT_DIR");
    ASSERT_NE(dir, nullptr);
    // Applies the screenshot look and reports whether it is dark, which picks the file name
    // prefix.
    const bool dark = KVTestLooksSetUp();
    const std::string prefix = std::string(dir) + (dark ? "/dark-" : "/light-");
    PageCreate();
    m_Page->resize(900, 600);
    KVUiTestApp::Flush();
    m_Page->grab().save(QString::fromStdString(prefix + "connect-empty.png"));

    KVDiscoveryAnswer answers[] = {
        KVAnswer("OFFICE-WORKSTATION-01", 0, 10), KVAnswer("Lab", KV_SERVER_FLAG_ENCRYPTION, 9),
        KVAnswer("Media room PC with a rather long name", 0x08, 8), KVAnswer("Build server", 0, 0)};
    // Office is listed at two addresses, so its row has two children in the picture.
    Discovered({{answers[0], 0xC0A8000A},
                {answers[0], 0x0A000005},
                {answers[1], 0xC0A80014},
                {answers[2], 0xC0A8001E},
                {answers[3], 0xC0A80028}});
    for (int i = 0; i < 9; ++i)
        m_Page->DiscoveryListGet().Age();
    Discovered({{answers[0], 0xC0A8000A}, {answers[1], 0xC0A80014}});
    for (int i = 0; i < 8; ++i)
        m_Page->DiscoveryListGet().Age();
    Discovered({{answers[3], 0xC0A80029}});
    // A selected address row, so the picture also shows the selection highlight.
    Tree()->setCurrentItem(Row("Lab")->child(0));
    KVUiTestApp::Flush();
    m_Page->grab().save(QString::fromStdString(prefix + "connect-servers.png"));

    m_Page->Elements().buttonServerAdd->click();
    KVUiTestApp::Flush();
    KVDialogIpAddressInput* add = m_Page->ServerAddDialogGet();
    add->Elements().textBoxAddress->setText("192.168.0.");
    add->grab().save(QString::fromStdString(prefix + "dialog-add.png"));
    add->Elements().textBoxAddress->setText("");
    // Forcing the progress ring visible gives the dialog's busy look without starting a real
    // check.
    add->Elements().progressRing->setVisible(true);
    add->grab().save(QString::fromStdString(prefix + "dialog-add-busy.png"));
    add->buttonCancel->click();

    KVDialogAutoConnect waiting({"192.168.0.10", "192.168.0.11"}, m_Page.get());
    waiting.open();
    KVUiTestApp::Flush();
    waiting.grab().save(QString::fromStdString(prefix + "dialog-autoconnect.png"));
    waiting.reject();
    // Making the lookup of this name hang keeps the resolving dialog waiting while its picture is
    // taken.
    m_Resolvers.NameHangSet("office-pc");
    KVDialogResolveHost resolving("office-pc", m_Page.get());
    resolving.open();
    KVUiTestApp::Flush();
    resolving.grab().save(QString::fromStdString(prefix + "dialog-resolve.png"));
    resolving.buttonCancel->click();
    KVDialogEncryptionKeyInput password(m_Page.get());
    password.open();
    password.Elements().passwordBoxKey->setText("12ab");
    KVUiTestApp::Flush();
    password.grab().save(QString::fromStdString(prefix + "dialog-password.png"));
    password.reject();

    // The menu as its button opens it, with the window behind it (everything on the screen).
    m_Page->move(0, 0);
    m_Page->resize(720, 480);
    m_Page->show();
    QToolButton* button = m_Page->Elements().buttonMenu;
    m_Page->MenuGet()->popup(button->mapToGlobal(QPoint(0, button->height())));
    KVUiTestApp::Flush();
    m_Page->MenuGet()->grab().save(QString::fromStdString(prefix + "menu.png"));
    // grabWindow(0) captures the whole screen, which is why the window was moved to the screen's
    // origin.
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString::fromStdString(prefix + "menu-in-window.png"));
    m_Page->MenuGet()->hide();

    KVUiManager::GetInstance().ShowMessageDialog("Disconnected manually\n\nConnected time: 00:12:04",
                                                 "Disconnect");
    KVUiTestApp::Flush();
    // The message dialog is found among the top-level widgets by its object name; every visible
    // one is saved and closed.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "KVUiMessageDialog" && top->isVisible()) {
            top->grab().save(QString::fromStdString(prefix + "message.png"));
            top->close();
        }
}

} // namespace
