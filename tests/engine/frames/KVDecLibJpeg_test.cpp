// test-labels: unit
// The TurboJPEG wrapper: the I420 buffer layout rule, the I420 conversion into B G R X, and JPEG made by
// libjpeg-turbo decoded into B G R A rows of any pitch, refused when it does not fit or is damaged.
#include "engine/frames/KVDecLibJpeg.h"
#include "support/KVTestLog.h"
#include "support/frames/KVTestMedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

TEST(KVDecLibJpeg, I420LayoutRule) {
    struct Case {
        uint32_t w, h;
        uint64_t length;
        bool fits;
        uint32_t lumaStride, chromaStride, lumaRows;
        uint64_t u, v;
    };
    const uint64_t l1366 = 768ull * 1376 + 2ull * 384 * 688;
    const uint64_t l1680 = 1056ull * 1680 + 2ull * 528 * 840;
    const Case cases[] = {
        // Width not a multiple of 16: both strides rounded up.
        {1366, 768, l1366, true, 1376, 688, 768, 768ull * 1376, 768ull * 1376 + 384ull * 688},
        // A multiple of 16: the chroma stride stays half the width; the luma rows are rounded up.
        {1680, 1050, l1680, true, 1680, 840, 1056, 1056ull * 1680, 1056ull * 1680 + 528ull * 840},
        // The rest of the buffer is split in two halves, whatever its size.
        {16, 16, 256 + 2 * 64 + 10, true, 16, 8, 16, 256, 256 + 69},
        // Too short for the luma plane, for the chroma planes (each needs its last row only up to the
        // picture's half width), or empty.
        {1366, 768, 768ull * 1376 - 1, false, 0, 0, 0, 0, 0},
        {1366, 768, 768ull * 1376 + 2 * (383ull * 688 + 683) - 1, false, 0, 0, 0, 0, 0},
        {0, 16, 1024, false, 0, 0, 0, 0, 0},
        // Odd width whose half is a multiple of 16: the chroma rows need one byte more than the stride.
        {33, 2, 48 * 16 + 2 * 32, false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        KVI420Layout l;
        ASSERT_EQ(KVDecLibJpeg::I420LayoutGet(c.w, c.h, c.length, &l), c.fits) << c.w << "x" << c.h;
        if (!c.fits)
            continue;
        EXPECT_EQ(l.LumaStride, c.lumaStride) << c.w;
        EXPECT_EQ(l.ChromaStride, c.chromaStride) << c.w;
        EXPECT_EQ(l.LumaRows, c.lumaRows) << c.w;
        EXPECT_EQ(l.UOffset, c.u) << c.w;
        EXPECT_EQ(l.VOffset, c.v) << c.w;
    }
}

TEST(KVDecLibJpeg, I420ConvertsToBgrxAtThePitch) {
    // A solid colour in the transform's layout, converted with the full-range equations.
    const uint32_t w = 40, h = 20, pitch = w * 4 + 12;
    KVI420Layout l;
    const uint64_t length = 32ull * 48 + 2 * 10 * 32;
    ASSERT_TRUE(KVDecLibJpeg::I420LayoutGet(w, h, length, &l));
    const int Y = 120, U = 90, V = 180;
    std::vector<uint8_t> i420(length, 0);
    for (uint32_t y = 0; y < h; ++y)
        std::fill_n(i420.begin() + ptrdiff_t(y * l.LumaStride), w, uint8_t(Y));
    for (uint32_t y = 0; y < h / 2; ++y) {
        std::fill_n(i420.begin() + ptrdiff_t(l.UOffset + y * l.ChromaStride), w / 2, uint8_t(U));
        std::fill_n(i420.begin() + ptrdiff_t(l.VOffset + y * l.ChromaStride), w / 2, uint8_t(V));
    }
    const int r = int(std::lround(Y + 1.402 * (V - 128)));
    const int g = int(std::lround(Y - 0.344136 * (U - 128) - 0.714136 * (V - 128)));
    const int b = int(std::lround(Y + 1.772 * (U - 128)));

    KVDecLibJpeg lib;
    // Exactly the rows the picture needs: the padding after the last row is not part of it.
    std::vector<uint8_t> out(size_t{h - 1} * pitch + w * 4, 0x5A);
    ASSERT_TRUE(lib.YuvRgbConvert(i420.data(), i420.size(), out.data(), out.size(), w, h, pitch));
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* px = out.data() + size_t{y} * pitch + x * 4;
            ASSERT_NEAR(px[0], b, 1) << x << "," << y;
            ASSERT_NEAR(px[1], g, 1) << x << "," << y;
            ASSERT_NEAR(px[2], r, 1) << x << "," << y;
        }
        if (y + 1 < h) {
            // The row padding is left alone.
            EXPECT_EQ(out[size_t{y} * pitch + w * 4], 0x5A);
        }
    }
    // An output one byte short, or a pitch shorter than a row, is refused before anything is written.
    KVTestLog log;
    std::vector<uint8_t> shortOut(out.size() - 1, 0x5A);
    EXPECT_FALSE(lib.YuvRgbConvert(i420.data(), i420.size(), shortOut.data(), shortOut.size(), w, h, pitch));
    EXPECT_FALSE(lib.YuvRgbConvert(i420.data(), i420.size(), out.data(), out.size(), w, h, w * 4 - 4));
    EXPECT_EQ(shortOut, std::vector<uint8_t>(shortOut.size(), 0x5A));
    EXPECT_FALSE(lib.YuvRgbConvert(i420.data(), l.UOffset, out.data(), out.size(), w, h, pitch));
    EXPECT_TRUE(log.Contains("KVDecLibJpeg::YuvRgbConvert failed!"));
}

