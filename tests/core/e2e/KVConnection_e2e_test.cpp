// test-labels: e2e
// The connection engine end to end: the real state machine and its actions on the Qt event loop, the
// client session and receiver on their threads, and a scripted server on loopback.
#include "core/discovery/KVDiscoveryEntry.h"
#include "core/frames/KVQueueScreenUpdates.h"
#include "core/fstm/KVFstm.h"
#include "core/net/KVNetSocketStream.h"
#include "core/protocol/KVNetInput.h"
#include "core/session/KVConnectParameter.h"
#include "core/session/KVFstmConnectionActions.h"
#include "core/session/KVNetClient.h"
#include "core/session/KVNetEvents.h"
#include "core/settings/KVAutoConnectIpList.h"
#include "core/settings/KVSettings.h"
#include "core/threads/JXTaskAsync.h"
#include "core/uibridge/KVUiManager.h"
#include "core/uibridge/KVUiMessages.h"
#include "core/util/KVUtilInitializeWSA.h"
#include "core/util/KVUtilIpKey.h"
#include "platform/JXEvent.h"
#include "support/KVFakeServer.h"
#include "support/KVTestAudioOutput.h"
#include "support/KVTestFreedBlocks.h"
#include "support/KVTestLog.h"
#include "support/KVTestLoopback.h"
#include "support/KVTestOpenSslServer.h"
#include "support/KVTestServerFlags.h"
#include "support/KVTestSettings.h"
#include "support/KVTestTempDir.h"
#include "support/KVTestTime.h"
#include "support/KVTestWatchdog.h"
#include "support/KVUiTestApp.h"

#include <QApplication>
#include <QMessageBox>
#include <QStackedWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr char kLoopbackKey[] = "2130706433";
constexpr int kWaitMs = 10000;
constexpr char kInstanceId[] = "{0F8FAD5B-D9CB-469F-A165-70867728950E}";
constexpr uint32_t kNativeWidth = 1920;
constexpr uint32_t kNativeHeight = 1080;

// Keeps the status page's texts as the user would read them.
class RecordingPage : public KVUiPage {
public:
    RecordingPage(KV_UI_PAGE kind, std::vector<std::string>* texts) : m_Kind(kind), m_Texts(texts) {}
    QWidget* WidgetGet() override { return &m_Widget; }
    void OnNavigatedTo() override {}
    void OnNavigatedFrom() override {}
    void HandleCallback(int32_t message, uint64_t wParam, int64_t lParam) override {
        if (m_Kind != KV_UI_PAGE_TEXT) {
            KVUiPage::HandleCallback(message, wParam, lParam);
            return;
        }
        if (std::optional<std::string> text = KVUiMessageStatusText(message, lParam))
            m_Texts->push_back(*text);
    }

private:
    KV_UI_PAGE m_Kind;
    std::vector<std::string>* m_Texts;
    QWidget m_Widget;
};

// Occupies the transmit queue's worker until released, so that what is pushed after it stays queued.
class BlockingTask : public JXTaskAsyncBase {
public:
    BlockingTask(JXEvent& started, JXEvent& release) : m_Started(started), m_Release(release) {}
    bool OnExecute() override {
        m_Started.Set();
        m_Release.Wait(kWaitMs);
        return true;
    }
    void OnFinished() override { delete this; }

private:
    JXEvent& m_Started;
    JXEvent& m_Release;
};

std::string HostName() {
    char name[256] = {};
    gethostname(name, sizeof(name) - 1);
    std::string text(name);
    return text.substr(0, text.find('.'));
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

QMessageBox* MessageDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("KVUiMessageDialog") && widget->isVisible())
            return qobject_cast<QMessageBox*>(widget);
    return nullptr;
}

void MessageDialogsClose() {
    // Shows first what is still queued to be shown.
    KVUiTestApp::Flush();
    while (QMessageBox* box = MessageDialog())
        box->close();
    KVUiTestApp::Flush();
}

// The pause each retry chose, recorded on the connect worker; every retry then waits `take` instead.
class PauseRecorder {
public:
    explicit PauseRecorder(uint32_t take) {
        auto state = m_State;
        KVNetClient::GetInstance().ReconnectPauseHookSet([state, take](uint32_t pauseMs) {
            std::lock_guard<std::mutex> lock(state->lock);
            state->pauses.push_back(pauseMs);
            return take;
        });
    }
    std::vector<uint32_t> Pauses() const {
        std::lock_guard<std::mutex> lock(m_State->lock);
        return m_State->pauses;
    }

private:
    struct State {
        std::mutex lock;
        std::vector<uint32_t> pauses;
    };
    std::shared_ptr<State> m_State = std::make_shared<State>();
};

// A loopback port that refuses connections for the object's lifetime: bound, so no other test on this
// host can take it, but never listening.
class RefusingPort {
public:
    RefusingPort() {
        m_Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_Port = KVTestLoopbackBind(m_Fd, -1);
    }
    ~RefusingPort() { close(m_Fd); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t Port() const { return m_Port; }

private:
    int m_Fd = -1;
    uint16_t m_Port = 0;
};

size_t LogCount(const KVTestLog& log, const std::string& text) {
    size_t count = 0;
    for (const std::string& message : log.Messages())
        count += message.find(text) != std::string::npos;
    return count;
}

// The UI side all tests share. The bridge and its pages live once per program (a bridge that was shut
// down stays down), so the frame and the texts its status page records live as long.
class KVConnectionE2EUi : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_NE(QCoreApplication::instance(), nullptr);
        s_Frame = new QStackedWidget;
        KVUiManager::PageFactorySet(
            [](KV_UI_PAGE kind) { return std::make_unique<RecordingPage>(kind, &s_StatusTexts); });
        KVUiManager::GetInstance().RootFrameSet(s_Frame);
    }
    void TearDown() override {
        KVUiManager::GetInstance().Shutdown();
        delete s_Frame;
        s_Frame = nullptr;
    }

    static QStackedWidget* s_Frame;
    static std::vector<std::string> s_StatusTexts;
};
QStackedWidget* KVConnectionE2EUi::s_Frame = nullptr;
std::vector<std::string> KVConnectionE2EUi::s_StatusTexts;
// Registered after the application's environment, so it is torn down before the application goes.
::testing::Environment* const kKVConnectionE2EUi = ::testing::AddGlobalTestEnvironment(new KVConnectionE2EUi);

