/*
 * Keeps the view values, the DPI rule's result and the transforms under m_Lock; each setter
 * changes its values, recomputes the transforms through ViewUpdate while holding it, then calls
 * Repaint after releasing it. Frame-buffer pixels pass to the staging buffer, and the frame-buffer
 * size also reaches the observables. The point operations convert between logical panel points and
 * physical render pixels with the effective scales.
 */
#include "engine/render/JXRendererCore.h"

#include "core/log/KVLog.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr uint32_t kErrorInvalidArgument = 0x80070057; // E_INVALIDARG
constexpr uint32_t kErrorOutOfMemory = 0x8007000E;     // E_OUTOFMEMORY

} // namespace

// The transforms hold usable matrices before any size arrives; ViewUpdate expects the lock.
JXRendererCore::JXRendererCore(KVFrameRateRing::Clock clock) : m_FrameRate(std::move(clock)) {
    std::lock_guard lock(m_Lock);
    ViewUpdate();
}

// Example: 288 DPI over 1280 x 720 logical gives 3840 x 2160, over both limits, so the result is
// 144 DPI, halved scales and a 1920 x 1080 render size. At exactly 192 DPI nothing is halved.
JXRendererDpi JXRendererCore::DpiRule(float logicalDpi, float scaleX, float scaleY, JXSize logicalSize) {
    JXRendererDpi dpi;
    dpi.EffectiveDpi = logicalDpi;
    dpi.EffectiveScaleX = scaleX;
    dpi.EffectiveScaleY = scaleY;
    if (logicalDpi > 192.0f) {
        const float w = std::floor(logicalDpi * logicalSize.Width / 96.0f + 0.5f);
        const float h = std::floor(logicalDpi * logicalSize.Height / 96.0f + 0.5f);
        // Both sides must be over: 2000 x 1000 is not halved.
        if (std::max(w, h) > 1920.0f && std::min(w, h) > 1080.0f) {
            dpi.EffectiveDpi /= 2.0f;
            dpi.EffectiveScaleX /= 2.0f;
            dpi.EffectiveScaleY /= 2.0f;
        }
    }
    // At least 1 pixel, so the aspect ViewUpdate divides by never has a zero height.
    dpi.PhysicalWidth = std::max(1.0f, std::floor(dpi.EffectiveDpi * logicalSize.Width / 96.0f + 0.5f));
    dpi.PhysicalHeight = std::max(1.0f, std::floor(dpi.EffectiveDpi * logicalSize.Height / 96.0f + 0.5f));
    return dpi;
}

float JXRendererCore::LogicalDpiRead() {
    std::lock_guard lock(m_Lock);
    return m_LogicalDpi;
}

void JXRendererCore::DisplayValuesSet(float logicalDpi, float scaleX, float scaleY) {
    std::lock_guard lock(m_Lock);
    m_LogicalDpi = logicalDpi;
    m_CompositionScaleX = scaleX;
    m_CompositionScaleY = scaleY;
}

void JXRendererCore::ViewUpdate() {
    m_Transforms.Update(m_ViewValues, m_FrameBufferWidth, m_FrameBufferHeight,
                        m_Dpi.PhysicalWidth / m_Dpi.PhysicalHeight);
}

void JXRendererCore::WindowValuesApply() {
    m_Dpi = DpiRule(m_LogicalDpi, m_CompositionScaleX, m_CompositionScaleY, m_LogicalSize);
    ViewUpdate();
}

void JXRendererCore::WindowSizeSet(JXSize logicalSize) {
    {
        std::lock_guard lock(m_Lock);
        // The same size again changes nothing and asks for no repaint.
        if (logicalSize.Width == m_LogicalSize.Width && logicalSize.Height == m_LogicalSize.Height)
            return;
        m_LogicalSize = logicalSize;
        WindowValuesApply();
    }
    Repaint();
}

void JXRendererCore::CompositionScaleSet(float scaleX, float scaleY) {
    {
        std::lock_guard lock(m_Lock);
        if (scaleX == m_CompositionScaleX && scaleY == m_CompositionScaleY)
            return;
    }
    // Read between the two locked blocks: the base version takes m_Lock itself, which would
    // deadlock under a held std::mutex.
    const float logicalDpi = LogicalDpiRead();
    {
        std::lock_guard lock(m_Lock);
        m_CompositionScaleX = scaleX;
        m_CompositionScaleY = scaleY;
        m_LogicalDpi = logicalDpi;
        WindowValuesApply();
    }
    Repaint();
}

void JXRendererCore::FrameBufferSizeSet(uint32_t width, uint32_t height) {
    // Compared with the last requested size, valid or not, so a repeated invalid size is ignored
    // too.
    if (width == m_SizeWidth.load() && height == m_SizeHeight.load())
        return;
    m_SizeWidth = width;
    m_SizeHeight = height;
    // Ruling 3: a size outside 1..16384 is refused like a texture that cannot be made.
    const bool valid = KVFrameBufferStaging::SizeValid(width, height);
    // An invalid size leaves the observables and the view's size as they were, but the view values
    // are still reset and the staging buffer still gets it.
    if (valid) {
        FrameBufferWidth.Set(width);
        FrameBufferHeight.Set(height);
    }
    {
        std::lock_guard lock(m_Lock);
        m_ViewValues = JXDX11ViewValues{};
        if (valid) {
            m_FrameBufferWidth = static_cast<float>(width);
            m_FrameBufferHeight = static_cast<float>(height);
        }
        ViewUpdate();
    }
    if (!m_Staging.SizeSet(width, height))
        KVLog(KV_LOG_ERROR, "JXDX11Scene::CreateShaderResourceView failed! CreateTexture2D 0x%x\n",
              valid ? kErrorOutOfMemory : kErrorInvalidArgument);
    Repaint();
}

