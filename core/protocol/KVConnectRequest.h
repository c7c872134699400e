// The first packet on both links: the 128-byte header and 334 payload bytes, kept as wire bytes.
#pragma once

#include "core/protocol/KVPacketHeader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t KV_CONNECT_REQUEST_SIZE = 462;
inline constexpr size_t KV_CONNECT_REQUEST_PAYLOAD = KV_CONNECT_REQUEST_SIZE - KV_PACKET_HEADER_SIZE;
inline constexpr size_t KV_CONNECT_RESOLUTION_MAX = 9;
// Code units of the text fields, terminating NUL included.
inline constexpr size_t KV_CONNECT_INSTANCE_ID_UNITS = 39;
inline constexpr size_t KV_CONNECT_COMPUTER_NAME_UNITS = 128;

static_assert(KV_CONNECT_REQUEST_PAYLOAD == 334);
static_assert(128 + 2 * KV_CONNECT_INSTANCE_ID_UNITS == 206);
static_assert(206 + 2 * KV_CONNECT_COMPUTER_NAME_UNITS == KV_CONNECT_REQUEST_SIZE);

// Every field of the request, in wire order. Texts are UTF-8 here, UTF-16LE on the wire.
struct KVConnectRequestFields {
    uint32_t HeaderType = KV_PACKET_TYPE_CONNECT_REQUEST;
    uint32_t ByteCount = KV_CONNECT_REQUEST_PAYLOAD;
    uint32_t Fixed8 = 0;
    uint32_t Fixed12 = 0;
    uint32_t ConnectionType = 0;
    uint32_t Fixed20 = 0;
    uint32_t Fixed24 = 0;
    uint32_t Fixed28 = 0;
    uint32_t CompressionQuality = 0;
    uint16_t CompressionType = 0;
    uint16_t Fixed38 = 0;
    uint16_t FramesPerSecond = 0;
    uint16_t Fixed46 = 0;
    uint32_t ResolutionListCount = 0;
    std::array<uint32_t, KV_CONNECT_RESOLUTION_MAX> ResolutionWidth{};
    std::array<uint32_t, KV_CONNECT_RESOLUTION_MAX> ResolutionHeight{};
    std::string InstanceId;
    std::string ComputerName;
};

class KVConnectRequest {
public:
    KVConnectRequest() = default;
    explicit KVConnectRequest(const KVConnectRequestFields& fields);
    // Copies KV_CONNECT_REQUEST_SIZE bytes.
    static KVConnectRequest FromBytes(const uint8_t* bytes);

    KVConnectRequestFields Fields() const;

    uint8_t* Data() { return m_Bytes.data(); }
    const uint8_t* Data() const { return m_Bytes.data(); }
    static constexpr size_t Size() { return KV_CONNECT_REQUEST_SIZE; }

private:
    std::array<uint8_t, KV_CONNECT_REQUEST_SIZE> m_Bytes{};
};
static_assert(sizeof(KVConnectRequest) == KV_CONNECT_REQUEST_SIZE);
