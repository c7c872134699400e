// Every persistent setting of the client, one getter and one setter per key. Callable from any
// thread; every call goes to the settings file, so a value written anywhere is seen at once.
// A key that is absent, or holds a value of another type, reads as its default; nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class KVAutoConnectIpList;
class KVSettingsContainer;

// Padding of the TLS pre-shared key unless the user stores another: 32 hex digits.
inline constexpr const char KV_TLS_PSK_PADDING_DEFAULT[] = "6B76706164303132333435363738396A";

// Host of the product's web site (documentation, support forum, privacy policy) unless the user stores
// another.
inline constexpr const char KV_WEB_SITE_HOST_DEFAULT[] = "www.korvantis.com";

class KVSettings {
public:
    KVSettings() = delete;

    // The file behind the store; the default one ($XDG_CONFIG_HOME/korvantis) is made on first
    // use. ContainerSet(nullptr) returns to the default. Returns the previous container.
    static std::shared_ptr<KVSettingsContainer> ContainerSet(std::shared_ptr<KVSettingsContainer> container);
    static std::shared_ptr<KVSettingsContainer> Container();

    // Removes every key, also the ones the client writes itself, except TlsPskPadding.
    static void Reset();

    static double CompressionJpegQualityGet();
    static void CompressionJpegQualitySet(double value);
    // 0 choose best, 1 hardware H.264, 2 software JPEG.
    static uint8_t CompressionEncodingTypeGet();
    static void CompressionEncodingType(uint8_t value);
    // 0..3 for 30, 60, 90, 120 frames per second.
    static uint8_t CompressionFpsRateGet();
    static void CompressionFpsRate(uint8_t value);
    static bool HideResetWarningGet();
    static void HideResetWarning(bool value);

    // Never lets native and custom resolution both be off: a stored false with custom off is
    // stored back as true.
    static bool NativeResolutionEnabledGet();
    static void NativeResolutionEnabled(bool value);
    static bool CustomResolutionEnabledGet();
    static void CustomResolutionEnabled(bool value);
    static uint32_t CustomResolutionWidthGet();
    static void CustomResolutionWidth(uint32_t value);
    static uint32_t CustomResolutionHeightGet();
    static void ResolutionCustomSet(uint32_t value);
    static bool KeepDisplayOnGet();
    static void KeepDisplayOn(bool value);
    static bool ViewTranslationEnabledGet();
    static void ViewTranslationEnabled(bool value);
    static bool ViewRotationEnabledGet();
    static void ViewRotationEnabled(bool value);
    static bool ViewScaleEnabledGet();
    static void ViewScaleEnabled(bool value);

    static bool AudioOutputEnabledGet();
    static void AudioOutputEnabled(bool value);
    static bool AudioStreamingIsActiveGet();
    static void AudioStreamingIsActive(bool value);

    // 0 as mouse, 1 as emulated touch, 2 disabled.
    static uint8_t MouseOutputGet();
    static void MouseOutput(uint8_t value);
    // 0 as touch, 1 as emulated mouse, 2 disabled.
    static uint8_t TouchOutputGet();
    static void TouchOutput(uint8_t value);
    static bool PenEnabledGet();
    static void PenEnabled(bool value);
    static bool KeyboardEnabledGet();
    static void KeyboardEnabled(bool value);

    // 0 off, 1 address list, 2 host name.
    static uint8_t AutoConnectGet();
    static void AutoConnect(uint8_t value);
    // Every item followed by "|"; the empty text for no items.
    static std::string AutoConnectIpAddresListGet();
    static void AutoConnectIpAddresList(const KVAutoConnectIpList& list);
    static std::string AutoConnectHostNameGet();
    static void AutoConnectHostName(const std::string& value);

    // Owned by the server password store, which defines its content.
    static std::string IpKeyGet();
    static void IpKey(const std::string& value);

    static bool FullscreenGet();
    static void Fullscreen(bool value);
    static bool StatisticsEnabledGet();
    static void StatisticsEnabledSet(bool value);

    static bool RemoteControlStartTipHideGet();
    static void RemoteControlStartTipHide(bool value);
    static bool RemoteControlStopTipHideGet();
    static void RemoteControlStopTipHide(bool value);
    static bool RemoteControlEndKeyCombo_CtrlEnabledGet();
    static void RemoteControlEndKeyCombo_CtrlEnabled(bool value);
    static bool RemoteControlEndKeyCombo_AltEnabledGet();
    static void RemoteControlEndKeyCombo_AltEnabled(bool value);
    static bool RemoteControlEndKeyCombo_ShiftEnabledGet();
    static void RemoteControlEndKeyCombo_ShiftEnabled(bool value);
    static std::string RemoteControlEndKeyCombo_LetterGet();
    static void RemoteControlEndKeyCombo_Letter(const std::string& value);
    // "Ctrl", "Alt", "Shift" and the letter, those that are set, joined with "+".
    static std::string RemoteControlEndKeyComboTextGet();

    // Successful connections counted for the rating pop-up; stops at 6.
    static int32_t SuccessfulConnectionCountGet();
    static void SuccessfulConnectionCountIncrement();
    static void SuccessfulConnectionCountReset();

    // 32 hex digits; anything else stored reads as the default.
    static std::string TlsPskPaddingGet();
    static void TlsPskPadding(const std::string& value);

    // A plain host name (letters, digits, hyphens and dots); anything else stored reads as the default,
    // so the file cannot make a link carry a user, a port, a path or another scheme.
    static std::string WebSiteHostGet();
    static void WebSiteHost(const std::string& value);
};
