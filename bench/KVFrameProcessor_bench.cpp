// Throughput and latency of the frame path: 1080p frames in four bands, JPEG (libjpeg-turbo, quality 80)
// and H.264 (four 1920 x 270 libx264 streams), through the real processor and decoders into the
// renderer's own staging core (JXRendererStaging). Each pipeline rate is divided by the ceiling measured in
// the same run on the same data: four free-running threads, one per band, each decoding its own band of every
// frame.
#include "KVBenchFramePath.h"

#include "core/frames/KVQueueScreenUpdates.h"
#include "core/log/KVLog.h"
#include "core/threads/JXThreadBase.h"
#include "core/threads/JXThreadTaskLoop.h"
#include "engine/frames/JXDecoderMftH264.h"
#include "engine/frames/KVDecLibJpeg.h"
#include "engine/frames/KVTaskLoopedFrameBufferProcessor.h"
#include "platform/KVCpuCount.h"
#include "support/frames/KVTestMedia.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = KVBenchClock;
using Content = KVBenchContent;
using PipelineResult = KVBenchPipelineResult;

constexpr uint32_t kWidth = kKVBenchWidth;
constexpr uint32_t kBands = kKVBenchBands;
constexpr uint32_t kBand = kKVBenchBand;

struct Options {
    uint32_t JpegFrames = 60;     // distinct JPEG frames, cycled
    uint32_t H264Frames = 120;    // frames per H.264 stream, cycled (the first is the IDR)
    uint32_t CeilingFrames = 600; // frames per ceiling measurement
    uint32_t PipelineFrames = 1500;
    uint32_t MemoryFrames = 10000;
    uint32_t LatencyFrames = 500;
    uint32_t Rounds = 3;
};

Content H264Content(uint32_t frames) {
    Content content(frames);
    std::vector<std::unique_ptr<KVTestH264Encoder>> encoders;
    for (uint32_t b = 0; b < kBands; ++b)
        encoders.push_back(std::make_unique<KVTestH264Encoder>(kWidth, kBand));
    for (uint32_t f = 0; f < frames; ++f) {
        const KVTestPicture picture = KVTestPattern(kWidth, kKVBenchHeight, f);
        for (uint32_t b = 0; b < kBands; ++b) {
            auto units = encoders[b]->Encode(KVTestBand(picture, b * kBand, kBand));
            if (units.size() != 1) {
                fprintf(stderr, "H.264 encoder gave %zu units\n", units.size());
                std::exit(1);
            }
            content[f][b] = std::move(units[0]);
        }
    }
    return content;
}

// Decodes one band of a frame into rows of kWidth x 4 bytes, as a decoder task would.
class BandDecoder {
public:
    bool Decode(uint32_t compression, const std::vector<uint8_t>& data, uint8_t* out) {
        const uint64_t span = KVDecLibJpeg::OutputSpanGet(kWidth, kBand, kWidth * 4);
        if (compression == KV_COMPRESSION_JPEG)
            return m_Jpeg.Decode(data.data(), data.size(), out, span, kWidth * 4);
        return m_H264.Initialize(kWidth, kBand) &&
               m_H264.DecodePicture(data.data(), static_cast<uint32_t>(data.size())) &&
               m_H264.PictureConvert(out, span, kWidth * 4);
    }

private:
    KVDecLibJpeg m_Jpeg;
    JXDecoderMftH264 m_H264;
};

// Frames per second of four free-running threads, one per band; the slowest band's thread decides. They
// run at the priority the pipeline's processor and decoder threads take (and their decoders' own threads
// inherit it), so that both get the same share of a busy machine.
double Ceiling(uint32_t compression, const Content& content, uint32_t frames) {
    std::vector<double> seconds(kBands);
    std::atomic<uint32_t> ready{0};
    std::vector<std::thread> threads;
    for (uint32_t b = 0; b < kBands; ++b) {
        threads.emplace_back([&, b] {
            JXThreadPriorityTimeCriticalSet();
            BandDecoder decoder;
            std::vector<uint8_t> out(size_t{kWidth} * kBand * 4);
            ready.fetch_add(1);
            while (ready.load() < kBands) {
            }
            const auto start = Clock::now();
            for (uint32_t f = 0; f < frames; ++f)
                if (!decoder.Decode(compression, content[f % content.size()][b], out.data()))
                    std::exit(2);
            seconds[b] = KVBenchSeconds(Clock::now() - start);
        });
    }
    for (auto& t : threads)
        t.join();
    return frames / *std::max_element(seconds.begin(), seconds.end());
}

