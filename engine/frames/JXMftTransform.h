// The decoder transform and its helpers, built on libavcodec: the H.264 decoders of its codec iterator
// stand in for the enumerated transforms, a codec context for the transform, a padded packet for the
// input sample and a decoded frame for the output sample.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// One decoder that can be activated. A null codec never opens.
struct JXMftActivate {
    std::string FriendlyName;
    const AVCodec* Codec = nullptr;
};

// Where the candidates come from: the codec iterator unless a test injects its own list.
using JXMftCandidateSource = std::function<std::vector<JXMftActivate>()>;

// The decoders that take H.264, in the codec iterator's order (libavcodec's own decoder first).
class JXMftEnumerator {
public:
    explicit JXMftEnumerator(const JXMftCandidateSource& source);
    static std::vector<JXMftActivate> InstancesFromCodecIterator();

    const std::vector<JXMftActivate>& InstancesGet() const { return m_Instances; }
    // Logs the friendly names (mask KV_LOG_MEDIA_FOUNDATION).
    void InstancesAvailableList() const;

private:
    std::vector<JXMftActivate> m_Instances;
};

enum class JXMftSubtype { H264, I420 };

// A picture format: size and profile hints for the input, the picture format expected on the output.
class JXMftMediaType {
public:
    bool Initialize(JXMftSubtype subtype, uint32_t width, uint32_t height);
    // libavcodec takes these before the decoder opens; the real size comes from the stream.
    bool ApplyAsInput(AVCodecContext* context) const;
    // True when a decoded picture has this size and is I420.
    bool ApplyAsOutput(const AVFrame* frame) const;

private:
    JXMftSubtype m_Subtype = JXMftSubtype::H264;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
};

// One sample: the input keeps its data in a padded packet (the decoder reads past the end), the output
// holds the decoded frame.
class JXMftMediaSample {
public:
    JXMftMediaSample();
    virtual ~JXMftMediaSample();
    JXMftMediaSample(const JXMftMediaSample&) = delete;
    JXMftMediaSample& operator=(const JXMftMediaSample&) = delete;

    bool Initialize(int64_t sampleTime, int64_t duration);
    bool CopyFrom(const uint8_t* data, uint32_t length);
    AVPacket* PacketGet() { return m_Packet; }
    AVFrame* FrameGet() { return m_Frame; }

private:
    AVPacket* m_Packet = nullptr;
    AVFrame* m_Frame = nullptr;
};

class JXMftTransform {
public:
    JXMftTransform() = default;
    virtual ~JXMftTransform();
    JXMftTransform(const JXMftTransform&) = delete;
    JXMftTransform& operator=(const JXMftTransform&) = delete;

    // Opens the first candidate that opens, with the attributes and the media types set before opening.
    bool Initialize(const JXMftCandidateSource& source, uint32_t width, uint32_t height, int threadCount);
    void Release();
    bool IsCreated() const { return m_pTransform != nullptr; }
    // Exactly one packet in and one picture out; a decoder that wants more input fails.
    bool Decode(JXMftMediaSample& input, JXMftMediaSample& output);

private:
    void AttributesSet(AVCodecContext* context, int threadCount) const;
    bool MediaTypeSet(AVCodecContext* context, uint32_t width, uint32_t height) const;

    AVCodecContext* m_pTransform = nullptr;
};
