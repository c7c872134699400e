#include "core/protocol/KVPacketBuffer.h"

#include <cstring>
#include <new>

KVPacketBuffer::KVPacketBuffer(size_t payloadSize) : m_PayloadSize(payloadSize) {}

std::unique_ptr<KVPacketBuffer> KVPacketBuffer::Create(const KVPacketHeader& header) {
    // A large frame may not fit: that is an answer (null), not an exception through the receiver.
    std::unique_ptr<KVPacketBuffer> p(new (std::nothrow) KVPacketBuffer(header.ByteCount()));
    if (!p)
        return nullptr;
    p->m_Block.reset(new (std::nothrow) uint8_t[KV_PACKET_HEADER_SIZE + p->m_PayloadSize]);
    if (!p->m_Block)
        return nullptr;
    std::memcpy(p->m_Block.get(), header.Data(), KV_PACKET_HEADER_SIZE);
    return p;
}
