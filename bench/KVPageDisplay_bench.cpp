// The window's cost on top of the frame path, for each panel (the raster and the OpenGL one, each in a
// process of its own, chosen by KV_RENDERER): the whole application under Xvfb connects to the fake server
// on loopback, which streams 1080p JPEG frames in four fragments, at most two ahead of the acknowledgements
// (as the frame-path benchmark paces them). Frames displayed (uploaded, or painted, by the panel) per second,
// in the window and then full screen, are divided by the frame path's P1 rate (the pipeline writing in
// place) on the same frames, measured in the same process right before and right after (the stream
// stopped, the window idle): a shared machine's load changes within minutes, and both sides see the same.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
//       build/bench/KVPageDisplay_bench [--quick]
// KV_RENDERER=gl|raster measures that panel only. KV_BENCH_LONG=1 streams five minutes and compares the
// resident memory after 30 s and after 5 min.
#include "KVBenchFramePath.h"

#include "core/fstm/KVFstm.h"
#include "core/log/KVLog.h"
#include "core/protocol/KVPacketHeader.h"
#include "core/session/KVConnectParameter.h"
#include "core/uibridge/KVUiManager.h"
#include "engine/render/JXRendererD3D11.h"
#include "engine/render/KVSwapChainPanel.h"
#include "platform/KVCpuCount.h"
#include "support/KVFakeFrameStream.h"
#include "support/KVFakeServer.h"
#include "support/KVTestAppSurroundings.h"
#include "ui/main/app/App.h"
#include "ui/main/pages/KVPageDisplay.h"

#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QStackedWidget>
#include <QSurfaceFormat>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Options {
    uint32_t JpegFrames = 60;
    uint32_t PipelineFrames = 1500;
    int WarmSeconds = 3;
    int MeasureSeconds = 20;
    // Resident memory is compared between these two moments of the stream (seconds after the warm-up).
    int RssEarlySeconds = 5;
    int RssLateSeconds = 20;
};

// Runs the UI thread until done() holds or the time is up; false on time-out.
bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = KVBenchClock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (KVBenchClock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the UI thread's event loop for a while, calling tick about once a second.
void RunFor(int seconds, const std::function<void(int second)>& tick) {
    QEventLoop loop;
    QTimer ticker;
    int second = 0;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        tick(++second);
        if (second >= seconds)
            loop.quit();
    });
    ticker.start(1000);
    loop.exec();
}

int Fail(const char* what) {
    std::fprintf(stderr, "KVPageDisplay_bench: %s\n", what);
    return 1;
}

// The frame path's P1 rate on the content, while the application is idle.
double P1Rate(const Options& o, const KVBenchContent& content) {
    return KVBenchPipeline(KV_COMPRESSION_JPEG, content, o.PipelineFrames, 2, true).Fps;
}

// Streams for a while (a stream of its own, stopped once every frame sent is acknowledged) and prints what
// the panel showed against P1 measured right before and after. False when the client closed the link.
bool Measure(const Options& o, const KVBenchContent& content, KVPageDisplay* display,
             const std::shared_ptr<KVFakeConnection>& link, const char* name, const char* panelName,
             double goal) {
    const double p1Before = P1Rate(o, content);
    KVFakeFrameStreamOptions streamOptions;
    streamOptions.Width = kKVBenchWidth;
    streamOptions.Height = kKVBenchHeight;
    streamOptions.Quality = kKVBenchJpegQuality;
    streamOptions.Window = 2;
    const size_t acksBefore = link->PacketCount(KV_FAKE_TYPE_FRAME_ACK);
    KVFakeFrameStream stream(link, streamOptions, [&content](uint64_t frame) {
        const auto& bands = content[frame % content.size()];
        return std::vector<std::vector<uint8_t>>(bands.begin(), bands.end());
    });
    stream.Start();
    KVSwapChainPanel* panel = display->Elements().SwapChain;
    RunFor(o.WarmSeconds, [](int) {});
    const JXRendererD3D11::Statistics before = panel->RendererGet()->StatisticsGet();
    const size_t acks0 = link->PacketCount(KV_FAKE_TYPE_FRAME_ACK);
    const auto start = KVBenchClock::now();
    size_t rssEarly = 0, rssLate = 0;
    RunFor(o.MeasureSeconds, [&](int second) {
        if (second == o.RssEarlySeconds)
            rssEarly = KVBenchRssKb();
        if (second == o.RssLateSeconds)
            rssLate = KVBenchRssKb();
    });
    const double seconds = KVBenchSeconds(KVBenchClock::now() - start);
    const JXRendererD3D11::Statistics after = panel->RendererGet()->StatisticsGet();
    const double ackedFps = double(link->PacketCount(KV_FAKE_TYPE_FRAME_ACK) - acks0) / seconds;
    stream.Stop();
    const bool open =
        !stream.EndedGet() &&
        RunUntil(
            [&] { return link->PacketCount(KV_FAKE_TYPE_FRAME_ACK) - acksBefore >= stream.FramesSentGet(); },
            10000);
    const double p1After = P1Rate(o, content);
    const double p1 = (p1Before + p1After) / 2;
    const uint32_t shown = after.Uploads - before.Uploads;
    const double shownFps = shown / seconds;
    const double uploadMs =
        shown == 0 ? 0.0 : double(after.UploadNanoseconds - before.UploadNanoseconds) / shown / 1e6;
    std::printf("%s panel, %s %dx%d: %.1f frames displayed per second, %.1f acknowledged, over %.0f s; "
                "%.2f ms per frame in the paint's upload\n",
                panelName, name, panel->width(), panel->height(), shownFps, ackedFps, seconds, uploadMs);
    std::printf("%s panel, %s: P1 rate %.1f fps before, %.1f fps after\n", panelName, name, p1Before,
                p1After);
    std::printf("%s panel, %s: P-window %.2f (goal >= %.1f)\n", panelName, name, shownFps / p1, goal);
    std::printf(
        "%s panel, %s: M-window rss after %d s %.1f MB, after %d s %.1f MB, ratio %.3f (goal <= 1.10)\n",
        panelName, name, o.RssEarlySeconds, rssEarly / 1024.0, o.RssLateSeconds, rssLate / 1024.0,
        double(rssLate) / double(std::max<size_t>(rssEarly, 1)));
    std::fflush(stdout);
    return open;
}

