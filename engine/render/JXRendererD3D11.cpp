#include "engine/render/JXRendererD3D11.h"

#include "core/log/KVLog.h"
#include "engine/render/KVSwapChainPanel.h"

#include <QCoreApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QOpenGLWidget>
#include <QPainter>
#include <QRegion>
#include <QThread>

#include <cmath>

namespace {

constexpr uint32_t kErrorFail = 0x80004005; // E_FAIL

// Within float noise of a plain scale and shift of whole pixels (the picture at 1:1, or a size that the
// DPI rule doubles), the map becomes exactly that: QPainter then copies pixels instead of sampling them.
QTransform Snapped(const QTransform& map, const QRectF& source) {
    const qreal w = source.width();
    const qreal h = source.height();
    if (std::abs(map.m33() - 1) > 1e-9 || std::abs(map.m13()) * w + std::abs(map.m23()) * h > 1e-6 ||
        std::abs(map.m12()) * w + std::abs(map.m21()) * h > 1e-3)
        return map;
    const auto near = [](qreal value, qreal exact, qreal span) {
        return std::abs(value - exact) * span < 1e-3 ? exact : value;
    };
    const qreal sx = near(map.m11(), std::round(map.m11()), w);
    const qreal sy = near(map.m22(), std::round(map.m22()), h);
    return QTransform(sx, 0, 0, 0, sy, 0, near(map.m31(), std::round(map.m31()), 1),
                      near(map.m32(), std::round(map.m32()), 1), 1);
}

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
        if (QOpenGLWidget* surface = panel->GlSurfaceGet(); surface != nullptr && m_PaintReady.load()) {
            surface->makeCurrent();
            m_RenderTarget.reset();
            m_Scene.Release();
            surface->doneCurrent();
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
        QOpenGLWidget* surface = previous->GlSurfaceGet();
        if (surface != nullptr && m_PaintReady.load())
            surface->makeCurrent();
        PanelContextLost();
        if (surface != nullptr && m_PaintReady.load())
            surface->doneCurrent();
        previous->RendererSet(nullptr);
    }
    panel->RendererSet(this);
    {
        std::lock_guard lock(m_PresentLock);
        m_GuiThread = std::this_thread::get_id();
    }
    DisplayValuesSet(panel->LogicalDpiGet(), panel->CompositionScaleGet(), panel->CompositionScaleGet());
    PanelExposedSet(panel->ExposedGet());
    PanelShownSet(panel->isVisible());
    QOpenGLWidget* surface = panel->GlSurfaceGet();
    if (surface == nullptr) {
        m_PaintReady = true;
        StagingGet().RecreateRequest();
        UploadHoldUpdate();
    } else if (surface->context() != nullptr && surface->context()->isValid() && !m_PaintReady.load()) {
        // A panel shown before it had a renderer has its context already.
        surface->makeCurrent();
        PanelInitializeGL();
        surface->doneCurrent();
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
    m_PaintReady = true;
    UploadHoldUpdate();
}

void JXRendererD3D11::PanelContextLost() {
    m_PaintReady = false;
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
    VisibilitySet(&JXRendererD3D11::m_Shown, shown);
}

void JXRendererD3D11::PanelExposedSet(bool exposed) {
    VisibilitySet(&JXRendererD3D11::m_Exposed, exposed);
}

void JXRendererD3D11::VisibilitySet(bool JXRendererD3D11::*field, bool value) {
    bool seenAgain = false;
    {
        std::lock_guard lock(m_PresentLock);
        const bool seen = m_Shown && m_Exposed;
        this->*field = value;
        seenAgain = !seen && m_Shown && m_Exposed;
    }
    UploadHoldUpdate();
    m_PresentDone.notify_all();
    // The frames committed while it could not be seen asked for no paint.
    if (seenAgain)
        Repaint();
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
    StagingGet().UploadHoldSet(m_PaintReady.load() && m_Shown && m_Exposed && !m_PresentCancelled,
                               m_GuiThread);
}

void JXRendererD3D11::PresentWaitSet(std::chrono::milliseconds wait) {
    std::lock_guard lock(m_PresentLock);
    m_PresentWait = wait;
}

bool JXRendererD3D11::PresentsPaintedGet() {
    std::lock_guard lock(m_PresentLock);
    return m_PresentUploaded >= m_PresentRequested;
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
        m_Panel->PictureUpdate();
}

void JXRendererD3D11::RepaintPost() {
    // One queued repaint at a time; it repaints all that was committed by the time it runs.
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
            if (JXRendererD3D11* renderer = panel->RendererGet())
                renderer->RepaintCommitted();
            else
                panel->PictureUpdate();
        },
        Qt::QueuedConnection);
}

void JXRendererD3D11::RepaintCommitted() {
    KVSwapChainPanel* panel = m_Panel; // written on this thread only
    if (panel == nullptr)
        return;
    if (panel->KindGet() != KVPanelKind::Raster) {
        panel->PictureUpdate();
        return;
    }
    const RasterView view = RasterViewGet();
    const KVFrameBufferStaging::Upload committed = StagingGet().CommittedGet();
    const QRegion region = view.Dirty(committed, view.Faces(committed.Width, committed.Height));
    // Nothing of it on the panel: a paint of the whole still takes the frame.
    if (region.isEmpty())
        panel->PictureUpdate();
    else
        panel->PictureUpdate(region);
}

