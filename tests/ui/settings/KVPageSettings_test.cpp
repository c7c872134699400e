// test-labels: ui
// The settings page as the bridge shows it: entering, the reset flow, the leave check, the back button.
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiManager.h"
#include "support/KVTestKey.h"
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
#include <QKeySequence>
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
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// The entries' labels and the classes of their sub-pages, by row.
const struct {
    // The heading the page shows for the entry, compared with Header() by ExpectShown.
    const char* label;
    // The class name of the sub-page built for the entry, compared with SubPage(), which reads it
    // from the frame's content through the meta-object.
    const char* subPage;
} kEntries[] = {
    {"Compression", "KVPageSettingsCompression"},
    {"Display", "KVPageSettingsDisplay"},
    {"Audio", "KVPageSettingsAudio"},
    {"Remote control", "KVPageSettingsRemote"},
    {"Connection", "KVPageSettingsConnection"},
};

// Each test drives the settings page kept by the bridge's page manager, with the connect page as
// the other page to leave to. m_Settings seeds the store as JSON text through WriteFile and reads
// it back through Stored, so the checks can compare whole stores.
class KVPageSettingsTest : public ::testing::Test {
protected:
    // The frame must be shown and the active window, or the clicks and key presses the tests send
    // would not reach the list and the sub-pages' boxes with the focus they need.
    void SetUp() override {
        m_Page = dynamic_cast<KVPageSettings*>(KVUiManager::GetInstance().PageGet(KV_UI_PAGE_SETTINGS));
        ASSERT_NE(m_Page, nullptr);
        m_Other = KVUiManager::GetInstance().PageGet(KV_UI_PAGE_CONNECT);
        KVUiTestManager::FrameGet()->show();
        KVUiTestManager::FrameGet()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(KVUiTestManager::FrameGet()));
    }
    // Leaving to the other page closes whatever the test left open, and taking the recorded
    // dialogs keeps one test's messages out of the next test's LeaveCheck comparison.
    void TearDown() override {
        Show(m_Other);
        KVUiContentDialogsTake();
    }

    // The flush lets the navigation's queued work run, so the checks that follow see the page as
    // it is after the switch.
    static void Show(KVUiPage* page) {
        KVUiManager::GetInstance().NavigateToPage(page);
        KVUiTestApp::Flush();
    }
    // Passing through the other page first makes this a fresh entering of the settings page even
    // if it already showed, which is what rebuilds its first sub-page and runs its leave check.
    void Enter() {
        Show(m_Other);
        Show(m_Page);
        ASSERT_EQ(KVUiTestManager::FrameGet()->currentWidget(), m_Page);
    }
    QListView* List() const { return m_Page->NavigationList(); }
    // A click on the entry, as a user makes it.
    void Select(uint32_t entry) {
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {},
                          List()->visualRect(List()->model()->index(static_cast<int>(entry), 0)).center());
        KVUiTestApp::Flush();
    }
    // The list takes the focus and the arrow keys move its cursor to the entry.
    void ArrowTo(uint32_t entry) {
        // Tab focus, as a keyboard user would give it; the list must then hold the focus for the
        // arrow keys to reach it.
        List()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(List()->hasFocus());
        // At most eight presses, so a key that does not move the cursor cannot loop forever; from
        // row 2 to row 5 this takes three Down presses, each showing the entry it passes.
        for (int step = 0; step < 8 && CurrentRow() != entry; ++step)
            KVTestKey(CurrentRow() < entry ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_EQ(CurrentRow(), entry);
    }
    // A list with no cursor gives row -1, which becomes the largest uint32_t here and so matches
    // no entry.
    uint32_t CurrentRow() const { return static_cast<uint32_t>(List()->currentIndex().row()); }
    // The rows drawn highlighted.
    std::vector<int> SelectedRows() const {
        // The list has one column, so each selected row adds one index.
        std::vector<int> rows;
        for (const QModelIndex& index : List()->selectionModel()->selectedIndexes())
            rows.push_back(index.row());
        return rows;
    }
    std::string Header() const { return m_Page->Elements().textBlockHeader->text().toStdString(); }
    // The class of the sub-page shown, or the name asked for when the application has no such page.
    std::string SubPage() const {
        // With no content the name asked for is returned with a "none:" prefix, so a failing
        // comparison says which page could not be built.
        const KVFrame* frame = m_Page->Elements().frameSettings;
        return frame->ContentGet() != nullptr ? frame->ContentGet()->metaObject()->className()
                                              : "none:" + frame->SourcePageTypeGet();
    }
    // The highlighted row, the cursor, the heading and the sub-page all name the entry.
    void ExpectShown(uint32_t entry, bool cursorToo = true) const {
        // Exactly one row may be highlighted.
        EXPECT_EQ(SelectedRows(), std::vector<int>{static_cast<int>(entry)}) << "highlighted";
        // The cursor is left out where it rests on the reset entry while another entry stays
        // shown.
        if (cursorToo) {
            EXPECT_EQ(CurrentRow(), entry) << "cursor";
        }
        EXPECT_EQ(Header(), kEntries[entry].label);
        EXPECT_EQ(SubPage(), kEntries[entry].subPage);
        EXPECT_EQ(m_Page->SelectedIndexGet(), entry);
    }

    // Gives the tests a store of their own, written and read as JSON.
    KVTestSettings m_Settings;
    KVPageSettings* m_Page = nullptr;
    KVUiPage* m_Other = nullptr;
};

