// P-gl: frames the OpenGL panel shows per second, with a new frame written and presented from another
// thread as the frame processor does, against a bare loop in the same process at the same size: a window of
// its own with a plain context that changes the frame, uploads it (glTexSubImage2D, B G R A), draws one
// textured quad and swaps, nothing else. The frame buffer is as large as the panel. No goal: the ratio says
// what the panel's composition costs on this machine's GL.
//
// Run under X, for instance:
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb build/bench/KVSwapChainPanel_bench
#include "engine/render/JXRendererD3D11.h"
#include "engine/render/KVSwapChainPanel.h"

#include <QApplication>
#include <QEventLoop>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLShaderProgram>
#include <QOpenGLVersionFunctionsFactory>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 150;
constexpr int kWarmFrames = 15;
constexpr int kRounds = 3;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void EventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Two different frames, B G R X, shown in turn so that every frame changes every pixel.
struct Frames {
    Frames(int width, int height) {
        for (size_t f = 0; f < pixels.size(); ++f) {
            pixels[f].resize(size_t(width) * size_t(height) * 4);
            for (size_t i = 0; i < pixels[f].size(); ++i)
                pixels[f][i] = static_cast<uint8_t>(i * (f + 3) + i / 4096);
        }
    }
    const uint8_t* Get(int frame) const { return pixels[size_t(frame) % pixels.size()].data(); }
    std::array<std::vector<uint8_t>, 2> pixels;
};

const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
out vec2 texel;
void main() {
    texel = vec2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5);
    gl_Position = vec4(position, 0.0, 1.0);
})";
const char* const kFragmentShader = R"(#version 330 core
in vec2 texel;
out vec4 colour;
uniform sampler2D picture;
void main() {
    colour = texture(picture, texel);
})";

// Frames per second of the bare loop in a window of its own.
double BareLoop(int width, int height, const Frames& frames) {
    QWindow window;
    window.setSurfaceType(QSurface::OpenGLSurface);
    window.setFormat(KVSwapChainPanel::SurfaceFormat());
    window.resize(width, height);
    window.show();
    QOpenGLContext context;
    context.setFormat(window.requestedFormat());
    if (!context.create()) {
        std::fprintf(stderr, "no OpenGL context\n");
        std::exit(1);
    }
    for (int i = 0; i < 100 && !window.isExposed(); ++i)
        EventsFor(10);
    context.makeCurrent(&window);
    auto* gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(&context);
    gl->initializeOpenGLFunctions();
    QOpenGLShaderProgram program;
    program.addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
    program.addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
    if (!program.link()) {
        std::fprintf(stderr, "shaders: %s\n", qPrintable(program.log()));
        std::exit(1);
    }
    const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    GLuint vertexArray = 0, buffer = 0, texture = 0;
    gl->glGenVertexArrays(1, &vertexArray);
    gl->glBindVertexArray(vertexArray);
    gl->glGenBuffers(1, &buffer);
    gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
    gl->glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    gl->glEnableVertexAttribArray(0);
    gl->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl->glGenTextures(1, &texture);
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     nullptr);
    program.bind();
    gl->glViewport(0, 0, width, height);

    Clock::time_point start;
    for (int i = 0; i < kWarmFrames + kFrames; ++i) {
        if (i == kWarmFrames)
            start = Clock::now();
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                            frames.Get(i));
        gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        context.swapBuffers(&window);
    }
    gl->glFinish();
    const double fps = kFrames / SecondsSince(start);
    // A loop that drew nothing would look fast.
    if (const GLenum error = gl->glGetError(); error != GL_NO_ERROR) {
        std::fprintf(stderr, "bare loop: GL error 0x%x\n", error);
        std::exit(1);
    }
    gl->glDeleteTextures(1, &texture);
    gl->glDeleteBuffers(1, &buffer);
    gl->glDeleteVertexArrays(1, &vertexArray);
    context.doneCurrent();
    return fps;
}

// Frames per second the panel uploaded and drew while another thread wrote and presented whole frames.
double PanelRate(int width, int height, const Frames& frames) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new KVSwapChainPanel(KVPanelKind::Gl, &window);
    layout->addWidget(panel);
    window.resize(width, height);
    auto renderer = std::make_shared<JXRendererD3D11>();
    renderer->Initialize(panel);
    window.show();
    EventsFor(300);

    const int32_t whole[4] = {0, 0, 0, 0};
    uint32_t uploads = 0;
    double seconds = 0;
    QEventLoop loop;
    std::thread processor([&] {
        renderer->FrameBufferSizeSet(uint32_t(width), uint32_t(height));
        Clock::time_point start;
        for (int i = 0; i < kWarmFrames + kFrames; ++i) {
            if (i == kWarmFrames) {
                start = Clock::now();
                uploads = renderer->StatisticsGet().Uploads;
            }
            renderer->FrameBufferPartialUpdate(frames.Get(i), uint32_t(width) * 4, whole, 0);
            renderer->Present(1);
        }
        seconds = SecondsSince(start);
        uploads = renderer->StatisticsGet().Uploads - uploads;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    processor.join();
    renderer.reset();
    return uploads / seconds;
}

} // namespace

int main(int argc, char** argv) {
    QSurfaceFormat::setDefaultFormat(KVSwapChainPanel::SurfaceFormat());
    QApplication application(argc, argv);
    std::printf("OpenGL panel against a bare change+upload+draw+swap loop, %d frames, best of %d rounds\n",
                kFrames, kRounds);
    for (const auto& [width, height] : {std::pair{1024, 720}, std::pair{1920, 1080}}) {
        const Frames frames(width, height);
        double bare = 0, panel = 0;
        // Alternated, so that a change of load weighs on both.
        for (int round = 0; round < kRounds; ++round) {
            bare = std::max(bare, BareLoop(width, height, frames));
            panel = std::max(panel, PanelRate(width, height, frames));
        }
        std::printf("%dx%d: panel %.1f frames/s shown, bare loop %.1f frames/s\n", width, height, panel,
                    bare);
        std::printf("P-gl %.2f (%dx%d; no goal)\n", panel / bare, width, height);
        std::fflush(stdout);
    }
    return 0;
}
