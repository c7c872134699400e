// test-labels: net tls audio
// The audio link against the fake server, with a recording audio output in place of the sound card: the
// gates before it opens, the audio connect request, the packets that keep or end it, both ends of a
// disconnect, and that two audio links never overlap.
#include "core/discovery/KVDiscoveryEntry.h"
#include "core/fstm/KVFstm.h"
#include "core/protocol/KVNetProtocol.h"
#include "core/session/KVAudioOutput.h"
#include "core/session/KVFstmConnectionActions.h"
#include "core/session/KVNetClient.h"
#include "core/session/KVNetEvents.h"
#include "core/settings/KVSettings.h"
#include "core/util/KVUtilInitializeWSA.h"
#include "core/util/KVUtilIpKey.h"
#include "support/KVFakeServer.h"
#include "support/KVTestAudioOutput.h"
#include "support/KVTestLog.h"
#include "support/KVTestLoopback.h"
#include "support/KVTestServerFlags.h"
#include "support/KVTestSettings.h"
#include "support/KVTestTempDir.h"
#include "support/KVTestTime.h"
#include "support/KVTestWatchdog.h"
#include "support/KVUiTestApp.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitMs = 10000;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr char kInstanceId[] = "{00000000-1111-2222-3333-444444444444}";
constexpr char kPassword[] = "0123456789abcdef";

// Polls until done() holds; false after the time-out.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
    return KVTestPollUntil(done, timeoutMs);
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

std::string HostName() {
    char name[256] = {};
    gethostname(name, sizeof(name) - 1);
    std::string text(name);
    return text.substr(0, text.find('.'));
}

class KVNetClientAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As at start-up: a write to a closed peer must not end the process.
        KVUtilInitializeWSA();
        ::setenv("XDG_DATA_HOME", (m_Settings.Directory() + "/data").c_str(), 1);
        KVNetEventSinkSet([this](int32_t e) {
            std::lock_guard<std::mutex> l(m_Lock);
            m_Events.push_back(e);
            m_Cond.notify_all();
        });
        Client().NativeSizeSourceSet([](uint32_t& w, uint32_t& h) {
            w = 1920;
            h = 1080;
            return true;
        });
        m_Flags.Flags[kLoopback] = KV_SERVER_FLAG_AUDIO;
        Client().AudioOutputSet(m_Output);
    }
    void TearDown() override {
        Client().Shutdown();
        Client().AudioOutputSet(nullptr);
        KVNetEventSinkSet({});
        if (m_Server)
            m_Server->Stop();
        KVNetSocketStream::PortOverrideSet(0);
    }

    void ServerStart(bool tls = false) {
        KVFakeServerOptions options;
        options.Port = 0;
        options.Tls = tls;
        if (tls)
            options.PskKey = *KVFakeHexToBytes(std::string(kPassword) + KV_TLS_PSK_PADDING_DEFAULT);
        m_Server = std::make_unique<KVFakeServer>(options);
        ASSERT_TRUE(m_Server->Start());
        KVNetSocketStream::PortOverrideSet(m_Server->Port());
    }
    // Opens the audio link and waits until it streams; the server's end of it, or null.
    std::shared_ptr<KVFakeConnection> AudioUp(const std::string& password = "") {
        Client().AudioConnect(kLoopback, kInstanceId, KVSecret(password));
        std::shared_ptr<KVFakeConnection> link = m_Server->WaitForConnection(kWaitMs);
        if (!link || !link->WaitForConnectRequest(kWaitMs) || !WaitUntil(Streaming))
            return nullptr;
        return link;
    }
    static bool Streaming() {
        return Client().m_AudioConnected.load() == 1 && KVSettings::AudioStreamingIsActiveGet();
    }
    // The receive thread has run OnExit: nothing of the link is left.
    static bool AudioEnded() {
        return Client().m_ThreadTaskLoopNetAudioReceiver.Wait(kWaitMs) &&
               !KVSettings::AudioStreamingIsActiveGet();
    }
    std::vector<int32_t> Events() {
        std::lock_guard<std::mutex> l(m_Lock);
        return m_Events;
    }
    size_t EventCount() { return Events().size(); }
    static KVNetClient& Client() { return KVNetClient::GetInstance(); }

    // Declared first, so it is the last to go: it also covers the teardown.
    KVTestWatchdog m_Dog{"the audio link test", 6 * kWaitMs};
    KVTestSettings m_Settings;
    KVTestServerFlags m_Flags;
    std::shared_ptr<KVTestAudioOutput> m_Output = std::make_shared<KVTestAudioOutput>();
    std::unique_ptr<KVFakeServer> m_Server;
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    std::vector<int32_t> m_Events;
};