TEST_F(KVPageSettingsTest, EntriesAndTheirSubPages) {
    Enter();
    // Five entries and, last, the reset entry.
    ASSERT_EQ(m_Page->Items()->Size(), 6u);
    EXPECT_EQ(m_Page->Items()->GetAt(5)->Label(), "Reset settings");
    for (uint32_t i = 0; i < std::size(kEntries); ++i) {
        // Each entry's item carries its own row as its index.
        EXPECT_EQ(m_Page->Items()->GetAt(i)->ItemIndexGet(), i);
        EXPECT_FALSE(m_Page->Items()->GetAt(i)->Icon().isEmpty());
        // Each entry is reached by a click and must then be shown alone.
        Select(i);
        ExpectShown(i);
    }
}

TEST_F(KVPageSettingsTest, EnteringSelectsCompressionAndBuildsItOnce) {
    Enter();
    Select(KV_SETTINGS_ENTRY_AUDIO);
    ASSERT_EQ(SubPage(), "KVPageSettingsAudio");
    // A QPointer turns null once the audio sub-page is destroyed, which the last check of the
    // first part uses.
    QPointer<QWidget> audio = m_Page->Elements().frameSettings->ContentGet();
    // Counts the compression sub-pages added as children of the watched widget; returning false
    // lets every event go on to the viewport.
    struct CountBuilt : QObject {
        int Count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::ChildAdded &&
                qobject_cast<KVPageSettingsCompression*>(static_cast<QChildEvent*>(event)->child()))
                ++Count;
            return false;
        }
    } built;
    // The sub-page is added to the frame's viewport, so a second build on entering would make the
    // count 2.
    m_Page->Elements().frameSettings->viewport()->installEventFilter(&built);
    Enter();
    m_Page->Elements().frameSettings->viewport()->removeEventFilter(&built);
    EXPECT_EQ(built.Count, 1);
    EXPECT_EQ(CurrentRow(), 0u);
    EXPECT_EQ(m_Page->SelectedIndexGet(), 0u);
    EXPECT_EQ(Header(), "Compression");
    EXPECT_EQ(SubPage(), "KVPageSettingsCompression");
    // Entering again must delete the sub-page shown before rather than keep it.
    EXPECT_TRUE(audio.isNull()) << "the old sub-page is deleted";

    // A Ctrl+click on the selected entry chooses nothing else: it stays selected and shown.
    QListView* list = m_Page->NavigationList();
    QWidget* compression = m_Page->Elements().frameSettings->ContentGet();
    // The click goes to the centre of the current row with Ctrl held; the checks after it require
    // the row to stay current and selected and the same sub-page widget to stay, so nothing is
    // built again.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualRect(list->currentIndex()).center());
    KVUiTestApp::Flush();
    EXPECT_EQ(CurrentRow(), 0u);
    EXPECT_TRUE(list->selectionModel()->isSelected(list->currentIndex()));
    EXPECT_EQ(m_Page->Elements().frameSettings->ContentGet(), compression);
    EXPECT_EQ(Header(), "Compression");
}

