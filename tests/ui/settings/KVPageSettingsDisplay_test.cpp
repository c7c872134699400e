// test-labels: ui
// The display sub-page against a settings file of its own, on one offscreen screen of 1920 x 1080 pixels.
#include "core/settings/KVSettings.h"
#include "core/util/KVUtilText.h"
#include "support/KVTestKey.h"
#include "support/KVTestSettings.h"
#include "support/KVTestTempDir.h"
#include "support/KVUiTestApp.h"
#include "ui/main/widgets/KVTeachingTip.h"
#include "ui/settings/KVPageSettingsDisplay.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// Before the application exists: its screen comes from this file.
const bool kScreen = [] {
    // Static, so the directory object lives for the whole run and not just for this lambda;
    // screens.json has to be readable when the offscreen platform starts with the application.
    static KVTestTempDir dir;
    const std::string path = dir.Path() + "/screens.json";
    // One screen of 1920x1080 at 96 dpi with a device pixel ratio of 1. The native label
    // "[1920x1080]" and the limits 1920 and 1080 checked below follow from these numbers.
    std::ofstream(path) << R"({"screens":[{"name":"kv","x":0,"y":0,"width":1920,"height":1080,)"
                           R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).c_str(), 1);
    // The value only makes the lambda run during static initialisation; kScreen itself is never
    // read.
    return true;
}();

// Turns preset indices into "WxH" strings, so a mismatch prints readable sizes instead of indices.
std::vector<std::string> Labels(const std::vector<uint32_t>& presets) {
    std::vector<std::string> labels;
    for (uint32_t i : presets)
        labels.push_back(KVUtilResolutionText(KVResolutionPresets[i].Width, KVResolutionPresets[i].Height));
    return labels;
}

TEST(KVPageSettingsDisplay, PresetsFitTheScreenWithoutItsOwnSize) {
    // The list stops at 1680x1050. 1920x1080 is missing although it fits, because a preset equal
    // to the screen is left out. 1600x1200 and 1920x1200 are too tall for 1080.
    const std::vector<std::string> fullHd = {"320x240",   "640x480",  "800x600",  "1024x600",  "1024x768",
                                             "1152x864",  "1280x720", "1280x768", "1280x800",  "1280x960",
                                             "1280x1024", "1360x768", "1366x768", "1400x1050", "1440x900",
                                             "1600x900",  "1680x1050"};
    EXPECT_EQ(Labels(KVPageSettingsDisplay::PresetsFitting(1920, 1080)), fullHd);
    // At 1366x768, 1366x768 itself is dropped as the screen's own size, and 1360x768 stays.
    // 1152x864 and 1280x800 go because their heights pass 768.
    EXPECT_EQ(Labels(KVPageSettingsDisplay::PresetsFitting(1366, 768)),
              (std::vector<std::string>{"320x240", "640x480", "800x600", "1024x600", "1024x768", "1280x720",
                                        "1280x768", "1360x768"}));
    // A portrait screen is not rotated to fit: the width bound of 1080 drops everything from 1152
    // wide upwards, so only five presets remain.
    EXPECT_EQ(Labels(KVPageSettingsDisplay::PresetsFitting(1080, 1920)),
              (std::vector<std::string>{"320x240", "640x480", "800x600", "1024x600", "1024x768"}));
    // A UHD screen holds 25 presets, the largest being 2560x2048.
    const std::vector<std::string> uhd = Labels(KVPageSettingsDisplay::PresetsFitting(3840, 2160));
    EXPECT_EQ(uhd.size(), 25u);
    EXPECT_EQ(uhd.back(), "2560x2048");
    // Widening to 4096 while keeping 2160 admits exactly one more preset.
    EXPECT_EQ(KVPageSettingsDisplay::PresetsFitting(4096, 2160).size(), 26u);
    // Being one pixel short of the smallest preset, 320x240, gives an empty list; a zero screen
    // does too, without failing.
    EXPECT_TRUE(KVPageSettingsDisplay::PresetsFitting(320, 239).empty());
    EXPECT_TRUE(KVPageSettingsDisplay::PresetsFitting(0, 0).empty());
    // Every preset is itself a valid custom size on a screen that holds it.
    for (const KVResolutionPreset& p : KVResolutionPresets) {
        // A zero sum of remainders means both sides are even, the same rule the custom boxes apply
        // to typed widths and heights.
        EXPECT_EQ(p.Width % 2 + p.Height % 2, 0u);
        EXPECT_GE(p.Width, 320u);
        EXPECT_GE(p.Height, 240u);
    }
}