double SingleThread(uint32_t compression, const Content& content, uint32_t frames) {
    BandDecoder decoder[kBands];
    std::vector<uint8_t> out(size_t{kWidth} * kBand * 4);
    const auto start = Clock::now();
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t b = 0; b < kBands; ++b)
            if (!decoder[b].Decode(compression, content[f % content.size()][b], out.data()))
                std::exit(3);
    return frames / KVBenchSeconds(Clock::now() - start);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void Run(const char* name, const char* id, uint32_t compression, const Content& content, const Options& o,
         uint32_t memoryFrames) {
    const double single = SingleThread(compression, content, std::max<uint32_t>(o.CeilingFrames / 4, 30));
    // Each round measures the ceiling and the pipeline back to back, so that a change of the machine's load
    // weighs on both; the ratios are the median of the rounds' own, the rates the best of each.
    double ceiling = 0, direct = 0, copy = 0;
    std::vector<double> directRatios, copyRatios;
    uint64_t faults = 0;
    for (uint32_t round = 0; round < o.Rounds; ++round) {
        const double roundCeiling = Ceiling(compression, content, o.CeilingFrames);
        const PipelineResult inPlace = KVBenchPipeline(compression, content, o.PipelineFrames, 2, true);
        const PipelineResult copied = KVBenchPipeline(compression, content, o.PipelineFrames, 2, false);
        ceiling = std::max(ceiling, roundCeiling);
        direct = std::max(direct, inPlace.Fps);
        copy = std::max(copy, copied.Fps);
        directRatios.push_back(inPlace.Fps / roundCeiling);
        copyRatios.push_back(copied.Fps / roundCeiling);
        faults += inPlace.Faults + copied.Faults;
    }
    const PipelineResult latency = KVBenchPipeline(compression, content, o.LatencyFrames, 1, true);
    printf("%s: single thread %.1f fps, ceiling (4 threads, one per band) %.1f fps, best of %u rounds\n",
           name, single, ceiling, o.Rounds);
    printf("%s: pipeline %.1f fps through FrameBufferPartialUpdate (ratio %.2f), %.1f fps writing in place\n",
           name, copy, Percentile(copyRatios, 0.5), direct);
    printf("P4 p50 %.3f p99 %.3f (%s; goal p50 <= 1 ms, p99 <= 3 ms; one frame in flight, %zu frames)\n",
           Percentile(latency.LatencyMs, 0.5), Percentile(latency.LatencyMs, 0.99), name,
           latency.LatencyMs.size());
    printf("%s %.2f (goal >= 0.85; rounds:", id, Percentile(directRatios, 0.5));
    for (double ratio : directRatios)
        printf(" %.2f", ratio);
    printf(")\n");
    if (memoryFrames != 0) {
        const PipelineResult memory = KVBenchPipeline(compression, content, memoryFrames, 2, true);
        faults += memory.Faults;
        printf("M1 rss after 1000 frames %.1f MB, after %u frames %.1f MB, ratio %.3f (goal <= 1.10)\n",
               memory.Rss1000 / 1024.0, memoryFrames, memory.RssEnd / 1024.0,
               double(memory.RssEnd) / double(memory.Rss1000));
    }
    if (faults + latency.Faults != 0)
        printf("%s: errors logged %llu\n", name, static_cast<unsigned long long>(faults + latency.Faults));
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc > 1 && std::string(argv[1]) == "--quick") {
        o.JpegFrames = 12;
        o.H264Frames = 24;
        o.CeilingFrames = 120;
        o.PipelineFrames = 300;
        o.MemoryFrames = 1200;
        o.LatencyFrames = 100;
        o.Rounds = 1;
    }
    KVLogSinkSet([](const char* line, size_t length) { fwrite(line, 1, length, stderr); });
    printf("cores %u usable of %u, load average %.2f at start\n", KVCpuCountUsable(),
           std::thread::hardware_concurrency(), KVBenchLoadAverage());
    const Content jpeg = KVBenchJpegContent(o.JpegFrames);
    printf("JPEG: %u frames of 1920x1080 in 4 bands, quality 80, %.0f KB per frame\n", o.JpegFrames,
           KVBenchFrameKb(jpeg));
    Run("JPEG", "P1", KV_COMPRESSION_JPEG, jpeg, o, o.MemoryFrames);

    const Content h264 = H264Content(o.H264Frames);
    printf("H.264: 4 streams of 1920x270, %u frames each, %.0f KB per frame\n", o.H264Frames,
           KVBenchFrameKb(h264));
    Run("H.264", "P2", KV_COMPRESSION_H264, h264, o, 0);
    printf("load average %.2f at the end\n", KVBenchLoadAverage());
    return 0;
}