// Every way through the reset, with the mouse and with the keys: what the store holds afterwards, and that
// the highlighted row, the cursor, the heading and the sub-page name one entry again.
TEST_F(KVPageSettingsTest, ResetFlow) {
    // How the reset entry is reached, and the seven ways the reset warning is ended.
    enum Reach { kClick, kArrows };
    enum Close { kActivated, kAction, kCloseButton, kProgrammatic, kOtherEntry, kPageLeft, kEscape };
    // A store with values behind several entries, so a reset shows in more than one sub-page.
    const json before = {{"JpegQuality", 40.0},
                         {"FrameRate", 2},
                         {"AudioOutputEnabled", true},
                         {"AutoConnectType", 1},
                         {"AutomaticConnectIpList", "10.0.0.5|"},
                         {"ServerIpKeyPair", "x"},
                         {"TlsPskPadding", "00112233445566778899AABBCCDDEEFF"}};
    // What a reset keeps of the store; every other key is dropped.
    const json kept = {{"TlsPskPadding", "00112233445566778899AABBCCDDEEFF"}};
    // warningHidden seeds HideResetWarning so no warning opens; switchOn clicks the warning's
    // switch; cleared says whether the store is reset; hideAfter is the HideResetWarning expected
    // afterwards; selectedAfter is the entry shown at the end.
    const struct {
        const char* what;
        bool warningHidden;
        Reach reach;
        Close close;
        bool switchOn;
        bool cleared;
        bool hideAfter;
        uint32_t selectedAfter;
    } cases[] = {
        {"warning hidden, clicked", true, kClick, kActivated, false, true, true, KV_SETTINGS_ENTRY_AUDIO},
        {"warning hidden, arrows and Enter", true, kArrows, kActivated, false, true, true,
         KV_SETTINGS_ENTRY_CONNECTION},
        {"action, switch on", false, kClick, kAction, true, true, true, KV_SETTINGS_ENTRY_AUDIO},
        {"action, switch off", false, kClick, kAction, false, true, false, KV_SETTINGS_ENTRY_AUDIO},
        {"arrows, action", false, kArrows, kAction, true, true, true, KV_SETTINGS_ENTRY_CONNECTION},
        {"close button, switch on", false, kClick, kCloseButton, true, false, false, KV_SETTINGS_ENTRY_AUDIO},
        {"closed by the program", false, kClick, kProgrammatic, false, false, false, KV_SETTINGS_ENTRY_AUDIO},
        {"another entry clicked", false, kClick, kOtherEntry, true, false, false,
         KV_SETTINGS_ENTRY_COMPRESSION},
        {"arrows, then up again", false, kArrows, kOtherEntry, true, false, false,
         KV_SETTINGS_ENTRY_CONNECTION},
        {"page left", false, kClick, kPageLeft, true, false, false, KV_SETTINGS_ENTRY_AUDIO},
        {"Escape", false, kClick, kEscape, true, false, false, KV_SETTINGS_ENTRY_AUDIO},
        {"arrows, Escape", false, kArrows, kEscape, true, false, false, KV_SETTINGS_ENTRY_CONNECTION},
    };
    // For example "action, switch off" resets the store and stores HideResetWarning false, while
    // "close button, switch on" resets nothing and drops the switch's value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json stored = before;
        if (c.warningHidden)
            stored["HideResetWarning"] = true;
        // Written before entering, so the page and its sub-pages read this store.
        m_Settings.WriteFile(stored.dump());
        Enter();
        Select(KV_SETTINGS_ENTRY_AUDIO);
        // The audio sub-page's check box shows the seeded store; after a reset it must show
        // unchecked.
        ASSERT_TRUE(m_Page->Elements().frameSettings->findChild<QCheckBox*>()->isChecked());

        // The arrow keys pass the remote-control and connection entries on their way, and show them.
        const uint32_t shown = c.reach == kClick ? KV_SETTINGS_ENTRY_AUDIO : KV_SETTINGS_ENTRY_CONNECTION;
        QPointer<QWidget> subPage = m_Page->Elements().frameSettings->ContentGet();
        if (c.reach == kClick) {
            Select(KV_SETTINGS_ENTRY_RESET);
        } else {
            ArrowTo(KV_SETTINGS_ENTRY_RESET);
            // The arrows replaced the audio sub-page with the connection one, so that is the
            // widget to compare after the reset.
            subPage = m_Page->Elements().frameSettings->ContentGet();
        }
        KVTeachingTip* tip = m_Page->ResetTipGet();
        // The warning opens on reaching the entry unless the store hides it; with it hidden a
        // click resets at once.
        EXPECT_EQ(tip->IsOpenGet(), !c.warningHidden);
        if (tip->IsOpenGet()) {
            // The cursor is on the entry and the warning points at it; the entry shown stays as it was.
            EXPECT_EQ(CurrentRow(), KV_SETTINGS_ENTRY_RESET);
            ExpectShown(shown, false);
            EXPECT_EQ(m_Settings.Stored(), stored);
            EXPECT_FALSE(m_Page->ResetTipSwitchGet()->isChecked());
            EXPECT_TRUE(tip->isVisible());
            // The tip must not take the focus, so the keys sent later still go to the list.
            EXPECT_FALSE(tip->isAncestorOf(QApplication::focusWidget())) << "the tip took the focus";
            if (c.switchOn)
                QTest::mouseClick(m_Page->ResetTipSwitchGet(), Qt::LeftButton, {}, QPoint(6, 6));
            EXPECT_EQ(m_Page->ResetTipSwitchGet()->isChecked(), c.switchOn);
        }
        // With a click and no warning, the click itself has already reset; with arrows, Return
        // activates the entry.
        switch (c.close) {
        case kActivated:
            if (c.reach == kArrows)
                KVTestKey(Qt::Key_Return);
            break;
        case kAction:
            QTest::mouseClick(tip->ActionButtonGet(), Qt::LeftButton);
            break;
        case kCloseButton:
            QTest::mouseClick(tip->CloseButtonGet(), Qt::LeftButton);
            break;
        case kProgrammatic:
            tip->IsOpenSet(false);
            break;
        // Up from the reset entry returns the cursor to the connection entry; a click chooses the
        // compression entry.
        case kOtherEntry:
            if (c.reach == kArrows)
                KVTestKey(Qt::Key_Up);
            else
                Select(KV_SETTINGS_ENTRY_COMPRESSION);
            break;
        case kPageLeft:
            Show(m_Other);
            // Leaving the page must hide the warning as well as close it.
            EXPECT_FALSE(tip->isVisible());
            break;
        case kEscape:
            KVTestKey(Qt::Key_Escape);
            break;
        }
        KVUiTestApp::Flush();

        // Without a reset the store stays as seeded, HideResetWarning included; with one, only the
        // kept key and the new HideResetWarning remain.
        json expected = before;
        if (c.cleared) {
            expected = kept;
            expected["HideResetWarning"] = c.hideAfter;
        } else if (c.warningHidden) {
            expected["HideResetWarning"] = true;
        }
        EXPECT_EQ(m_Settings.Stored(), expected);
        EXPECT_EQ(KVSettings::HideResetWarningGet(), c.hideAfter);
        EXPECT_FALSE(tip->IsOpenGet());
        EXPECT_FALSE(m_Page->ResetTipSwitchGet()->isChecked());
        ExpectShown(c.selectedAfter);
        // A reset builds the entry's sub-page again, from what the store holds now; otherwise it stays.
        if (c.selectedAfter == shown) {
            EXPECT_EQ(m_Page->Elements().frameSettings->ContentGet() != subPage.data(), c.cleared);
        }
        if (c.selectedAfter == KV_SETTINGS_ENTRY_AUDIO) {
            // A reset drops AudioOutputEnabled, and the rebuilt sub-page shows the box unchecked.
            EXPECT_EQ(m_Page->Elements().frameSettings->findChild<QCheckBox*>()->isChecked(), !c.cleared);
        }
        // Drawn as the selection says.
        List()->viewport()->repaint();
        EXPECT_EQ(SelectedRows(), std::vector<int>{static_cast<int>(c.selectedAfter)});
    }
}