// The page in a window with one more focusable control, so a box can be left as a user leaves it.
class KVPageSettingsDisplayTest : public ::testing::Test {
protected:
    // Each call builds a new window; assigning m_Window deletes the previous one and, through Qt
    // parenting, its page. So a second Open shows what a later visit reads from the store.
    void Open() {
        m_Window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(m_Window.get());
        m_Page = new KVPageSettingsDisplay(m_Window.get());
        m_Elsewhere = new QPushButton("elsewhere", m_Window.get());
        layout->addWidget(m_Page);
        layout->addWidget(m_Elsewhere);
        m_Window->resize(800, 500);
        m_Window->show();
        // The page is told it was navigated to. Once it is told it was left, a bad value opens no
        // tip (see NoTipAfterThePageWasLeft).
        m_Page->OnNavigatedTo();
        QApplication::setActiveWindow(m_Window.get());
        // Keys and focus reach the page only in the active window. An ASSERT inside this helper
        // ends Open, not the calling test.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_Window.get()));
    }
    const Ui::KVPageSettingsDisplay& Ui() const { return m_Page->Elements(); }
    QLineEdit* Width() const { return Ui().textBoxCustomResolutionWidth; }
    QLineEdit* Height() const { return Ui().textBoxCustomResolutionHeight; }
    KVTeachingTip* Tip() const { return m_Page->ErrorTipGet(); }
    // Types the text into the box and leaves it.
    void Enter(QLineEdit* box, const QString& text) {
        box->setFocus();
        box->selectAll();
        box->insert(text);
        Leave(box);
    }
    // The page checks a box when it loses focus. So the box first takes the focus, which the
    // ASSERT confirms, then hands it to m_Elsewhere. Flush lets the check and any tip finish
    // before the test looks.
    void Leave(QLineEdit* box) {
        box->setFocus();
        ASSERT_TRUE(box->hasFocus());
        m_Elsewhere->setFocus();
        KVUiTestApp::Flush();
    }
    // Reads the page's own error look for the box, the red state the tests expect to follow the
    // error tip.
    bool Red(QLineEdit* box) const { return KVPageSettingsDisplay::ErrorLookGet(box); }
    // A click into the box, its text replaced by what is typed; the focus stays in the box.
    static void Type(QLineEdit* box, const QString& text) {
        QTest::mouseClick(box, Qt::LeftButton);
        KVUiTestApp::Flush();
        ASSERT_TRUE(box->hasFocus());
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, text);
    }
    // The page's tips that are open.
    std::vector<KVTeachingTip*> OpenTips() const {
        std::vector<KVTeachingTip*> open;
        for (KVTeachingTip* tip : m_Page->findChildren<KVTeachingTip*>()) {
            EXPECT_EQ(tip->IsOpenGet(), tip->isVisible());
            if (tip->IsOpenGet())
                open.push_back(tip);
        }
        return open;
    }

    // Declared before the window, so the page is destroyed while this test's settings file is
    // still in place.
    KVTestSettings m_Settings;
    std::unique_ptr<QWidget> m_Window;
    // Owned by m_Window through Qt parenting; it is valid only until the next Open.
    KVPageSettingsDisplay* m_Page = nullptr;
    QPushButton* m_Elsewhere = nullptr;
};

TEST_F(KVPageSettingsDisplayTest, FreshStoreShowsNativeOnlyAndHealsItsSwitch) {
    Open();
    // The size in the label comes from the 1920x1080 screen configured above.
    EXPECT_EQ(Ui().toggleSwitchNativeResolution->text(), "Native resolution [1920x1080]");
    EXPECT_TRUE(Ui().toggleSwitchNativeResolution->isChecked());
    // Native is the only resolution switch on, so it is locked; turning it off would leave
    // neither.
    EXPECT_FALSE(Ui().toggleSwitchNativeResolution->isEnabled());
    EXPECT_FALSE(Ui().toggleSwitchCustomResolution->isChecked());
    EXPECT_TRUE(Ui().toggleSwitchCustomResolution->isEnabled());
    EXPECT_FALSE(Ui().panelCustomResolution->isVisible());
    // With the panel hidden, the boxes still hold the store's defaults of 800 and 600.
    EXPECT_EQ(Width()->text(), "800");
    EXPECT_EQ(Height()->text(), "600");
    for (QCheckBox* s : {Ui().toggleSwitchKeepDisplayOn, Ui().toggleSwitchViewTranslation,
                         Ui().toggleSwitchViewRotation, Ui().toggleSwitchViewScale})
        EXPECT_FALSE(s->isChecked()) << s->objectName().toStdString();
    // The 17 entries are exactly the 1920x1080 list of the first test. Index -1 leaves the
    // placeholder showing rather than a chosen size.
    EXPECT_EQ(Ui().comboBoxCustomResolution->count(), 17);
    EXPECT_EQ(Ui().comboBoxCustomResolution->currentIndex(), -1);
    EXPECT_FALSE(Tip()->IsOpenGet());
    // The first read stores the native switch, as the store's own rule says; nothing else is written.
    EXPECT_EQ(m_Settings.Stored(), (json{{"NativeResolutionEnabled", true}}));
}

