// Frame-buffer packets as the receiver queues them: one block of header and payload.
#pragma once

#include "core/protocol/KVPacketBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

// Fields of a one-fragment frame (FragmentCount 1) with the quality a compressed payload needs.
KVPacketFrameBuffer KVTestFrameFields(int32_t width, int32_t height, int32_t pitch, KVRect rect,
                                      uint32_t compression);
// A type-2 packet with these fields (the rest of the header 0) and the payload; ByteCount is its size.
std::unique_ptr<KVPacketBuffer> KVTestFramePacket(const KVPacketFrameBuffer& fields,
                                                  const std::vector<uint8_t>& payload);
// The same with another header type.
std::unique_ptr<KVPacketBuffer> KVTestPacketOfType(uint32_t type, const std::vector<uint8_t>& payload = {});
