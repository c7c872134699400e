/*
 * Builds the status page's text for text-route messages. Each known code maps to a fixed phrase,
 * with the server address from lParam added where the message has one. Any other code, including
 * the display-route codes, gives nullopt.
 */
#include "core/uibridge/KVUiMessages.h"

#include <cstdio>

namespace {

// lParam carries the address in host order in its low 32 bits.
std::string AddressText(int64_t lParam) {
    const auto address = static_cast<uint32_t>(lParam);
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                  (address >> 8) & 0xFFu, address & 0xFFu);
    return text;
}

} // namespace

std::optional<std::string> KVUiMessageStatusText(int32_t message, int64_t lParam) {
    switch (message) {
    case KV_MSG_CONNECTING:
        return "Connecting to " + AddressText(lParam);
    case KV_MSG_DISCONNECTING:
        // An lParam of 0 means no address is known, so the phrase leaves the address out rather
        // than showing 0.0.0.0.
        if (lParam == 0)
            return std::string("Disconnecting...");
        return "Disconnecting from " + AddressText(lParam);
    case KV_MSG_AUTO_CONNECTING:
        return "Auto-connecting to " + AddressText(lParam);
    case KV_MSG_RECONNECTING:
        return "Disconnected - Reconnecting to " + AddressText(lParam);
    case KV_MSG_DISPLAY_OFF:
        return std::string("Connected - Display OFF");
    case KV_MSG_CONNECT_FAILED:
        return std::string("Connection failure. Unable to connect!");
    default:
        return std::nullopt;
    }
}
