// The frame path's benchmark pieces shared by the benchmarks: 1080p content in four bands and the
// pipeline measurement (the real processor and decoders into the renderer's own staging core) whose
// in-place rate is P1.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

using KVBenchClock = std::chrono::steady_clock;

inline constexpr uint32_t kKVBenchWidth = 1920;
inline constexpr uint32_t kKVBenchHeight = 1080;
inline constexpr uint32_t kKVBenchBands = 4;
inline constexpr uint32_t kKVBenchBand = kKVBenchHeight / kKVBenchBands;
inline constexpr int kKVBenchJpegQuality = 80;

// One fragment's encoded bytes, per frame and band.
using KVBenchContent = std::vector<std::array<std::vector<uint8_t>, kKVBenchBands>>;

double KVBenchSeconds(KVBenchClock::duration d);
size_t KVBenchRssKb();
double KVBenchLoadAverage();
// Frames of the moving test pattern as JPEG bands.
KVBenchContent KVBenchJpegContent(uint32_t frames);
// Average encoded size of a frame.
double KVBenchFrameKb(const KVBenchContent& content);

struct KVBenchPipelineResult {
    double Fps = 0;
    std::vector<double> LatencyMs; // per frame: last fragment queued -> acknowledged, less the slowest decode
    size_t Rss1000 = 0, RssEnd = 0;
    uint64_t Faults = 0; // error lines logged: refused rectangles, failed decodes
};

// The server's side: the fragments of each frame are queued as the receiver would queue them, with at
// most `window` frames not yet acknowledged. direct: the decoders write into the staging buffer in place;
// otherwise through FrameBufferPartialUpdate.
KVBenchPipelineResult KVBenchPipeline(uint32_t compression, const KVBenchContent& content, uint32_t frames,
                                      uint32_t window, bool direct);
