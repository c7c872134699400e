/*
 * Builds whole packets for tests: frame-buffer fields are written into a fresh header, or only a
 * header type is set, and one shared helper stamps the payload size and copies the payload in
 * behind the header.
 */
#include "support/frames/KVTestFramePacket.h"

#include <cstring>

namespace {

std::unique_ptr<KVPacketBuffer> Packet(KVPacketHeader header, const std::vector<uint8_t>& payload) {
    // ByteCount is set before Create receives the header, so it always equals the length of the
    // payload given.
    header.ByteCountSet(static_cast<uint32_t>(payload.size()));
    std::unique_ptr<KVPacketBuffer> packet = KVPacketBuffer::Create(header);
    // The copy is skipped when Create gives no packet or the payload is empty.
    if (packet && !payload.empty())
        std::memcpy(packet->Payload(), payload.data(), payload.size());
    return packet;
}

} // namespace

KVPacketFrameBuffer KVTestFrameFields(int32_t width, int32_t height, int32_t pitch, KVRect rect,
                                      uint32_t compression) {
    KVPacketFrameBuffer f;
    f.Width = width;
    f.Height = height;
    f.PitchInBytes = pitch;
    f.PartialUpdateRect = rect;
    f.CompressionType = compression;
    f.CompressionInfoQuality = compression == KV_COMPRESSION_OFF ? 0 : 80;
    f.FragmentCount = 1;
    return f;
}

std::unique_ptr<KVPacketBuffer> KVTestFramePacket(const KVPacketFrameBuffer& fields,
                                                  const std::vector<uint8_t>& payload) {
    KVPacketHeader header;
    fields.Write(header);
    return Packet(header, payload);
}

std::unique_ptr<KVPacketBuffer> KVTestPacketOfType(uint32_t type, const std::vector<uint8_t>& payload) {
    KVPacketHeader header;
    header.HeaderTypeSet(type);
    return Packet(header, payload);
}