void JXRendererCore::ZoomAdd(float delta) {
    {
        std::lock_guard lock(m_Lock);
        // A step that would bring zoom to 0.05 or below is dropped whole, not clamped: zoom 0.1
        // with delta -0.1 stays 0.1.
        if (m_ViewValues.Zoom + delta > 0.05f)
            m_ViewValues.Zoom += delta;
        ViewUpdate();
    }
    Repaint();
}

void JXRendererCore::TranslationAdd(float dx, float dy) {
    // A step away from zero is dropped whole once it would reach the limit: 0.95 + 0.1 stays 0.95;
    // steps back toward zero always pass.
    const auto step = [](float& pan, float d) {
        const float result = pan + d;
        if (d > 0 ? result < 1.0f : result > -1.0f)
            pan = result;
    };
    {
        std::lock_guard lock(m_Lock);
        step(m_ViewValues.PanX, dx);
        step(m_ViewValues.PanY, dy);
        ViewUpdate();
    }
    Repaint();
}

void JXRendererCore::RotationAdd(float ax, float ay, float az) {
    {
        std::lock_guard lock(m_Lock);
        m_ViewValues.AngleX += ax;
        m_ViewValues.AngleY += ay;
        m_ViewValues.AngleZ -= az;
        ViewUpdate();
    }
    Repaint();
}

void JXRendererCore::ViewReset() {
    {
        std::lock_guard lock(m_Lock);
        m_ViewValues = JXDX11ViewValues{};
        ViewUpdate();
    }
    Repaint();
}

void JXRendererCore::FrameBufferPartialUpdate(const uint8_t* pixels, uint32_t pitch, const int32_t* rectangle,
                                              uint32_t fragmentIndex) {
    (void)fragmentIndex;
    if (pixels == nullptr || rectangle == nullptr) {
        KVLog(KV_LOG_ERROR,
              "JXRendererD3D11::FrameBufferPartialUpdate failed! pBuffer(%p) = NULL || "
              "pPartialUpdateRect(%p) = "
              "NULL\n",
              static_cast<const void*>(pixels), static_cast<const void*>(rectangle));
        return;
    }
    if (!m_Staging.PartialUpdate(pixels, pitch, rectangle))
        KVLog(KV_LOG_ERROR, "JXDX11Scene::UpdateContent failed! Invalid parameters\n");
}

uint8_t* JXRendererCore::FrameBufferDirectBegin(const int32_t* rectangle, uint32_t* pitch) {
    uint8_t* pixels = m_Staging.DirectBegin(rectangle, pitch);
    if (pixels == nullptr)
        KVLog(KV_LOG_ERROR, "JXDX11Scene::UpdateContent failed! Invalid parameters\n");
    return pixels;
}

void JXRendererCore::FrameBufferDirectEnd(const int32_t* rectangle, bool written) {
    if (!m_Staging.DirectEnd(rectangle, written))
        KVLog(KV_LOG_ERROR, "JXDX11Scene::UpdateContent failed! Invalid parameters\n");
}

JXPoint* JXRendererCore::FrameBufferCenterGet(JXPoint* center) {
    if (center == nullptr)
        return nullptr;
    std::lock_guard lock(m_Lock);
    const QPointF p = m_Transforms.CenterProject(m_Dpi.PhysicalWidth, m_Dpi.PhysicalHeight);
    // Physical pixels to logical units: 960 at scale 1.5 becomes 640.
    center->X = static_cast<float>(p.x()) / m_Dpi.EffectiveScaleX;
    center->Y = static_cast<float>(p.y()) / m_Dpi.EffectiveScaleY;
    return center;
}

bool JXRendererCore::ScreenToFrameBuffer(JXPoint position, JXPoint* frameBufferPosition,
                                         JXSize* frameBufferSize) {
    // Read outside m_Lock; the size is written out even when the pick then misses.
    const float width = static_cast<float>(FrameBufferWidth.Get());
    const float height = static_cast<float>(FrameBufferHeight.Get());
    if (frameBufferSize != nullptr)
        *frameBufferSize = JXSize{width, height};
    float u = 0;
    float v = 0;
    {
        std::lock_guard lock(m_Lock);
        // The logical point is scaled into render pixels, the space RayPick works in.
        if (!m_Transforms.RayPick(m_Dpi.PhysicalWidth, m_Dpi.PhysicalHeight,
                                  position.X * m_Dpi.EffectiveScaleX, position.Y * m_Dpi.EffectiveScaleY, &u,
                                  &v))
            return false;
    }
    if (frameBufferPosition != nullptr)
        *frameBufferPosition = JXPoint{u * width, v * height};
    return true;
}

JXDX11ViewValues JXRendererCore::ViewValuesGet() const {
    std::lock_guard lock(m_Lock);
    return m_ViewValues;
}

JXRendererDpi JXRendererCore::DpiGet() const {
    std::lock_guard lock(m_Lock);
    return m_Dpi;
}

// A copy, so the painter can use the matrices without holding the lock.
JXDX11Transforms JXRendererCore::TransformsGet() const {
    std::lock_guard lock(m_Lock);
    return m_Transforms;
}

void JXRendererCore::FrameRateCount() {
    uint32_t rate = 0;
    {
        std::lock_guard lock(m_FrameRateLock);
        rate = m_FrameRate.FrameAdd();
    }
    // Published after the ring's lock is released.
    FramesPerSecond.Set(rate);
}
