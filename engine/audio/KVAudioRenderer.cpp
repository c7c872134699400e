/*
 * Drives a KVAudioEndpoint through set-up, start, per-packet writes, stop and release. Initialize
 * opens a fresh endpoint from the factory, reads and converts its mix format and sets the stream
 * up at the server's rate. Only its last step sets m_RenderReady, so until then Render returns
 * without writing anything. Render folds stereo to mono when the device format has one channel,
 * then writes as much as the device has room for. It waits on the device against a deadline that
 * restarts whenever frames are accepted. Underruns are recovered once per padding query or write;
 * other errors are logged and the packet is dropped.
 */
#include "engine/audio/KVAudioRenderer.h"

#include "core/log/KVLog.h"
#include "engine/audio/KVAudioEndpointAlsa.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Both codes leave the stream unwritable until Recover prepares or resumes it.
bool Underrun(int error) {
    return error == -EPIPE || error == -ESTRPIPE;
}

// Reads one little-endian signed 16-bit sample byte by byte, so neither host byte order nor buffer
// alignment matters.
int16_t SampleRead(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

void SampleWrite(uint8_t* p, int16_t value) {
    const auto u = static_cast<uint16_t>(value);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
}

} // namespace

KVAudioRenderer::KVAudioRenderer()
    : m_EndpointFactory([] { return std::make_unique<KVAudioEndpointAlsa>(); }) {}

const char* KVAudioRenderer::PrivateErrorTextGet(int error) {
    return snd_strerror(error);
}

bool KVAudioRenderer::EnumerateSpeakers() {
    const std::unique_ptr<KVAudioEndpoint> endpoint = m_EndpointFactory();
    // The probe uses a temporary endpoint destroyed on return, so m_Endpoint is untouched; a
    // factory that returns null counts as no speakers.
    return endpoint && endpoint->SpeakersPresent();
}

void KVAudioRenderer::Initialize(int32_t serverSampleRate) {
    // Each stage needs the previous one, and a failed stage stops here with m_RenderReady still
    // false.
    if (!PrivateAudioInterfaceInitializeAsync()) {
        KVLog(KV_LOG_ERROR, "KVAudioRenderer::Initialize failed! PrivateAudioInterfaceInitializeAsync\n");
        return;
    }
    if (!PrivateFormatGetAndConvert()) {
        KVLog(KV_LOG_ERROR, "KVAudioRenderer::Initialize failed! PrivateFormatGetAndConvert\n");
        return;
    }
    if (!PrivateAudioClientInitialize(serverSampleRate))
        KVLog(KV_LOG_ERROR, "KVAudioRenderer::Initialize failed! PrivateAudioClientInitialize\n");
}

bool KVAudioRenderer::PrivateAudioInterfaceInitializeAsync() {
    // Release first, so a repeated Initialize drops the old endpoint and resets the format, buffer
    // size and started flag.
    Release();
    std::unique_ptr<KVAudioEndpoint> endpoint = m_EndpointFactory();
    if (!endpoint) {
        KVLog(KV_LOG_ERROR,
              "KVAudioRenderer::PrivateAudioInterfaceInitializeAsync failed! ActivateAudioInterfaceAsync\n");
        return false;
    }
    // Opening is synchronous here: the activation and its completion are this one call.
    const int err = endpoint->Open();
    if (err < 0) {
        // A negative code prints as unsigned hex; for example -2 shows as 0xfffffffe.
        KVLog(KV_LOG_ERROR, "KVAudioRenderer::ActivateCompleted failed! hActivateResult: 0x%x\n",
              static_cast<unsigned>(err));
        return false;
    }
    m_Endpoint = std::move(endpoint);
    return true;
}

bool KVAudioRenderer::PrivateFormatGetAndConvert() {
    KVAudioFormat format;
    const int err = m_Endpoint->MixFormatGet(format);
    if (err < 0) {
        KVLog(KV_LOG_ERROR,
              "KVAudioRenderer::PrivateFormatGetAndConvert failed! m_pAudioClient->GetMixFormat 0x%x %s\n",
              static_cast<unsigned>(err), PrivateErrorTextGet(err));
        return false;
    }
    // Render writes 16-bit stereo or folds it to mono; any other layout would play as noise.
    if (!KVAudioFormatConvert(format) || format.BitsPerSample != 16 || format.Channels < 1 ||
        format.Channels > 2) {
        KVLog(KV_LOG_ERROR, "KVAudioRenderer::PrivateFormatGetAndConvert failed! 0x%x\n",
              KV_AUDIO_E_FORMAT_NOT_FOUND);
        return false;
    }
    // Render relies on the converted format's Channels and BlockAlign for folding and for frame
    // counts.
    m_Format = format;
    return true;
}