TEST_F(KVNetClientAudioTest, RequestIsTheAudioConnectRequest) {
    ServerStart();
    std::shared_ptr<KVFakeConnection> link = AudioUp();
    ASSERT_TRUE(link);
    const std::vector<KVFakePacket> packets = link->Packets();
    ASSERT_EQ(packets.size(), 1u);
    ASSERT_EQ(packets[0].Bytes.size(), KV_FAKE_CONNECT_REQUEST_SIZE);
    const KVFakeConnectRequest request = packets[0].ConnectRequest();
    EXPECT_EQ(request.HeaderType, 0u);
    EXPECT_EQ(request.ByteCount, KV_FAKE_CONNECT_PAYLOAD_SIZE);
    EXPECT_EQ(request.Fixed8, 4u);
    EXPECT_EQ(request.Fixed12, 8u);
    EXPECT_EQ(request.ConnectionType, 3u);
    EXPECT_EQ(request.Fixed20, 2u);
    EXPECT_TRUE(packets[0].HeaderZero(24, 128));
    EXPECT_EQ(request.InstanceId, kInstanceId);
    EXPECT_TRUE(request.InstanceIdTerminated);
    EXPECT_EQ(request.ComputerName, HostName());
    // Playback began for the server's rate.
    EXPECT_EQ(m_Output->Calls(), (std::vector<std::string>{"Initialize 48000", "Start"}));
}

// Plain and TLS alike: every audio packet plays in order, byte for byte, while the link streams; the
// client's disconnect says goodbye on the link, stops playback and clears the streaming flag.
TEST_F(KVNetClientAudioTest, PlaysEveryPacketAndSaysGoodbyeOnDisconnect) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        m_Output->Clear();
        ServerStart(tls);
        std::shared_ptr<KVFakeConnection> link = AudioUp(tls ? kPassword : "");
        ASSERT_TRUE(link);
        std::vector<uint8_t> sent;
        for (uint8_t seed : {1, 2, 3}) {
            const std::vector<uint8_t> pcm = Pattern(1920 + seed * 4, seed);
            ASSERT_TRUE(link->SendAudio(pcm));
            sent.insert(sent.end(), pcm.begin(), pcm.end());
        }
        ASSERT_TRUE(m_Output->WaitForPlayed(sent.size()));
        EXPECT_EQ(m_Output->Played(), sent);
        EXPECT_TRUE(KVSettings::AudioStreamingIsActiveGet());

        Client().AudioDisconnect();
        EXPECT_EQ(Client().m_AudioConnected.load(), 0);
        EXPECT_FALSE(KVSettings::AudioStreamingIsActiveGet());
        // The device lets go on the audio thread, after the disconnect has returned.
        ASSERT_TRUE(AudioEnded());
        EXPECT_EQ(m_Output->Calls(),
                  (std::vector<std::string>{"Initialize 48000", "Start", "Stop", "Release"}));
        const std::optional<KVFakePacket> goodbye = link->WaitForPacket(KV_PACKET_TYPE_DISCONNECT, kWaitMs);
        ASSERT_TRUE(goodbye.has_value());
        EXPECT_EQ(goodbye->Bytes.size(), KV_FAKE_HEADER_SIZE);
        EXPECT_TRUE(goodbye->HeaderZero(4, 128));
        EXPECT_TRUE(link->WaitForPeerClosed(kWaitMs));
        m_Server->Stop();
    }
    // Nothing of the audio link reaches the state machine.
    EXPECT_EQ(EventCount(), 0u);
}

