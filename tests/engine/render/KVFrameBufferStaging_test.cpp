// test-labels: unit
#include "engine/render/JXRendererStaging.h"
#include "engine/render/KVFrameBufferStaging.h"
#include "support/KVTestTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Rect = KVFrameBufferStaging::Rect;

// A pixel value that tells where it was written: B G R X = x, y, tag, 0xFF.
uint32_t Pixel(uint32_t x, uint32_t y, uint8_t tag) {
    return (x & 0xFF) | (y & 0xFF) << 8 | static_cast<uint32_t>(tag) << 16 | 0xFFu << 24;
}

// A source picture of the rectangle's size with the given pitch, padding bytes 0xEE.
std::vector<uint8_t> Source(const Rect& r, uint32_t pitch, uint8_t tag) {
    const uint32_t w = static_cast<uint32_t>(r.Right - r.Left);
    const uint32_t h = static_cast<uint32_t>(r.Bottom - r.Top);
    std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * h, 0xEE);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t value =
                Pixel(static_cast<uint32_t>(r.Left) + x, static_cast<uint32_t>(r.Top) + y, tag);
            std::memcpy(&bytes[static_cast<size_t>(y) * pitch + x * 4], &value, 4);
        }
    }
    return bytes;
}

// True when every pixel of the rectangle holds the tag's pattern.
bool Holds(const KVFrameBufferStaging& staging, const Rect& r, uint8_t tag) {
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        for (int32_t x = r.Left; x < r.Right; ++x) {
            const auto ux = static_cast<uint32_t>(x);
            const auto uy = static_cast<uint32_t>(y);
            if (staging.PixelGet(ux, uy) != Pixel(ux, uy, tag))
                return false;
        }
    }
    return true;
}

std::vector<Rect> TakeUpload(KVFrameBufferStaging& staging, bool* recreate = nullptr) {
    std::vector<Rect> rects;
    staging.UploadRun([&](const KVFrameBufferStaging::Upload& upload) {
        rects = upload.Rects;
        if (recreate != nullptr)
            *recreate = upload.Recreate;
    });
    return rects;
}

