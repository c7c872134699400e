/*
 * Runs the frame-sending loop. Start resets the counters and spawns StreamMain. For each frame,
 * StreamMain waits for its due time, waits in AckWait for enough acknowledgements, then sends each
 * band from the source as one frame-buffer packet. The sent count and the ended flag live under
 * m_Lock and are signalled through m_Changed. Stop only sets a flag and joins, so every wait is
 * cut into 20 ms slices that check it.
 */
#include "support/KVFakeFrameStream.h"
#include "support/KVTestTime.h"

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for an acknowledgement lasts before the stop flag is looked at again.
constexpr int kSliceMs = 20;

} // namespace

KVFakeFrameStream::KVFakeFrameStream(std::shared_ptr<KVFakeConnection> link, KVFakeFrameStreamOptions options,
                                     Source source)
    : m_Link(std::move(link)), m_Options(options), m_Source(std::move(source)) {}

KVFakeFrameStream::~KVFakeFrameStream() {
    Stop();
}

void KVFakeFrameStream::Start() {
    // Any previous run is stopped first, so two calls to Start never leave two streaming threads.
    Stop();
    m_Stopping = false;
    // Acknowledgements already on the link become a baseline that later counts are measured
    // against.
    m_AcksBefore = m_Link->PacketCount(KV_FAKE_TYPE_FRAME_ACK);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Sent = 0;
        m_Ended = false;
    }
    m_Thread = std::thread([this] { StreamMain(); });
}

void KVFakeFrameStream::Stop() {
    m_Stopping = true;
    if (m_Thread.joinable())
        m_Thread.join();
}

uint64_t KVFakeFrameStream::FramesSentGet() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Sent;
}

bool KVFakeFrameStream::WaitForFramesSent(uint64_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_Lock);
    // The wait also ends when the stream ends by itself, so the caller does not sit out the
    // time-out for frames that will never come.
    KVTestWaitFor(m_Changed, lock, timeoutMs, [&] { return m_Sent >= count || m_Ended; });
    return m_Sent >= count;
}

bool KVFakeFrameStream::EndedGet() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Ended;
}

// Frame n may go once frames up to n - Window are acknowledged.
bool KVFakeFrameStream::AckWait(uint64_t frame) {
    // Window 0 turns the check off, and the first Window frames go out without waiting.
    if (m_Options.Window == 0 || frame < m_Options.Window)
        return true;
    // Example: with Window 2 and a baseline of 5, frame 4 needs 5 + 3 = 8 acknowledgements,
    // meaning frames 0 to 2 are acknowledged.
    const size_t needed = m_AcksBefore + static_cast<size_t>(frame - m_Options.Window + 1);
    while (!m_Stopping) {
        if (m_Link->WaitForPacketCount(KV_FAKE_TYPE_FRAME_ACK, needed, kSliceMs))
            return true;
        // A closed peer sends no more acknowledgements, so waiting on would only spin until Stop.
        if (m_Link->PeerClosed())
            return false;
    }
    return false;
}

void KVFakeFrameStream::StreamMain() {
    const auto start = Clock::now();
    bool ok = true;
    for (uint64_t frame = 0; ok && !m_Stopping; ++frame) {
        if (m_Options.FramesPerSecond != 0) {
            // Due times count from the start, not from the previous frame, so one late frame does
            // not delay every later one. At 30 frames per second, frame 3 is due at 100000 µs.
            const auto due = start + std::chrono::microseconds(frame * 1000000 / m_Options.FramesPerSecond);
            while (!m_Stopping && Clock::now() < due)
                std::this_thread::sleep_for(
                    std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(kSliceMs)));
        }
        if (!AckWait(frame))
            break;
        const std::vector<std::vector<uint8_t>> bands = m_Source(frame);
        // An empty source result ends the stream; ok false also skips counting this frame and ends
        // the loop.
        if (bands.empty())
            ok = false;
        const auto count = static_cast<int32_t>(bands.size());
        for (int32_t i = 0; ok && i < count; ++i)
            ok = m_Link->SendFrameBuffer(KVFakeFragment::Band(m_Options.Width, m_Options.Height, i, count,
                                                              m_Options.Compression, m_Options.Quality),
                                         bands[static_cast<size_t>(i)]);
        std::lock_guard<std::mutex> lock(m_Lock);
        if (ok)
            ++m_Sent;
        m_Changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    // Set only when the loop ended on its own (empty source, failed send or closed peer), not when
    // Stop asked it to.
    m_Ended = !m_Stopping;
    m_Changed.notify_all();
}
