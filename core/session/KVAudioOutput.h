// What the audio link needs of the sound output. The engine's KVAudioRenderer implements it; the
// application installs one with KVNetClient::AudioOutputSet, so core never depends on the engine.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class KVAudioOutput {
public:
    virtual ~KVAudioOutput() = default;

    // Blocks (a device probe): true when the device has somewhere to play. Runs on a worker, never on
    // the UI thread.
    virtual bool EnumerateSpeakers() = 0;
    // The calls below run on the audio receive thread only, one at a time, in this cycle:
    // Initialize, Start, Render per packet, Stop, Release.
    virtual void Initialize(int32_t serverSampleRate) = 0;
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // 16-bit little-endian stereo at the server's rate; the buffer may be changed in place. A trailing
    // partial frame is ignored. Always true: a failure drops the rest and the next packet tries again.
    virtual bool Render(uint8_t* samples, size_t bytes) = 0;
    virtual void Release() = 0;

    // Any thread: a Render in progress stops at its next wait for room and drops the rest of its packet,
    // and so does every later one until RenderAbortClear; the end of the link then never waits for a
    // long packet to play out.
    void RenderAbort() { m_RenderAborted.store(true); }
    void RenderAbortClear() { m_RenderAborted.store(false); }
    bool RenderAborted() const { return m_RenderAborted.load(); }

private:
    std::atomic<bool> m_RenderAborted{false};
};
