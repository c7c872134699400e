// test-labels: unit
// The decoder task: the output-size rule, and what each kind of fragment draws into a renderer that
// checks every rectangle and every byte written: raw rows at their real pitch, JPEG and H.264 straight
// into the frame buffer or through FrameBufferPartialUpdate, and the fragments that must not be drawn.
#include "core/log/KVLog.h"
#include "engine/frames/KVTaskQueuedDecoder.h"
#include "engine/render/JXRendererStaging.h"
#include "support/KVTestLog.h"
#include "support/KVTestTime.h"
#include "support/frames/KVTestFramePacket.h"
#include "support/frames/KVTestMedia.h"
#include "support/frames/KVTestRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each pixel of a fresh test renderer holds this value, so any pixel that no longer holds it was
// written by the decoder. TouchedOutside relies on that to find writes outside the expected
// rectangle.
constexpr uint32_t kSentinel = 0x11223344;

// Builds a payload that depends only on size and seed. The i / 251 term shifts the i * 7 pattern
// every 251 bytes, so rows taken from a shifted offset are unlikely to compare equal to the rows
// sent.
std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}

// A renderer holding a frame buffer of the given size, filled with the sentinel.
std::shared_ptr<KVTestRenderer> Renderer(uint32_t width, uint32_t height,
                                         KVTestRendererOptions options = {}) {
    // The frame buffer is sized before it is filled, so every pixel starts as kSentinel before the
    // decode runs.
    auto renderer = std::make_shared<KVTestRenderer>(options);
    renderer->FrameBufferSizeSet(width, height);
    renderer->PixelsFill(kSentinel);
    return renderer;
}

// Runs one fragment through a fresh decoder task.
bool Decode(const std::shared_ptr<KVTestRenderer>& renderer, const KVPacketFrameBuffer& fields,
            const std::vector<uint8_t>& payload, KVDecoderOptions options = {}) {
    // A fresh decoder for each call means no output buffer or H.264 stream state carries over from
    // one case to the next.
    KVTaskQueuedDecoder decoder(renderer, options);
    decoder.PacketSet(KVTestFramePacket(fields, payload));
    return decoder.OnExecute();
}

// Pixels of the frame buffer outside the rectangle that are no longer the sentinel.
size_t TouchedOutside(const KVTestRenderer& renderer, const KVRect& rect) {
    // Rectangles are half-open: right and bottom are excluded. With an all-zero rectangle no x
    // satisfies left <= x < right, so every changed pixel in the frame buffer is counted.
    const std::vector<uint8_t> pixels = renderer.PixelsGet();
    const uint32_t w = renderer.WidthGet();
    size_t touched = 0;
    for (size_t i = 0; i < pixels.size() / 4; ++i) {
        // The pixel index is turned into x and y with the renderer's width. For example, i = 70 at
        // width 64 gives x = 6, y = 1.
        const int32_t x = int32_t(i % w), y = int32_t(i / w);
        uint32_t v;
        std::memcpy(&v, pixels.data() + i * 4, 4);
        if ((x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom) && v != kSentinel)
            ++touched;
    }
    return touched;
}

// The rectangle of the frame buffer as a picture, to compare with what was encoded.
bool RectEquals(const KVTestRenderer& renderer, const KVRect& rect, const uint8_t* source, uint32_t pitch) {
    // Compares only rect-width * 4 bytes per row while the source advances by its own pitch, so
    // padding at the end of each source row is never compared. For example, rect {8,4,24,12}
    // compares 64-byte rows taken every 256 bytes.
    const std::vector<uint8_t> pixels = renderer.PixelsGet();
    const size_t row = size_t(rect.right - rect.left) * 4;
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        if (std::memcmp(pixels.data() + (size_t(y) * renderer.WidthGet() + size_t(rect.left)) * 4,
                        source + size_t(y - rect.top) * pitch, row) != 0)
            return false;
    return true;
}

struct Mode {
    const char* name;
    KVTestRendererOptions options;
};

// Each decoder test runs against three renderer configurations: default options, Guarded set, and
// Direct cleared. With Direct cleared, the draw carries packed rows, as the pitch check in the
// sheared-JPEG test shows.
std::vector<Mode> Modes() {
    KVTestRendererOptions direct, guarded, copy;
    guarded.Guarded = true;
    copy.Direct = false;
    return {{"direct", direct}, {"guarded", guarded}, {"copy", copy}};
}

} // namespace

