// test-labels: ui
// The remote-control sub-page against a settings file of its own.
#include "core/settings/KVSettings.h"
#include "support/KVTestKey.h"
#include "support/KVTestSettings.h"
#include "support/KVUiTestApp.h"
#include "ui/main/widgets/KVTeachingTip.h"
#include "ui/settings/KVFrame.h"
#include "ui/settings/KVPageSettingsRemote.h"

#include <QKeyEvent>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using json = nlohmann::json;

// A new top-level page each call, shown and flushed before it is returned. Destroying the pointer
// ends the page, and calling again while one lives gives a second page that reads the store anew,
// as a later visit would.
std::unique_ptr<KVPageSettingsRemote> Open() {
    auto page = std::make_unique<KVPageSettingsRemote>();
    page->resize(700, 400);
    page->show();
    KVUiTestApp::Flush();
    return page;
}

// Everything the page shows in one value. The defaulted == compares every field, and operator<<
// lets gtest print both sides when they differ.
struct Shown {
    std::string Mouse;
    std::string Touch;
    bool Pen, Keyboard, Ctrl, Alt, Shift;
    std::string Letter;
    std::string Combination;
    bool operator==(const Shown&) const = default;
};

// The booleans print as 0 or 1 in runs, for example "10, 011" for pen on, keyboard off, Ctrl off,
// Alt and Shift on.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << "{" << s.Mouse << ", " << s.Touch << ", " << s.Pen << s.Keyboard << ", " << s.Ctrl << s.Alt
               << s.Shift << ", '" << s.Letter << "', " << s.Combination << "}";
}

Shown ShownBy(const KVPageSettingsRemote& page) {
    const Ui::KVPageSettingsRemote& ui = page.Elements();
    return {ui.comboBoxMouseOutput->currentText().toStdString(),
            ui.comboBoxTouchOutput->currentText().toStdString(),
            ui.toggleSwitchPenOutput->isChecked(),
            ui.toggleSwitchKeyboardOutput->isChecked(),
            ui.checkBoxEndKeyCtrl->isChecked(),
            ui.checkBoxEndKeyAlt->isChecked(),
            ui.checkBoxEndKeyShift->isChecked(),
            ui.textBoxEndKeyLetter->text().toStdString(),
            ui.textBlockEndKeyCombo->text().toStdString()};
}

// Types as a keyboard of any layout does: the event carries the character (QTest's key tables know only
// ASCII).
void Type(QWidget* box, const QString& text) {
    // One press and one release per character, sent synchronously, so every character has reached
    // the box when Type returns.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(box, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(box, &release);
    }
}

// A fresh store shows the first entry of each list, pen and keyboard off, Alt and Shift on with no
// letter, and the combination "Alt+Shift".
const Shown kDefaults{"as mouse", "as touch", false, false, false, true, true, "", "Alt+Shift"};

TEST(KVPageSettingsRemote, OpeningShowsTheStoreAndWritesNothing) {
    const struct {
        const char* what;
        json stored;
        Shown shown;
    } stores[] = {
        {"fresh", json::object(), kDefaults},
        {"chosen",
         json{{"MouseOutputType", 1},
              {"TouchOutputType", 2},
              {"PenOutputEnabled", true},
              {"KeyboardOutputEnabled", true},
              {"RCEndCtrlEnabled", true},
              {"RCEndAltEnabled", false},
              {"RCEndShiftEnabled", false},
              {"RCEndLetter", "K"}},
         {"as emulated touch", "disabled", true, true, true, false, false, "K", "Ctrl+K"}},
        {"modes out of the lists", json{{"MouseOutputType", 3}, {"TouchOutputType", 255}}, kDefaults},
        {"modes of the wrong type", json{{"MouseOutputType", "1"}, {"TouchOutputType", -1}}, kDefaults},
    };
    // Mode numbers outside the lists, and values of the wrong JSON type, show the defaults instead
    // of failing. Even then nothing is written.
    for (const auto& s : stores) {
        SCOPED_TRACE(s.what);
        KVTestSettings settings;
        // Spaced as the store never writes it: any write shows in the text.
        const std::string text = s.stored.empty() ? std::string() : s.stored.dump(1) + "\n\n";
        if (!text.empty())
            settings.WriteFile(text);
        auto page = Open();
        EXPECT_EQ(ShownBy(*page), s.shown);
        // The stored mouse mode 1 maps to the second item, which the combo shows as "as emulated
        // touch".
        EXPECT_EQ(page->MouseOutput(), page->MouseOutputItems()->GetAt(s.shown.Mouse == "as mouse" ? 0 : 1));
        EXPECT_EQ(settings.ReadFile(settings.FilePath()), text);
        EXPECT_FALSE(page->EndKeyComboTipGet()->IsOpenGet());
    }
}

