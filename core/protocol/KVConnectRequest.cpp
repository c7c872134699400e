/*
 * Converts between the field struct and the wire image of a connect request. The constructor
 * writes each field at a fixed offset and Fields reads it back from the same offset, so both must
 * change together. Texts are converted between UTF-8 and UTF-16 on the way.
 */
#include "core/protocol/KVConnectRequest.h"

#include "core/util/KVUtilBytes.h"
#include "core/util/KVUtilText.h"

#include <cstring>

namespace {
// Widths follow the count word at 48, and nine 4-byte widths end at 88, where the heights begin.
// The heights end at 124, so bytes 124..127 (and 40..43) are never written and keep the zero they
// were created with.
constexpr size_t kWidthOffset = 52;
constexpr size_t kHeightOffset = 88;
constexpr size_t kInstanceIdOffset = 128;
constexpr size_t kComputerNameOffset = 206;
} // namespace

KVConnectRequest::KVConnectRequest(const KVConnectRequestFields& f) {
    uint8_t* p = m_Bytes.data();
    KVBytesPutU32(p + 0, f.HeaderType);
    KVBytesPutU32(p + 4, f.ByteCount);
    KVBytesPutU32(p + 8, f.Fixed8);
    KVBytesPutU32(p + 12, f.Fixed12);
    KVBytesPutU32(p + 16, f.ConnectionType);
    KVBytesPutU32(p + 20, f.Fixed20);
    KVBytesPutU32(p + 24, f.Fixed24);
    KVBytesPutU32(p + 28, f.Fixed28);
    KVBytesPutU32(p + 32, f.CompressionQuality);
    KVBytesPutU16(p + 36, f.CompressionType);
    KVBytesPutU16(p + 38, f.Fixed38);
    KVBytesPutU16(p + 44, f.FramesPerSecond);
    KVBytesPutU16(p + 46, f.Fixed46);
    KVBytesPutU32(p + 48, f.ResolutionListCount);
    // All nine slots are written whatever ResolutionListCount says; slots past the count carry the
    // field values, zero by default.
    for (size_t i = 0; i < KV_CONNECT_RESOLUTION_MAX; ++i) {
        KVBytesPutU32(p + kWidthOffset + 4 * i, f.ResolutionWidth[i]);
        KVBytesPutU32(p + kHeightOffset + 4 * i, f.ResolutionHeight[i]);
    }
    // Each text region is sized in code units: 39 units (78 bytes) from 128 end at 206, where the
    // computer name's 128 units begin.
    KVBytesPutUtf16(p + kInstanceIdOffset, KV_CONNECT_INSTANCE_ID_UNITS, KVUtf8ToUtf16(f.InstanceId));
    KVBytesPutUtf16(p + kComputerNameOffset, KV_CONNECT_COMPUTER_NAME_UNITS, KVUtf8ToUtf16(f.ComputerName));
}

// Reads exactly KV_CONNECT_REQUEST_SIZE bytes without checking type or count, so the caller must
// supply that many.
KVConnectRequest KVConnectRequest::FromBytes(const uint8_t* bytes) {
    KVConnectRequest r;
    std::memcpy(r.m_Bytes.data(), bytes, KV_CONNECT_REQUEST_SIZE);
    return r;
}

KVConnectRequestFields KVConnectRequest::Fields() const {
    const uint8_t* p = m_Bytes.data();
    KVConnectRequestFields f;
    f.HeaderType = KVBytesGetU32(p + 0);
    f.ByteCount = KVBytesGetU32(p + 4);
    f.Fixed8 = KVBytesGetU32(p + 8);
    f.Fixed12 = KVBytesGetU32(p + 12);
    f.ConnectionType = KVBytesGetU32(p + 16);
    f.Fixed20 = KVBytesGetU32(p + 20);
    f.Fixed24 = KVBytesGetU32(p + 24);
    f.Fixed28 = KVBytesGetU32(p + 28);
    f.CompressionQuality = KVBytesGetU32(p + 32);
    f.CompressionType = KVBytesGetU16(p + 36);
    f.Fixed38 = KVBytesGetU16(p + 38);
    f.FramesPerSecond = KVBytesGetU16(p + 44);
    f.Fixed46 = KVBytesGetU16(p + 46);
    f.ResolutionListCount = KVBytesGetU32(p + 48);
    for (size_t i = 0; i < KV_CONNECT_RESOLUTION_MAX; ++i) {
        f.ResolutionWidth[i] = KVBytesGetU32(p + kWidthOffset + 4 * i);
        f.ResolutionHeight[i] = KVBytesGetU32(p + kHeightOffset + 4 * i);
    }
    f.InstanceId = KVUtf16ToUtf8(KVBytesGetUtf16(p + kInstanceIdOffset, KV_CONNECT_INSTANCE_ID_UNITS));
    f.ComputerName = KVUtf16ToUtf8(KVBytesGetUtf16(p + kComputerNameOffset, KV_CONNECT_COMPUTER_NAME_UNITS));
    return f;
}