// The rule, as the cases trace it. An all-zero rectangle gives pitch * height. A full-width
// rectangle with a pitch of at least 4 * width gives rows * pitch, as in 270 * 7696. Anything else
// is packed as width * rows * 4, as with pitch 1920 below 7680. Non-positive width, zero pitch, or
// an inverted or empty rectangle gives 0.
TEST(KVTaskQueuedDecoder, OutputSizeRule) {
    struct Case {
        int32_t width, height, pitch;
        KVRect rect;
        uint64_t size;
    };
    const Case cases[] = {
        {1920, 1080, 7680, {0, 0, 1920, 270}, 1920ull * 270 * 4},
        {1920, 1080, 7680, {}, 7680ull * 1080},
        {1920, 1080, 7696, {0, 0, 1920, 270}, 270ull * 7696},
        {1920, 1080, 7680, {100, 10, 300, 60}, 200ull * 50 * 4},
        {1920, 1080, 1920, {0, 0, 1920, 1080}, 1920ull * 1080 * 4},
        // 64-bit arithmetic: 32 bits would wrap.
        {16384, 16384, 0x7FFFFFFF, {}, 0x7FFFFFFFull * 16384},
        {16383, 16384, 0x7FFFFFFF, {0, 0, 16383, 16384}, 0x7FFFFFFFull * 16384},
        // Unusable fields give 0.
        {0, 1080, 7680, {0, 0, 10, 10}, 0},
        {-1920, 1080, 7680, {0, 0, 10, 10}, 0},
        {1920, 1080, 0, {0, 0, 10, 10}, 0},
        {1920, 1080, 7680, {300, 0, 100, 10}, 0},
        {1920, 1080, 7696, {0, 10, 100, 10}, 0},
    };
    // The failure message prints width, pitch and rectangle, because several cases share the same
    // width and height.
    for (const Case& c : cases) {
        EXPECT_EQ(
            KVTaskQueuedDecoder::OutputSizeGet(KVTestFrameFields(c.width, c.height, c.pitch, c.rect, 0)),
            c.size)
            << c.width << " " << c.pitch << " " << c.rect.left << "/" << c.rect.top << "/" << c.rect.right
            << "/" << c.rect.bottom;
    }
}

// Raw payloads must hold rows * pitch bytes. For example, {8,4,24,12} at pitch 256 needs 256 * 8
// bytes, so one byte less is refused. A pitch of 60 is below the rectangle's row of 64 bytes, so
// that case is refused too.
TEST(KVTaskQueuedDecoder, RawRowsAreCopiedAtTheirPitch) {
    struct Case {
        const char* name;
        int32_t width, height, pitch;
        KVRect rect;    // as sent
        KVRect drawn;   // what lands in the frame buffer; all zero: nothing
        size_t payload; // bytes sent
    };
    const Case cases[] = {
        {"band", 1920, 1080, 7680, {0, 0, 1920, 270}, {0, 0, 1920, 270}, 7680 * 270},
        {"pitch 7696 unsheared", 1920, 1080, 7696, {0, 270, 1920, 540}, {0, 270, 1920, 540}, 7696 * 270},
        {"all zero is the whole frame buffer", 64, 32, 256, {}, {0, 0, 64, 32}, 256 * 32},
        {"inner rectangle, rows of the pitch", 64, 32, 256, {8, 4, 24, 12}, {8, 4, 24, 12}, 256 * 8},
        {"payload one byte short", 64, 32, 256, {8, 4, 24, 12}, {}, 256 * 8 - 1},
        {"pitch below the rectangle's row", 64, 32, 60, {0, 0, 16, 8}, {}, 60 * 8},
        {"rectangle beyond the right edge", 64, 32, 256, {60, 0, 65, 8}, {}, 256 * 8},
        {"negative width", 64, 32, 256, {24, 0, 8, 8}, {}, 256 * 8},
        {"negative position", 64, 32, 256, {-8, 0, 8, 8}, {}, 256 * 8},
        {"width 0", 0, 32, 256, {0, 0, 8, 8}, {}, 256 * 8},
        {"height above the limit", 64, 16385, 256, {0, 0, 8, 8}, {}, 256 * 8},
    };
    for (const Case& c : cases) {
        KVTestLog log;
        // If the fields are unusable (width 0, or height over 16384), the renderer falls back to
        // 64 x 32. The refused case still has a frame buffer to check for stray writes.
        auto renderer = Renderer(c.width > 0 ? uint32_t(c.width) : 64,
                                 c.height > 0 && c.height <= 16384 ? uint32_t(c.height) : 32);
        const std::vector<uint8_t> payload = Bytes(c.payload, 3);
        // Success is expected exactly when the case names a non-zero rectangle to be drawn.
        const bool drawn = c.drawn != KVRect{};
        EXPECT_EQ(Decode(renderer, KVTestFrameFields(c.width, c.height, c.pitch, c.rect, KV_COMPRESSION_OFF),
                         payload),
                  drawn)
            << c.name;
        EXPECT_EQ(renderer->DrawsGet().size(), drawn ? 1u : 0u) << c.name;
        EXPECT_EQ(renderer->FaultCountGet(), 0u) << c.name;
        // For refused cases c.drawn is all zero, so this asserts that the whole frame buffer kept
        // the sentinel.
        EXPECT_EQ(TouchedOutside(*renderer, c.drawn), 0u) << c.name;
        if (drawn) {
            // The draw keeps the pitch as sent, not a repacked width * 4. This is why pitch 7696
            // lands unsheared.
            EXPECT_EQ(renderer->DrawsGet()[0].Pitch, uint32_t(c.pitch)) << c.name;
            EXPECT_TRUE(RectEquals(*renderer, c.drawn, payload.data(), uint32_t(c.pitch))) << c.name;
        } else {
            EXPECT_TRUE(log.Contains("KVTaskQueuedDecoder::OnExecute failed!")) << c.name;
        }
    }
}

