// A server's answer to a discovery datagram: up to 308 bytes, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class KVDiscoveryAnswer {
public:
    static constexpr size_t KV_SIZE = 308;
    static constexpr size_t KV_NAME_UNITS = 128;

    // Reads the fields of a received datagram. Bytes past `length` (a short datagram) read as 0;
    // bytes past KV_SIZE are ignored. The name ends at its first NUL or after 128 UTF-16 units.
    static KVDiscoveryAnswer Parse(const uint8_t* bytes, size_t length);

    std::string ServerName;
    uint32_t IpAddress = 0; // as sent; not trusted, the datagram's sender counts
    uint16_t Port = 0;
    uint32_t OsCode = 0;
    uint32_t Flags = 0;
};
