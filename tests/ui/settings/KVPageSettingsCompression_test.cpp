// test-labels: ui
// The compression and audio sub-pages against a settings file of their own.
#include "core/settings/KVSettings.h"
#include "support/KVTestSettings.h"
#include "support/KVUiTestApp.h"
#include "ui/settings/KVPageSettingsAudio.h"
#include "ui/settings/KVPageSettingsCompression.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using json = nlohmann::json;

// The slider value and the current texts of the two combo boxes, as the compression page shows
// them. Defaulted equality lets EXPECT_EQ compare whole records.
struct Shown {
    int Quality;
    std::string Encoding;
    std::string FpsRate;
    bool operator==(const Shown&) const = default;
};

// Lets gtest print a Shown in failure messages as its three fields.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << "{" << s.Quality << ", " << s.Encoding << ", " << s.FpsRate << "}";
}

Shown ShownBy(const KVPageSettingsCompression& page) {
    const auto& ui = page.Elements();
    return {ui.sliderQuality->value(), ui.comboBoxEncodingType->currentText().toStdString(),
            ui.comboBoxFpsRate->currentText().toStdString()};
}

// Shows the page and flushes events so it has loaded its values from the store before it is
// inspected. The caller owns the returned page.
std::unique_ptr<KVPageSettingsCompression> Open() {
    auto page = std::make_unique<KVPageSettingsCompression>();
    page->show();
    KVUiTestApp::Flush();
    return page;
}

// What the page shows over an empty store: quality 70 and the first row of each list.
const Shown kDefaults{70, "Choose best (Hardware or Software Encoding)", "30 FPS"};

TEST(KVPageSettingsSubPages, OpeningWritesNothing) {
    const struct {
        const char* what;
        json stored;
    } stores[] = {
        {"fresh", json::object()},
        {"chosen",
         json{{"JpegQuality", 35.5}, {"EncodingType", 2}, {"FrameRate", 3}, {"AudioOutputEnabled", true}}},
    };
    for (const auto& s : stores) {
        SCOPED_TRACE(s.what);
        KVTestSettings settings;
        // Spaced as the store never writes it: any write shows in the text.
        const std::string text = s.stored.empty() ? std::string() : s.stored.dump(1) + "\n\n";
        // For the empty store no file is written at all, and the check below expects it to read
        // back empty.
        if (!text.empty())
            settings.WriteFile(text);
        auto compression = Open();
        auto audio = std::make_unique<KVPageSettingsAudio>();
        audio->show();
        KVUiTestApp::Flush();
        // The file must read back byte for byte as written, so neither page may save anything
        // while loading its values.
        EXPECT_EQ(settings.ReadFile(settings.FilePath()), text);
        if (s.stored.empty()) {
            EXPECT_EQ(ShownBy(*compression), kDefaults);
            EXPECT_FALSE(audio->Elements().toggleSwitchAudioOutput->isChecked());
        } else {
            // A stored quality of 35.5 shows as 36 on the slider. EncodingType 2 and FrameRate 3
            // select the third and fourth rows.
            EXPECT_EQ(ShownBy(*compression), (Shown{36, "Software Encoding JPEG (force always)", "120 FPS"}));
            EXPECT_TRUE(audio->Elements().toggleSwitchAudioOutput->isChecked());
        }
    }
}

TEST(KVPageSettingsCompression, ChoicesAreStoredAndShownAgain) {
    KVTestSettings settings;
    const struct {
        bool encoding; // else the frame rate
        int row;
        const char* key;
        int stored;
        const char* shown;
    } cases[] = {
        {true, 1, "EncodingType", 1, "Hardware Encoding H264 (force always)"},
        {true, 2, "EncodingType", 2, "Software Encoding JPEG (force always)"},
        {true, 0, "EncodingType", 0, "Choose best (Hardware or Software Encoding)"},
        {false, 3, "FrameRate", 3, "120 FPS"},
        {false, 1, "FrameRate", 1, "60 FPS"},
        {false, 2, "FrameRate", 2, "90 FPS"},
        {false, 0, "FrameRate", 0, "30 FPS"},
    };
    auto page = Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " row " + std::to_string(c.row));
        QComboBox* combo =
            c.encoding ? page->Elements().comboBoxEncodingType : page->Elements().comboBoxFpsRate;
        // From the end of the list, so the first row is a change as well.
        combo->setCurrentIndex(combo->count() - 1);
        // Setting the last row first makes the wanted row a change, so even row 0 triggers a
        // store.
        combo->setCurrentIndex(c.row);
        // The stored number is the row index; the default of -1 makes a missing key fail.
        EXPECT_EQ(settings.Stored().value(c.key, -1), c.stored);
        // A fresh page reads the store again, so the choice must survive a reopen.
        auto again = Open();
        EXPECT_EQ(c.encoding ? ShownBy(*again).Encoding : ShownBy(*again).FpsRate, c.shown);
    }

    // Every step of the slider is stored as it is made.
    QTest::keyClick(page->Elements().sliderQuality, Qt::Key_Right);
    // One Right key moves the slider from its default 70 to 71, stored at once as the number 71.0.
    EXPECT_EQ(settings.Stored().value("JpegQuality", 0.0), 71.0);
    page->Elements().sliderQuality->setValue(55);
    EXPECT_EQ(settings.Stored().value("JpegQuality", 0.0), 55.0);
    EXPECT_EQ(page->Elements().textBlockQuality->text(), "55");
    EXPECT_EQ(ShownBy(*Open()).Quality, 55);
}

// Out of range, negative, string and fractional values must all fall back to the first row of each
// list.
TEST(KVPageSettingsCompression, StoredNumbersOutsideTheListsShowTheFirstItem) {
    const char* stores[] = {
        R"({"EncodingType": 3, "FrameRate": 4})",
        R"({"EncodingType": 255, "FrameRate": 9})",
        R"({"EncodingType": -1, "FrameRate": 300})",
        R"({"EncodingType": "1", "FrameRate": 1.5})",
    };
    for (const char* text : stores) {
        SCOPED_TRACE(text);
        KVTestSettings settings;
        settings.WriteFile(text);
        auto page = Open();
        EXPECT_EQ(ShownBy(*page), kDefaults);
        EXPECT_EQ(page->EncodingType(), page->EncodingTypeItems()->GetAt(0));
        EXPECT_EQ(page->FpsRate(), page->FpsRateItems()->GetAt(0));
        // Showing the fallback must not write it back; the file still parses to exactly what was
        // written.
        EXPECT_EQ(settings.Stored(), json::parse(text));
    }
}

TEST(KVPageSettingsAudio, SwitchIsStoredAtOnce) {
    KVTestSettings settings;
    KVPageSettingsAudio page;
    page.show();
    KVUiTestApp::Flush();
    page.Elements().toggleSwitchAudioOutput->click();
    // One click turns the switch on and writes only that key into a fresh store.
    EXPECT_EQ(settings.Stored(), (json{{"AudioOutputEnabled", true}}));
    KVPageSettingsAudio again;
    // A page built afterwards reads the stored true.
    EXPECT_TRUE(again.Elements().toggleSwitchAudioOutput->isChecked());
    page.Elements().toggleSwitchAudioOutput->click();
    // The second click stores false, read back through KVSettings.
    EXPECT_FALSE(KVSettings::AudioOutputEnabledGet());
}

} // namespace
