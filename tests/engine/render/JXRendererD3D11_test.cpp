// test-labels: gl
// The renderer in real panels under Xvfb, each behaviour on the OpenGL and the raster panel: pictures read
// back from the panel, the Present wait, the view on both panels side by side, and the OpenGL panel's loss
// of its context. KV_RENDER_SHOTS=<folder> saves the pictures as PNG files.
#include "engine/render/JXRendererD3D11.h"
#include "engine/render/KVSwapChainPanel.h"

#include "support/KVTestGl.h"
#include "support/KVTestLog.h"
#include "support/KVTestPanel.h"
#include "support/KVTestThreads.h"
#include "support/KVTestTime.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSurfaceFormat>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// "At once" on a loaded test machine (sanitizers, parallel tests), far below the 5 s the tests let a
// Present wait for its paint.
constexpr int64_t kPrompt = 400;

class KVGlTestApp : public ::testing::Environment {
public:
    void SetUp() override {
        QSurfaceFormat::setDefaultFormat(KVSwapChainPanel::SurfaceFormat());
        static int argc = 1;
        static char name[] = "korvantis-gl-test";
        static char* argv[] = {name, nullptr};
        m_App = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override {
        KVTestGlModulesKeep();
        m_App.reset();
        KVTestSettleThreadsAndCheckLeaks();
    }

private:
    std::unique_ptr<QApplication> m_App;
};
::testing::Environment* const kGlTestApp = ::testing::AddGlobalTestEnvironment(new KVGlTestApp);

// Runs the GUI thread's events until the condition holds (or 10 s, scaled, passed).
bool WaitFor(const std::function<bool()>& condition) {
    return KVTestPollUntil(
        [&] {
            if (condition())
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return false;
        },
        10000, 1);
}

// Runs work on a thread of its own (the frame processor's part) while the GUI thread keeps painting.
void OnProcessorThread(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread processor([&] {
        work();
        done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    processor.join();
}

// Present returns before its own frame's paint: waits for the paint of every presented frame.
bool PaintsWait(JXRendererD3D11& renderer) {
    return WaitFor([&renderer] { return renderer.PresentsPaintedGet(); });
}

int64_t MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A bare test window holding a panel of the given kind, and a renderer drawing in it.
struct KVTestWindow {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    KVSwapChainPanel* panel = nullptr;
    std::shared_ptr<JXRendererD3D11> renderer = std::make_shared<JXRendererD3D11>();

    explicit KVTestWindow(KVPanelKind kind, bool show = true, QSize size = QSize(640, 360)) {
        // A loaded machine may take longer than the real bound to paint; the bound has a test of its own.
        renderer->PresentWaitSet(std::chrono::seconds(5));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new KVSwapChainPanel(kind, window.get());
        layout->addWidget(panel);
        window->resize(size);
        renderer->Initialize(panel);
        if (show) {
            window->show();
            // Frames are painted once the window is on the screen.
            EXPECT_TRUE(
                WaitFor([this] { return panel->ExposedGet() && renderer->StatisticsGet().Paints > 0; }));
        }
    }
};

struct KVBgrx {
    uint8_t b, g, r, x;
};

// Writes a frame of width x height as its four quadrants, each from its own thread and its own buffer
// with a pitch wider than its rows, then presents it from this thread.
bool FrameWriteAndPresent(JXRendererD3DBase& renderer, uint32_t width, uint32_t height,
                          const KVBgrx colours[4]) {
    renderer.FrameBufferSizeSet(width, height);
    std::vector<std::thread> decoders;
    for (uint32_t i = 0; i < 4; ++i) {
        decoders.emplace_back([&renderer, width, height, colours, i] {
            const int32_t left = (i % 2) != 0 ? static_cast<int32_t>(width / 2) : 0;
            const int32_t top = i >= 2 ? static_cast<int32_t>(height / 2) : 0;
            const int32_t right =
                (i % 2) != 0 ? static_cast<int32_t>(width) : static_cast<int32_t>(width / 2);
            const int32_t bottom = i >= 2 ? static_cast<int32_t>(height) : static_cast<int32_t>(height / 2);
            const uint32_t pitch = static_cast<uint32_t>(right - left) * 4 + 64;
            std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * static_cast<size_t>(bottom - top), 0x80);
            for (int32_t y = 0; y < bottom - top; ++y) {
                for (int32_t x = 0; x < right - left; ++x)
                    std::memcpy(&pixels[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4],
                                &colours[i], 4);
            }
            const int32_t rect[4] = {left, top, right, bottom};
            renderer.FrameBufferPartialUpdate(pixels.data(), pitch, rect, i);
        });
    }
    for (std::thread& decoder : decoders)
        decoder.join();
    return renderer.Present(4);
}

const char* KindName(KVPanelKind kind) {
    return kind == KVPanelKind::Gl ? "gl" : "raster";
}

QImage Grab(KVSwapChainPanel* panel, const std::string& name) {
    // Present returns before its own frame's paint.
    if (JXRendererD3D11* renderer = panel->RendererGet()) {
        EXPECT_TRUE(PaintsWait(*renderer));
    }
    QImage image = KVTestPanelGrab(panel);
    if (const char* folder = std::getenv("KV_RENDER_SHOTS"))
        image.save(QString::fromUtf8(folder) + "/" + QString::fromStdString(name) + "-" +
                   KindName(panel->KindGet()) + ".png");
    return image;
}

// The colour at a fraction of the picture's width and height.
QColor At(const QImage& image, double fx, double fy) {
    return image.pixelColor(static_cast<int>(fx * image.width()), static_cast<int>(fy * image.height()));
}

::testing::AssertionResult Near(const QColor& got, int r, int g, int b) {
    if (std::abs(got.red() - r) <= 2 && std::abs(got.green() - g) <= 2 && std::abs(got.blue() - b) <= 2 &&
        got.alpha() == 255)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got rgba(" << got.red() << ", " << got.green() << ", " << got.blue() << ", " << got.alpha()
           << "), want rgb(" << r << ", " << g << ", " << b << ")";
}

int ChannelsApart(QRgb a, QRgb b) {
    return std::max(
        {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Red, green, blue and white in B G R X order; the X bytes vary, the picture stays opaque.
constexpr KVBgrx kQuadrants[4] = {
    {0, 0, 255, 0}, {0, 255, 0, 0x7F}, {255, 0, 0, 0xFF}, {255, 255, 255, 0x10}};

void ExpectQuadrants(const QImage& image) {
    EXPECT_TRUE(Near(At(image, 0.25, 0.25), 255, 0, 0));
    EXPECT_TRUE(Near(At(image, 0.75, 0.25), 0, 255, 0));
    EXPECT_TRUE(Near(At(image, 0.25, 0.75), 0, 0, 255)); // blue stays blue
    EXPECT_TRUE(Near(At(image, 0.75, 0.75), 255, 255, 255));
}

// The behaviours that both panels share, run on each.
class JXRendererD3D11Panel : public ::testing::TestWithParam<KVPanelKind> {};

INSTANTIATE_TEST_SUITE_P(Panels, JXRendererD3D11Panel,
                         ::testing::Values(KVPanelKind::Gl, KVPanelKind::Raster),
                         [](const ::testing::TestParamInfo<KVPanelKind>& info) {
                             return KindName(info.param);
                         });

TEST_P(JXRendererD3D11Panel, FourRectanglesFromFourThreadsShowInTheirQuadrants) {
    KVTestWindow test(GetParam());
    std::vector<std::string> rates;
    test.renderer->FramesPerSecond.Subscribe([&](const std::string& text) { rates.push_back(text); });
    bool presented = false;
    OnProcessorThread([&] { presented = FrameWriteAndPresent(*test.renderer, 1920, 1080, kQuadrants); });
    EXPECT_TRUE(presented);
    EXPECT_EQ(rates.size(), 1u); // the frame reached the screen and counted
    const QImage image = Grab(test.panel, "quadrants");
    EXPECT_EQ(image.width(), qRound(640 * test.panel->devicePixelRatioF()));
    ExpectQuadrants(image);

    // A frame that changes one rectangle uploads only that rectangle.
    const JXRendererD3D11::Statistics before = test.renderer->StatisticsGet();
    OnProcessorThread([&] {
        std::vector<uint8_t> yellow(256 * 256 * 4);
        for (size_t i = 0; i < yellow.size(); i += 4)
            std::memcpy(&yellow[i], "\x00\xff\xff\x00", 4);
        const int32_t rect[4] = {0, 0, 256, 256};
        test.renderer->FrameBufferPartialUpdate(yellow.data(), 256 * 4, rect, 0);
        test.renderer->Present(1);
    });
    EXPECT_TRUE(PaintsWait(*test.renderer));
    const JXRendererD3D11::Statistics after = test.renderer->StatisticsGet();
    EXPECT_EQ(after.LastUploadBytes, 256u * 256 * 4);
    EXPECT_EQ(after.TextureCreations, before.TextureCreations);
    const QImage changed = Grab(test.panel, "quadrants-yellow-corner");
    EXPECT_TRUE(Near(changed.pixelColor(4, 4), 255, 255, 0));
    ExpectQuadrants(changed);
}

TEST_P(JXRendererD3D11Panel, WidePitchDrawsWithoutShearing) {
    KVTestWindow test(GetParam());
    // One rectangle, left half red and right half blue, with 9 pixels of green padding at each row's end:
    // a copy that ignored the pitch would slide the edge 9 pixels per row and show green.
    constexpr uint32_t kWidth = 640;
    constexpr uint32_t kHeight = 360;
    constexpr uint32_t kPitch = kWidth * 4 + 36;
    std::vector<uint8_t> pixels(kPitch * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kPitch / 4; ++x) {
            const KVBgrx c = x >= kWidth      ? KVBgrx{0, 255, 0, 0}
                             : x < kWidth / 2 ? KVBgrx{0, 0, 255, 0}
                                              : KVBgrx{255, 0, 0, 0};
            std::memcpy(&pixels[y * kPitch + x * 4], &c, 4);
        }
    }
    OnProcessorThread([&] {
        test.renderer->FrameBufferSizeSet(kWidth, kHeight);
        const int32_t whole[4] = {0, 0, 0, 0}; // all zero: the whole frame buffer
        test.renderer->FrameBufferPartialUpdate(pixels.data(), kPitch, whole, 0);
        test.renderer->Present(1);
    });
    const QImage image = Grab(test.panel, "wide-pitch");
    for (double fy : {0.02, 0.5, 0.98}) {
        SCOPED_TRACE(fy);
        EXPECT_TRUE(Near(At(image, 0.45, fy), 255, 0, 0));
        EXPECT_TRUE(Near(At(image, 0.55, fy), 0, 0, 255));
        int green = 0;
        const int y = static_cast<int>(fy * image.height());
        for (int x = 0; x < image.width(); ++x)
            green += image.pixelColor(x, y).green() > 64 ? 1 : 0;
        EXPECT_EQ(green, 0);
    }
}

TEST_P(JXRendererD3D11Panel, SizeChangeResetsTheViewAndMakesANewTexture) {
    KVTestWindow test(GetParam());
    OnProcessorThread([&] { FrameWriteAndPresent(*test.renderer, 1920, 1080, kQuadrants); });
    EXPECT_TRUE(PaintsWait(*test.renderer));
    test.renderer->ZoomAdd(1);
    test.renderer->TranslationAdd(0.3f, 0.1f);
    test.renderer->RotationAdd(0.2f, 0.3f, 0.4f);
    const uint32_t creations = test.renderer->StatisticsGet().TextureCreations;

    constexpr KVBgrx kBlue[4] = {{255, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}};
    OnProcessorThread([&] { FrameWriteAndPresent(*test.renderer, 800, 600, kBlue); });
    EXPECT_TRUE(PaintsWait(*test.renderer));
    const JXDX11ViewValues view = test.renderer->ViewValuesGet();
    EXPECT_EQ(view.Zoom, 1);
    EXPECT_EQ(view.PanX, 0);
    EXPECT_EQ(view.AngleZ, 0);
    const JXRendererD3D11::Statistics s = test.renderer->StatisticsGet();
    EXPECT_EQ(s.TextureCreations, creations + 1);
    EXPECT_EQ(s.TextureWidth, 800u);
    EXPECT_EQ(s.TextureHeight, 600u);
    // 4:3 in a 16:9 panel fills the height: 480 of 640 units wide, centred.
    const QImage image = Grab(test.panel, "size-change");
    EXPECT_TRUE(Near(At(image, 0.05, 0.5), 0, 0, 0));
    EXPECT_TRUE(Near(At(image, 0.15, 0.5), 0, 0, 255));
    EXPECT_TRUE(Near(At(image, 0.85, 0.5), 0, 0, 255));
    EXPECT_TRUE(Near(At(image, 0.95, 0.5), 0, 0, 0));
}

TEST_P(JXRendererD3D11Panel, PresentReturnsAtOnceWhenHiddenOrNotYetShown) {
    KVTestLog log;
    KVTestWindow unshown(GetParam(), false);
    bool result = true;
    int64_t took = -1;
    OnProcessorThread([&] {
        const auto start = Clock::now();
        result = unshown.renderer->Present(1);
        took = MillisecondsSince(start);
    });
    // The OpenGL panel has no context yet: nothing to present to. The raster panel can paint from the
    // start; it is not shown.
    const bool gl = GetParam() == KVPanelKind::Gl;
    EXPECT_EQ(result, !gl);
    EXPECT_LT(took, kPrompt);
    EXPECT_EQ(log.Contains("JXRendererD3D11::Present failed! nullptr == m_pSwapChain"), gl);

    KVTestWindow test(GetParam());
    test.window->hide();
    QCoreApplication::processEvents();
    std::vector<std::string> rates;
    test.renderer->FramesPerSecond.Subscribe([&](const std::string& text) { rates.push_back(text); });
    OnProcessorThread([&] {
        // The frame's rectangles (presented as well), then the timed Present.
        FrameWriteAndPresent(*test.renderer, 1920, 1080, kQuadrants);
        const auto start = Clock::now();
        result = test.renderer->Present(4);
        took = MillisecondsSince(start);
    });
    EXPECT_TRUE(result);
    EXPECT_LT(took, kPrompt);
    EXPECT_TRUE(rates.empty()); // not shown, not counted

    // Shown again, the frame written while hidden appears.
    test.window->show();
    EXPECT_TRUE(WaitFor([&] { return test.renderer->StatisticsGet().TextureWidth == 1920; }));
    ExpectQuadrants(Grab(test.panel, "shown-again"));
}

TEST_P(JXRendererD3D11Panel, PresentWaitEndsWhenExitIsRequestedWhileTheGuiThreadIsBlocked) {
    KVTestWindow test(GetParam());
    OnProcessorThread([&] { FrameWriteAndPresent(*test.renderer, 64, 64, kQuadrants); });

    // The GUI thread blocks (as a page joining the processor does) and cannot paint; the exit request
    // ends the wait.
    std::atomic<int64_t> took{-1};
    std::atomic<bool> returned{false};
    std::thread processor([&] {
        // The second waits for the first one's paint.
        test.renderer->Present(1);
        test.renderer->Present(1);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load()); // still waiting for a paint that cannot come
    const auto cancelled = Clock::now();
    test.renderer->PresentWaitCancel(true);
    processor.join();
    EXPECT_LT(MillisecondsSince(cancelled), kPrompt);

    // While cancelled, Present does not wait at all.
    processor = std::thread([&] {
        const auto start = Clock::now();
        test.renderer->Present(1);
        took = MillisecondsSince(start);
    });
    processor.join();
    EXPECT_LT(took.load(), kPrompt);

    // Without the request the wait is bounded.
    test.renderer->PresentWaitSet(JXRendererD3D11::kPresentWait);
    test.renderer->PresentWaitCancel(false);
    processor = std::thread([&] {
        const auto start = Clock::now();
        test.renderer->Present(1);
        took = MillisecondsSince(start);
    });
    processor.join();
    EXPECT_GE(took.load(), JXRendererD3D11::kPresentWait.count() - 5);
    EXPECT_LT(took.load(), JXRendererD3D11::kPresentWait.count() + kPrompt);
}

TEST_P(JXRendererD3D11Panel, AFrameWhosePaintCameLateIsNotMixedWithTheNext) {
    KVTestWindow test(GetParam());
    OnProcessorThread([&] { FrameWriteAndPresent(*test.renderer, 64, 64, kQuadrants); });
    ASSERT_TRUE(PaintsWait(*test.renderer));
    // The GUI thread is busy: the next Present returns before its paint.
    test.renderer->PresentWaitSet(std::chrono::milliseconds(1));
    test.renderer->StagingGet().UploadWaitSet(std::chrono::milliseconds(1));
    constexpr KVBgrx kRed = {0, 0, 255, 0};
    constexpr KVBgrx kAllRed[4] = {kRed, kRed, kRed, kRed};
    std::atomic<bool> nextWritten{false};
    std::thread processor([&] {
        FrameWriteAndPresent(*test.renderer, 64, 64, kAllRed);
        // The next frame's first fragment, green, over the top left quarter.
        const std::vector<KVBgrx> green(32 * 32, KVBgrx{0, 255, 0, 0});
        const int32_t rect[4] = {0, 0, 32, 32};
        test.renderer->FrameBufferPartialUpdate(reinterpret_cast<const uint8_t*>(green.data()), 32 * 4, rect,
                                                0);
        nextWritten = true;
    });
    // The next frame's writers wait for the late paint no longer than their bound: the fragment is in before
    // it, and it shows the whole red frame and nothing of the next one.
    EXPECT_TRUE(KVTestPollUntil([&] { return nextWritten.load(); }, 10000));
    // Grabbed as it is: the late paint is the grab's own.
    const QImage late = KVTestPanelGrab(test.panel);
    EXPECT_TRUE(Near(At(late, 0.25, 0.25), 255, 0, 0));
    EXPECT_TRUE(Near(At(late, 0.75, 0.75), 255, 0, 0));
    processor.join();
}

TEST_P(JXRendererD3D11Panel, RepaintsArePostedAgainAfterAPanelDroppedOne) {
    auto renderer = std::make_shared<JXRendererD3D11>();
    renderer->PresentWaitSet(std::chrono::milliseconds(KVTestMs(3000)));
    const auto windowWithPanel = [this, &renderer] {
        auto window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* panel = new KVSwapChainPanel(GetParam(), window.get());
        layout->addWidget(panel);
        window->resize(320, 180);
        renderer->Initialize(panel);
        window->show();
        EXPECT_TRUE(WaitFor([&] { return panel->ExposedGet() && renderer->StatisticsGet().Paints > 0; }));
        return window;
    };
    {
        auto first = windowWithPanel();
        // A repaint posted from the processor's thread, then the panel goes before it ran.
        std::thread([&] { renderer->FrameBufferSizeSet(64, 64); }).join();
    }
    auto second = windowWithPanel();
    // The paints of showing the window are over before the frame comes.
    const auto settle = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < settle)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::vector<std::string> rates;
    renderer->FramesPerSecond.Subscribe([&](const std::string& text) { rates.push_back(text); });
    OnProcessorThread([&] { FrameWriteAndPresent(*renderer, 64, 64, kQuadrants); });
    EXPECT_EQ(rates.size(), 1u); // painted within the wait
    second.reset();
}

// What comes between a painted frame and the paint that is looked at, while the next frame is half written.
enum class KVBetween {
    Nothing,        // the paint is not Present's (an expose, an overlay's change)
    SizeChange,     // the frame buffer's size changed, the new size's first frame is half written
    HiddenAndShown, // a frame was presented while the window was hidden, then the next begun
};

const char* BetweenName(KVBetween between) {
    return between == KVBetween::Nothing      ? "unasked_paint"
           : between == KVBetween::SizeChange ? "after_size_change"
                                              : "after_show";
}

void PrintTo(KVBetween between, std::ostream* os) {
    *os << BetweenName(between);
}

class JXRendererD3D11Mixed : public ::testing::TestWithParam<std::tuple<KVPanelKind, KVBetween>> {};

INSTANTIATE_TEST_SUITE_P(Panels, JXRendererD3D11Mixed,
                         ::testing::Combine(::testing::Values(KVPanelKind::Gl, KVPanelKind::Raster),
                                            ::testing::Values(KVBetween::Nothing, KVBetween::SizeChange,
                                                              KVBetween::HiddenAndShown)),
                         [](const ::testing::TestParamInfo<std::tuple<KVPanelKind, KVBetween>>& info) {
                             return std::string(KindName(std::get<0>(info.param))) + "_" +
                                    BetweenName(std::get<1>(info.param));
                         });

// Every paint, asked for by Present or not, draws committed frames only: a frame in progress shows only once
// it is presented, and then whole.
TEST_P(JXRendererD3D11Mixed, APaintShowsNoFrameInProgress) {
    const auto [kind, between] = GetParam();
    KVTestWindow test(kind);
    constexpr KVBgrx kRed = {0, 0, 255, 0};
    constexpr KVBgrx kBlue = {255, 0, 0, 0};
    constexpr KVBgrx kAllRed[4] = {kRed, kRed, kRed, kRed};
    constexpr KVBgrx kAllBlue[4] = {kBlue, kBlue, kBlue, kBlue};
    OnProcessorThread([&] { FrameWriteAndPresent(*test.renderer, 64, 64, kAllRed); });
    ASSERT_TRUE(Near(At(Grab(test.panel, "mixed-red"), 0.5, 0.5), 255, 0, 0));

    if (between == KVBetween::HiddenAndShown) {
        test.window->hide();
        QCoreApplication::processEvents();
        OnProcessorThread([&] { FrameWriteAndPresent(*test.renderer, 64, 64, kAllBlue); });
    }
    const uint32_t side = between == KVBetween::SizeChange ? 32 : 64;
    // The next frame's first fragment, green over the top left quarter, with no paint in between (the GUI
    // thread runs no events meanwhile).
    std::thread([&] {
        test.renderer->FrameBufferSizeSet(side, side);
        const std::vector<KVBgrx> green(side * side / 4, KVBgrx{0, 255, 0, 0});
        const int32_t corner[4] = {0, 0, static_cast<int32_t>(side / 2), static_cast<int32_t>(side / 2)};
        test.renderer->FrameBufferPartialUpdate(reinterpret_cast<const uint8_t*>(green.data()), side * 2,
                                                corner, 0);
    }).join();
    if (between == KVBetween::HiddenAndShown) {
        const uint32_t paints = test.renderer->StatisticsGet().Paints;
        test.window->show();
        EXPECT_TRUE(WaitFor(
            [&] { return test.panel->ExposedGet() && test.renderer->StatisticsGet().Paints > paints; }));
    }
    // A paint of its own (the grab's), asked for by no Present.
    const QImage unasked = KVTestPanelGrab(test.panel);
    int green = 0;
    for (int y = 0; y < unasked.height(); ++y)
        for (int x = 0; x < unasked.width(); ++x)
            green += ChannelsApart(unasked.pixel(x, y), qRgb(0, 255, 0)) <= 2 ? 1 : 0;
    EXPECT_EQ(green, 0) << "pixels of the frame in progress on the panel";

    // The frame's other fragments and its Present: now it shows, whole.
    OnProcessorThread([&] {
        const std::vector<KVBgrx> blue(side * side / 4, kBlue);
        const int32_t h = static_cast<int32_t>(side / 2);
        const int32_t s = static_cast<int32_t>(side);
        const int32_t rects[3][4] = {{h, 0, s, h}, {0, h, h, s}, {h, h, s, s}};
        for (const auto& rect : rects)
            test.renderer->FrameBufferPartialUpdate(reinterpret_cast<const uint8_t*>(blue.data()), side * 2,
                                                    rect, 1);
        test.renderer->Present(4);
    });
    const QImage presented = Grab(test.panel, "mixed-presented");
    EXPECT_TRUE(Near(At(presented, 0.4, 0.25), 0, 255, 0));
    EXPECT_TRUE(Near(At(presented, 0.6, 0.25), 0, 0, 255));
    EXPECT_TRUE(Near(At(presented, 0.4, 0.75), 0, 0, 255));
    EXPECT_TRUE(Near(At(presented, 0.6, 0.75), 0, 0, 255));
}

// A picture whose every part can be told apart: red grows to the right, green downwards, and blue is a
// chequerboard of 32-pixel cells, so a shift by one pixel shows along every edge. The X bytes vary.
std::vector<KVBgrx> ViewPicture(uint32_t width, uint32_t height) {
    std::vector<KVBgrx> pixels(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels[y * width + x] =
                KVBgrx{static_cast<uint8_t>(((x / 32 + y / 32) % 2) * 255),
                       static_cast<uint8_t>(y * 255 / (height - 1)),
                       static_cast<uint8_t>(x * 255 / (width - 1)), static_cast<uint8_t>(x * 7)};
    return pixels;
}

void PictureShow(JXRendererD3D11& renderer, uint32_t width, uint32_t height,
                 const std::vector<KVBgrx>& pixels) {
    OnProcessorThread([&] {
        renderer.FrameBufferSizeSet(width, height);
        const int32_t whole[4] = {0, 0, 0, 0};
        renderer.FrameBufferPartialUpdate(reinterpret_cast<const uint8_t*>(pixels.data()), width * 4, whole,
                                          0);
        renderer.Present(1);
    });
}

// The OpenGL panel's picture and the raster panel's: a picture, and the same but for the few pixels where an
// edge or a step of the chequerboard falls on the other side of a pixel.
void ExpectAlike(const QImage& a, const QImage& b) {
    ASSERT_EQ(a.size(), b.size());
    int lit = 0;
    int apart = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            lit += ChannelsApart(a.pixel(x, y), qRgb(0, 0, 0)) > 32 ? 1 : 0;
            apart += ChannelsApart(a.pixel(x, y), b.pixel(x, y)) > 64 ? 1 : 0;
        }
    const int total = a.width() * a.height();
    EXPECT_GT(lit, total / 10);
    EXPECT_LE(apart, total / 500) << apart << " of " << total << " pixels differ";
}

struct KVViewCase {
    const char* Name;
    float Zoom = 0;
    float PanX = 0;
    float PanY = 0;
    float AngleX = 0;
    float AngleY = 0;
    float AngleZ = 0;
    bool Reset = false;
};

const KVViewCase kViews[] = {
    {"upright"},
    {"zoomed", 1.0f},
    {"zoomed_out", -0.5f},
    {"panned", 0, 0.3f, -0.2f},
    {"tilted", 0, 0, 0, 0.5f},
    {"turned", 0, 0, 0, 0, 0.6f},
    // Far enough that a thin side of the box shows its edge column, and its edge row.
    {"turned_far", 0, 0, 0, 0, 1.2f},
    {"tilted_far", 0, 0, 0, -1.2f},
    {"rotated", 0, 0, 0, 0, 0, 0.7f},
    {"all_at_once", 0.5f, 0.1f, 0.1f, 0.3f, -0.4f, 1.0f},
    {"from_behind", 0, 0, 0, 0, 3.1416f},
    {"past_the_camera", 3.0f, 0, 0, 1.0f},
    {"reset", 1.0f, 0.3f, 0.2f, 0.5f, 0.6f, 0.7f, true},
};

void PrintTo(const KVViewCase& view, std::ostream* os) {
    *os << view.Name;
}

class JXRendererD3D11View : public ::testing::TestWithParam<KVViewCase> {};

INSTANTIATE_TEST_SUITE_P(Views, JXRendererD3D11View, ::testing::ValuesIn(kViews),
                         [](const ::testing::TestParamInfo<KVViewCase>& info) { return info.param.Name; });

// The raster panel's picture against the OpenGL panel's, and both against the pick: where
// ScreenToFrameBuffer names a frame-buffer pixel, each panel shows that pixel's colour.
TEST_P(JXRendererD3D11View, BothPanelsShowTheSamePictureWherePickingFindsIt) {
    const KVViewCase& view = GetParam();
    constexpr uint32_t kWidth = 640;
    constexpr uint32_t kHeight = 360;
    const std::vector<KVBgrx> picture = ViewPicture(kWidth, kHeight);
    KVTestWindow gl(KVPanelKind::Gl, true, QSize(480, 270));
    KVTestWindow raster(KVPanelKind::Raster, true, QSize(480, 270));
    for (KVTestWindow* test : {&gl, &raster}) {
        PictureShow(*test->renderer, kWidth, kHeight, picture);
        test->renderer->ZoomAdd(view.Zoom);
        test->renderer->TranslationAdd(view.PanX, view.PanY);
        test->renderer->RotationAdd(view.AngleX, view.AngleY, view.AngleZ);
        if (view.Reset)
            test->renderer->ViewReset();
    }
    const QImage a = Grab(gl.panel, std::string("view-") + view.Name);
    const QImage b = Grab(raster.panel, std::string("view-") + view.Name);
    ExpectAlike(a, b);

    int picked = 0;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) {
            const JXPoint at{(i + 0.5f) * 480 / 9, (j + 0.5f) * 270 / 9};
            JXPoint onGl{-1, -1};
            JXPoint onRaster{-1, -1};
            const bool hit = gl.renderer->ScreenToFrameBuffer(at, &onGl, nullptr);
            EXPECT_EQ(raster.renderer->ScreenToFrameBuffer(at, &onRaster, nullptr), hit);
            EXPECT_EQ(onGl.X, onRaster.X);
            EXPECT_EQ(onGl.Y, onRaster.Y);
            // Away from the picture's edges, where the thin sides of the box may show instead.
            if (!hit || onGl.X < 8 || onGl.Y < 8 || onGl.X > kWidth - 8 || onGl.Y > kHeight - 8)
                continue;
            ++picked;
            const KVBgrx want = picture[static_cast<size_t>(onGl.Y) * kWidth + static_cast<size_t>(onGl.X)];
            for (const QImage* image : {&a, &b}) {
                const QRgb got = image->pixel(static_cast<int>(at.X), static_cast<int>(at.Y));
                EXPECT_NEAR(qRed(got), want.r, 12) << at.X << "," << at.Y;
                EXPECT_NEAR(qGreen(got), want.g, 12) << at.X << "," << at.Y;
            }
        }
    EXPECT_GT(picked, 4);
    JXPoint centreGl;
    JXPoint centreRaster;
    gl.renderer->FrameBufferCenterGet(&centreGl);
    raster.renderer->FrameBufferCenterGet(&centreRaster);
    EXPECT_EQ(centreGl.X, centreRaster.X);
    EXPECT_EQ(centreGl.Y, centreRaster.Y);
}

// Above 192 DPI a large panel is drawn at half its size and stretched onto it: alike on both panels. The
// scale is the process's, so the test runs itself again at three times the scale.
TEST(JXRendererD3D11Dpi, AtThreeTimesTheScaleBothPanelsDrawAtHalfTheSizeAlike) {
    if (qgetenv("QT_SCALE_FACTOR") != "3") {
        ::setenv("QT_SCALE_FACTOR", "3", 1);
        char self[] = "JXRendererD3D11_test";
        char filter[] = "--gtest_filter=JXRendererD3D11Dpi.*";
        char* argv[] = {self, filter, nullptr};
        pid_t child = 0;
        int status = -1;
        ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ), 0);
        ::unsetenv("QT_SCALE_FACTOR");
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the run at three times the scale failed";
        return;
    }
    const std::vector<KVBgrx> picture = ViewPicture(640, 360);
    KVTestWindow gl(KVPanelKind::Gl, true, QSize(700, 400));
    KVTestWindow raster(KVPanelKind::Raster, true, QSize(700, 400));
    for (KVTestWindow* test : {&gl, &raster}) {
        PictureShow(*test->renderer, 640, 360, picture);
        test->renderer->RotationAdd(0.2f, -0.3f, 0.25f);
    }
    // 2100 x 1200 device pixels; the render size is half of that.
    EXPECT_EQ(raster.renderer->DpiGet().PhysicalWidth, 1050);
    const QImage a = Grab(gl.panel, "dpi-halved");
    const QImage b = Grab(raster.panel, "dpi-halved");
    EXPECT_EQ(a.size(), QSize(2100, 1200));
    ExpectAlike(a, b);
}

TEST(JXRendererD3D11Raster, ThePictureAtOneToOneIsExact) {
    constexpr uint32_t kWidth = 640;
    constexpr uint32_t kHeight = 360;
    KVTestWindow test(KVPanelKind::Raster, true, QSize(kWidth, kHeight));
    const std::vector<KVBgrx> picture = ViewPicture(kWidth, kHeight);
    PictureShow(*test.renderer, kWidth, kHeight, picture);
    const QImage image = Grab(test.panel, "one-to-one");
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    int wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const KVBgrx& want = picture[y * kWidth + x];
            wrong +=
                image.pixel(static_cast<int>(x), static_cast<int>(y)) != qRgb(want.r, want.g, want.b) ? 1 : 0;
        }
    EXPECT_EQ(wrong, 0);
}

// A paint of another part of the panel (an overlay's change) that comes between a frame's commit and its
// own repaint leaves the frame to a paint that shows it: the screen gets the frame.
TEST(JXRendererD3D11Raster, APaintOfAnotherPartLeavesTheCommittedFrameToAPaintThatShowsIt) {
    KVTestWindow test(KVPanelKind::Raster);
    const std::vector<KVBgrx> red(64 * 64, KVBgrx{0, 0, 255, 0});
    PictureShow(*test.renderer, 64, 64, red);
    // On the GUI thread: written and committed, its repaint not yet asked for.
    const std::vector<KVBgrx> green(32 * 32, KVBgrx{0, 255, 0, 0});
    const int32_t corner[4] = {0, 0, 32, 32};
    test.renderer->FrameBufferPartialUpdate(reinterpret_cast<const uint8_t*>(green.data()), 32 * 4, corner,
                                            0);
    test.renderer->StagingGet().DirtyCommit();
    test.panel->repaint(QRect(560, 300, 80, 60));
    // The 64 x 64 picture fills the panel's height, centred: its top left quarter is around (230, 90).
    const auto onScreen = [&] {
        const QImage screen = test.window->screen()->grabWindow(test.window->winId()).toImage();
        return screen.pixelColor(230, 90);
    };
    EXPECT_TRUE(WaitFor([&] { return Near(onScreen(), 0, 255, 0); }))
        << Near(onScreen(), 0, 255, 0).message();
    EXPECT_TRUE(Near(KVTestPanelGrab(test.panel).pixelColor(400, 270), 255, 0, 0));
}

TEST(JXRendererD3D11, ANewContextGetsThePictureBack) {
    KVTestWindow test(KVPanelKind::Gl);
    OnProcessorThread([&] { FrameWriteAndPresent(*test.renderer, 1920, 1080, kQuadrants); });
    const uint32_t creations = test.renderer->StatisticsGet().TextureCreations;

    // Moving the panel to another window destroys its context and makes a new one.
    QWidget other;
    auto* layout = new QVBoxLayout(&other);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(test.panel);
    other.resize(640, 360);
    other.show();
    EXPECT_TRUE(WaitFor([&] { return test.renderer->StatisticsGet().TextureCreations > creations; }));
    ExpectQuadrants(Grab(test.panel, "new-context"));
    layout->removeWidget(test.panel);
    test.panel->setParent(test.window.get());
}

TEST(JXRendererD3D11, MissingShaderDrawsOnlyBlack) {
    KVTestLog log;
    JXDX11Scene::ShaderPathsSet(":/shaders/KVShaderVertex.vert", "/nonexistent/KVShaderPixel.frag");
    KVTestWindow test(KVPanelKind::Gl);
    JXDX11Scene::ShaderPathsSet({}, {});
    OnProcessorThread([&] { FrameWriteAndPresent(*test.renderer, 64, 64, kQuadrants); });
    EXPECT_TRUE(log.Contains("JXDX11Scene::PrivateShadersCreate failed! D3DReadFileToBlob (pixel shader)"));
    EXPECT_TRUE(log.Contains("JXRendererD3D11::Initialize failed! m_Scene.InitializePipeline"));
    const QImage image = Grab(test.panel, "missing-shader");
    EXPECT_TRUE(Near(At(image, 0.25, 0.25), 0, 0, 0));
    EXPECT_TRUE(Near(At(image, 0.75, 0.75), 0, 0, 0));
}

} // namespace