// A 64 x 32 picture lands at {32,16,96,48} in a 128 x 64 frame buffer. Pitch 512 is 128 * 4, so
// the rectangle is exactly the picture's size.
TEST(KVTaskQueuedDecoder, JpegDrawsItsRectangleInEveryMode) {
    const KVTestPicture picture = KVTestQuadrants(64, 32);
    const std::vector<uint8_t> jpeg = KVTestJpegEncode(picture, 95);
    const KVRect rect{32, 16, 96, 48};
    for (const Mode& mode : Modes()) {
        auto renderer = Renderer(128, 64, mode.options);
        ASSERT_TRUE(Decode(renderer, KVTestFrameFields(128, 64, 512, rect, KV_COMPRESSION_JPEG), jpeg))
            << mode.name;
        ASSERT_EQ(renderer->DrawsGet().size(), 1u) << mode.name;
        EXPECT_EQ(renderer->DrawsGet()[0].Rect, rect) << mode.name;
        EXPECT_EQ(renderer->FaultCountGet(), 0u) << mode.name;
        EXPECT_EQ(TouchedOutside(*renderer, rect), 0u) << mode.name;
        // Solid quadrants come back within the tolerance, blue first; their edges are softened by the
        // chroma subsampling, so the comparison is of the picture decoded on its own.
        std::vector<uint8_t> alone(64 * 32 * 4);
        KVDecLibJpeg lib;
        // The reference is decoded at pitch 256, which is 64 * 4, the picture's own packed rows.
        ASSERT_TRUE(lib.Decode(jpeg.data(), jpeg.size(), alone.data(), alone.size(), 256));
        EXPECT_TRUE(RectEquals(*renderer, rect, alone.data(), 256)) << mode.name;
        // Offset (8 * 64 + 8) * 4 is column 8 of row 8 of the reference, inside the first
        // quadrant.
        const uint8_t* blue = alone.data() + (8 * 64 + 8) * 4;
        EXPECT_NEAR(blue[0], 200, 4);
        EXPECT_NEAR(blue[1], 40, 4);
        EXPECT_NEAR(blue[2], 30, 4);
    }
}