// With the warning switched off, the cursor passing over the reset entry changes nothing; only activating
// it resets.
TEST_F(KVPageSettingsTest, ArrowingOntoTheResetEntryChangesNothingUntilActivated) {
    // The warning is hidden, so reaching the reset entry opens nothing.
    const json stored = {{"HideResetWarning", true}, {"FrameRate", 3}, {"ServerIpKeyPair", "x"}};
    const struct {
        const char* what;
        // 0 means a click on the entry instead of a key.
        int key; // 0: a click on the entry
        bool reset;
        // Home moves the cursor to the first entry, which is then shown; the other keys end on the
        // connection entry.
        uint32_t shownAfter;
    } cases[] = {
        {"Enter", Qt::Key_Return, true, KV_SETTINGS_ENTRY_CONNECTION},
        {"Enter on the keypad", Qt::Key_Enter, true, KV_SETTINGS_ENTRY_CONNECTION},
        {"Space", Qt::Key_Space, true, KV_SETTINGS_ENTRY_CONNECTION},
        {"a click", 0, true, KV_SETTINGS_ENTRY_CONNECTION},
        {"up again", Qt::Key_Up, false, KV_SETTINGS_ENTRY_CONNECTION},
        {"down at the end", Qt::Key_Down, false, KV_SETTINGS_ENTRY_CONNECTION},
        {"home", Qt::Key_Home, false, KV_SETTINGS_ENTRY_COMPRESSION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Settings.WriteFile(stored.dump());
        Enter();
        Select(KV_SETTINGS_ENTRY_CONNECTION);
        QPointer<QWidget> connection = m_Page->Elements().frameSettings->ContentGet();
        // Reaching the reset entry by arrows must leave the store and the shown sub-page alone.
        ArrowTo(KV_SETTINGS_ENTRY_RESET);
        EXPECT_EQ(m_Settings.Stored(), stored);
        EXPECT_FALSE(m_Page->ResetTipGet()->IsOpenGet());
        ExpectShown(KV_SETTINGS_ENTRY_CONNECTION, false);
        // The same sub-page widget must stay; a new one would mean it was built again.
        EXPECT_EQ(m_Page->Elements().frameSettings->ContentGet(), connection.data()) << "built again";

        if (c.key == 0)
            Select(KV_SETTINGS_ENTRY_RESET);
        else
            KVTestKey(c.key);
        // A reset keeps only HideResetWarning of this store.
        EXPECT_EQ(m_Settings.Stored(), c.reset ? json({{"HideResetWarning", true}}) : stored);
        // After Down on the last row the cursor stays on the reset entry, so only the shown entry
        // is compared there.
        ExpectShown(c.shownAfter, c.key != Qt::Key_Down);
        if (c.key == Qt::Key_Down) {
            EXPECT_EQ(CurrentRow(), KV_SETTINGS_ENTRY_RESET);
        }
    }
}

// With the warning open, the keyboard alone answers it: Tab reaches its close button, its switch and its
// action, Enter and Space press them, Escape closes it; the focus then returns to the list.
TEST_F(KVPageSettingsTest, ResetWarningAnswersTheKeyboard) {
    // HideResetWarning is absent, so the warning opens on reaching the reset entry.
    const json stored = {{"FrameRate", 3}};
    const struct {
        const char* what;
        // After each key the focus widget's object name must be the one listed.
        std::vector<std::pair<int, const char*>> keys; // a key, and the control that has the focus after it
        bool cleared;
        bool hideAfter;
    } cases[] = {
        {"switch by Space, Reset by Enter",
         {{Qt::Key_Tab, "closeButton"},
          {Qt::Key_Tab, "toggleSwitchResetWarningHide"},
          {Qt::Key_Space, "toggleSwitchResetWarningHide"},
          {Qt::Key_Tab, "actionButton"},
          {Qt::Key_Return, "NavigationList"}},
         true,
         true},
        {"switch by Enter, Reset by Space",
         {{Qt::Key_Tab, "closeButton"},
          {Qt::Key_Tab, "toggleSwitchResetWarningHide"},
          {Qt::Key_Return, "toggleSwitchResetWarningHide"},
          {Qt::Key_Return, "toggleSwitchResetWarningHide"},
          {Qt::Key_Tab, "actionButton"},
          {Qt::Key_Space, "NavigationList"}},
         true,
         false},
        {"back to the list and in again",
         {{Qt::Key_Tab, "closeButton"},
          {Qt::Key_Backtab, "NavigationList"},
          {Qt::Key_Tab, "closeButton"},
          {Qt::Key_Return, "NavigationList"}},
         false,
         false},
        {"close button by Space",
         {{Qt::Key_Tab, "closeButton"}, {Qt::Key_Space, "NavigationList"}},
         false,
         false},
        {"Escape from the switch",
         {{Qt::Key_Tab, "closeButton"},
          {Qt::Key_Tab, "toggleSwitchResetWarningHide"},
          {Qt::Key_Space, "toggleSwitchResetWarningHide"},
          {Qt::Key_Escape, "NavigationList"}},
         false,
         false},
        {"Escape from the list", {{Qt::Key_Escape, "NavigationList"}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Settings.WriteFile(stored.dump());
        Enter();
        Select(KV_SETTINGS_ENTRY_CONNECTION);
        // Coming from the connection entry, the cursor stops on the reset entry and the warning
        // opens.
        ArrowTo(KV_SETTINGS_ENTRY_RESET);
        ASSERT_TRUE(m_Page->ResetTipGet()->IsOpenGet());
        // The open warning must leave the focus in the list.
        EXPECT_TRUE(List()->hasFocus());
        for (const auto& [key, focus] : c.keys) {
            SCOPED_TRACE(QKeySequence(key).toString().toStdString());
            if (key == Qt::Key_Backtab)
                KVTestKey(Qt::Key_Tab, Qt::ShiftModifier);
            else
                KVTestKey(key);
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), focus);
        }
        EXPECT_FALSE(m_Page->ResetTipGet()->IsOpenGet());
        json expected = stored;
        if (c.cleared)
            expected = json{{"HideResetWarning", c.hideAfter}};
        EXPECT_EQ(m_Settings.Stored(), expected);
        // Every way out ends with the connection entry shown and the cursor back on it.
        ExpectShown(KV_SETTINGS_ENTRY_CONNECTION);
    }
}

// The page shows one tip at a time: the reset warning takes the place of a sub-page's tip, and a sub-page's
// tip takes the place of the warning.
TEST_F(KVPageSettingsTest, OneTipAtATimeAcrossTheListAndTheSubPage) {
    // Custom resolution on makes the width box visible and enabled.
    m_Settings.WriteFile(json{{"CustomResolutionEnabled", true}}.dump());
    Enter();
    Select(KV_SETTINGS_ENTRY_DISPLAY);
    auto* display = qobject_cast<KVPageSettingsDisplay*>(m_Page->Elements().frameSettings->ContentGet());
    ASSERT_NE(display, nullptr);
    QLineEdit* width = display->Elements().textBoxCustomResolutionWidth;
    // The object names of the tips under the page that are visible now.
    const auto openTips = [this] {
        std::vector<std::string> open;
        for (KVTeachingTip* tip : m_Page->findChildren<KVTeachingTip*>()) {
            if (tip->isVisible())
                open.push_back(tip->objectName().toStdString());
        }
        return open;
    };
    QTest::mouseClick(width, Qt::LeftButton);
    KVTestKey(Qt::Key_A, Qt::ControlModifier);
    // A width the page refuses, typed but not yet left.
    QTest::keyClicks(width, "321");
    // Choosing the reset entry takes the focus from the box: the warning opens instead of the
    // box's tip, and the box drops its error look.
    Select(KV_SETTINGS_ENTRY_RESET);
    EXPECT_EQ(openTips(), std::vector<std::string>{"teachingTipResetWarning"});
    EXPECT_FALSE(KVPageSettingsDisplay::ErrorLookGet(width));
    // Without its tip the box shows what is stored.
    EXPECT_EQ(width->text(), "800");

    // Into the sub-page past the warning, and out of the box again with a wrong width.
    QTest::mouseClick(width, Qt::LeftButton);
    KVTestKey(Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(width, "321");
    // Leaving the box with the refused width opens its tip, which closes the warning.
    KVTestKey(Qt::Key_Tab);
    EXPECT_EQ(openTips(), std::vector<std::string>{"teachingTipCustomResolution"});
    EXPECT_TRUE(KVPageSettingsDisplay::ErrorLookGet(width));
    ExpectShown(KV_SETTINGS_ENTRY_DISPLAY);
    // The display entry and its same sub-page stay shown throughout.
    EXPECT_EQ(m_Page->Elements().frameSettings->ContentGet(), display);
}

TEST_F(KVPageSettingsTest, ResetWithoutAnEarlierEntryReturnsToTheFirst) {
    m_Settings.WriteFile(json{{"HideResetWarning", true}, {"FrameRate", 3}}.dump());
    // No leave through the other page: the page is shown as it is.
    Show(m_Page);
    // No cursor in the list: the reset clicked first returns to the entry shown.
    List()->setCurrentIndex(QModelIndex());
    Select(KV_SETTINGS_ENTRY_RESET);
    // The warning is hidden in the store, so the click resets at once and only HideResetWarning
    // stays.
    EXPECT_EQ(m_Settings.Stored(), (json{{"HideResetWarning", true}}));
    ExpectShown(KV_SETTINGS_ENTRY_COMPRESSION);
}

TEST_F(KVPageSettingsTest, LeaveCheck) {
    char own[256] = {};
    ASSERT_EQ(::gethostname(own, sizeof(own) - 1), 0);
    // The check compares host names regardless of case, so the upper-case form of this machine's
    // name must still be refused.
    const std::string ownUpper = QString::fromLocal8Bit(own).toUpper().toStdString();
    const std::string hostText = "Invalid host name!\nAuto - connect feature has been set to Off.";
    const std::string listText = "Invalid IP address(es)!\nAuto - connect feature has been set to Off.";
    // The entry shown when leaving, the stored auto-connect type, host name and address list, the
    // type and host expected after the leave, and the expected message, empty for none.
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
        // Leaving the page runs the check.
        Show(m_Other);
        EXPECT_EQ(KVSettings::AutoConnectGet(), c.typeAfter);
        EXPECT_EQ(KVSettings::AutoConnectHostNameGet(), c.hostAfter);
        // The check never changes the address list.
        EXPECT_EQ(KVSettings::AutoConnectIpAddresListGet(), c.list);
        std::vector<KVUiMessage> expected;
        if (!c.message.empty())
            expected.push_back({"Error: Auto - connect", c.message});
        // A dialog of the window: over it, and blocking it until closed.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("KVUiContentDialog") && widget->isVisible()) {
                EXPECT_EQ(widget->parentWidget(), KVUiTestManager::FrameGet()->window());
                EXPECT_EQ(widget->windowModality(), Qt::WindowModal);
            }
        }
        EXPECT_EQ(KVUiContentDialogsTake(), expected);
    }
}