class KVConnectionE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // The key that protects stored passwords lives here.
        ASSERT_EQ(setenv("XDG_DATA_HOME", m_DataHome.Path().c_str(), 1), 0);
        KVUtilInitializeWSA();
        m_StatusTexts.clear();
        KVAutoConnectIpList::GetInstance().Clear();
        KVFstm& fstm = KVFstm::GetInstance();
        fstm.ActionsSet(KVFstmConnectionActionsGet());
        fstm.InstanceIdSet(kInstanceId);
        MachineReset();
        KVNetClient::GetInstance().NativeSizeSourceSet([](uint32_t& width, uint32_t& height) {
            width = kNativeWidth;
            height = kNativeHeight;
            return true;
        });
        // Forwards every event as the session would, holding back connects when a test asks for it.
        KVNetEventSinkSet([this](int32_t event) { EventSink(event); });
    }

    void TearDown() override {
        if (!m_ShutDown) {
            KVTestWatchdog dog("closing the session", kWaitMs);
            if (KVFstm::GetInstance().StateGet() != KV_FSTM_STATE_DISCONNECTED)
                Raise(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_OFF);
            KVNetClient::GetInstance().Shutdown();
        }
        KVNetClient::GetInstance().ReconnectPauseHookSet({});
        KVNetEventSinkSet({});
        // What the teardown posted (the receiver's last event 4) must not reach the next test's machine.
        KVFstm::GetInstance().ActionsSet({});
        KVUiTestApp::Flush();
        MachineReset();
        KVNetSocketStream::PortOverrideSet(0);
        if (m_Server)
            m_Server->Stop();
        MessageDialogsClose();
        KVQueueScreenUpdates::GetInstance().Clear();
    }

    static void MachineReset() {
        KVFstm& fstm = KVFstm::GetInstance();
        fstm.StateSet(KV_FSTM_STATE_DISCONNECTED);
        fstm.ConnectedTime.reset();
        fstm.DisconnectManually = false;
    }

    void ServerStart(KVFakeServerOptions options = {}) {
        options.Port = 0;
        m_Server = std::make_unique<KVFakeServer>(options);
        ASSERT_TRUE(m_Server->Start());
        KVNetSocketStream::PortOverrideSet(m_Server->Port());
    }

    // Runs the UI thread's queue until done() holds; false after the time-out.
    template <typename F>
    static bool WaitUntil(F done, int timeoutMs = kWaitMs) {
        return KVTestPollUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return done();
            },
            timeoutMs, 1);
    }

    static void Raise(int32_t event, void* payload = nullptr) {
        KVFstm::GetInstance().ProcessEvent(event, payload);
    }
    static int32_t State() { return KVFstm::GetInstance().StateGet(); }

    KVUiPage* Shown() const {
        KVUiManager& ui = KVUiManager::GetInstance();
        for (int32_t page = 0; page < KV_UI_PAGE_COUNT; ++page)
            if (ui.PageGet(static_cast<KV_UI_PAGE>(page))->WidgetGet() ==
                KVConnectionE2EUi::s_Frame->currentWidget())
                return ui.PageGet(static_cast<KV_UI_PAGE>(page));
        return nullptr;
    }
    static KVUiPage* Page(KV_UI_PAGE page) { return KVUiManager::GetInstance().PageGet(page); }
    std::string Status() const { return m_StatusTexts.empty() ? std::string() : m_StatusTexts.back(); }

    std::shared_ptr<KVFakeConnection> Accept() {
        std::shared_ptr<KVFakeConnection> connection;
        EXPECT_TRUE(WaitUntil([&] { return (connection = m_Server->WaitForConnection(0)) != nullptr; }))
            << "no connection arrived";
        return connection;
    }

    static std::optional<KVFakePacket> Packet(KVFakeConnection& connection, uint32_t type) {
        std::optional<KVFakePacket> packet;
        WaitUntil([&] { return (packet = connection.WaitForPacket(type, 0)).has_value(); });
        return packet;
    }

    // Connect event, accepted connection and connect request: the machine is then in DISPLAY_OFF.
    std::shared_ptr<KVFakeConnection> ConnectTo(const KVSecret& key = {}) {
        m_Parameter = KVConnectParameter{kLoopback, key};
        Raise(KV_FSTM_EVENT_MENU_CONNECT_SERVER, &m_Parameter);
        std::shared_ptr<KVFakeConnection> connection = Accept();
        if (!connection)
            return nullptr;
        const bool requested = Packet(*connection, KV_PACKET_TYPE_CONNECT_REQUEST).has_value();
        EXPECT_TRUE(requested) << "no connect request";
        const bool displayOff = WaitUntil([&] { return State() == KV_FSTM_STATE_CONNECTED_DISPLAY_OFF; });
        EXPECT_TRUE(displayOff) << "state " << State();
        return requested && displayOff ? connection : nullptr;
    }

    // From then on, the event waits until Release; the first passFirst of it still go through.
    void Hold(int32_t event, int passFirst = 0) {
        std::lock_guard<std::mutex> lock(m_EventLock);
        m_HoldEvent = event;
        m_Pass = passFirst;
    }
    int HeldCount() {
        std::lock_guard<std::mutex> lock(m_EventLock);
        return m_Held;
    }
    // How many of the held event are still to pass.
    int PassLeft() {
        std::lock_guard<std::mutex> lock(m_EventLock);
        return m_Pass;
    }
    // Delivers what was held through the bridge, or directly when the test needs it at once.
    void Release(bool direct = false) {
        int held;
        int32_t event;
        {
            std::lock_guard<std::mutex> lock(m_EventLock);
            held = m_Held;
            event = m_HoldEvent;
            m_Held = 0;
            m_HoldEvent = -1;
        }
        for (int i = 0; i < held; ++i) {
            if (direct)
                Raise(event);
            else
                KVUiManager::GetInstance().DispatchDisplayMessage(KV_MSG_FSTM_EVENT,
                                                                  static_cast<uint64_t>(event), 0);
        }
    }

    // The manual or server disconnect dialog, once shown.
    static void ExpectDisconnectDialog(const std::string& how) {
        QMessageBox* box = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (box = MessageDialog()) != nullptr; })) << "no dialog";
        EXPECT_EQ(box->windowTitle().toStdString(), "Disconnect");
        const std::string text = box->text().toStdString();
        // A few seconds at most.
        const std::string start = how + "\n\nConnected time: 00:00:0";
        EXPECT_TRUE(text.size() == start.size() + 1 && text.compare(0, start.size(), start) == 0 &&
                    text.back() >= '0' && text.back() <= '9')
            << text;
    }

    KVTestTempDir m_DataHome;
    KVTestSettings m_Settings;
    std::vector<std::string>& m_StatusTexts = KVConnectionE2EUi::s_StatusTexts;
    std::unique_ptr<KVFakeServer> m_Server;
    KVConnectParameter m_Parameter;
    bool m_ShutDown = false;

private:
    void EventSink(int32_t event) {
        {
            std::lock_guard<std::mutex> lock(m_EventLock);
            if (event == m_HoldEvent) {
                if (m_Pass > 0) {
                    --m_Pass;
                } else {
                    ++m_Held;
                    return;
                }
            }
        }
        KVUiManager::GetInstance().DispatchDisplayMessage(KV_MSG_FSTM_EVENT, static_cast<uint64_t>(event), 0);
    }

    std::mutex m_EventLock;
    int32_t m_HoldEvent = -1;
    int m_Pass = 0;
    int m_Held = 0;
};