TEST_F(KVPageSettingsDisplayTest, OpeningAStoredChoiceWritesNothing) {
    const json stored = {{"NativeResolutionEnabled", false},
                         {"CustomResolutionEnabled", true},
                         {"CustomResolutionWidth", 1280},
                         {"CustomResolutionHeight", 720},
                         {"KeepDisplayOn", true},
                         {"ViewTranslationEnabled", true},
                         {"ViewRotationEnabled", false},
                         {"ViewScaleEnabled", true}};
    // The indent of 1 and the two trailing newlines are a layout the store does not produce
    // itself, so any rewrite on opening changes the file text compared below.
    const std::string text = stored.dump(1) + "\n\n";
    m_Settings.WriteFile(text);
    Open();
    EXPECT_FALSE(Ui().toggleSwitchNativeResolution->isChecked());
    EXPECT_TRUE(Ui().toggleSwitchNativeResolution->isEnabled());
    EXPECT_TRUE(Ui().toggleSwitchCustomResolution->isChecked());
    // Custom is now the only resolution switch on, so it is the locked one.
    EXPECT_FALSE(Ui().toggleSwitchCustomResolution->isEnabled());
    EXPECT_TRUE(Ui().panelCustomResolution->isVisible());
    EXPECT_EQ(Width()->text(), "1280");
    EXPECT_EQ(Height()->text(), "720");
    EXPECT_TRUE(Ui().toggleSwitchKeepDisplayOn->isChecked());
    EXPECT_TRUE(Ui().toggleSwitchViewTranslation->isChecked());
    EXPECT_FALSE(Ui().toggleSwitchViewRotation->isChecked());
    EXPECT_TRUE(Ui().toggleSwitchViewScale->isChecked());
    EXPECT_EQ(m_Settings.ReadFile(m_Settings.FilePath()), text);

    // The other switches are stored as they flip; nothing else on the page changes.
    const struct {
        QCheckBox* control;
        const char* key;
    } switches[] = {{Ui().toggleSwitchKeepDisplayOn, "KeepDisplayOn"},
                    {Ui().toggleSwitchViewTranslation, "ViewTranslationEnabled"},
                    {Ui().toggleSwitchViewRotation, "ViewRotationEnabled"},
                    {Ui().toggleSwitchViewScale, "ViewScaleEnabled"}};
    // expected follows each flip and is compared as JSON, so key order and spacing don't matter,
    // only that exactly the flipped key changed.
    json expected = stored;
    for (const auto& s : switches) {
        s.control->click();
        expected[s.key] = s.control->isChecked();
        EXPECT_EQ(m_Settings.Stored(), expected) << s.key;
    }
    // Native is still off, so flipping the other switches must not unlock custom.
    EXPECT_FALSE(Ui().toggleSwitchCustomResolution->isEnabled());
}

