// test-labels: gl
// The OpenGL renderer in a real panel under Xvfb: pictures read back from the panel, the Present wait and
// the loss of the context. KV_RENDER_SHOTS=<folder> saves the pictures as PNG files.
#include "engine/render/JXRendererD3D11.h"
#include "engine/render/KVSwapChainPanel.h"

#include "support/KVTestGl.h"
#include "support/KVTestLog.h"
#include "support/KVTestThreads.h"
#include "support/KVTestTime.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QSurfaceFormat>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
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
        KVTestOtherThreadsWait();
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

int64_t MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A bare test window holding the panel, and a renderer drawing in it.
struct KVTestWindow {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    KVSwapChainPanel* panel = nullptr;
    std::shared_ptr<JXRendererD3D11> renderer = std::make_shared<JXRendererD3D11>();

    explicit KVTestWindow(bool show = true) {
        // A loaded machine may take longer than the real bound to paint; the bound has a test of its own.
        renderer->PresentWaitSet(std::chrono::seconds(5));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new KVSwapChainPanel(window.get());
        layout->addWidget(panel);
        window->resize(640, 360);
        renderer->Initialize(panel);
        if (show) {
            window->show();
            EXPECT_TRUE(WaitFor([this] { return renderer->StatisticsGet().Paints > 0; }));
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

QImage Grab(KVSwapChainPanel* panel, const char* name) {
    QImage image = panel->grabFramebuffer();
    if (const char* folder = std::getenv("KV_RENDER_SHOTS"))
        image.save(QString::fromUtf8(folder) + "/" + name + ".png");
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

// Red, green, blue and white in B G R X order; the X bytes vary, the picture stays opaque.
constexpr KVBgrx kQuadrants[4] = {
    {0, 0, 255, 0}, {0, 255, 0, 0x7F}, {255, 0, 0, 0xFF}, {255, 255, 255, 0x10}};

void ExpectQuadrants(const QImage& image) {
    EXPECT_TRUE(Near(At(image, 0.25, 0.25), 255, 0, 0));
    EXPECT_TRUE(Near(At(image, 0.75, 0.25), 0, 255, 0));
    EXPECT_TRUE(Near(At(image, 0.25, 0.75), 0, 0, 255)); // blue stays blue
    EXPECT_TRUE(Near(At(image, 0.75, 0.75), 255, 255, 255));
}

TEST(JXRendererD3D11, FourRectanglesFromFourThreadsShowInTheirQuadrants) {
    KVTestWindow test;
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
    const JXRendererD3D11::Statistics after = test.renderer->StatisticsGet();
    EXPECT_EQ(after.LastUploadBytes, 256u * 256 * 4);
    EXPECT_EQ(after.TextureCreations, before.TextureCreations);
    const QImage changed = Grab(test.panel, "quadrants-yellow-corner");
    EXPECT_TRUE(Near(changed.pixelColor(4, 4), 255, 255, 0));
    ExpectQuadrants(changed);
}

TEST(JXRendererD3D11, WidePitchDrawsWithoutShearing) {
    KVTestWindow test;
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

TEST(JXRendererD3D11, SizeChangeResetsTheViewAndMakesANewTexture) {
    KVTestWindow test;
    OnProcessorThread([&] { FrameWriteAndPresent(*test.renderer, 1920, 1080, kQuadrants); });
    test.renderer->ZoomAdd(1);
    test.renderer->TranslationAdd(0.3f, 0.1f);
    test.renderer->RotationAdd(0.2f, 0.3f, 0.4f);
    const uint32_t creations = test.renderer->StatisticsGet().TextureCreations;

    constexpr KVBgrx kBlue[4] = {{255, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}};
    OnProcessorThread([&] { FrameWriteAndPresent(*test.renderer, 800, 600, kBlue); });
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

TEST(JXRendererD3D11, PresentReturnsAtOnceWhenHiddenOrNotYetShown) {
    KVTestLog log;
    KVTestWindow unshown(false);
    bool result = true;
    int64_t took = -1;
    OnProcessorThread([&] {
        const auto start = Clock::now();
        result = unshown.renderer->Present(1);
        took = MillisecondsSince(start);
    });
    EXPECT_FALSE(result); // no GL context yet: nothing to present to
    EXPECT_LT(took, kPrompt);
    EXPECT_TRUE(log.Contains("JXRendererD3D11::Present failed! nullptr == m_pSwapChain"));

    KVTestWindow test;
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

TEST(JXRendererD3D11, PresentWaitEndsWhenExitIsRequestedWhileTheGuiThreadIsBlocked) {
    KVTestWindow test;
    OnProcessorThread([&] { FrameWriteAndPresent(*test.renderer, 64, 64, kQuadrants); });

    // The GUI thread blocks (as a page joining the processor does) and cannot paint; the exit request
    // ends the wait.
    std::atomic<int64_t> took{-1};
    std::atomic<bool> returned{false};
    std::thread processor([&] {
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

TEST(JXRendererD3D11, AFrameWhosePaintCameLateIsNotMixedWithTheNext) {
    KVTestWindow test;
    OnProcessorThread([&] { FrameWriteAndPresent(*test.renderer, 64, 64, kQuadrants); });
    // The GUI thread is busy: the next Present runs out of time before its paint.
    test.renderer->PresentWaitSet(std::chrono::milliseconds(1));
    constexpr KVBgrx kRed = {0, 0, 255, 0};
    constexpr KVBgrx kAllRed[4] = {kRed, kRed, kRed, kRed};
    std::atomic<bool> presented{false};
    std::atomic<bool> nextWritten{false};
    std::thread processor([&] {
        FrameWriteAndPresent(*test.renderer, 64, 64, kAllRed);
        presented = true;
        // The next frame's first fragment, green, over the top left quarter.
        const std::vector<KVBgrx> green(32 * 32, KVBgrx{0, 255, 0, 0});
        const int32_t rect[4] = {0, 0, 32, 32};
        test.renderer->FrameBufferPartialUpdate(reinterpret_cast<const uint8_t*>(green.data()), 32 * 4, rect,
                                                0);
        nextWritten = true;
    });
    ASSERT_TRUE(KVTestPollUntil([&] { return presented.load(); }, 10000));
    // The late paint shows the whole red frame and nothing of the next one.
    const auto window = Clock::now() + std::chrono::milliseconds(200);
    while (!nextWritten.load() && Clock::now() < window)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const QImage late = Grab(test.panel, "late-paint");
    EXPECT_TRUE(Near(At(late, 0.25, 0.25), 255, 0, 0));
    EXPECT_TRUE(Near(At(late, 0.75, 0.75), 255, 0, 0));
    EXPECT_TRUE(WaitFor([&] { return nextWritten.load(); }));
    processor.join();
}

TEST(JXRendererD3D11, RepaintsArePostedAgainAfterAPanelDroppedOne) {
    auto renderer = std::make_shared<JXRendererD3D11>();
    renderer->PresentWaitSet(std::chrono::milliseconds(KVTestMs(3000)));
    const auto windowWithPanel = [&renderer] {
        auto window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* panel = new KVSwapChainPanel(window.get());
        layout->addWidget(panel);
        window->resize(320, 180);
        renderer->Initialize(panel);
        window->show();
        EXPECT_TRUE(WaitFor([&] { return renderer->StatisticsGet().Paints > 0; }));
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

TEST(JXRendererD3D11, ANewContextGetsThePictureBack) {
    KVTestWindow test;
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
    KVTestWindow test;
    JXDX11Scene::ShaderPathsSet({}, {});
    OnProcessorThread([&] { FrameWriteAndPresent(*test.renderer, 64, 64, kQuadrants); });
    EXPECT_TRUE(log.Contains("JXDX11Scene::PrivateShadersCreate failed! D3DReadFileToBlob (pixel shader)"));
    EXPECT_TRUE(log.Contains("JXRendererD3D11::Initialize failed! m_Scene.InitializePipeline"));
    const QImage image = Grab(test.panel, "missing-shader");
    EXPECT_TRUE(Near(At(image, 0.25, 0.25), 0, 0, 0));
    EXPECT_TRUE(Near(At(image, 0.75, 0.75), 0, 0, 0));
}

} // namespace
