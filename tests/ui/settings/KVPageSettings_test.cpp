// test-labels: ui
// The settings page as the bridge shows it: entering, the reset flow, the leave check, the back button.
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiManager.h"
#include "support/KVTestSettings.h"
#include "tests/ui/main/KVTestLooks.h"
#include "tests/ui/main/KVUiTestManager.h"
#include "ui/main/widgets/KVTeachingTip.h"
#include "ui/settings/KVPageSettings.h"
#include "ui/settings/KVPageSettingsAudio.h"
#include "ui/settings/KVPageSettingsCompression.h"
#include "ui/settings/KVPageSettingsConnection.h"
#include "ui/settings/KVPageSettingsDisplay.h"
#include "ui/settings/KVPageSettingsRemote.h"

#include <QCheckBox>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

class KVPageSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Page = dynamic_cast<KVPageSettings*>(KVUiManager::GetInstance().PageGet(KV_UI_PAGE_SETTINGS));
        ASSERT_NE(m_Page, nullptr);
        m_Other = KVUiManager::GetInstance().PageGet(KV_UI_PAGE_CONNECT);
        KVUiTestManager::FrameGet()->show();
        KVUiTestManager::FrameGet()->activateWindow();
    }
    void TearDown() override {
        Show(m_Other);
        KVUiContentDialogsTake();
    }

    static void Show(KVUiPage* page) {
        KVUiManager::GetInstance().NavigateToPage(page);
        KVUiTestApp::Flush();
    }
    void Enter() {
        Show(m_Other);
        Show(m_Page);
        ASSERT_EQ(KVUiTestManager::FrameGet()->currentWidget(), m_Page);
    }
    // As a click on the entry would.
    void Select(uint32_t entry) {
        QListView* list = m_Page->NavigationList();
        list->setCurrentIndex(list->model()->index(static_cast<int>(entry), 0));
        KVUiTestApp::Flush();
    }
    uint32_t CurrentRow() const {
        return static_cast<uint32_t>(m_Page->NavigationList()->currentIndex().row());
    }
    std::string Header() const { return m_Page->Elements().textBlockHeader->text().toStdString(); }
    // The class of the sub-page shown, or the name asked for when the application has no such page.
    std::string SubPage() const {
        const KVFrame* frame = m_Page->Elements().frameSettings;
        return frame->ContentGet() != nullptr ? frame->ContentGet()->metaObject()->className()
                                              : "none:" + frame->SourcePageTypeGet();
    }

    KVTestSettings m_Settings;
    KVPageSettings* m_Page = nullptr;
    KVUiPage* m_Other = nullptr;
};

TEST_F(KVPageSettingsTest, EntriesAndTheirSubPages) {
    Enter();
    const struct {
        const char* label;
        const char* subPage;
    } entries[] = {
        {"Compression", "KVPageSettingsCompression"},
        {"Display", "KVPageSettingsDisplay"},
        {"Audio", "KVPageSettingsAudio"},
        {"Remote control", "KVPageSettingsRemote"},
        {"Connection", "KVPageSettingsConnection"},
    };
    ASSERT_EQ(m_Page->Items()->Size(), 6u);
    EXPECT_EQ(m_Page->Items()->GetAt(5)->Label(), "Reset settings");
    for (uint32_t i = 0; i < std::size(entries); ++i) {
        EXPECT_EQ(m_Page->Items()->GetAt(i)->ItemIndexGet(), i);
        EXPECT_FALSE(m_Page->Items()->GetAt(i)->Icon().isEmpty());
        Select(i);
        EXPECT_EQ(Header(), entries[i].label);
        EXPECT_EQ(SubPage(), entries[i].subPage);
        EXPECT_EQ(m_Page->SelectedIndexGet(), i);
    }
}

TEST_F(KVPageSettingsTest, EnteringSelectsCompressionAndBuildsItOnce) {
    Enter();
    Select(KV_SETTINGS_ENTRY_AUDIO);
    ASSERT_EQ(SubPage(), "KVPageSettingsAudio");
    QPointer<QWidget> audio = m_Page->Elements().frameSettings->ContentGet();
    struct CountBuilt : QObject {
        int Count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::ChildAdded &&
                qobject_cast<KVPageSettingsCompression*>(static_cast<QChildEvent*>(event)->child()))
                ++Count;
            return false;
        }
    } built;
    m_Page->Elements().frameSettings->viewport()->installEventFilter(&built);
    Enter();
    m_Page->Elements().frameSettings->viewport()->removeEventFilter(&built);
    EXPECT_EQ(built.Count, 1);
    EXPECT_EQ(CurrentRow(), 0u);
    EXPECT_EQ(m_Page->SelectedIndexGet(), 0u);
    EXPECT_EQ(Header(), "Compression");
    EXPECT_EQ(SubPage(), "KVPageSettingsCompression");
    EXPECT_TRUE(audio.isNull()) << "the old sub-page is deleted";

    // A Ctrl+click on the selected entry chooses nothing else: it stays selected and shown.
    QListView* list = m_Page->NavigationList();
    QWidget* compression = m_Page->Elements().frameSettings->ContentGet();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualRect(list->currentIndex()).center());
    KVUiTestApp::Flush();
    EXPECT_EQ(CurrentRow(), 0u);
    EXPECT_TRUE(list->selectionModel()->isSelected(list->currentIndex()));
    EXPECT_EQ(m_Page->Elements().frameSettings->ContentGet(), compression);
    EXPECT_EQ(Header(), "Compression");
}

