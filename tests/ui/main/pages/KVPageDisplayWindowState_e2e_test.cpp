// test-labels: ui e2e gl net xtest
// The display page of the launched application while its window changes state, once with each panel
// (KV_RENDERER): with a steady 30 frames a second of the fake server's JPEG frames, the window is minimised
// and restored, unmapped and mapped again by another X client (as a window manager does for another
// workspace), hidden and shown, covered and uncovered. While it cannot be seen, the frames are still
// processed and acknowledged; once it is back, the next frames reach the screen and are acknowledged with no
// other event: no pointer movement, no key, no grab of the panel (the screen is read from the X server). The
// test runs its own X server: it maps and unmaps the application's window.
#include "support/KVFakeFrameStream.h"
#include "support/frames/KVTestMedia.h"
#include "ui/main/pages/KVPageDisplayPicture.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

// Xlib's names clash with Qt's: after every Qt header.
#include "ui/main/pages/KVPageDisplayUserFixture.h"

namespace {

// A server's steady rate, and how many acknowledgements show that frames flow.
constexpr uint32_t kFramesPerSecond = 30;
constexpr size_t kFlowing = 10;

const KVQuadrantColours kColours[] = {
    {{{200, 40, 30}, {40, 190, 50}, {30, 50, 210}, {128, 128, 128}}},
    {{{30, 200, 220}, {200, 40, 200}, {210, 200, 40}, {235, 235, 235}}},
    {{{40, 40, 200}, {220, 220, 40}, {40, 200, 200}, {90, 90, 90}}},
};

// How the window goes away and comes back.
enum class KVAway {
    Minimised, // QWidget::showMinimized, then showNormal
    Unmapped,  // XUnmapWindow, then XMapWindow, by another client
    Hidden,    // QWidget::hide, then show
    Covered,   // another client's window over it, then gone: expose events
};

const char* AwayName(KVAway away) {
    switch (away) {
    case KVAway::Minimised:
        return "minimised";
    case KVAway::Unmapped:
        return "unmapped";
    case KVAway::Hidden:
        return "hidden";
    case KVAway::Covered:
        return "covered";
    }
    return "";
}

void PrintTo(KVAway away, std::ostream* os) {
    *os << AwayName(away);
}

// The panel's kind, as KV_RENDERER names it, and how the window goes away.
class KVPageDisplayWindowStateE2e : public KVPageDisplayUserTest,
                                    public ::testing::WithParamInterface<std::tuple<const char*, KVAway>> {
protected:
    void SetUp() override {
        ASSERT_EQ(::setenv("KV_RENDERER", std::get<0>(GetParam()), 1), 0);
        KVPageDisplayUserTest::SetUp();
        for (const KVQuadrantColours& colours : kColours)
            m_Bands.push_back(KVQuadrantFrames::Bands(colours));
    }

    void TearDown() override {
        m_Stream.reset();
        KVPageDisplayUserTest::TearDown();
        ::unsetenv("KV_RENDERER");
    }

    size_t Acks() const { return m_Link->PacketCount(KV_FAKE_TYPE_FRAME_ACK); }

    // What the X server shows of the panel: read from the screen, so nothing in the application paints.
    QImage OnScreen() const {
        const KVSwapChainPanel* panel = m_Display->Elements().SwapChain;
        const QPoint at = panel->mapToGlobal(QPoint(0, 0));
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, at.x(), at.y(), panel->width(), panel->height())
            .toImage();
    }

    // Empty once the screen shows the colours; else the last mismatch. Looks every 50 ms.
    std::string WaitForScreen(const KVQuadrantColours& colours) {
        std::string mismatch;
        auto next = std::chrono::steady_clock::now();
        WaitUntil([&] {
            if (std::chrono::steady_clock::now() < next)
                return false;
            mismatch = KVQuadrantsCheck(OnScreen(), colours);
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            return mismatch.empty();
        });
        return mismatch;
    }

    std::vector<std::vector<std::vector<uint8_t>>> m_Bands;
    // The colours the stream sends now (an index into kColours).
    std::atomic<size_t> m_Colours{0};
    std::unique_ptr<KVFakeFrameStream> m_Stream;
};

INSTANTIATE_TEST_SUITE_P(Panels, KVPageDisplayWindowStateE2e,
                         ::testing::Combine(::testing::Values("gl", "raster"),
                                            ::testing::Values(KVAway::Minimised, KVAway::Unmapped,
                                                              KVAway::Hidden, KVAway::Covered)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, KVAway>>& info) {
                             return std::string(std::get<0>(info.param)) + "_" +
                                    AwayName(std::get<1>(info.param));
                         });

TEST_P(KVPageDisplayWindowStateE2e, FramesFlowWhileAwayAndReachTheScreenOnceBack) {
    ASSERT_NO_FATAL_FAILURE(AppLaunch());
    QWidget* window = m_App.WindowGet();
    // The pointer stays off the window: the toolbar it would bring paints the panel.
    m_User.MoveTo(QPoint(1919, 1079));
    ASSERT_LT(window->frameGeometry().right(), 1919);
    ASSERT_NO_FATAL_FAILURE(DisplayConnect());

    m_Stream = std::make_unique<KVFakeFrameStream>(m_Link, KVQuadrantFrames::Options(2, kFramesPerSecond),
                                                   [this](uint64_t) { return m_Bands[m_Colours.load()]; });
    m_Stream->Start();
    ASSERT_EQ(WaitForScreen(kColours[0]), "");

    // Twice over: the second time starts from the state the first return left.
    const KVAway away = std::get<1>(GetParam());
    const Window id = window->winId();
    for (size_t shown : {1, 2}) {
        SCOPED_TRACE(shown);
        switch (away) {
        case KVAway::Minimised:
            window->showMinimized();
            break;
        case KVAway::Unmapped:
            m_User.Unmap(id);
            ASSERT_TRUE(WaitUntil([&] { return !window->windowHandle()->isExposed(); }));
            break;
        case KVAway::Hidden:
            window->hide();
            break;
        case KVAway::Covered:
            m_User.ScreenCover();
            break;
        }
        // Frames are processed and acknowledged while the window is away.
        size_t acks = Acks();
        EXPECT_TRUE(WaitUntil([&] { return Acks() >= acks + kFlowing; }))
            << Acks() - acks << " frames acknowledged while the window was away";
        m_Colours = shown;

        switch (away) {
        case KVAway::Minimised:
            window->showNormal();
            break;
        case KVAway::Unmapped:
            m_User.Map(id);
            break;
        case KVAway::Hidden:
            window->show();
            break;
        case KVAway::Covered:
            m_User.ScreenUncover();
            break;
        }
        // Back: with nothing else happening, frames keep being acknowledged and the new colours reach the
        // screen.
        acks = Acks();
        EXPECT_TRUE(WaitUntil([&] { return Acks() >= acks + kFlowing; }))
            << Acks() - acks << " frames acknowledged once the window was back";
        EXPECT_EQ(WaitForScreen(kColours[shown]), "");
    }
    m_Stream->Stop();
}

} // namespace

int main(int argc, char** argv) {
    return KVTestMainOnOwnXServer(argc, argv);
}
