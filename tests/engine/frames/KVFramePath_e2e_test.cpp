// test-labels: e2e
// The frame path end to end: the scripted server sends raw, JPEG and H.264 frames over a real session;
// the receiver queues them, the processor spreads them over its decoders into the renderer's frame
// buffer and acknowledges each frame on the display link.
#include "core/frames/KVQueueScreenUpdates.h"
#include "core/fstm/KVFstm.h"
#include "core/net/KVNetSocketStream.h"
#include "core/protocol/KVNetProtocol.h"
#include "core/session/KVNetClient.h"
#include "core/session/KVNetEvents.h"
#include "core/threads/JXThreadTaskLoop.h"
#include "engine/frames/KVTaskLoopedFrameBufferProcessor.h"
#include "support/KVFakeServer.h"
#include "support/KVTestSettings.h"
#include "support/KVTestTime.h"
#include "support/frames/KVTestMedia.h"
#include "support/frames/KVTestRenderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

constexpr int kWaitMs = 10000;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 64;
constexpr uint32_t kBand = kHeight / 4;

// One solid colour per band, a different set per frame: colours that survive compression.
KVTestPicture Bands(uint32_t frame) {
    KVTestPicture p{kWidth, kHeight, std::vector<uint8_t>(size_t{kWidth} * kHeight * 4)};
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* px = p.Bgra.data() + (size_t{y} * kWidth + x) * 4;
            const uint32_t band = y / kBand;
            px[0] = uint8_t(40 + 50 * band + 20 * frame);
            px[1] = uint8_t(200 - 40 * band);
            px[2] = uint8_t(90 + 30 * frame);
            px[3] = 0xFF;
        }
    return p;
}

class KVFramePathE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (m_Settings.Directory() + "/data").c_str(), 1);
        KVNetEventSinkSet([this](int32_t e) {
            std::lock_guard<std::mutex> l(m_Lock);
            m_Events.push_back(e);
            m_Cond.notify_all();
        });
        KVNetClient::GetInstance().NativeSizeSourceSet([](uint32_t& w, uint32_t& h) {
            w = kWidth;
            h = kHeight;
            return true;
        });
        KVFakeServerOptions options;
        options.Port = 0;
        m_Server = std::make_unique<KVFakeServer>(options);
        ASSERT_TRUE(m_Server->Start());
        KVNetSocketStream::PortOverrideSet(m_Server->Port());
    }

    void TearDown() override {
        ProcessorStop();
        KVNetClient::GetInstance().Shutdown();
        KVNetEventSinkSet({});
        m_Server->Stop();
        KVNetSocketStream::PortOverrideSet(0);
        KVQueueScreenUpdates::GetInstance().Clear();
    }

    bool EventSeen(int32_t event) {
        std::unique_lock<std::mutex> l(m_Lock);
        return KVTestWaitFor(m_Cond, l, kWaitMs, [&] {
            return std::find(m_Events.begin(), m_Events.end(), event) != m_Events.end();
        });
    }

    void ProcessorStop() {
        if (!m_Thread)
            return;
        m_Processor->RequestExit();
        EXPECT_TRUE(m_Thread->Wait(kWaitMs));
        m_Thread->Close();
        m_Thread.reset();
    }

    void SendFrame(uint32_t compression, const std::vector<std::vector<uint8_t>>& payloads) {
        for (uint32_t i = 0; i < 4; ++i)
            ASSERT_TRUE(m_Link->SendFrameBuffer(
                KVFakeFragment::Band(kWidth, kHeight, int32_t(i), 4, compression, compression == 0 ? 0 : 90),
                payloads[i]));
    }

    // The frame buffer against a picture, within the tolerance.
    int Difference(const KVTestPicture& picture) {
        const std::vector<uint8_t> pixels = m_Renderer->PixelsGet();
        return KVTestMaxDifference(picture, pixels.data(), kWidth * 4);
    }

    KVTestSettings m_Settings;
    std::unique_ptr<KVFakeServer> m_Server;
    std::shared_ptr<KVFakeConnection> m_Link;
    std::shared_ptr<KVTestRenderer> m_Renderer = std::make_shared<KVTestRenderer>();
    std::unique_ptr<KVTaskLoopedFrameBufferProcessor> m_Processor;
    std::unique_ptr<JXThreadTaskLoop> m_Thread;
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    std::vector<int32_t> m_Events;
};

} // namespace

