// test-labels: unit audio
// The audio renderer: the mix-format conversion, the chunked writes into a device buffer of a recording
// endpoint, the mono fold, the state errors and underruns with their log lines, and a round trip through
// ALSA itself, whose file plugin keeps the exact bytes played.
#include "engine/audio/KVAudioEndpointAlsa.h"
#include "engine/audio/KVAudioFormat.h"
#include "engine/audio/KVAudioRenderer.h"
#include "support/KVTestAlsa.h"
#include "support/KVTestLog.h"
#include "support/KVTestWatchdog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

KVAudioFormat Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                     KVAudioSubFormat sub = KVAudioSubFormat::None, uint16_t validBits = 0) {
    KVAudioFormat f;
    f.FormatTag = tag;
    f.Channels = channels;
    f.SamplesPerSec = rate;
    f.BitsPerSample = bits;
    f.BlockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.AvgBytesPerSec = f.BlockAlign * rate;
    f.ValidBitsPerSample = validBits;
    f.SubFormat = sub;
    return f;
}

const KVAudioFormat kStereo16 = Format(KV_AUDIO_FORMAT_TAG_PCM, 2, 48000, 16);

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// A device buffer that plays PlayPerWait frames whenever the renderer waits for room.
struct FakeDevice {
    KVAudioFormat Mix = kStereo16;
    int OpenError = 0;
    int StartError = 0;
    uint32_t BufferFrames = 100;
    uint32_t Padding = 0;
    uint32_t PlayPerWait = 50;
    int WaitSleepMs = 0;           // how long playing PlayPerWait frames takes
    std::function<void()> OnWait;  // called at the end of every wait
    std::deque<int> PaddingErrors; // answered first, one per call
    std::deque<int> WriteErrors;
    bool Speakers = true;

    // What the renderer did.
    KVAudioFormat InitFormat;
    uint32_t InitRate = 0;
    std::vector<uint32_t> WriteFrames;
    std::vector<uint8_t> Written;
    int Recovers = 0;
    int Waits = 0;
    bool Open = false;
};

class FakeEndpoint : public KVAudioEndpoint {
public:
    explicit FakeEndpoint(FakeDevice& device) : d(device) {}
    bool SpeakersPresent() override { return d.Speakers; }
    int Open() override {
        d.Open = d.OpenError == 0;
        return d.OpenError;
    }
    int MixFormatGet(KVAudioFormat& format) override {
        format = d.Mix;
        return 0;
    }
    int Initialize(const KVAudioFormat& format, uint32_t rate) override {
        d.InitFormat = format;
        d.InitRate = rate;
        return 0;
    }
    int BufferSizeGet(uint32_t& frames) override {
        frames = d.BufferFrames;
        return 0;
    }
    int PaddingGet(uint32_t& frames) override {
        if (!d.PaddingErrors.empty()) {
            const int e = d.PaddingErrors.front();
            d.PaddingErrors.pop_front();
            return e;
        }
        frames = d.Padding;
        return 0;
    }
    int Write(const uint8_t* bytes, uint32_t frames) override {
        if (!d.WriteErrors.empty()) {
            const int e = d.WriteErrors.front();
            d.WriteErrors.pop_front();
            return e;
        }
        EXPECT_LE(frames, d.BufferFrames - d.Padding) << "more than the free space";
        d.WriteFrames.push_back(frames);
        d.Written.insert(d.Written.end(), bytes, bytes + frames * d.InitFormat.BlockAlign);
        d.Padding += frames;
        return static_cast<int>(frames);
    }
    int WaitForSpace(int) override {
        ++d.Waits;
        if (d.WaitSleepMs != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(d.WaitSleepMs));
        d.Padding -= std::min(d.Padding, d.PlayPerWait);
        if (d.OnWait)
            d.OnWait();
        return d.PlayPerWait != 0 ? 1 : 0;
    }
    int Recover(int) override {
        ++d.Recovers;
        return 0;
    }
    int Start() override { return d.StartError; }
    int Stop() override { return 0; }
    void Close() override { d.Open = false; }

private:
    FakeDevice& d;
};

class KVAudioRendererTest : public ::testing::Test {
protected:
    KVAudioRenderer::EndpointFactory Factory() {
        return [this] { return std::make_unique<FakeEndpoint>(m_Device); };
    }
    // Initialised and started on the fake device.
    std::unique_ptr<KVAudioRenderer> Playing() {
        auto renderer = std::make_unique<KVAudioRenderer>(Factory());
        renderer->Initialize(48000);
        EXPECT_TRUE(renderer->Start());
        return renderer;
    }

    FakeDevice m_Device;
};