bool KVAudioRenderer::PrivateAudioClientInitialize(int32_t rate) {
    // A rate of 0 makes the endpoint fall back to the format's own rate.
    if (rate <= 0) {
        KVLog(KV_LOG_ERROR, "KVAudioRenderer::PrivateAudioClientInitialize invalid ServerSampleRate:%d\n",
              rate);
        rate = 0;
    }
    // The stream plays the server's rate; the device resamples to its own.
    int err = m_Endpoint->Initialize(m_Format, static_cast<uint32_t>(rate));
    if (err < 0) {
        KVLog(KV_LOG_ERROR,
              "KVAudioRenderer::PrivateAudioClientInitialize failed! m_pAudioClient->Initialize 0x%x %s\n",
              static_cast<unsigned>(err), PrivateErrorTextGet(err));
        return false;
    }
    // m_BufferFrameCount is the capacity Render subtracts the padding from to find free frames.
    err = m_Endpoint->BufferSizeGet(m_BufferFrameCount);
    if (err < 0) {
        KVLog(KV_LOG_ERROR,
              "KVAudioRenderer::PrivateAudioClientInitialize failed! m_pAudioClient->GetBufferSize 0x%x %s\n",
              static_cast<unsigned>(err), PrivateErrorTextGet(err));
        return false;
    }
    m_RenderReady = true;
    return true;
}

bool KVAudioRenderer::Start() {
    // Stop clears m_Started, so Start may follow a Stop; without an endpoint Start fails without a
    // log line.
    if (m_Started) {
        KVLog(KV_LOG_ERROR, "KVAudioRenderer::Start failed! Already Started!\n");
        return false;
    }
    if (!m_Endpoint)
        return false;
    const int err = m_Endpoint->Start();
    if (err < 0) {
        KVLog(KV_LOG_ERROR, "KVAudioRenderer::Start failed! m_pAudioClient->Start 0x%x %s\n",
              static_cast<unsigned>(err), PrivateErrorTextGet(err));
        return false;
    }
    m_Started = true;
    return true;
}

void KVAudioRenderer::Stop() {
    if (!m_Started) {
        KVLog(KV_LOG_ERROR, "KVAudioRenderer::Stop failed! Already Stopped!\n");
        return;
    }
    // m_Started stays true when the endpoint's Stop fails, so a later Stop tries again.
    const int err = m_Endpoint->Stop();
    if (err < 0) {
        KVLog(KV_LOG_ERROR, "KVAudioRenderer::Stop failed! m_pAudioClient->Stop 0x%x %s\n",
              static_cast<unsigned>(err), PrivateErrorTextGet(err));
        return;
    }
    m_Started = false;
}

// Every field returns to its default even when nothing was set up, which is how Initialize and the
// destructor can both call it.
void KVAudioRenderer::Release() {
    if (m_Endpoint)
        m_Endpoint->Close();
    m_Endpoint.reset();
    m_Format = KVAudioFormat{};
    m_BufferFrameCount = 0;
    m_Started = false;
    m_RenderReady = false;
}

bool KVAudioRenderer::PrivatePaddingGet(uint32_t& padding) {
    // Recovery is tried only for underrun codes and only once; if Recover itself fails, the
    // original code is logged.
    int err = m_Endpoint->PaddingGet(padding);
    // Audio arrives in bursts: an underrun between them is routine, and the stream stays broken until
    // it is recovered.
    if (Underrun(err) && m_Endpoint->Recover(err) >= 0) {
        KVLog(KV_LOG_AUDIO, "KVAudioRenderer::Render underrun recovered\n");
        err = m_Endpoint->PaddingGet(padding);
    }
    if (err < 0) {
        KVLog(KV_LOG_ERROR, "KVAudioRenderer::Render failed! pAudioClient->GetCurrentPadding 0x%x %s\n",
              static_cast<unsigned>(err), PrivateErrorTextGet(err));
        return false;
    }
    return true;
}

