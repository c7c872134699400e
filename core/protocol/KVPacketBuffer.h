// One received packet in one heap block: the 128-byte header directly followed by its payload.
#pragma once

#include "core/protocol/KVPacketHeader.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class KVPacketBuffer {
public:
    // Room for the header and header.ByteCount() payload bytes; the header is copied in, the
    // payload is left for the caller to fill. The caller checks ByteCount against its cap first.
    // Null when the memory cannot be had.
    static std::unique_ptr<KVPacketBuffer> Create(const KVPacketHeader& header);

    KVPacketBuffer(const KVPacketBuffer&) = delete;
    KVPacketBuffer& operator=(const KVPacketBuffer&) = delete;

    KVPacketHeader Header() const { return KVPacketHeader::FromBytes(m_Block.get()); }
    uint8_t* Data() { return m_Block.get(); }
    const uint8_t* Data() const { return m_Block.get(); }
    size_t Size() const { return KV_PACKET_HEADER_SIZE + m_PayloadSize; }
    uint8_t* Payload() { return m_Block.get() + KV_PACKET_HEADER_SIZE; }
    const uint8_t* Payload() const { return m_Block.get() + KV_PACKET_HEADER_SIZE; }
    size_t PayloadSize() const { return m_PayloadSize; }

private:
    explicit KVPacketBuffer(size_t payloadSize);

    std::unique_ptr<uint8_t[]> m_Block;
    size_t m_PayloadSize;
};