// 1920 * 4 is 7680, so pitch 7696 leaves 16 spare bytes per row. Rows written or read at the wrong
// stride would drift sideways by 16 bytes per row.
TEST(KVTaskQueuedDecoder, JpegWithPitchNotAMultipleOfTheWidthIsNotSheared) {
    // The 1920-wide example: decoded at pitch 7696 when it goes through an output buffer.
    const KVTestPicture picture = KVTestPattern(1920, 16, 3);
    const std::vector<uint8_t> jpeg = KVTestJpegEncode(picture, 90);
    std::vector<uint8_t> alone(picture.Bgra.size());
    KVDecLibJpeg lib;
    ASSERT_TRUE(lib.Decode(jpeg.data(), jpeg.size(), alone.data(), alone.size(), picture.Pitch()));
    const KVRect rect{0, 16, 1920, 32};
    for (const Mode& mode : Modes()) {
        auto renderer = Renderer(1920, 64, mode.options);
        ASSERT_TRUE(Decode(renderer, KVTestFrameFields(1920, 64, 7696, rect, KV_COMPRESSION_JPEG), jpeg))
            << mode.name;
        ASSERT_EQ(renderer->DrawsGet().size(), 1u);
        // With Direct cleared, the draw reports packed rows of 1920 * 4 rather than the 7696 sent.
        if (!mode.options.Direct) {
            // Decoded into packed rows of its own, copied at their pitch.
            EXPECT_EQ(renderer->DrawsGet()[0].Pitch, 1920u * 4);
        }
        // The check is row by row against the reference at the picture's own pitch, so any per-row
        // drift fails it.
        EXPECT_TRUE(RectEquals(*renderer, rect, alone.data(), picture.Pitch())) << mode.name;
        EXPECT_EQ(renderer->FaultCountGet(), 0u) << mode.name;
    }
}

TEST(KVTaskQueuedDecoder, JpegThatDoesNotFitOrIsDamagedIsNotDrawn) {
    const std::vector<uint8_t> jpeg64x32 = KVTestJpegEncode(KVTestPattern(64, 32, 1), 80);
    const std::vector<uint8_t> wide = KVTestJpegEncode(KVTestPattern(1920, 16, 1), 80);
    const std::vector<uint8_t> narrow = KVTestJpegEncode(KVTestPattern(1000, 16, 1), 80);
    // Zeroing byte 1 damages the header, so the header read fails before anything is decoded.
    std::vector<uint8_t> badHeader = jpeg64x32;
    badHeader[1] = 0;
    struct Case {
        const char* name;
        KVPacketFrameBuffer fields;
        std::vector<uint8_t> jpeg;
        KVRect drawn; // all zero: nothing
        const char* log;
    };
    // The 100 x 40 rectangle at {10,20} takes the 64 x 32 picture at its corner, giving
    // {10,20,74,52}. Pitch 5000 holds a 1000-wide row (4000 bytes) but not a 1920-wide one (7680
    // bytes).
    const Case cases[] = {
        {"larger than its rectangle",
         KVTestFrameFields(128, 64, 512, {0, 0, 63, 32}, 3),
         jpeg64x32,
         {},
         "does not fit"},
        {"taller than its rectangle",
         KVTestFrameFields(128, 64, 512, {0, 0, 64, 31}, 3),
         jpeg64x32,
         {},
         "does not fit"},
        // A smaller picture draws its own area; the rest of the rectangle keeps its pixels.
        {"smaller than its rectangle",
         KVTestFrameFields(128, 64, 512, {10, 20, 110, 60}, 3),
         jpeg64x32,
         {10, 20, 74, 52},
         nullptr},
        {"bad header",
         KVTestFrameFields(128, 64, 512, {0, 0, 64, 32}, 3),
         badHeader,
         {},
         "tj3DecompressHeader"},
        {"empty", KVTestFrameFields(128, 64, 512, {0, 0, 64, 32}, 3), {}, {}, "tj3DecompressHeader"},
        // PitchInBytes below 4 x Width: the rows of a full-width picture do not fit it.
        {"full width, pitch below 4 x width",
         KVTestFrameFields(1920, 64, 5000, {0, 0, 1920, 16}, 3),
         wide,
         {},
         "does not fit"},
        {"narrow, pitch below 4 x width",
         KVTestFrameFields(1920, 64, 5000, {0, 0, 1920, 16}, 3),
         narrow,
         {0, 0, 1000, 16},
         nullptr},
    };
    for (const Mode& mode : Modes()) {
        for (const Case& c : cases) {
            KVTestLog log;
            // The frame buffer matches the fields' size, so only the rectangle and pitch decide
            // whether the picture fits.
            auto renderer = Renderer(uint32_t(c.fields.Width), uint32_t(c.fields.Height), mode.options);
            const bool drawn = c.drawn != KVRect{};
            EXPECT_EQ(Decode(renderer, c.fields, c.jpeg), drawn) << mode.name << ": " << c.name;
            EXPECT_EQ(renderer->DrawsGet().size(), drawn ? 1u : 0u) << mode.name << ": " << c.name;
            EXPECT_EQ(renderer->FaultCountGet(), 0u) << mode.name << ": " << c.name;
            // This covers both failure and success: nothing may change outside the expected
            // rectangle.
            EXPECT_EQ(TouchedOutside(*renderer, c.drawn), 0u) << mode.name << ": " << c.name;
            if (drawn) {
                EXPECT_EQ(renderer->DrawsGet()[0].Rect, c.drawn) << mode.name << ": " << c.name;
            }
            if (c.log != nullptr) {
                EXPECT_TRUE(log.Contains(c.log)) << mode.name << ": " << c.name;
            }
        }
    }
}

