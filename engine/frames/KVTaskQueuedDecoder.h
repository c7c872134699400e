// Turns one frame-buffer fragment into pixels of the renderer's frame buffer: raw pixels are copied,
// JPEG and H.264 are decoded, where the renderer allows straight into its frame buffer.
#pragma once

#include "core/protocol/KVPacketBuffer.h"
#include "core/threads/JXTaskAsync.h"
#include "engine/frames/JXDecoderMftH264.h"
#include "engine/frames/KVDecLibJpeg.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class JXRendererD3DBase;

struct KVDecoderOptions {
    // Whether an H.264 decoder is there; unset: the probe.
    std::optional<bool> H264Present;
    JXDecoderMftH264Config H264;
};

class KVTaskQueuedDecoder : public JXTaskAsyncBase {
public:
    explicit KVTaskQueuedDecoder(std::shared_ptr<JXRendererD3DBase> renderer,
                                 const KVDecoderOptions& options = {});
    ~KVTaskQueuedDecoder() override;
    KVTaskQueuedDecoder(const KVTaskQueuedDecoder&) = delete;
    KVTaskQueuedDecoder& operator=(const KVTaskQueuedDecoder&) = delete;

    // Decodes and draws the held packet; false when the fragment was dropped.
    bool OnExecute() override;

    void FragmentIndexSet(uint32_t index) { m_FragmentIndex = index; }
    uint32_t FragmentIndexGet() const { return m_FragmentIndex; }
    // Takes the packet; the one held before is freed.
    void PacketSet(std::unique_ptr<KVPacketBuffer> packet) { m_Packet = std::move(packet); }
    const KVPacketBuffer* PacketGet() const { return m_Packet.get(); }

    // Bytes of the decoded fragment: all-zero rectangle PitchInBytes x Height; PitchInBytes a multiple of
    // Width: the rectangle's width x height x 4; else its height x PitchInBytes. 0 for Width or
    // PitchInBytes below 1.
    static uint64_t OutputSizeGet(const KVPacketFrameBuffer& frame);
    // Bytes held for decoded pictures between fragments.
    uint64_t OutputCapacityGet() const { return m_OutputCapacity; }
    // How long the last OnExecute took, in nanoseconds.
    uint64_t DecodeNsLastGet() const { return m_DecodeNsLast.load(std::memory_order_relaxed); }

private:
    bool PrivateExecute();
    bool PrivateJpegDraw(const KVPacketFrameBuffer& frame, const KVRect& rect, uint64_t outputSize);
    bool PrivateH264Draw(const KVPacketFrameBuffer& frame, const KVRect& rect, uint64_t outputSize);
    // The reused output buffer, at least size bytes and, once a fragment has set it, never more than limit
    // (the frame buffer's bytes); null (logged) when the memory cannot be had.
    uint8_t* PrivateOutputGet(uint64_t size, uint64_t limit);
    // Logs a rectangle the renderer does not take and gives back the picture buffer; false.
    bool PrivateRefused(const KVRect& rect);

    uint32_t m_FragmentIndex = 0;
    std::unique_ptr<KVPacketBuffer> m_Packet;
    std::shared_ptr<JXRendererD3DBase> m_Renderer;
    JXDecoderMftH264 m_DecoderH264;
    bool m_MediaFoundationPresent = false;
    KVDecLibJpeg m_LibJpeg;
    // Kept between fragments: JPEG pictures, and H.264 pictures for renderers that take no direct writes.
    std::unique_ptr<uint8_t[]> m_Output;
    uint64_t m_OutputCapacity = 0;
    std::atomic<uint64_t> m_DecodeNsLast{0};
};
