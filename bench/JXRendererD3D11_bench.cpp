// The renderer's frame path in a real panel: 1080p frames written as 4 rectangles from 4 threads and
// presented. P-upload compares like with like: the time the paint spends uploading a frame against bare
// glTexSubImage2D uploads of a frame of the same size and format in the same context (the whole display
// cycle is what the window benchmark's P-window measures). P-dirty: the upload of a frame that changes one
// 256 x 256 rectangle against a full-frame upload.
//
// Run under X, for instance:
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
//       build/bench/JXRendererD3D11_bench [panel width] [panel height]
#include "engine/render/JXRendererD3D11.h"
#include "engine/render/KVSwapChainPanel.h"

#include <QApplication>
#include <QEventLoop>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QOpenGLWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kFrames = 120;
constexpr int kRounds = 3;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs work on a thread of its own while the GUI thread runs its event loop.
void OnProcessorThread(const std::function<void()>& work) {
    QEventLoop loop;
    std::thread processor([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    processor.join();
}

// Nanoseconds per bare full-frame glTexSubImage2D upload in the panel's context, in the format the paint
// uploads with; each upload is finished before the next, outside the timed call, as a paint's is.
double BareUploadNanoseconds(KVSwapChainPanel* panel, const std::vector<uint8_t>& frame) {
    panel->GlSurfaceGet()->makeCurrent();
    auto* gl =
        QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(QOpenGLContext::currentContext());
    gl->initializeOpenGLFunctions();
    GLuint texture = 0;
    gl->glGenTextures(1, &texture);
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     nullptr);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, kWidth);
    gl->glFinish();
    Clock::duration spent{};
    for (int i = 0; i < kFrames; ++i) {
        const auto start = Clock::now();
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                            frame.data());
        spent += Clock::now() - start;
        gl->glFinish();
    }
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl->glDeleteTextures(1, &texture);
    panel->GlSurfaceGet()->doneCurrent();
    return std::chrono::duration<double, std::nano>(spent).count() / kFrames;
}

// Four decoder threads that each copy one quarter of the frame (or, with dirtyOnly, worker 0 copies one
// 256 x 256 rectangle) per frame; the calling thread presents.
struct KVFrameWriters {
    JXRendererD3DBase& renderer;
    const std::vector<uint8_t>& frame;
    std::barrier<> start{5};
    std::barrier<> done{5};
    std::atomic<bool> stop{false};
    std::atomic<bool> dirtyOnly{false};
    std::vector<std::thread> workers;

    KVFrameWriters(JXRendererD3DBase& r, const std::vector<uint8_t>& f) : renderer(r), frame(f) {
        for (uint32_t i = 0; i < 4; ++i)
            workers.emplace_back([this, i] { Run(i); });
    }
    ~KVFrameWriters() {
        stop = true;
        start.arrive_and_wait();
        for (std::thread& worker : workers)
            worker.join();
    }
    void Run(uint32_t i) {
        const int32_t top = static_cast<int32_t>(kHeight / 4 * i);
        const int32_t rect[4] = {0, top, static_cast<int32_t>(kWidth),
                                 top + static_cast<int32_t>(kHeight / 4)};
        const int32_t small[4] = {512, 256, 768, 512};
        for (;;) {
            start.arrive_and_wait();
            if (stop)
                return;
            if (!dirtyOnly) {
                renderer.FrameBufferPartialUpdate(frame.data() + static_cast<size_t>(top) * kWidth * 4,
                                                  kWidth * 4, rect, i);
            } else if (i == 0) {
                renderer.FrameBufferPartialUpdate(frame.data() + (256 * kWidth + 512) * 4, kWidth * 4, small,
                                                  i);
            }
            done.arrive_and_wait();
        }
    }
    // Processor side: one frame written and presented.
    void Frame() {
        start.arrive_and_wait();
        done.arrive_and_wait();
        renderer.Present(4);
    }
};

} // namespace

int main(int argc, char** argv) {
    QSurfaceFormat::setDefaultFormat(KVSwapChainPanel::SurfaceFormat());
    QApplication application(argc, argv);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new KVSwapChainPanel(KVPanelKind::Gl, &window);
    layout->addWidget(panel);
    // The panel's logical size: 960 x 540 unless given as two arguments.
    int panelWidth = 960;
    int panelHeight = 540;
    if (argc >= 3) {
        panelWidth = std::max(1, std::atoi(argv[1]));
        panelHeight = std::max(1, std::atoi(argv[2]));
    }
    window.resize(panelWidth, panelHeight);
    auto renderer = std::make_shared<JXRendererD3D11>();
    renderer->Initialize(panel);
    window.show();
    {
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
    }

    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 4);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7 + i / 4096);

    double bareUpload = 1e30;
    double bestPath = 0;
    double fullUpload = 1e30;
    double dirtyUpload = 1e30;
    double fullFrame = 1e30;
    double dirtyFrame = 1e30;
    {
        KVFrameWriters writers(*renderer, frame);
        OnProcessorThread([&] {
            renderer->FrameBufferSizeSet(kWidth, kHeight);
            for (int i = 0; i < 10; ++i)
                writers.Frame();
        });
        for (int round = 0; round < kRounds; ++round) {
            bareUpload = std::min(bareUpload, BareUploadNanoseconds(panel, frame));

            writers.dirtyOnly = false;
            JXRendererD3D11::Statistics before = renderer->StatisticsGet();
            Clock::time_point start;
            double seconds = 0;
            OnProcessorThread([&] {
                start = Clock::now();
                for (int i = 0; i < kFrames; ++i)
                    writers.Frame();
                seconds = SecondsSince(start);
            });
            JXRendererD3D11::Statistics after = renderer->StatisticsGet();
            bestPath = std::max(bestPath, kFrames / seconds);
            fullFrame = std::min(fullFrame, seconds / kFrames);
            fullUpload =
                std::min(fullUpload, static_cast<double>(after.UploadNanoseconds - before.UploadNanoseconds) /
                                         (after.Uploads - before.Uploads));

            writers.dirtyOnly = true;
            before = renderer->StatisticsGet();
            OnProcessorThread([&] {
                start = Clock::now();
                for (int i = 0; i < kFrames; ++i)
                    writers.Frame();
                seconds = SecondsSince(start);
            });
            after = renderer->StatisticsGet();
            dirtyFrame = std::min(dirtyFrame, seconds / kFrames);
            dirtyUpload = std::min(dirtyUpload,
                                   static_cast<double>(after.UploadNanoseconds - before.UploadNanoseconds) /
                                       (after.Uploads - before.Uploads));
        }
    }

    std::printf("1080p frames in a %dx%d panel (device pixels), %d per run, best of %d runs\n",
                qRound(panel->width() * panel->devicePixelRatioF()),
                qRound(panel->height() * panel->devicePixelRatioF()), kFrames, kRounds);
    std::printf("4 rectangles + Present      %7.1f frames/s (the whole cycle: see P-window)\n", bestPath);
    std::printf("upload: bare full frame %.2f ms, full frame in a paint %.2f ms, one 256x256 rectangle %.3f "
                "ms; whole frame "
                "time %.2f ms vs %.2f ms\n",
                bareUpload / 1e6, fullUpload / 1e6, dirtyUpload / 1e6, fullFrame * 1e3, dirtyFrame * 1e3);
    std::printf("P-upload %.2f (goal >= 0.8)\n", bareUpload / fullUpload);
    std::printf("P-dirty %.3f (goal < 0.1)\n", dirtyUpload / fullUpload);

    renderer.reset();
    return 0;
}
