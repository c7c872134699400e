// A renderer without a screen for the input tests: the picture fills a rectangle of the panel and shows
// a frame buffer of a given size, so panel points map to frame-buffer pixels by a plain scale; the view
// operations are recorded in order.
#pragma once

#include "engine/render/JXRendererD3DBase.h"

#include <vector>

struct KVTestViewCall {
    enum Kind { Zoom, Translation, Rotation, Reset };
    Kind Op;
    float A = 0, B = 0, C = 0;
};

class KVTestInputRenderer : public JXRendererD3DBase {
public:
    KVTestInputRenderer(JXPoint pictureOrigin = {0, 0}, JXSize pictureSize = {960, 540},
                        JXSize frameBufferSize = {1920, 1080});

    JXPoint PictureOrigin;
    JXSize PictureSize;
    JXSize FrameBufferSize;
    JXPoint Center{480, 270};
    std::vector<KVTestViewCall> Calls;

    void Initialize(KVSwapChainPanel*) override {}
    void DeviceContextClearState() override {}
    void WindowSizeSet(JXSize) override {}
    void CompositionScaleSet(float, float) override {}
    void FrameBufferSizeSet(uint32_t, uint32_t) override {}
    void ZoomAdd(float delta) override { Calls.push_back({KVTestViewCall::Zoom, delta}); }
    void TranslationAdd(float dx, float dy) override {
        Calls.push_back({KVTestViewCall::Translation, dx, dy});
    }
    void RotationAdd(float ax, float ay, float az) override {
        Calls.push_back({KVTestViewCall::Rotation, ax, ay, az});
    }
    void ViewReset() override { Calls.push_back({KVTestViewCall::Reset}); }
    void FrameBufferPartialUpdate(const uint8_t*, uint32_t, const int32_t*, uint32_t) override {}
    void Reserved1() override {}
    void Reserved2() override {}
    bool Present(uint32_t) override { return true; }
    JXPoint* FrameBufferCenterGet(JXPoint* center) override {
        *center = Center;
        return center;
    }
    bool ScreenToFrameBuffer(JXPoint position, JXPoint* frameBufferPosition,
                             JXSize* frameBufferSize) override;
    bool FrameBufferDirectTaken() const override { return false; }
    uint8_t* FrameBufferDirectBegin(const int32_t*, uint32_t*) override { return nullptr; }
    void FrameBufferDirectEnd(const int32_t*, bool) override {}

    // The panel point that shows this frame-buffer position.
    JXPoint PanelPointOf(float frameBufferX, float frameBufferY) const;
};