TEST_F(KVConnectionE2E, ConnectSendsTheRequestShowsTheDisplayAndCarriesFrames) {
    KVSettings::CompressionJpegQualitySet(55);
    KVSettings::CompressionEncodingType(2); // software JPEG
    KVSettings::CompressionFpsRate(2);      // 90
    KVSettings::NativeResolutionEnabled(true);
    KVSettings::CustomResolutionEnabled(true);
    KVSettings::CustomResolutionWidth(1280);
    KVSettings::ResolutionCustomSet(720);
    ServerStart();

    m_Parameter = KVConnectParameter{kLoopback, ""};
    Raise(KV_FSTM_EVENT_MENU_CONNECT_SERVER, &m_Parameter);
    EXPECT_EQ(State(), KV_FSTM_STATE_UNCONNECTED_CONNECTING_SERVER);
    std::shared_ptr<KVFakeConnection> connection = Accept();
    ASSERT_NE(connection, nullptr);

    const std::optional<KVFakePacket> packet = Packet(*connection, KV_PACKET_TYPE_CONNECT_REQUEST);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->Bytes.size(), KV_FAKE_CONNECT_REQUEST_SIZE);
    const KVFakeConnectRequest request = packet->ConnectRequest();
    EXPECT_EQ(request.ByteCount, KV_FAKE_CONNECT_PAYLOAD_SIZE);
    EXPECT_EQ(request.ConnectionType, 0u);
    EXPECT_EQ(request.CompressionQuality, 55u);
    EXPECT_EQ(request.CompressionType, 3u);
    EXPECT_EQ(request.FramesPerSecond, 90u);
    ASSERT_EQ(request.ResolutionListCount, 2u);
    EXPECT_EQ(request.ResolutionWidth[0], kNativeWidth);
    EXPECT_EQ(request.ResolutionHeight[0], kNativeHeight);
    EXPECT_EQ(request.ResolutionWidth[1], 1280u);
    EXPECT_EQ(request.ResolutionHeight[1], 720u);
    EXPECT_EQ(request.InstanceId, kInstanceId);
    EXPECT_TRUE(request.InstanceIdTerminated);
    EXPECT_EQ(request.ComputerName, HostName());

    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_CONNECTED_DISPLAY_OFF; }));
    KVUiTestApp::Flush();
    EXPECT_EQ(m_StatusTexts,
              (std::vector<std::string>{"Connecting to 127.0.0.1", "Connected - Display OFF"}));
    EXPECT_EQ(Shown(), Page(KV_UI_PAGE_TEXT));

    // A visibility value out of range is skipped; the link stays up for the valid one.
    ASSERT_TRUE(connection->SendVisibility(5));
    ASSERT_TRUE(connection->SendVisibility(1));
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_CONNECTED_DISPLAY_ON; }));
    KVUiTestApp::Flush();
    EXPECT_EQ(Shown(), Page(KV_UI_PAGE_DISPLAY));

    // Only a ping request is answered; both mark the screen-update queue. Packets nobody reads, with and
    // without a payload, are skipped and the frame after them arrives whole.
    KVFakeFragment fragment;
    fragment.Width = 4;
    fragment.Height = 2;
    fragment.PitchInBytes = 16;
    const std::vector<uint8_t> pixels = Pattern(32, 3);
    ASSERT_TRUE(connection->SendPing(1));
    ASSERT_TRUE(connection->SendPing(2));
    ASSERT_TRUE(connection->SendType4());
    ASSERT_TRUE(connection->SendAudio(Pattern(100000, 9)));
    ASSERT_TRUE(connection->SendFrameBuffer(fragment, pixels));

    const std::optional<KVFakePacket> reply = Packet(*connection, KV_PACKET_TYPE_PING);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->PingKind(), 2u);
    EXPECT_TRUE(reply->HeaderZero(16, 128));

    KVQueueScreenUpdates& queue = KVQueueScreenUpdates::GetInstance();
    ASSERT_TRUE(WaitUntil([&] { return queue.Count() == 3; })) << queue.Count();
    KVScreenUpdate item;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(queue.TakeFront(item));
        EXPECT_EQ(item.Marker, KV_SCREEN_UPDATE_RESYNC);
    }
    ASSERT_TRUE(queue.TakeFront(item));
    ASSERT_NE(item.Packet, nullptr);
    const KVFakeHeader header = fragment.ToHeader(32);
    std::vector<uint8_t> expected(header.Bytes().begin(), header.Bytes().end());
    expected.insert(expected.end(), pixels.begin(), pixels.end());
    EXPECT_EQ(std::vector<uint8_t>(item.Packet->Data(), item.Packet->Data() + item.Packet->Size()), expected);
    EXPECT_EQ(connection->PacketCount(KV_PACKET_TYPE_PING), 1u);

    ASSERT_TRUE(connection->SendVisibility(0));
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_CONNECTED_DISPLAY_OFF; }));
    KVUiTestApp::Flush();
    EXPECT_EQ(Shown(), Page(KV_UI_PAGE_TEXT));
    EXPECT_EQ(Status(), "Connected - Display OFF");
}

