/*
 * Wraps libavcodec H.264 decoding in an enumerate, configure and decode sequence. JXMftEnumerator
 * gathers candidate decoders, either from an injected source or from av_codec_iterate.
 * JXMftTransform::Initialize tries them in order: each gets a fresh codec context with threading
 * flags and the input size set before avcodec_open2, and the first one that opens is kept.
 * JXMftMediaSample owns one packet and one frame: Initialize clears both and stamps the timing,
 * CopyFrom fills the packet, and Decode sends that packet and pulls one frame into an output
 * sample. The transform owns its context and frees it on Release, on a new Initialize and on
 * destruction.
 */
#include "engine/frames/JXMftTransform.h"

#include "core/log/KVLog.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {

// The profile hint for baseline streams.
constexpr int kProfileBaseline = 66;

} // namespace

// An empty std::function falls back to the codec iterator. A source that returns an empty list
// leaves no candidates, so Initialize then fails.
JXMftEnumerator::JXMftEnumerator(const JXMftCandidateSource& source)
    : m_Instances(source ? source() : InstancesFromCodecIterator()) {}

std::vector<JXMftActivate> JXMftEnumerator::InstancesFromCodecIterator() {
    std::vector<JXMftActivate> list;
    void* it = nullptr;
    // The opaque iterator state starts null, and av_codec_iterate returns null after the last
    // codec. Encoders and other codec ids are skipped, and the long name is preferred over the
    // short one for the log.
    while (const AVCodec* c = av_codec_iterate(&it)) {
        if (av_codec_is_decoder(c) && c->id == AV_CODEC_ID_H264)
            list.push_back({c->long_name != nullptr ? c->long_name : c->name, c});
    }
    return list;
}

void JXMftEnumerator::InstancesAvailableList() const {
    KVLog(KV_LOG_MEDIA_FOUNDATION, "%d instance(s) available\n", static_cast<int>(m_Instances.size()));
    for (const JXMftActivate& a : m_Instances)
        KVLog(KV_LOG_MEDIA_FOUNDATION, "- %s\n", a.FriendlyName.c_str());
    KVLog(KV_LOG_MEDIA_FOUNDATION, "\n");
}

// Stores the values even when they are rejected. A zero width or height returns false, so the
// caller stops before applying them.
bool JXMftMediaType::Initialize(JXMftSubtype subtype, uint32_t width, uint32_t height) {
    m_Subtype = subtype;
    m_Width = width;
    m_Height = height;
    return width != 0 && height != 0;
}

bool JXMftMediaType::ApplyAsInput(AVCodecContext* context) const {
    // Only the H.264 subtype is accepted as input. An I420 type or a null context is logged with
    // the EINVAL code and leaves the context untouched.
    if (context == nullptr || m_Subtype != JXMftSubtype::H264) {
        KVLog(KV_LOG_ERROR, "JXMftMediaType::ApplyAsInput failed! 0x%x\n",
              static_cast<unsigned>(AVERROR(EINVAL)));
        return false;
    }
    // For 1920x1080, the max_pixels set below becomes 2016 x 1176 = 2370816. The int64_t
    // arithmetic keeps that product from wrapping at large sizes.
    context->width = static_cast<int>(m_Width);
    context->height = static_cast<int>(m_Height);
    context->profile = kProfileBaseline;
    // Only a picture of this size is drawn: a stream announcing a much larger one fails before the decoder
    // allocates for it. The decoder counts its buffers, which it pads and aligns; the exact check follows
    // the decode.
    context->max_pixels = (int64_t{m_Width} + 96) * (int64_t{m_Height} + 96);
    return true;
}

bool JXMftMediaType::ApplyAsOutput(const AVFrame* frame) const {
    // This is a check on a decoded frame and changes nothing. It passes only for exactly the size
    // given to Initialize and a planar 4:2:0 format, full-range YUVJ420P included.
    return m_Subtype == JXMftSubtype::I420 && frame != nullptr && frame->width == static_cast<int>(m_Width) &&
           frame->height == static_cast<int>(m_Height) &&
           (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P);
}

// Either allocation may fail and leave a null pointer. Initialize reports that case, so every
// sample must be initialized before use.
JXMftMediaSample::JXMftMediaSample() : m_Packet(av_packet_alloc()), m_Frame(av_frame_alloc()) {}

JXMftMediaSample::~JXMftMediaSample() {
    av_packet_free(&m_Packet);
    av_frame_free(&m_Frame);
}

bool JXMftMediaSample::Initialize(int64_t sampleTime, int64_t duration) {
    if (m_Packet == nullptr || m_Frame == nullptr) {
        KVLog(KV_LOG_ERROR, "JXMftMediaSample::Initialize failed! MFCreateSample 0x%x\n",
              static_cast<unsigned>(AVERROR(ENOMEM)));
        return false;
    }
    // Unref drops earlier data and any earlier decoded picture, so a reused sample starts empty.
    // The timing is then written onto the cleared packet.
    av_packet_unref(m_Packet);
    av_frame_unref(m_Frame);
    m_Packet->pts = sampleTime;
    m_Packet->duration = duration;
    return true;
}