TEST(KVFrameBufferStaging, SizeLimits) {
    KVFrameBufferStaging staging;
    struct Case {
        uint32_t width, height;
        bool accepted;
    };
    const Case cases[] = {
        {1, 1, true},   {16384, 1, true},   {1, 16384, true},   {0, 10, false},
        {10, 0, false}, {16385, 10, false}, {10, 16385, false}, {0xFFFFFFFF, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        ASSERT_TRUE(staging.SizeSet(4, 4));
        EXPECT_EQ(staging.SizeSet(c.width, c.height), c.accepted);
        // A refused size leaves an empty buffer that refuses every rectangle.
        EXPECT_EQ(staging.WidthGet(), c.accepted ? c.width : 0u);
        EXPECT_EQ(staging.HeightGet(), c.accepted ? c.height : 0u);
        const int32_t first[4] = {0, 0, 1, 1};
        const uint8_t pixel[4] = {1, 2, 3, 4};
        EXPECT_EQ(staging.PartialUpdate(pixel, 4, first), c.accepted);
    }
    // The largest buffer is had without touching its memory (calloc), and freed again.
    EXPECT_TRUE(staging.SizeSet(16384, 16384));
    EXPECT_EQ(staging.PixelGet(16383, 16383), 0u);
}

TEST(KVFrameBufferStaging, RectanglesInsideAreCopiedOthersNot) {
    struct Case {
        Rect rect;
        uint32_t pitchExtra; // bytes beyond the rectangle's row
        bool copied;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 0, true},                          // all zero: the whole frame buffer (ruling 10)
        {{0, 0, 16, 8}, 0, true},                         // the whole frame buffer, written out
        {{3, 2, 7, 5}, 0, true},                          // inside
        {{3, 2, 7, 5}, 36, true},                         // a wider source pitch, not a multiple of the row
        {{15, 7, 16, 8}, 0, true},                        // the last pixel
        {{3, 2, 7, 5}, static_cast<uint32_t>(-4), false}, // a pitch shorter than the row
        {{-1, 0, 4, 4}, 0, false},
        {{0, -1, 4, 4}, 0, false},
        {{0, 0, 17, 4}, 0, false},
        {{0, 0, 4, 9}, 0, false},
        {{4, 0, 4, 4}, 0, false}, // empty
        {{0, 4, 4, 3}, 0, false}, // upside down
        {{16, 0, 17, 1}, 0, false},
        {{0, 0, 0, 1}, 0, false},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.Left << "," << c.rect.Top << "," << c.rect.Right << ","
                                        << c.rect.Bottom << " +" << static_cast<int32_t>(c.pitchExtra));
        KVFrameBufferStaging staging;
        ASSERT_TRUE(staging.SizeSet(16, 8));
        const bool whole = c.rect == Rect{};
        const Rect effective = whole ? Rect{0, 0, 16, 8} : c.rect;
        // The source is as wide and high as the rectangle claims, within reason; refused rectangles read
        // nothing, so a small source does for them.
        const int64_t width = static_cast<int64_t>(effective.Right) - effective.Left;
        const int64_t height = static_cast<int64_t>(effective.Bottom) - effective.Top;
        const bool small = width > 0 && height > 0 && width <= 64 && height <= 64;
        const uint32_t pitch = static_cast<uint32_t>(small ? width * 4 : 4) + c.pitchExtra;
        std::vector<uint8_t> source =
            small && c.copied ? Source(effective, pitch, 7) : std::vector<uint8_t>(64 * 64 * 4, 0x55);
        const int32_t rect[4] = {c.rect.Left, c.rect.Top, c.rect.Right, c.rect.Bottom};
        EXPECT_EQ(staging.PartialUpdate(source.data(), pitch, rect), c.copied);
        if (c.copied) {
            EXPECT_TRUE(Holds(staging, effective, 7));
            staging.DirtyCommit();
            bool recreate = false;
            const std::vector<Rect> rects = TakeUpload(staging, &recreate);
            EXPECT_TRUE(recreate); // the first upload after a size change makes the texture
        }
        // Nothing outside the rectangle (or anything at all, when refused) was touched.
        uint32_t touched = 0;
        for (uint32_t y = 0; y < 8; ++y) {
            for (uint32_t x = 0; x < 16; ++x) {
                const bool inside = c.copied && static_cast<int32_t>(x) >= effective.Left &&
                                    static_cast<int32_t>(x) < effective.Right &&
                                    static_cast<int32_t>(y) >= effective.Top &&
                                    static_cast<int32_t>(y) < effective.Bottom;
                if (!inside && staging.PixelGet(x, y) != 0)
                    ++touched;
            }
        }
        EXPECT_EQ(touched, 0u);
    }
    KVFrameBufferStaging staging;
    ASSERT_TRUE(staging.SizeSet(4, 4));
    const int32_t rect[4] = {0, 0, 1, 1};
    const uint8_t pixel[4] = {};
    EXPECT_FALSE(staging.PartialUpdate(nullptr, 4, rect));
    EXPECT_FALSE(staging.PartialUpdate(pixel, 4, nullptr));
}

