// test-labels: unit
// The frame-buffer processor with a recording renderer and raw fragments: how packets and markers become
// draws, presents and acknowledgements; the resolution message; start, exit and restart on its thread;
// a decoder never given a new fragment while it is still at work; and the decoders' spin.
#include "core/threads/JXThreadTaskLoop.h"
#include "core/uibridge/KVUiMessages.h"
#include "engine/frames/KVTaskLoopedFrameBufferProcessor.h"
#include "support/KVTestCpus.h"
#include "support/KVTestLog.h"
#include "support/frames/KVTestFramePacket.h"
#include "support/frames/KVTestRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitMs = 10000;
constexpr int32_t kWidth = 32;
constexpr int32_t kHeight = 16;

struct Message {
    int32_t code;
    uint64_t wParam;
    int64_t lParam;
    bool operator==(const Message&) const = default;
};

// One raw fragment: rows of kWidth x 4 over the rectangle, filled from the seed.
std::unique_ptr<KVPacketBuffer> Fragment(int16_t fragmentCount, uint32_t fragmentInfo, KVRect rect = {},
                                         uint8_t seed = 1, uint32_t compression = KV_COMPRESSION_OFF,
                                         int32_t width = kWidth, int32_t height = kHeight) {
    KVPacketFrameBuffer f;
    f.Width = width;
    f.Height = height;
    f.PitchInBytes = width * 4;
    f.PartialUpdateRect = rect;
    f.CompressionType = compression;
    f.FragmentCount = fragmentCount;
    f.FragmentInfo = fragmentInfo;
    const int32_t rows = rect == KVRect{} ? height : rect.bottom - rect.top;
    std::vector<uint8_t> payload(size_t(width) * 4 * size_t(rows));
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(seed * 31 + i);
    return KVTestFramePacket(f, payload);
}

class KVTaskLoopedFrameBufferProcessorTest : public ::testing::Test {
protected:
    void SetUp() override { Build(); }
    void TearDown() override {
        if (m_Thread) {
            m_Processor->RequestExit();
            EXPECT_TRUE(m_Thread->Wait(kWaitMs));
            m_Thread->Close();
        }
    }

    void Build(KVTestRendererOptions options = {}) {
        m_Renderer = std::make_shared<KVTestRenderer>(options);
        m_Processor = std::make_unique<KVTaskLoopedFrameBufferProcessor>(m_Renderer, m_Queue);
        m_Processor->AckSinkSet([this](const KVPacketHeader& header) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Acks.push_back(header);
        });
        m_Processor->DisplayMessageSinkSet([this](int32_t code, uint64_t wParam, int64_t lParam) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Messages.push_back({code, wParam, lParam});
        });
    }

    // Handles what is queued on this thread, as the processor's thread would, and ends.
    void HandleQueued() {
        ASSERT_TRUE(m_Processor->OnEntry());
        EXPECT_TRUE(m_Processor->OnExecute());
        m_Processor->OnExit();
    }

    void ThreadStart() {
        m_Thread = std::make_unique<JXThreadTaskLoop>();
        m_Processor->StartPrepare();
        ASSERT_TRUE(m_Thread->Start(m_Processor.get()));
    }

    size_t AckCount() {
        std::lock_guard<std::mutex> lock(m_Lock);
        const KVPacketHeader expected = [] {
            KVPacketHeader h;
            h.HeaderTypeSet(KV_PACKET_TYPE_FRAME_ACK);
            return h;
        }();
        for (const KVPacketHeader& h : m_Acks)
            EXPECT_EQ(h, expected);
        return m_Acks.size();
    }

    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Messages;
    }

    KVQueueScreenUpdates m_Queue;
    std::shared_ptr<KVTestRenderer> m_Renderer;
    std::unique_ptr<KVTaskLoopedFrameBufferProcessor> m_Processor;
    std::unique_ptr<JXThreadTaskLoop> m_Thread;
    std::mutex m_Lock;
    std::vector<KVPacketHeader> m_Acks;
    std::vector<Message> m_Messages;
};

} // namespace

void PrintTo(const KVRect& r, std::ostream* os) {
    *os << r.left << "/" << r.top << "/" << r.right << "/" << r.bottom;
}