bool JXMftMediaSample::CopyFrom(const uint8_t* data, uint32_t length) {
    // Bounds length so that length plus the padding av_new_packet adds stays within int. A length
    // of INT32_MAX, for example, is refused here instead of overflowing the size.
    if (length > static_cast<uint32_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) {
        KVLog(KV_LOG_ERROR, "JXMftMediaSample::CopyFrom failed! pMediaBuffer->Lock 0x%x\n",
              static_cast<unsigned>(AVERROR(EINVAL)));
        return false;
    }
    // av_new_packet resets the packet's fields, so the timing stored by Initialize is saved here
    // and restored after the copy. CopyFrom therefore belongs after Initialize.
    const int64_t pts = m_Packet->pts;
    const int64_t duration = m_Packet->duration;
    // The new packet's padding is zeroed: the decoder may read that far.
    const int r = av_new_packet(m_Packet, static_cast<int>(length));
    if (r < 0) {
        KVLog(KV_LOG_ERROR, "JXMftMediaSample::CopyFrom failed! pMediaBuffer->Lock 0x%x\n",
              static_cast<unsigned>(r));
        return false;
    }
    // A zero length gives an empty packet and skips memcpy, so data may be null in that case.
    if (length != 0)
        std::memcpy(m_Packet->data, data, length);
    m_Packet->pts = pts;
    m_Packet->duration = duration;
    return true;
}

JXMftTransform::~JXMftTransform() {
    Release();
}

void JXMftTransform::Release() {
    // avcodec_free_context nulls the pointer, so Release can run repeatedly and IsCreated then
    // returns false.
    avcodec_free_context(&m_pTransform);
}

void JXMftTransform::AttributesSet(AVCodecContext* context, int threadCount) const {
    // Low latency and the fastest decoding; slice threads only, since frame threads delay the output.
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->flags2 |= AV_CODEC_FLAG2_FAST;
    // threadCount is passed through unchanged; libavcodec treats 0 as choosing a count itself.
    context->thread_count = threadCount;
    context->thread_type = FF_THREAD_SLICE;
}

bool JXMftTransform::MediaTypeSet(AVCodecContext* context, uint32_t width, uint32_t height) const {
    JXMftMediaType input;
    if (!input.Initialize(JXMftSubtype::H264, width, height)) {
        KVLog(KV_LOG_ERROR, "JXMftTransform::MediaTypeSet failed! MediaTypeInput.Initialize\n");
        return false;
    }
    if (!input.ApplyAsInput(context)) {
        KVLog(KV_LOG_ERROR, "JXMftTransform::MediaTypeSet failed! MediaTypeInput.ApplyAsInput\n");
        return false;
    }
    return true;
}

bool JXMftTransform::Initialize(const JXMftCandidateSource& source, uint32_t width, uint32_t height,
                                int threadCount) {
    // Any context already open is freed first, so a failed re-initialization leaves the transform
    // not created.
    Release();
    JXMftEnumerator enumerator(source);
    enumerator.InstancesAvailableList();
    for (const JXMftActivate& candidate : enumerator.InstancesGet()) {
        AVCodecContext* context = avcodec_alloc_context3(candidate.Codec);
        // The result is ENOMEM when allocation fails, EINVAL when the media type is refused, and
        // otherwise avcodec_open2's own code. Any negative result frees this context and moves on
        // to the next candidate.
        int r = AVERROR(ENOMEM);
        if (context != nullptr) {
            AttributesSet(context, threadCount);
            r = MediaTypeSet(context, width, height) ? avcodec_open2(context, candidate.Codec, nullptr)
                                                     : AVERROR(EINVAL);
        }
        if (r >= 0) {
            // Ownership of the context passes to the transform only on success.
            m_pTransform = context;
            return true;
        }
        KVLog(KV_LOG_ERROR, "JXMftEnumerator::PrivateActivateObject failed! ActivateObject 0x%x\n",
              static_cast<unsigned>(r));
        avcodec_free_context(&context);
    }
    KVLog(KV_LOG_ERROR, "JXMftTransform::Initialize failed! Enumerator.InstanceCreate\n");
    return false;
}

bool JXMftTransform::Decode(JXMftMediaSample& input, JXMftMediaSample& output) {
    if (m_pTransform == nullptr)
        return false;
    // EAGAIN here means the decoder holds output that must be drained before it accepts more
    // input.
    int r = avcodec_send_packet(m_pTransform, input.PacketGet());
    if (r == AVERROR(EAGAIN)) {
        // Pictures held back by an earlier stream (one with reordering) would come out in place of this one.
        while (avcodec_receive_frame(m_pTransform, output.FrameGet()) >= 0)
            av_frame_unref(output.FrameGet());
        r = avcodec_send_packet(m_pTransform, input.PacketGet());
    }
    if (r < 0) {
        KVLog(KV_LOG_ERROR, "JXMftMediaSample::TransformInputSubmit failed! pTransform->ProcessInput 0x%x\n",
              static_cast<unsigned>(r));
        KVLog(KV_LOG_ERROR, "JXMftTransform::Decode failed! TransformInputSubmit\n");
        return false;
    }
    // Exactly one receive is made. The picture lands in the output sample's frame, where
    // JXMftMediaType::ApplyAsOutput can check it, and any negative code, EAGAIN included, fails
    // the decode.
    r = avcodec_receive_frame(m_pTransform, output.FrameGet());
    if (r < 0) {
        KVLog(KV_LOG_ERROR, "JXMftMediaSample::TransformOutputRetrieve failed! ProcessOutput 0x%x\n",
              static_cast<unsigned>(r));
        KVLog(KV_LOG_ERROR, "JXMftTransform::Decode failed! TransformOutputRetrieve\n");
        return false;
    }
    return true;
}
