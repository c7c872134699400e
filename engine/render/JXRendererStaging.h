// JXRendererStaging: the renderer without a display. It keeps the staging frame buffer, the view, the sizes
// and the rates exactly as JXRendererD3D11 does (both are JXRendererCore), but draws nothing: Present
// returns at once and counts a completed frame as shown. For tests and benchmarks of the frame path, which
// read the written pixels back through StagingGet().
#pragma once

#include "engine/render/JXRendererCore.h"

#include <atomic>
#include <utility>

class JXRendererStaging : public JXRendererCore {
public:
    explicit JXRendererStaging(KVFrameRateRing::Clock clock = {}) : JXRendererCore(std::move(clock)) {}

    // The panel is not used.
    void Initialize(KVSwapChainPanel* panel) override { (void)panel; }
    void DeviceContextClearState() override {}
    bool Present(uint32_t fragmentCount) override;

    // Stands in for the display: its logical DPI and the panel's composition scale.
    void DisplaySet(float logicalDpi, float scaleX, float scaleY) {
        DisplayValuesSet(logicalDpi, scaleX, scaleY);
    }

    // How many Present calls there were, and how many with a non-zero count.
    uint32_t PresentCountGet() const { return m_Presents.load(); }
    uint32_t FrameCountGet() const { return m_Frames.load(); }

private:
    std::atomic<uint32_t> m_Presents{0};
    std::atomic<uint32_t> m_Frames{0};
};
