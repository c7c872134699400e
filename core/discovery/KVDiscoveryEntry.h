// One discovered (or manually added) display server; a value type, copied freely.
#pragma once

#include <cstdint>
#include <string>

// The server offers audio.
inline constexpr uint32_t KV_SERVER_FLAG_AUDIO = 0x08;
// The server requires an encrypted connection.
inline constexpr uint32_t KV_SERVER_FLAG_ENCRYPTION = 0x10;

// The UDP port servers listen on for discovery datagrams.
inline constexpr uint16_t KV_DISCOVERY_PORT = 28252;

// Lifetime of a new entry, in discovery passes.
inline constexpr int8_t KV_DISCOVERY_TTL_INITIAL = 20;

class KVDiscoveryEntry {
public:
    KVDiscoveryEntry() = default;
    // ip in host order.
    KVDiscoveryEntry(std::string name, uint32_t ip, uint16_t port, uint32_t flags, uint32_t osCode);

    // The display text of a server's OS code; empty for a code it does not know.
    static std::string OsTextGet(uint32_t osCode);

    std::string Name;
    uint32_t IpAddress = 0; // host order
    uint16_t Port = 0;
    uint32_t Flags = 0;
    std::string OsText;
    int8_t TimeToLive = KV_DISCOVERY_TTL_INITIAL;
};
