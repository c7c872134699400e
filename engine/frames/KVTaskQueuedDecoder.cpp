/*
 * Checks one frame-buffer fragment from the held packet and draws it through the renderer.
 * PrivateExecute reads the header, rejects bad sizes and rectangles and works out the decoded
 * size. Raw rows then go straight to FrameBufferPartialUpdate. JPEG and H.264 are decoded first,
 * then either written into the frame buffer the renderer hands out through JXRendererDirectWrite
 * or passed from the reused m_Output buffer to FrameBufferPartialUpdate. m_Output and
 * m_OutputCapacity carry over between fragments and are given back when the frame buffer shrinks
 * or the renderer refuses a rectangle.
 */
#include "engine/frames/KVTaskQueuedDecoder.h"

#include "core/log/KVLog.h"
#include "core/protocol/KVNetProtocol.h"
#include "engine/frames/JXComLibInitGlobal.h"
#include "engine/render/JXRendererD3DBase.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>

namespace {

// Clamps to INT_MAX for the %d log formats: 5000000000 logs as 2147483647.
int LogInt(uint64_t value) {
    return static_cast<int>(std::min<uint64_t>(value, INT_MAX));
}

// A rectangle as the renderer takes it.
struct RectArg {
    // Copies in left, top, right, bottom order into the four ints the renderer calls take.
    explicit RectArg(const KVRect& r) : v{r.left, r.top, r.right, r.bottom} {}
    int32_t v[4];
};

} // namespace

KVTaskQueuedDecoder::KVTaskQueuedDecoder(std::shared_ptr<JXRendererD3DBase> renderer,
                                         const KVDecoderOptions& options)
    : m_Renderer(std::move(renderer)), m_DecoderH264(options.H264) {
    // Decided once here: an explicit option wins, otherwise the probe result holds for the life of
    // this task.
    m_MediaFoundationPresent = options.H264Present.has_value()
                                   ? *options.H264Present
                                   : JXComLibInitGlobal::MediaFoundationIsInstalled();
}

KVTaskQueuedDecoder::~KVTaskQueuedDecoder() = default;

// Works in 64 bits, and the Width check also guards the modulo below. Example: Width 100,
// PitchInBytes 400, rectangle 10/20/60/40 gives 50 x 20 x 4 = 4000; with PitchInBytes 416, not a
// multiple of 100, it gives 20 x 416 = 8320.
uint64_t KVTaskQueuedDecoder::OutputSizeGet(const KVPacketFrameBuffer& frame) {
    if (frame.Width < 1 || frame.PitchInBytes < 1)
        return 0;
    const KVRect& r = frame.PartialUpdateRect;
    const uint64_t pitch = static_cast<uint64_t>(frame.PitchInBytes);
    if (r == KVRect{})
        return frame.Height > 0 ? pitch * static_cast<uint64_t>(frame.Height) : 0;
    // Differences are taken in int64 so extreme int32 corners cannot overflow; an empty or
    // inverted rectangle gives 0.
    const int64_t rw = int64_t{r.right} - r.left;
    const int64_t rh = int64_t{r.bottom} - r.top;
    if (rw < 1 || rh < 1)
        return 0;
    if (frame.PitchInBytes % frame.Width == 0)
        return static_cast<uint64_t>(rw) * static_cast<uint64_t>(rh) * 4;
    return static_cast<uint64_t>(rh) * pitch;
}

// The time is stored whether the fragment was drawn or dropped, so rejected fragments are measured
// too.
bool KVTaskQueuedDecoder::OnExecute() {
    const auto start = std::chrono::steady_clock::now();
    const bool drawn = PrivateExecute();
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    m_DecodeNsLast.store(static_cast<uint64_t>(ns.count()), std::memory_order_relaxed);
    return drawn;
}