TEST(KVTaskQueuedDecoder, TruncatedJpegFails) {
    const std::vector<uint8_t> jpeg = KVTestJpegEncode(KVTestPattern(64, 32, 2), 80);
    // Keeps the first two thirds of the JPEG, so the header reads but decompression fails partway
    // through.
    const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + ptrdiff_t(jpeg.size() * 2 / 3));
    for (const Mode& mode : Modes()) {
        KVTestLog log;
        auto renderer = Renderer(64, 32, mode.options);
        EXPECT_FALSE(Decode(renderer, KVTestFrameFields(64, 32, 256, {}, KV_COMPRESSION_JPEG), cut))
            << mode.name;
        EXPECT_TRUE(log.Contains("KVDecLibJpeg::Decode failed! tj3Decompress8")) << mode.name;
        EXPECT_EQ(renderer->FaultCountGet(), 0u) << mode.name;
        // Nothing of it reaches the frame buffer, in place or not.
        EXPECT_TRUE(renderer->DrawsGet().empty()) << mode.name;
        // An all-zero rectangle means the whole frame buffer must keep the sentinel. This holds
        // even in direct mode, where the decoder writes into the frame buffer itself.
        EXPECT_EQ(TouchedOutside(*renderer, {}), 0u) << mode.name;
    }
}

// One decoder is reused for all four frames, so each unit after the first is decoded against the
// stream state the earlier ones left. The second argument to Encode is true only for the first
// frame.
TEST(KVTaskQueuedDecoder, H264StreamDrawsItsRectangle) {
    const uint32_t w = 96, h = 64;
    KVTestH264Encoder encoder(w, h);
    ASSERT_TRUE(encoder.IsOpen());
    const KVRect rect{16, 8, 16 + int32_t(w), 8 + int32_t(h)};
    for (const Mode& mode : Modes()) {
        auto renderer = Renderer(160, 96, mode.options);
        KVTaskQueuedDecoder decoder(renderer, KVDecoderOptions{{}, {{}, 1}});
        for (uint32_t i = 0; i < 4; ++i) {
            const KVTestPicture picture = KVTestQuadrants(w, h);
            const auto units = encoder.Encode(picture, i == 0);
            ASSERT_EQ(units.size(), 1u);
            decoder.PacketSet(
                KVTestFramePacket(KVTestFrameFields(160, 96, 640, rect, KV_COMPRESSION_H264), units[0]));
            ASSERT_TRUE(decoder.OnExecute()) << mode.name << " frame " << i;
            // Quadrant centres within the tolerance, in B G R order.
            const std::vector<uint8_t> pixels = renderer->PixelsGet();
            // Samples the centre of each quadrant. (y + 8) * 160 + x + 16 maps a picture
            // coordinate to the rectangle's origin at {16,8}. For example, x = 24, y = 16 reads
            // pixel ((24 * 160) + 40) * 4.
            for (uint32_t y : {h / 4, h * 3 / 4})
                for (uint32_t x : {w / 4, w * 3 / 4})
                    for (int c = 0; c < 3; ++c)
                        EXPECT_NEAR(pixels[((y + 8) * 160 + x + 16) * 4 + c], picture.At(x, y)[c], 6)
                            << mode.name;
        }
        // One draw per frame, none lost or doubled across the four units.
        EXPECT_EQ(renderer->DrawsGet().size(), 4u) << mode.name;
        EXPECT_EQ(renderer->FaultCountGet(), 0u) << mode.name;
        EXPECT_EQ(TouchedOutside(*renderer, rect), 0u) << mode.name;
    }
}

