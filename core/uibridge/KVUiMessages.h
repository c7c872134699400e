// The messages carried to the UI thread: a 32-bit code with a 64-bit unsigned wParam and a 64-bit signed
// lParam. The display route is handled by the bridge, the text route by the status page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Display route: wParam is a state-machine event, lParam its payload (always 0).
inline constexpr int32_t KV_MSG_FSTM_EVENT = 0x8001;
// Text route: lParam is the server's IPv4 address in host order.
inline constexpr int32_t KV_MSG_CONNECTING = 0x8002;
// Text route: lParam is the server's address, or 0 when none is known.
inline constexpr int32_t KV_MSG_DISCONNECTING = 0x8004;
inline constexpr int32_t KV_MSG_AUTO_CONNECTING = 0x8007;
inline constexpr int32_t KV_MSG_RECONNECTING = 0x8008;
inline constexpr int32_t KV_MSG_DISPLAY_OFF = 0x8009;
// Display route: wParam and lParam are the frame buffer's width and height; the display page ignores it.
inline constexpr int32_t KV_MSG_RESOLUTION_CHANGED = 0x800B;
inline constexpr int32_t KV_MSG_CONNECT_FAILED = 0x800D;
// Not bridge messages: the discovery task's callback codes to the connect page.
inline constexpr int32_t KV_MSG_DISCOVERY_LIST_CHANGED = 0x800F;
inline constexpr int32_t KV_MSG_DISCOVERY_ROUND_SENT = 0x8010;

// The status page's text for a text-route message; empty for a code the status page does not know.
std::optional<std::string> KVUiMessageStatusText(int32_t message, int64_t lParam);