TEST_F(KVConnectionE2E, InputBecomesWirePacketsAndDisconnectFlushesAndReports) {
    ServerStart();
    std::shared_ptr<KVFakeConnection> connection = ConnectTo();
    ASSERT_NE(connection, nullptr);

    KVMouseInput click{0, 0, 0, KV_MOUSE_INPUT_LEFT_DOWN | KV_MOUSE_INPUT_RIGHT_DOWN};
    KVMouseInput wheel{3, 0, 120, KV_MOUSE_INPUT_WHEEL};
    KVKeyboardInput key{0x41, 0x1E, KV_KEYBOARD_INPUT_EXTENDED | KV_KEYBOARD_INPUT_RELEASED};
    KVTouchInput touch;
    touch.ResolutionWidth = 1920;
    touch.ResolutionHeight = 1080;
    touch.Action = 0x4;
    touch.AsTouch = 1;
    touch.Contacts = {{9, {30, 40}}, {7, {10, 20}}};
    KVPenInput pen{1920, 1080, 100.5f, 200.25f, 10.0f, 20.0f, 0.5f, 1, 1};
    // Input goes out in full screen too, and Disconnect there takes the full-screen twin.
    ASSERT_TRUE(connection->SendVisibility(1));
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_CONNECTED_DISPLAY_ON; }));
    Raise(KV_FSTM_EVENT_CLIENT_FULLSCREEN_ON);
    ASSERT_EQ(State(), KV_FSTM_STATE_CONNECTED_FULLSCREEN);
    Raise(KV_FSTM_EVENT_CLIENT_INPUT_MOUSE, &click);
    Raise(KV_FSTM_EVENT_CLIENT_INPUT_MOUSE, &wheel);
    Raise(KV_FSTM_EVENT_CLIENT_INPUT_KEYBOARD, &key);
    Raise(KV_FSTM_EVENT_CLIENT_INPUT_TOUCH, &touch);
    Raise(KV_FSTM_EVENT_CLIENT_INPUT_PEN, &pen);

    struct MouseCase {
        int32_t x;
        uint32_t flags, data;
    };
    for (const MouseCase& expected : {MouseCase{0, 0x000A, 0}, MouseCase{3, 0x0801, 120}}) {
        const std::optional<KVFakePacket> packet = Packet(*connection, KV_PACKET_TYPE_INPUT_MOUSE);
        ASSERT_TRUE(packet.has_value());
        const KVFakeMouse mouse = packet->Mouse();
        EXPECT_EQ(mouse.X, expected.x);
        EXPECT_EQ(mouse.Y, 0);
        EXPECT_EQ(mouse.ButtonFlags, expected.flags);
        EXPECT_EQ(mouse.ButtonData, expected.data);
    }
    const std::optional<KVFakePacket> keyPacket = Packet(*connection, KV_PACKET_TYPE_INPUT_KEYBOARD);
    ASSERT_TRUE(keyPacket.has_value());
    EXPECT_EQ(keyPacket->Keyboard().VKeyCode, 0x41u);
    EXPECT_EQ(keyPacket->Keyboard().ScanCode, 0x1Eu);
    EXPECT_EQ(keyPacket->Keyboard().Flags, 3u);

    const std::optional<KVFakePacket> touchPacket = Packet(*connection, KV_PACKET_TYPE_INPUT_TOUCH);
    ASSERT_TRUE(touchPacket.has_value());
    const KVFakeTouch t = touchPacket->Touch();
    EXPECT_EQ(t.X, 10); // the lowest pointer id comes first
    EXPECT_EQ(t.Y, 20);
    EXPECT_EQ(t.ResolutionWidth, 1920u);
    EXPECT_EQ(t.ResolutionHeight, 1080u);
    EXPECT_EQ(t.Flags, 0x4u | 1u | (7u << 16));
    ASSERT_EQ(t.ExtraContactCount, 1u);
    EXPECT_EQ(t.Extra[0].X, 30);
    EXPECT_EQ(t.Extra[0].Y, 40);
    EXPECT_EQ(t.Extra[0].Flags, 0x4u | (9u << 16));

    const std::optional<KVFakePacket> penPacket = Packet(*connection, KV_PACKET_TYPE_INPUT_PEN);
    ASSERT_TRUE(penPacket.has_value());
    const KVFakePen p = penPacket->Pen();
    EXPECT_EQ(p.ResolutionWidth, 1920u);
    EXPECT_EQ(p.ResolutionHeight, 1080u);
    EXPECT_EQ(p.X, 100.5f);
    EXPECT_EQ(p.Y, 200.25f);
    EXPECT_EQ(p.Pressure, 0.5f);
    EXPECT_EQ(p.Contact, 1);
    EXPECT_EQ(p.InRange, 1);

    // Input still queued when the user disconnects never leaves; the disconnect goes out in its place.
    JXEvent started(true, false);
    JXEvent release(true, false);
    KVNetClient& client = KVNetClient::GetInstance();
    client.m_TaskQueueNetTransmitter.Push(new BlockingTask(started, release), false);
    ASSERT_EQ(started.Wait(kWaitMs), JX_WAIT_OBJECT_0);
    Raise(KV_FSTM_EVENT_CLIENT_INPUT_MOUSE, &click);
    Raise(KV_FSTM_EVENT_CLIENT_INPUT_KEYBOARD, &key);
    Raise(KV_FSTM_EVENT_MENU_DISCONNECT_SERVER);
    release.Set();
    EXPECT_EQ(State(), KV_FSTM_STATE_DISCONNECTING_SERVER);
    ASSERT_TRUE(Packet(*connection, KV_PACKET_TYPE_DISCONNECT).has_value());
    KVUiTestApp::Flush();
    EXPECT_EQ(Status(), "Disconnecting from 127.0.0.1");

    connection->Close(KVFakeCloseMode::Graceful);
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_DISCONNECTED; })) << State();
    ExpectDisconnectDialog("Disconnected manually");
    EXPECT_EQ(Shown(), Page(KV_UI_PAGE_CONNECT));
    const std::vector<KVFakePacket> packets = connection->Packets();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.back().HeaderType, static_cast<uint32_t>(KV_PACKET_TYPE_DISCONNECT));
    EXPECT_EQ(connection->PacketCount(KV_PACKET_TYPE_INPUT_MOUSE), 2u);
    EXPECT_EQ(connection->PacketCount(KV_PACKET_TYPE_INPUT_KEYBOARD), 1u);
}

// A server that takes the disconnect packet and never closes the link: the client closes it itself after a
// short grace and leaves as after any manual disconnect, from the display page and from the display-off
// state alike.
TEST_F(KVConnectionE2E, DisconnectEndsWhenTheServerNeverClosesTheLink) {
    ServerStart();
    for (const bool displayOn : {false, true}) {
        SCOPED_TRACE(displayOn ? "display on" : "display off");
        std::shared_ptr<KVFakeConnection> connection = ConnectTo();
        ASSERT_NE(connection, nullptr);
        if (displayOn) {
            ASSERT_TRUE(connection->SendVisibility(1));
            ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_CONNECTED_DISPLAY_ON; }));
        }
        Raise(KV_FSTM_EVENT_MENU_DISCONNECT_SERVER);
        ASSERT_TRUE(Packet(*connection, KV_PACKET_TYPE_DISCONNECT).has_value());
        ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_DISCONNECTED; })) << State();
        ExpectDisconnectDialog("Disconnected manually");
        EXPECT_EQ(Shown(), Page(KV_UI_PAGE_CONNECT));
        EXPECT_TRUE(connection->WaitForPeerClosed(kWaitMs));
        MessageDialogsClose();
    }
}

TEST_F(KVConnectionE2E, DroppedLinkReconnectsAndDisconnectWhileReconnectingEnds) {
    ServerStart();
    std::shared_ptr<KVFakeConnection> first = ConnectTo();
    ASSERT_NE(first, nullptr);
    Hold(KV_FSTM_EVENT_SERVER_CONNECTED);

    first->Close(KVFakeCloseMode::Graceful);
    std::shared_ptr<KVFakeConnection> second = Accept();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return HeldCount() == 1; }));
    KVUiTestApp::Flush();
    EXPECT_EQ(State(), KV_FSTM_STATE_UNCONNECTED_RECONNECTING_SERVER);
    EXPECT_EQ(Status(), "Disconnected - Reconnecting to 127.0.0.1");
    EXPECT_EQ(Shown(), Page(KV_UI_PAGE_TEXT));

    // The user gives up, and only then does the reconnect report success.
    Raise(KV_FSTM_EVENT_MENU_DISCONNECT_SERVER);
    EXPECT_EQ(State(), KV_FSTM_STATE_DISCONNECTING_SERVER);
    Release();
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_DISCONNECTED; })) << State();
    ExpectDisconnectDialog("Disconnected by server");
    EXPECT_EQ(Shown(), Page(KV_UI_PAGE_CONNECT));
    EXPECT_TRUE(WaitUntil([&] { return second->PeerClosed(); }));
    EXPECT_EQ(second->PacketCount(KV_PACKET_TYPE_CONNECT_REQUEST), 0u);
}

// Frames a link queued while the display was off belong to that link: within it the queue keeps them all,
// and the next link, maybe to another server, starts with none of them.
TEST_F(KVConnectionE2E, FramesQueuedOnALinkThatEndedAreNotCarriedToTheNext) {
    ServerStart();
    std::shared_ptr<KVFakeConnection> first = ConnectTo();
    ASSERT_NE(first, nullptr);
    KVFakeFragment fragment;
    fragment.Width = 4;
    fragment.Height = 2;
    fragment.PitchInBytes = 16;
    for (uint8_t seed = 0; seed < 3; ++seed)
        ASSERT_TRUE(first->SendFrameBuffer(fragment, Pattern(32, seed)));
    ASSERT_TRUE(first->SendPing(2));
    KVQueueScreenUpdates& queue = KVQueueScreenUpdates::GetInstance();
    ASSERT_TRUE(WaitUntil([&] { return queue.Count() == 4; })) << queue.Count();

    first->Close(KVFakeCloseMode::Graceful);
    std::shared_ptr<KVFakeConnection> second = Accept();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_CONNECTED_DISPLAY_OFF; })) << State();
    EXPECT_EQ(queue.Count(), 0u);

    const std::vector<uint8_t> pixels = Pattern(32, 7);
    ASSERT_TRUE(second->SendFrameBuffer(fragment, pixels));
    ASSERT_TRUE(WaitUntil([&] { return queue.Count() == 1; })) << queue.Count();
    KVScreenUpdate item;
    ASSERT_TRUE(queue.TakeFront(item));
    ASSERT_NE(item.Packet, nullptr);
    EXPECT_EQ(
        std::vector<uint8_t>(item.Packet->Payload(), item.Packet->Payload() + item.Packet->PayloadSize()),
        pixels);
}