TEST(KVFrameBufferStaging, OnlyCommittedRectanglesAreUploaded) {
    KVFrameBufferStaging staging;
    ASSERT_TRUE(staging.SizeSet(64, 64));
    bool recreate = false;
    EXPECT_EQ(TakeUpload(staging, &recreate), (std::vector<Rect>{Rect{0, 0, 64, 64}}));
    EXPECT_TRUE(recreate);
    EXPECT_FALSE(staging.UploadPending());

    const Rect a{0, 0, 8, 8};
    const Rect b{32, 32, 40, 48};
    const Rect inA{2, 2, 4, 4};
    for (const Rect& r : {a, b, inA}) {
        const int32_t rect[4] = {r.Left, r.Top, r.Right, r.Bottom};
        const uint32_t pitch = static_cast<uint32_t>(r.Right - r.Left) * 4;
        EXPECT_TRUE(staging.PartialUpdate(Source(r, pitch, 1).data(), pitch, rect));
    }
    // Written but not presented: a frame in progress is not uploaded.
    EXPECT_FALSE(staging.UploadPending());
    staging.DirtyCommit();
    EXPECT_EQ(TakeUpload(staging, &recreate), (std::vector<Rect>{a, b}));
    EXPECT_FALSE(recreate);
    EXPECT_TRUE(TakeUpload(staging).empty());

    // More rectangles than are kept apart become their bounding box.
    for (int32_t i = 0; i < static_cast<int32_t>(KVFrameBufferStaging::kDirtyMax) + 1; ++i) {
        const int32_t rect[4] = {i * 2, i, i * 2 + 1, i + 1};
        const uint8_t pixel[4] = {};
        EXPECT_TRUE(staging.PartialUpdate(pixel, 4, rect));
    }
    staging.DirtyCommit();
    EXPECT_EQ(TakeUpload(staging), (std::vector<Rect>{Rect{0, 0, 33, 17}}));

    // A lost texture is made again from the whole buffer.
    staging.RecreateRequest();
    EXPECT_EQ(TakeUpload(staging, &recreate), (std::vector<Rect>{Rect{0, 0, 64, 64}}));
    EXPECT_TRUE(recreate);
}

