// A demo display server for looking at the client by hand: it answers discovery, accepts the display
// link, switches the display on and streams a moving test picture (colour bars, a grey ramp, a bouncing
// box and a frame counter) as JPEG in four fragments, paced by the client's acknowledgements and a frame
// rate. It answers a client's disconnect by closing the link and waits for the next client.
//
// It binds every address and answers broadcasts, so run it ONLY inside the private network namespace
// of ../shared/tools/netns-run, together with the client and an X server, for example (from the
// repository, with the build in build/):
//
//   ../shared/tools/netns-run bash -c '
//     Xvfb :7 -screen 0 1920x1080x24 & sleep 1
//     build/tests/kv_demo_server & sleep 0.5
//     DISPLAY=:7 LIBGL_ALWAYS_SOFTWARE=1 build/korvantis'
//
// The client finds the server by discovery ("DemoServer", address 10.9.0.1 or 10.9.0.2); a double
// click on the address row connects. Options: --port N (display link, default 28252), --size WxH
// (default 1920x1080), --fps N (default 30), --name TEXT (the discovery name).
#include "support/KVFakeDiscoveryResponder.h"
#include "support/KVFakeFrameStream.h"
#include "support/KVFakeServer.h"
#include "support/frames/KVTestMedia.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::atomic<bool> g_Stop{false};

void OnSignal(int) {
    g_Stop = true;
}

struct Options {
    uint16_t Port = KV_FAKE_SERVER_PORT;
    uint32_t Width = 1920;
    uint32_t Height = 1080;
    uint32_t FramesPerSecond = 30;
    std::string Name = "DemoServer";
};

bool OptionsParse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr)
            return false;
        if (arg == "--port")
            o.Port = static_cast<uint16_t>(std::strtoul(value, nullptr, 10));
        else if (arg == "--size") {
            if (std::sscanf(value, "%ux%u", &o.Width, &o.Height) != 2)
                return false;
        } else if (arg == "--fps")
            o.FramesPerSecond = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        else if (arg == "--name")
            o.Name = value;
        else
            return false;
        ++i;
    }
    return o.Port != 0 && o.Width >= 64 && o.Height >= 64 && o.Width <= 16384 && o.Height <= 16384 &&
           o.FramesPerSecond != 0;
}

void Fill(KVTestPicture& p, int left, int top, int width, int height, KVTestColour c) {
    const int x0 = std::clamp(left, 0, int(p.Width)), x1 = std::clamp(left + width, 0, int(p.Width));
    const int y0 = std::clamp(top, 0, int(p.Height)), y1 = std::clamp(top + height, 0, int(p.Height));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            uint8_t* px = p.Bgra.data() + (size_t(y) * p.Width + size_t(x)) * 4;
            px[0] = c.B;
            px[1] = c.G;
            px[2] = c.R;
            px[3] = 0xFF;
        }
}