// Disconnect right after a reconnect was queued: the flush that makes room for the disconnect packet must
// not leave the machine waiting for a connect that will never report.
TEST_F(KVConnectionE2E, DisconnectRightAfterAReconnectWasQueuedEnds) {
    ServerStart();
    std::shared_ptr<KVFakeConnection> first = ConnectTo();
    ASSERT_NE(first, nullptr);
    Hold(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON);
    first->Close(KVFakeCloseMode::Abrupt);
    ASSERT_TRUE(WaitUntil([&] { return HeldCount() == 1; }));
    // The next attempts are refused.
    m_Server->Stop();

    Release(true);
    EXPECT_EQ(State(), KV_FSTM_STATE_UNCONNECTED_RECONNECTING_SERVER);
    Raise(KV_FSTM_EVENT_MENU_DISCONNECT_SERVER);
    EXPECT_EQ(State(), KV_FSTM_STATE_DISCONNECTING_SERVER);
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_DISCONNECTED; })) << State();
    ExpectDisconnectDialog("Disconnected by server");
}

// With the address-list auto-connect a lost link moves on through the list; an entry that is no address
// is a failed attempt, never a connect to 0.0.0.0 (which would reach this host).
TEST_F(KVConnectionE2E, ReconnectWalksTheAddressListAndSkipsWhatIsNoAddress) {
    KVTestLog log;
    KVSettings::AutoConnect(1);
    KVAutoConnectIpList& list = KVAutoConnectIpList::GetInstance();
    list.Add("no address");
    list.Add("127.0.0.1");
    ServerStart();
    std::shared_ptr<KVFakeConnection> first = ConnectTo();
    ASSERT_NE(first, nullptr);
    Hold(KV_FSTM_EVENT_SERVER_CONNECTED);

    first->Close(KVFakeCloseMode::Abrupt);
    std::shared_ptr<KVFakeConnection> next = Accept();
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return HeldCount() == 1; }));
    KVUiTestApp::Flush();
    EXPECT_EQ(Status(), "Disconnected - Reconnecting to 127.0.0.1");
    EXPECT_TRUE(log.Contains("KVTaskQueuedNetConnect::OnExecute m_NetSocketStream.TcpCreateConnect failed!"));

    Raise(KV_FSTM_EVENT_MENU_DISCONNECT_SERVER);
    Release();
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_DISCONNECTED; })) << State();
    EXPECT_EQ(m_Server->ConnectionCount(), 2u);
}

// Auto-connect waits on the connect page; once connected, a lost link shows the status page and retries.
TEST_F(KVConnectionE2E, AutoConnectWaitsOnTheConnectPageAndALostLinkReconnects) {
    ServerStart();
    KVUiManager::GetInstance().NavigateToPage(Page(KV_UI_PAGE_CONNECT));
    Hold(KV_FSTM_EVENT_SERVER_CONNECTED);
    m_Parameter = KVConnectParameter{kLoopback, ""};
    Raise(KV_FSTM_EVENT_MENU_AUTO_CONNECT_SERVER, &m_Parameter);
    EXPECT_EQ(State(), KV_FSTM_STATE_UNCONNECTED_RECONNECTING_SERVER);
    std::shared_ptr<KVFakeConnection> first = Accept();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return HeldCount() == 1; }));
    KVUiTestApp::Flush();
    EXPECT_EQ(Shown(), Page(KV_UI_PAGE_CONNECT));
    EXPECT_EQ(m_StatusTexts, std::vector<std::string>{"Auto-connecting to 127.0.0.1"});

    Release();
    ASSERT_TRUE(Packet(*first, KV_PACKET_TYPE_CONNECT_REQUEST).has_value());
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_CONNECTED_DISPLAY_OFF; })) << State();
    KVUiTestApp::Flush();
    EXPECT_EQ(Status(), "Connected - Display OFF");
    ASSERT_TRUE(first->SendVisibility(1));
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_CONNECTED_DISPLAY_ON; })) << State();
    KVUiTestApp::Flush();
    EXPECT_EQ(Shown(), Page(KV_UI_PAGE_DISPLAY));

    // The link drops while the display is shown: back to the status page, which names the server.
    Hold(KV_FSTM_EVENT_SERVER_CONNECTED);
    first->Close(KVFakeCloseMode::Graceful);
    std::shared_ptr<KVFakeConnection> second = Accept();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return HeldCount() == 1; }));
    KVUiTestApp::Flush();
    EXPECT_EQ(State(), KV_FSTM_STATE_UNCONNECTED_RECONNECTING_SERVER);
    EXPECT_EQ(Shown(), Page(KV_UI_PAGE_TEXT));
    EXPECT_EQ(Status(), "Disconnected - Reconnecting to 127.0.0.1");

    Raise(KV_FSTM_EVENT_MENU_DISCONNECT_SERVER);
    Release();
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_DISCONNECTED; })) << State();
}

// After a session with one server, an auto-connect to another that refuses keeps retrying that other one
// (not the server of the last link) and names it.
TEST_F(KVConnectionE2E, RetriesGoToTheServerLastAskedFor) {
    ServerStart();
    std::shared_ptr<KVFakeConnection> first = ConnectTo();
    ASSERT_NE(first, nullptr);
    Raise(KV_FSTM_EVENT_MENU_DISCONNECT_SERVER);
    ASSERT_TRUE(Packet(*first, KV_PACKET_TYPE_DISCONNECT).has_value());
    first->Close(KVFakeCloseMode::Graceful);
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_DISCONNECTED; })) << State();
    ExpectDisconnectDialog("Disconnected manually");
    MessageDialogsClose();
    m_StatusTexts.clear();

    // The fake server listens on 127.0.0.1 only: the same port on 127.0.0.2 refuses.
    Hold(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON, 1);
    m_Parameter = KVConnectParameter{kLoopback + 1, ""};
    Raise(KV_FSTM_EVENT_MENU_AUTO_CONNECT_SERVER, &m_Parameter);
    ASSERT_TRUE(WaitUntil([&] {
        return HeldCount() == 1 || State() != KV_FSTM_STATE_UNCONNECTED_RECONNECTING_SERVER;
    })) << State();
    EXPECT_EQ(State(), KV_FSTM_STATE_UNCONNECTED_RECONNECTING_SERVER);
    EXPECT_EQ(m_Server->ConnectionCount(), 1u);

    Raise(KV_FSTM_EVENT_MENU_DISCONNECT_SERVER);
    KVUiTestApp::Flush();
    EXPECT_EQ(m_StatusTexts,
              (std::vector<std::string>{"Auto-connecting to 127.0.0.2", "Disconnecting from 127.0.0.2"}));
    Release();
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_DISCONNECTED; })) << State();
    ExpectDisconnectDialog("Disconnected by server");
    EXPECT_EQ(m_Server->ConnectionCount(), 1u);
}