TEST_F(KVPageSettingsTest, TypedValueIsCommittedBeforeTheLeaveCheck) {
    // Type 2 with no host name would be switched off by the leave check.
    m_Settings.WriteFile(json{{"AutoConnectType", 2}, {"AutomaticConnectHostName", ""}}.dump());
    Enter();
    Select(KV_SETTINGS_ENTRY_CONNECTION);
    auto* connection =
        qobject_cast<KVPageSettingsConnection*>(m_Page->Elements().frameSettings->ContentGet());
    ASSERT_NE(connection, nullptr);
    QLineEdit* box = connection->Elements().textBoxHostName;
    // The flush lets the focus arrive before the typing.
    box->setFocus();
    KVUiTestApp::Flush();
    ASSERT_TRUE(box->hasFocus());
    QTest::keyClicks(box, "server.example");

    // The page is left while the box still has the focus; its text must be stored before the check
    // reads it, so type 2 stays and no message appears.
    Show(m_Other);
    EXPECT_EQ(KVSettings::AutoConnectHostNameGet(), "server.example");
    EXPECT_EQ(KVSettings::AutoConnectGet(), 2);
    EXPECT_TRUE(KVUiContentDialogsTake().empty());
}

// The keyboard alone reaches every control of every sub-page: Tab goes from the back button to the list,
// then through the sub-page's enabled controls top to bottom, with no stop that shows nothing, and round.
TEST_F(KVPageSettingsTest, TabWalksEverySubPageTopToBottom) {
    // Seeded so that the controls which depend on custom resolution and the address list are
    // enabled and in the Tab chain.
    m_Settings.WriteFile(json{{"CustomResolutionEnabled", true}, {"AutoConnectType", 1}}.dump());
    Enter();
    QWidget* back = m_Page->Elements().buttonBack;
    for (uint32_t entry = 0; entry < std::size(kEntries); ++entry) {
        SCOPED_TRACE(kEntries[entry].label);
        Select(entry);
        QWidget* subPage = m_Page->Elements().frameSettings->ContentGet();
        ASSERT_NE(subPage, nullptr);
        // Each walk starts from the back button.
        back->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> stops;
        // At most 40 presses; the walk ends when the focus returns to the back button.
        for (int i = 0; i < 40; ++i) {
            KVTestKey(Qt::Key_Tab);
            if (QApplication::focusWidget() == back)
                break;
            stops.push_back(QApplication::focusWidget());
        }
        ASSERT_EQ(QApplication::focusWidget(), back) << "Tab never came round";
        // At least the list and one control of the sub-page.
        ASSERT_GE(stops.size(), 2u);
        EXPECT_EQ(stops[0], List());
        // The controls Tab should reach: visible, enabled descendants of the sub-page that accept
        // Tab focus.
        std::set<QWidget*> controls;
        for (QWidget* w : subPage->findChildren<QWidget*>()) {
            if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->isVisible() && w->isEnabled())
                controls.insert(w);
        }
        std::set<QWidget*> reached;
        QRect previous;
        // Stop 0 is the list; the rest must be controls of the sub-page.
        for (size_t i = 1; i < stops.size(); ++i) {
            QWidget* stop = stops[i];
            const std::string name =
                std::string(stop->metaObject()->className()) + " " + stop->objectName().toStdString();
            EXPECT_TRUE(subPage->isAncestorOf(stop)) << name << " is no control of the sub-page";
            EXPECT_TRUE(reached.insert(stop).second) << name << " reached twice";
            // In page coordinates, so controls in different parents compare.
            const QRect r(stop->mapTo(m_Page, QPoint(0, 0)), stop->size());
            // Below the previous stop, or on its row to its right.
            const int tolerance = std::min(r.height(), previous.height()) / 2;
            // The first control has no previous stop to compare with.
            if (i > 1) {
                EXPECT_TRUE(r.top() > previous.top() + tolerance ||
                            (std::abs(r.top() - previous.top()) <= tolerance && r.left() > previous.left()))
                    << name << " at " << r.left() << "," << r.top() << " after " << previous.left() << ","
                    << previous.top();
            }
            previous = r;
        }
        // Every reachable control is reached, and no other.
        EXPECT_EQ(reached, controls);
    }
}