TEST_F(KVTaskLoopedFrameBufferProcessorTest, SequencesOfFragmentsAndMarkers) {
    // 'F': a fragment (FragmentInfo 1), 'f': one with FragmentInfo 0, '2': FragmentCount 2, '5' and '-':
    // FragmentCount 5 and -1, 'c': compression 6, 't': another packet type, 'R' and 'P': the markers.
    struct Case {
        const char* name;
        const char* items;
        std::vector<uint32_t> presents;
        size_t acks;
        size_t draws;
        size_t sizeSets;
        const char* log;
    };
    const Case cases[] = {
        {"four fragments are one frame", "FFFF", {4}, 1, 4, 4, nullptr},
        {"FragmentInfo 0: every fragment a frame", "fff", {1, 1, 1}, 3, 3, 3, nullptr},
        {"three frames of four", "FFFFFFFFFFFF", {4, 4, 4}, 3, 12, 12, nullptr},
        {"resync after the first fragment", "FRFFFF", {4}, 2, 5, 5, nullptr},
        {"FragmentCount 2", "22", {2}, 1, 2, 2, nullptr},
        {"FragmentCount 5 is dropped", "5", {}, 0, 0, 1, "FragmentCount unknown 5\n"},
        {"FragmentCount -1 is dropped", "-", {}, 0, 0, 1, "FragmentCount unknown -1\n"},
        {"compression 6 is dropped after the size",
         "c",
         {},
         0,
         0,
         1,
         "KVTaskLoopedFrameBufferProcessor::PrivateOnScreenUpdateAvailable failed! "
         "pHeader->u.FrameBuffer.CompressionType unknown 6\n"},
        {"a dropped fragment does not count", "FFcFF", {4}, 1, 4, 5, nullptr},
        {"another packet type is dropped",
         "t",
         {},
         0,
         0,
         0,
         "KVTaskLoopedFrameBufferProcessor::PrivateOnScreenUpdateAvailable failed! pHeader->HeaderType "
         "unknown 1\n"},
        {"present marker", "P", {0}, 0, 0, 0, nullptr},
        {"a frame left unfinished is acknowledged with the next", "FFRFFFF", {4}, 2, 6, 6, nullptr},
    };
    for (const Case& c : cases) {
        KVTestLog log;
        Build();
        m_Acks.clear();
        for (const char* p = c.items; *p != 0; ++p) {
            switch (*p) {
            case 'F':
                m_Queue.Push(Fragment(0, 1));
                break;
            case 'f':
                m_Queue.Push(Fragment(0, 0));
                break;
            case '2':
                m_Queue.Push(Fragment(2, 0));
                break;
            case '5':
                m_Queue.Push(Fragment(5, 0));
                break;
            case '-':
                m_Queue.Push(Fragment(-1, 1));
                break;
            case 'c':
                m_Queue.Push(Fragment(0, 1, {}, 1, 6));
                break;
            case 't':
                m_Queue.Push(KVTestPacketOfType(KV_PACKET_TYPE_PING));
                break;
            case 'R':
                m_Queue.Push(KV_SCREEN_UPDATE_RESYNC);
                break;
            case 'P':
                m_Queue.Push(KV_SCREEN_UPDATE_PRESENT);
                break;
            }
        }
        HandleQueued();
        EXPECT_EQ(m_Queue.Count(), 0u) << c.name;
        EXPECT_EQ(m_Renderer->PresentsGet(), c.presents) << c.name;
        EXPECT_EQ(AckCount(), c.acks) << c.name;
        EXPECT_EQ(m_Renderer->DrawsGet().size(), c.draws) << c.name;
        EXPECT_EQ(m_Renderer->SizeSetsGet().size(), c.sizeSets) << c.name;
        EXPECT_EQ(m_Renderer->FaultCountGet(), 0u) << c.name;
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Contains(c.log)) << c.name;
        }
    }
}