// Steps from the fresh state, native on and locked, custom off. Custom on gives both on and both
// free. Native off locks custom. Native on frees both again. Custom off locks native and hides the
// panel. The store is checked after each step too.
TEST_F(KVPageSettingsDisplayTest, ResolutionSwitchesNeverReachNeither) {
    Open();
    QCheckBox* native = Ui().toggleSwitchNativeResolution;
    QCheckBox* custom = Ui().toggleSwitchCustomResolution;
    const struct {
        QCheckBox* click;
        bool nativeOn, nativeEnabled, customOn, customEnabled, panel;
    } steps[] = {
        {custom, true, true, true, true, true},
        {native, false, true, true, false, true},
        {native, true, true, true, true, true},
        {custom, true, false, false, true, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.click->objectName().toStdString());
        s.click->click();
        EXPECT_EQ(native->isChecked(), s.nativeOn);
        EXPECT_EQ(native->isEnabled(), s.nativeEnabled);
        EXPECT_EQ(custom->isChecked(), s.customOn);
        EXPECT_EQ(custom->isEnabled(), s.customEnabled);
        EXPECT_EQ(Ui().panelCustomResolution->isVisible(), s.panel);
        EXPECT_EQ(KVSettings::NativeResolutionEnabledGet(), s.nativeOn);
        EXPECT_EQ(KVSettings::CustomResolutionEnabledGet(), s.customOn);
    }
    // Switching custom off keeps its size.
    EXPECT_EQ(KVSettings::CustomResolutionWidthGet(), 800u);
}

TEST_F(KVPageSettingsDisplayTest, WidthAndHeightAreCheckedAsTheirBoxIsLeft) {
    // message null means the text is valid. suggestion is what the tip's action writes. stored is
    // the value in the store after leaving: a refused value keeps 800 or 600. shown is the box
    // text after leaving, where a refused entry stays visible.
    const struct {
        bool width;
        const char* text;
        const char* message; // null: valid
        const char* suggestion;
        uint32_t stored;
        const char* shown;
    } cases[] = {
        {true, "", "Empty value!", "320", 800, ""},
        {true, "319", "The value can't be smaller than 320!", "320", 800, "319"},
        {true, "1921", "The value can't exceed 1920!", "1920", 800, "1921"},
        {true, "801", "The value can't be an odd number!", "800", 800, "801"},
        // More than 32 bits: refused as too large, never wrapped into a small valid width.
        {true, "4294967616", "The value can't exceed 1920!", "1920", 800, "4294967616"},
        {true, "0640", nullptr, nullptr, 640, "640"},
        {true, "1920", nullptr, nullptr, 1920, "1920"},
        {false, "", "Empty value!", "240", 600, ""},
        {false, "239", "The value can't be smaller than 240!", "240", 600, "239"},
        {false, "1081", "The value can't exceed 1080!", "1080", 600, "1081"},
        {false, "1080", nullptr, nullptr, 1080, "1080"},
    };
    // 4294967616 is 2^32 + 320, so cut to 32 bits it would become the valid minimum 320. "0640" is
    // accepted and shown as "640" without its leading zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.width ? "width " : "height ") + c.text);
        // A fresh file and a fresh page for every case, so no tip or red look from the case before
        // carries over.
        m_Settings.WriteFile(json{{"CustomResolutionEnabled", true}}.dump());
        Open();
        QLineEdit* box = c.width ? Width() : Height();
        Enter(box, c.text);
        EXPECT_EQ(box->text().toStdString(), c.shown);
        const uint32_t stored =
            c.width ? KVSettings::CustomResolutionWidthGet() : KVSettings::CustomResolutionHeightGet();
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(Tip()->IsOpenGet(), c.message != nullptr);
        EXPECT_EQ(Red(box), c.message != nullptr);
        if (c.message == nullptr)
            continue;
        // The tip's first label is its title and the second its message.
        EXPECT_EQ(Tip()->TargetGet(), box);
        EXPECT_EQ(Tip()->findChildren<QLabel*>()[0]->text(),
                  c.width ? "Wrong width for custom resolution" : "Wrong height for custom resolution");
        EXPECT_EQ(Tip()->findChildren<QLabel*>()[1]->text().toStdString(), c.message);
        // The action writes the suggestion into the box and stores it.
        Tip()->ActionButtonGet()->click();
        EXPECT_FALSE(Tip()->IsOpenGet());
        EXPECT_FALSE(Red(box));
        EXPECT_TRUE(box->hasFocus());
        EXPECT_EQ(box->text().toStdString(), c.suggestion);
        const auto storedText = [&c] {
            return std::to_string(c.width ? KVSettings::CustomResolutionWidthGet()
                                          : KVSettings::CustomResolutionHeightGet());
        };
        EXPECT_EQ(storedText(), c.suggestion);
        Leave(box);
        EXPECT_EQ(storedText(), c.suggestion);
        EXPECT_FALSE(Tip()->IsOpenGet());
    }
}