TEST(KVTaskQueuedDecoder, H264ThatMustNotBeDrawn) {
    // Two units of one stream: unit 0 starts it, and unit 1 depends on it. That is why the P-frame
    // case sends unit 1 alone.
    const auto stream = KVTestH264Stream(96, 64, 2);
    ASSERT_EQ(stream.size(), 2u);
    struct Case {
        const char* name;
        KVPacketFrameBuffer fields;
        size_t unit;
        bool present;
        const char* log;
    };
    // A pitch of 330 is below 96 * 4 = 384 and not a multiple of it. By the output-size rule the
    // buffer it describes is too small for a 96 x 64 picture.
    const Case cases[] = {
        {"no H.264 decoder", KVTestFrameFields(160, 96, 640, {0, 0, 96, 64}, 4), 0, false, nullptr},
        {"picture wider than the rectangle", KVTestFrameFields(160, 96, 640, {0, 0, 80, 64}, 4), 0, true,
         "expected 80x64 I420"},
        {"picture smaller than the rectangle", KVTestFrameFields(160, 96, 640, {0, 0, 112, 80}, 4), 0, true,
         "expected 112x80"},
        {"P-frame without its IDR", KVTestFrameFields(160, 96, 640, {0, 0, 96, 64}, 4), 1, true,
         "m_Transform.Decode"},
        // PitchInBytes below 4 x Width and not a multiple of it: the output it describes is too small.
        {"pitch below 4 x width", KVTestFrameFields(160, 96, 330, {0, 0, 96, 64}, 4), 0, true,
         "below picture 96x64"},
    };
    for (const Mode& mode : Modes()) {
        for (const Case& c : cases) {
            KVTestLog log;
            auto renderer = Renderer(160, 96, mode.options);
            // The case's present flag is the first option. The case with it false expects failure
            // without checking the log.
            KVDecoderOptions options{c.present, {{}, 1}};
            EXPECT_FALSE(Decode(renderer, c.fields, stream[c.unit], options)) << mode.name << ": " << c.name;
            EXPECT_TRUE(renderer->DrawsGet().empty()) << mode.name << ": " << c.name;
            EXPECT_EQ(renderer->FaultCountGet(), 0u) << mode.name << ": " << c.name;
            // No rejected H.264 unit may leave any pixel changed.
            EXPECT_EQ(TouchedOutside(*renderer, {}), 0u) << mode.name << ": " << c.name;
            if (c.log != nullptr) {
                EXPECT_TRUE(log.Contains(c.log)) << mode.name << ": " << c.name;
            }
        }
    }
}

TEST(KVTaskQueuedDecoder, UnknownCompressionAndMissingPacket) {
    KVTestLog log;
    auto renderer = Renderer(64, 32);
    // Compression 6 is not a known type, so the decoder refuses it and logs the value.
    EXPECT_FALSE(Decode(renderer, KVTestFrameFields(64, 32, 256, {}, 6), Bytes(256 * 32, 1)));
    EXPECT_TRUE(log.Contains("KVTaskQueuedDecoder::OnExecute failed! CompressionType invalid:6\n"));
    // This decoder never gets PacketSet, so OnExecute has no packet and must fail without drawing.
    KVTaskQueuedDecoder empty(renderer);
    EXPECT_FALSE(empty.OnExecute());
    EXPECT_TRUE(renderer->DrawsGet().empty());
}