// One new link per case: the case's packet, then an audio marker that plays only when the link stayed up.
TEST_F(KVNetClientAudioTest, PacketsThatKeepOrEndTheLink) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes; // header and payload as sent
        bool keeps;
        const char* log;
    };
    const auto packet = [](uint32_t type, uint32_t byteCount, size_t payload) {
        const KVFakeHeader header(type, byteCount);
        std::vector<uint8_t> bytes(header.Bytes().begin(), header.Bytes().end());
        const std::vector<uint8_t> body = Pattern(payload, 5);
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    };
    const uint32_t cap = 1u << 20;
    KVFakeFragment fragment;
    fragment.Width = 4;
    fragment.Height = 2;
    fragment.PitchInBytes = 16;
    const KVFakeHeader frameHeader = fragment.ToHeader(32);
    std::vector<uint8_t> frame(frameHeader.Bytes().begin(), frameHeader.Bytes().end());
    frame.resize(frame.size() + 32, 0x5A);
    const Case cases[] = {
        {"empty audio", packet(14, 0, 0), true, nullptr},
        {"frame buffer", frame, true, "Invalid packet header type 2"},
        {"ping", packet(1, 0, 0), true, "Invalid packet header type 1"},
        {"unknown type without payload", packet(15, 0, 0), true, "KVNetProtocol::PacketValidate"},
        {"unknown type with payload", packet(15, 16, 16), false, "KVNetProtocol::PacketValidate"},
        {"payload on a header-only type", packet(1, 8, 8), false, "KVNetProtocol::PacketValidate"},
        // Only the header is sent: reading the announced payload would hang the test.
        {"audio over the cap", packet(14, cap + 1, 0), false, "KVNetProtocol::PacketValidate"},
        {"audio at the cap", packet(14, cap, cap), true, nullptr},
    };
    ServerStart();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Output->Clear();
        KVTestLog log;
        std::shared_ptr<KVFakeConnection> link = AudioUp();
        ASSERT_TRUE(link);
        const std::vector<uint8_t> marker = Pattern(400, 9);
        ASSERT_TRUE(link->SendRaw(c.bytes));
        if (c.keeps) {
            ASSERT_TRUE(link->SendAudio(marker));
            const size_t played =
                c.bytes.size() == KV_FAKE_HEADER_SIZE + cap ? cap + marker.size() : marker.size();
            ASSERT_TRUE(m_Output->WaitForPlayed(played));
            EXPECT_EQ(m_Output->Played().size(), played);
            EXPECT_TRUE(std::equal(marker.begin(), marker.end(), m_Output->Played().end() - marker.size()));
            EXPECT_TRUE(Streaming());
        } else {
            ASSERT_TRUE(AudioEnded());
            EXPECT_TRUE(link->WaitForPeerClosed(kWaitMs));
            EXPECT_TRUE(m_Output->Played().empty());
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Contains(c.log));
        }
        Client().AudioDisconnect();
        ASSERT_EQ(Client().m_AudioConnected.load(), 0);
    }
}