TEST_F(KVPageSettingsDisplayTest, ErrorLookFollowsTheTipAcrossBothBoxes) {
    m_Settings.WriteFile(json{{"CustomResolutionEnabled", true}}.dump());
    Open();
    // A width of 1 is below 320, which opens the tip on the width box.
    Enter(Width(), "1");
    ASSERT_TRUE(Tip()->IsOpenGet());
    EXPECT_TRUE(Red(Width()));
    // The same box fails again while the tip is open, then the other one: one red box, the last.
    Leave(Width());
    Enter(Height(), "7");
    EXPECT_TRUE(Tip()->IsOpenGet());
    EXPECT_EQ(Tip()->TargetGet(), Height());
    EXPECT_FALSE(Red(Width()));
    EXPECT_TRUE(Red(Height()));
    // Closing by the close button clears the red look on both boxes and gives the focus back to
    // the last target.
    Tip()->CloseButtonGet()->click();
    EXPECT_FALSE(Red(Width()));
    EXPECT_FALSE(Red(Height()));
    EXPECT_TRUE(Height()->hasFocus());
    // The text colour is checked as well, so no red stays in the palette after the look is
    // cleared.
    EXPECT_NE(Height()->palette().color(QPalette::Text), QColor(Qt::red));
    // Both show what is stored again, which leaving checks and keeps.
    EXPECT_EQ(Width()->text(), "800");
    EXPECT_EQ(Height()->text(), "600");
    Leave(Height());
    EXPECT_FALSE(Tip()->IsOpenGet());
    EXPECT_FALSE(Red(Height()));
    EXPECT_EQ(KVSettings::CustomResolutionHeightGet(), 600u);
}

// keyClicks sends letters, a minus and a space among the digits. Only 1, 2, 8 and 0 reach the
// text.
TEST_F(KVPageSettingsDisplayTest, DigitsOnlyInTheBoxes) {
    m_Settings.WriteFile(json{{"CustomResolutionEnabled", true}}.dump());
    Open();
    Width()->setFocus();
    Width()->selectAll();
    QTest::keyClicks(Width(), "1a2-8 0");
    EXPECT_EQ(Width()->text(), "1280");
}

