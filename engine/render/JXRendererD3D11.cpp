#include "engine/render/JXRendererD3D11.h"

#include "core/log/KVLog.h"
#include "engine/render/KVSwapChainPanel.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QThread>

namespace {

constexpr uint32_t kErrorFail = 0x80004005; // E_FAIL

} // namespace

JXRendererD3D11::JXRendererD3D11(KVFrameRateRing::Clock clock) : JXRendererCore(std::move(clock)) {}

JXRendererD3D11::~JXRendererD3D11() {
    KVSwapChainPanel* panel = nullptr;
    {
        std::lock_guard lock(m_PanelLock);
        panel = m_Panel;
        m_Panel = nullptr;
    }
    if (panel != nullptr) {
        if (m_GlReady.load()) {
            panel->makeCurrent();
            m_RenderTarget.reset();
            m_Scene.Release();
            panel->doneCurrent();
        }
        panel->RendererSet(nullptr);
    }
}

bool JXRendererD3D11::OnGuiThread() const {
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

void JXRendererD3D11::Initialize(KVSwapChainPanel* panel) {
    if (panel == nullptr)
        return;
    KVSwapChainPanel* previous = nullptr;
    {
        std::lock_guard lock(m_PanelLock);
        previous = m_Panel;
        m_Panel = panel;
    }
    if (previous != nullptr && previous != panel) {
        // A second panel: the first one's GL objects go with its context.
        if (m_GlReady.load()) {
            previous->makeCurrent();
            PanelContextLost();
            previous->doneCurrent();
        }
        previous->RendererSet(nullptr);
    }
    panel->RendererSet(this);
    {
        std::lock_guard lock(m_PresentLock);
        m_GuiThread = std::this_thread::get_id();
    }
    DisplayValuesSet(panel->LogicalDpiGet(), panel->CompositionScaleGet(), panel->CompositionScaleGet());
    PanelShownSet(panel->isVisible());
    // A panel shown before it had a renderer has its context already.
    if (panel->context() != nullptr && panel->context()->isValid() && !m_GlReady.load()) {
        panel->makeCurrent();
        PanelInitializeGL();
        panel->doneCurrent();
    }
    if (panel->isVisible())
        PanelResized();
}

void JXRendererD3D11::DeviceContextClearState() {
    // GL state is set in full by every draw; nothing lingers to clear.
}

void JXRendererD3D11::PanelInitializeGL() {
    m_Gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(QOpenGLContext::currentContext());
    if (m_Gl == nullptr || !m_Gl->initializeOpenGLFunctions()) {
        m_Gl = nullptr;
        KVLog(KV_LOG_ERROR, "JXRendererD3D11::PrivateDeviceCreate failed! D3D11CreateDevice 0x%x\n",
              kErrorFail);
        KVLog(KV_LOG_ERROR, "JXRendererD3D11::Initialize failed! PrivateDeviceCreate\n");
        return;
    }
    if (!m_Scene.InitializePipeline(m_Gl))
        KVLog(KV_LOG_ERROR, "JXRendererD3D11::Initialize failed! m_Scene.InitializePipeline\n");
    m_RenderTarget.reset();
    // A new context has no texture: the next paint makes it with the whole staging buffer.
    StagingGet().RecreateRequest();
    m_GlReady = true;
    UploadHoldUpdate();
}

void JXRendererD3D11::PanelContextLost() {
    m_GlReady = false;
    UploadHoldUpdate();
    m_RenderTarget.reset();
    m_Scene.Release();
    m_Gl = nullptr;
    StagingGet().RecreateRequest();
    std::lock_guard lock(m_StatisticsLock);
    m_Statistics.TextureWidth = m_Statistics.TextureHeight = 0;
}

void JXRendererD3D11::PanelDetach(KVSwapChainPanel* panel) {
    {
        std::lock_guard lock(m_PanelLock);
        if (m_Panel != panel)
            return;
        m_Panel = nullptr;
    }
    PanelContextLost();
    PanelShownSet(false);
}

void JXRendererD3D11::PanelResized() {
    KVSwapChainPanel* panel = nullptr;
    {
        std::lock_guard lock(m_PanelLock);
        panel = m_Panel;
    }
    if (panel == nullptr)
        return;
    CompositionScaleSet(panel->CompositionScaleGet(), panel->CompositionScaleGet());
    WindowSizeSet(JXSize{static_cast<float>(panel->width()), static_cast<float>(panel->height())});
}

void JXRendererD3D11::PanelShownSet(bool shown) {
    {
        std::lock_guard lock(m_PresentLock);
        m_Shown = shown;
    }
    UploadHoldUpdate();
    m_PresentDone.notify_all();
}

void JXRendererD3D11::PresentWaitCancel(bool cancel) {
    {
        std::lock_guard lock(m_PresentLock);
        m_PresentCancelled = cancel;
    }
    UploadHoldUpdate();
    m_PresentDone.notify_all();
}

void JXRendererD3D11::UploadHoldUpdate() {
    // Under the lock, so two changes from two threads reach the staging buffer in their order.
    std::lock_guard lock(m_PresentLock);
    StagingGet().UploadHoldSet(m_GlReady.load() && m_Shown && !m_PresentCancelled, m_GuiThread);
}

void JXRendererD3D11::PresentWaitSet(std::chrono::milliseconds wait) {
    std::lock_guard lock(m_PresentLock);
    m_PresentWait = wait;
}

float JXRendererD3D11::LogicalDpiRead() {
    KVSwapChainPanel* panel = nullptr;
    {
        std::lock_guard lock(m_PanelLock);
        panel = m_Panel;
    }
    return panel != nullptr ? panel->LogicalDpiGet() : JXRendererCore::LogicalDpiRead();
}

void JXRendererD3D11::Repaint() {
    if (!OnGuiThread()) {
        RepaintPost();
        return;
    }
    std::lock_guard lock(m_PanelLock);
    if (m_Panel != nullptr)
        m_Panel->update();
}

void JXRendererD3D11::RepaintPost() {
    // One queued repaint at a time; QWidget::update merges the rest anyway.
    if (m_RepaintPosted->exchange(true))
        return;
    std::lock_guard lock(m_PanelLock);
    if (m_Panel == nullptr) {
        *m_RepaintPosted = false;
        return;
    }
    // Bound to the panel: dropped if the panel goes first, and then the flag is cleared as the call goes.
    std::shared_ptr<void> clear(nullptr, [posted = m_RepaintPosted](void*) { *posted = false; });
    QMetaObject::invokeMethod(
        m_Panel,
        [panel = m_Panel, posted = m_RepaintPosted, clear = std::move(clear)] {
            *posted = false;
            panel->update();
        },
        Qt::QueuedConnection);
}

bool JXRendererD3D11::Present(uint32_t fragmentCount) {
    // What the decoders wrote so far belongs to this frame; later writes wait for the next Present.
    StagingGet().DirtyCommit();
    if (!m_GlReady.load()) {
        KVLog(KV_LOG_ERROR, "JXRendererD3D11::Present failed! nullptr == m_pSwapChain\n");
        KVLog(KV_LOG_ERROR, "JXRendererD3D11::Present failed! 0x%x\n", kErrorFail);
        DeviceContextClearState();
        return false;
    }
    if (OnGuiThread()) {
        // The GUI thread cannot wait for its own paint.
        Repaint();
        if (fragmentCount != 0)
            FrameRateCount();
        return true;
    }
    uint64_t frame = 0;
    {
        std::lock_guard lock(m_PresentLock);
        if (m_PresentCancelled || !m_Shown)
            return true;
        frame = ++m_PresentRequested;
    }
    RepaintPost();
    bool uploaded = false;
    {
        std::unique_lock lock(m_PresentLock);
        m_PresentDone.wait_for(lock, m_PresentWait, [this, frame] {
            return m_PresentUploaded >= frame || m_PresentCancelled || !m_Shown;
        });
        uploaded = m_PresentUploaded >= frame;
    }
    if (uploaded && fragmentCount != 0)
        FrameRateCount();
    return true;
}

void JXRendererD3D11::UploadRun() {
    StagingGet().UploadRun([this](const KVFrameBufferStaging::Upload& upload) {
        const auto start = std::chrono::steady_clock::now();
        uint64_t bytes = 0;
        if (upload.Recreate) {
            if (upload.Pixels != nullptr) {
                m_Scene.CreateShaderResourceView(upload.Width, upload.Height, upload.Pixels, upload.Pitch);
                bytes = static_cast<uint64_t>(upload.Width) * upload.Height * 4;
            } else {
                m_Scene.TextureDestroy();
            }
        } else {
            for (const KVFrameBufferStaging::Rect& r : upload.Rects) {
                m_Scene.UpdateContent(r,
                                      upload.Pixels + static_cast<size_t>(r.Top) * upload.Pitch +
                                          static_cast<size_t>(r.Left) * 4,
                                      upload.Pitch);
                bytes +=
                    static_cast<uint64_t>(r.Right - r.Left) * static_cast<uint64_t>(r.Bottom - r.Top) * 4;
            }
        }
        const int64_t nanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
        std::lock_guard lock(m_StatisticsLock);
        if (upload.Recreate && upload.Pixels != nullptr)
            ++m_Statistics.TextureCreations;
        ++m_Statistics.Uploads;
        m_Statistics.UploadBytes += bytes;
        m_Statistics.UploadNanoseconds += nanoseconds;
        m_Statistics.LastUploadBytes = bytes;
        m_Statistics.LastUploadNanoseconds = nanoseconds;
    });
    std::lock_guard lock(m_StatisticsLock);
    m_Statistics.TextureWidth = m_Scene.TextureWidthGet();
    m_Statistics.TextureHeight = m_Scene.TextureHeightGet();
}

void JXRendererD3D11::PanelPaintGL() {
    {
        std::lock_guard lock(m_StatisticsLock);
        ++m_Statistics.Paints;
    }
    KVSwapChainPanel* panel = m_Panel; // written on this thread only
    if (!m_GlReady.load() || panel == nullptr || m_Gl == nullptr)
        return;

    // Every frame requested before this point has its rectangles committed; they go up now.
    uint64_t requested = 0;
    {
        std::lock_guard lock(m_PresentLock);
        requested = m_PresentRequested;
    }
    UploadRun();
    {
        std::lock_guard lock(m_PresentLock);
        if (requested > m_PresentUploaded)
            m_PresentUploaded = requested;
    }
    m_PresentDone.notify_all();

    const JXRendererDpi dpi = DpiGet();
    m_Scene.UpdatePosition(TransformsGet());
    const qreal ratio = panel->devicePixelRatioF();
    const int targetWidth = qRound(panel->width() * ratio);
    const int targetHeight = qRound(panel->height() * ratio);
    const int width = static_cast<int>(dpi.PhysicalWidth);
    const int height = static_cast<int>(dpi.PhysicalHeight);
    m_Scene.SetViewport(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    if (width == targetWidth && height == targetHeight) {
        m_RenderTarget.reset();
        m_Scene.Render(panel->defaultFramebufferObject());
        return;
    }
    // The DPI rule renders smaller than the panel: draw at the render size, then stretch it onto the panel
    // (the swap chain's matrix transform).
    if (!m_RenderTarget || m_RenderTarget->size() != QSize(width, height))
        m_RenderTarget = std::make_unique<QOpenGLFramebufferObject>(QSize(width, height),
                                                                    QOpenGLFramebufferObject::NoAttachment);
    m_Scene.Render(m_RenderTarget->handle());
    m_Gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_RenderTarget->handle());
    m_Gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, panel->defaultFramebufferObject());
    m_Gl->glBlitFramebuffer(0, 0, width, height, 0, 0, targetWidth, targetHeight, GL_COLOR_BUFFER_BIT,
                            GL_LINEAR);
    m_Gl->glBindFramebuffer(GL_FRAMEBUFFER, panel->defaultFramebufferObject());
}

JXRendererD3D11::Statistics JXRendererD3D11::StatisticsGet() const {
    std::lock_guard lock(m_StatisticsLock);
    return m_Statistics;
}