// A disconnect while a long packet still plays cuts it short: the join of the receive thread does not
// wait for the packet to play out, and the next link plays in full.
TEST_F(KVNetClientAudioTest, DisconnectCutsAPacketInPlayShort) {
    ServerStart();
    std::shared_ptr<KVFakeConnection> link = AudioUp();
    ASSERT_TRUE(link);
    m_Output->RenderBlocks = true;
    ASSERT_TRUE(link->SendAudio(Pattern(4096, 1)));
    ASSERT_TRUE(m_Output->WaitForRenderEntered());
    {
        KVTestWatchdog dog("AudioDisconnect while a packet plays", kWaitMs);
        Client().AudioDisconnect();
    }
    EXPECT_EQ(Client().m_AudioConnected.load(), 0);
    EXPECT_FALSE(KVSettings::AudioStreamingIsActiveGet());
    EXPECT_TRUE(m_Output->Played().empty());

    m_Output->RenderBlocks = false;
    std::shared_ptr<KVFakeConnection> next = AudioUp();
    ASSERT_TRUE(next);
    const std::vector<uint8_t> pcm = Pattern(256, 2);
    ASSERT_TRUE(next->SendAudio(pcm));
    ASSERT_TRUE(m_Output->WaitForPlayed(pcm.size()));
    EXPECT_EQ(m_Output->Played(), pcm);
}

// The server ends audio: the audio thread ends the link from inside itself without waiting for itself,
// and a later AudioDisconnect from the UI thread finds nothing left to do.
TEST_F(KVNetClientAudioTest, ServerDisconnectEndsAudioFromItsOwnThread) {
    ServerStart();
    std::shared_ptr<KVFakeConnection> link = AudioUp();
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->SendDisconnect());
    ASSERT_TRUE(AudioEnded());
    EXPECT_EQ(Client().m_AudioConnected.load(), 0);
    EXPECT_TRUE(link->WaitForPeerClosed(kWaitMs));
    // Answered with a goodbye of its own, as any end the client makes.
    EXPECT_EQ(link->PacketCount(KV_PACKET_TYPE_DISCONNECT), 1u);
    KVTestLog log;
    Client().AudioDisconnect();
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_EQ(link->PacketCount(KV_PACKET_TYPE_DISCONNECT), 1u);
    // A new link opens at once.
    EXPECT_TRUE(AudioUp());
}

// The server closes without a word: the link ends, and a disconnect afterwards only tidies up.
TEST_F(KVNetClientAudioTest, ServerCloseEndsAudio) {
    ServerStart();
    std::shared_ptr<KVFakeConnection> link = AudioUp();
    ASSERT_TRUE(link);
    link->Close(KVFakeCloseMode::Abrupt);
    ASSERT_TRUE(AudioEnded());
    Client().AudioDisconnect();
    EXPECT_EQ(Client().m_AudioConnected.load(), 0);
    EXPECT_TRUE(AudioUp());
}

// No audio flag, an address the tree does not hold, no speakers, no output: no audio link, the line says
// why, and the display link's state machine hears nothing.
TEST_F(KVNetClientAudioTest, GatesKeepTheLinkClosed) {
    struct Case {
        const char* name;
        std::function<void(KVTestServerFlags&, KVTestAudioOutput&)> arrange;
        const char* log;
    };
    const char* const noFeature = "KVNetClient::AudioConnect failed! Server does not support Audio feature";
    const char* const noSpeaker =
        "KVNetClient::AudioConnect KVAudioRenderer::EnumerateSpeakers failed! Disregarding audio connection";
    const Case cases[] = {
        {"encryption flag only", [](KVTestServerFlags& f, KVTestAudioOutput&) { f.Flags[kLoopback] = 0x10; },
         noFeature},
        {"unknown address", [](KVTestServerFlags& f, KVTestAudioOutput&) { f.Flags.clear(); }, noFeature},
        {"no speakers", [](KVTestServerFlags&, KVTestAudioOutput& o) { o.Speakers = false; }, noSpeaker},
        {"no output", [](KVTestServerFlags&, KVTestAudioOutput&) { Client().AudioOutputSet(nullptr); },
         noSpeaker},
    };
    ServerStart();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Flags.Flags = {{kLoopback, uint32_t{KV_SERVER_FLAG_AUDIO}}};
        m_Output->Speakers = true;
        Client().AudioOutputSet(m_Output);
        c.arrange(m_Flags, *m_Output);
        KVTestLog log;
        Client().AudioConnect(kLoopback, kInstanceId, "");
        // The speaker check runs on the audio queue; once it is idle, the attempt is over.
        ASSERT_TRUE(Client().m_TaskQueueNetAudioTransmitter.WaitIdle(kWaitMs));
        EXPECT_TRUE(log.Contains(c.log)) << ::testing::PrintToString(log.Messages());
        EXPECT_EQ(m_Server->ConnectionCount(), 0u);
        EXPECT_EQ(Client().m_AudioConnected.load(), 0);
    }
    EXPECT_EQ(EventCount(), 0u);
    // A gate that failed leaves nothing behind: the next attempt opens the link.
    m_Flags.Flags = {{kLoopback, uint32_t{KV_SERVER_FLAG_AUDIO}}};
    Client().AudioOutputSet(m_Output);
    EXPECT_TRUE(AudioUp());
}

