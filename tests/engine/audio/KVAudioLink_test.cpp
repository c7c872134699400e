// test-labels: net audio
// The audio link with the real renderer on ALSA: what the fake server sends reaches the default device
// byte for byte (its file plugin keeps what it played), and without a sound card no link opens.
#include "core/discovery/KVDiscoveryEntry.h"
#include "core/session/KVNetClient.h"
#include "core/settings/KVSettings.h"
#include "engine/audio/KVAudioRenderer.h"
#include "support/KVFakeServer.h"
#include "support/KVTestAlsa.h"
#include "support/KVTestLog.h"
#include "support/KVTestServerFlags.h"
#include "support/KVTestSettings.h"
#include "support/KVTestTime.h"
#include "support/KVTestWatchdog.h"
#include "support/KVUiTestApp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitMs = 10000;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr char kInstanceId[] = "{0F8FAD5B-D9CB-469F-A165-70867728950E}";

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return bytes;
}

class KVAudioLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Flags.Flags[kLoopback] = KV_SERVER_FLAG_AUDIO;
        Client().AudioOutputSet(std::make_shared<KVAudioRenderer>());
        KVFakeServerOptions options;
        options.Port = 0;
        m_Server = std::make_unique<KVFakeServer>(options);
        ASSERT_TRUE(m_Server->Start());
        KVNetSocketStream::PortOverrideSet(m_Server->Port());
    }
    void TearDown() override {
        Client().Shutdown();
        Client().AudioOutputSet(nullptr);
        m_Server->Stop();
        KVNetSocketStream::PortOverrideSet(0);
    }
    static KVNetClient& Client() { return KVNetClient::GetInstance(); }

    KVTestWatchdog m_Dog{"the audio link test", 3 * kWaitMs};
    KVTestSettings m_Settings;
    KVTestServerFlags m_Flags;
    std::unique_ptr<KVFakeServer> m_Server;
};

TEST_F(KVAudioLinkTest, ServerAudioPlaysOnTheDefaultDevice) {
    KVTestAlsa alsa(KVTestAlsa::Device::File);
    Client().AudioConnect(kLoopback, kInstanceId, "");
    std::shared_ptr<KVFakeConnection> link = m_Server->WaitForConnection(kWaitMs);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->WaitForConnectRequest(kWaitMs));
    EXPECT_TRUE(KVTestPollUntil([] { return KVSettings::AudioStreamingIsActiveGet(); }, kWaitMs));
    // 10 ms packets, as a server sends them, and one of a whole second; then the server ends audio, which
    // the receive thread reads after all of them.
    std::vector<uint8_t> sent;
    for (const size_t frames : {480, 480, 48000}) {
        const std::vector<uint8_t> pcm = Pattern(frames * 4, static_cast<uint8_t>(sent.size()));
        ASSERT_TRUE(link->SendAudio(pcm));
        sent.insert(sent.end(), pcm.begin(), pcm.end());
    }
    ASSERT_TRUE(link->SendDisconnect());
    ASSERT_TRUE(Client().m_ThreadTaskLoopNetAudioReceiver.Wait(kWaitMs));
    EXPECT_FALSE(KVSettings::AudioStreamingIsActiveGet());
    EXPECT_EQ(alsa.Played(), sent);
    EXPECT_TRUE(link->WaitForPeerClosed(kWaitMs));
}

TEST_F(KVAudioLinkTest, NoSoundCardNoLink) {
    KVTestAlsa alsa(KVTestAlsa::Device::Missing);
    KVTestLog log;
    Client().AudioConnect(kLoopback, kInstanceId, "");
    ASSERT_TRUE(Client().m_TaskQueueNetAudioTransmitter.WaitIdle(kWaitMs));
    EXPECT_TRUE(log.Contains("KVNetClient::AudioConnect KVAudioRenderer::EnumerateSpeakers failed! "
                             "Disregarding audio connection\n"));
    EXPECT_EQ(m_Server->ConnectionCount(), 0u);
    EXPECT_EQ(Client().m_AudioConnected.load(), 0);
}

} // namespace
