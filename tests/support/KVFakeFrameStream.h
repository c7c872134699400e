// Streams frames on a display link from a thread of its own, as a server does: each frame is sent as its
// bands, paced by the client's acknowledgements (at most Window frames ahead of them) and, when asked,
// by a frame rate. The source makes each frame's band payloads on the streaming thread.
#pragma once

#include "support/KVFakeServer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct KVFakeFrameStreamOptions {
    int32_t Width = 0;
    int32_t Height = 0;
    uint32_t Compression = 3; // JPEG
    uint32_t Quality = 80;
    // Frames sent and not yet acknowledged, at most; 0: acknowledgements do not hold the stream back.
    uint32_t Window = 2;
    // 0: as fast as the window allows.
    uint32_t FramesPerSecond = 0;
};

class KVFakeFrameStream {
public:
    // The payloads of frame n's bands (their number is the frame's fragment count); empty ends the stream.
    using Source = std::function<std::vector<std::vector<uint8_t>>(uint64_t frame)>;

    KVFakeFrameStream(std::shared_ptr<KVFakeConnection> link, KVFakeFrameStreamOptions options,
                      Source source);
    // Stops.
    ~KVFakeFrameStream();
    KVFakeFrameStream(const KVFakeFrameStream&) = delete;
    KVFakeFrameStream& operator=(const KVFakeFrameStream&) = delete;

    // Acknowledgements that arrived before Start count for earlier frames, not for this stream's.
    void Start();
    // Returns within a fraction of a second; a frame being sent is finished first.
    void Stop();

    uint64_t FramesSentGet() const;
    // True once this many frames were sent; false on time-out or when the stream ended first.
    bool WaitForFramesSent(uint64_t count, int timeoutMs);
    // True when the stream ended by itself: a send failed or the source had no more frames.
    bool EndedGet() const;

private:
    void StreamMain();
    bool AckWait(uint64_t frame);

    const std::shared_ptr<KVFakeConnection> m_Link;
    const KVFakeFrameStreamOptions m_Options;
    const Source m_Source;
    std::thread m_Thread;
    std::atomic<bool> m_Stopping{false};
    size_t m_AcksBefore = 0;

    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    uint64_t m_Sent = 0;
    bool m_Ended = false;
};
