/*
 * Turns a received discovery datagram into a KVDiscoveryAnswer by reading each field at a fixed
 * offset of a zero-padded copy.
 */
#include "core/discovery/KVDiscoveryAnswer.h"

#include "core/util/KVUtilBytes.h"
#include "core/util/KVUtilText.h"

#include <algorithm>
#include <array>
#include <cstring>

KVDiscoveryAnswer KVDiscoveryAnswer::Parse(const uint8_t* bytes, size_t length) {
    // Zero-filled first, so a null or short datagram leaves unread fields at 0. The name's 128
    // UTF-16 units fill bytes 0 to 255, which puts the address at 256.
    std::array<uint8_t, KV_SIZE> b{};
    if (bytes != nullptr)
        std::memcpy(b.data(), bytes, std::min(length, KV_SIZE));
    KVDiscoveryAnswer a;
    a.ServerName = KVUtf16ToUtf8(KVBytesGetUtf16(b.data(), KV_NAME_UNITS));
    a.IpAddress = KVBytesGetU32(b.data() + 256);
    a.Port = KVBytesGetU16(b.data() + 260);
    a.OsCode = KVBytesGetU32(b.data() + 264);
    a.Flags = KVBytesGetU32(b.data() + 280);
    return a;
}
