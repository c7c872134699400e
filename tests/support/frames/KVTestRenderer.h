// A renderer without OpenGL for the frame-path tests, benchmarks and fuzz targets: one CPU frame buffer of
// the frame-buffer size (B G R X, pitch width x 4), direct writes into it, Present returning at once. It
// records what the frame path asks of it and counts every misuse as a fault: a rectangle outside the frame
// buffer, a pitch shorter than a row, overlapping direct writes, and (guarded mode) a direct writer that
// strays outside its rectangle.
#pragma once

#include "core/protocol/KVPacketHeader.h"
#include "engine/render/JXRendererD3DBase.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <vector>

struct KVTestRendererOptions {
    // Hands out direct writes; off: every decoder goes through FrameBufferPartialUpdate.
    bool Direct = true;
    // Direct writes go to a buffer of their own, each row followed by guard bytes that are checked (and the
    // rows copied into the frame buffer) at FrameBufferDirectEnd.
    bool Guarded = false;
    // Keeps a list of the calls; off for the benchmark.
    bool Record = true;
    // Keeps no frame buffer (the fuzz targets' large frame sizes); pixels go nowhere.
    bool Pixels = true;
    // Every draw takes at least this long, as a slow decoder would.
    std::chrono::microseconds DrawDelay{0};
};

struct KVTestDraw {
    KVRect Rect;
    uint32_t Pitch = 0;
    uint32_t FragmentIndex = 0; // for direct writes: not known, 0
    bool Direct = false;
};

class KVTestRenderer : public JXRendererD3DBase {
public:
    explicit KVTestRenderer(KVTestRendererOptions options = {});
    ~KVTestRenderer() override;

    void Initialize(KVSwapChainPanel*) override {}
    void DeviceContextClearState() override {}
    void WindowSizeSet(JXSize) override {}
    void CompositionScaleSet(float, float) override {}
    void FrameBufferSizeSet(uint32_t width, uint32_t height) override;
    void ZoomAdd(float) override {}
    void TranslationAdd(float, float) override {}
    void RotationAdd(float, float, float) override {}
    void ViewReset() override {}
    void FrameBufferPartialUpdate(const uint8_t* pixels, uint32_t pitch, const int32_t* rectangle,
                                  uint32_t fragmentIndex) override;
    void Reserved1() override {}
    void Reserved2() override {}
    bool Present(uint32_t fragmentCount) override;
    JXPoint* FrameBufferCenterGet(JXPoint* center) override { return center; }
    bool ScreenToFrameBuffer(JXPoint, JXPoint*, JXSize*) override { return false; }
    bool FrameBufferDirectTaken() const override { return m_Options.Direct; }
    uint8_t* FrameBufferDirectBegin(const int32_t* rectangle, uint32_t* pitch) override;
    void FrameBufferDirectEnd(const int32_t* rectangle, bool written) override;
    void PresentWaitCancel(bool cancel) override { m_PresentWaitCancelled = cancel; }
    bool PresentWaitCancelledGet() const { return m_PresentWaitCancelled; }

    // Called at the end of every Present, on the presenting thread (the benchmark's clock).
    void PresentHookSet(std::function<void(uint32_t fragmentCount)> hook);

    uint32_t WidthGet() const;
    uint32_t HeightGet() const;
    // A copy of the frame buffer, rows of width x 4 bytes.
    std::vector<uint8_t> PixelsGet() const;
    // Fills the frame buffer with one B G R X value.
    void PixelsFill(uint32_t bgrx);
    std::vector<uint32_t> PresentsGet() const;
    std::vector<KVTestDraw> DrawsGet() const;
    std::vector<std::pair<uint32_t, uint32_t>> SizeSetsGet() const;
    uint64_t FaultCountGet() const;
    // True once Present was called count times in all.
    bool WaitForPresents(size_t count, int timeoutMs) const;

private:
    std::atomic<bool> m_PresentWaitCancelled{false};
    using RectKey = std::tuple<int32_t, int32_t, int32_t, int32_t>;
    struct Pending {
        std::vector<uint8_t> Guarded;
        uint32_t Pitch = 0;
    };
    // The rectangle resolved (all zero: the whole frame buffer); false when it is not inside.
    bool PrivateResolve(const int32_t* rectangle, KVRect& rect) const;
    void PrivateFault();
    void PrivateDelay() const;

    const KVTestRendererOptions m_Options;
    // Shared by direct writers between Begin and End; exclusive for copies, size changes and reads.
    mutable std::shared_mutex m_FrameLock;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    std::vector<uint8_t> m_Pixels;

    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    std::map<RectKey, Pending> m_Pending;
    std::vector<uint32_t> m_Presents;
    size_t m_PresentCount = 0;
    std::vector<KVTestDraw> m_Draws;
    std::vector<std::pair<uint32_t, uint32_t>> m_SizeSets;
    uint64_t m_Faults = 0;
    std::function<void(uint32_t)> m_PresentHook;
};