int KVAudioRenderer::PrivateRender(const uint8_t* bytes, uint32_t frames) {
    // After recovery the same chunk is written again from its start, since the failed write took
    // no frames.
    int n = m_Endpoint->Write(bytes, frames);
    if (Underrun(n) && m_Endpoint->Recover(n) >= 0) {
        KVLog(KV_LOG_AUDIO, "KVAudioRenderer::Render underrun recovered\n");
        n = m_Endpoint->Write(bytes, frames);
    }
    if (n < 0)
        PrivateRenderFailed(n);
    return n;
}

void KVAudioRenderer::PrivateRenderFailed(int error) {
    KVLog(KV_LOG_ERROR, "KVAudioRenderer::PrivateRender failed! pRenderClient->GetBuffer 0x%x %s\n",
          static_cast<unsigned>(error), PrivateErrorTextGet(error));
    KVLog(KV_LOG_ERROR, "KVAudioRenderer::Render failed! PrivateRender\n");
}

// Render returns true on every path, failures included; failures show only in the log.
bool KVAudioRenderer::Render(uint8_t* samples, size_t bytes) {
    if (!m_RenderReady)
        return true;
    // Folding works in place: frame i is written at byte 2i while its input sits at 4i and 4i+2,
    // so no write lands on input not yet read. Example: left 30000 and right 30000 sum to 60000 in
    // int32 and give 30000.
    if (m_Format.Channels == 1) {
        // The average of left and right: their plain sum would wrap loud passages into noise.
        const size_t frames = bytes / 4;
        for (size_t i = 0; i < frames; ++i) {
            const int32_t sum = SampleRead(samples + 4 * i) + SampleRead(samples + 4 * i + 2);
            SampleWrite(samples + 2 * i, static_cast<int16_t>(sum / 2));
        }
        // The mono length, so the frame count below uses the 2-byte BlockAlign.
        bytes = frames * 2;
    }
    const uint32_t blockAlign = m_Format.BlockAlign;
    // A trailing partial frame is ignored; example: 3840 stereo bytes with BlockAlign 4 give 960
    // frames.
    const size_t frames = bytes / blockAlign;
    uint32_t padding = 0;
    if (!PrivatePaddingGet(padding))
        return true;
    const auto waitMax = std::chrono::milliseconds(KV_AUDIO_RENDER_WAIT_MAX_MS);
    auto deadline = std::chrono::steady_clock::now() + waitMax;
    size_t written = 0;
    while (written < frames) {
        // Example: buffer 1920 with padding 1440 leaves 480 free, and the chunk is the smaller of
        // 480 and the frames still to write.
        const uint32_t freeFrames = m_BufferFrameCount > padding ? m_BufferFrameCount - padding : 0;
        int n = 0;
        if (freeFrames != 0) {
            const auto chunk = static_cast<uint32_t>(std::min<size_t>(freeFrames, frames - written));
            // The source offset is in bytes, so written frames are scaled by BlockAlign.
            n = PrivateRender(samples + written * blockAlign, chunk);
            if (n < 0)
                return true;
            written += static_cast<size_t>(n);
            // A device that plays, however slowly, keeps its packet: the bound is on a stall.
            if (n > 0)
                deadline = std::chrono::steady_clock::now() + waitMax;
        }
        if (written == frames)
            break;
        // n is 0 both when no frames were free and when the device accepted none of the chunk.
        if (n == 0) {
            // The link is ending: the rest of the packet would only delay it.
            if (RenderAborted())
                return true;
            // Full: wait for the device to play some, not spinning, and not for ever.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Past the deadline the stall is logged as a time-out write failure and the rest of
            // the packet is dropped.
            if (left.count() <= 0) {
                KVLog(KV_LOG_ERROR,
                      "KVAudioRenderer::PrivateRender failed! pRenderClient->GetBuffer 0x%x %s\n",
                      static_cast<unsigned>(-ETIMEDOUT), PrivateErrorTextGet(-ETIMEDOUT));
                KVLog(KV_LOG_ERROR, "KVAudioRenderer::Render failed! PrivateRender\n");
                return true;
            }
            (void)m_Endpoint->WaitForSpace(static_cast<int>(left.count()));
        }
        // The device plays while this loop runs, so the padding is read again before each new
        // free-frame count.
        if (!PrivatePaddingGet(padding))
            return true;
    }
    return true;
}