// A server that went away is retried without end, but paced: 250 ms doubling up to 2 s, from the start
// again after a success. A failure that repeats is logged once, and again only after a change.
TEST_F(KVConnectionE2E, RetriesArePacedAndARepeatedFailureIsLoggedOnce) {
    const char* const kStreamLine = "KVNetSocketStream::TcpCreateConnect connect failed! 111";
    const char* const kTaskLine =
        "KVTaskQueuedNetConnect::OnExecute m_NetSocketStream.TcpCreateConnect failed!";
    PauseRecorder pauses(0);
    const RefusingPort refusingPort;
    const uint16_t refusing = refusingPort.Port();
    ASSERT_NE(refusing, 0);
    ServerStart();
    std::shared_ptr<KVFakeConnection> first = ConnectTo();
    ASSERT_NE(first, nullptr);
    KVTestLog log;

    // The server goes away: the retries are refused, and the failure of the fifth is held.
    KVNetSocketStream::PortOverrideSet(refusing);
    Hold(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON, 5);
    first->Close(KVFakeCloseMode::Graceful);
    ASSERT_TRUE(WaitUntil([&] { return HeldCount() == 1; }));
    EXPECT_EQ(pauses.Pauses(), (std::vector<uint32_t>{250, 500, 1000, 2000, 2000}));
    EXPECT_EQ(LogCount(log, kStreamLine), 1u);
    EXPECT_EQ(LogCount(log, kTaskLine), 1u);
    EXPECT_EQ(LogCount(log, "KVNetSocketStream::PrivateDetach"), 0u);

    // It comes back: the next retry connects, and after the next drop the pauses start over.
    KVNetSocketStream::PortOverrideSet(m_Server->Port());
    Release();
    std::shared_ptr<KVFakeConnection> second = Accept();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(Packet(*second, KV_PACKET_TYPE_CONNECT_REQUEST).has_value());
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_CONNECTED_DISPLAY_OFF; })) << State();
    KVNetSocketStream::PortOverrideSet(refusing);
    Hold(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON, 1);
    second->Close(KVFakeCloseMode::Graceful);
    ASSERT_TRUE(WaitUntil([&] { return HeldCount() == 1; }));
    EXPECT_EQ(pauses.Pauses(), (std::vector<uint32_t>{250, 500, 1000, 2000, 2000, 2000, 250}));
    EXPECT_EQ(LogCount(log, kStreamLine), 2u);
    EXPECT_EQ(LogCount(log, kTaskLine), 2u);

    Raise(KV_FSTM_EVENT_MENU_DISCONNECT_SERVER);
    Release();
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_DISCONNECTED; })) << State();
}

// A retry waits on the connect worker, and Disconnect, the window's close and shutdown each end that
// wait at once.
TEST_F(KVConnectionE2E, DisconnectCloseAndShutdownEndARetrysPauseAtOnce) {
    enum class How { Disconnect, Close, Shutdown };
    const RefusingPort refusingPort;
    const uint16_t refusing = refusingPort.Port();
    ASSERT_NE(refusing, 0);
    KVNetSocketStream::PortOverrideSet(refusing);
    // Far longer than any wait here: only the abort can end it in time.
    PauseRecorder pauses(10 * 60 * 1000);
    for (How how : {How::Disconnect, How::Close, How::Shutdown}) {
        SCOPED_TRACE(static_cast<int>(how));
        const size_t before = pauses.Pauses().size();
        m_Parameter = KVConnectParameter{kLoopback, ""};
        Raise(KV_FSTM_EVENT_MENU_AUTO_CONNECT_SERVER, &m_Parameter);
        // The refused auto-connect comes back as a retry, which is then in its pause.
        ASSERT_TRUE(WaitUntil([&] { return pauses.Pauses().size() == before + 1; }));
        KVUiTestApp::Flush();
        EXPECT_EQ(State(), KV_FSTM_STATE_UNCONNECTED_RECONNECTING_SERVER);
        switch (how) {
        case How::Disconnect:
            Raise(KV_FSTM_EVENT_MENU_DISCONNECT_SERVER);
            EXPECT_EQ(State(), KV_FSTM_STATE_DISCONNECTING_SERVER);
            ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_DISCONNECTED; })) << State();
            ExpectDisconnectDialog("Disconnected by server");
            MessageDialogsClose();
            break;
        case How::Close: {
            KVTestWatchdog dog("closing during a retry's pause", kWaitMs);
            Raise(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_OFF);
            break;
        }
        case How::Shutdown: {
            KVTestWatchdog dog("shutdown during a retry's pause", kWaitMs);
            KVNetClient::GetInstance().Shutdown();
            break;
        }
        }
        // The aborted attempt asks for no retry.
        KVUiTestApp::Flush();
        EXPECT_EQ(State(), KV_FSTM_STATE_DISCONNECTED);
        EXPECT_EQ(pauses.Pauses().size(), before + 1);
    }
}

// The rating counter grows for a manual disconnect after more than 300 s of connection, and for nothing
// else; the dialog reports the time either way.
TEST_F(KVConnectionE2E, RatingCounterCountsLongManualDisconnectsOnly) {
    struct Case {
        int64_t seconds;
        bool manual;
        int32_t increment;
        const char* text;
    };
    const Case cases[] = {
        {600, true, 1, "Disconnected manually\n\nConnected time: 00:10:00"},
        {301, true, 1, "Disconnected manually\n\nConnected time: 00:05:01"},
        {300, true, 0, "Disconnected manually\n\nConnected time: 00:05:00"},
        {240, true, 0, "Disconnected manually\n\nConnected time: 00:04:00"},
        {600, false, 0, "Disconnected by server\n\nConnected time: 00:10:00"},
    };
    KVFstm& fstm = KVFstm::GetInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const int32_t before = KVSettings::SuccessfulConnectionCountGet();
        fstm.StateSet(KV_FSTM_STATE_DISCONNECTING_SERVER);
        fstm.DisconnectManually = c.manual;
        fstm.ConnectedTime = std::chrono::steady_clock::now() - std::chrono::seconds(c.seconds);
        Raise(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON);
        EXPECT_EQ(State(), KV_FSTM_STATE_DISCONNECTED);
        EXPECT_EQ(KVSettings::SuccessfulConnectionCountGet(), before + c.increment);
        EXPECT_FALSE(fstm.DisconnectManually);
        QMessageBox* box = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (box = MessageDialog()) != nullptr; }));
        EXPECT_EQ(box->text().toStdString(), c.text);
        MessageDialogsClose();
    }
}