// A connect task that throws (here: the speaker check) is logged and lets go of the link, so the next
// connect is not refused as if a link were still open.
TEST_F(KVNetClientAudioTest, ConnectTaskThatThrowsLeavesAudioUsable) {
    ServerStart();
    m_Output->SpeakersThrow = true;
    KVTestLog log;
    Client().AudioConnect(kLoopback, kInstanceId, "");
    ASSERT_TRUE(Client().m_TaskQueueNetAudioTransmitter.WaitIdle(kWaitMs));
    EXPECT_TRUE(log.Contains("failed! Exception")) << ::testing::PrintToString(log.Messages());
    EXPECT_EQ(m_Server->ConnectionCount(), 0u);
    m_Output->SpeakersThrow = false;
    EXPECT_TRUE(AudioUp());
    EXPECT_FALSE(log.Contains("Audio link already open"));
}

// A second connect while the first link is up is refused at once and leaves the first one alone.
TEST_F(KVNetClientAudioTest, SecondConnectWhileUpIsRefused) {
    ServerStart();
    std::shared_ptr<KVFakeConnection> link = AudioUp();
    ASSERT_TRUE(link);
    KVTestLog log;
    Client().AudioConnect(kLoopback, kInstanceId, "");
    EXPECT_TRUE(log.Contains("KVNetClient::AudioConnect failed! Audio link already open"));
    ASSERT_TRUE(Client().m_TaskQueueNetAudioTransmitter.WaitIdle(kWaitMs));
    EXPECT_EQ(m_Server->ConnectionCount(), 1u);
    const std::vector<uint8_t> pcm = Pattern(64, 1);
    ASSERT_TRUE(link->SendAudio(pcm));
    EXPECT_TRUE(m_Output->WaitForPlayed(pcm.size()));
}

// Toggling quickly, on the UI thread as the display page does: every link but the last ends, and
// exactly one streams.
TEST_F(KVNetClientAudioTest, RapidOnOffOnLeavesExactlyOneLink) {
    ServerStart();
    for (int round = 0; round < 5; ++round) {
        Client().AudioConnect(kLoopback, kInstanceId, "");
        Client().AudioDisconnect();
        EXPECT_EQ(Client().m_AudioConnected.load(), 0);
    }
    // The second one comes while the first is still opening.
    Client().AudioConnect(kLoopback, kInstanceId, "");
    Client().AudioConnect(kLoopback, kInstanceId, "");
    ASSERT_TRUE(WaitUntil(Streaming));
    // Every connection but the last was closed by the client.
    std::vector<std::shared_ptr<KVFakeConnection>> links;
    while (std::shared_ptr<KVFakeConnection> link =
               m_Server->WaitForConnection(links.empty() ? kWaitMs : 200))
        links.push_back(link);
    ASSERT_FALSE(links.empty());
    for (size_t i = 0; i + 1 < links.size(); ++i)
        EXPECT_TRUE(links[i]->WaitForPeerClosed(kWaitMs)) << i;
    EXPECT_FALSE(links.back()->PeerClosed());
    const std::vector<uint8_t> pcm = Pattern(256, 4);
    ASSERT_TRUE(links.back()->SendAudio(pcm));
    ASSERT_TRUE(m_Output->WaitForPlayed(pcm.size()));
    EXPECT_EQ(m_Output->Played(), pcm);
}