TEST(KVAudioFormat, ConvertsFloatToSixteenBitPcm) {
    struct Case {
        const char* name;
        KVAudioFormat in;
        bool ok;
        KVAudioFormat out;
    };
    const Case cases[] = {
        {"pcm 16 stereo stays", kStereo16, true, kStereo16},
        {"float stereo", Format(KV_AUDIO_FORMAT_TAG_IEEE_FLOAT, 2, 44100, 32), true,
         Format(KV_AUDIO_FORMAT_TAG_PCM, 2, 44100, 16)},
        {"float mono", Format(KV_AUDIO_FORMAT_TAG_IEEE_FLOAT, 1, 96000, 32), true,
         Format(KV_AUDIO_FORMAT_TAG_PCM, 1, 96000, 16)},
        {"extensible float",
         Format(KV_AUDIO_FORMAT_TAG_EXTENSIBLE, 2, 96000, 32, KVAudioSubFormat::IeeeFloat, 32), true,
         Format(KV_AUDIO_FORMAT_TAG_EXTENSIBLE, 2, 96000, 16, KVAudioSubFormat::Pcm, 16)},
        {"extensible pcm stays",
         Format(KV_AUDIO_FORMAT_TAG_EXTENSIBLE, 2, 48000, 24, KVAudioSubFormat::Pcm, 24), true,
         Format(KV_AUDIO_FORMAT_TAG_EXTENSIBLE, 2, 48000, 24, KVAudioSubFormat::Pcm, 24)},
        {"adpcm", Format(2, 2, 48000, 4), false, Format(2, 2, 48000, 4)},
        {"extensible other",
         Format(KV_AUDIO_FORMAT_TAG_EXTENSIBLE, 2, 48000, 16, KVAudioSubFormat::Other, 16), false,
         Format(KV_AUDIO_FORMAT_TAG_EXTENSIBLE, 2, 48000, 16, KVAudioSubFormat::Other, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVAudioFormat f = c.in;
        EXPECT_EQ(KVAudioFormatConvert(f), c.ok);
        EXPECT_TRUE(f == c.out);
    }
}

// The stream is set up in the converted format at the server's rate; a layout that Render cannot feed
// (more than two channels, samples other than 16 bits) is refused instead of played as noise.
TEST_F(KVAudioRendererTest, StreamFormatAndRefusedLayouts) {
    {
        m_Device.Mix = Format(KV_AUDIO_FORMAT_TAG_IEEE_FLOAT, 2, 44100, 32);
        auto renderer = Playing();
        EXPECT_TRUE(m_Device.InitFormat == Format(KV_AUDIO_FORMAT_TAG_PCM, 2, 44100, 16));
        EXPECT_EQ(m_Device.InitRate, 48000u);
    }
    {
        KVTestLog log;
        KVAudioRenderer renderer(Factory());
        renderer.Initialize(0);
        EXPECT_TRUE(
            log.Contains("KVAudioRenderer::PrivateAudioClientInitialize invalid ServerSampleRate:0\n"));
        EXPECT_EQ(m_Device.InitRate, 0u);
    }
    const KVAudioFormat refused[] = {
        Format(KV_AUDIO_FORMAT_TAG_IEEE_FLOAT, 6, 48000, 32),
        Format(KV_AUDIO_FORMAT_TAG_EXTENSIBLE, 2, 48000, 24, KVAudioSubFormat::Pcm, 24),
        Format(2, 2, 48000, 4),
    };
    for (const KVAudioFormat& mix : refused) {
        m_Device.Mix = mix;
        m_Device.Written.clear();
        KVTestLog log;
        auto renderer = Playing();
        EXPECT_TRUE(log.Contains("KVAudioRenderer::PrivateFormatGetAndConvert failed! 0x80070490\n"));
        EXPECT_TRUE(log.Contains("KVAudioRenderer::Initialize failed! PrivateFormatGetAndConvert\n"));
        std::vector<uint8_t> pcm = Pattern(64, 1);
        EXPECT_TRUE(renderer->Render(pcm.data(), pcm.size()));
        EXPECT_TRUE(m_Device.Written.empty());
    }
}

// 200 frames into a buffer of 100 that holds 60: written in chunks that never exceed the free space,
// waiting for the device between them, each chunk exactly the frames copied, the bytes in order.
TEST_F(KVAudioRendererTest, LargePacketIsWrittenInChunks) {
    m_Device.Padding = 60;
    auto renderer = Playing();
    std::vector<uint8_t> pcm = Pattern(200 * 4 + 3, 3); // a trailing partial frame is not played
    const std::vector<uint8_t> sent = pcm;
    EXPECT_TRUE(renderer->Render(pcm.data(), pcm.size()));
    EXPECT_EQ(m_Device.WriteFrames, (std::vector<uint32_t>{40, 50, 50, 50, 10}));
    EXPECT_EQ(m_Device.Written, std::vector<uint8_t>(sent.begin(), sent.begin() + 800));
    EXPECT_EQ(m_Device.Waits, 4);
}

// A one-channel device gets the average of left and right, which never wraps.
TEST_F(KVAudioRendererTest, MonoDeviceGetsTheAverageOfBothChannels) {
    m_Device.Mix = Format(KV_AUDIO_FORMAT_TAG_PCM, 1, 48000, 16);
    auto renderer = Playing();
    const auto le = [](int16_t v) {
        return std::vector<uint8_t>{static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)};
    };
    const std::pair<int16_t, int16_t> frames[] = {{32767, 32767}, {-32768, -32768}, {32767, -32768}, {3, -8}};
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> expected;
    const int16_t averages[] = {32767, -32768, 0, -2};
    for (size_t i = 0; i < 4; ++i) {
        for (int16_t v : {frames[i].first, frames[i].second})
            for (uint8_t b : le(v))
                pcm.push_back(b);
        for (uint8_t b : le(averages[i]))
            expected.push_back(b);
    }
    pcm.push_back(0x7F); // part of a fifth frame
    EXPECT_TRUE(renderer->Render(pcm.data(), pcm.size()));
    EXPECT_EQ(m_Device.WriteFrames, (std::vector<uint32_t>{4}));
    EXPECT_EQ(m_Device.Written, expected);
}

TEST_F(KVAudioRendererTest, StateErrorsAreLogged) {
    {
        KVTestLog log;
        auto renderer = Playing();
        EXPECT_FALSE(renderer->Start());
        EXPECT_TRUE(log.Contains("KVAudioRenderer::Start failed! Already Started!\n"));
        renderer->Stop();
        log.Clear();
        renderer->Stop();
        EXPECT_TRUE(log.Contains("KVAudioRenderer::Stop failed! Already Stopped!\n"));
    }
    {
        // The device cannot be opened: Start fails, Render returns at once.
        m_Device.OpenError = -ENOENT;
        KVTestLog log;
        KVAudioRenderer renderer(Factory());
        renderer.Initialize(48000);
        EXPECT_TRUE(log.Contains("KVAudioRenderer::ActivateCompleted failed! hActivateResult: 0xfffffffe\n"));
        EXPECT_TRUE(
            log.Contains("KVAudioRenderer::Initialize failed! PrivateAudioInterfaceInitializeAsync\n"));
        EXPECT_FALSE(renderer.Start());
        std::vector<uint8_t> pcm = Pattern(16, 1);
        EXPECT_TRUE(renderer.Render(pcm.data(), pcm.size()));
        EXPECT_TRUE(m_Device.Written.empty());
        m_Device.OpenError = 0;
    }
    {
        m_Device.StartError = -EBADFD;
        KVTestLog log;
        KVAudioRenderer renderer(Factory());
        renderer.Initialize(48000);
        EXPECT_FALSE(renderer.Start());
        EXPECT_TRUE(log.Contains("KVAudioRenderer::Start failed! m_pAudioClient->Start 0xffffffb3 File "
                                 "descriptor in bad state\n"));
    }
}

// An underrun, reported by the padding or by a write, is recovered and the packet still plays; any other
// write error drops the rest of this packet only.
TEST_F(KVAudioRendererTest, UnderrunsAreRecoveredAndOtherErrorsDropThePacket) {
    auto renderer = Playing();
    m_Device.PaddingErrors = {-EPIPE};
    m_Device.WriteErrors = {-EPIPE};
    std::vector<uint8_t> pcm = Pattern(40, 1);
    const std::vector<uint8_t> sent = pcm;
    EXPECT_TRUE(renderer->Render(pcm.data(), pcm.size()));
    EXPECT_EQ(m_Device.Recovers, 2);
    EXPECT_EQ(m_Device.Written, sent);

    m_Device.Written.clear();
    m_Device.WriteErrors = {-EIO};
    KVTestLog log;
    EXPECT_TRUE(renderer->Render(pcm.data(), pcm.size()));
    EXPECT_TRUE(m_Device.Written.empty());
    EXPECT_TRUE(log.Contains(
        "KVAudioRenderer::PrivateRender failed! pRenderClient->GetBuffer 0xfffffffb Input/output error\n"));
    EXPECT_TRUE(log.Contains("KVAudioRenderer::Render failed! PrivateRender\n"));
    EXPECT_TRUE(renderer->Render(pcm.data(), pcm.size()));
    EXPECT_EQ(m_Device.Written, sent);
}

// A device that plays nothing holds a packet only for a bounded wait, then drops the rest.
TEST_F(KVAudioRendererTest, StalledDeviceDropsTheRest) {
    m_Device.PlayPerWait = 0;
    m_Device.Padding = 90;
    auto renderer = Playing();
    KVTestLog log;
    std::vector<uint8_t> pcm = Pattern(400, 1);
    EXPECT_TRUE(renderer->Render(pcm.data(), pcm.size()));
    EXPECT_EQ(m_Device.WriteFrames, (std::vector<uint32_t>{10}));
    EXPECT_TRUE(log.Contains("Connection timed out"));
}

// A device that plays slowly but steadily gets the whole of a packet that takes it far longer than the
// bound to play: the bound is on waiting without progress, not on the packet.
TEST_F(KVAudioRendererTest, SlowButSteadyDevicePlaysTheWholePacket) {
    m_Device.WaitSleepMs = 20; // 50 frames per 20 ms: about 0.8 s for this packet
    auto renderer = Playing();
    KVTestLog log;
    std::vector<uint8_t> pcm = Pattern(2000 * 4, 2);
    const std::vector<uint8_t> sent = pcm;
    EXPECT_TRUE(renderer->Render(pcm.data(), pcm.size()));
    EXPECT_EQ(m_Device.Written, sent);
    EXPECT_FALSE(log.Contains("Connection timed out")) << ::testing::PrintToString(log.Messages());
}

// An abort (the link is ending) ends a packet in progress at its next wait for room, however much of it
// is left (here most of the largest packet the link takes), and without an error line; a cleared abort
// plays in full again.
TEST_F(KVAudioRendererTest, AbortEndsALongPacket) {
    auto renderer = Playing();
    m_Device.OnWait = [&] {
        if (m_Device.Waits == 3)
            renderer->RenderAbort();
    };
    KVTestLog log;
    std::vector<uint8_t> pcm = Pattern(1u << 20, 4);
    {
        KVTestWatchdog dog("Render after an abort", 10000);
        EXPECT_TRUE(renderer->Render(pcm.data(), pcm.size()));
    }
    // The 100 frames that fit at once, then 50 after each of the 3 waits.
    EXPECT_EQ(m_Device.Written.size(), (100u + 3u * 50u) * 4u);
    EXPECT_TRUE(log.Messages().empty()) << ::testing::PrintToString(log.Messages());

    renderer->RenderAbortClear();
    m_Device.Written.clear();
    pcm = Pattern(400 * 4, 5);
    const std::vector<uint8_t> sent = pcm;
    EXPECT_TRUE(renderer->Render(pcm.data(), pcm.size()));
    EXPECT_EQ(m_Device.Written, sent);
}

// The real ALSA path: the default device through the plug layer into the file plugin, which keeps every
// byte played.
TEST(KVAudioRendererAlsa, PlaysTheExactBytesOnTheDefaultDevice) {
    KVTestAlsa alsa(KVTestAlsa::Device::File);
    KVAudioRenderer renderer;
    EXPECT_TRUE(renderer.EnumerateSpeakers());
    renderer.Initialize(48000);
    EXPECT_TRUE(renderer.FormatGet() == kStereo16);
    ASSERT_TRUE(renderer.Start());
    std::vector<uint8_t> sent;
    // Together far more than the buffer holds.
    for (uint8_t seed : {1, 2, 3}) {
        std::vector<uint8_t> pcm = Pattern(4800 * 4, seed);
        sent.insert(sent.end(), pcm.begin(), pcm.end());
        EXPECT_TRUE(renderer.Render(pcm.data(), pcm.size()));
    }
    renderer.Stop();
    renderer.Release();
    EXPECT_EQ(alsa.Played(), sent);
}

// No card: no speakers, and a renderer on it fails with ALSA's own error text.
TEST(KVAudioRendererAlsa, NoCardMeansNoSpeakers) {
    KVTestAlsa alsa(KVTestAlsa::Device::Missing);
    KVAudioRenderer renderer;
    EXPECT_FALSE(renderer.EnumerateSpeakers());
    KVTestLog log;
    renderer.Initialize(48000);
    EXPECT_TRUE(log.Contains("KVAudioRenderer::Initialize failed! PrivateAudioInterfaceInitializeAsync\n"));
    EXPECT_FALSE(renderer.Start());
    renderer.Stop();
    EXPECT_TRUE(log.Contains("KVAudioRenderer::Stop failed! Already Stopped!\n"));
}

} // namespace
