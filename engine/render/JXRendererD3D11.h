// JXRendererD3D11: draws in a KVSwapChainPanel, in place of Direct3D 11 and a DXGI swap chain: with OpenGL
// 3.3 core through Qt in the OpenGL panel, with QPainter in the raster panel.
//
// The decoder workers write rectangles into the CPU staging frame buffer of the GL-free core (no GL call
// leaves the GUI thread). Present, from the processor's thread, commits what was written, schedules a
// repaint and waits, bounded and without any renderer lock, until the GUI thread has uploaded the frame
// before (a frame latency of one, so the next frame's decoding overlaps this one's paint). Every paint,
// asked for or not, sees only the committed frame: the OpenGL panel's paint uploads the rectangles committed
// since its last upload (GL_BGRA into GL_RGBA8) and draws the box; the raster panel's paint draws the
// committed frame itself, under the staging's front lock. While a paint can come, the writers of the next
// frame wait, bounded, for the committed frame's upload, so frames are decoded no faster than shown.
// While the panel cannot be seen (hidden, or its window not exposed) Present returns at once; once it can
// be seen again it is repainted, for the frames committed meanwhile asked for no paint.
#pragma once

#include "engine/render/JXDX11Scene.h"
#include "engine/render/JXRendererCore.h"

#include <QRect>
#include <QRegion>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QOpenGLFramebufferObject;
class QOpenGLFunctions_3_3_Core;
class QPainter;

class JXRendererD3D11 : public JXRendererCore {
public:
    // The longest Present waits for the GUI thread to upload the frame before.
    static constexpr std::chrono::milliseconds kPresentWait{100};

    explicit JXRendererD3D11(KVFrameRateRing::Clock clock = {});
    // UI thread (it lets go of the panel and its GL objects).
    ~JXRendererD3D11() override;

    // UI thread: keeps the panel and reads the display's values. The GL side (the device and
    // pipeline) is made when the panel's context exists: at once, or in its initializeGL.
    void Initialize(KVSwapChainPanel* panel) override;
    void DeviceContextClearState() override;
    // Processor thread: see the header comment. Returns at once (true) while the panel cannot be seen or the
    // wait is cancelled; false (logged) while the panel cannot paint (an OpenGL panel without its context). A
    // completed frame (fragmentCount != 0) counts for the rate only when it was uploaded. On the GUI thread
    // it only schedules the repaint.
    bool Present(uint32_t fragmentCount) override;
    void PresentWaitCancel(bool cancel) override;

    // The panel's side: GUI thread, with the panel's context current where GL is touched.
    void PanelInitializeGL();
    void PanelPaintGL();
    // The raster panel's paint of the region (logical panel units; the painter is clipped to it).
    void PanelPaintRaster(QPainter& painter, const QRegion& region);
    void PanelResized();
    // Shown: the panel's own show and hide. Exposed: whether its window is on the screen at all (a window
    // system may unmap a window without a hide, as for another workspace).
    void PanelShownSet(bool shown);
    void PanelExposedSet(bool exposed);
    void PanelContextLost();
    void PanelDetach(KVSwapChainPanel* panel);

    // Tests: another bound for the wait (a loaded test machine may take longer than 100 ms to paint).
    void PresentWaitSet(std::chrono::milliseconds wait);
    // Tests: every presented frame has been uploaded (Present returns before its own frame's paint).
    bool PresentsPaintedGet();

    // Tests and benchmarks.
    struct Statistics {
        uint32_t TextureWidth = 0; // 0 x 0 without a texture (the raster panel: the frame buffer's size)
        uint32_t TextureHeight = 0;
        uint32_t TextureCreations = 0;
        uint32_t Uploads = 0;          // paints that uploaded something
        uint64_t UploadBytes = 0;      // all of them
        int64_t UploadNanoseconds = 0; // time spent in the upload calls
        uint64_t LastUploadBytes = 0;
        int64_t LastUploadNanoseconds = 0;
        uint32_t Paints = 0;
    };
    Statistics StatisticsGet() const;

protected:
    void Repaint() override;
    float LogicalDpiRead() override;

private:
    void RepaintPost();
    // GUI thread, posted by RepaintPost: the panel repaints what was committed.
    void RepaintCommitted();
    // A paint's upload (see KVFrameBufferStaging::UploadRun): marks every frame requested so far as uploaded.
    void FrameUpload(const std::function<void(const KVFrameBufferStaging::Upload&)>& upload,
                     bool always = false);
    void UploadGl(const KVFrameBufferStaging::Upload& upload);

    // What the raster panel's paint needs of the view, taken before it holds the staging lock.
    struct RasterView {
        JXDX11Transforms Transforms;
        JXRendererDpi Dpi;
        QRect Panel; // logical units
        qreal Ratio = 1;
        // The faces' maps from frame-buffer pixels to logical panel units.
        std::vector<JXDX11FaceView> Faces(uint32_t width, uint32_t height) const;
        // The part of the panel that the committed rectangles change.
        QRegion Dirty(const KVFrameBufferStaging::Upload& committed,
                      const std::vector<JXDX11FaceView>& faces) const;
    };
    // GUI thread.
    RasterView RasterViewGet() const;
    // Whether writers wait for the committed frame's upload: only while a paint can come.
    void UploadHoldUpdate();
    // Shown or exposed changed; repaints when the panel can be seen again.
    void VisibilitySet(bool JXRendererD3D11::*field, bool value);
    bool OnGuiThread() const;

    // The panel, for posting repaints from other threads; cleared when either side goes.
    mutable std::mutex m_PanelLock;
    KVSwapChainPanel* m_Panel = nullptr;
    // Shared with the queued repaint calls, which may run after the renderer is gone.
    std::shared_ptr<std::atomic<bool>> m_RepaintPosted = std::make_shared<std::atomic<bool>>(false);

    // The panel can paint (where a swap chain stood): the raster panel from the start, the OpenGL panel
    // once its context exists and was set up.
    std::atomic<bool> m_PaintReady{false};

    // Present's wait: frames requested and uploaded, counted; the panel shown and its window exposed; the
    // wait cancelled.
    std::mutex m_PresentLock;
    std::condition_variable m_PresentDone;
    uint64_t m_PresentRequested = 0;
    uint64_t m_PresentUploaded = 0;
    bool m_Shown = false;
    bool m_Exposed = false;
    bool m_PresentCancelled = false;
    std::chrono::milliseconds m_PresentWait = kPresentWait;
    // The GUI thread (Initialize), which uploads.
    std::thread::id m_GuiThread;

    // GUI thread only.
    QOpenGLFunctions_3_3_Core* m_Gl = nullptr;
    JXDX11Scene m_Scene;
    // The render target when the DPI rule renders smaller than the panel (then stretched onto it).
    std::unique_ptr<QOpenGLFramebufferObject> m_RenderTarget;

    mutable std::mutex m_StatisticsLock;
    Statistics m_Statistics;
};