// Every check comes before the switch, and outputSize 0 rejects a Width or PitchInBytes below 1,
// which the JPEG path's modulo by Width relies on.
bool KVTaskQueuedDecoder::PrivateExecute() {
    if (!m_Packet || !m_Renderer)
        return false;
    const KVPacketFrameBuffer frame = KVPacketFrameBuffer::Read(m_Packet->Header());
    if (!KVNetProtocol::FrameBufferSizeValid(frame.Width, frame.Height)) {
        KVLog(KV_LOG_ERROR, "KVTaskQueuedDecoder::OnExecute failed! Invalid frame buffer size:%dx%d\n",
              frame.Width, frame.Height);
        return false;
    }
    // An all-zero rectangle is the whole frame buffer; anything else must lie inside it.
    KVRect rect;
    const uint64_t outputSize = OutputSizeGet(frame);
    // A rectangle FrameRectResolve rejects, or a decoded size of 0 or above FramePayloadLimit,
    // drops the fragment before it is logged as submitted.
    if (!KVNetProtocol::FrameRectResolve(frame, rect) || outputSize == 0 ||
        outputSize > KVNetProtocol::FramePayloadLimit(frame.Width, frame.Height)) {
        const KVRect& r = frame.PartialUpdateRect;
        KVLog(KV_LOG_ERROR,
              "KVTaskQueuedDecoder::OnExecute failed! Rectangle %d/%d/%d/%d pitch %d in frame buffer %dx%d\n",
              r.left, r.top, r.right, r.bottom, frame.PitchInBytes, frame.Width, frame.Height);
        return false;
    }
    KVLog(KV_LOG_DECODER,
          "-> Decoder task submitted. FragmentIndex:%d Compression:%d Size:%d Uncompressed:%d\n",
          static_cast<int>(m_FragmentIndex), static_cast<int>(frame.CompressionType),
          LogInt(m_Packet->PayloadSize()), LogInt(outputSize));

    switch (frame.CompressionType) {
    case KV_COMPRESSION_OFF: {
        // Rows of PitchInBytes, each holding the rectangle's width.
        if (!KVNetProtocol::RawPayloadFits(frame.PitchInBytes, rect, m_Packet->PayloadSize())) {
            KVLog(KV_LOG_ERROR,
                  "KVTaskQueuedDecoder::OnExecute failed! Raw payload %llu short for pitch %d\n",
                  static_cast<unsigned long long>(m_Packet->PayloadSize()), frame.PitchInBytes);
            return false;
        }
        const RectArg r(rect);
        // The payload goes to the renderer as it is, with PitchInBytes as its row stride.
        m_Renderer->FrameBufferPartialUpdate(m_Packet->Payload(), static_cast<uint32_t>(frame.PitchInBytes),
                                             r.v, m_FragmentIndex);
        return true;
    }
    case KV_COMPRESSION_JPEG:
        return PrivateJpegDraw(frame, rect, outputSize);
    case KV_COMPRESSION_H264:
        return PrivateH264Draw(frame, rect, outputSize);
    default:
        KVLog(KV_LOG_ERROR, "KVTaskQueuedDecoder::OnExecute failed! CompressionType invalid:%d\n",
              static_cast<int>(frame.CompressionType));
        return false;
    }
}

// Reallocates when the buffer is too small or larger than limit, otherwise reuses it without
// clearing. Example: capacity 2 MB, size 1 MB, limit 4 MB reuses; capacity 8 MB, size 1 MB, limit
// 4 MB frees and takes 1 MB. On failure m_Output stays null and the capacity 0.
uint8_t* KVTaskQueuedDecoder::PrivateOutputGet(uint64_t size, uint64_t limit) {
    // A buffer larger than the current frame buffer (left from a larger frame) is given back.
    if (size > m_OutputCapacity || m_OutputCapacity > limit) {
        // Freed before the new allocation so the old and new buffers never exist at once.
        m_Output.reset();
        m_OutputCapacity = 0;
        m_Output.reset(new (std::nothrow) uint8_t[size]);
        if (!m_Output) {
            KVLog(KV_LOG_ERROR, "KVTaskQueuedDecoder::OnExecute failed! No memory for %llu bytes\n",
                  static_cast<unsigned long long>(size));
            return nullptr;
        }
        m_OutputCapacity = size;
    }
    return m_Output.get();
}

bool KVTaskQueuedDecoder::PrivateRefused(const KVRect& rect) {
    // The picture was for a larger frame buffer than the one now there: its buffer goes too.
    m_Output.reset();
    m_OutputCapacity = 0;
    KVLog(KV_LOG_ERROR,
          "KVTaskQueuedDecoder::OnExecute failed! Rectangle %d/%d/%d/%d refused by the renderer\n", rect.left,
          rect.top, rect.right, rect.bottom);
    return false;
}