// A server that misbehaves ends the link like any other drop: the machine reconnects and says so.
TEST_F(KVConnectionE2E, BadServerInputEndsTheLinkAndReconnects) {
    struct Case {
        const char* name;
        std::function<void(KVFakeConnection&)> act;
        bool beforeRequest = false;
    };
    const std::vector<uint8_t> headerOnly(KV_FAKE_HEADER_SIZE, 0xA5);
    KVFakeFragment full;
    full.Width = 1920;
    full.Height = 1080;
    full.PitchInBytes = 1920 * 4;
    const Case cases[] = {
        {"garbage header", [&](KVFakeConnection& c) { c.SendRaw(headerOnly); }},
        {"huge frame byte count",
         [&](KVFakeConnection& c) {
             KVFakeFragment f = full;
             f.ByteCount = 0xFFFFFFF0u;
             c.SendFrameBuffer(f, {});
         }},
        {"huge payload of a packet nobody reads, cut short",
         [](KVFakeConnection& c) {
             c.SendPacket(KVFakeHeader(KV_PACKET_TYPE_AUDIO_DATA, 0xFFFFFFF0u), Pattern(70000, 1));
             c.Close(KVFakeCloseMode::Abrupt);
         }},
        {"half a header, then close",
         [](KVFakeConnection& c) {
             c.SendRaw(Pattern(KV_FAKE_HEADER_SIZE / 2, 2));
             c.Close(KVFakeCloseMode::Abrupt);
         }},
        {"half a frame payload, then close",
         [&](KVFakeConnection& c) {
             const KVFakeHeader header = full.ToHeader(1000);
             std::vector<uint8_t> bytes(header.Bytes().begin(), header.Bytes().end());
             const std::vector<uint8_t> half = Pattern(500, 4);
             bytes.insert(bytes.end(), half.begin(), half.end());
             c.SendRaw(bytes);
             c.Close(KVFakeCloseMode::Abrupt);
         }},
        // Once the client has its connection: a reset that beats the end of its connect is a failed first
        // connect, which ends in the disconnected state.
        {"reset right after accept",
         [this](KVFakeConnection& c) {
             EXPECT_TRUE(WaitUntil([&] { return PassLeft() == 0; }));
             c.Close(KVFakeCloseMode::Abrupt);
         },
         true},
    };
    ServerStart();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_StatusTexts.clear();
        std::shared_ptr<KVFakeConnection> first;
        if (c.beforeRequest) {
            Hold(KV_FSTM_EVENT_SERVER_CONNECTED, 1);
            m_Parameter = KVConnectParameter{kLoopback, ""};
            Raise(KV_FSTM_EVENT_MENU_CONNECT_SERVER, &m_Parameter);
            first = Accept();
            ASSERT_NE(first, nullptr);
        } else {
            first = ConnectTo();
            ASSERT_NE(first, nullptr);
            Hold(KV_FSTM_EVENT_SERVER_CONNECTED);
        }
        c.act(*first);

        std::shared_ptr<KVFakeConnection> next = Accept();
        ASSERT_NE(next, nullptr);
        ASSERT_TRUE(WaitUntil([&] {
            return HeldCount() == 1 && Status() == "Disconnected - Reconnecting to 127.0.0.1";
        })) << Status();
        EXPECT_EQ(State(), KV_FSTM_STATE_UNCONNECTED_RECONNECTING_SERVER);
        EXPECT_EQ(KVQueueScreenUpdates::GetInstance().Count(), 0u);

        Raise(KV_FSTM_EVENT_MENU_DISCONNECT_SERVER);
        Release();
        ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_DISCONNECTED; })) << State();
        ExpectDisconnectDialog("Disconnected by server");
        EXPECT_TRUE(WaitUntil([&] { return first->PeerClosed() && next->PeerClosed(); }));
        MessageDialogsClose();
    }
}

TEST_F(KVConnectionE2E, TlsPasswordIsStoredEncryptedAndAWrongOneIsForgotten) {
    const std::string password = "1234ABCD";
    KVFakeServerOptions options;
    options.Tls = true;
    options.PskKey = *KVFakeHexToBytes(password + KV_TLS_PSK_PADDING_DEFAULT);
    ServerStart(options);

    std::shared_ptr<KVFakeConnection> connection = ConnectTo(KVSecret(password));
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->TlsIdentity(), KV_FAKE_PSK_IDENTITY);
    KVSecret stored;
    EXPECT_TRUE(KVUtilIpKeyGet(kLoopbackKey, stored));
    EXPECT_EQ(stored.View(), password);
    const std::string settingsText = m_Settings.ReadFile(m_Settings.FilePath());
    EXPECT_NE(settingsText.find("ServerIpKeyPair"), std::string::npos) << settingsText;
    EXPECT_EQ(settingsText.find(password), std::string::npos) << settingsText;

    // A dropped link comes back with the stored password.
    connection->Close(KVFakeCloseMode::Graceful);
    connection = Accept();
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(Packet(*connection, KV_PACKET_TYPE_CONNECT_REQUEST).has_value());
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_CONNECTED_DISPLAY_OFF; })) << State();

    Raise(KV_FSTM_EVENT_MENU_DISCONNECT_SERVER);
    ASSERT_TRUE(Packet(*connection, KV_PACKET_TYPE_DISCONNECT).has_value());
    connection->Close(KVFakeCloseMode::Graceful);
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_DISCONNECTED; })) << State();
    MessageDialogsClose();

    // The server refuses the key: no reconnect, the connect failure is shown and the key is forgotten.
    m_StatusTexts.clear();
    m_Parameter = KVConnectParameter{kLoopback, "1234ABCE"};
    Raise(KV_FSTM_EVENT_MENU_CONNECT_SERVER, &m_Parameter);
    std::shared_ptr<KVFakeConnection> refused = Accept();
    ASSERT_NE(refused, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Status() == "Connection failure. Unable to connect!"; })) << Status();
    EXPECT_EQ(State(), KV_FSTM_STATE_DISCONNECTED);
    // The server may learn of it only after the client did.
    EXPECT_TRUE(WaitUntil([&] { return refused->TlsFailed(); }));
    EXPECT_EQ(Shown(), Page(KV_UI_PAGE_CONNECT));
    stored.Clear();
    EXPECT_FALSE(KVUtilIpKeyGet(kLoopbackKey, stored));
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(m_Server->ConnectionCount(), 3u);
}

// Every copy of the key a session makes (the dialog's parameter, the store's, the session's, the audio
// link's, a retry's) is wiped before its memory goes back to the heap: an encrypted session with audio,
// a dropped link that comes back with the stored key, a disconnect and the end of the program. The key is
// long enough that a std::string would hold it on the heap, where the watch sees it.
TEST_F(KVConnectionE2E, ASessionFreesNoCopyOfItsKeyUnwiped) {
    constexpr char kKey[] = "0123456789ABCDEF0123";
    KVFakeServerOptions options;
    options.Tls = true;
    options.PskKey = *KVFakeHexToBytes(std::string(kKey) + KV_TLS_PSK_PADDING_DEFAULT);
    ServerStart(options);
    KVTestServerFlags flags;
    flags.Flags[kLoopback] = KV_SERVER_FLAG_AUDIO | KV_SERVER_FLAG_ENCRYPTION;
    auto output = std::make_shared<KVTestAudioOutput>();
    KVNetClient::GetInstance().AudioOutputSet(output);
    KVSettings::AudioOutputEnabled(true);
    KVSettings::AudioStreamingIsActive(false);

    KVTestFreedBlockWatch watch(kKey);
    std::shared_ptr<KVFakeConnection> connection = ConnectTo(kKey);
    ASSERT_NE(connection, nullptr);
    std::shared_ptr<KVFakeConnection> audio = Accept();
    ASSERT_NE(audio, nullptr);
    ASSERT_TRUE(audio->WaitForConnectRequest(kWaitMs).has_value());
    EXPECT_FALSE(audio->TlsFailed());
    ASSERT_TRUE(WaitUntil([] { return KVSettings::AudioStreamingIsActiveGet(); }));

    // The link drops; the retry takes the stored key, and audio opens again beside it.
    connection->Close(KVFakeCloseMode::Graceful);
    ASSERT_TRUE(WaitUntil([&] { return audio->PeerClosed(); }));
    connection = Accept();
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(Packet(*connection, KV_PACKET_TYPE_CONNECT_REQUEST).has_value());
    audio = Accept();
    ASSERT_NE(audio, nullptr);
    ASSERT_TRUE(audio->WaitForConnectRequest(kWaitMs).has_value());

    Raise(KV_FSTM_EVENT_MENU_DISCONNECT_SERVER);
    ASSERT_TRUE(Packet(*connection, KV_PACKET_TYPE_DISCONNECT).has_value());
    connection->Close(KVFakeCloseMode::Graceful);
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_DISCONNECTED; })) << State();
    MessageDialogsClose();
    m_Parameter = KVConnectParameter{};
    {
        KVTestWatchdog dog("shutdown after the session", kWaitMs);
        KVNetClient::GetInstance().Shutdown();
    }
    m_ShutDown = true;
    KVNetClient::GetInstance().AudioOutputSet(nullptr);
    EXPECT_EQ(watch.Stop(), 0) << "a copy of the key went back to the heap unwiped";
}