TEST_F(KVTaskLoopedFrameBufferProcessorTest, ResolutionChangeIsReportedOncePerSize) {
    m_Queue.Push(Fragment(0, 0));
    m_Queue.Push(Fragment(0, 0));
    m_Queue.Push(Fragment(0, 0, {}, 1, 0, 48, 8));
    HandleQueued();
    EXPECT_EQ(Messages(), (std::vector<Message>{{KV_MSG_RESOLUTION_CHANGED, 32, 16},
                                                {KV_MSG_RESOLUTION_CHANGED, 48, 8}}));
    // The last size lives in the queue: a new processor does not report it again.
    m_Messages.clear();
    Build();
    m_Queue.Push(Fragment(0, 0, {}, 1, 0, 48, 8));
    m_Queue.Push(Fragment(0, 0));
    HandleQueued();
    EXPECT_EQ(Messages(), (std::vector<Message>{{KV_MSG_RESOLUTION_CHANGED, 32, 16}}));
    EXPECT_EQ(m_Renderer->SizeSetsGet(), (std::vector<std::pair<uint32_t, uint32_t>>{{48, 8}, {32, 16}}));
}

TEST_F(KVTaskLoopedFrameBufferProcessorTest, ItemsQueuedBeforeTheStartAreHandledInOrder) {
    m_Queue.Push(Fragment(0, 0, {}, 1, 0, 48, 8));
    m_Queue.Push(KV_SCREEN_UPDATE_PRESENT);
    m_Queue.Push(Fragment(0, 0));
    ThreadStart();
    ASSERT_TRUE(m_Renderer->WaitForPresents(3, kWaitMs));
    EXPECT_EQ(m_Renderer->PresentsGet(), (std::vector<uint32_t>{1, 0, 1}));
    EXPECT_EQ(m_Renderer->SizeSetsGet(), (std::vector<std::pair<uint32_t, uint32_t>>{{48, 8}, {32, 16}}));
}

TEST_F(KVTaskLoopedFrameBufferProcessorTest, ExitWhileWaitingAndRestart) {
    ThreadStart();
    m_Queue.Push(Fragment(0, 0));
    ASSERT_TRUE(m_Renderer->WaitForPresents(1, kWaitMs));
    // Waiting for work now: the exit request ends the thread, and a Present waiting for the picture
    // (which a UI thread joining this one could never paint) is cancelled.
    EXPECT_FALSE(m_Renderer->PresentWaitCancelledGet());
    m_Processor->RequestExit();
    EXPECT_TRUE(m_Renderer->PresentWaitCancelledGet());
    ASSERT_TRUE(m_Thread->Wait(kWaitMs));
    m_Thread->Close();

    // What arrives while no processor runs waits for the next start.
    m_Queue.Push(Fragment(0, 0));
    m_Queue.Push(Fragment(0, 0));
    EXPECT_EQ(m_Renderer->PresentsGet().size(), 1u);
    m_Processor->StartPrepare();
    EXPECT_FALSE(m_Renderer->PresentWaitCancelledGet());
    ASSERT_TRUE(m_Thread->Start(m_Processor.get()));
    ASSERT_TRUE(m_Renderer->WaitForPresents(3, kWaitMs));
    // The acknowledgements follow each present on the processor's thread: all are out once it has ended.
    m_Processor->RequestExit();
    ASSERT_TRUE(m_Thread->Wait(kWaitMs));
    m_Thread->Close();
    m_Thread.reset();
    EXPECT_EQ(AckCount(), 3u);
}

TEST_F(KVTaskLoopedFrameBufferProcessorTest, ExitWinsOverWaitingItems) {
    m_Processor->StartPrepare();
    ASSERT_TRUE(m_Processor->OnEntry());
    m_Queue.Push(Fragment(0, 0));
    m_Processor->RequestExit();
    // Both events are signalled: the exit is seen first and the item stays queued for the next start.
    EXPECT_FALSE(m_Processor->OnExecute());
    m_Processor->OnExit();
    EXPECT_TRUE(m_Renderer->PresentsGet().empty());
    EXPECT_EQ(m_Queue.Count(), 1u);
    m_Processor->StartPrepare();
    HandleQueued();
    EXPECT_EQ(m_Renderer->PresentsGet(), (std::vector<uint32_t>{1}));
}