TEST(KVFrameBufferStaging, DirectWritesAndSizeChangesWaitForThem) {
    KVFrameBufferStaging staging;
    ASSERT_TRUE(staging.SizeSet(16, 8));
    const int32_t rect[4] = {4, 2, 8, 6};
    uint32_t pitch = 0;
    uint8_t* at = staging.DirectBegin(rect, &pitch);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(pitch, 16u * 4);
    const Rect r{4, 2, 8, 6};
    const std::vector<uint8_t> source = Source(r, 16, 3);
    for (uint32_t y = 0; y < 4; ++y)
        std::memcpy(at + y * pitch, &source[y * 16], 16);

    // A size change from another thread waits for the End.
    std::atomic<bool> resized{false};
    std::thread resizer([&] {
        staging.SizeSet(32, 32);
        resized = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(resized.load());
    EXPECT_TRUE(Holds(staging, r, 3));
    EXPECT_TRUE(staging.DirectEnd(rect, true));
    resizer.join();
    EXPECT_EQ(staging.WidthGet(), 32u);

    const int32_t outside[4] = {30, 30, 33, 31};
    EXPECT_EQ(staging.DirectBegin(outside, &pitch), nullptr);
    EXPECT_FALSE(staging.DirectEnd(outside)); // no Begin open on this thread
}

// True when the condition comes true within the window (unscaled: it is expected not to).
bool Within(const std::function<bool()>& condition, int windowMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(KVFrameBufferStaging, OverlappingRectanglesAreWrittenOneAfterTheOther) {
    // Fragments of a faulty server that overlap, on the renderer's own staging buffer.
    JXRendererStaging renderer;
    renderer.FrameBufferSizeSet(64, 32);
    KVFrameBufferStaging& staging = renderer.StagingGet();
    const Rect first{0, 0, 32, 16};
    const Rect second{16, 8, 48, 24}; // overlaps the first
    const Rect apart{48, 0, 64, 8};
    const int32_t firstArg[4] = {first.Left, first.Top, first.Right, first.Bottom};
    const int32_t secondArg[4] = {second.Left, second.Top, second.Right, second.Bottom};
    const int32_t apartArg[4] = {apart.Left, apart.Top, apart.Right, apart.Bottom};
    const std::vector<uint8_t> secondPixels = Source(second, 32 * 4, 2);
    const std::vector<uint8_t> apartPixels = Source(apart, 16 * 4, 3);

    std::atomic<bool> opened{false}, release{false}, secondDone{false}, apartDone{false};
    std::thread writer([&] {
        JXRendererDirectWrite write(renderer, firstArg);
        ASSERT_NE(write.Pixels(), nullptr);
        const std::vector<uint8_t> source = Source(first, 32 * 4, 1);
        for (uint32_t y = 0; y < 16; ++y)
            std::memcpy(write.Pixels() + size_t{y} * write.Pitch(), &source[size_t{y} * 32 * 4], 32 * 4);
        write.WrittenSet();
        opened = true;
        KVTestPollUntil([&] { return release.load(); }, 10000);
    });
    ASSERT_TRUE(KVTestPollUntil([&] { return opened.load(); }, 5000));
    std::thread overlapping([&] {
        renderer.FrameBufferPartialUpdate(secondPixels.data(), 32 * 4, secondArg, 1);
        secondDone = true;
    });
    std::thread disjoint([&] {
        renderer.FrameBufferPartialUpdate(apartPixels.data(), 16 * 4, apartArg, 2);
        apartDone = true;
    });
    // The disjoint rectangle goes on in parallel; the overlapping one waits for the open write.
    EXPECT_TRUE(KVTestPollUntil([&] { return apartDone.load(); }, 5000));
    EXPECT_FALSE(Within([&] { return secondDone.load(); }, 200));
    release = true;
    writer.join();
    overlapping.join();
    disjoint.join();
    EXPECT_TRUE(Holds(staging, second, 2)); // written after the first, over it
    EXPECT_TRUE(Holds(staging, Rect{0, 0, 16, 16}, 1));
    EXPECT_TRUE(Holds(staging, apart, 3));
}

// Frames of 16 x 8 pixels, written as one rectangle.
const Rect kWhole{0, 0, 16, 8};
const int32_t kWholeArg[4] = {0, 0, 16, 8};

// A frame buffer of that size whose committed frame is the tag's, whole.
void WholeFrameCommit(KVFrameBufferStaging& staging, uint8_t tag) {
    ASSERT_TRUE(staging.SizeSet(16, 8));
    ASSERT_TRUE(staging.PartialUpdate(Source(kWhole, 64, tag).data(), 64, kWholeArg));
    staging.DirtyCommit();
}

// While an uploader holds them, writers wait for the committed frame's upload, but no longer than the
// bound: an uploader that never uploads (a window the window system no longer shows) cannot stop them.
TEST(KVFrameBufferStaging, HeldWritersWaitForTheUploadAtMostTheBound) {
    KVFrameBufferStaging staging;
    ASSERT_NO_FATAL_FAILURE(WholeFrameCommit(staging, 1));
    // This thread uploads; the frame committed above is not uploaded yet.
    staging.UploadHoldSet(true, std::this_thread::get_id());
    staging.UploadWaitSet(std::chrono::milliseconds(KVTestMs(60000)));
    std::atomic<int> written{0};
    const auto write = [&](uint8_t tag) {
        return std::thread([&, tag] {
            EXPECT_TRUE(staging.PartialUpdate(Source(kWhole, 64, tag).data(), 64, kWholeArg));
            ++written;
        });
    };
    std::thread next = write(2);
    EXPECT_FALSE(Within([&] { return written.load() == 1; }, 200));
    std::vector<uint8_t> uploaded;
    staging.UploadRun([&](const KVFrameBufferStaging::Upload& upload) {
        uploaded.assign(upload.Pixels, upload.Pixels + upload.Pitch * upload.Height);
    });
    next.join();
    uint32_t first = 0;
    std::memcpy(&first, uploaded.data(), 4);
    EXPECT_EQ(first, Pixel(0, 0, 1)); // the committed frame, whole
    EXPECT_TRUE(Holds(staging, kWhole, 2));

    // No upload comes: the writer goes on once the bound has passed.
    staging.DirtyCommit();
    staging.UploadWaitSet(std::chrono::milliseconds(50));
    std::thread unheld = write(3);
    EXPECT_TRUE(KVTestPollUntil([&] { return written.load() == 2; }, 10000));
    if (written.load() != 2)
        staging.UploadHoldSet(false, {}); // lets a writer that waits without bound end the test
    unheld.join();
    EXPECT_TRUE(Holds(staging, kWhole, 3));

    // Without an uploader nobody waits.
    staging.DirtyCommit();
    staging.UploadWaitSet(std::chrono::milliseconds(KVTestMs(60000)));
    staging.UploadHoldSet(false, {});
    write(4).join();
    EXPECT_TRUE(Holds(staging, kWhole, 4));
}

// The bound is the frame's, not each rectangle's: once a frame's writers have waited it out, its other
// rectangles, on any of the four decoder threads, go on at once; the next commit brings a bound of its own.
TEST(KVFrameBufferStaging, HeldWritersOfAFrameShareOneBoundRenewedAtEachCommit) {
    KVFrameBufferStaging staging;
    ASSERT_NO_FATAL_FAILURE(WholeFrameCommit(staging, 1));
    staging.UploadHoldSet(true, std::this_thread::get_id());
    // The frame in sixteen rectangles of 4 x 2 pixels.
    std::atomic<int> written{0};
    const auto write = [&](int piece, uint8_t tag) {
        const Rect r{piece % 4 * 4, piece / 4 * 2, piece % 4 * 4 + 4, piece / 4 * 2 + 2};
        const int32_t arg[4] = {r.Left, r.Top, r.Right, r.Bottom};
        EXPECT_TRUE(staging.PartialUpdate(Source(r, 16, tag).data(), 16, arg));
        ++written;
    };

    // No upload comes: the first rectangle waits out a short bound.
    staging.UploadWaitSet(std::chrono::milliseconds(20));
    std::thread(write, 0, 2).join();
    // A bound per rectangle would now hold each of the others for a minute.
    staging.UploadWaitSet(std::chrono::milliseconds(KVTestMs(60000)));
    std::vector<std::thread> decoders;
    for (int first = 1; first <= 4; ++first) {
        decoders.emplace_back([&, first] {
            for (int piece = first; piece < 16; piece += 4)
                write(piece, 2);
        });
    }
    const bool allWritten = KVTestPollUntil([&] { return written.load() == 16; }, 10000);
    if (!allWritten)
        staging.UploadHoldSet(false, {}); // lets the waiting writers end the test
    for (std::thread& decoder : decoders)
        decoder.join();
    ASSERT_TRUE(allWritten);
    EXPECT_TRUE(Holds(staging, kWhole, 2));

    // The next frame waits for this one's upload again.
    staging.DirtyCommit();
    std::thread next(write, 0, 3);
    EXPECT_FALSE(Within([&] { return written.load() == 17; }, 200));
    staging.UploadRun([](const KVFrameBufferStaging::Upload&) {});
    EXPECT_TRUE(KVTestPollUntil([&] { return written.load() == 17; }, 10000));
    if (written.load() != 17)
        staging.UploadHoldSet(false, {});
    next.join();
}

// An upload that takes its time (a late paint) sees the committed frame whole while the next one is written
// (no uploader holds the writers here); only the next commit waits for it.
TEST(KVFrameBufferStaging, ALateUploadSeesTheCommittedFrameWholeWhileTheNextIsWritten) {
    KVFrameBufferStaging staging;
    ASSERT_NO_FATAL_FAILURE(WholeFrameCommit(staging, 1));

    std::atomic<bool> inside{false}, release{false};
    std::vector<uint32_t> seen;
    std::thread uploader([&] {
        staging.UploadRun([&](const KVFrameBufferStaging::Upload& upload) {
            inside = true;
            KVTestPollUntil([&] { return release.load(); }, 10000);
            for (uint32_t x : {0u, 15u})
                seen.push_back(upload.Pixels[x * 4] | upload.Pixels[x * 4 + 1] << 8 |
                               upload.Pixels[x * 4 + 2] << 16 | uint32_t{upload.Pixels[x * 4 + 3]} << 24);
        });
    });
    ASSERT_TRUE(KVTestPollUntil([&] { return inside.load(); }, 10000));
    // The next frame, from another thread, while the upload reads.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        EXPECT_TRUE(staging.PartialUpdate(Source(kWhole, 64, 2).data(), 64, kWholeArg));
        written = true;
    });
    EXPECT_TRUE(KVTestPollUntil([&] { return written.load(); }, 10000));
    EXPECT_TRUE(Holds(staging, kWhole, 2));
    std::atomic<bool> committed{false};
    std::thread processor([&] {
        staging.DirtyCommit();
        committed = true;
    });
    EXPECT_FALSE(Within([&] { return committed.load(); }, 100));
    release = true;
    uploader.join();
    writer.join();
    processor.join();
    EXPECT_EQ(seen, (std::vector<uint32_t>{Pixel(0, 0, 1), Pixel(15, 0, 1)}));
    bool recreate = false;
    std::vector<uint8_t> uploaded;
    staging.UploadRun([&](const KVFrameBufferStaging::Upload& upload) {
        recreate = upload.Recreate;
        uploaded.assign(upload.Pixels, upload.Pixels + upload.Pitch * upload.Height);
    });
    EXPECT_FALSE(recreate);
    uint32_t last = 0;
    std::memcpy(&last, &uploaded[uploaded.size() - 4], 4);
    EXPECT_EQ(last, Pixel(15, 7, 2));
}

// Frames of every shape, from whole frames to a few small rectangles that overlap each other and the last
// frame's, some written while another write on the same thread is open, and a faulty server's flood of small
// rectangles with no commit between them (first fragments, each cut short by a ping): after every commit the
// upload's frame is exactly the frames committed so far, and a texture kept from the uploads' rectangles
// alone (uploads skipped now and then, as a slow paint skips frames) is too; between commits, the buffer as
// the writers left it is the committed frames with the writes since; and what the buffer keeps to know it
// stays small however many rectangles come.
TEST(KVFrameBufferStaging, TheCommittedFrameIsExactAfterEveryCommit) {
    constexpr int32_t kWidth = 48;
    constexpr int32_t kHeight = 32;
    KVFrameBufferStaging staging;
    ASSERT_TRUE(staging.SizeSet(kWidth, kHeight));
    std::vector<uint32_t> model(kWidth * kHeight, 0);  // the committed frames
    std::vector<uint32_t> latest(kWidth * kHeight, 0); // and the writes since
    std::vector<uint32_t> texture(kWidth * kHeight, 0);
    uint32_t seed = 12345;
    const auto next = [&seed](int32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(bound));
    };
    const auto frontMatches = [&](const KVFrameBufferStaging::Upload& upload,
                                  std::vector<uint32_t>* texture) {
        int wrong = 0;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                uint32_t value = 0;
                std::memcpy(&value, upload.Pixels + y * upload.Pitch + x * 4, 4);
                wrong += value != model[y * kWidth + x] ? 1 : 0;
            }
        if (texture == nullptr)
            return wrong == 0;
        for (const Rect& r : upload.Rects)
            for (int32_t y = r.Top; y < r.Bottom; ++y)
                std::memcpy(&(*texture)[y * kWidth + r.Left], upload.Pixels + y * upload.Pitch + r.Left * 4,
                            static_cast<size_t>(r.Right - r.Left) * 4);
        return wrong == 0;
    };
    for (uint8_t frame = 1; frame <= 120; ++frame) {
        SCOPED_TRACE(static_cast<int>(frame));
        // One frame in five is whole (as four bands); one in ten (most right after a whole one) is the flood
        // of a thousand rectangles of a few pixels; the others one to six rectangles anywhere.
        std::vector<Rect> rects;
        if (frame % 5 == 0) {
            for (int32_t band = 0; band < 4; ++band)
                rects.push_back(Rect{0, band * kHeight / 4, kWidth, (band + 1) * kHeight / 4});
        } else {
            const bool flood = frame % 10 == 1;
            for (int32_t i = flood ? 999 : next(6); i >= 0; --i) {
                const int32_t left = next(kWidth - 1);
                const int32_t top = next(kHeight - 1);
                const int32_t most = flood ? 4 : kWidth;
                rects.push_back(Rect{left, top, left + 1 + next(std::min(kWidth - left, most)),
                                     top + 1 + next(std::min(kHeight - top, most))});
            }
        }
        // One write in three is a copy; one direct write in four stays open for a while, over the next
        // writes, and the open ones end in any order; one direct write in seven ends unwritten.
        struct Open {
            int32_t Arg[4];
            bool Unwritten;
        };
        std::vector<Open> open;
        size_t kept = 0;
        for (size_t i = 0; i < rects.size() || !open.empty();) {
            if (!open.empty() && (i == rects.size() || next(3) == 0)) {
                const auto end = open.begin() + next(static_cast<int32_t>(open.size()));
                staging.DirectEnd(end->Arg, !end->Unwritten);
                open.erase(end);
                continue;
            }
            const Rect& r = rects[i++];
            Open write{{r.Left, r.Top, r.Right, r.Bottom}, false};
            const uint32_t row = static_cast<uint32_t>(r.Right - r.Left) * 4;
            const std::vector<uint8_t> source = Source(r, row, frame);
            if (next(3) == 0) {
                EXPECT_TRUE(staging.PartialUpdate(source.data(), row, write.Arg));
            } else {
                write.Unwritten = next(7) == 0;
                uint32_t pitch = 0;
                uint8_t* at = staging.DirectBegin(write.Arg, &pitch);
                ASSERT_NE(at, nullptr);
                if (!write.Unwritten) {
                    for (int32_t y = 0; y < r.Bottom - r.Top; ++y)
                        std::memcpy(at + static_cast<size_t>(y) * pitch,
                                    &source[static_cast<size_t>(y) * row], row);
                }
                if (next(4) == 0)
                    open.push_back(write);
                else
                    staging.DirectEnd(write.Arg, !write.Unwritten);
            }
            if (!write.Unwritten) {
                for (int32_t y = r.Top; y < r.Bottom; ++y)
                    for (int32_t x = r.Left; x < r.Right; ++x)
                        latest[y * kWidth + x] =
                            Pixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y), frame);
            }
            kept = std::max(kept, staging.RectCountGet());
        }
        // A few dozen at most, however many rectangles came.
        EXPECT_LE(kept, 200u);
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> copy = staging.CopyGet(&w, &h);
        EXPECT_EQ(std::memcmp(copy.data(), latest.data(), copy.size()), 0) << "as the writers left it";
        // Before the commit the upload still sees the frames committed so far.
        if (frame % 3 == 0) {
            staging.UploadRun([&](const KVFrameBufferStaging::Upload& upload) {
                EXPECT_TRUE(frontMatches(upload, &texture)) << "before the commit";
            });
        }
        staging.DirtyCommit();
        model = latest;
        // Uploads skip a frame now and then; the texture catches up from the rectangles alone.
        if (frame % 4 != 1) {
            staging.UploadRun(
                [&](const KVFrameBufferStaging::Upload& upload) {
                    EXPECT_TRUE(frontMatches(upload, &texture)) << "after the commit";
                },
                true);
            EXPECT_EQ(texture, model) << "the texture kept from the uploads";
        }
    }
}