TEST_F(KVPageSettingsTest, BackReturnsToThePreviousPage) {
    // The page the settings page is entered from, so Back has a page other than the connect page
    // to return to.
    KVUiPage* status = KVUiManager::GetInstance().PageGet(KV_UI_PAGE_TEXT);
    Show(status);
    Show(m_Page);
    QTest::mouseClick(m_Page->Elements().buttonBack, Qt::LeftButton);
    KVUiTestApp::Flush();
    // The frame holds the page's widget, not the page object.
    EXPECT_EQ(KVUiTestManager::FrameGet()->currentWidget(), status->WidgetGet());
}

// Pictures for a person to look at, not a check: run with --gtest_also_run_disabled_tests and
// KV_SCREENSHOT_DIR set (QT_SCALE_FACTOR=2 for the large ones, KV_SCREENSHOT_DARK=1 for a dark palette,
// KV_SCREENSHOT_SIZE=500x500 for a window of another size than 1024 x 720).
// Every sub-page with the focus on its first control, and every tip as the keyboard reaches and answers it.
TEST_F(KVPageSettingsTest, DISABLED_Screenshots) {
    // The pictures need a directory; without one the test stops here.
    const char* dir = std::getenv("KV_SCREENSHOT_DIR");
    ASSERT_NE(dir, nullptr);
    // The icons' light and dark variants, so the pictures show both as a desktop of each kind would.
    const bool dark = KVTestLooksSetUp();
    QIcon::setThemeName(dark ? QStringLiteral("breeze-dark") : QStringLiteral("breeze"));
    // Anything that does not split on 'x' into exactly two parts falls back to 1024 by 720;
    // "500x500" gives 500 by 500.
    const QStringList size =
        QString::fromLocal8Bit(std::getenv("KV_SCREENSHOT_SIZE")).split(QLatin1Char('x'));
    const QSize window = size.size() == 2 ? QSize(size[0].toInt(), size[1].toInt()) : QSize(1024, 720);
    // For example the directory, then "/light-1024x720-", then the picture's name.
    const QString prefix = QString::fromLocal8Bit(dir) + (dark ? "/dark-" : "/light-") +
                           QString("%1x%2-").arg(window.width()).arg(window.height());
    // Flushes first so the picture shows the latest state.
    const auto save = [this, &prefix](const std::string& name) {
        KVUiTestApp::Flush();
        QWidget* frame = KVUiTestManager::FrameGet();
        frame->grab().save(prefix + "settings-" + QString::fromStdString(name) + ".png");
        // The open tip and what is round it, large enough to see its focus marks.
        for (KVTeachingTip* tip : m_Page->findChildren<KVTeachingTip*>()) {
            // Each visible tip is also saved cropped with 60 pixels to each side and 40 above and
            // below.
            if (tip->isVisible())
                frame->grab(QRect(tip->mapTo(frame, QPoint(0, 0)), tip->size()).adjusted(-60, -40, 60, 40))
                    .save(prefix + "settings-" + QString::fromStdString(name) + "-near.png");
        }
    };
    KVUiTestManager::FrameGet()->resize(window);
    // Two addresses so the connection sub-page shows a list with entries.
    m_Settings.WriteFile(json{{"CustomResolutionEnabled", true},
                              {"AutoConnectType", 1},
                              {"AutomaticConnectIpList", "192.168.1.20|10.0.0.5|"}}
                             .dump());
    Enter();
    // In row order, matching the entries.
    const char* names[] = {"compression", "display", "audio", "remote", "connection"};
    for (uint32_t entry = 0; entry < std::size(names); ++entry) {
        ArrowTo(entry);
        // Tab moves the focus from the list to the sub-page's first control.
        KVTestKey(Qt::Key_Tab);
        save(names[entry]);
    }

    // The reset warning, reached with the arrow keys, and each of its controls with Tab.
    ArrowTo(KV_SETTINGS_ENTRY_AUDIO);
    // From the audio entry the arrows stop on the reset entry and open the warning.
    ArrowTo(KV_SETTINGS_ENTRY_RESET);
    ASSERT_TRUE(m_Page->ResetTipGet()->IsOpenGet());
    save("reset-tip");
    // Tab reaches the close button, the switch and the action in turn.
    for (const char* control : {"close", "switch", "action"}) {
        KVTestKey(Qt::Key_Tab);
        save(std::string("reset-tip-focus-") + control);
    }
    KVTestKey(Qt::Key_Escape);
    // With the warning switched off, the cursor resting on the entry.
    KVSettings::HideResetWarning(true);
    ArrowTo(KV_SETTINGS_ENTRY_RESET);
    save("reset-cursor");
    KVSettings::HideResetWarning(false);

    ArrowTo(KV_SETTINGS_ENTRY_REMOTE);
    auto* remote = qobject_cast<KVPageSettingsRemote*>(m_Page->Elements().frameSettings->ContentGet());
    ASSERT_NE(remote, nullptr);
    // A click inside the Alt box, near its corner.
    QTest::mouseClick(remote->Elements().checkBoxEndKeyAlt, Qt::LeftButton, {}, QPoint(6, 6));
    remote->Elements().buttonUpdateRemoteControlEndKeyCombo->setFocus(Qt::TabFocusReason);
    // Space presses the update button, which has the focus; the picture after it is the one named
    // for the remote tip.
    KVTestKey(Qt::Key_Space);
    save("remote-tip");
    KVTestKey(Qt::Key_Tab);
    save("remote-tip-focus-close");
    KVTestKey(Qt::Key_Escape);

    ArrowTo(KV_SETTINGS_ENTRY_DISPLAY);
    auto* display = qobject_cast<KVPageSettingsDisplay*>(m_Page->Elements().frameSettings->ContentGet());
    ASSERT_NE(display, nullptr);
    QLineEdit* width = display->Elements().textBoxCustomResolutionWidth;
    width->setFocus(Qt::TabFocusReason);
    KVTestKey(Qt::Key_A, Qt::ControlModifier);
    // An odd width, which the page refuses.
    QTest::keyClicks(width, "801");
    // Leaving the box opens its error tip.
    KVTestKey(Qt::Key_Tab);
    save("display-error-tip");
    // Shift+Tab brings the focus back to the tip's action, and Return then presses it.
    KVTestKey(Qt::Key_Tab, Qt::ShiftModifier);
    save("display-error-tip-focus-action");
    KVTestKey(Qt::Key_Return);
    QComboBox* presets = display->Elements().comboBoxCustomResolution;
    presets->setFocus(Qt::TabFocusReason);
    // Home chooses the first preset, after which the picture is named for the low-size tip.
    KVTestKey(Qt::Key_Home);
    save("display-low-tip");
    KVTestKey(Qt::Key_Tab);
    save("display-low-tip-focus-close");
    KVTestKey(Qt::Key_Escape);

    ArrowTo(KV_SETTINGS_ENTRY_CONNECTION);
    auto* connection =
        qobject_cast<KVPageSettingsConnection*>(m_Page->Elements().frameSettings->ContentGet());
    ASSERT_NE(connection, nullptr);
    const Ui::KVPageSettingsConnection& c = connection->Elements();
    QTest::keyClicks(c.textBoxOctet1, "192");
    QTest::keyClicks(c.textBoxOctet2, "168");
    // The third octet is left empty and the fourth is above 255.
    QTest::keyClicks(c.textBoxOctet4, "300");
    c.buttonAddIpAddress->setFocus(Qt::TabFocusReason);
    // Space presses the add button with these octets; the picture after it is named for the
    // connection tip.
    KVTestKey(Qt::Key_Space);
    save("connection-tip");
    c.textBoxOctet3->setFocus(Qt::TabFocusReason);
    // Two Tabs from the third octet box, after which the picture is named for the tip's action.
    KVTestKey(Qt::Key_Tab);
    KVTestKey(Qt::Key_Tab);
    save("connection-tip-focus-action");
    KVTestKey(Qt::Key_Escape);
    // Choosing off for auto-connect, clicked near the radio button's corner.
    QTest::mouseClick(c.radioButtonAutoConnectOff, Qt::LeftButton, {}, QPoint(8, 8));
    save("connection-off");
    // Leaves the frame at 800 by 600 for the tests that follow.
    KVUiTestManager::FrameGet()->resize(800, 600);
}

} // namespace