// A decoder still busy with its fragment must not be handed the next one: with slow draws, a change of
// fragment count or a resync in mid-frame comes back to such a decoder at once. Every fragment has a
// rectangle of its own, so a lost or doubled fragment shows in the draws and in the pixels, and a
// packet freed while in use shows under AddressSanitizer.
TEST_F(KVTaskLoopedFrameBufferProcessorTest, BusyDecoderIsNeverHandedANewFragment) {
    KVTestRendererOptions slow;
    slow.DrawDelay = std::chrono::milliseconds(20);
    struct Sent {
        int16_t count;
        uint32_t info;
        int marker; // 0: a fragment
    };
    struct Case {
        const char* name;
        std::vector<Sent> items;
        std::vector<uint32_t> presents;
        size_t acks;
    };
    const Case cases[] = {
        {"four, then two in mid-frame", {{4, 0, 0}, {4, 0, 0}, {2, 0, 0}, {2, 0, 0}}, {2}, 2},
        {"resync in mid-frame",
         {{0, 1, 0}, {0, 1, 0}, {0, 0, 2}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}},
         {4},
         2},
        // The counter runs on: the four-fragment frame starts at index 1 and completes at its third.
        {"one, then four", {{1, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 0, 0}}, {1, 4}, 1},
    };
    for (const Case& c : cases) {
        Build(slow);
        m_Acks.clear();
        m_Renderer->FrameBufferSizeSet(kWidth, kHeight);
        std::vector<KVRect> rects;
        std::vector<std::vector<uint8_t>> payloads;
        for (const Sent& s : c.items) {
            if (s.marker != 0) {
                m_Queue.Push(static_cast<KV_SCREEN_UPDATE>(s.marker));
                continue;
            }
            const int32_t row = int32_t(rects.size());
            const KVRect rect{0, row, kWidth, row + 1};
            auto packet = Fragment(s.count, s.info, rect, uint8_t(row + 1));
            payloads.emplace_back(packet->Payload(), packet->Payload() + packet->PayloadSize());
            rects.push_back(rect);
            m_Queue.Push(std::move(packet));
        }
        HandleQueued();
        std::vector<KVRect> drawn;
        for (const KVTestDraw& d : m_Renderer->DrawsGet())
            drawn.push_back(d.Rect);
        const auto byTop = [](const KVRect& a, const KVRect& b) { return a.top < b.top; };
        std::sort(drawn.begin(), drawn.end(), byTop);
        EXPECT_EQ(drawn, rects) << c.name;
        const std::vector<uint8_t> pixels = m_Renderer->PixelsGet();
        for (size_t i = 0; i < rects.size(); ++i)
            EXPECT_EQ(std::memcmp(pixels.data() + i * kWidth * 4, payloads[i].data(), kWidth * 4), 0)
                << c.name << i;
        EXPECT_EQ(m_Renderer->PresentsGet(), c.presents) << c.name;
        EXPECT_EQ(AckCount(), c.acks) << c.name;
    }
}

// The receiver may push at any moment; once a processor is gone it must not signal that processor's event.
TEST_F(KVTaskLoopedFrameBufferProcessorTest, QueueNoLongerWakesAProcessorThatIsGone) {
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        while (!stop.load()) {
            m_Queue.Push(KV_SCREEN_UPDATE_RESYNC);
            KVScreenUpdate item;
            m_Queue.TakeFront(item);
        }
    });
    for (int i = 0; i < 50; ++i) {
        KVTaskLoopedFrameBufferProcessor processor(m_Renderer, m_Queue);
        ASSERT_TRUE(processor.OnEntry());
        processor.OnExit();
    }
    stop.store(true);
    pusher.join();
}

// The decoders' workers spin only where this process may use more cores than there are decoders: a thread
// limited to that many cores (as by taskset, on a machine with more) gets no spin.
TEST(KVFrameDecoderSpin, NoneWhereTheUsableCoresAreNoMoreThanTheDecoders) {
    for (size_t cores = 1; cores <= KV_FRAME_DECODER_COUNT; ++cores) {
        std::chrono::microseconds spin{-1};
        ASSERT_TRUE(KVTestOnCpus(cores, [&] { spin = KVFrameDecoderSpinGet(); }));
        EXPECT_EQ(spin.count(), 0) << cores << " cores";
    }
}