TEST(KVDecLibJpeg, JpegRoundTripInBgraOrderAtAnyPitch) {
    const KVTestPicture picture = KVTestQuadrants(64, 48);
    const std::vector<uint8_t> jpeg = KVTestJpegEncode(picture, 95);
    ASSERT_FALSE(jpeg.empty());
    KVDecLibJpeg lib;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(lib.HeaderRead(jpeg.data(), jpeg.size(), &w, &h));
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 48u);
    for (uint32_t pitch : {64u * 4, 64u * 4 + 36, 7696u}) {
        std::vector<uint8_t> out(KVDecLibJpeg::OutputSpanGet(w, h, pitch), 0);
        ASSERT_TRUE(lib.Decode(jpeg.data(), jpeg.size(), out.data(), out.size(), pitch)) << pitch;
        // Quadrant interiors; their edges mix colours through chroma subsampling.
        for (uint32_t y = 4; y < h; ++y) {
            for (uint32_t x = 4; x < w; ++x) {
                if ((y > h / 2 - 4 && y < h / 2 + 4) || (x > w / 2 - 4 && x < w / 2 + 4) || y > h - 4 ||
                    x > w - 4)
                    continue;
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(out[size_t{y} * pitch + x * 4 + c], picture.At(x, y)[c], 4)
                        << "pitch " << pitch << " at " << x << "," << y;
                ASSERT_EQ(out[size_t{y} * pitch + x * 4 + 3], 0xFF);
            }
        }
    }
}

TEST(KVDecLibJpeg, DamagedOrOversizedJpegIsRefused) {
    const KVTestPicture picture = KVTestPattern(64, 48, 0);
    const std::vector<uint8_t> jpeg = KVTestJpegEncode(picture, 80);
    ASSERT_GT(jpeg.size(), 200u);
    std::vector<uint8_t> badHeader = jpeg;
    badHeader[0] = 0;
    const std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + ptrdiff_t(jpeg.size() / 2));
    const std::vector<uint8_t> headerOnly(jpeg.begin(), jpeg.begin() + 20);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t pitch;
        uint64_t length;
        const char* log;
        bool untouched; // the output is not written at all
    };
    const uint64_t span = KVDecLibJpeg::OutputSpanGet(64, 48, 256);
    const Case cases[] = {
        {"bad start", badHeader, 256, span, "KVDecLibJpeg::Decode failed! tj3DecompressHeader", true},
        {"header cut", headerOnly, 256, span, "KVDecLibJpeg::Decode failed! tj3DecompressHeader", true},
        {"data cut", truncated, 256, span, "KVDecLibJpeg::Decode failed! tj3Decompress8", false},
        {"pitch below width x 4", jpeg, 252, span, "does not fit", true},
        {"output one byte short", jpeg, 256, span - 1, "does not fit", true},
        {"empty", {}, 256, span, "KVDecLibJpeg::Decode failed! tj3DecompressHeader", true},
    };
    KVDecLibJpeg lib;
    for (const Case& c : cases) {
        KVTestLog log;
        std::vector<uint8_t> out(c.length, 0x5A);
        EXPECT_FALSE(lib.Decode(c.data.data(), c.data.size(), out.data(), out.size(), c.pitch)) << c.name;
        EXPECT_TRUE(log.Contains(c.log)) << c.name;
        if (c.untouched) {
            EXPECT_EQ(out, std::vector<uint8_t>(c.length, 0x5A)) << c.name;
        }
    }
    // The handle is still good after every failure.
    std::vector<uint8_t> out(span);
    EXPECT_TRUE(lib.Decode(jpeg.data(), jpeg.size(), out.data(), out.size(), 256));
}
