// The part of the renderer that needs no GL and no display: the view values and their limits,
// the DPI rule, the transforms, the frame-buffer size and its observables, the staging frame buffer that
// the decoders write, the point operations and the frames-per-second ring. JXRendererD3D11 draws it with
// OpenGL; JXRendererStaging stands in for it where nothing is drawn (tests, benchmarks).
#pragma once

#include "engine/render/JXDX11Transforms.h"
#include "engine/render/JXRendererD3DBase.h"
#include "engine/render/KVFrameBufferStaging.h"
#include "engine/render/KVFrameRateRing.h"

#include <atomic>
#include <mutex>

// What the DPI rule makes of the display's values and the panel's logical size.
struct JXRendererDpi {
    float EffectiveDpi = 96;
    float EffectiveScaleX = 1;
    float EffectiveScaleY = 1;
    float PhysicalWidth = 1; // the render size in pixels
    float PhysicalHeight = 1;
};

class JXRendererCore : public JXRendererD3DBase {
public:
    explicit JXRendererCore(KVFrameRateRing::Clock clock = {});

    // The DPI rule, in single-precision floats: above 192 DPI a render size over 1920 x 1080
    // (both ways) is halved, and the composition scales it up again.
    static JXRendererDpi DpiRule(float logicalDpi, float scaleX, float scaleY, JXSize logicalSize);

    void WindowSizeSet(JXSize logicalSize) override;
    void CompositionScaleSet(float scaleX, float scaleY) override;
    void FrameBufferSizeSet(uint32_t width, uint32_t height) override;
    void ZoomAdd(float delta) override;
    void TranslationAdd(float dx, float dy) override;
    void RotationAdd(float ax, float ay, float az) override;
    void ViewReset() override;
    void FrameBufferPartialUpdate(const uint8_t* pixels, uint32_t pitch, const int32_t* rectangle,
                                  uint32_t fragmentIndex) override;
    void Reserved1() override {}
    void Reserved2() override {}
    JXPoint* FrameBufferCenterGet(JXPoint* center) override;
    bool ScreenToFrameBuffer(JXPoint position, JXPoint* frameBufferPosition,
                             JXSize* frameBufferSize) override;
    bool FrameBufferDirectTaken() const override { return true; }
    uint8_t* FrameBufferDirectBegin(const int32_t* rectangle, uint32_t* pitch) override;
    void FrameBufferDirectEnd(const int32_t* rectangle, bool written) override;

    // Snapshots taken under the lock.
    JXDX11ViewValues ViewValuesGet() const;
    JXRendererDpi DpiGet() const;
    JXDX11Transforms TransformsGet() const;
    KVFrameBufferStaging& StagingGet() { return m_Staging; }

protected:
    // The "present again" after a change of the view or the sizes: the caller's thread (the UI
    // thread, or the processor's for a frame-buffer size change); must not wait for the picture.
    virtual void Repaint() {}
    // The display's logical DPI, read again by CompositionScaleSet.
    virtual float LogicalDpiRead();
    // Initialize: the display's logical DPI and the panel's composition scale as they are now.
    void DisplayValuesSet(float logicalDpi, float scaleX, float scaleY);
    // A newly completed frame reached the screen: measures the rate and publishes it.
    void FrameRateCount();

private:
    // Under m_Lock.
    void ViewUpdate();
    void WindowValuesApply();

    mutable std::mutex m_Lock;
    JXDX11ViewValues m_ViewValues;
    JXDX11Transforms m_Transforms;
    JXRendererDpi m_Dpi;
    float m_LogicalDpi = 96;
    float m_CompositionScaleX = 1;
    float m_CompositionScaleY = 1;
    JXSize m_LogicalSize;
    float m_FrameBufferWidth = 0;
    float m_FrameBufferHeight = 0;

    // The last size given to FrameBufferSizeSet (the processor's thread).
    std::atomic<uint32_t> m_SizeWidth{0};
    std::atomic<uint32_t> m_SizeHeight{0};

    KVFrameBufferStaging m_Staging;
    // Used by Present with a non-zero count, which comes from the processor's thread.
    std::mutex m_FrameRateLock;
    KVFrameRateRing m_FrameRate;
};