// Colour bars over a grey ramp.
KVTestPicture Background(uint32_t width, uint32_t height) {
    KVTestPicture p{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    const KVTestColour bars[] = {{192, 192, 192}, {0, 192, 192}, {192, 192, 0}, {0, 192, 0},
                                 {192, 0, 192},   {0, 0, 192},   {192, 0, 0}};
    const int barsHeight = int(height) * 2 / 3;
    for (int i = 0; i < 7; ++i) {
        const int left = int(width) * i / 7;
        Fill(p, left, 0, int(width) * (i + 1) / 7 - left, barsHeight, bars[i]);
    }
    for (uint32_t x = 0; x < width; ++x) {
        const auto v = static_cast<uint8_t>(x * 255 / (width - 1));
        Fill(p, int(x), barsHeight, 1, int(height) - barsHeight, {v, v, v});
    }
    return p;
}

// One digit as seven segments, size units high (two squares of size / 2).
void Digit(KVTestPicture& p, int left, int top, int size, int digit) {
    // Segments a b c d e f g, one bit each.
    static const uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    const int w = size / 2, t = std::max(2, size / 10), h = size / 2;
    const KVTestColour on{255, 255, 255};
    const uint8_t s = kSegments[digit];
    if (s & 0x01)
        Fill(p, left, top, w, t, on);
    if (s & 0x02)
        Fill(p, left + w - t, top, t, h, on);
    if (s & 0x04)
        Fill(p, left + w - t, top + h, t, h, on);
    if (s & 0x08)
        Fill(p, left, top + 2 * h - t, w, t, on);
    if (s & 0x10)
        Fill(p, left, top + h, t, h, on);
    if (s & 0x20)
        Fill(p, left, top, t, h, on);
    if (s & 0x40)
        Fill(p, left, top + h - t / 2, w, t, on);
}

// The background with a box bouncing across it and the frame number in the top left corner.
KVTestPicture Picture(const KVTestPicture& background, uint64_t frame) {
    KVTestPicture p = background;
    const int unit = std::max(8, int(p.Height) / 12);
    const int box = unit * 2;
    const auto bounce = [](uint64_t t, int span) {
        if (span <= 0)
            return 0;
        const auto at = int(t % uint64_t(2 * span));
        return at < span ? at : 2 * span - at;
    };
    const int x = bounce(frame * 9, int(p.Width) - box), y = bounce(frame * 5, int(p.Height) - box);
    Fill(p, x, y, box, box, {255, 255, 255});
    Fill(p, x + box / 4, y + box / 4, box / 2, box / 2, {0, 0, 220});
    const std::string digits = std::to_string(frame);
    const int step = unit * 3 / 4;
    Fill(p, 0, 0, step * int(digits.size()) + unit / 2, unit + unit / 2, {0, 0, 0});
    for (size_t i = 0; i < digits.size(); ++i)
        Digit(p, unit / 4 + step * int(i), unit / 4, unit, digits[i] - '0');
    return p;
}

void Serve(KVFakeServer& server, const Options& o) {
    const KVTestPicture background = Background(o.Width, o.Height);
    while (!g_Stop) {
        std::shared_ptr<KVFakeConnection> link = server.WaitForConnection(200);
        if (!link)
            continue;
        std::printf("kv_demo_server: a client connected\n");
        if (!link->WaitForPacketCount(0, 1, 5000)) {
            std::printf("kv_demo_server: no connect request\n");
            link->Close(KVFakeCloseMode::Abrupt);
            continue;
        }
        link->SendVisibility(1);
        KVFakeFrameStreamOptions options;
        options.Width = int32_t(o.Width);
        options.Height = int32_t(o.Height);
        options.FramesPerSecond = o.FramesPerSecond;
        KVFakeFrameStream stream(link, options, [&background](uint64_t frame) {
            return KVTestJpegBands(Picture(background, frame), 4, 80);
        });
        stream.Start();
        while (!g_Stop && !link->PeerClosed() && !stream.EndedGet()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (link->PacketCount(KV_FAKE_TYPE_DISCONNECT) != 0)
                break;
        }
        stream.Stop();
        std::printf("kv_demo_server: link ended after %llu frames\n",
                    static_cast<unsigned long long>(stream.FramesSentGet()));
        link->Close(KVFakeCloseMode::Graceful);
    }
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!OptionsParse(argc, argv, o)) {
        std::fprintf(stderr, "usage: kv_demo_server [--port N] [--size WxH] [--fps N] [--name TEXT]\n"
                             "Run it only inside ../shared/tools/netns-run (see the top of its source).\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    KVFakeDiscoveryResponder responder(KV_FAKE_SERVER_PORT, true);
    KVFakeDiscoveryAnswer answer;
    answer.Name = o.Name;
    answer.Port = o.Port;
    responder.SetAnswers({answer});
    KVFakeServerOptions serverOptions;
    serverOptions.Port = o.Port;
    serverOptions.AllAddresses = true;
    serverOptions.RecordPackets = false;
    KVFakeServer server(serverOptions);
    if (!responder.Start() || !server.Start())
        return 1;
    std::printf("kv_demo_server: %s on port %u, %ux%u at %u fps\n", o.Name.c_str(), unsigned(o.Port), o.Width,
                o.Height, o.FramesPerSecond);
    std::fflush(stdout);
    Serve(server, o);
    server.Stop();
    responder.Stop();
    return 0;
}
