/*
 * Keeps a packet in one heap block: the header bytes, followed by room for the payload size the
 * header declares.
 */
#include "core/net/KVPacketBuffer.h"

#include <cstring>

KVPacketBuffer::KVPacketBuffer(size_t payloadSize)
    : m_Block(std::make_unique_for_overwrite<uint8_t[]>(KV_PACKET_HEADER_SIZE + payloadSize)),
      m_PayloadSize(payloadSize) {}

std::unique_ptr<KVPacketBuffer> KVPacketBuffer::Create(const KVPacketHeader& header) {
    std::unique_ptr<KVPacketBuffer> p(new KVPacketBuffer(header.ByteCount()));
    std::memcpy(p->m_Block.get(), header.Data(), KV_PACKET_HEADER_SIZE);
    return p;
}
