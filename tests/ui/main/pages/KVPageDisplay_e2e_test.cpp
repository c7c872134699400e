// test-labels: ui e2e gl net
// The display page in the launched application under Xvfb, once with each panel (KV_RENDERER): the fake
// server's JPEG frames (four fragments each) appear in the panel and are acknowledged one by one, the
// statistics show them, leaving the page while frames still arrive joins the processor, coming back resumes
// the picture, and the disconnect button returns to the connect page. The raster panel's window holds no
// OpenGL widget at all.
#include "core/frames/KVQueueScreenUpdates.h"
#include "core/fstm/KVFstm.h"
#include "core/net/KVNetSocketStream.h"
#include "core/session/KVConnectParameter.h"
#include "core/session/KVTaskLoopedNetReceiver.h"
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiManager.h"
#include "engine/render/JXRendererD3D11.h"
#include "engine/render/KVSwapChainPanel.h"
#include "support/KVFakeFrameStream.h"
#include "support/KVTestAppSurroundings.h"
#include "support/KVTestPanel.h"
#include "support/KVTestWatchdog.h"
#include "support/KVUiTestApp.h"
#include "support/frames/KVTestMedia.h"
#include "ui/main/app/App.h"
#include "ui/main/pages/KVPageConnect.h"
#include "ui/main/pages/KVPageDisplay.h"
#include "ui/main/pages/KVPageDisplayPicture.h"

#include <QImage>
#include <QLabel>
#include <QOpenGLWidget>
#include <QStackedWidget>
#include <QSurfaceFormat>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

constexpr int kWaitMs = 15000;
// Fails the test instead of hanging it; far above the second a leave is meant to take.
constexpr int kHangMs = 20000;
constexpr uint32_t kFrames = 30;

// The panel's context needs this format before the application object exists.
const bool kGlFormat = [] {
    QSurfaceFormat::setDefaultFormat(KVSwapChainPanel::SurfaceFormat());
    return true;
}();

const KVQuadrantColours kFirst = {{{200, 40, 30}, {40, 190, 50}, {30, 50, 210}, {128, 128, 128}}};
const KVQuadrantColours kSecond = {{{30, 200, 220}, {200, 40, 200}, {210, 200, 40}, {235, 235, 235}}};

template <typename F>
bool WaitUntil(F done) {
    return KVUiTestApp::WaitUntil(done, kWaitMs);
}

// The panel's kind, as KV_RENDERER names it.
class KVPageDisplayE2e : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_EQ(::setenv("KV_RENDERER", GetParam(), 1), 0);
        // The process's queue of screen updates may hold the frames an earlier run left behind.
        KVQueueScreenUpdates::GetInstance().Clear();
        ASSERT_TRUE(m_Surroundings.Start());
        KVSettings::StatisticsEnabledSet(true);
    }

    void TearDown() override {
        m_Stream.reset();
        m_App.Teardown();
        ::unsetenv("KV_RENDERER");
    }

    QWidget* Current() const { return m_App.RootFrameGet()->currentWidget(); }

    // A stream of one picture, made once; frames 0: without end.
    void StreamStart(const KVQuadrantColours& colours, uint32_t window, uint32_t framesPerSecond,
                     uint64_t frames = 0) {
        m_Stream.reset();
        const std::vector<std::vector<uint8_t>> bands = KVQuadrantFrames::Bands(colours);
        const KVFakeFrameStreamOptions options = KVQuadrantFrames::Options(window, framesPerSecond);
        m_Stream = std::make_unique<KVFakeFrameStream>(m_Link, options, [bands, frames](uint64_t frame) {
            return frames == 0 || frame < frames ? bands : std::vector<std::vector<uint8_t>>();
        });
        m_Stream->Start();
    }

    // Empty once the panel shows the colours; else the last mismatch. A look draws the whole panel again on
    // the UI thread, the thread whose paints each frame waits for: looking every few milliseconds held up
    // the very frames being waited for on a slow machine, so it looks every 50 ms.
    std::string WaitForPicture(const KVQuadrantColours& colours) {
        std::string mismatch;
        auto next = std::chrono::steady_clock::now();
        WaitUntil([&] {
            if (std::chrono::steady_clock::now() < next)
                return false;
            mismatch = KVQuadrantsCheck(KVTestPanelGrab(m_Display->Elements().SwapChain), colours);
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            return mismatch.empty();
        });
        return mismatch;
    }

    // Everything the client sent before the answer to this ping has reached the server.
    void SentFlush() {
        const size_t replies = m_Link->PacketCount(KV_FAKE_TYPE_PING);
        ASSERT_TRUE(m_Link->SendPing(1));
        ASSERT_TRUE(WaitUntil([&] { return m_Link->PacketCount(KV_FAKE_TYPE_PING) > replies; }));
    }

    KVTestAppSurroundings m_Surroundings;
    KVFakeServer& m_Server = m_Surroundings.Server();
    App m_App;
    std::shared_ptr<KVFakeConnection> m_Link;
    std::unique_ptr<KVFakeFrameStream> m_Stream;
    KVPageDisplay* m_Display = nullptr;
    KVConnectParameter m_Target{0x7F000001, KVSecret()};
};

