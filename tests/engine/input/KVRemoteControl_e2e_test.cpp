// test-labels: e2e
// Remote control end to end: synthetic Qt input on a remote-controlled surface goes through the remote
// control, the real state machine and its actions, and the client session to a scripted server on loopback.
#include "core/fstm/KVFstm.h"
#include "core/net/KVNetSocketStream.h"
#include "core/protocol/KVPacketHeader.h"
#include "core/session/KVConnectParameter.h"
#include "core/session/KVFstmConnectionActions.h"
#include "core/session/KVNetClient.h"
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiManager.h"
#include "core/util/KVUtilInitializeWSA.h"
#include "engine/input/KVRemoteControl.h"
#include "support/KVFakeServer.h"
#include "support/KVTestInputRenderer.h"
#include "support/KVTestPointer.h"
#include "support/KVTestSettings.h"
#include "support/KVTestTempDir.h"
#include "support/KVUiTestApp.h"

#include <QStackedWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace KVTestPointer;

constexpr uint32_t kLoopback = 0x7F000001;

// A page with no content and empty navigation hooks; the factory below returns one for every page
// kind.
class BlankPage : public KVUiPage {
public:
    QWidget* WidgetGet() override { return &m_Widget; }
    void OnNavigatedTo() override {}
    void OnNavigatedFrom() override {}

private:
    QWidget m_Widget;
};

class KVRemoteControlE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // XDG_DATA_HOME points at the test's temporary directory, so anything stored under it
        // stays out of the user's data directory.
        ASSERT_EQ(setenv("XDG_DATA_HOME", m_DataHome.Path().c_str(), 1), 0);
        KVUtilInitializeWSA();
        KVUiManager::PageFactorySet([](KV_UI_PAGE) { return std::make_unique<BlankPage>(); });
        KVUiManager::GetInstance().RootFrameSet(&m_Frame);
        KVFstm::GetInstance().ActionsSet(KVFstmConnectionActionsGet());
        KVFstm::GetInstance().InstanceIdSet("{0F8FAD5B-D9CB-469F-A165-70867728950E}");
        // The client reports a native size of 1920 x 1080, which is twice the 960 x 540 surface.
        // The expected coordinates below are therefore doubled.
        KVNetClient::GetInstance().NativeSizeSourceSet([](uint32_t& width, uint32_t& height) {
            width = 1920;
            height = 1080;
            return true;
        });
        KVFakeServerOptions options;
        // Port 0 lets the fake server pick a free port. The socket stream is then pointed at that
        // port through the override.
        options.Port = 0;
        m_Server = std::make_unique<KVFakeServer>(options);
        ASSERT_TRUE(m_Server->Start());
        KVNetSocketStream::PortOverrideSet(m_Server->Port());

        m_Surface.resize(960, 540);
        m_Surface.show();
        KVUiTestApp::Flush();
    }

    // The remote control is destroyed first. The state machine is then driven to disconnected if
    // needed, the client and server are stopped, the UI is shut down and the actions are cleared.
    // The singletons are left disconnected for the next test.
    void TearDown() override {
        m_Rc.reset();
        if (KVFstm::GetInstance().StateGet() != KV_FSTM_STATE_DISCONNECTED)
            KVFstm::GetInstance().ProcessEvent(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_OFF, nullptr);
        KVNetClient::GetInstance().Shutdown();
        KVNetSocketStream::PortOverrideSet(0);
        m_Server->Stop();
        KVUiManager::GetInstance().Shutdown();
        KVFstm::GetInstance().ActionsSet({});
        KVFstm::GetInstance().StateSet(KV_FSTM_STATE_DISCONNECTED);
    }

    // The parameter lives in a member because its address is handed to the state machine. This
    // returns nullptr if no connection is accepted or the state never reaches
    // CONNECTED_DISPLAY_OFF before WaitUntil gives up.
    std::shared_ptr<KVFakeConnection> Connect() {
        m_Parameter = KVConnectParameter{kLoopback, ""};
        KVFstm::GetInstance().ProcessEvent(KV_FSTM_EVENT_MENU_CONNECT_SERVER, &m_Parameter);
        std::shared_ptr<KVFakeConnection> connection;
        if (!KVUiTestApp::WaitUntil([&] { return (connection = m_Server->WaitForConnection(0)) != nullptr; }))
            return nullptr;
        if (!KVUiTestApp::WaitUntil(
                [] { return KVFstm::GetInstance().StateGet() == KV_FSTM_STATE_CONNECTED_DISPLAY_OFF; }))
            return nullptr;
        return connection;
    }

    // Polls with a zero timeout inside WaitUntil so the Qt event loop runs between tries. It
    // returns an empty optional if no packet of that type arrives in time.
    static std::optional<KVFakePacket> Packet(KVFakeConnection& connection, uint32_t type) {
        std::optional<KVFakePacket> packet;
        KVUiTestApp::WaitUntil([&] { return (packet = connection.WaitForPacket(type, 0)).has_value(); });
        return packet;
    }

    KVTestTempDir m_DataHome;
    KVTestSettings m_Settings;
    QStackedWidget m_Frame;
    std::unique_ptr<KVFakeServer> m_Server;
    KVConnectParameter m_Parameter;
    QWidget m_Surface;
    std::unique_ptr<KVRemoteControl> m_Rc;
};