bool JXRendererD3D11::Present(uint32_t fragmentCount) {
    // What the decoders wrote so far belongs to this frame; later writes wait for the next Present.
    StagingGet().DirtyCommit();
    if (!m_PaintReady.load()) {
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
        if (m_PresentCancelled || !m_Shown || !m_Exposed)
            return true;
        frame = ++m_PresentRequested;
    }
    RepaintPost();
    // A frame latency of one: the wait is for the previous frame's paint, so the next frame's decoding
    // overlaps this one's (its writers still wait for this frame's upload).
    bool uploaded = false;
    {
        std::unique_lock lock(m_PresentLock);
        m_PresentDone.wait_for(lock, m_PresentWait, [this, frame] {
            return m_PresentUploaded + 1 >= frame || m_PresentCancelled || !m_Shown || !m_Exposed;
        });
        uploaded = m_PresentUploaded + 1 >= frame;
    }
    if (uploaded && fragmentCount != 0)
        FrameRateCount();
    return true;
}

void JXRendererD3D11::FrameUpload(const std::function<void(const KVFrameBufferStaging::Upload&)>& upload,
                                  bool always) {
    // Every frame requested before this point is in the committed frame; it goes up now.
    uint64_t requested = 0;
    {
        std::lock_guard lock(m_PresentLock);
        requested = m_PresentRequested;
    }
    StagingGet().UploadRun(
        [&](const KVFrameBufferStaging::Upload& work) {
            const auto start = std::chrono::steady_clock::now();
            upload(work);
            if (!work.Recreate && work.Rects.empty())
                return;
            uint64_t bytes = 0;
            for (const KVFrameBufferStaging::Rect& r : work.Rects)
                bytes +=
                    static_cast<uint64_t>(r.Right - r.Left) * static_cast<uint64_t>(r.Bottom - r.Top) * 4;
            const int64_t nanoseconds =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                    .count();
            std::lock_guard lock(m_StatisticsLock);
            if (work.Recreate && work.Pixels != nullptr)
                ++m_Statistics.TextureCreations;
            ++m_Statistics.Uploads;
            m_Statistics.UploadBytes += bytes;
            m_Statistics.UploadNanoseconds += nanoseconds;
            m_Statistics.LastUploadBytes = bytes;
            m_Statistics.LastUploadNanoseconds = nanoseconds;
        },
        always);
    {
        std::lock_guard lock(m_PresentLock);
        if (requested > m_PresentUploaded)
            m_PresentUploaded = requested;
    }
    m_PresentDone.notify_all();
}

void JXRendererD3D11::UploadGl(const KVFrameBufferStaging::Upload& upload) {
    if (upload.Recreate) {
        if (upload.Pixels != nullptr)
            m_Scene.CreateShaderResourceView(upload.Width, upload.Height, upload.Pixels, upload.Pitch);
        else
            m_Scene.TextureDestroy();
        return;
    }
    for (const KVFrameBufferStaging::Rect& r : upload.Rects)
        m_Scene.UpdateContent(
            r, upload.Pixels + static_cast<size_t>(r.Top) * upload.Pitch + static_cast<size_t>(r.Left) * 4,
            upload.Pitch);
}

void JXRendererD3D11::PanelPaintGL() {
    {
        std::lock_guard lock(m_StatisticsLock);
        ++m_Statistics.Paints;
    }
    KVSwapChainPanel* panel = m_Panel; // written on this thread only
    if (!m_PaintReady.load() || panel == nullptr || m_Gl == nullptr)
        return;
    FrameUpload([this](const KVFrameBufferStaging::Upload& upload) { UploadGl(upload); });
    {
        std::lock_guard lock(m_StatisticsLock);
        m_Statistics.TextureWidth = m_Scene.TextureWidthGet();
        m_Statistics.TextureHeight = m_Scene.TextureHeightGet();
    }

    const JXRendererDpi dpi = DpiGet();
    m_Scene.UpdatePosition(TransformsGet());
    const QOpenGLWidget* surface = panel->GlSurfaceGet();
    const qreal ratio = panel->devicePixelRatioF();
    const int targetWidth = qRound(panel->width() * ratio);
    const int targetHeight = qRound(panel->height() * ratio);
    const int width = static_cast<int>(dpi.PhysicalWidth);
    const int height = static_cast<int>(dpi.PhysicalHeight);
    m_Scene.SetViewport(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    if (width == targetWidth && height == targetHeight) {
        m_RenderTarget.reset();
        m_Scene.Render(surface->defaultFramebufferObject());
        return;
    }
    // The DPI rule renders smaller than the panel: draw at the render size, then stretch it onto the panel
    // (the swap chain's matrix transform).
    if (!m_RenderTarget || m_RenderTarget->size() != QSize(width, height))
        m_RenderTarget = std::make_unique<QOpenGLFramebufferObject>(QSize(width, height),
                                                                    QOpenGLFramebufferObject::NoAttachment);
    m_Scene.Render(m_RenderTarget->handle());
    m_Gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_RenderTarget->handle());
    m_Gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, surface->defaultFramebufferObject());
    m_Gl->glBlitFramebuffer(0, 0, width, height, 0, 0, targetWidth, targetHeight, GL_COLOR_BUFFER_BIT,
                            GL_LINEAR);
    m_Gl->glBindFramebuffer(GL_FRAMEBUFFER, surface->defaultFramebufferObject());
}