TEST_F(KVPageSettingsDisplayTest, PresetStoresItsSizeAndTheSmallestWarns) {
    m_Settings.WriteFile(json{{"CustomResolutionEnabled", true}}.dump());
    Open();
    QComboBox* presets = Ui().comboBoxCustomResolution;
    const struct {
        const char* label;
        uint32_t width, height;
        bool tip;
    } cases[] = {
        {"1280x720", 1280, 720, false}, {"320x240", 320, 240, true}, {"1680x1050", 1680, 1050, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Closes the low-resolution tip before each case, so a tip opened by 320x240 can't satisfy
        // the next case's check.
        m_Page->LowResolutionTipGet()->IsOpenSet(false);
        const int row = presets->findText(c.label);
        ASSERT_GE(row, 0);
        // Choosing a row stores both sides at once and writes them into the boxes. Of these cases
        // only 320x240 opens the low-resolution tip, and none opens the error tip.
        presets->setCurrentIndex(row);
        EXPECT_EQ(KVSettings::CustomResolutionWidthGet(), c.width);
        EXPECT_EQ(KVSettings::CustomResolutionHeightGet(), c.height);
        EXPECT_EQ(Width()->text().toUInt(), c.width);
        EXPECT_EQ(Height()->text().toUInt(), c.height);
        EXPECT_EQ(m_Page->LowResolutionTipGet()->IsOpenGet(), c.tip);
        EXPECT_FALSE(Tip()->IsOpenGet());
    }
    // The choice itself is not stored: the next visit shows the placeholder again.
    Open();
    EXPECT_EQ(Ui().comboBoxCustomResolution->currentIndex(), -1);
    EXPECT_EQ(Width()->text(), "1680");
}

// 321 is refused with the odd tip; 640 typed afterwards is stored, and the tip and the red look go with
// the fault, without pulling the focus back from where Tab took it.
TEST_F(KVPageSettingsDisplayTest, ErrorTipGoesOnceTheValueIsRight) {
    m_Settings.WriteFile(json{{"CustomResolutionEnabled", true}}.dump());
    Open();
    // 321 is odd; Tab moves the focus from the width box to the height box, which triggers the
    // check.
    Type(Width(), "321");
    KVTestKey(Qt::Key_Tab);
    ASSERT_TRUE(Tip()->IsOpenGet());
    EXPECT_EQ(Tip()->findChildren<QLabel*>()[1]->text(), "The value can't be an odd number!");
    EXPECT_TRUE(Red(Width()));
    EXPECT_TRUE(Height()->hasFocus());

    // A right height leaves the width's tip: the width is still wrong.
    Type(Height(), "480");
    // Shift+Tab leaves the height box, storing its valid 480. The width's tip and red look stay,
    // because the width itself is still wrong.
    KVTestKey(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(KVSettings::CustomResolutionHeightGet(), 480u);
    EXPECT_TRUE(Tip()->IsOpenGet());
    EXPECT_TRUE(Red(Width()));

    // A valid 640 stores, closes and hides the tip, and clears the red look. The focus stays in
    // the height box where Tab took it.
    Type(Width(), "640");
    KVTestKey(Qt::Key_Tab);
    EXPECT_EQ(KVSettings::CustomResolutionWidthGet(), 640u);
    EXPECT_FALSE(Tip()->IsOpenGet());
    EXPECT_FALSE(Tip()->isVisible());
    EXPECT_FALSE(Red(Width()));
    EXPECT_TRUE(Height()->hasFocus());
    // Nothing is left to put the old suggestion over the value stored.
    KVTestKey(Qt::Key_Tab, Qt::ShiftModifier);
    KVTestKey(Qt::Key_Tab);
    EXPECT_EQ(KVSettings::CustomResolutionWidthGet(), 640u);
    EXPECT_EQ(Width()->text(), "640");
}

// The low-resolution tip says something of 320x240 only: another size closes it, and an error tip opening
// takes its place.
TEST_F(KVPageSettingsDisplayTest, LowResolutionTipGoesWithTheSmallestSize) {
    m_Settings.WriteFile(json{{"CustomResolutionEnabled", true}}.dump());
    Open();
    QComboBox* presets = Ui().comboBoxCustomResolution;
    KVTeachingTip* low = m_Page->LowResolutionTipGet();
    presets->setFocus(Qt::TabFocusReason);
    // Home picks the first entry, 320x240, which opens the low-resolution tip and no other.
    KVTestKey(Qt::Key_Home);
    ASSERT_EQ(presets->currentText(), "320x240");
    EXPECT_EQ(OpenTips(), std::vector<KVTeachingTip*>{low});
    // Down picks 640x480, which is stored and closes the low-resolution tip.
    KVTestKey(Qt::Key_Down);
    EXPECT_EQ(presets->currentText(), "640x480");
    EXPECT_EQ(KVSettings::CustomResolutionWidthGet(), 640u);
    EXPECT_TRUE(OpenTips().empty());

    KVTestKey(Qt::Key_Up);
    EXPECT_EQ(OpenTips(), std::vector<KVTeachingTip*>{low});
    // Going Up back to 320x240 reopens the low-resolution tip. A width of 3 then opens the error
    // tip, which closes the low-resolution tip, so only one is open.
    Type(Width(), "3");
    KVTestKey(Qt::Key_Tab);
    EXPECT_EQ(OpenTips(), std::vector<KVTeachingTip*>{Tip()});
    // And the other way round.
    presets->setFocus(Qt::TabFocusReason);
    // Down then Up reselects 320x240. It writes 320 into the width box, clears its red look and
    // puts the low-resolution tip back in place of the error tip.
    KVTestKey(Qt::Key_Down);
    KVTestKey(Qt::Key_Up);
    EXPECT_EQ(OpenTips(), std::vector<KVTeachingTip*>{low});
    EXPECT_FALSE(Red(Width()));
    EXPECT_EQ(Width()->text(), "320");
}

// Switching the custom size off hides the boxes and the list: a tip pointing at them closes, and no red
// look is left for the next time they show.
TEST_F(KVPageSettingsDisplayTest, TipsCloseWithTheControlsTheyPointAt) {
    // With native on as well, custom is not locked and can be switched off.
    m_Settings.WriteFile(json{{"CustomResolutionEnabled", true}, {"NativeResolutionEnabled", true}}.dump());
    Open();
    QCheckBox* custom = Ui().toggleSwitchCustomResolution;
    ASSERT_TRUE(custom->isEnabled());
    for (bool error : {true, false}) {
        SCOPED_TRACE(error ? "error tip" : "low-resolution tip");
        if (error) {
            Type(Width(), "1");
            KVTestKey(Qt::Key_Tab);
        } else {
            Ui().comboBoxCustomResolution->setFocus(Qt::TabFocusReason);
            KVTestKey(Qt::Key_Home);
        }
        ASSERT_EQ(OpenTips().size(), 1u);
        // A real click at 8 pixels from the left and half the height, inside the switch. Flush
        // lets the hiding and the closing of tips finish.
        QTest::mouseClick(custom, Qt::LeftButton, {}, QPoint(8, custom->height() / 2));
        KVUiTestApp::Flush();
        ASSERT_FALSE(Ui().panelCustomResolution->isVisible());
        EXPECT_TRUE(OpenTips().empty());
        EXPECT_FALSE(Red(Width()));
        QTest::mouseClick(custom, Qt::LeftButton, {}, QPoint(8, custom->height() / 2));
        KVUiTestApp::Flush();
        ASSERT_TRUE(Ui().panelCustomResolution->isVisible());
        EXPECT_TRUE(OpenTips().empty());
        EXPECT_FALSE(Red(Width()));
    }
    // The error case refused 1, so the 320 stored comes from the 320x240 preset picked by Home in
    // the second pass.
    EXPECT_EQ(KVSettings::CustomResolutionWidthGet(), 320u);
}

// The error tip answers the keyboard: Tab from the box reaches its close and action buttons, Enter presses
// them, Escape closes it from anywhere on the page; the focus returns to the box.
TEST_F(KVPageSettingsDisplayTest, ErrorTipAnswersTheKeyboard) {
    m_Settings.WriteFile(json{{"CustomResolutionEnabled", true}}.dump());
    Open();
    Type(Width(), "321");
    KVTestKey(Qt::Key_Tab);
    ASSERT_TRUE(Tip()->IsOpenGet());
    ASSERT_TRUE(Height()->hasFocus());
    // Behind the box it points at, in reading order.
    const std::vector<QWidget*> chain = {Tip()->ActionButtonGet(), Tip()->CloseButtonGet(), Width()};
    for (QWidget* expected : chain) {
        KVTestKey(Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), expected) << expected->objectName().toStdString();
    }
    EXPECT_TRUE(Tip()->IsOpenGet());
    // Two Tabs forward from the width box reach the close button, then the action button.
    KVTestKey(Qt::Key_Tab);
    KVTestKey(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Tip()->ActionButtonGet());
    // Return presses the action, which writes the suggestion 320 and moves the focus back to the
    // width box.
    KVTestKey(Qt::Key_Return);
    EXPECT_FALSE(Tip()->IsOpenGet());
    EXPECT_FALSE(Red(Width()));
    EXPECT_EQ(Width()->text(), "320");
    EXPECT_TRUE(Width()->hasFocus());
    // Leaving the width box checks the suggested 320, and it is stored.
    KVTestKey(Qt::Key_Tab);
    EXPECT_EQ(KVSettings::CustomResolutionWidthGet(), 320u);

    // Escape from the other box closes it without the action.
    Type(Width(), "5");
    KVTestKey(Qt::Key_Tab);
    ASSERT_TRUE(Tip()->IsOpenGet());
    ASSERT_TRUE(Height()->hasFocus());
    KVTestKey(Qt::Key_Escape);
    EXPECT_FALSE(Tip()->IsOpenGet());
    EXPECT_FALSE(Red(Width()));
    EXPECT_TRUE(Width()->hasFocus());
    EXPECT_EQ(Width()->text(), "320");
    EXPECT_EQ(KVSettings::CustomResolutionWidthGet(), 320u);
}

TEST_F(KVPageSettingsDisplayTest, NoTipAfterThePageWasLeft) {
    m_Settings.WriteFile(json{{"CustomResolutionEnabled", true}}.dump());
    Open();
    // From here the page counts as left.
    m_Page->OnNavigatedFrom();
    // An invalid 3 is still refused and not stored, but no tip and no red look appear.
    Enter(Width(), "3");
    EXPECT_FALSE(Tip()->IsOpenGet());
    EXPECT_FALSE(Red(Width()));
    EXPECT_EQ(KVSettings::CustomResolutionWidthGet(), 800u);
    // Valid values are still checked and stored after the page was left.
    Enter(Width(), "1024");
    EXPECT_EQ(KVSettings::CustomResolutionWidthGet(), 1024u);
}

} // namespace
