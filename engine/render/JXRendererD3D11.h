// JXRendererD3D11: draws with OpenGL 3.3 core through Qt, in a KVSwapChainPanel (a QOpenGLWidget), in
// place of Direct3D 11 and a DXGI swap chain.
//
// The decoder workers write rectangles into the CPU staging frame buffer of the GL-free core (no GL call
// leaves the GUI thread). Present, from the processor's thread, commits what was written, schedules a
// repaint and waits, bounded and without any renderer lock, until the GUI thread has uploaded that frame;
// the GUI thread uploads only the committed dirty rectangles (GL_BGRA into GL_RGBA8) and draws the box.
// When the wait ran out, the writers of the next frame wait for that upload (no mixed frame on screen),
// unless the panel is hidden, has no context or the wait is cancelled.
#pragma once

#include "engine/render/JXDX11Scene.h"
#include "engine/render/JXRendererCore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class QOpenGLFramebufferObject;
class QOpenGLFunctions_3_3_Core;

class JXRendererD3D11 : public JXRendererCore {
public:
    // The longest Present waits for the GUI thread to upload its frame.
    static constexpr std::chrono::milliseconds kPresentWait{100};

    explicit JXRendererD3D11(KVFrameRateRing::Clock clock = {});
    // UI thread (it lets go of the panel and its GL objects).
    ~JXRendererD3D11() override;

    // UI thread: keeps the panel and reads the display's values. The GL side (the device and
    // pipeline) is made when the panel's context exists: at once, or in its initializeGL.
    void Initialize(KVSwapChainPanel* panel) override;
    void DeviceContextClearState() override;
    // Processor thread: see the header comment. Returns at once (true) while the panel is hidden or the
    // wait is cancelled; false (logged) while the panel has no GL context yet. A completed frame
    // (fragmentCount != 0) counts for the rate only when it was uploaded. On the GUI thread it only
    // schedules the repaint.
    bool Present(uint32_t fragmentCount) override;
    void PresentWaitCancel(bool cancel) override;

    // The panel's side: GUI thread, with the panel's context current where GL is touched.
    void PanelInitializeGL();
    void PanelPaintGL();
    void PanelResized();
    void PanelShownSet(bool shown);
    void PanelContextLost();
    void PanelDetach(KVSwapChainPanel* panel);

    // Tests: another bound for the wait (a loaded test machine may take longer than 100 ms to paint).
    void PresentWaitSet(std::chrono::milliseconds wait);

    // Tests and benchmarks.
    struct Statistics {
        uint32_t TextureWidth = 0; // 0 x 0 without a texture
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
    void UploadRun();
    // Whether writers wait for the committed frame's upload: only while a paint can come.
    void UploadHoldUpdate();
    bool OnGuiThread() const;

    // The panel, for posting repaints from other threads; cleared when either side goes.
    mutable std::mutex m_PanelLock;
    KVSwapChainPanel* m_Panel = nullptr;
    // Shared with the queued repaint calls, which may run after the renderer is gone.
    std::shared_ptr<std::atomic<bool>> m_RepaintPosted = std::make_shared<std::atomic<bool>>(false);

    // The panel's context exists and was set up (where a swap chain stood).
    std::atomic<bool> m_GlReady{false};

    // Present's wait: frames requested and uploaded, counted; the panel shown; the wait cancelled.
    std::mutex m_PresentLock;
    std::condition_variable m_PresentDone;
    uint64_t m_PresentRequested = 0;
    uint64_t m_PresentUploaded = 0;
    bool m_Shown = false;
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