TEST(KVPageSettingsRemote, InputChoicesAreStoredAtOnceAndShownAgain) {
    KVTestSettings settings;
    auto page = Open();
    const Ui::KVPageSettingsRemote& ui = page->Elements();
    const struct {
        QComboBox* combo;
        int row;
        const char* key;
    } choices[] = {
        {ui.comboBoxMouseOutput, 1, "MouseOutputType"}, {ui.comboBoxMouseOutput, 2, "MouseOutputType"},
        {ui.comboBoxTouchOutput, 2, "TouchOutputType"}, {ui.comboBoxTouchOutput, 1, "TouchOutputType"},
        {ui.comboBoxMouseOutput, 0, "MouseOutputType"},
    };
    // Each row is stored as its index at once under its key. value with -1 makes a missing key
    // fail instead of reading 0.
    for (const auto& c : choices) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.row));
        c.combo->setCurrentIndex(c.row);
        EXPECT_EQ(settings.Stored().value(c.key, -1), c.row);
    }
    // The defaults are off, so one click turns each switch on and stores it.
    ui.toggleSwitchPenOutput->click();
    EXPECT_EQ(settings.Stored().value("PenOutputEnabled", false), true);
    ui.toggleSwitchKeyboardOutput->click();
    EXPECT_EQ(settings.Stored().value("KeyboardOutputEnabled", false), true);
    // None of these touches the end combination.
    EXPECT_FALSE(settings.Stored().contains("RCEndAltEnabled"));
    // The temporary page lives only to the end of this statement. The last choices made above,
    // mouse 0 and touch 1, show as "as mouse" and "as emulated mouse".
    EXPECT_EQ(ShownBy(*Open()),
              (Shown{"as mouse", "as emulated mouse", true, true, false, true, true, "", "Alt+Shift"}));
    // The third click turns the keyboard off again, and the store follows.
    ui.toggleSwitchKeyboardOutput->click();
    EXPECT_FALSE(KVSettings::KeyboardEnabledGet());
}