TEST_F(KVConnectionE2E, TlsAgainstOpenSslServer) {
    const std::string password = "5A5A0F0F";
    KVTestOpenSslServer server(
        {"-nocert", "-psk", password + KV_TLS_PSK_PADDING_DEFAULT, "-psk_identity", KV_FAKE_PSK_IDENTITY});
    ASSERT_TRUE(server.Listening());
    KVNetSocketStream::PortOverrideSet(server.Port());

    // A refused key ends the attempt and is forgotten.
    KVUtilIpKeySet(kLoopbackKey, "5A5A0F0E");
    m_Parameter = KVConnectParameter{kLoopback, "5A5A0F0E"};
    Raise(KV_FSTM_EVENT_MENU_CONNECT_SERVER, &m_Parameter);
    ASSERT_TRUE(WaitUntil([&] { return Status() == "Connection failure. Unable to connect!"; })) << Status();
    EXPECT_EQ(State(), KV_FSTM_STATE_DISCONNECTED);
    KVSecret stored;
    EXPECT_FALSE(KVUtilIpKeyGet(kLoopbackKey, stored));

    // The right one connects, and the connect request arrives inside TLS.
    m_Parameter = KVConnectParameter{kLoopback, KVSecret(password)};
    Raise(KV_FSTM_EVENT_MENU_CONNECT_SERVER, &m_Parameter);
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_CONNECTED_DISPLAY_OFF; })) << State();
    EXPECT_TRUE(KVUtilIpKeyGet(kLoopbackKey, stored));
    EXPECT_EQ(stored.View(), password);
    // The request's computer name, as UTF-16LE text, shows up in the server's output.
    std::string marker;
    for (char c : HostName().substr(0, 4)) {
        marker += c;
        marker += '\0';
    }
    EXPECT_TRUE(server.WaitFor(marker));
}

// How many sockets of this host are sending a SYN to the loopback port without an answer.
size_t SynSentCount(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char remote[32];
    std::snprintf(remote, sizeof(remote), "0100007F:%04X", port);
    size_t count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, rem, state;
        fields >> slot >> local >> rem >> state;
        count += rem == remote && state == "02";
    }
    return count;
}

// A listener whose accept queue is full: further connects stay pending.
class SilentListener {
public:
    SilentListener() {
        m_Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_Port = KVTestLoopbackBind(m_Listener, 0);
        if (m_Port == 0)
            return;
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(kLoopback);
        address.sin_port = htons(m_Port);
        // Fill the queue until a connect no longer completes.
        for (int i = 0; i < 4 && SynSentCount(m_Port) == 0; ++i) {
            const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            m_Fillers.push_back(filler);
            KVTestPollUntil([&] { return SynSentCount(m_Port) != 0; }, 100, 1);
        }
    }
    ~SilentListener() {
        for (int fd : m_Fillers)
            close(fd);
        close(m_Listener);
    }
    uint16_t Port() const { return m_Port; }

private:
    int m_Listener = -1;
    uint16_t m_Port = 0;
    std::vector<int> m_Fillers;
};

TEST_F(KVConnectionE2E, ShutdownWhileAConnectIsPendingReturns) {
    for (bool closeEventFirst : {true, false}) {
        SCOPED_TRACE(closeEventFirst ? "close event, then shutdown" : "shutdown alone");
        SilentListener listener;
        ASSERT_NE(listener.Port(), 0);
        ASSERT_EQ(SynSentCount(listener.Port()), 1u) << "the listener still accepts";
        KVNetSocketStream::PortOverrideSet(listener.Port());

        m_Parameter = KVConnectParameter{kLoopback, ""};
        Raise(KV_FSTM_EVENT_MENU_CONNECT_SERVER, &m_Parameter);
        // The last filler's SYN is pending already; wait for the client's to join it.
        ASSERT_TRUE(WaitUntil([&] { return SynSentCount(listener.Port()) == 2; }));
        {
            KVTestWatchdog dog("shutdown with a connect pending", kWaitMs);
            if (closeEventFirst) {
                Raise(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_OFF);
                EXPECT_EQ(State(), KV_FSTM_STATE_DISCONNECTED);
            }
            KVNetClient::GetInstance().Shutdown();
        }
        // Run what the aborted connect reported, so the next round starts from DISCONNECTED.
        KVUiTestApp::Flush();
        if (State() != KV_FSTM_STATE_DISCONNECTED)
            Raise(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_OFF);
    }
    m_ShutDown = true;
}

TEST_F(KVConnectionE2E, ShutdownWhileConnectedClosesTheLink) {
    ServerStart();
    std::shared_ptr<KVFakeConnection> connection = ConnectTo();
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(connection->SendVisibility(1));
    ASSERT_TRUE(WaitUntil([&] { return State() == KV_FSTM_STATE_CONNECTED_DISPLAY_ON; }));
    {
        KVTestWatchdog dog("shutdown while connected", kWaitMs);
        Raise(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_OFF);
        EXPECT_EQ(State(), KV_FSTM_STATE_DISCONNECTED);
        KVNetClient::GetInstance().Shutdown();
    }
    m_ShutDown = true;
    EXPECT_TRUE(connection->WaitForPeerClosed(kWaitMs));
}

// The window closes right after the connect was raised: whatever the connect task did by then, shutdown
// returns and leaves no link open.
TEST_F(KVConnectionE2E, ShutdownRightAfterConnectLeavesNoLinkOpen) {
    ServerStart();
    m_Parameter = KVConnectParameter{kLoopback, ""};
    Raise(KV_FSTM_EVENT_MENU_CONNECT_SERVER, &m_Parameter);
    {
        KVTestWatchdog dog("shutdown right after connect", kWaitMs);
        Raise(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_OFF);
        KVNetClient::GetInstance().Shutdown();
    }
    m_ShutDown = true;
    while (std::shared_ptr<KVFakeConnection> connection = m_Server->WaitForConnection(200))
        EXPECT_TRUE(connection->WaitForPeerClosed(kWaitMs));
}

} // namespace
