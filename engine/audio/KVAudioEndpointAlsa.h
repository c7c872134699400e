// The audio endpoint on ALSA: the "default" PCM (whose plug layer converts rate, sample format and
// channels for the card), non-blocking, 16-bit stereo at the server's rate, with a small buffer.
#pragma once

#include "engine/audio/KVAudioEndpoint.h"

#include <string>

typedef struct _snd_pcm snd_pcm_t;

class KVAudioEndpointAlsa : public KVAudioEndpoint {
public:
    // 40 ms in 10 ms periods: audio lags the server by little more than the picture's own path does,
    // while a burst of packets a period or two late still plays without an underrun.
    static constexpr unsigned KV_AUDIO_BUFFER_US = 40000;
    static constexpr unsigned KV_AUDIO_PERIOD_US = 10000;

    explicit KVAudioEndpointAlsa(std::string device = "default") : m_Device(std::move(device)) {}
    ~KVAudioEndpointAlsa() override { Close(); }
    KVAudioEndpointAlsa(const KVAudioEndpointAlsa&) = delete;
    KVAudioEndpointAlsa& operator=(const KVAudioEndpointAlsa&) = delete;

    bool SpeakersPresent() override;
    int Open() override;
    int MixFormatGet(KVAudioFormat& format) override;
    int Initialize(const KVAudioFormat& format, uint32_t sourceRate) override;
    int BufferSizeGet(uint32_t& frames) override;
    int PaddingGet(uint32_t& frames) override;
    int Write(const uint8_t* bytes, uint32_t frames) override;
    int WaitForSpace(int timeoutMs) override;
    int Recover(int error) override;
    int Start() override;
    int Stop() override;
    void Close() override;

private:
    const std::string m_Device;
    snd_pcm_t* m_Pcm = nullptr;
    uint32_t m_BufferFrames = 0;
};
