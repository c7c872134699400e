/*
 * Shared measurement code for the frame benchmarks: it builds JPEG band content, reads process
 * memory and load from /proc, and runs the real processor pipeline against a staging renderer.
 * KVBenchPipeline plays the server: it pushes each frame's four band packets into a queue that the
 * processor drains on its own task-loop thread. It waits on an atomic acknowledgement counter so
 * that at most `window` frames are outstanding. A log sink installed for the run counts error
 * lines and forwards every line to the sink it replaced, which is put back before the function
 * returns.
 */
#include "KVBenchFramePath.h"

#include "core/frames/KVQueueScreenUpdates.h"
#include "core/log/KVLog.h"
#include "core/threads/JXThreadTaskLoop.h"
#include "engine/frames/KVTaskLoopedFrameBufferProcessor.h"
#include "engine/render/JXRendererStaging.h"
#include "support/frames/KVTestFramePacket.h"
#include "support/frames/KVTestMedia.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

// The renderer's own staging core, taking no direct writes: every fragment goes through
// FrameBufferPartialUpdate.
class KVBenchCopyRenderer : public JXRendererStaging {
public:
    bool FrameBufferDirectTaken() const override { return false; }
};

// Error lines logged while a pipeline runs: refused rectangles and failed decodes.
std::atomic<uint64_t> g_Faults{0};
KVLogSink g_FaultsNext = nullptr;

// A line counts as a fault when it contains "failed!"; it is then passed on unchanged, so the
// earlier sink still logs it.
void KVBenchFaultSink(const char* line, size_t length) {
    if (std::strstr(line, "failed!") != nullptr)
        ++g_Faults;
    if (g_FaultsNext != nullptr)
        g_FaultsNext(line, length);
}

} // namespace

double KVBenchSeconds(KVBenchClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Scans for the VmRSS line; strtoul skips the spaces after the 6-character prefix and stops at the
// unit, so "VmRSS:   123456 kB" yields 123456, and a missing file or line yields 0.
size_t KVBenchRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtoul(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Reads only the first field, the one-minute average; 0 if the file cannot be read.
double KVBenchLoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

KVBenchContent KVBenchJpegContent(uint32_t frames) {
    KVBenchContent content(frames);
    for (uint32_t f = 0; f < frames; ++f) {
        std::vector<std::vector<uint8_t>> bands = KVTestJpegBands(
            KVTestPattern(kKVBenchWidth, kKVBenchHeight, f), kKVBenchBands, kKVBenchJpegQuality);
        // The bands are moved, not copied, into the frame's fixed array of kKVBenchBands slots.
        std::move(bands.begin(), bands.end(), content[f].begin());
    }
    return content;
}

double KVBenchFrameKb(const KVBenchContent& content) {
    size_t bytes = 0;
    for (const auto& frame : content)
        for (const auto& band : frame)
            bytes += band.size();
    // Mean over frames in kilobytes; empty content gives 0 instead of dividing by zero.
    return content.empty() ? 0 : bytes / 1024.0 / double(content.size());
}

KVBenchPipelineResult KVBenchPipeline(uint32_t compression, const KVBenchContent& content, uint32_t frames,
                                      uint32_t window, bool direct) {
    // direct picks the plain staging core; otherwise the subclass that declines direct writes is
    // used.
    std::shared_ptr<JXRendererStaging> renderer =
        direct ? std::make_shared<JXRendererStaging>() : std::make_shared<KVBenchCopyRenderer>();
    g_Faults = 0;
    // The sink is swapped before the processor exists, so faults from the whole run are counted;
    // the previous sink is kept both to forward to and to restore.
    g_FaultsNext = KVLogSinkSet(KVBenchFaultSink);
    KVQueueScreenUpdates queue;
    KVTaskLoopedFrameBufferProcessor processor(renderer, queue);
    KVBenchPipelineResult result;
    result.LatencyMs.reserve(frames);
    std::vector<KVBenchClock::time_point> lastQueued(frames);
    std::atomic<uint32_t> acked{0};
    processor.DisplayMessageSinkSet([](int32_t, uint64_t, int64_t) {});
    // Takes the counter's current value as the index of the frame just acknowledged. With window 1
    // only one frame is in flight, so subtracting the slowest band's last decode leaves pipeline
    // overhead: 4.2 ms measured less 3.5 ms decoding gives 0.7 ms.
    processor.AckSinkSet([&](const KVPacketHeader&) {
        const auto now = KVBenchClock::now();
        const uint32_t frame = acked.load();
        uint64_t slowest = 0;
        for (uint32_t b = 0; b < kKVBenchBands; ++b)
            slowest = std::max(slowest, processor.DecoderGet(b).DecodeNsLastGet());
        if (window == 1)
            result.LatencyMs.push_back(KVBenchSeconds(now - lastQueued[frame]) * 1e3 - slowest / 1e6);
        // Store, then notify, wakes the producer blocked in acked.wait.
        acked.store(frame + 1);
        acked.notify_one();
    });
    JXThreadTaskLoop thread;
    processor.StartPrepare();
    thread.Start(&processor);

    KVPacketFrameBuffer fields;
    fields.Width = kKVBenchWidth;
    fields.Height = kKVBenchHeight;
    fields.PitchInBytes = kKVBenchWidth * 4;
    fields.CompressionType = compression;
    fields.CompressionInfoQuality = 80;
    fields.FragmentInfo = 1;
    // Frames before warm are left out of the rate: 1500 frames give warm 100, 300 give 30, and
    // fewer than 10 give 0.
    const uint32_t warm = std::min<uint32_t>(100, frames / 10);
    KVBenchClock::time_point start;
    for (uint32_t f = 0; f < frames; ++f) {
        // Blocks while f is window or more ahead of the acknowledged count: with window 2 and 5
        // acked, frame 7 waits until 6 are acked.
        for (uint32_t seen = acked.load(); f >= seen + window; seen = acked.load())
            acked.wait(seen);
        if (f == warm)
            start = KVBenchClock::now();
        // This sample is the base the end sample is compared with; runs of 1000 frames or fewer
        // leave Rss1000 at 0.
        if (f == 1000)
            result.Rss1000 = KVBenchRssKb();
        for (uint32_t b = 0; b < kKVBenchBands; ++b) {
            // Band b covers full-width rows b*270 to (b+1)*270, so band 3 is rows 810 to 1080.
            fields.PartialUpdateRect = {0, int32_t(b * kKVBenchBand), int32_t(kKVBenchWidth),
                                        int32_t((b + 1) * kKVBenchBand)};
            auto packet = KVTestFramePacket(fields, content[f % content.size()][b]);
            // Stamped just before the last fragment is pushed, when the frame is complete from the
            // sender's side.
            if (b == kKVBenchBands - 1)
                lastQueued[f] = KVBenchClock::now();
            queue.Push(std::move(packet));
        }
    }
    // Timing stops only after every frame is acknowledged, so the rate covers full processing.
    for (uint32_t seen = acked.load(); seen < frames; seen = acked.load())
        acked.wait(seen);
    result.Fps = (frames - warm) / KVBenchSeconds(KVBenchClock::now() - start);
    result.RssEnd = KVBenchRssKb();
    // Exit is requested after all acknowledgements; the thread is joined and closed before the
    // sink is restored and the fault count read.
    processor.RequestExit();
    thread.Wait(JX_INFINITE);
    thread.Close();
    KVLogSinkSet(g_FaultsNext);
    result.Faults = g_Faults.load();
    return result;
}