bool KVTaskQueuedDecoder::PrivateJpegDraw(const KVPacketFrameBuffer& frame, const KVRect& rect,
                                          uint64_t outputSize) {
    const uint8_t* jpeg = m_Packet->Payload();
    const uint64_t length = m_Packet->PayloadSize();
    const uint64_t rw = static_cast<uint64_t>(int64_t{rect.right} - rect.left);
    const uint64_t rh = static_cast<uint64_t>(int64_t{rect.bottom} - rect.top);
    // The pitch the decoded rows would have in an output buffer of outputSize bytes.
    const uint64_t pitch =
        frame.PitchInBytes % frame.Width != 0 ? static_cast<uint64_t>(frame.PitchInBytes) : rw * 4;
    uint32_t jw = 0, jh = 0;
    // A header that cannot be read drops the fragment with no log line here.
    if (!m_LibJpeg.HeaderRead(jpeg, length, &jw, &jh))
        return false;
    // The picture must fit that output and its rectangle; a smaller one draws only its own area.
    const uint64_t span = KVDecLibJpeg::OutputSpanGet(jw, jh, pitch);
    if (jw > rw || jh > rh || span == 0 || span > outputSize || pitch > UINT32_MAX) {
        KVLog(KV_LOG_ERROR,
              "KVTaskQueuedDecoder::OnExecute failed! JPEG %ux%u does not fit %llux%llu pitch %llu\n", jw, jh,
              static_cast<unsigned long long>(rw), static_cast<unsigned long long>(rh),
              static_cast<unsigned long long>(pitch));
        return false;
    }
    // Example: rectangle 100/50/164/82, which is 64 x 32, with a 40 x 20 picture draws only
    // 100/50/140/70.
    const KVRect area{rect.left, rect.top, rect.left + static_cast<int32_t>(jw),
                      rect.top + static_cast<int32_t>(jh)};
    const RectArg r(area);
    // Decoded into a buffer of its own, rows packed: a picture that fails half-way is never drawn, and the
    // buffer never exceeds the frame buffer.
    const uint32_t rowBytes = jw * 4;
    const uint64_t pictureSize = uint64_t{rowBytes} * jh;
    // Width x Height x 4 in 64 bits: the limit that makes PrivateOutputGet give back a buffer kept
    // from a larger frame buffer.
    const uint64_t frameSize =
        uint64_t{static_cast<uint32_t>(frame.Width)} * static_cast<uint32_t>(frame.Height) * 4;
    uint8_t* output = PrivateOutputGet(pictureSize, frameSize);
    if (output == nullptr || !m_LibJpeg.Decode(jpeg, length, output, pictureSize, rowBytes))
        return false;
    // In direct mode the packed rows are copied into the renderer's pixels at its own pitch;
    // otherwise the packed buffer goes to FrameBufferPartialUpdate with rowBytes as its stride.
    if (m_Renderer->FrameBufferDirectTaken()) {
        // Taken only once decoded: the rectangle waits for the previous frame's paint, which the decoding
        // overlaps.
        JXRendererDirectWrite write(*m_Renderer, r.v);
        // A null pixel pointer means the renderer refused this rectangle.
        if (write.Pixels() == nullptr)
            return PrivateRefused(area);
        for (uint32_t y = 0; y < jh; ++y)
            std::memcpy(write.Pixels() + uint64_t{y} * write.Pitch(), output + uint64_t{y} * rowBytes,
                        rowBytes);
        // Reached only after all jh rows are copied; the earlier returns leave the write unmarked.
        write.WrittenSet();
        return true;
    }
    m_Renderer->FrameBufferPartialUpdate(output, rowBytes, r.v, m_FragmentIndex);
    return true;
}

// Calls Initialize with the rectangle's size on each fragment and needs the fragment's output to
// hold rw x rh x 4 bytes; a 64 x 32 rectangle needs 8192.
bool KVTaskQueuedDecoder::PrivateH264Draw(const KVPacketFrameBuffer& frame, const KVRect& rect,
                                          uint64_t outputSize) {
    if (!m_MediaFoundationPresent)
        return false;
    const uint32_t rw = static_cast<uint32_t>(rect.right - rect.left);
    const uint32_t rh = static_cast<uint32_t>(rect.bottom - rect.top);
    if (!m_DecoderH264.Initialize(rw, rh)) {
        KVLog(KV_LOG_ERROR, "KVTaskQueuedDecoder::OnExecute failed! m_DecoderH264.Initialize\n");
        return false;
    }
    // The output the fragment describes must hold the whole picture.
    const uint64_t pictureSize = uint64_t{rw} * rh * 4;
    if (outputSize < pictureSize) {
        KVLog(KV_LOG_ERROR, "KVTaskQueuedDecoder::OnExecute failed! Output %llu below picture %ux%u\n",
              static_cast<unsigned long long>(outputSize), rw, rh);
        return false;
    }
    // DecodePicture takes a 32-bit length, so larger payloads are dropped.
    if (m_Packet->PayloadSize() > UINT32_MAX)
        return false;
    const RectArg r(rect);
    // Decoded before the rectangle is taken: the decoding overlaps the previous frame's paint, and a refused
    // picture still keeps the stream's references.
    if (!m_DecoderH264.DecodePicture(m_Packet->Payload(), static_cast<uint32_t>(m_Packet->PayloadSize())))
        return false;
    if (m_Renderer->FrameBufferDirectTaken()) {
        // The conversion checks the picture before it writes, so it may write in place.
        JXRendererDirectWrite write(*m_Renderer, r.v);
        if (write.Pixels() == nullptr)
            return PrivateRefused(rect);
        // The span passed is what rw x rh pixels occupy at the renderer's pitch, the bound the
        // conversion has to keep to.
        if (!m_DecoderH264.PictureConvert(write.Pixels(), KVDecLibJpeg::OutputSpanGet(rw, rh, write.Pitch()),
                                          write.Pitch()))
            return false;
        write.WrittenSet();
        return true;
    }
    // Without direct writes the picture is converted packed, rw x 4 bytes per row, into the reused
    // buffer and handed over as a partial update.
    const uint64_t frameSize =
        uint64_t{static_cast<uint32_t>(frame.Width)} * static_cast<uint32_t>(frame.Height) * 4;
    uint8_t* output = PrivateOutputGet(pictureSize, frameSize);
    if (output == nullptr || !m_DecoderH264.PictureConvert(output, pictureSize, rw * 4))
        return false;
    m_Renderer->FrameBufferPartialUpdate(output, rw * 4, r.v, m_FragmentIndex);
    return true;
}