// Against the renderer's own staging frame buffer, which takes every fragment in place.
namespace {

// A staging renderer starts with every pixel set to this value. StagingChanged counts pixels that
// no longer hold it.
constexpr uint32_t kStagingFill = 0x5A6B7C8D;

// A staging renderer of this size, every pixel kStagingFill, nothing left to upload.
std::shared_ptr<JXRendererStaging> StagingRenderer(uint32_t width, uint32_t height) {
    auto renderer = std::make_shared<JXRendererStaging>();
    renderer->FrameBufferSizeSet(width, height);
    const std::vector<uint32_t> fill(size_t{width} * height, kStagingFill);
    const int32_t whole[4] = {0, 0, 0, 0};
    // An all-zero rectangle covers the whole frame, as in the raw case of that name. This fills
    // every pixel in one update.
    renderer->FrameBufferPartialUpdate(reinterpret_cast<const uint8_t*>(fill.data()), width * 4, whole, 0);
    // Committing and running the upload with a no-op callback clears what the fill marked.
    // Afterwards UploadPending starts out false.
    renderer->StagingGet().DirtyCommit();
    renderer->StagingGet().UploadRun([](const KVFrameBufferStaging::Upload&) {});
    return renderer;
}

size_t StagingChanged(JXRendererStaging& renderer) {
    uint32_t w = 0, h = 0;
    // Reads back a copy of the staging pixels. Width and height are returned through the pointers
    // but are not needed here.
    const std::vector<uint8_t> pixels = renderer.StagingGet().CopyGet(&w, &h);
    size_t changed = 0;
    for (size_t i = 0; i + 4 <= pixels.size(); i += 4) {
        uint32_t v;
        std::memcpy(&v, pixels.data() + i, 4);
        changed += v != kStagingFill ? 1 : 0;
    }
    return changed;
}

} // namespace

TEST(KVTaskQueuedDecoderStaging, DamagedJpegLeavesThePreviousPixels) {
    const std::vector<uint8_t> jpeg = KVTestJpegEncode(KVTestPattern(64, 32, 2), 80);
    // Two truncations: one cut early at two thirds, and one missing only the last 8 bytes.
    for (const size_t kept : {jpeg.size() * 2 / 3, jpeg.size() - 8}) {
        const std::vector<uint8_t> damaged(jpeg.begin(), jpeg.begin() + ptrdiff_t(kept));
        KVTestLog log;
        auto renderer = StagingRenderer(64, 32);
        KVTaskQueuedDecoder decoder(renderer);
        decoder.PacketSet(
            KVTestFramePacket(KVTestFrameFields(64, 32, 256, {}, KV_COMPRESSION_JPEG), damaged));
        EXPECT_FALSE(decoder.OnExecute());
        EXPECT_EQ(StagingChanged(*renderer), 0u);
        // Not marked for upload either.
        renderer->Present(1);
        EXPECT_FALSE(renderer->StagingGet().UploadPending());
    }
}

// The fragment describes 1024 x 512, but the staging frame buffer is 64 x 32, so the renderer
// refuses the rectangle. The decoder must then give up its output buffer, leaving capacity 0.
TEST(KVTaskQueuedDecoderStaging, RefusedRectangleDrawsNothingAndKeepsNoBuffer) {
    // A later fragment of the same frame made the frame buffer smaller before this one was decoded.
    const std::vector<uint8_t> jpeg = KVTestJpegEncode(KVTestPattern(1024, 512, 1), 80);
    const auto h264 = KVTestH264Stream(1024, 512, 1);
    ASSERT_EQ(h264.size(), 1u);
    struct Case {
        const char* name;
        uint32_t compression;
        const std::vector<uint8_t>& payload;
    };
    for (const Case& c :
         {Case{"JPEG", KV_COMPRESSION_JPEG, jpeg}, Case{"H.264", KV_COMPRESSION_H264, h264[0]}}) {
        KVTestLog log;
        auto renderer = StagingRenderer(64, 32);
        KVTaskQueuedDecoder decoder(renderer, KVDecoderOptions{true, {{}, 1}});
        decoder.PacketSet(
            KVTestFramePacket(KVTestFrameFields(1024, 512, 4096, {}, c.compression), c.payload));
        EXPECT_FALSE(decoder.OnExecute()) << c.name;
        EXPECT_TRUE(log.Contains("refused by the renderer")) << c.name;
        EXPECT_EQ(decoder.OutputCapacityGet(), 0u) << c.name;
        EXPECT_EQ(StagingChanged(*renderer), 0u) << c.name;
    }
}