INSTANTIATE_TEST_SUITE_P(Panels, KVPageDisplayE2e, ::testing::Values("gl", "raster"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

TEST_P(KVPageDisplayE2e, FramesShowLeaveAndComeBackThenDisconnect) {
    ASSERT_TRUE(m_App.OnLaunched());
    KVUiTestApp::Flush();
    KVUiManager& ui = KVUiManager::GetInstance();
    QWidget* connect = ui.PageGet(KV_UI_PAGE_CONNECT)->WidgetGet();
    m_Display = dynamic_cast<KVPageDisplay*>(ui.PageGet(KV_UI_PAGE_DISPLAY));
    ASSERT_NE(m_Display, nullptr);
    const bool raster = std::string(GetParam()) == "raster";
    EXPECT_EQ(m_Display->Elements().SwapChain->KindGet(), raster ? KVPanelKind::Raster : KVPanelKind::Gl);
    ASSERT_EQ(Current(), connect);

    // The link's counts run on over the process's connections.
    KVTaskLoopedNetReceiver& receiver = KVTaskLoopedNetReceiver::GetInstance();
    const uint64_t receivedBefore = receiver.ReceivedPacketCount().Get();
    const uint64_t sentBefore = receiver.NetSocketStreamGet().SentPacketCount().Get();
    KVFstm::GetInstance().ProcessEvent(KV_FSTM_EVENT_MENU_CONNECT_SERVER, &m_Target);
    m_Link = m_Server.WaitForConnection(kWaitMs);
    ASSERT_TRUE(m_Link);
    ASSERT_TRUE(WaitUntil([&] { return m_Link->PacketCount(0) == 1; }));
    ASSERT_TRUE(
        WaitUntil([] { return KVFstm::GetInstance().StateGet() == KV_FSTM_STATE_CONNECTED_DISPLAY_OFF; }));

    // Visible: the page comes and its processor runs.
    ASSERT_TRUE(m_Link->SendVisibility(1));
    ASSERT_TRUE(WaitUntil([&] { return Current() == m_Display; }));
    EXPECT_EQ(m_Display->window()->findChildren<QOpenGLWidget*>().isEmpty(), raster);
    // Only frames painted within the Present wait count for the rate; a loaded machine may paint later.
    m_Display->Elements().SwapChain->RendererGet()->PresentWaitSet(std::chrono::milliseconds(KVTestMs(1000)));
    JXThreadTaskLoop& processor = m_Display->ProcessorThreadGet();
    // The processor starts in the page's posted Loaded step.
    EXPECT_TRUE(WaitUntil([&] { return !processor.Wait(0); }));

    // Frames paced by their acknowledgements, as a server sends them: the picture, one acknowledgement each.
    StreamStart(kFirst, 2, 0, kFrames);
    ASSERT_TRUE(WaitUntil([&] { return m_Stream->EndedGet(); }));
    ASSERT_EQ(m_Stream->FramesSentGet(), kFrames);
    ASSERT_TRUE(WaitUntil([&] { return m_Link->PacketCount(KV_FAKE_TYPE_FRAME_ACK) >= kFrames; }));
    EXPECT_EQ(WaitForPicture(kFirst), "");
    SentFlush();
    EXPECT_EQ(m_Link->PacketCount(KV_FAKE_TYPE_FRAME_ACK), kFrames);

    // STATISTICS (they depend on the statistics view model following its sources): the frame size, a
    // rate, the counts of this link and the compression, once the posted reports have run.
    const Ui::KVPageDisplay& e = m_Display->Elements();
    EXPECT_TRUE(e.panelStatistics->isVisible());
    EXPECT_TRUE(WaitUntil([&] {
        return e.textStatisticsResolutionX->text() == "640" && e.textStatisticsResolutionY->text() == "360";
    })) << e.textStatisticsResolutionX->text().toStdString()
        << " x " << e.textStatisticsResolutionY->text().toStdString();
    // Received: the visibility, four fragments a frame and the ping; sent: the request, the acknowledgements
    // and the ping's answer.
    EXPECT_TRUE(WaitUntil([&] {
        return e.textStatisticsReceived->text().toULongLong() == receivedBefore + 1 + 4 * kFrames + 1 &&
               e.textStatisticsSent->text().toULongLong() == sentBefore + 1 + kFrames + 1;
    })) << e.textStatisticsReceived->text().toStdString()
        << " received, " << e.textStatisticsSent->text().toStdString() << " sent";
    EXPECT_EQ(e.textStatisticsEncodingType->text().toStdString(), "Software");
    // A rate, once the renderer's ring of frame stamps is full of painted frames (a loaded machine paints
    // fewer frames than it is sent; with the ring not yet full the rate depends on the process's age).
    StreamStart(kFirst, 2, 0);
    EXPECT_TRUE(WaitUntil([&] { return e.textStatisticsFps->text().toUInt() > 0; }))
        << e.textStatisticsFps->text().toStdString();
    m_Stream->Stop();
    EXPECT_EQ(e.textStatisticsIpRemote->text().toStdString(), "127.0.0.1:" + std::to_string(m_Server.Port()));
    EXPECT_TRUE(e.textStatisticsIpLocal->text().startsWith("127.0.0.1:"))
        << e.textStatisticsIpLocal->text().toStdString();

    // Hidden while frames keep coming faster than they are shown: the page goes and its processor ends.
    StreamStart(kFirst, 0, 200);
    ASSERT_TRUE(WaitUntil([&] { return m_Stream->FramesSentGet() >= 20; }));
    {
        KVTestWatchdog watchdog("leaving the display page while frames arrive", kHangMs);
        ASSERT_TRUE(m_Link->SendVisibility(0));
        ASSERT_TRUE(WaitUntil([&] { return Current() != m_Display; }));
    }
    EXPECT_TRUE(processor.Wait(0));
    EXPECT_EQ(KVFstm::GetInstance().StateGet(), KV_FSTM_STATE_CONNECTED_DISPLAY_OFF);
    // The stream was not held up: the client still reads the link.
    const uint64_t sent = m_Stream->FramesSentGet();
    EXPECT_TRUE(WaitUntil([&] { return m_Stream->FramesSentGet() >= sent + 5; }));
    m_Stream->Stop();

    // Visible again: the processor runs again and new colours replace the old ones. The ping's marker
    // lines the fragments up again behind what was queued meanwhile.
    ASSERT_TRUE(m_Link->SendVisibility(1));
    ASSERT_TRUE(WaitUntil([&] { return Current() == m_Display; }));
    EXPECT_TRUE(WaitUntil([&] { return !processor.Wait(0); }));
    // What was queued while hidden is shown first, each frame waiting for its paint; the flood above
    // queued as many frames as a loaded machine let through, so the new colours follow only after them.
    // However long that backlog is, it must keep shrinking.
    for (size_t left = KVQueueScreenUpdates::GetInstance().Count(); left != 0;
         left = KVQueueScreenUpdates::GetInstance().Count())
        ASSERT_TRUE(WaitUntil([&] { return KVQueueScreenUpdates::GetInstance().Count() < left; }))
            << left << " items queued and none taken";
    ASSERT_TRUE(m_Link->SendPing(1));
    StreamStart(kSecond, 2, 0);
    EXPECT_EQ(WaitForPicture(kSecond), "");
    m_Stream->Stop();

    // The page's disconnect button asks the server to end the link; once it has, the connect page is back
    // and the processor has ended.
    e.buttonDisconnect->click();
    ASSERT_TRUE(WaitUntil([&] { return m_Link->PacketCount(KV_FAKE_TYPE_DISCONNECT) == 1; }));
    {
        KVTestWatchdog watchdog("disconnecting from the display page", kHangMs);
        m_Link->Close(KVFakeCloseMode::Graceful);
        ASSERT_TRUE(WaitUntil([&] { return Current() == connect; }));
    }
    EXPECT_TRUE(processor.Wait(0));
    EXPECT_EQ(KVFstm::GetInstance().StateGet(), KV_FSTM_STATE_DISCONNECTED);
}

} // namespace