// A disconnect while the link is still opening (here: a TLS handshake the peer never answers) returns at
// once and leaves no link, and the next connect opens one; also when the link before it ended by itself,
// which must leave nothing that makes the disconnect take the opening link for one that is up.
TEST_F(KVNetClientAudioTest, DisconnectWhileOpeningAbortsTheConnect) {
    const auto upThen = [this](const std::function<bool(KVFakeConnection&)>& end) {
        std::shared_ptr<KVFakeConnection> link = AudioUp();
        return link && end(*link);
    };
    struct Case {
        const char* name;
        std::function<bool()> endPreviousLink; // null: no link before
    };
    const Case cases[] = {
        {"first link", nullptr},
        {"server closed the last link",
         [&] {
             return upThen([](KVFakeConnection& l) {
                 l.Close(KVFakeCloseMode::Abrupt);
                 return true;
             });
         }},
        {"invalid header ended the last link",
         [&] {
             return upThen([](KVFakeConnection& l) {
                 const KVFakeHeader header(15, 16);
                 std::vector<uint8_t> bytes(header.Bytes().begin(), header.Bytes().end());
                 bytes.resize(bytes.size() + 16, 0x11);
                 return l.SendRaw(bytes);
             });
         }},
        {"playback of the last link did not start",
         [&] {
             m_Output->StartFails = true;
             Client().AudioConnect(kLoopback, kInstanceId, "");
             std::shared_ptr<KVFakeConnection> link = m_Server->WaitForConnection(kWaitMs);
             return link && link->WaitForConnectRequest(kWaitMs) &&
                    Client().m_TaskQueueNetAudioTransmitter.WaitIdle(kWaitMs);
         }},
    };
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const uint16_t port = KVTestLoopbackBind(silent, 4);
    ASSERT_NE(port, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.endPreviousLink) {
            ServerStart();
            ASSERT_TRUE(c.endPreviousLink());
            ASSERT_TRUE(AudioEnded());
            m_Output->StartFails = false;
            m_Server->Stop();
        }
        KVNetSocketStream::PortOverrideSet(port);
        KVTestLog log;
        Client().AudioConnect(kLoopback, kInstanceId, kPassword);
        // Accepted: the client now waits for the peer's half of the handshake, which never comes.
        pollfd ready = {silent, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, kWaitMs), 1);
        const int peer = accept(silent, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        {
            KVTestWatchdog dog("AudioDisconnect while opening", kWaitMs);
            Client().AudioDisconnect();
        }
        EXPECT_EQ(Client().m_AudioConnected.load(), 0);
        EXPECT_FALSE(KVSettings::AudioStreamingIsActiveGet());
        // No goodbye is written to a link that is already gone.
        EXPECT_FALSE(log.Contains("Send failed")) << ::testing::PrintToString(log.Messages());
        close(peer);
    }
    close(silent);

    ServerStart();
    EXPECT_TRUE(AudioUp());
}

