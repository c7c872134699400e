/*
 * Implements KVSettings over one shared KVSettingsContainer whose pointer is guarded by a mutex.
 * Getters fetch the container, look the key up in its JSON values, decode it with type and range
 * checks, and fall back to a default. Setters insert one JSON value. Reset and the connection
 * counter instead edit the whole object inside the container's Update, so their read and write
 * happen in one call. Exceptions from the container are logged and never leave these functions.
 * Two text settings, the PSK padding and the web site host, are also checked for form on every
 * read.
 */
#include "core/settings/KVSettings.h"

#include "core/log/KVLog.h"
#include "core/settings/KVAutoConnectIpList.h"
#include "core/settings/KVSettingsContainer.h"

#include <limits>
#include <mutex>
#include <optional>
#include <type_traits>

namespace {

using json = nlohmann::json;

// Guards only the pointer; calls on the container itself run after the lock is released, on a copy
// of the pointer.
std::mutex g_ContainerLock;
// Empty until the first Container() or ContainerSet call.
std::shared_ptr<KVSettingsContainer> g_Container;

// The file is plain text a user may edit: a value that is not of the key's type, or does not fit
// it, must read as absent instead of failing.
template <class T>
std::optional<T> Decode(const json& value) {
    if constexpr (std::is_same_v<T, bool>) {
        if (value.is_boolean())
            return value.get<bool>();
    } else if constexpr (std::is_same_v<T, double>) {
        // Integers also decode here, so a stored 70 reads as 70.0.
        if (value.is_number())
            return value.get<double>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (value.is_string())
            return value.get<std::string>();
    } else {
        static_assert(std::is_integral_v<T>);
        // Booleans and floats are neither unsigned nor integer in JSON, so they read as absent for
        // integral keys. For uint8_t, 300 fails the max check and -1 fails the min check, so both
        // fall back to the default.
        if (value.is_number_unsigned()) {
            uint64_t v = value.get<uint64_t>();
            if (v <= static_cast<uint64_t>(std::numeric_limits<T>::max()))
                return static_cast<T>(v);
        } else if (value.is_number_integer()) {
            int64_t v = value.get<int64_t>();
            if (v >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
                v <= static_cast<int64_t>(std::numeric_limits<T>::max()))
                return static_cast<T>(v);
        }
    }
    return std::nullopt;
}

template <class T>
std::optional<T> DecodeOrLog(const json& values, const char* key) {
    // An absent key is only traced, while a present key of the wrong type is logged as an error.
    auto it = values.find(key);
    if (it == values.end()) {
        KVLog(KV_LOG_TRACE, "%s not set!\n", key);
        return std::nullopt;
    }
    std::optional<T> v = Decode<T>(*it);
    if (!v)
        KVLog(KV_LOG_ERROR, "KVSettings::Get failed! %s has a wrong type\n", key);
    return v;
}

template <class T>
T Get(const char* key, T fallback) {
    try {
        // Container() and Values() also run inside the try, so a failure there still yields the
        // fallback.
        std::optional<T> v = DecodeOrLog<T>(KVSettings::Container()->Values(), key);
        return v ? *v : fallback;
    } catch (const std::exception& e) {
        KVLog(KV_LOG_ERROR, "KVSettings::Get failed! %s: %s\n", key, e.what());
        return fallback;
    }
}

template <class T>
void Set(const char* key, const T& value) {
    try {
        // The value is stored in its C++ type's JSON form; a uint8_t, for example, becomes a plain
        // number.
        KVSettings::Container()->Insert(key, json(value));
    } catch (const std::exception& e) {
        KVLog(KV_LOG_ERROR, "KVSettings::Set failed! %s: %s\n", key, e.what());
    }
}

// These strings are the names in the file; changing one leaves a value stored under the old name
// unread.
const char kJpegQuality[] = "JpegQuality";
const char kEncodingType[] = "EncodingType";
const char kFrameRate[] = "FrameRate";
const char kHideResetWarning[] = "HideResetWarning";
const char kNativeResolutionEnabled[] = "NativeResolutionEnabled";
const char kCustomResolutionEnabled[] = "CustomResolutionEnabled";
const char kCustomResolutionWidth[] = "CustomResolutionWidth";
const char kCustomResolutionHeight[] = "CustomResolutionHeight";
const char kKeepDisplayOn[] = "KeepDisplayOn";
const char kViewTranslationEnabled[] = "ViewTranslationEnabled";
const char kViewRotationEnabled[] = "ViewRotationEnabled";
const char kViewScaleEnabled[] = "ViewScaleEnabled";
const char kAudioOutputEnabled[] = "AudioOutputEnabled";
const char kAudioStreamingActive[] = "AudioStreamingActive";
const char kMouseOutputType[] = "MouseOutputType";
const char kTouchOutputType[] = "TouchOutputType";
const char kPenOutputEnabled[] = "PenOutputEnabled";
const char kKeyboardOutputEnabled[] = "KeyboardOutputEnabled";
const char kAutoConnectType[] = "AutoConnectType";
const char kAutomaticConnectIpList[] = "AutomaticConnectIpList";
const char kAutomaticConnectHostName[] = "AutomaticConnectHostName";
const char kServerIpKeyPair[] = "ServerIpKeyPair";
const char kFullscreenEnabled[] = "FullscreenEnabled";
const char kStatisticsEnabled[] = "StatisticsEnabled";
const char kRemoteCtrlStartTipHide[] = "RemoteCtrlStartTipHide";
const char kRemoteCtrlStopTipHide[] = "RemoteCtrlStopTipHide";
const char kRCEndCtrlEnabled[] = "RCEndCtrlEnabled";
const char kRCEndAltEnabled[] = "RCEndAltEnabled";
const char kRCEndShiftEnabled[] = "RCEndShiftEnabled";
const char kRCEndLetter[] = "RCEndLetter";
const char kRatingPopupCount[] = "RatingPopupCountSuccessfulConnections";
const char kTlsPskPadding[] = "TlsPskPadding";
const char kWebSiteHost[] = "WebSiteHost";

// The rating pop-up only asks whether the count reached 6.
constexpr int32_t kRatingCountLimit = 7;

// Exactly 32 characters, each a digit or a letter a to f in either case.
bool IsPskPadding(const std::string& text) {
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Rejects empty text, more than 253 characters, a leading or trailing dot, and any character other
// than a letter, digit, hyphen or dot.
bool IsHostName(const std::string& text) {
    if (text.empty() || text.size() > 253 || text.front() == '.' || text.back() == '.')
        return false;
    size_t label = 0;
    for (char c : text) {
        if (c == '.') {
            // A dot right after another dot, as in "a..b", means an empty label.
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // The count is kept per label and reset at each dot, so a 64-character label fails while
        // 63 passes.
        if ((!alnum && c != '-') || ++label > 63)
            return false;
    }
    return true;
}

} // namespace

std::shared_ptr<KVSettingsContainer>
KVSettings::ContainerSet(std::shared_ptr<KVSettingsContainer> container) {
    std::lock_guard<std::mutex> lock(g_ContainerLock);
    // The caller gets back the previous container. After ContainerSet(nullptr), the next
    // Container() call builds a fresh default.
    std::swap(g_Container, container);
    return container;
}

std::shared_ptr<KVSettingsContainer> KVSettings::Container() {
    std::lock_guard<std::mutex> lock(g_ContainerLock);
    // Created under the lock, so two threads making their first call at once get the same
    // container.
    if (!g_Container)
        g_Container = std::make_shared<KVSettingsContainer>(KVSettingsContainer::DefaultDirectory());
    // A copy of the pointer, so the container stays alive for this caller even if ContainerSet
    // replaces it meanwhile.
    return g_Container;
}

void KVSettings::Reset() {
    try {
        // The padding is no page's setting: clearing it would change the TLS key of every server.
        Container()->Update([](json& values) {
            // Holds only the padding; if none was stored, the values become an empty object.
            json kept = json::object();
            if (auto it = values.find(kTlsPskPadding); it != values.end())
                kept[kTlsPskPadding] = std::move(*it);
            values = std::move(kept);
            return true;
        });
    } catch (const std::exception& e) {
        KVLog(KV_LOG_ERROR, "KVSettings::Reset failed! %s\n", e.what());
    }
}

double KVSettings::CompressionJpegQualityGet() {
    return Get<double>(kJpegQuality, 70.0);
}
void KVSettings::CompressionJpegQualitySet(double value) {
    Set(kJpegQuality, value);
}
uint8_t KVSettings::CompressionEncodingTypeGet() {
    return Get<uint8_t>(kEncodingType, 0);
}
void KVSettings::CompressionEncodingType(uint8_t value) {
    Set(kEncodingType, value);
}
uint8_t KVSettings::CompressionFpsRateGet() {
    return Get<uint8_t>(kFrameRate, 0);
}
void KVSettings::CompressionFpsRate(uint8_t value) {
    Set(kFrameRate, value);
}
bool KVSettings::HideResetWarningGet() {
    return Get(kHideResetWarning, false);
}
void KVSettings::HideResetWarning(bool value) {
    Set(kHideResetWarning, value);
}

bool KVSettings::NativeResolutionEnabledGet() {
    // Trace: stored true returns true. With stored false or absent, custom on returns false, and
    // custom off writes true and returns true, so this getter can write to the file.
    if (Get(kNativeResolutionEnabled, false))
        return true;
    if (CustomResolutionEnabledGet())
        return false;
    NativeResolutionEnabled(true);
    return true;
}

void KVSettings::NativeResolutionEnabled(bool value) {
    Set(kNativeResolutionEnabled, value);
}
bool KVSettings::CustomResolutionEnabledGet() {
    return Get(kCustomResolutionEnabled, false);
}
void KVSettings::CustomResolutionEnabled(bool value) {
    Set(kCustomResolutionEnabled, value);
}
uint32_t KVSettings::CustomResolutionWidthGet() {
    // The custom size defaults to 800 by 600.
    return Get<uint32_t>(kCustomResolutionWidth, 800);
}
void KVSettings::CustomResolutionWidth(uint32_t value) {
    Set(kCustomResolutionWidth, value);
}
uint32_t KVSettings::CustomResolutionHeightGet() {
    return Get<uint32_t>(kCustomResolutionHeight, 600);
}
// Writes the height key.
void KVSettings::ResolutionCustomSet(uint32_t value) {
    Set(kCustomResolutionHeight, value);
}
bool KVSettings::KeepDisplayOnGet() {
    return Get(kKeepDisplayOn, false);
}
void KVSettings::KeepDisplayOn(bool value) {
    Set(kKeepDisplayOn, value);
}
bool KVSettings::ViewTranslationEnabledGet() {
    return Get(kViewTranslationEnabled, false);
}
void KVSettings::ViewTranslationEnabled(bool value) {
    Set(kViewTranslationEnabled, value);
}
bool KVSettings::ViewRotationEnabledGet() {
    return Get(kViewRotationEnabled, false);
}
void KVSettings::ViewRotationEnabled(bool value) {
    Set(kViewRotationEnabled, value);
}
bool KVSettings::ViewScaleEnabledGet() {
    return Get(kViewScaleEnabled, false);
}
void KVSettings::ViewScaleEnabled(bool value) {
    Set(kViewScaleEnabled, value);
}

bool KVSettings::AudioOutputEnabledGet() {
    return Get(kAudioOutputEnabled, false);
}
void KVSettings::AudioOutputEnabled(bool value) {
    Set(kAudioOutputEnabled, value);
}
bool KVSettings::AudioStreamingIsActiveGet() {
    return Get(kAudioStreamingActive, false);
}
void KVSettings::AudioStreamingIsActive(bool value) {
    Set(kAudioStreamingActive, value);
}

uint8_t KVSettings::MouseOutputGet() {
    return Get<uint8_t>(kMouseOutputType, 0);
}
void KVSettings::MouseOutput(uint8_t value) {
    Set(kMouseOutputType, value);
}
uint8_t KVSettings::TouchOutputGet() {
    return Get<uint8_t>(kTouchOutputType, 0);
}
void KVSettings::TouchOutput(uint8_t value) {
    Set(kTouchOutputType, value);
}
bool KVSettings::PenEnabledGet() {
    return Get(kPenOutputEnabled, false);
}
void KVSettings::PenEnabled(bool value) {
    Set(kPenOutputEnabled, value);
}
bool KVSettings::KeyboardEnabledGet() {
    return Get(kKeyboardOutputEnabled, false);
}
void KVSettings::KeyboardEnabled(bool value) {
    Set(kKeyboardOutputEnabled, value);
}

uint8_t KVSettings::AutoConnectGet() {
    return Get<uint8_t>(kAutoConnectType, 0);
}
void KVSettings::AutoConnect(uint8_t value) {
    Set(kAutoConnectType, value);
}
std::string KVSettings::AutoConnectIpAddresListGet() {
    // The empty default makes Load add no items.
    return Get<std::string>(kAutomaticConnectIpList, "");
}

void KVSettings::AutoConnectIpAddresList(const KVAutoConnectIpList& list) {
    std::string text;
    // {"a", "b"} is stored as "a|b|"; Load reads that back as the same two items.
    for (const std::string& item : list.Items())
        text += item + "|";
    Set(kAutomaticConnectIpList, text);
}

std::string KVSettings::AutoConnectHostNameGet() {
    return Get<std::string>(kAutomaticConnectHostName, "");
}
void KVSettings::AutoConnectHostName(const std::string& value) {
    Set(kAutomaticConnectHostName, value);
}

std::string KVSettings::IpKeyGet() {
    return Get<std::string>(kServerIpKeyPair, "");
}
void KVSettings::IpKey(const std::string& value) {
    Set(kServerIpKeyPair, value);
}

bool KVSettings::FullscreenGet() {
    return Get(kFullscreenEnabled, false);
}
void KVSettings::Fullscreen(bool value) {
    Set(kFullscreenEnabled, value);
}
bool KVSettings::StatisticsEnabledGet() {
    return Get(kStatisticsEnabled, false);
}
void KVSettings::StatisticsEnabledSet(bool value) {
    Set(kStatisticsEnabled, value);
}

bool KVSettings::RemoteControlStartTipHideGet() {
    return Get(kRemoteCtrlStartTipHide, false);
}
void KVSettings::RemoteControlStartTipHide(bool value) {
    Set(kRemoteCtrlStartTipHide, value);
}
bool KVSettings::RemoteControlStopTipHideGet() {
    return Get(kRemoteCtrlStopTipHide, false);
}
void KVSettings::RemoteControlStopTipHide(bool value) {
    Set(kRemoteCtrlStopTipHide, value);
}
bool KVSettings::RemoteControlEndKeyCombo_CtrlEnabledGet() {
    return Get(kRCEndCtrlEnabled, false);
}
void KVSettings::RemoteControlEndKeyCombo_CtrlEnabled(bool value) {
    Set(kRCEndCtrlEnabled, value);
}
bool KVSettings::RemoteControlEndKeyCombo_AltEnabledGet() {
    // Alt and Shift default to on, Ctrl to off.
    return Get(kRCEndAltEnabled, true);
}
void KVSettings::RemoteControlEndKeyCombo_AltEnabled(bool value) {
    Set(kRCEndAltEnabled, value);
}
bool KVSettings::RemoteControlEndKeyCombo_ShiftEnabledGet() {
    return Get(kRCEndShiftEnabled, true);
}
void KVSettings::RemoteControlEndKeyCombo_ShiftEnabled(bool value) {
    Set(kRCEndShiftEnabled, value);
}
std::string KVSettings::RemoteControlEndKeyCombo_LetterGet() {
    return Get<std::string>(kRCEndLetter, "");
}
void KVSettings::RemoteControlEndKeyCombo_Letter(const std::string& value) {
    Set(kRCEndLetter, value);
}

// With nothing stored this gives "Alt+Shift"; with Ctrl on and letter "Q" it gives
// "Ctrl+Alt+Shift+Q".
std::string KVSettings::RemoteControlEndKeyComboTextGet() {
    std::string text;
    auto add = [&text](const std::string& part) {
        if (!text.empty())
            text += "+";
        text += part;
    };
    if (RemoteControlEndKeyCombo_CtrlEnabledGet())
        add("Ctrl");
    if (RemoteControlEndKeyCombo_AltEnabledGet())
        add("Alt");
    if (RemoteControlEndKeyCombo_ShiftEnabledGet())
        add("Shift");
    std::string letter = RemoteControlEndKeyCombo_LetterGet();
    if (!letter.empty())
        add(letter);
    return text;
}

int32_t KVSettings::SuccessfulConnectionCountGet() {
    return Get<int32_t>(kRatingPopupCount, 0);
}

void KVSettings::SuccessfulConnectionCountIncrement() {
    // One locked read-modify-write, so two clients finishing a connection both count.
    try {
        Container()->Update([](json& values) {
            // Reads the values handed in instead of calling Get, so the read happens inside the
            // same Update as the write.
            std::optional<int32_t> count = DecodeOrLog<int32_t>(values, kRatingPopupCount);
            // Widened to 64 bits so adding one cannot overflow. An absent or wrongly typed count
            // counts as 0, so it is written as 1.
            int64_t n = static_cast<int64_t>(count.value_or(0)) + 1;
            // A stored 5 becomes 6; a stored 6 gives 7, and the lambda returns false without
            // touching the values, so the count stays at 6.
            if (n >= kRatingCountLimit)
                return false;
            values[kRatingPopupCount] = static_cast<int32_t>(n);
            return true;
        });
    } catch (const std::exception& e) {
        KVLog(KV_LOG_ERROR, "KVSettings::SuccessfulConnectionCountIncrement failed! %s\n", e.what());
    }
}

void KVSettings::SuccessfulConnectionCountReset() {
    // Written as int32_t so it decodes under the same type the getter uses.
    Set(kRatingPopupCount, int32_t{0});
}

std::string KVSettings::TlsPskPaddingGet() {
    // An absent key already yields the default, while a stored value of the wrong form is logged
    // below and also replaced by the default.
    std::string text = Get<std::string>(kTlsPskPadding, KV_TLS_PSK_PADDING_DEFAULT);
    if (IsPskPadding(text))
        return text;
    KVLog(KV_LOG_ERROR, "KVSettings::Get failed! %s is not 32 hex digits\n", kTlsPskPadding);
    return KV_TLS_PSK_PADDING_DEFAULT;
}

void KVSettings::TlsPskPadding(const std::string& value) {
    Set(kTlsPskPadding, value);
}

std::string KVSettings::WebSiteHostGet() {
    // Same rule as the padding: an absent key gives the default, and a stored value that is not a
    // host name is logged and replaced by the default.
    std::string text = Get<std::string>(kWebSiteHost, KV_WEB_SITE_HOST_DEFAULT);
    if (IsHostName(text))
        return text;
    KVLog(KV_LOG_ERROR, "KVSettings::Get failed! %s is not a host name\n", kWebSiteHost);
    return KV_WEB_SITE_HOST_DEFAULT;
}

void KVSettings::WebSiteHost(const std::string& value) {
    Set(kWebSiteHost, value);
}
