// test-labels: unit
// The H.264 decoder transform over libavcodec with streams made by libx264: one access unit in, one
// B G R X picture out; the set-up per picture size; the candidate list; pictures that must not be drawn.
#include "engine/frames/JXDecoderMftH264.h"
#include "support/KVTestLog.h"
#include "support/frames/KVTestMedia.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// The main picture size; the size-change test adds 64x32 as a second size.
constexpr uint32_t kWidth = 96;
constexpr uint32_t kHeight = 64;

// The real decoders, each enumeration counted.
JXDecoderMftH264Config Counting(int* enumerations, std::vector<JXMftActivate> list = {}) {
    JXDecoderMftH264Config config;
    config.ThreadCount = 1;
    // Replaces the decoder enumeration and counts each call, so tests can see how often set-up
    // enumerates; an empty list falls back to the real codec iterator, so this helper can never
    // offer no candidates at all.
    config.Candidates = [enumerations, list] {
        ++*enumerations;
        return list.empty() ? JXMftEnumerator::InstancesFromCodecIterator() : list;
    };
    return config;
}

std::vector<uint8_t> Decoded(JXDecoderMftH264& decoder, const std::vector<uint8_t>& unit, uint32_t w,
                             uint32_t h, bool* ok) {
    // Four bytes per pixel: 96x64 gives 24576 bytes. The length goes in as the buffer's capacity
    // and comes back as the bytes written, which on success must be exactly w x h x 4.
    std::vector<uint8_t> out(size_t{w} * h * 4);
    uint32_t length = static_cast<uint32_t>(out.size());
    *ok = decoder.Decode(unit.data(), static_cast<uint32_t>(unit.size()), out.data(), &length);
    if (*ok) {
        EXPECT_EQ(length, w * h * 4);
    }
    // The buffer is returned even when decoding failed, so callers must check ok.
    return out;
}

} // namespace

TEST(JXDecoderMftH264, DecodesEachAccessUnitAtOnceWithinTolerance) {
    KVTestH264Encoder encoder(kWidth, kHeight);
    ASSERT_TRUE(encoder.IsOpen());
    JXDecoderMftH264 decoder(JXDecoderMftH264Config{{}, 1});
    ASSERT_TRUE(decoder.Initialize(kWidth, kHeight));
    const KVTestPicture picture = KVTestQuadrants(kWidth, kHeight);
    for (int i = 0; i < 4; ++i) {
        // Each encoded picture must be a single access unit, so one Decode call per unit has to
        // yield its picture with no delay.
        const auto units = encoder.Encode(picture);
        ASSERT_EQ(units.size(), 1u);
        bool ok = false;
        const std::vector<uint8_t> out = Decoded(decoder, units[0], kWidth, kHeight, &ok);
        ASSERT_TRUE(ok) << "frame " << i;
        // Quadrant centres, in B G R order.
        for (uint32_t y : {kHeight / 4, kHeight * 3 / 4})
            for (uint32_t x : {kWidth / 4, kWidth * 3 / 4})
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(out[(size_t{y} * kWidth + x) * 4 + c], picture.At(x, y)[c], 6)
                        << "frame " << i << " at " << x << "," << y << " channel " << c;
    }
}

TEST(JXDecoderMftH264, SetUpOncePerSizeAndAgainWhenTheSizeChanges) {
    int enumerations = 0;
    JXDecoderMftH264 decoder(Counting(&enumerations));
    ASSERT_TRUE(decoder.Initialize(kWidth, kHeight));
    const int64_t firstTime = decoder.SampleTimeGet();
    // A second set-up at the same size must not enumerate again, so the count stays at 1.
    ASSERT_TRUE(decoder.Initialize(kWidth, kHeight));
    EXPECT_EQ(enumerations, 1);

    const auto small = KVTestH264Stream(64, 32, 2);
    bool ok = false;
    // A new size sets up again, enumerating a second time, and the sample time must not go back
    // below its earlier value.
    ASSERT_TRUE(decoder.Initialize(64, 32));
    EXPECT_EQ(enumerations, 2);
    EXPECT_GE(decoder.SampleTimeGet(), firstTime);
    Decoded(decoder, small[0], 64, 32, &ok);
    EXPECT_TRUE(ok);
    Decoded(decoder, small[1], 64, 32, &ok);
    EXPECT_TRUE(ok);
    // Decoding at the new size enumerates no more.
    EXPECT_EQ(enumerations, 2);
}