TEST_F(KVFramePathE2E, RawJpegAndH264FramesAreDrawnAndAcknowledged) {
    KVNetClient& client = KVNetClient::GetInstance();
    client.Connect(kLoopback, "");
    ASSERT_TRUE(EventSeen(KV_FSTM_EVENT_SERVER_CONNECTED));
    m_Link = m_Server->WaitForConnection(kWaitMs);
    ASSERT_TRUE(m_Link);
    ASSERT_TRUE(client.Start("{00000000-1111-2222-3333-444444444444}"));
    ASSERT_TRUE(m_Link->WaitForConnectRequest(kWaitMs));

    // The processor as the display page runs it, acknowledging through the session.
    m_Processor = std::make_unique<KVTaskLoopedFrameBufferProcessor>(m_Renderer);
    m_Processor->DisplayMessageSinkSet([](int32_t, uint64_t, int64_t) {});
    m_Processor->StartPrepare();
    m_Thread = std::make_unique<JXThreadTaskLoop>();
    ASSERT_TRUE(m_Thread->Start(m_Processor.get()));

    // Raw: drawn exactly.
    const KVTestPicture raw = Bands(0);
    std::vector<std::vector<uint8_t>> rawBands;
    for (uint32_t i = 0; i < 4; ++i)
        rawBands.push_back(KVTestBand(raw, i * kBand, kBand).Bgra);
    SendFrame(KV_COMPRESSION_OFF, rawBands);
    ASSERT_TRUE(m_Renderer->WaitForPresents(1, kWaitMs));
    EXPECT_EQ(m_Renderer->PixelsGet(), raw.Bgra);

    // JPEG: within the tolerance.
    const KVTestPicture jpegPicture = Bands(1);
    SendFrame(KV_COMPRESSION_JPEG, KVTestJpegBands(jpegPicture, 4, 90));
    ASSERT_TRUE(m_Renderer->WaitForPresents(2, kWaitMs));
    EXPECT_LE(Difference(jpegPicture), 4);

    // H.264: one stream per band, an IDR frame and then a P-frame.
    std::vector<std::unique_ptr<KVTestH264Encoder>> encoders;
    for (uint32_t i = 0; i < 4; ++i)
        encoders.push_back(std::make_unique<KVTestH264Encoder>(kWidth, kBand));
    KVTestPicture h264Picture;
    for (uint32_t frame = 2; frame < 4; ++frame) {
        h264Picture = Bands(frame);
        std::vector<std::vector<uint8_t>> units;
        for (uint32_t i = 0; i < 4; ++i) {
            auto out = encoders[i]->Encode(KVTestBand(h264Picture, i * kBand, kBand));
            ASSERT_EQ(out.size(), 1u);
            units.push_back(out[0]);
        }
        SendFrame(KV_COMPRESSION_H264, units);
        ASSERT_TRUE(m_Renderer->WaitForPresents(frame + 1, kWaitMs));
        EXPECT_LE(Difference(h264Picture), 6) << "frame " << frame;
    }
    EXPECT_EQ(m_Renderer->PresentsGet(), (std::vector<uint32_t>{4, 4, 4, 4}));
    EXPECT_EQ(m_Renderer->FaultCountGet(), 0u);

    // With the processor stopped, a packet queued after its acknowledgements marks the end of them: the
    // server then has one per frame, each a bare header of type 7.
    ProcessorStop();
    client.PacketSend(KVNetProtocol::PacketCreatePingReply());
    ASSERT_TRUE(m_Link->WaitForPacket(KV_PACKET_TYPE_PING, kWaitMs));
    EXPECT_EQ(m_Link->PacketCount(KV_PACKET_TYPE_FRAME_ACK), 4u);
    for (const KVFakePacket& p : m_Link->Packets()) {
        if (p.HeaderType != KV_PACKET_TYPE_FRAME_ACK)
            continue;
        EXPECT_EQ(p.ByteCount, 0u);
        EXPECT_TRUE(p.HeaderZero(4, KV_FAKE_HEADER_SIZE));
    }
}
