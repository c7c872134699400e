// test-labels: unit
#include "core/settings/KVAutoConnectIpList.h"
#include "core/settings/KVSettings.h"
#include "support/KVTestLog.h"
#include "support/KVTestSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>

namespace {

using json = nlohmann::json;

// One row per key. get wraps the getter's result in json, so every type compares alike; fallback
// is what get returns with nothing stored; set stores value.
struct KeyCase {
    const char* key;
    std::function<json()> get;
    json fallback;
    std::function<void()> set; // stores value
    json value;
};

// The lambdas capture nothing, so value must be a literal or a constant. It is used twice: once as
// the setter's argument and once as the expected stored json.
#define KV_KEY(key, getter, fallback, setter, value)                                                         \
    KeyCase {                                                                                                \
        key, [] { return json(KVSettings::getter()); }, fallback, [] { KVSettings::setter(value); }, value   \
    }

// Every plain key. NativeResolutionEnabled heals itself and has its own tests.
const std::vector<KeyCase>& Keys() {
    // Built once on first call. The width value 4000000000u is above the signed 32-bit range, so
    // that row checks that the width is stored and read back as an unsigned 32-bit number.
    static const std::vector<KeyCase> keys = {
        KV_KEY("JpegQuality", CompressionJpegQualityGet, 70.0, CompressionJpegQualitySet, 42.5),
        KV_KEY("EncodingType", CompressionEncodingTypeGet, 0, CompressionEncodingType, 2),
        KV_KEY("FrameRate", CompressionFpsRateGet, 0, CompressionFpsRate, 3),
        KV_KEY("HideResetWarning", HideResetWarningGet, false, HideResetWarning, true),
        KV_KEY("CustomResolutionEnabled", CustomResolutionEnabledGet, false, CustomResolutionEnabled, true),
        KV_KEY("CustomResolutionWidth", CustomResolutionWidthGet, 800, CustomResolutionWidth, 4000000000u),
        KV_KEY("CustomResolutionHeight", CustomResolutionHeightGet, 600, ResolutionCustomSet, 1080),
        KV_KEY("KeepDisplayOn", KeepDisplayOnGet, false, KeepDisplayOn, true),
        KV_KEY("ViewTranslationEnabled", ViewTranslationEnabledGet, false, ViewTranslationEnabled, true),
        KV_KEY("ViewRotationEnabled", ViewRotationEnabledGet, false, ViewRotationEnabled, true),
        KV_KEY("ViewScaleEnabled", ViewScaleEnabledGet, false, ViewScaleEnabled, true),
        KV_KEY("AudioOutputEnabled", AudioOutputEnabledGet, false, AudioOutputEnabled, true),
        KV_KEY("AudioStreamingActive", AudioStreamingIsActiveGet, false, AudioStreamingIsActive, true),
        KV_KEY("MouseOutputType", MouseOutputGet, 0, MouseOutput, 2),
        KV_KEY("TouchOutputType", TouchOutputGet, 0, TouchOutput, 1),
        KV_KEY("PenOutputEnabled", PenEnabledGet, false, PenEnabled, true),
        KV_KEY("KeyboardOutputEnabled", KeyboardEnabledGet, false, KeyboardEnabled, true),
        KV_KEY("AutoConnectType", AutoConnectGet, 0, AutoConnect, 255),
        KeyCase{"AutomaticConnectIpList", [] { return json(KVSettings::AutoConnectIpAddresListGet()); }, "",
                [] {
                    KVAutoConnectIpList& list = KVAutoConnectIpList::GetInstance();
                    list.Clear();
                    list.Add("10.0.0.5");
                    KVSettings::AutoConnectIpAddresList(list);
                    list.Clear();
                },
                "10.0.0.5|"},
        KV_KEY("AutomaticConnectHostName", AutoConnectHostNameGet, "", AutoConnectHostName,
               "h\xc3\xb6st.local"),
        KV_KEY("ServerIpKeyPair", IpKeyGet, "", IpKey, "opaque"),
        KV_KEY("FullscreenEnabled", FullscreenGet, false, Fullscreen, true),
        KV_KEY("StatisticsEnabled", StatisticsEnabledGet, false, StatisticsEnabledSet, true),
        KV_KEY("RemoteCtrlStartTipHide", RemoteControlStartTipHideGet, false, RemoteControlStartTipHide,
               true),
        KV_KEY("RemoteCtrlStopTipHide", RemoteControlStopTipHideGet, false, RemoteControlStopTipHide, true),
        KV_KEY("RCEndCtrlEnabled", RemoteControlEndKeyCombo_CtrlEnabledGet, false,
               RemoteControlEndKeyCombo_CtrlEnabled, true),
        KV_KEY("RCEndAltEnabled", RemoteControlEndKeyCombo_AltEnabledGet, true,
               RemoteControlEndKeyCombo_AltEnabled, false),
        KV_KEY("RCEndShiftEnabled", RemoteControlEndKeyCombo_ShiftEnabledGet, true,
               RemoteControlEndKeyCombo_ShiftEnabled, false),
        KV_KEY("RCEndLetter", RemoteControlEndKeyCombo_LetterGet, "", RemoteControlEndKeyCombo_Letter, "Q"),
        KeyCase{"RatingPopupCountSuccessfulConnections",
                [] { return json(KVSettings::SuccessfulConnectionCountGet()); }, 0,
                [] {
                    // The counter has no plain setter. Resetting and then incrementing gives 1
                    // whatever an earlier row left stored.
                    KVSettings::SuccessfulConnectionCountReset();
                    KVSettings::SuccessfulConnectionCountIncrement();
                },
                1},
        KV_KEY("TlsPskPadding", TlsPskPaddingGet, KV_TLS_PSK_PADDING_DEFAULT, TlsPskPadding,
               "00112233445566778899aabbccddeeff"),
        KV_KEY("WebSiteHost", WebSiteHostGet, KV_WEB_SITE_HOST_DEFAULT, WebSiteHost, "docs.example-1.org"),
    };
    return keys;
}

// With nothing stored, every getter returns its fallback. The combo text is "Alt+Shift" because
// Alt and Shift default to true. No getter creates the directory or logs a line.
TEST(KVSettings, FreshStoreReadsDefaultsAndWritesNothing) {
    KVTestSettings settings;
    KVTestLog log;
    for (const KeyCase& c : Keys())
        EXPECT_EQ(c.get(), c.fallback) << c.key;
    EXPECT_EQ(KVSettings::RemoteControlEndKeyComboTextGet(), "Alt+Shift");
    EXPECT_FALSE(std::filesystem::exists(settings.Directory()));
    EXPECT_TRUE(log.Lines().empty());

    // The one getter that writes.
    EXPECT_TRUE(KVSettings::NativeResolutionEnabledGet());
    // NativeResolutionEnabledGet with nothing stored returns true and stores it, so the file holds
    // that single key.
    EXPECT_EQ(settings.Stored(), json({{"NativeResolutionEnabled", true}}));
}

// Each setter runs twice to show that overwriting an existing key logs nothing. After each row,
// the whole file must equal the accumulated object, so a setter that writes the wrong key or
// disturbs another fails here. get must also return the value with its json type.
TEST(KVSettings, EverySetterStoresItsOwnKeyWithItsType) {
    KVTestSettings settings;
    KVTestLog log;
    json expected = json::object();
    for (const KeyCase& c : Keys()) {
        c.set();
        c.set(); // replacing an existing key is just as silent
        expected[c.key] = c.value;
        EXPECT_EQ(settings.Stored(), expected) << c.key;
        EXPECT_EQ(c.get(), c.value) << c.key;
    }
    EXPECT_TRUE(log.Lines().empty());
}

// native and custom are stored first; nullopt leaves a key absent. In these cases the read is
// false only when custom is true and native is false or absent. With both true, native reads true.
TEST(KVSettings, NativeResolutionHealsItself) {
    struct Case {
        std::optional<bool> native, custom;
        bool read;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},
        {false, std::nullopt, true},
        {false, false, true},
        {false, true, false},
        {true, true, true},
        {std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        KVTestSettings settings;
        if (c.native)
            KVSettings::NativeResolutionEnabled(*c.native);
        if (c.custom)
            KVSettings::CustomResolutionEnabled(*c.custom);
        EXPECT_EQ(KVSettings::NativeResolutionEnabledGet(), c.read);
        json stored = settings.Stored();
        // Healing stores true; a read of false leaves the stored state alone.
        if (c.read)
            EXPECT_EQ(stored.value("NativeResolutionEnabled", false), true);
        else
            EXPECT_EQ(stored.contains("NativeResolutionEnabled"), c.native.has_value());
    }
}

// The counter starts from 0 when absent and stops at 6, as in 5 → 6 and 6 → 6. Only the upper cap
// applies, so -3 becomes -2. Reset stores 0 rather than removing the key.
TEST(KVSettings, ConnectionCounterStopsAtSix) {
    struct Case {
        std::optional<int32_t> stored;
        int32_t after;
    };
    const Case cases[] = {{std::nullopt, 1}, {0, 1}, {5, 6}, {6, 6}, {-3, -2}};
    for (const Case& c : cases) {
        KVTestSettings settings;
        if (c.stored)
            settings.WriteFile(json({{"RatingPopupCountSuccessfulConnections", *c.stored}}).dump());
        KVSettings::SuccessfulConnectionCountIncrement();
        EXPECT_EQ(KVSettings::SuccessfulConnectionCountGet(), c.after);
        KVSettings::SuccessfulConnectionCountReset();
        EXPECT_EQ(settings.Stored()["RatingPopupCountSuccessfulConnections"], 0);
    }
}

// Enabled modifiers are joined with '+' in the order Ctrl, Alt, Shift, and the letter comes last.
// With none enabled and no letter the text is empty. Ctrl on and Shift off, with Alt at its
// default of true, gives "Ctrl+Alt".
TEST(KVSettings, EndKeyComboText) {
    struct Case {
        json stored;
        const char* text;
    };
    const Case cases[] = {
        {json::object(), "Alt+Shift"},
        {{{"RCEndCtrlEnabled", true}, {"RCEndLetter", "Q"}}, "Ctrl+Alt+Shift+Q"},
        {{{"RCEndAltEnabled", false}, {"RCEndShiftEnabled", false}}, ""},
        {{{"RCEndAltEnabled", false}, {"RCEndShiftEnabled", false}, {"RCEndLetter", "X"}}, "X"},
        {{{"RCEndCtrlEnabled", true}, {"RCEndShiftEnabled", false}}, "Ctrl+Alt"},
    };
    for (const Case& c : cases) {
        KVTestSettings settings;
        settings.WriteFile(c.stored.dump());
        EXPECT_EQ(KVSettings::RemoteControlEndKeyComboTextGet(), c.text) << c.stored;
    }
}

// A hand-edited or damaged file must never stop the client: the key reads as its default.
TEST(KVSettings, BadStoredValueReadsAsDefaultWithOneErrorLine) {
    struct Case {
        const char* file;
        std::function<json()> get;
        json read;
        size_t errors;
    };
    auto jpeg = [] { return json(KVSettings::CompressionJpegQualityGet()); };
    auto width = [] { return json(KVSettings::CustomResolutionWidthGet()); };
    auto encoding = [] { return json(KVSettings::CompressionEncodingTypeGet()); };
    auto count = [] { return json(KVSettings::SuccessfulConnectionCountGet()); };
    // A wrong type, null, or an out-of-range number reads as the default with one error line. The
    // integer 50 passes for a double, and 4294967295 is the largest width accepted. 1024.0 is
    // refused for an integer key, 256 for EncodingType, and values just outside 32-bit signed for
    // the counter. 1 is refused for a bool. A padding must be 32 hex digits. The last four files
    // cannot be parsed as an object at all.
    const Case cases[] = {
        {R"({"JpegQuality": "high"})", jpeg, 70.0, 1},
        {R"({"JpegQuality": true})", jpeg, 70.0, 1},
        {R"({"JpegQuality": null})", jpeg, 70.0, 1},
        {R"({"JpegQuality": 50})", jpeg, 50.0, 0},
        {R"({"CustomResolutionWidth": true})", width, 800, 1},
        {R"({"CustomResolutionWidth": -1})", width, 800, 1},
        {R"({"CustomResolutionWidth": 4294967296})", width, 800, 1},
        {R"({"CustomResolutionWidth": 1024.0})", width, 800, 1},
        {R"({"CustomResolutionWidth": 4294967295})", width, 4294967295u, 0},
        {R"({"EncodingType": 1.5})", encoding, 0, 1},
        {R"({"EncodingType": 256})", encoding, 0, 1},
        {R"({"EncodingType": "1"})", encoding, 0, 1},
        {R"({"RatingPopupCountSuccessfulConnections": 2147483648})", count, 0, 1},
        {R"({"RatingPopupCountSuccessfulConnections": -2147483649})", count, 0, 1},
        {R"({"KeyboardOutputEnabled": 1})", [] { return json(KVSettings::KeyboardEnabledGet()); }, false, 1},
        {R"({"RCEndAltEnabled": "yes"})",
         [] { return json(KVSettings::RemoteControlEndKeyCombo_AltEnabledGet()); }, true, 1},
        {R"({"ServerIpKeyPair": ["a"]})", [] { return json(KVSettings::IpKeyGet()); }, "", 1},
        {R"({"TlsPskPadding": "00112233"})", [] { return json(KVSettings::TlsPskPaddingGet()); },
         KV_TLS_PSK_PADDING_DEFAULT, 1},
        {R"({"TlsPskPadding": "00112233445566778899aabbccddeefg"})",
         [] { return json(KVSettings::TlsPskPaddingGet()); }, KV_TLS_PSK_PADDING_DEFAULT, 1},
        // A link's host only: no user, port, path, scheme or empty label.
        {R"({"WebSiteHost": "evil.example/x"})", [] { return json(KVSettings::WebSiteHostGet()); },
         KV_WEB_SITE_HOST_DEFAULT, 1},
        {R"({"WebSiteHost": "user@evil.example"})", [] { return json(KVSettings::WebSiteHostGet()); },
         KV_WEB_SITE_HOST_DEFAULT, 1},
        {R"({"WebSiteHost": "evil.example:8080"})", [] { return json(KVSettings::WebSiteHostGet()); },
         KV_WEB_SITE_HOST_DEFAULT, 1},
        {R"({"WebSiteHost": "a..b"})", [] { return json(KVSettings::WebSiteHostGet()); },
         KV_WEB_SITE_HOST_DEFAULT, 1},
        {R"({"WebSiteHost": ""})", [] { return json(KVSettings::WebSiteHostGet()); },
         KV_WEB_SITE_HOST_DEFAULT, 1},
        {R"({"JpegQuality": 50,)", jpeg, 70.0, 1},
        {R"([{"JpegQuality": 50}])", jpeg, 70.0, 1},
        {"", jpeg, 70.0, 1},
        {"\xff\xfe", jpeg, 70.0, 1},
    };
    for (const Case& c : cases) {
        KVTestSettings settings;
        settings.WriteFile(c.file);
        KVTestLog log;
        json read;
        // Each message must contain "failed!", and the file must keep its exact bytes: a read
        // never rewrites it, not even a damaged one.
        EXPECT_NO_THROW(read = c.get()) << c.file;
        EXPECT_EQ(read, c.read) << c.file;
        EXPECT_EQ(log.Lines().size(), c.errors) << c.file;
        for (const std::string& m : log.Messages())
            EXPECT_NE(m.find("failed!"), std::string::npos) << m;
        EXPECT_EQ(settings.ReadFile(settings.FilePath()), c.file) << "a read rewrote the file";
    }
}

// Before a write replaces an unparsable file, its exact bytes go to FilePath() + ".bad". The new
// file then holds only the key just written, and one line is logged.
TEST(KVSettings, UnparsableFileIsKeptBeforeTheNextWrite) {
    const char* const files[] = {R"({"JpegQuality": 50,)", "[]", ""};
    for (const char* file : files) {
        KVTestSettings settings;
        settings.WriteFile(file);
        KVTestLog log;
        KVSettings::KeyboardEnabled(true);
        EXPECT_EQ(settings.ReadFile(settings.FilePath() + ".bad"), file);
        EXPECT_EQ(settings.Stored(), json({{"KeyboardOutputEnabled", true}}));
        EXPECT_EQ(log.Lines().size(), 1u);
    }
}

// A file that parses but has a wrong-typed value is not set aside: the write merges into it and
// keeps "high" as it stands.
TEST(KVSettings, WrongTypedValueOfAnotherKeySurvivesWrites) {
    KVTestSettings settings;
    settings.WriteFile(R"({"JpegQuality": "high"})");
    KVSettings::PenEnabled(true);
    EXPECT_EQ(settings.Stored(), json({{"JpegQuality", "high"}, {"PenOutputEnabled", true}}));
}

// A byte that is not valid UTF-8 is stored without throwing and reads back replaced, not kept or
// dropped.
TEST(KVSettings, InvalidUtf8TextIsStoredWithoutThrowing) {
    KVTestSettings settings;
    EXPECT_NO_THROW(KVSettings::AutoConnectHostName("ho\xffst"));
    EXPECT_EQ(KVSettings::AutoConnectHostNameGet(), "ho\xef\xbf\xbdst");
}

// With umask 0, modes taken from the umask would come out open to everyone, so the expected 0700
// and 0600 show the modes are set explicitly. The umask is restored right after the write.
TEST(KVSettings, FilesArePrivateWhateverTheUmask) {
    KVTestSettings settings;
    mode_t old = ::umask(0);
    KVSettings::IpKey("secret");
    ::umask(old);
    struct Case {
        std::string path;
        mode_t mode;
    };
    const Case cases[] = {
        {settings.Directory(), 0700}, {settings.FilePath(), 0600}, {settings.FilePath() + ".lock", 0600}};
    for (const Case& c : cases) {
        struct stat st;
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0) << c.path;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
    }
    // Only the file and its lock: no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(settings.Directory()),
                            std::filesystem::directory_iterator()),
              2);
}