// One panel (KV_RENDERER), in the window and then full screen, in this process.
int PanelRun(const Options& o, int argc, char** argv) {
    const KVBenchContent content = KVBenchJpegContent(o.JpegFrames);
    // The application with settings, instance files and adapters of its own, and the server on loopback;
    // a stream of minutes is only counted.
    KVFakeServerOptions serverOptions;
    serverOptions.RecordPackets = false;
    KVTestAppSurroundings surroundings(serverOptions);
    if (!surroundings.Start())
        return Fail("the fake server did not start");
    KVFakeServer& server = surroundings.Server();

    QSurfaceFormat::setDefaultFormat(KVSwapChainPanel::SurfaceFormat());
    QApplication application(argc, argv);
    int code = 0;
    {
        App app;
        if (!app.OnLaunched())
            return Fail("the application did not launch");
        KVUiManager& ui = KVUiManager::GetInstance();
        auto* display = dynamic_cast<KVPageDisplay*>(ui.PageGet(KV_UI_PAGE_DISPLAY));
        KVConnectParameter target{0x7F000001, KVSecret()};
        KVFstm::GetInstance().ProcessEvent(KV_FSTM_EVENT_MENU_CONNECT_SERVER, &target);
        std::shared_ptr<KVFakeConnection> link;
        const bool shown =
            RunUntil([&] { return (link = server.WaitForConnection(0)) != nullptr; }, 10000) &&
            RunUntil([&] { return KVFstm::GetInstance().StateGet() == KV_FSTM_STATE_CONNECTED_DISPLAY_OFF; },
                     10000) &&
            link->SendVisibility(1) &&
            RunUntil([&] { return app.RootFrameGet()->currentWidget() == display; }, 10000);
        if (!shown || display == nullptr) {
            code = Fail("the display page did not come");
        } else {
            const char* panelName =
                display->Elements().SwapChain->KindGet() == KVPanelKind::Raster ? "raster" : "OpenGL";
            bool open = Measure(o, content, display, link, "window", panelName, 0.9);
            // Full screen; Xvfb has no window manager to give the window the screen's size, so it takes it.
            display->Elements().toggleButtonFullScreen->click();
            QWidget* window = display->window();
            if (window->size() != window->screen()->size())
                window->setGeometry(window->screen()->geometry());
            open = open && Measure(o, content, display, link, "full screen", panelName, 0.8);
            if (!open)
                code = Fail("the client closed the link, or did not acknowledge every frame sent");
        }
        app.Teardown();
    }
    return code;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc > 1 && std::string(argv[1]) == "--quick") {
        o.JpegFrames = 12;
        o.PipelineFrames = 300;
        o.MeasureSeconds = 8;
        o.RssEarlySeconds = 2;
        o.RssLateSeconds = 8;
    }
    const char* longRun = std::getenv("KV_BENCH_LONG");
    if (longRun != nullptr && std::string(longRun) == "1") {
        o.MeasureSeconds = 300;
        o.RssEarlySeconds = 30;
        o.RssLateSeconds = 300;
    }
    // Only errors: the application logs each connection step.
    KVLogSinkSet([](const char* line, size_t length) {
        if (std::string(line, length).find("failed") != std::string::npos)
            std::fwrite(line, 1, length, stderr);
    });
    // A panel's own process, started below.
    if (std::getenv("KV_BENCH_PANEL") != nullptr)
        return PanelRun(o, argc, argv);

    std::printf("cores %u usable of %u, load average %.2f at start\n", KVCpuCountUsable(),
                std::thread::hardware_concurrency(), KVBenchLoadAverage());
    std::printf("JPEG: %u frames of 1920x1080 in 4 bands, quality %d, %.0f KB per frame\n", o.JpegFrames,
                kKVBenchJpegQuality, KVBenchFrameKb(KVBenchJpegContent(o.JpegFrames)));
    std::fflush(stdout);

    // Each panel in a process of its own: the panel's kind is fixed when the display page makes it.
    const char* only = std::getenv("KV_RENDERER");
    const std::vector<std::string> panels =
        only != nullptr ? std::vector<std::string>{only} : std::vector<std::string>{"raster", "gl"};
    ::setenv("KV_BENCH_PANEL", "1", 1);
    int code = 0;
    for (const std::string& panel : panels) {
        ::setenv("KV_RENDERER", panel.c_str(), 1);
        pid_t child = 0;
        int status = 0;
        if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "KVPageDisplay_bench: the %s panel's run failed\n", panel.c_str());
            code = 1;
        }
    }
    std::printf("load average %.2f at the end\n", KVBenchLoadAverage());
    return code;
}
