// Decodes the H.264 fragments of one decoder task, one access unit in and one picture out, built on
// libavcodec (JXMftTransform); the I420 picture is converted into B G R X pixels by TurboJPEG.
#pragma once

#include "engine/frames/JXMftTransform.h"
#include "engine/frames/KVDecLibJpeg.h"

#include <cstdint>

struct JXDecoderMftH264Config {
    // Empty: the codec iterator's H.264 decoders.
    JXMftCandidateSource Candidates;
    // Slice threads per decoder; 0: from the number of cores this process may use.
    int ThreadCount = 0;
};

class JXDecoderMftH264 {
public:
    explicit JXDecoderMftH264(JXDecoderMftH264Config config = {});
    virtual ~JXDecoderMftH264() = default;
    JXDecoderMftH264(const JXDecoderMftH264&) = delete;
    JXDecoderMftH264& operator=(const JXDecoderMftH264&) = delete;

    // Sets the decoder up for pictures of this size; nothing to do when it already is.
    bool Initialize(uint32_t width, uint32_t height);
    // Decodes one access unit into B G R X rows of width x 4 bytes. *outputLength holds the output's
    // size and becomes width x height x 4.
    bool Decode(const uint8_t* data, uint32_t length, uint8_t* output, uint32_t* outputLength);

    // Decode's two halves, so that the picture can be converted straight into its destination once it
    // is known to be good: the decoded picture must have the set-up size and be I420.
    bool DecodePicture(const uint8_t* data, uint32_t length);
    bool PictureConvert(uint8_t* output, uint64_t outputLength, uint32_t pitch);

    uint32_t WidthGet() const { return m_Width; }
    uint32_t HeightGet() const { return m_Height; }
    int64_t SampleTimeGet() const { return m_SampleTime; }

private:
    JXDecoderMftH264Config m_Config;
    JXMftTransform m_Transform;
    bool m_Initialized = false;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    uint32_t m_FrameRate = 0;
    int64_t m_SampleDuration = 166666;
    int64_t m_SampleTime = 0;
    KVDecLibJpeg LibJpeg;
    JXMftMediaSample m_MediaSampleEncoded;
    JXMftMediaSample m_MediaSampleDecoded;
    bool m_PictureReady = false;
};
