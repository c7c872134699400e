// Random headers through everything a receiver does with one before reading its payload.
#include "core/log/KVLog.h"
#include "core/protocol/KVNetProtocol.h"
#include "core/protocol/KVPacketHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Rejections log a line each; keep the fuzzer's output readable.
    static const bool quiet = (KVLogSinkSet([](const char*, size_t) {}), true);
    (void)quiet;
    uint8_t bytes[KV_PACKET_HEADER_SIZE] = {};
    std::memcpy(bytes, data, size < sizeof(bytes) ? size : sizeof(bytes));
    const KVPacketHeader header = KVPacketHeader::FromBytes(bytes);
    if (!KVNetProtocol::PacketValidate(header))
        return 0;
    if (header.HeaderType() == KV_PACKET_TYPE_FRAME_BUFFER && KVNetProtocol::FramePacketCheck(header)) {
        const KVPacketFrameBuffer fb = KVPacketFrameBuffer::Read(header);
        KVRect rect;
        if (!KVNetProtocol::FrameRectResolve(fb, rect))
            __builtin_trap(); // FramePacketCheck passed, so the rectangle must resolve
        if (rect.left < 0 || rect.top < 0 || rect.right > fb.Width || rect.bottom > fb.Height ||
            rect.right <= rect.left || rect.bottom <= rect.top)
            __builtin_trap();
        KVNetProtocol::RawPayloadFits(fb.PitchInBytes, rect, header.ByteCount());
        KVUtilCompressionTypeTextGet(fb.CompressionType);
    }
    KVPacketTouch::Read(header);
    KVPacketPen::Read(header);
    return 0;
}