// A slow device (the speaker check, opening playback) never holds up a disconnect: it returns while the
// device still answers, the late answer is discarded (no link, no playback), and the next link opens
// once the device has let go.
TEST_F(KVNetClientAudioTest, DisconnectNeverWaitsForTheDevice) {
    struct Case {
        const char* call;
        size_t connections; // the server's connection count once the discarded link has ended
    };
    const Case cases[] = {{"EnumerateSpeakers", 0}, {"Start", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        ServerStart();
        m_Output->Clear();
        m_Output->DeviceHold(c.call, kWaitMs);
        Client().AudioConnect(kLoopback, kInstanceId, "");
        ASSERT_TRUE(m_Output->WaitForDeviceHolding());
        Client().AudioDisconnect();
        // Returned with the device still holding: it waited for nothing that only its window would end.
        EXPECT_TRUE(m_Output->DeviceHolding());
        EXPECT_EQ(Client().m_AudioConnected.load(), 0);
        EXPECT_FALSE(KVSettings::AudioStreamingIsActiveGet());

        m_Output->DeviceRelease();
        ASSERT_TRUE(m_Output->WaitForDeviceReturned());
        ASSERT_TRUE(Client().m_TaskQueueNetAudioTransmitter.WaitIdle(kWaitMs));
        if (c.connections != 0) {
            ASSERT_TRUE(AudioEnded());
        }
        EXPECT_FALSE(KVSettings::AudioStreamingIsActiveGet());
        // The server's acceptor may take the connection only after the client let go of it.
        WaitUntil([&] { return m_Server->ConnectionCount() >= c.connections; });
        EXPECT_EQ(m_Server->ConnectionCount(), c.connections);
        if (std::shared_ptr<KVFakeConnection> discarded = m_Server->WaitForConnection(0)) {
            EXPECT_TRUE(discarded->WaitForPeerClosed(kWaitMs));
        }
        EXPECT_TRUE(m_Output->Played().empty());

        std::shared_ptr<KVFakeConnection> next = AudioUp();
        ASSERT_TRUE(next);
        const std::vector<uint8_t> pcm = Pattern(256, 6);
        ASSERT_TRUE(next->SendAudio(pcm));
        ASSERT_TRUE(m_Output->WaitForPlayed(pcm.size()));
        Client().AudioDisconnect();
        ASSERT_TRUE(AudioEnded());
        m_Server->Stop();
    }
}

// The display link is encrypted but the store could not keep its key (here: the key file's folder cannot
// be made): the audio link uses the session's key and is encrypted too; the end of the session forgets it.
TEST_F(KVNetClientAudioTest, EncryptedDisplayLinkNeverGetsAPlainAudioLink) {
    KVTestTempDir temp;
    const std::string blocker = temp.Path() + "/not-a-folder";
    FILE* file = fopen(blocker.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
    ::setenv("XDG_DATA_HOME", (blocker + "/data").c_str(), 1);
    ServerStart(true);
    KVSettings::AudioOutputEnabled(true);
    KVSettings::AudioStreamingIsActive(false);
    Client().Connect(kLoopback, kPassword);
    ASSERT_TRUE(WaitUntil([&] { return EventCount() == 1; }));
    ASSERT_EQ(Events()[0], KV_FSTM_EVENT_SERVER_CONNECTED);
    ASSERT_TRUE(m_Server->WaitForConnection(kWaitMs));
    KVSecret stored;
    EXPECT_FALSE(KVUtilIpKeyGet(std::to_string(kLoopback), stored));
    EXPECT_TRUE(stored.empty());

    KVFstmEvent_State0102_OnServerConnected(KVFstmArg{nullptr, kInstanceId});
    std::shared_ptr<KVFakeConnection> audio = m_Server->WaitForConnection(kWaitMs);
    ASSERT_TRUE(audio);
    ASSERT_TRUE(audio->WaitForReady(kWaitMs));
    EXPECT_FALSE(audio->TlsFailed());
    ASSERT_TRUE(audio->WaitForConnectRequest(kWaitMs).has_value());
    ASSERT_TRUE(WaitUntil(Streaming));
    const std::vector<uint8_t> pcm = Pattern(128, 8);
    ASSERT_TRUE(audio->SendAudio(pcm));
    ASSERT_TRUE(m_Output->WaitForPlayed(pcm.size()));

    // The display page's switch, which finds no key in the store either.
    Client().AudioDisconnect();
    ASSERT_TRUE(AudioEnded());
    Client().AudioConnect(kLoopback, kInstanceId, "");
    std::shared_ptr<KVFakeConnection> again = m_Server->WaitForConnection(kWaitMs);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->WaitForReady(kWaitMs));
    EXPECT_FALSE(again->TlsFailed());
    ASSERT_TRUE(WaitUntil(Streaming));

    EXPECT_EQ(Client().SessionKeyGet(kLoopback).View(), kPassword);
    KVFstmEntry_State00_Disconnected(KVFstmArg{nullptr, kInstanceId}, KV_FSTM_STATE_DISCONNECTED, 17);
    EXPECT_TRUE(Client().SessionKeyGet(kLoopback).empty());
}

// Both links up: each queue writes to its own link, and a disconnect while audio is up goes out on both.
TEST_F(KVNetClientAudioTest, EachQueueSendsOnItsOwnLink) {
    ServerStart();
    Client().Connect(kLoopback, "");
    ASSERT_TRUE(WaitUntil([&] { return EventCount() == 1; }));
    EXPECT_EQ(Events()[0], KV_FSTM_EVENT_SERVER_CONNECTED);
    std::shared_ptr<KVFakeConnection> display = m_Server->WaitForConnection(kWaitMs);
    ASSERT_TRUE(display);
    std::shared_ptr<KVFakeConnection> audio = AudioUp();
    ASSERT_TRUE(audio);

    KVMouseInput mouse;
    mouse.X = 1;
    Client().PacketTransmit(KVNetProtocol::PacketCreateInputMouse(mouse), Client().m_TaskQueueNetTransmitter,
                            false);
    Client().PacketTransmit(KVNetProtocol::PacketCreateEmpty(KV_PACKET_TYPE_FRAME_ACK),
                            Client().m_TaskQueueNetAudioTransmitter, false);
    // Sent before the disconnect below, whose flush would drop them otherwise.
    ASSERT_TRUE(Client().m_TaskQueueNetTransmitter.WaitIdle(kWaitMs));
    ASSERT_TRUE(Client().m_TaskQueueNetAudioTransmitter.WaitIdle(kWaitMs));
    KVFstmEvent_State020304_OnMenuDisconnectServer(KVFstmArg{nullptr, ""});

    ASSERT_TRUE(display->WaitForPacketCount(KV_PACKET_TYPE_DISCONNECT, 1, kWaitMs));
    ASSERT_TRUE(audio->WaitForPacketCount(KV_PACKET_TYPE_DISCONNECT, 1, kWaitMs));
    const auto types = [](const std::vector<KVFakePacket>& packets) {
        std::vector<uint32_t> result;
        for (const KVFakePacket& packet : packets)
            result.push_back(packet.HeaderType);
        return result;
    };
    EXPECT_EQ(types(display->Packets()),
              (std::vector<uint32_t>{KV_PACKET_TYPE_INPUT_MOUSE, KV_PACKET_TYPE_DISCONNECT}));
    EXPECT_EQ(types(audio->Packets()),
              (std::vector<uint32_t>{KV_PACKET_TYPE_CONNECT_REQUEST, KV_PACKET_TYPE_FRAME_ACK,
                                     KV_PACKET_TYPE_DISCONNECT}));
    // Ending audio leaves the display link up.
    Client().AudioDisconnect();
    EXPECT_FALSE(display->PeerClosed());
}

// The state machine's connected action opens audio when the user switched it on.
TEST_F(KVNetClientAudioTest, ConnectedActionOpensAudioWhenEnabled) {
    ServerStart();
    KVSettings::AudioOutputEnabled(true);
    KVSettings::AudioStreamingIsActive(false);
    Client().Connect(kLoopback, "");
    ASSERT_TRUE(WaitUntil([&] { return EventCount() == 1; }));
    ASSERT_TRUE(m_Server->WaitForConnection(kWaitMs));
    KVFstmEvent_State0102_OnServerConnected(KVFstmArg{nullptr, kInstanceId});
    std::shared_ptr<KVFakeConnection> audio = m_Server->WaitForConnection(kWaitMs);
    ASSERT_TRUE(audio);
    const std::optional<KVFakeConnectRequest> request = audio->WaitForConnectRequest(kWaitMs);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->ConnectionType, 3u);
    ASSERT_TRUE(WaitUntil(Streaming));
}

} // namespace