// The TLS padding keys every server's link: losing it would turn every stored password wrong.
TEST(KVSettings, ResetRemovesEveryKeyButTheTlsPadding) {
    // Every row is set and native resolution is set to false, so Reset has every key to remove.
    // Afterwards the file holds only the padding, and getters read their defaults: an empty IpKey,
    // streaming off and a counter of 0.
    KVTestSettings settings;
    for (const KeyCase& c : Keys())
        c.set();
    KVSettings::NativeResolutionEnabled(false);
    KVSettings::Reset();
    EXPECT_EQ(settings.Stored(), json({{"TlsPskPadding", "00112233445566778899aabbccddeeff"}}));
    EXPECT_EQ(KVSettings::TlsPskPaddingGet(), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(KVSettings::IpKeyGet(), "");
    EXPECT_FALSE(KVSettings::AudioStreamingIsActiveGet());
    EXPECT_EQ(KVSettings::SuccessfulConnectionCountGet(), 0);

    // Kept as it stands, even when it does not read as a padding; never added when absent.
    const json kept[] = {json::object(), {{"TlsPskPadding", 7}}, {{"TlsPskPadding", "short"}}};
    // The padding is absent, not a string, or too short; JpegQuality is added so Reset has
    // something to remove. The file must end as k exactly: the padding is never rewritten, and
    // never added.
    for (const json& k : kept) {
        json stored = k;
        stored["JpegQuality"] = 1.0;
        settings.WriteFile(stored.dump());
        KVSettings::Reset();
        EXPECT_EQ(settings.Stored(), k);
    }
}

} // namespace