// The decoder is built before the frame buffer has a size. The first JPEG fills 1024 * 512 * 4
// bytes of capacity. After the resize, a 64 x 16 fragment must leave no more than the small frame
// buffer's 64 * 32 * 4.
TEST(KVTaskQueuedDecoderStaging, PictureBufferShrinksWithTheFrameBuffer) {
    auto renderer = std::make_shared<JXRendererStaging>();
    KVTaskQueuedDecoder decoder(renderer);
    renderer->FrameBufferSizeSet(1024, 512);
    decoder.PacketSet(KVTestFramePacket(KVTestFrameFields(1024, 512, 4096, {}, KV_COMPRESSION_JPEG),
                                        KVTestJpegEncode(KVTestPattern(1024, 512, 1), 80)));
    ASSERT_TRUE(decoder.OnExecute());
    EXPECT_EQ(decoder.OutputCapacityGet(), 1024u * 512 * 4);
    renderer->FrameBufferSizeSet(64, 32);
    decoder.PacketSet(KVTestFramePacket(KVTestFrameFields(64, 32, 256, {0, 0, 64, 16}, KV_COMPRESSION_JPEG),
                                        KVTestJpegEncode(KVTestPattern(64, 16, 1), 80)));
    ASSERT_TRUE(decoder.OnExecute());
    EXPECT_LE(decoder.OutputCapacityGet(), 64u * 32 * 4);
}

// The throw happens inside the decoder's write, and the decoder is destroyed within the inner
// scope. Afterwards a resize must still complete, which only happens if the write released the
// frame buffer.
TEST(KVTaskQueuedDecoderStaging, ExceptionInADirectWriteReleasesTheFrameBuffer) {
    // A log sink that throws while a damaged picture is reported, in the middle of the write.
    const std::vector<uint8_t> jpeg = KVTestJpegEncode(KVTestPattern(64, 32, 2), 80);
    const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + ptrdiff_t(jpeg.size() * 2 / 3));
    auto renderer = StagingRenderer(64, 32);
    {
        KVTaskQueuedDecoder decoder(renderer);
        decoder.PacketSet(KVTestFramePacket(KVTestFrameFields(64, 32, 256, {}, KV_COMPRESSION_JPEG), cut));
        // The previous log sink is saved so it can be put back after the throw. Otherwise later
        // tests would keep a sink that throws.
        const KVLogSink previous = KVLogSinkSet([](const char* line, size_t) {
            if (std::strstr(line, "tj3Decompress8") != nullptr)
                throw std::runtime_error("log sink");
        });
        EXPECT_THROW(decoder.OnExecute(), std::runtime_error);
        KVLogSinkSet(previous);
    }
    // A size change takes the frame buffer alone: it must not wait for the write that was left.
    auto resized = std::make_shared<std::atomic<bool>>(false);
    // The resize runs on a thread of its own, so a frame buffer left held shows as a timeout, not
    // as a hung test.
    std::thread processor([renderer, resized] {
        renderer->FrameBufferSizeSet(32, 32);
        *resized = true;
    });
    // Polls for up to 5000 ms for the resize to finish.
    const bool done = KVTestPollUntil([&] { return resized->load(); }, 5000);
    EXPECT_TRUE(done);
    // The thread is joined only if it finished. Otherwise it is detached so the test reports the
    // failure instead of blocking on join.
    if (done)
        processor.join();
    else
        processor.detach();
}

TEST(KVTaskQueuedDecoderStaging, ProgressiveJpegWithTooManyScansIsRefused) {
    const KVTestPicture picture = KVTestPattern(64, 32, 1);
    // The helper returns empty if it cannot build such a picture, so the test stops there rather
    // than testing nothing.
    const std::vector<uint8_t> jpeg = KVTestJpegManyScans(picture);
    ASSERT_FALSE(jpeg.empty());
    KVTestLog log;
    auto renderer = StagingRenderer(64, 32);
    KVTaskQueuedDecoder decoder(renderer);
    decoder.PacketSet(KVTestFramePacket(KVTestFrameFields(64, 32, 256, {}, KV_COMPRESSION_JPEG), jpeg));
    // The refusal is reported under tj3Decompress8, and the staging pixels stay unchanged.
    EXPECT_FALSE(decoder.OnExecute());
    EXPECT_TRUE(log.Contains("tj3Decompress8"));
    EXPECT_EQ(StagingChanged(*renderer), 0u);
}