// Two direct writes on one thread, open at the same time over the same pixels, where the back buffer still
// lacks the last committed frame: whichever ends first, written or not, the pixels they wrote are committed
// and the rest is the last frame's.
TEST(KVFrameBufferStaging, OverlappingWritesOfOneThreadEndInAnyOrder) {
    const Rect first{0, 0, 10, 8};
    const Rect second{6, 0, 16, 8};
    for (const bool secondEndsFirst : {false, true}) {
        for (const bool firstWritten : {false, true}) {
            for (const bool secondWritten : {false, true}) {
                SCOPED_TRACE(::testing::Message() << secondEndsFirst << firstWritten << secondWritten);
                KVFrameBufferStaging staging;
                ASSERT_NO_FATAL_FAILURE(WholeFrameCommit(staging, 1));
                std::vector<uint32_t> expected(16 * 8);
                for (uint32_t y = 0; y < 8; ++y)
                    for (uint32_t x = 0; x < 16; ++x)
                        expected[y * 16 + x] = Pixel(x, y, firstWritten && x < 10 ? 2 : 1);
                int32_t args[2][4] = {{first.Left, first.Top, first.Right, first.Bottom},
                                      {second.Left, second.Top, second.Right, second.Bottom}};
                const bool written[2] = {firstWritten, secondWritten};
                for (int i = 0; i < 2; ++i) {
                    uint32_t pitch = 0;
                    uint8_t* at = staging.DirectBegin(args[i], &pitch);
                    ASSERT_NE(at, nullptr);
                    const Rect r = i == 0 ? first : second;
                    const uint32_t row = static_cast<uint32_t>(r.Right - r.Left) * 4;
                    const std::vector<uint8_t> source = Source(r, row, static_cast<uint8_t>(2 + i));
                    if (!written[i])
                        continue;
                    for (int32_t y = 0; y < r.Bottom - r.Top; ++y)
                        std::memcpy(at + static_cast<size_t>(y) * pitch,
                                    &source[static_cast<size_t>(y) * row], row);
                    for (int32_t y = r.Top; y < r.Bottom; ++y)
                        for (int32_t x = r.Left; x < r.Right; ++x)
                            expected[y * 16 + x] = Pixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                                         static_cast<uint8_t>(2 + i));
                }
                for (const int i : secondEndsFirst ? std::vector<int>{1, 0} : std::vector<int>{0, 1})
                    EXPECT_TRUE(staging.DirectEnd(args[i], written[i]));
                staging.DirtyCommit();
                std::vector<uint32_t> front(16 * 8);
                staging.UploadRun([&](const KVFrameBufferStaging::Upload& upload) {
                    std::memcpy(front.data(), upload.Pixels, front.size() * 4);
                });
                EXPECT_EQ(front, expected);
            }
        }
    }
}

