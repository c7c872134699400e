// test-labels: ui gl net tls audio
// The display page's audio toggle against the fake server's audio link: it opens the link to the
// display link's server with that server's stored password, never a second one, and closes it; the
// toggle is offered for servers that announce audio, decided again on every visit.
#include "core/discovery/KVDiscoveryEntry.h"
#include "core/session/KVNetClient.h"
#include "core/session/KVTaskLoopedNetReceiver.h"
#include "core/util/KVUtilInitializeWSA.h"
#include "core/util/KVUtilIpKey.h"
#include "support/KVFakeServer.h"
#include "support/KVTestAudioOutput.h"
#include "support/KVTestServerFlags.h"
#include "support/KVTestWatchdog.h"
#include "ui/main/KVUiTestManager.h"
#include "ui/main/pages/KVPageDisplayTestFixture.h"

#include <QToolButton>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kOther = 0x7F000002;
constexpr char kPassword[] = "00112233445566778899aabbccddeeff";
constexpr int kWaitMs = 10000;

class KVPageDisplayAudioTest : public KVPageDisplayTest {
protected:
    void SetUp() override {
        KVUtilInitializeWSA();
        KVPageDisplayTest::SetUp();
        KVFstm::GetInstance().InstanceIdSet("{00000000-1111-2222-3333-444444444444}");
        KVFakeServerOptions options;
        options.Port = 0;
        options.Tls = true;
        options.PskKey = *KVFakeHexToBytes(std::string(kPassword) + KV_TLS_PSK_PADDING_DEFAULT);
        m_Server = std::make_unique<KVFakeServer>(options);
        ASSERT_TRUE(m_Server->Start());
        KVNetSocketStream::PortOverrideSet(m_Server->Port());
        KVUtilIpKeySet(std::to_string(kLoopback), kPassword);
        m_Flags.Flags[kLoopback] = KV_SERVER_FLAG_AUDIO;
        ServerAddressSet(kLoopback);
        KVNetClient::GetInstance().AudioOutputSet(m_Output);
    }
    void TearDown() override {
        KVNetClient::GetInstance().Shutdown();
        KVNetClient::GetInstance().AudioOutputSet(nullptr);
        m_Server->Stop();
        KVNetSocketStream::PortOverrideSet(0);
        ServerAddressSet(0);
        KVPageDisplayTest::TearDown();
    }

    static void ServerAddressSet(uint32_t ip) {
        KVTaskLoopedNetReceiver::GetInstance().NetSocketStreamGet().RemoteAddress().Set(
            KVIpv4SocketAddress{ip, 0});
    }
    static bool Streaming() { return KVSettings::AudioStreamingIsActiveGet(); }
    // Audio links the server holds open, of all it accepted so far.
    size_t OpenLinks() {
        while (std::shared_ptr<KVFakeConnection> link = m_Server->WaitForConnection(50))
            m_Links.push_back(link);
        size_t open = 0;
        for (const auto& link : m_Links)
            if (!link->PeerClosed())
                ++open;
        return open;
    }
    QToolButton* Toggle() const { return m_Page->Elements().toggleButtonAudio; }

    KVTestWatchdog m_Dog{"the display page's audio toggle", 6 * kWaitMs};
    KVTestServerFlags m_Flags;
    std::shared_ptr<KVTestAudioOutput> m_Output = std::make_shared<KVTestAudioOutput>();
    std::unique_ptr<KVFakeServer> m_Server;
    std::vector<std::shared_ptr<KVFakeConnection>> m_Links;
};

} // namespace

TEST_F(KVPageDisplayAudioTest, ToggleOpensOneLinkWithTheServersPasswordAndClosesIt) {
    KVSettings::AudioOutputEnabled(false);
    Enter();
    ASSERT_TRUE(Toggle()->isVisible());
    ASSERT_FALSE(Toggle()->isChecked());

    Toggle()->click();
    EXPECT_TRUE(KVSettings::AudioOutputEnabledGet());
    // The TLS link comes up only with the password stored for the display link's server.
    std::shared_ptr<KVFakeConnection> link = m_Server->WaitForConnection(kWaitMs);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->WaitForConnectRequest(kWaitMs));
    ASSERT_TRUE(KVUiTestApp::WaitUntil(Streaming, kWaitMs));

    // While audio streams, switching on again starts nothing and stores nothing.
    KVSettings::AudioOutputEnabled(false);
    m_Page->AudioOutputEnabledSet(true);
    EXPECT_FALSE(KVSettings::AudioOutputEnabledGet());
    EXPECT_EQ(m_Server->WaitForConnection(200), nullptr);

    // Off: the link closes and the choice is stored.
    KVSettings::AudioOutputEnabled(true);
    Toggle()->click();
    EXPECT_FALSE(Toggle()->isChecked());
    EXPECT_FALSE(KVSettings::AudioOutputEnabledGet());
    EXPECT_FALSE(Streaming());
    EXPECT_TRUE(KVUiTestApp::WaitUntil([&] { return link->PeerClosed(); }, kWaitMs));
}

TEST_F(KVPageDisplayAudioTest, QuickOffAndOnLeavesOneLink) {
    KVSettings::AudioOutputEnabled(false);
    Enter();
    Toggle()->click();
    Toggle()->click();
    Toggle()->click();
    ASSERT_TRUE(KVSettings::AudioOutputEnabledGet());
    ASSERT_TRUE(KVUiTestApp::WaitUntil(Streaming, kWaitMs));
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return OpenLinks() == 1; }, kWaitMs));
    // Nothing further arrives later.
    KVUiTestApp::WaitUntil([] { return false; }, 300);
    EXPECT_EQ(OpenLinks(), 1u);
}

TEST_F(KVPageDisplayAudioTest, ToggleIsOfferedForTheServerOfEachVisit) {
    KVSettings::AudioOutputEnabled(false);
    Enter();
    EXPECT_TRUE(Toggle()->isVisible());
    Leave();
    // Another server, not in the connect page's list: no toggle on the next visit.
    ServerAddressSet(kOther);
    Enter();
    EXPECT_FALSE(Toggle()->isVisible());
    Leave();
    m_Flags.Flags[kOther] = KV_SERVER_FLAG_AUDIO | KV_SERVER_FLAG_ENCRYPTION;
    Enter();
    EXPECT_TRUE(Toggle()->isVisible());
}
