/*
 * Implements the endpoint on an ALSA playback PCM held in m_Pcm, opened non-blocking on the device
 * name given at construction. Open closes any earlier handle first. Initialize fixes interleaved
 * S16_LE hardware parameters and the software thresholds, and caches the buffer size. Every stream
 * call after Open returns -EBADFD while no handle is open. Close resets both the handle and the
 * cached size, so BufferSizeGet fails again until the next Initialize. A silent alsa-lib error
 * handler is installed once per process before the first probe or open.
 */
#include "engine/audio/KVAudioEndpointAlsa.h"

#include "core/log/KVLog.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// alsa-lib prints its own diagnostics to stderr; ours are the logged lines with snd_strerror's text.
void AlsaErrorSilence(const char*, int, const char*, int, const char*, ...) {}

// std::call_once keeps the handler from being installed more than once, even when endpoints are
// probed or opened from several threads.
void AlsaErrorHandlerInstall() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&AlsaErrorSilence); });
}

} // namespace

bool KVAudioEndpointAlsa::SpeakersPresent() {
    AlsaErrorHandlerInstall();
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0 && hints != nullptr) {
        int index = 0;
        // The hint array ends with a null entry; alsa-lib mallocs each NAME and IOID string, so
        // both are freed right after use, and free of a null pointer does nothing.
        for (void** hint = hints; *hint != nullptr; ++hint) {
            char* name = snd_device_name_get_hint(*hint, "NAME");
            char* direction = snd_device_name_get_hint(*hint, "IOID");
            // No direction means both.
            if (name != nullptr && (direction == nullptr || std::strcmp(direction, "Output") == 0))
                KVLog(KV_LOG_ALL, "KVAudioRenderer::EnumerateSpeakersAsync [%d] %s\n", index++, name);
            std::free(name);
            std::free(direction);
        }
        snd_device_name_free_hint(hints);
    }
    // The hints always list "null" and "default": only a device that opens counts (no card, or one
    // held by another program, does not).
    snd_pcm_t* pcm = nullptr;
    // Probes with its own short-lived handle rather than m_Pcm, so an open stream is left as it
    // is; non-blocking makes a busy device fail at once instead of waiting.
    if (snd_pcm_open(&pcm, m_Device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return false;
    snd_pcm_close(pcm);
    return true;
}

int KVAudioEndpointAlsa::Open() {
    AlsaErrorHandlerInstall();
    // Closing first means a repeated Open releases the earlier handle and clears the cached buffer
    // size before the new handle replaces it.
    Close();
    // Non-blocking: a busy device fails at once, and writes never wait (the renderer waits, bounded).
    return snd_pcm_open(&m_Pcm, m_Device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
}

int KVAudioEndpointAlsa::MixFormatGet(KVAudioFormat& format) {
    if (m_Pcm == nullptr)
        return -EBADFD;
    // What the stream asks of the plug layer, which converts to whatever the card mixes in.
    format = KVAudioFormat{};
    format.FormatTag = KV_AUDIO_FORMAT_TAG_PCM;
    format.Channels = 2;
    format.SamplesPerSec = 48000;
    format.BitsPerSample = 16;
    format.BlockAlign = 4;
    // Example: 2 channels of 2 bytes give BlockAlign 4, and 4 x 48000 = 192000 bytes per second.
    format.AvgBytesPerSec = format.BlockAlign * format.SamplesPerSec;
    return 0;
}

int KVAudioEndpointAlsa::Initialize(const KVAudioFormat& format, uint32_t sourceRate) {
    if (m_Pcm == nullptr)
        return -EBADFD;
    // The hardware format below is fixed to S16_LE, so only 16-bit samples can match it; zero
    // channels is rejected before ALSA sees it.
    if (format.BitsPerSample != 16 || format.Channels == 0)
        return -EINVAL;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(m_Pcm, hw);
    if (err < 0)
        return err;
    // A sourceRate of 0 falls back to the format's own rate; with resampling allowed, the plug
    // layer can take the source rate even when the card runs at another.
    unsigned rate = sourceRate != 0 ? sourceRate : format.SamplesPerSec;
    // Period and buffer times are requests in microseconds that the _near setters may change, so
    // the real sizes are read back once snd_pcm_hw_params has applied the set.
    unsigned period = KV_AUDIO_PERIOD_US;
    unsigned buffer = KV_AUDIO_BUFFER_US;
    // Each setter narrows the configuration space in turn, and resampling must be allowed before
    // the rate is chosen; the first failing step's code is returned and the parameters are not
    // installed.
    if ((err = snd_pcm_hw_params_set_access(m_Pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(m_Pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
        (err = snd_pcm_hw_params_set_channels(m_Pcm, hw, format.Channels)) < 0 ||
        (err = snd_pcm_hw_params_set_rate_resample(m_Pcm, hw, 1)) < 0 ||
        (err = snd_pcm_hw_params_set_rate_near(m_Pcm, hw, &rate, nullptr)) < 0 ||
        (err = snd_pcm_hw_params_set_period_time_near(m_Pcm, hw, &period, nullptr)) < 0 ||
        (err = snd_pcm_hw_params_set_buffer_time_near(m_Pcm, hw, &buffer, nullptr)) < 0 ||
        (err = snd_pcm_hw_params(m_Pcm, hw)) < 0)
        return err;
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodFrames = 0;
    if ((err = snd_pcm_hw_params_get_buffer_size(hw, &bufferFrames)) < 0 ||
        (err = snd_pcm_hw_params_get_period_size(hw, &periodFrames, nullptr)) < 0)
        return err;
    // Cached for BufferSizeGet and PaddingGet, which turns free room into queued frames.
    m_BufferFrames = static_cast<uint32_t>(bufferFrames);

    // Setting avail_min to one period makes snd_pcm_wait in WaitForSpace return only once a whole
    // period is free.
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    // Playing starts once half the buffer is queued, never on an empty one (an instant underrun).
    if ((err = snd_pcm_sw_params_current(m_Pcm, sw)) < 0 ||
        (err = snd_pcm_sw_params_set_start_threshold(m_Pcm, sw, bufferFrames / 2)) < 0 ||
        (err = snd_pcm_sw_params_set_avail_min(m_Pcm, sw, periodFrames)) < 0 ||
        (err = snd_pcm_sw_params(m_Pcm, sw)) < 0)
        return err;
    return 0;
}

int KVAudioEndpointAlsa::BufferSizeGet(uint32_t& frames) {
    if (m_Pcm == nullptr || m_BufferFrames == 0)
        return -EBADFD;
    frames = m_BufferFrames;
    return 0;
}

int KVAudioEndpointAlsa::PaddingGet(uint32_t& frames) {
    if (m_Pcm == nullptr)
        return -EBADFD;
    // Padding is the buffer minus the free frames, clamped to 0 when avail reaches or passes the
    // buffer. Example: a 1920-frame buffer with 480 free gives 1440. A negative avail such as
    // -EPIPE goes back to the caller unchanged so it can recover.
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(m_Pcm);
    if (avail < 0)
        return static_cast<int>(avail);
    frames = static_cast<snd_pcm_uframes_t>(avail) >= m_BufferFrames
                 ? 0
                 : m_BufferFrames - static_cast<uint32_t>(avail);
    return 0;
}

int KVAudioEndpointAlsa::Write(const uint8_t* bytes, uint32_t frames) {
    if (m_Pcm == nullptr)
        return -EBADFD;
    const snd_pcm_sframes_t n = snd_pcm_writei(m_Pcm, bytes, frames);
    // On a non-blocking stream -EAGAIN means no room, and it becomes a count of 0. Other negative
    // codes are passed up for Recover, and a positive count may be fewer than frames.
    if (n == -EAGAIN)
        return 0;
    return static_cast<int>(n);
}

int KVAudioEndpointAlsa::WaitForSpace(int timeoutMs) {
    if (m_Pcm == nullptr)
        return -EBADFD;
    // snd_pcm_wait gives 1 when room is available, 0 on time-out and a negative code on error.
    return snd_pcm_wait(m_Pcm, timeoutMs);
}

int KVAudioEndpointAlsa::Recover(int error) {
    if (m_Pcm == nullptr)
        return -EBADFD;
    // The silent flag 1 stops snd_pcm_recover from printing its own message; codes other than
    // underrun or suspend come back as failures.
    return snd_pcm_recover(m_Pcm, error, 1);
}

int KVAudioEndpointAlsa::Start() {
    if (m_Pcm == nullptr)
        return -EBADFD;
    // Playing begins with the first writes (the start threshold).
    return snd_pcm_prepare(m_Pcm);
}

int KVAudioEndpointAlsa::Stop() {
    if (m_Pcm == nullptr)
        return -EBADFD;
    // snd_pcm_drop discards queued frames and leaves the stream needing Start, which prepares it
    // again, before further writes.
    return snd_pcm_drop(m_Pcm);
}

void KVAudioEndpointAlsa::Close() {
    if (m_Pcm != nullptr)
        snd_pcm_close(m_Pcm);
    // Both fields are reset even when no handle was open, so Close can be called again by Open and
    // by the destructor.
    m_Pcm = nullptr;
    m_BufferFrames = 0;
}