JXRendererD3D11::RasterView JXRendererD3D11::RasterViewGet() const {
    RasterView view;
    view.Transforms = TransformsGet();
    view.Dpi = DpiGet();
    if (m_Panel != nullptr) {
        view.Panel = m_Panel->rect();
        view.Ratio = m_Panel->devicePixelRatioF();
    }
    return view;
}

std::vector<JXDX11FaceView> JXRendererD3D11::RasterView::Faces(uint32_t width, uint32_t height) const {
    std::vector<JXDX11FaceView> faces = Transforms.FacesProject(
        static_cast<float>(width), static_cast<float>(height), Dpi.PhysicalWidth, Dpi.PhysicalHeight);
    // The render size onto the panel's device pixels (the DPI rule may halve it), then device pixels
    // onto the painter's logical units.
    const QTransform device =
        QTransform::fromScale(qRound(Panel.width() * Ratio) / qreal(Dpi.PhysicalWidth),
                              qRound(Panel.height() * Ratio) / qreal(Dpi.PhysicalHeight));
    const QTransform logical = QTransform::fromScale(1 / Ratio, 1 / Ratio);
    for (JXDX11FaceView& face : faces)
        face.Map = Snapped(face.Map * device, face.Source) * logical;
    return faces;
}

QRegion JXRendererD3D11::RasterView::Dirty(const KVFrameBufferStaging::Upload& committed,
                                           const std::vector<JXDX11FaceView>& faces) const {
    if (!committed.Recreate && committed.Rects.empty())
        return {};
    // Only the front face, all before the camera: each rectangle's bounding box there, with a margin for
    // the smooth sampling of its neighbours. Anything else: the whole panel.
    if (committed.Recreate || faces.size() != 1 || !faces[0].Front || !faces[0].BeforeCamera)
        return QRegion(Panel);
    QRegion region;
    for (const KVFrameBufferStaging::Rect& r : committed.Rects)
        region += faces[0]
                      .Map.mapRect(QRectF(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top))
                      .toAlignedRect()
                      .adjusted(-2, -2, 2, 2);
    return region & Panel;
}

void JXRendererD3D11::PanelPaintRaster(QPainter& painter, const QRegion& region) {
    {
        std::lock_guard lock(m_StatisticsLock);
        ++m_Statistics.Paints;
    }
    KVSwapChainPanel* panel = m_Panel; // written on this thread only
    if (!m_PaintReady.load() || panel == nullptr) {
        for (const QRect& r : region)
            painter.fillRect(r, Qt::black);
        return;
    }
    const RasterView view = RasterViewGet();
    QRegion changed;
    FrameUpload(
        [&](const KVFrameBufferStaging::Upload& work) {
            const std::vector<JXDX11FaceView> faces = view.Faces(work.Width, work.Height);
            changed = view.Dirty(work, faces);
            // Black around the picture: where no face is, or everywhere when the picture is not an upright
            // rectangle.
            QRegion black = region;
            if (faces.size() == 1 && faces[0].Map.type() <= QTransform::TxScale && work.Pixels != nullptr) {
                const QRectF p = faces[0].Map.mapRect(faces[0].Source);
                black -=
                    QRect(QPoint(static_cast<int>(std::ceil(p.left())), static_cast<int>(std::ceil(p.top()))),
                          QPoint(static_cast<int>(std::floor(p.right())) - 1,
                                 static_cast<int>(std::floor(p.bottom())) - 1));
            }
            for (const QRect& r : black)
                painter.fillRect(r, Qt::black);
            if (work.Pixels == nullptr)
                return;
            // The committed frame itself, B G R X: Format_RGB32's byte order on this little-endian machine.
            const QImage image(work.Pixels, static_cast<int>(work.Width), static_cast<int>(work.Height),
                               work.Pitch, QImage::Format_RGB32);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            for (const JXDX11FaceView& face : faces) {
                painter.setTransform(face.Map);
                painter.drawImage(face.Source.topLeft(), image, face.Source);
            }
            painter.resetTransform();
            std::lock_guard lock(m_StatisticsLock);
            m_Statistics.TextureWidth = work.Width;
            m_Statistics.TextureHeight = work.Height;
        },
        true);
    // What this paint left out of the change (it painted an overlay's part, a tip's) is painted next.
    if (const QRegion rest = changed - region; !rest.isEmpty())
        panel->PictureUpdate(rest);
}

JXRendererD3D11::Statistics JXRendererD3D11::StatisticsGet() const {
    std::lock_guard lock(m_StatisticsLock);
    return m_Statistics;
}
