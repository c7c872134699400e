/*
 * Keeps one decode state per picture size around a JXMftTransform. Initialize builds the transform
 * for a size and returns at once when that size is already set up. DecodePicture runs one access
 * unit through two media samples and checks the decoded frame against that size and I420, and
 * PictureConvert turns the frame into 4-byte pixels with TurboJPEG. m_PictureReady links the
 * halves: DecodePicture clears it on entry and sets it only on success, and PictureConvert
 * consumes it, so each picture converts at most once.
 */
#include "engine/frames/JXDecoderMftH264.h"

#include "core/log/KVLog.h"
#include "platform/KVClock.h"
#include "platform/KVCpuCount.h"

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

constexpr uint32_t kFrameRate = 60;
constexpr int kThreadCountMax = 8;

// Example: a usable core count of 0 becomes 1 thread and 16 becomes 8.
int ThreadCountDefault() {
    const unsigned cores = KVCpuCountUsable();
    return std::clamp(static_cast<int>(cores), 1, kThreadCountMax);
}

} // namespace

JXDecoderMftH264::JXDecoderMftH264(JXDecoderMftH264Config config) : m_Config(std::move(config)) {
    // Any count of 0 or below is replaced.
    if (m_Config.ThreadCount <= 0)
        m_Config.ThreadCount = ThreadCountDefault();
}

bool JXDecoderMftH264::Initialize(uint32_t width, uint32_t height) {
    // m_FrameRate equals kFrameRate only after a completed set-up, so a failed earlier Initialize
    // is always redone.
    if (m_Transform.IsCreated() && m_FrameRate == kFrameRate && m_Width == width && m_Height == height)
        return true;
    // The state is reset before the transform is rebuilt, so a failure leaves m_Initialized false
    // and decoding refuses.
    m_Transform.Release();
    m_Initialized = false;
    m_FrameRate = 0;
    m_PictureReady = false;
    if (!m_Transform.Initialize(m_Config.Candidates, width, height, m_Config.ThreadCount)) {
        KVLog(KV_LOG_ERROR, "JXDecoderMftH264::Initialize failed! m_Transform.Initialize\n");
        return false;
    }
    m_Width = width;
    m_Height = height;
    m_FrameRate = kFrameRate;
    m_SampleDuration = 166666;
    m_Initialized = true;
    // Only a time stamp for the decoder, which does not use it to decode.
    m_SampleTime = KVClockMs() * 10000000;
    return true;
}

bool JXDecoderMftH264::DecodePicture(const uint8_t* data, uint32_t length) {
    m_PictureReady = false;
    if (!m_Initialized || !m_Transform.IsCreated()) {
        KVLog(KV_LOG_ERROR, "JXDecoderMftH264::Decode failed! uninitialized...\n");
        return false;
    }
    // Each access unit advances the time stamp by one sample duration before the samples are
    // filled.
    m_SampleTime += m_SampleDuration;
    if (!m_MediaSampleEncoded.Initialize(m_SampleTime, m_SampleDuration) ||
        !m_MediaSampleEncoded.CopyFrom(data, length)) {
        KVLog(KV_LOG_ERROR, "JXDecoderMftH264::Decode failed! MediaSampleEncoded.CopyFrom\n");
        return false;
    }
    if (!m_MediaSampleDecoded.Initialize(m_SampleTime, m_SampleDuration)) {
        KVLog(KV_LOG_ERROR, "JXDecoderMftH264::Decode failed! MediaSampleDecoded.Initialize\n");
        return false;
    }
    if (!m_Transform.Decode(m_MediaSampleEncoded, m_MediaSampleDecoded)) {
        KVLog(KV_LOG_ERROR, "JXDecoderMftH264::Decode failed! m_Transform.Decode\n");
        return false;
    }
    // The stream decides the picture size, not the set-up: a picture of another size or format would
    // overrun or under-read the conversion.
    const AVFrame* frame = m_MediaSampleDecoded.FrameGet();
    JXMftMediaType output;
    if (!output.Initialize(JXMftSubtype::I420, m_Width, m_Height) || !output.ApplyAsOutput(frame)) {
        KVLog(KV_LOG_ERROR, "JXDecoderMftH264::Decode failed! Picture %dx%d format %d, expected %ux%u I420\n",
              frame->width, frame->height, frame->format, m_Width, m_Height);
        return false;
    }
    m_PictureReady = true;
    return true;
}

bool JXDecoderMftH264::PictureConvert(uint8_t* output, uint64_t outputLength, uint32_t pitch) {
    if (!m_PictureReady)
        return false;
    // Cleared before converting, so a failed conversion also uses up the picture.
    m_PictureReady = false;
    const AVFrame* frame = m_MediaSampleDecoded.FrameGet();
    const uint8_t* const planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
    // The Y, U and V planes and their row strides come straight from the decoded frame.
    const int strides[3] = {frame->linesize[0], frame->linesize[1], frame->linesize[2]};
    // A stride of 0 would mean "as wide as the plane" to the converter, a negative one bottom-up rows.
    if (strides[0] <= 0 || strides[1] <= 0 || strides[2] <= 0 ||
        !LibJpeg.YuvRgbConvert(planes, strides, output, outputLength, m_Width, m_Height, pitch)) {
        KVLog(KV_LOG_ERROR, "JXMftMediaSample::ConvertToRgb failed! LibJpeg.YuvRgbConvert\n");
        KVLog(KV_LOG_ERROR, "JXDecoderMftH264::Decode failed! MediaSampleDecoded.ConvertToRgb\n");
        return false;
    }
    return true;
}

bool JXDecoderMftH264::Decode(const uint8_t* data, uint32_t length, uint8_t* output, uint32_t* outputLength) {
    if (!DecodePicture(data, length))
        return false;
    // The pitch is computed in 64 bits so a width above UINT32_MAX / 4 is refused rather than
    // wrapped. Example: width 1920 gives pitch 7680, and height 1080 makes *outputLength 8294400.
    const uint64_t pitch = uint64_t{m_Width} * 4;
    // *outputLength is read as the destination's capacity before it is overwritten with the
    // picture's size.
    if (pitch > UINT32_MAX || !PictureConvert(output, *outputLength, static_cast<uint32_t>(pitch)))
        return false;
    *outputLength = static_cast<uint32_t>(pitch * m_Height);
    return true;
}
