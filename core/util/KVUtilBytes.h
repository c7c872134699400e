// Little-endian field access on wire buffers, independent of host order and alignment.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline void KVBytesPutU8(uint8_t* p, uint8_t v) {
    p[0] = v;
}

inline void KVBytesPutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void KVBytesPutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void KVBytesPutI16(uint8_t* p, int16_t v) {
    KVBytesPutU16(p, static_cast<uint16_t>(v));
}

inline void KVBytesPutI32(uint8_t* p, int32_t v) {
    KVBytesPutU32(p, static_cast<uint32_t>(v));
}

inline void KVBytesPutF32(uint8_t* p, float v) {
    static_assert(sizeof(float) == 4);
    KVBytesPutU32(p, std::bit_cast<uint32_t>(v));
}

inline uint8_t KVBytesGetU8(const uint8_t* p) {
    return p[0];
}

inline uint16_t KVBytesGetU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t KVBytesGetU32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

inline int16_t KVBytesGetI16(const uint8_t* p) {
    return static_cast<int16_t>(KVBytesGetU16(p));
}

inline int32_t KVBytesGetI32(const uint8_t* p) {
    return static_cast<int32_t>(KVBytesGetU32(p));
}

inline float KVBytesGetF32(const uint8_t* p) {
    return std::bit_cast<float>(KVBytesGetU32(p));
}

// Writes text as UTF-16LE into a field of `units` code units, always NUL-terminated: at most
// units - 1 characters go in, and a surrogate pair is never split. The rest of the field is zeroed.
inline void KVBytesPutUtf16(uint8_t* p, size_t units, std::u16string_view text) {
    if (units == 0)
        return;
    size_t n = text.size() < units - 1 ? text.size() : units - 1;
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
        --n;
    for (size_t i = 0; i < units; ++i)
        KVBytesPutU16(p + 2 * i, i < n ? static_cast<uint16_t>(text[i]) : 0);
}

// Reads a UTF-16LE text up to its first NUL, at most `units` code units.
inline std::u16string KVBytesGetUtf16(const uint8_t* p, size_t units) {
    std::u16string out;
    for (size_t i = 0; i < units; ++i) {
        const uint16_t c = KVBytesGetU16(p + 2 * i);
        if (c == 0)
            break;
        out += static_cast<char16_t>(c);
    }
    return out;
}