TEST_F(KVPageSettingsTest, ResetFlow) {
    enum Close { kNoTip, kAction, kCloseButton, kProgrammatic, kOtherEntry, kPageLeft };
    const json before = {{"JpegQuality", 40.0},
                         {"FrameRate", 2},
                         {"AudioOutputEnabled", true},
                         {"AutoConnectType", 1},
                         {"AutomaticConnectIpList", "10.0.0.5|"},
                         {"ServerIpKeyPair", "x"},
                         {"TlsPskPadding", "00112233445566778899AABBCCDDEEFF"}};
    const json kept = {{"TlsPskPadding", "00112233445566778899AABBCCDDEEFF"}};
    const struct {
        const char* what;
        bool warningHidden;
        Close close;
        bool switchOn;
        bool cleared;
        bool hideAfter;
        uint32_t selectedAfter;
    } cases[] = {
        {"warning hidden", true, kNoTip, false, true, true, KV_SETTINGS_ENTRY_AUDIO},
        {"action, switch on", false, kAction, true, true, true, KV_SETTINGS_ENTRY_AUDIO},
        {"action, switch off", false, kAction, false, true, false, KV_SETTINGS_ENTRY_AUDIO},
        {"close button, switch on", false, kCloseButton, true, false, false, KV_SETTINGS_ENTRY_AUDIO},
        {"closed by the program", false, kProgrammatic, false, false, false, KV_SETTINGS_ENTRY_AUDIO},
        {"another entry chosen", false, kOtherEntry, true, false, false, KV_SETTINGS_ENTRY_COMPRESSION},
        {"page left", false, kPageLeft, true, false, false, KV_SETTINGS_ENTRY_AUDIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json stored = before;
        if (c.warningHidden)
            stored["HideResetWarning"] = true;
        m_Settings.WriteFile(stored.dump());
        Enter();
        Select(KV_SETTINGS_ENTRY_AUDIO);
        ASSERT_TRUE(m_Page->Elements().frameSettings->findChild<QCheckBox*>()->isChecked());

        Select(KV_SETTINGS_ENTRY_RESET);
        KVTeachingTip* tip = m_Page->ResetTipGet();
        EXPECT_EQ(tip->IsOpenGet(), c.close != kNoTip);
        if (tip->IsOpenGet()) {
            EXPECT_EQ(CurrentRow(), KV_SETTINGS_ENTRY_RESET);
            EXPECT_FALSE(m_Page->ResetTipSwitchGet()->isChecked());
            EXPECT_TRUE(tip->isVisible());
            m_Page->ResetTipSwitchGet()->setChecked(c.switchOn);
        }
        switch (c.close) {
        case kAction:
            tip->ActionButtonGet()->click();
            break;
        case kCloseButton:
            tip->CloseButtonGet()->click();
            break;
        case kProgrammatic:
            tip->IsOpenSet(false);
            break;
        case kOtherEntry:
            Select(KV_SETTINGS_ENTRY_COMPRESSION);
            break;
        case kPageLeft:
            Show(m_Other);
            EXPECT_FALSE(tip->isVisible());
            break;
        case kNoTip:
            break;
        }
        KVUiTestApp::Flush();

        json expected = before;
        if (c.cleared) {
            expected = kept;
            expected["HideResetWarning"] = c.hideAfter;
        }
        EXPECT_EQ(m_Settings.Stored(), expected);
        EXPECT_EQ(KVSettings::HideResetWarningGet(), c.hideAfter);
        EXPECT_FALSE(tip->IsOpenGet());
        EXPECT_FALSE(m_Page->ResetTipSwitchGet()->isChecked());
        EXPECT_EQ(CurrentRow(), c.selectedAfter);
        EXPECT_EQ(m_Page->SelectedIndexGet(), c.selectedAfter);
        // The entry's sub-page is built again, from what the store holds now.
        if (c.selectedAfter == KV_SETTINGS_ENTRY_AUDIO) {
            ASSERT_EQ(SubPage(), "KVPageSettingsAudio");
            EXPECT_EQ(m_Page->Elements().frameSettings->findChild<QCheckBox*>()->isChecked(), !c.cleared);
        } else {
            EXPECT_EQ(SubPage(), "KVPageSettingsCompression");
        }
    }
}

TEST_F(KVPageSettingsTest, ResetWithoutAnEarlierEntryReturnsToTheFirst) {
    m_Settings.WriteFile(json{{"HideResetWarning", true}, {"FrameRate", 3}}.dump());
    Show(m_Page);
    // The view has no current entry until the page is entered; a reset chosen first has nothing to return to.
    m_Page->NavigationList()->setCurrentIndex(QModelIndex());
    Select(KV_SETTINGS_ENTRY_RESET);
    EXPECT_EQ(m_Settings.Stored(), (json{{"HideResetWarning", true}}));
    EXPECT_EQ(CurrentRow(), 0u);
    EXPECT_EQ(SubPage(), "KVPageSettingsCompression");
}

TEST_F(KVPageSettingsTest, LeaveCheck) {
    char own[256] = {};
    ASSERT_EQ(::gethostname(own, sizeof(own) - 1), 0);
    const std::string ownUpper = QString::fromLocal8Bit(own).toUpper().toStdString();
    const std::string hostText = "Invalid host name!\nAuto - connect feature has been set to Off.";
    const std::string listText = "Invalid IP address(es)!\nAuto - connect feature has been set to Off.";
    const struct {
        uint32_t entry;
        int type;
        std::string host;
        std::string list;
        int typeAfter;
        std::string hostAfter;
        std::string message;
    } cases[] = {
        {KV_SETTINGS_ENTRY_CONNECTION, 2, "", "", 0, "", hostText},
        {KV_SETTINGS_ENTRY_CONNECTION, 2, ownUpper, "", 0, "", hostText},
        {KV_SETTINGS_ENTRY_CONNECTION, 2, "server.example", "", 2, "server.example", ""},
        {KV_SETTINGS_ENTRY_CONNECTION, 1, "", "", 0, "", listText},
        {KV_SETTINGS_ENTRY_CONNECTION, 1, "keep", "10.0.0.5|", 1, "keep", ""},
        {KV_SETTINGS_ENTRY_CONNECTION, 0, "", "", 0, "", ""},
        {KV_SETTINGS_ENTRY_AUDIO, 2, "", "", 2, "", ""},
        {KV_SETTINGS_ENTRY_COMPRESSION, 1, "", "", 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.entry) + " / " + std::to_string(c.type) + " / \"" + c.host + "\" / \"" +
                     c.list + "\"");
        m_Settings.WriteFile(json{
            {"AutoConnectType", c.type},
            {"AutomaticConnectHostName", c.host},
            {"AutomaticConnectIpList",
             c.list}}.dump());
        Enter();
        Select(c.entry);
        Show(m_Other);
        EXPECT_EQ(KVSettings::AutoConnectGet(), c.typeAfter);
        EXPECT_EQ(KVSettings::AutoConnectHostNameGet(), c.hostAfter);
        EXPECT_EQ(KVSettings::AutoConnectIpAddresListGet(), c.list);
        std::vector<KVUiMessage> expected;
        if (!c.message.empty())
            expected.push_back({"Error: Auto - connect", c.message});
        EXPECT_EQ(KVUiContentDialogsTake(), expected);
    }
}

