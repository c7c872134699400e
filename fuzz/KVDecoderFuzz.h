// The decoder task fed with arbitrary frame packets: each input is a run of records, a 128-byte header
// followed by its ByteCount payload bytes (cut at the input's end). The header type and the compression are
// forced to the target's; everything else is as it comes. The renderer checks every rectangle and every
// byte written in place; a fault or a sanitizer finding is a crash.
#pragma once

#include "core/log/KVLog.h"
#include "core/protocol/KVNetProtocol.h"
#include "core/protocol/KVPacketBuffer.h"
#include "engine/frames/KVTaskQueuedDecoder.h"
#include "support/frames/KVTestRenderer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

// Larger rectangles are skipped: decoding megapixels of garbage only makes each run slow.
inline constexpr int64_t KV_FUZZ_RECT_PIXELS_MAX = 1 << 20;
inline constexpr int KV_FUZZ_RECORDS_MAX = 8;

inline void KVDecoderFuzzOne(const uint8_t* data, size_t size, uint32_t compression) {
    static const bool quiet = [] {
        KVLogSinkSet([](const char*, size_t) {});
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;

    KVTestRendererOptions options;
    options.Guarded = true;
    options.Pixels = false;
    options.Record = false;
    auto renderer = std::make_shared<KVTestRenderer>(options);
    KVDecoderOptions decoderOptions;
    decoderOptions.H264.ThreadCount = 1;
    KVTaskQueuedDecoder decoder(renderer, decoderOptions);

    for (int record = 0; record < KV_FUZZ_RECORDS_MAX && size > 0; ++record) {
        uint8_t bytes[KV_PACKET_HEADER_SIZE] = {};
        std::memcpy(bytes, data, std::min(size, KV_PACKET_HEADER_SIZE));
        const size_t taken = std::min(size, KV_PACKET_HEADER_SIZE);
        data += taken;
        size -= taken;
        KVPacketHeader header = KVPacketHeader::FromBytes(bytes);
        KVPacketFrameBuffer fields = KVPacketFrameBuffer::Read(header);
        fields.CompressionType = compression;
        fields.Write(header);
        const size_t payload = std::min<size_t>(size, header.ByteCount());
        header.ByteCountSet(static_cast<uint32_t>(payload));
        std::unique_ptr<KVPacketBuffer> packet = KVPacketBuffer::Create(header);
        if (!packet)
            return;
        std::memcpy(packet->Payload(), data, payload);
        data += payload;
        size -= payload;

        KVRect rect;
        if (KVNetProtocol::FrameRectResolve(fields, rect) &&
            int64_t{rect.right - rect.left} * (rect.bottom - rect.top) > KV_FUZZ_RECT_PIXELS_MAX)
            continue;
        // As the processor does before it hands the fragment over.
        if (KVNetProtocol::FrameBufferSizeValid(fields.Width, fields.Height))
            renderer->FrameBufferSizeSet(static_cast<uint32_t>(fields.Width),
                                         static_cast<uint32_t>(fields.Height));
        decoder.FragmentIndexSet(static_cast<uint32_t>(record) % 4);
        decoder.PacketSet(std::move(packet));
        decoder.OnExecute();
        if (renderer->FaultCountGet() != 0)
            __builtin_trap();
    }
}
