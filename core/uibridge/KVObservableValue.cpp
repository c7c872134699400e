/*
 * Turns observable values into published text: an IPv4 address with port, or a decimal number.
 */
#include "core/uibridge/KVObservableValue.h"

#include <cstdio>

std::string KVObservableText(const KVIpv4SocketAddress& value) {
    char text[32];
    snprintf(text, sizeof(text), "%u.%u.%u.%u:%u", (value.Ip >> 24) & 0xFFu, (value.Ip >> 16) & 0xFFu,
             (value.Ip >> 8) & 0xFFu, value.Ip & 0xFFu, static_cast<unsigned>(value.Port));
    return text;
}

std::string KVObservableText(uint64_t value) {
    return std::to_string(value);
}

std::string KVObservableText(uint32_t value) {
    return std::to_string(value);
}
