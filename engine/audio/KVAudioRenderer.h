// Plays the server's audio (16-bit stereo PCM) on the default sound device, built on ALSA through a small
// endpoint interface of ours. It is the audio link's KVAudioOutput.
#pragma once

#include "core/session/KVAudioOutput.h"
#include "engine/audio/KVAudioEndpoint.h"
#include "engine/audio/KVAudioFormat.h"

#include <functional>
#include <memory>

class KVAudioRenderer : public KVAudioOutput {
public:
    using EndpointFactory = std::function<std::unique_ptr<KVAudioEndpoint>()>;
    // Longest a packet waits for room without any of it being played; the rest is dropped, so a stalled
    // device never holds up the link for long. A device that plays slowly keeps the whole packet.
    static constexpr int KV_AUDIO_RENDER_WAIT_MAX_MS = 200;

    // The ALSA "default" device unless tests give another endpoint.
    KVAudioRenderer();
    explicit KVAudioRenderer(EndpointFactory factory) : m_EndpointFactory(std::move(factory)) {}
    ~KVAudioRenderer() override { Release(); }
    KVAudioRenderer(const KVAudioRenderer&) = delete;
    KVAudioRenderer& operator=(const KVAudioRenderer&) = delete;

    bool EnumerateSpeakers() override;
    void Initialize(int32_t serverSampleRate) override;
    bool Start() override;
    void Stop() override;
    bool Render(uint8_t* samples, size_t bytes) override;
    void Release() override;

    // The text of an endpoint's error code.
    static const char* PrivateErrorTextGet(int error);

    // The format the stream was set up in (after conversion); for tests.
    const KVAudioFormat& FormatGet() const { return m_Format; }

private:
    bool PrivateAudioInterfaceInitializeAsync();
    bool PrivateFormatGetAndConvert();
    bool PrivateAudioClientInitialize(int32_t rate);
    // The padding, recovering once from an underrun; logs a failure.
    bool PrivatePaddingGet(uint32_t& padding);
    // Writes up to frames, recovering once from an underrun: the count written, or a negative code.
    int PrivateRender(const uint8_t* bytes, uint32_t frames);
    void PrivateRenderFailed(int error);

    const EndpointFactory m_EndpointFactory;
    // The audio client: set once the device opened.
    std::unique_ptr<KVAudioEndpoint> m_Endpoint;
    KVAudioFormat m_Format;
    uint32_t m_BufferFrameCount = 0;
    bool m_Started = false;
    // The render client: set once the stream is set up.
    bool m_RenderReady = false;
};
