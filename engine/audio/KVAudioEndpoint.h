// The audio device as the renderer sees it: a stream that is opened, given a format, started, fed
// frames while it has room, stopped and closed. Every call returns 0 (or a count) on success and a
// negative errno or ALSA error code on failure; the renderer logs the code with snd_strerror's text.
#pragma once

#include "engine/audio/KVAudioFormat.h"

#include <cstdint>

class KVAudioEndpoint {
public:
    virtual ~KVAudioEndpoint() = default;

    // Logs the playback devices and probes the default one: true when it can be opened.
    virtual bool SpeakersPresent() = 0;
    virtual int Open() = 0;
    // The format the device mixes in, before conversion.
    virtual int MixFormatGet(KVAudioFormat& format) = 0;
    // Sets the stream up in format; the source plays at sourceRate (0: the format's rate) and the device
    // resamples it.
    virtual int Initialize(const KVAudioFormat& format, uint32_t sourceRate) = 0;
    virtual int BufferSizeGet(uint32_t& frames) = 0;
    // Frames written and not yet played.
    virtual int PaddingGet(uint32_t& frames) = 0;
    // Writes up to frames whole frames without blocking; the count written (0 when there is no room).
    virtual int Write(const uint8_t* bytes, uint32_t frames) = 0;
    // Waits up to timeoutMs for room: 1 when there is some, 0 on time-out.
    virtual int WaitForSpace(int timeoutMs) = 0;
    // After an underrun (-EPIPE) or a suspend (-ESTRPIPE): makes the stream writable again.
    virtual int Recover(int error) = 0;
    virtual int Start() = 0;
    // Stops playing and drops what was not played yet.
    virtual int Stop() = 0;
    virtual void Close() = 0;
};