TEST_F(KVPageSettingsTest, TypedValueIsCommittedBeforeTheLeaveCheck) {
    m_Settings.WriteFile(json{{"AutoConnectType", 2}, {"AutomaticConnectHostName", ""}}.dump());
    Enter();
    Select(KV_SETTINGS_ENTRY_CONNECTION);
    auto* connection =
        qobject_cast<KVPageSettingsConnection*>(m_Page->Elements().frameSettings->ContentGet());
    ASSERT_NE(connection, nullptr);
    QLineEdit* box = connection->Elements().textBoxHostName;
    box->setFocus();
    KVUiTestApp::Flush();
    ASSERT_TRUE(box->hasFocus());
    QTest::keyClicks(box, "server.example");

    Show(m_Other);
    EXPECT_EQ(KVSettings::AutoConnectHostNameGet(), "server.example");
    EXPECT_EQ(KVSettings::AutoConnectGet(), 2);
    EXPECT_TRUE(KVUiContentDialogsTake().empty());
}

TEST_F(KVPageSettingsTest, BackReturnsToThePreviousPage) {
    KVUiPage* status = KVUiManager::GetInstance().PageGet(KV_UI_PAGE_TEXT);
    Show(status);
    Show(m_Page);
    QTest::mouseClick(m_Page->Elements().buttonBack, Qt::LeftButton);
    KVUiTestApp::Flush();
    EXPECT_EQ(KVUiTestManager::FrameGet()->currentWidget(), status->WidgetGet());
}