TEST(KVPageSettingsRemote, LetterBoxKeepsOneLetterAgainstTheStoredOne) {
    enum Edit { kType, kInsert, kSelectAllType, kBackspace };
    const struct {
        const char* stored;
        Edit edit;
        const char* input;
        const char* shown;
        int caret; // -1: not checked
    } cases[] = {
        {"A", kType, "B", "B", 0},
        {"A", kType, "7", "A", -1},
        {"A", kType, "!", "A", -1},
        {"A", kInsert, "xyz", "A", -1},
        {"", kType, "q", "Q", 0},
        {"", kType, "7", "", -1},
        {"A", kBackspace, "", "", -1},
        // A second new letter next to an unsaved one: two characters beside no stored letter.
        {"A", kType, "BC", "A", -1},
        {"A", kSelectAllType, "a", "A", -1},
        {"A", kSelectAllType, "z", "Z", 0},
        // The end detector takes the letter as a key code: letters outside A to Z are refused.
        {"A", kType, "\u00e9", "A", -1},
        {"", kSelectAllType, "\u00e9", "", -1},
        {"A", kSelectAllType, "\u03c9", "A", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.input);
        KVTestSettings settings;
        // The letter is stored through the settings before 'before' is read. So the file text
        // already holds it, and any later difference can only come from the box.
        KVSettings::RemoteControlEndKeyCombo_Letter(c.stored);
        const std::string before = settings.ReadFile(settings.FilePath());
        auto page = Open();
        QLineEdit* box = page->Elements().textBoxEndKeyLetter;
        box->setFocus();
        // The caret goes to the end without a selection, so kType types after the stored letter.
        // Typing B after A leaves "B" with the caret at 0: one new letter replaces the old one.
        // Lower case is shown upper case, and digits, punctuation, inserted text and letters
        // outside A to Z leave the old text.
        box->end(false);
        const QString input = QString::fromUtf8(c.input);
        switch (c.edit) {
        case kType:
            Type(box, input);
            break;
        case kInsert:
            box->insert(input);
            break;
        case kSelectAllType:
            box->selectAll();
            Type(box, input);
            break;
        case kBackspace:
            // Backspace from the end deletes the stored letter and leaves the box empty.
            QTest::keyClick(box, Qt::Key_Backspace);
            break;
        }
        EXPECT_EQ(box->text().toStdString(), c.shown);
        if (c.caret >= 0) {
            EXPECT_EQ(box->cursorPosition(), c.caret);
        }
        // The box alone stores nothing.
        EXPECT_EQ(settings.ReadFile(settings.FilePath()), before);
    }
}

// From these cases, a combination needs at least two parts among Ctrl, Alt, Shift and the letter.
// Ctrl alone, Q alone and nothing at all are refused, while Ctrl+E and two modifiers without a
// letter are stored.
TEST(KVPageSettingsRemote, UpdateButtonChecksAndStoresTheCombination) {
    const struct {
        bool ctrl, alt, shift;
        const char* letter;
        bool refused;
        const char* text;
    } cases[] = {
        {true, false, false, "", true, "Alt+Shift+Z"},      {false, false, false, "Q", true, "Alt+Shift+Z"},
        {false, false, false, "", true, "Alt+Shift+Z"},     {true, false, false, "E", false, "Ctrl+E"},
        {true, true, true, "Q", false, "Ctrl+Alt+Shift+Q"}, {false, true, true, "", false, "Alt+Shift"},
        {true, false, true, "", false, "Ctrl+Shift"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        KVTestSettings settings;
        // With Z stored and the default Alt and Shift, a refused case keeps showing "Alt+Shift+Z".
        const json before = {{"RCEndLetter", "Z"}};
        settings.WriteFile(before.dump());
        auto page = Open();
        const Ui::KVPageSettingsRemote& ui = page->Elements();
        ui.checkBoxEndKeyCtrl->setChecked(c.ctrl);
        ui.checkBoxEndKeyAlt->setChecked(c.alt);
        ui.checkBoxEndKeyShift->setChecked(c.shift);
        ui.textBoxEndKeyLetter->setText(c.letter);
        QTest::mouseClick(ui.buttonUpdateRemoteControlEndKeyCombo, Qt::LeftButton);
        KVTeachingTip* tip = page->EndKeyComboTipGet();
        EXPECT_EQ(tip->IsOpenGet(), c.refused);
        EXPECT_EQ(ui.textBlockEndKeyCombo->text().toStdString(), c.text);
        if (c.refused) {
            EXPECT_EQ(tip->TargetGet(), ui.buttonUpdateRemoteControlEndKeyCombo);
            EXPECT_TRUE(tip->isVisible());
            // On refusal the tip points at the update button and the store stays unchanged.
            EXPECT_EQ(settings.Stored(), before);
            // A good combination after a refused one closes the tip that said it was too short.
            ui.checkBoxEndKeyAlt->setChecked(true);
            ui.checkBoxEndKeyShift->setChecked(true);
            ui.buttonUpdateRemoteControlEndKeyCombo->click();
            EXPECT_FALSE(tip->IsOpenGet());
            continue;
        }
        // An accepted update writes all four keys, including an empty letter.
        EXPECT_EQ(settings.Stored(), (json{{"RCEndLetter", c.letter},
                                           {"RCEndCtrlEnabled", c.ctrl},
                                           {"RCEndAltEnabled", c.alt},
                                           {"RCEndShiftEnabled", c.shift}}));
        EXPECT_EQ(KVSettings::RemoteControlEndKeyComboTextGet(), c.text);
        // A new page shows the combination that was stored.
        EXPECT_EQ(ShownBy(*Open()).Combination, c.text);
    }
}

// The keyboard alone: the update button opens the tip without leaving the button, Tab reaches the tip's
// close button next, and Enter or Escape closes it with the focus back on the button.
TEST(KVPageSettingsRemote, EndKeyTipAnswersTheKeyboard) {
    for (int close : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(close);
        KVTestSettings settings;
        auto page = Open();
        // Keys and focus need the page to be the active window.
        QApplication::setActiveWindow(page.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
        const Ui::KVPageSettingsRemote& ui = page->Elements();
        KVTeachingTip* tip = page->EndKeyComboTipGet();
        ui.checkBoxEndKeyAlt->setFocus(Qt::TabFocusReason);
        // Space unchecks Alt, which is on by default. This leaves Shift with no letter, one part,
        // so the update below is refused.
        KVTestKey(Qt::Key_Space);
        ASSERT_FALSE(ui.checkBoxEndKeyAlt->isChecked());
        for (QWidget* next : std::initializer_list<QWidget*>{ui.checkBoxEndKeyShift, ui.textBoxEndKeyLetter,
                                                             ui.buttonUpdateRemoteControlEndKeyCombo}) {
            KVTestKey(Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), next);
        }
        // Space presses the update button. The tip opens and the focus stays on the button.
        KVTestKey(Qt::Key_Space);
        ASSERT_TRUE(tip->IsOpenGet());
        EXPECT_EQ(QApplication::focusWidget(), ui.buttonUpdateRemoteControlEndKeyCombo);
        KVTestKey(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), tip->CloseButtonGet());
        KVTestKey(close);
        EXPECT_FALSE(tip->IsOpenGet());
        EXPECT_EQ(QApplication::focusWidget(), ui.buttonUpdateRemoteControlEndKeyCombo);
        // The refused update wrote nothing, and unchecking Alt is never stored by itself.
        EXPECT_EQ(settings.Stored(), json::object());
    }
}