TEST(JXDecoderMftH264, CandidateList) {
    const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(h264, nullptr);
    const auto stream = KVTestH264Stream(kWidth, kHeight, 1);
    {
        // No decoder at all: every set-up fails the same way.
        KVTestLog log;
        int enumerations = 0;
        JXDecoderMftH264Config config = Counting(&enumerations);
        // Overridden after Counting because Counting would treat an empty list as "use the real
        // decoders".
        config.Candidates = [&] {
            ++enumerations;
            return std::vector<JXMftActivate>{};
        };
        JXDecoderMftH264 decoder(config);
        EXPECT_FALSE(decoder.Initialize(kWidth, kHeight));
        EXPECT_FALSE(decoder.Initialize(kWidth, kHeight));
        // A failed set-up is not remembered: each Initialize enumerates again.
        EXPECT_EQ(enumerations, 2);
        EXPECT_TRUE(log.Contains("JXMftTransform::Initialize failed! Enumerator.InstanceCreate\n"));
        // Starts true so that a Decode returning false is actually seen.
        bool ok = true;
        Decoded(decoder, stream[0], kWidth, kHeight, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.Contains("JXDecoderMftH264::Decode failed! uninitialized...\n"));
    }
    {
        // The first candidate does not open; the second does and is used.
        KVTestLog log;
        int enumerations = 0;
        // A candidate with no codec fails activation and is logged, and the next candidate is then
        // tried.
        JXDecoderMftH264 decoder(Counting(&enumerations, {{"broken", nullptr}, {"h264", h264}}));
        ASSERT_TRUE(decoder.Initialize(kWidth, kHeight));
        EXPECT_TRUE(log.Contains("JXMftEnumerator::PrivateActivateObject failed! ActivateObject"));
        bool ok = false;
        Decoded(decoder, stream[0], kWidth, kHeight, &ok);
        EXPECT_TRUE(ok);
    }
}

TEST(JXDecoderMftH264, PicturesThatMustNotBeDrawn) {
    const auto stream = KVTestH264Stream(kWidth, kHeight, 3);
    ASSERT_EQ(stream.size(), 3u);
    struct Case {
        const char* name;
        uint32_t setUpWidth, setUpHeight; // the fragment's rectangle
        std::vector<size_t> units;        // fed in this order; the last must fail
        uint32_t outputLength;            // 0: width x height x 4
    };
    const Case cases[] = {
        {"picture larger than the rectangle", kWidth - 16, kHeight, {0}, 0},
        {"picture smaller than the rectangle", kWidth + 16, kHeight + 16, {0}, 0},
        {"P-frame without its IDR", kWidth, kHeight, {1}, 0},
        {"output buffer one byte short", kWidth, kHeight, {0}, kWidth * kHeight * 4 - 1},
        {"empty access unit", kWidth, kHeight, {}, 0},
    };
    for (const Case& c : cases) {
        KVTestLog log;
        JXDecoderMftH264 decoder(JXDecoderMftH264Config{{}, 1});
        ASSERT_TRUE(decoder.Initialize(c.setUpWidth, c.setUpHeight)) << c.name;
        // For the first case the buffer is (96 - 16) x 64 x 4 = 20480 bytes.
        const uint32_t size = c.outputLength != 0 ? c.outputLength : c.setUpWidth * c.setUpHeight * 4;
        // Exactly the size given, so that a write past it shows under AddressSanitizer.
        std::vector<uint8_t> out(size, 0x5A);
        uint32_t length = size;
        const std::vector<uint8_t> empty;
        // Only the last listed unit is fed, so each case makes exactly one Decode call; an empty
        // list feeds a zero-length unit.
        const std::vector<uint8_t>& unit = c.units.empty() ? empty : stream[c.units.back()];
        EXPECT_FALSE(decoder.Decode(unit.data(), static_cast<uint32_t>(unit.size()), out.data(), &length))
            << c.name;
        // On failure the length must come back unchanged.
        EXPECT_EQ(length, size) << c.name;
        // Only buffers of the full expected size are checked for being left untouched; the
        // one-byte-short buffer is checked only for failure and for no write past its end.
        if (c.outputLength == 0) {
            EXPECT_EQ(out, std::vector<uint8_t>(size, 0x5A)) << c.name;
        }
    }
}