TEST(KVFrameBufferStaging, FourThreadsWriteDisjointRectanglesInParallel) {
    constexpr int32_t kWidth = 256;
    constexpr int32_t kHeight = 128;
    KVFrameBufferStaging staging;
    ASSERT_TRUE(staging.SizeSet(kWidth, kHeight));
    const Rect quadrants[4] = {{0, 0, kWidth / 2, kHeight / 2},
                               {kWidth / 2, 0, kWidth, kHeight / 2},
                               {0, kHeight / 2, kWidth / 2, kHeight},
                               {kWidth / 2, kHeight / 2, kWidth, kHeight}};
    for (uint8_t frame = 1; frame <= 20; ++frame) {
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i) {
            workers.emplace_back([&, i] {
                const Rect& r = quadrants[i];
                const int32_t rect[4] = {r.Left, r.Top, r.Right, r.Bottom};
                if (i % 2 == 0) {
                    const uint32_t pitch = static_cast<uint32_t>(r.Right - r.Left) * 4 + 12;
                    ASSERT_TRUE(staging.PartialUpdate(Source(r, pitch, frame).data(), pitch, rect));
                } else {
                    uint32_t pitch = 0;
                    uint8_t* at = staging.DirectBegin(rect, &pitch);
                    ASSERT_NE(at, nullptr);
                    const uint32_t row = static_cast<uint32_t>(r.Right - r.Left) * 4;
                    const std::vector<uint8_t> source = Source(r, row, frame);
                    for (int32_t y = 0; y < r.Bottom - r.Top; ++y)
                        std::memcpy(at + static_cast<size_t>(y) * pitch,
                                    &source[static_cast<size_t>(y) * row], row);
                    staging.DirectEnd(rect, true);
                }
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        staging.DirtyCommit();
        const std::vector<Rect> rects = TakeUpload(staging);
        EXPECT_EQ(rects.size(), frame == 1 ? 1u : 4u);
        for (const Rect& r : quadrants)
            EXPECT_TRUE(Holds(staging, r, frame));
    }
    uint32_t width = 0;
    uint32_t height = 0;
    const std::vector<uint8_t> copy = staging.CopyGet(&width, &height);
    ASSERT_EQ(copy.size(), size_t{kWidth} * kHeight * 4);
    uint32_t last = 0;
    std::memcpy(&last, &copy[copy.size() - 4], 4);
    EXPECT_EQ(last, Pixel(kWidth - 1, kHeight - 1, 20));
}

} // namespace