TEST(KVPageSettingsRemote, PendingCombinationIsDroppedOnLeave) {
    KVTestSettings settings;
    KVFrame frame;
    frame.resize(700, 400);
    frame.show();
    // The page is reached through the frame's navigation by name, so leaving and returning happen
    // as they do in the application.
    ASSERT_TRUE(frame.Navigate("korvantisAppUWP.KVPageSettingsRemote"));
    auto* page = qobject_cast<KVPageSettingsRemote*>(frame.ContentGet());
    ASSERT_NE(page, nullptr);
    // Alt is turned off, Ctrl on, and k is shown as K. None of this is stored until the update
    // button is pressed.
    page->Elements().checkBoxEndKeyAlt->click();
    page->Elements().checkBoxEndKeyCtrl->click();
    QTest::keyClicks(page->Elements().textBoxEndKeyLetter, "k");
    ASSERT_EQ(page->Elements().textBoxEndKeyLetter->text(), "K");

    ASSERT_TRUE(frame.Navigate("korvantisAppUWP.KVPageSettingsAudio"));
    // After going to the audio page and back, the pending choices are gone: the new content shows
    // the defaults, and Alt stays enabled in the settings.
    ASSERT_TRUE(frame.Navigate("korvantisAppUWP.KVPageSettingsRemote"));
    KVUiTestApp::Flush();
    // The content is read again from the frame after navigating; the earlier pointer is not used
    // any more.
    page = qobject_cast<KVPageSettingsRemote*>(frame.ContentGet());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(ShownBy(*page), kDefaults);
    EXPECT_TRUE(KVSettings::RemoteControlEndKeyCombo_AltEnabledGet());
    // Nothing was ever written to the store.
    EXPECT_EQ(settings.Stored(), json::object());
}

} // namespace