TEST_F(KVRemoteControlE2E, MouseKeyboardTouchAndPenReachTheServer) {
    std::shared_ptr<KVFakeConnection> connection = Connect();
    ASSERT_NE(connection, nullptr);

    // These settings are set before the remote control is made.
    KVSettings::MouseOutput(0);
    KVSettings::TouchOutput(0);
    KVSettings::PenEnabled(true);
    KVSettings::KeyboardEnabled(true);
    // The picture fills the surface and shows 1920 x 1080 pixels: twice the surface's units.
    m_Rc = std::make_unique<KVRemoteControl>();
    m_Rc->Initialize(&m_Surface, std::make_shared<KVTestInputRenderer>());
    // The warp does nothing, so the real cursor is never moved.
    m_Rc->CursorWarpSet([](QPoint) {});
    // ActiveFlag is set before Activate here and cleared before Deactivate at the end.
    m_Rc->ActiveFlag = 1;
    m_Rc->Activate();

    const QPointF centre = m_Surface.mapToGlobal(QPointF(480, 270));
    MouseMoveGlobal(&m_Surface, centre);
    MouseMoveGlobal(&m_Surface, centre + QPointF(3, -2));
    Mouse(&m_Surface, QEvent::MouseButtonPress, {480, 270}, Qt::LeftButton, Qt::LeftButton);
    Mouse(&m_Surface, QEvent::MouseButtonRelease, {480, 270}, Qt::LeftButton, Qt::NoButton);
    Wheel(&m_Surface, {0, 120});
    struct MouseCase {
        int32_t X, Y;
        uint32_t Flags, Data;
    };
    // The packets arrive in this order: the move as delta 3,-2 with flags 0x0001, the press with
    // 0x0002, the release with 0x0004, and the wheel with 0x0800 and data 120.
    for (const MouseCase& m : {MouseCase{3, -2, 0x0001, 0}, MouseCase{0, 0, 0x0002, 0},
                               MouseCase{0, 0, 0x0004, 0}, MouseCase{0, 0, 0x0800, 120}}) {
        const std::optional<KVFakePacket> packet = Packet(*connection, KV_PACKET_TYPE_INPUT_MOUSE);
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(packet->Mouse().X, m.X);
        EXPECT_EQ(packet->Mouse().Y, m.Y);
        EXPECT_EQ(packet->Mouse().ButtonFlags, m.Flags);
        EXPECT_EQ(packet->Mouse().ButtonData, m.Data);
    }

    // The press of A arrives with virtual key 0x41, scan 0x1E and flags 0. The release of right
    // Ctrl at native 105, which the key map marks extended, arrives with 0x11, 0x1D and flags 3.
    Key(&m_Surface, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38);
    Key(&m_Surface, QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, 105);
    for (uint32_t flags : {0u, 3u}) {
        const std::optional<KVFakePacket> packet = Packet(*connection, KV_PACKET_TYPE_INPUT_KEYBOARD);
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(packet->Keyboard().VKeyCode, flags == 0 ? 0x41u : 0x11u);
        EXPECT_EQ(packet->Keyboard().ScanCode, flags == 0 ? 0x1Eu : 0x1Du);
        EXPECT_EQ(packet->Keyboard().Flags, flags);
    }

    // One finger: the start, updates from the 25 ms timer, the end.
    Touch(&m_Surface, QEvent::TouchBegin, {{5, QEventPoint::State::Pressed, {100, 50}}});
    Touch(&m_Surface, QEvent::TouchUpdate, {{5, QEventPoint::State::Updated, {110.5, 50}}});
    // At least three touch packets, the start and then timer updates, must arrive before the
    // finger lifts.
    ASSERT_TRUE(
        KVUiTestApp::WaitUntil([&] { return connection->PacketCount(KV_PACKET_TYPE_INPUT_TOUCH) >= 3; }));
    Touch(&m_Surface, QEvent::TouchEnd, {{5, QEventPoint::State::Released, {110.5, 50}}});
    std::optional<KVFakePacket> touch = Packet(*connection, KV_PACKET_TYPE_INPUT_TOUCH);
    ASSERT_TRUE(touch.has_value());
    // The contact id 5 sits in the upper 16 bits of the flags. The position is doubled: 110.5 * 2
    // = 221 and 50 * 2 = 100.
    EXPECT_EQ(touch->Touch().Flags, 2u | 1u | (5u << 16));
    EXPECT_EQ(touch->Touch().X, 221);
    EXPECT_EQ(touch->Touch().Y, 100);
    EXPECT_EQ(touch->Touch().ResolutionWidth, 1920u);
    EXPECT_EQ(touch->Touch().ResolutionHeight, 1080u);
    // Packets are drained until one has 4 | 1 in the low byte, which is the end of the touch, and
    // it carries no extra contacts.
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] {
        touch = connection->WaitForPacket(KV_PACKET_TYPE_INPUT_TOUCH, 0);
        return touch.has_value() && (touch->Touch().Flags & 0xFFu) == (4u | 1u);
    }));
    EXPECT_EQ(touch->Touch().ExtraContactCount, 0u);

    // Nine fingers: the packet carries the eight with the lowest ids.
    std::vector<Contact> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back({20 + i, QEventPoint::State::Pressed, {10.0f + 50 * i, 300}});
    Touch(&m_Surface, QEvent::TouchBegin, nine);
    for (Contact& c : nine) {
        c.State = QEventPoint::State::Updated;
        c.Position.ry() += 1;
    }
    Touch(&m_Surface, QEvent::TouchUpdate, nine);
    touch = Packet(*connection, KV_PACKET_TYPE_INPUT_TOUCH);
    ASSERT_TRUE(touch.has_value());
    // The primary contact is id 20 and the seven extras follow. Extra[6] is id 27, with x = 2 *
    // (10 + 350) = 720. Its flags lack the bit 1 that the primary carries.
    EXPECT_EQ(touch->Touch().Flags, 2u | 1u | (20u << 16));
    ASSERT_EQ(touch->Touch().ExtraContactCount, 7u);
    EXPECT_EQ(touch->Touch().Extra[6].Flags, 2u | (27u << 16));
    EXPECT_EQ(touch->Touch().Extra[6].X, 2 * (10 + 50 * 7));
    // A cancel with no points ends the nine-finger touch before the pen test.
    Touch(&m_Surface, QEvent::TouchCancel, {});

    Tablet(&m_Surface, QEvent::TabletPress, {406.25, 150.5}, Qt::LeftButton, Qt::LeftButton, 0.5);
    std::optional<KVFakePacket> pen = Packet(*connection, KV_PACKET_TYPE_INPUT_PEN);
    ASSERT_TRUE(pen.has_value());
    // The position is doubled: 406.25 * 2 = 812.5 and 150.5 * 2 = 301.
    EXPECT_FLOAT_EQ(pen->Pen().X, 812.5f);
    EXPECT_FLOAT_EQ(pen->Pen().Y, 301.0f);
    EXPECT_FLOAT_EQ(pen->Pen().Pressure, 0.5f);
    EXPECT_EQ(pen->Pen().Contact, 1);
    EXPECT_EQ(pen->Pen().InRange, 1);
    EXPECT_EQ(pen->Pen().ResolutionWidth, 1920u);

    m_Rc->ActiveFlag = 0;
    // Deactivating while the pen is still pressed sends a pen packet with contact 0.
    m_Rc->Deactivate();
    // The pen was still down: it is lifted on the server.
    pen = Packet(*connection, KV_PACKET_TYPE_INPUT_PEN);
    ASSERT_TRUE(pen.has_value());
    EXPECT_EQ(pen->Pen().Contact, 0);
}

} // namespace