// Pictures for a person to look at, not a check: run with --gtest_also_run_disabled_tests and
// KV_SCREENSHOT_DIR set (QT_SCALE_FACTOR=2 for the large ones, KV_SCREENSHOT_DARK=1 for a dark palette).
TEST_F(KVPageSettingsTest, DISABLED_Screenshots) {
    const char* dir = std::getenv("KV_SCREENSHOT_DIR");
    ASSERT_NE(dir, nullptr);
    // The icons' light and dark variants, so the pictures show both as a desktop of each kind would.
    const bool dark = KVTestLooksSetUp();
    QIcon::setThemeName(dark ? QStringLiteral("breeze-dark") : QStringLiteral("breeze"));
    const QString prefix = QString::fromLocal8Bit(dir) + (dark ? "/dark-" : "/light-");
    KVUiTestManager::FrameGet()->resize(1024, 720);
    Enter();
    KVUiTestApp::Flush();
    KVUiTestManager::FrameGet()->grab().save(prefix + "settings-compression.png");
    Select(KV_SETTINGS_ENTRY_AUDIO);
    KVUiTestManager::FrameGet()->grab().save(prefix + "settings-audio.png");
    Select(KV_SETTINGS_ENTRY_RESET);
    ASSERT_TRUE(m_Page->ResetTipGet()->IsOpenGet());
    KVUiTestManager::FrameGet()->grab().save(prefix + "settings-reset-tip.png");
    m_Page->ResetTipGet()->IsOpenSet(false);

    Select(KV_SETTINGS_ENTRY_REMOTE);
    auto* remote = qobject_cast<KVPageSettingsRemote*>(m_Page->Elements().frameSettings->ContentGet());
    ASSERT_NE(remote, nullptr);
    KVUiTestManager::FrameGet()->grab().save(prefix + "settings-remote.png");
    remote->Elements().checkBoxEndKeyAlt->setChecked(false);
    remote->Elements().buttonUpdateRemoteControlEndKeyCombo->click();
    KVUiTestApp::Flush();
    KVUiTestManager::FrameGet()->grab().save(prefix + "settings-remote-tip.png");

    KVSettings::CustomResolutionEnabled(true);
    Select(KV_SETTINGS_ENTRY_DISPLAY);
    auto* display = qobject_cast<KVPageSettingsDisplay*>(m_Page->Elements().frameSettings->ContentGet());
    ASSERT_NE(display, nullptr);
    KVUiTestApp::Flush();
    KVUiTestManager::FrameGet()->grab().save(prefix + "settings-display.png");
    QLineEdit* width = display->Elements().textBoxCustomResolutionWidth;
    width->setFocus();
    width->setText("801");
    display->Elements().toggleSwitchKeepDisplayOn->setFocus();
    KVUiTestApp::Flush();
    KVUiTestManager::FrameGet()->grab().save(prefix + "settings-display-error-tip.png");
    display->ErrorTipGet()->IsOpenSet(false);
    QComboBox* presets = display->Elements().comboBoxCustomResolution;
    presets->setCurrentIndex(presets->findText("320x240"));
    KVUiTestApp::Flush();
    KVUiTestManager::FrameGet()->grab().save(prefix + "settings-display-low-tip.png");
    KVSettings::AutoConnect(1);
    Select(KV_SETTINGS_ENTRY_CONNECTION);
    auto* connection =
        qobject_cast<KVPageSettingsConnection*>(m_Page->Elements().frameSettings->ContentGet());
    ASSERT_NE(connection, nullptr);
    const Ui::KVPageSettingsConnection& c = connection->Elements();
    for (const char* address : {"192.168.1.20", "10.0.0.5"}) {
        const QStringList octets = QString::fromLatin1(address).split('.');
        for (int i = 0; i < 4; ++i)
            QTest::keyClicks(
                std::array{c.textBoxOctet1, c.textBoxOctet2, c.textBoxOctet3, c.textBoxOctet4}[i], octets[i]);
        c.buttonAddIpAddress->click();
    }
    QTest::keyClicks(c.textBoxOctet1, "192");
    QTest::keyClicks(c.textBoxOctet2, "168");
    QTest::keyClicks(c.textBoxOctet4, "300");
    c.buttonAddIpAddress->click();
    KVUiTestApp::Flush();
    KVUiTestManager::FrameGet()->grab().save(prefix + "settings-connection-tip.png");
    connection->ErrorTipGet()->IsOpenSet(false);
    KVUiTestApp::Flush();
    c.radioButtonAutoConnectOff->click();
    KVUiTestManager::FrameGet()->grab().save(prefix + "settings-connection-off.png");
    KVUiTestManager::FrameGet()->resize(800, 600);
}

} // namespace
