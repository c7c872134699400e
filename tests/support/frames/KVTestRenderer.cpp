/*
 * Stands in for the frame renderer that the frame processor writes into, checking every call and
 * counting faults instead of failing. Pixels arrive in two ways: PartialUpdate copies a rectangle
 * under the exclusive frame lock, while DirectBegin hands out a pointer under a shared lock that
 * stays held until the matching DirectEnd, so a resize waits for open writes. m_Lock guards the
 * counters, recorded calls, pending direct writes and the present hook, and Present wakes
 * WaitForPresents through m_Changed.
 */
#include "support/frames/KVTestRenderer.h"
#include "support/KVTestTime.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

constexpr uint32_t kGuardBytes = 64;
constexpr uint8_t kGuardValue = 0xA5;

// Rectangles are half-open, so two that only share an edge do not overlap.
bool Overlap(const KVRect& a, const KVRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

} // namespace

KVTestRenderer::KVTestRenderer(KVTestRendererOptions options) : m_Options(options) {}

KVTestRenderer::~KVTestRenderer() = default;

void KVTestRenderer::PrivateFault() {
    std::lock_guard<std::mutex> lock(m_Lock);
    ++m_Faults;
}

void KVTestRenderer::PrivateDelay() const {
    if (m_Options.DrawDelay.count() > 0)
        std::this_thread::sleep_for(m_Options.DrawDelay);
}

// Reads left, top, right, bottom; an all-zero rectangle means the whole frame, so at 640 × 480 it
// becomes {0, 0, 640, 480}. The rectangle is valid only if it is non-empty and inside the frame,
// and the int64 casts compare the signed edges against the unsigned size.
bool KVTestRenderer::PrivateResolve(const int32_t* rectangle, KVRect& rect) const {
    rect = {rectangle[0], rectangle[1], rectangle[2], rectangle[3]};
    if (rect == KVRect{})
        rect = {0, 0, static_cast<int32_t>(m_Width), static_cast<int32_t>(m_Height)};
    return rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom &&
           static_cast<int64_t>(rect.right) <= m_Width && static_cast<int64_t>(rect.bottom) <= m_Height;
}

void KVTestRenderer::FrameBufferSizeSet(uint32_t width, uint32_t height) {
    // A size outside 1 to 16384 on either side counts as a fault and changes nothing.
    if (width < 1 || height < 1 || width > 16384 || height > 16384) {
        PrivateFault();
        return;
    }
    bool same = false;
    {
        // The processor sets the size for every fragment while earlier ones are written in place: an
        // unchanged size must not wait for those writers.
        std::shared_lock<std::shared_mutex> frame(m_FrameLock);
        same = width == m_Width && height == m_Height;
    }
    if (!same) {
        std::unique_lock<std::shared_mutex> frame(m_FrameLock);
        // Checked again under the exclusive lock, because another caller may have set the same
        // size in between.
        if (width != m_Width || height != m_Height) {
            m_Width = width;
            m_Height = height;
            if (m_Options.Pixels)
                m_Pixels.assign(size_t{width} * height * 4, 0);
        }
    }
    // The width and height properties change only when the size does, while recording keeps
    // repeated sets as well.
    if (!same) {
        FrameBufferWidth.Set(width);
        FrameBufferHeight.Set(height);
    }
    if (m_Options.Record) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_SizeSets.emplace_back(width, height);
    }
}

void KVTestRenderer::FrameBufferPartialUpdate(const uint8_t* pixels, uint32_t pitch, const int32_t* rectangle,
                                              uint32_t fragmentIndex) {
    PrivateDelay();
    KVRect rect;
    {
        std::unique_lock<std::shared_mutex> frame(m_FrameLock);
        // The source rows must hold the whole rectangle: a rectangle 100 pixels wide needs a pitch
        // of at least 400 bytes.
        if (!PrivateResolve(rectangle, rect) || uint64_t{pitch} < uint64_t(rect.right - rect.left) * 4) {
            frame.unlock();
            PrivateFault();
            return;
        }
        const size_t row = size_t(rect.right - rect.left) * 4;
        // Every source byte is read, so a short source shows under AddressSanitizer.
        for (int32_t y = rect.top; y < rect.bottom; ++y) {
            const uint8_t* from = pixels + size_t(y - rect.top) * pitch;
            if (m_Options.Pixels)
                std::memcpy(m_Pixels.data() + (size_t(y) * m_Width + size_t(rect.left)) * 4, from, row);
            else
                (void)*static_cast<const volatile uint8_t*>(from + row - 1);
        }
    }
    if (m_Options.Record) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Draws.push_back({rect, pitch, fragmentIndex, false});
    }
}

uint8_t* KVTestRenderer::FrameBufferDirectBegin(const int32_t* rectangle, uint32_t* pitch) {
    if (!m_Options.Direct)
        return nullptr;
    m_FrameLock.lock_shared();
    KVRect rect;
    if (!PrivateResolve(rectangle, rect)) {
        m_FrameLock.unlock_shared();
        return nullptr;
    }
    const RectKey key{rectangle[0], rectangle[1], rectangle[2], rectangle[3]};
    const uint32_t rw = static_cast<uint32_t>(rect.right - rect.left);
    const uint32_t rh = static_cast<uint32_t>(rect.bottom - rect.top);
    Pending pending;
    uint8_t* at = nullptr;
    // Without pixel storage there is no frame to point into, so a scratch buffer is handed out in
    // that case too; each of its rows is 64 bytes wider than the rectangle, so writes past a row's
    // end land in the guard.
    if (m_Options.Guarded || !m_Options.Pixels) {
        pending.Pitch = rw * 4 + kGuardBytes;
        pending.Guarded.assign(size_t{pending.Pitch} * rh, kGuardValue);
        if (m_Options.Pixels) {
            // The scratch rows start as the current frame contents, and DirectEnd copies whole
            // rows back, so parts the writer leaves alone keep their old pixels.
            for (uint32_t y = 0; y < rh; ++y)
                std::memcpy(pending.Guarded.data() + size_t{y} * pending.Pitch,
                            m_Pixels.data() + ((size_t(rect.top) + y) * m_Width + size_t(rect.left)) * 4,
                            size_t{rw} * 4);
        }
        at = pending.Guarded.data();
    } else {
        // Unguarded writes go straight into the frame at its full pitch.
        pending.Pitch = m_Width * 4;
        at = m_Pixels.data() + (size_t(rect.top) * m_Width + size_t(rect.left)) * 4;
    }
    const uint32_t handedPitch = pending.Pitch;
    std::lock_guard<std::mutex> lock(m_Lock);
    // An open direct write whose rectangle overlaps this one is a fault, and the shared lock taken
    // above is released because no End will follow.
    for (const auto& entry : m_Pending) {
        const int32_t other[4] = {std::get<0>(entry.first), std::get<1>(entry.first),
                                  std::get<2>(entry.first), std::get<3>(entry.first)};
        KVRect resolved;
        if (PrivateResolve(other, resolved) && Overlap(resolved, rect)) {
            ++m_Faults;
            m_FrameLock.unlock_shared();
            return nullptr;
        }
    }
    // Moving the vector keeps its storage, so the guarded buffer stays where `at` points.
    m_Pending.emplace(key, std::move(pending));
    *pitch = handedPitch;
    return at;
}

void KVTestRenderer::FrameBufferDirectEnd(const int32_t* rectangle, bool written) {
    PrivateDelay();
    const RectKey key{rectangle[0], rectangle[1], rectangle[2], rectangle[3]};
    Pending pending;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto it = m_Pending.find(key);
        // Ending a rectangle that was never begun, or ending it twice, counts a fault.
        if (it != m_Pending.end()) {
            pending = std::move(it->second);
            m_Pending.erase(it);
            found = true;
        } else {
            ++m_Faults;
        }
    }
    if (!found)
        return;
    KVRect rect;
    PrivateResolve(rectangle, rect);
    if (!pending.Guarded.empty()) {
        const size_t row = size_t(rect.right - rect.left) * 4;
        bool strayed = false;
        // A changed guard byte after any row means the writer went past the rectangle; the rows
        // are still copied back and a single fault is counted.
        for (int32_t y = rect.top; y < rect.bottom; ++y) {
            const uint8_t* from = pending.Guarded.data() + size_t(y - rect.top) * pending.Pitch;
            for (uint32_t g = 0; g < kGuardBytes; ++g)
                strayed = strayed || from[row + g] != kGuardValue;
            if (m_Options.Pixels)
                std::memcpy(m_Pixels.data() + (size_t(y) * m_Width + size_t(rect.left)) * 4, from, row);
        }
        if (strayed)
            PrivateFault();
    }
    // Releases the shared lock that DirectBegin took, letting a waiting resize or PixelsGet go
    // ahead.
    m_FrameLock.unlock_shared();
    // A write ended unwritten draws nothing.
    if (m_Options.Record && written) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Draws.push_back({rect, pending.Pitch, 0, true});
    }
}

bool KVTestRenderer::Present(uint32_t fragmentCount) {
    std::function<void(uint32_t)> hook;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        ++m_PresentCount;
        if (m_Options.Record)
            m_Presents.push_back(fragmentCount);
        // The hook is copied under the lock and called after it is released, so a hook can call
        // back into the renderer without deadlocking.
        hook = m_PresentHook;
    }
    m_Changed.notify_all();
    if (hook)
        hook(fragmentCount);
    return true;
}

void KVTestRenderer::PresentHookSet(std::function<void(uint32_t)> hook) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_PresentHook = std::move(hook);
}

uint32_t KVTestRenderer::WidthGet() const {
    std::shared_lock<std::shared_mutex> frame(m_FrameLock);
    return m_Width;
}

uint32_t KVTestRenderer::HeightGet() const {
    std::shared_lock<std::shared_mutex> frame(m_FrameLock);
    return m_Height;
}

std::vector<uint8_t> KVTestRenderer::PixelsGet() const {
    // The lock is exclusive rather than shared, so the copy waits until open direct writes, which
    // hold the shared lock, have ended.
    std::unique_lock<std::shared_mutex> frame(m_FrameLock);
    return m_Pixels;
}

void KVTestRenderer::PixelsFill(uint32_t bgrx) {
    std::unique_lock<std::shared_mutex> frame(m_FrameLock);
    // Copies the four bytes of bgrx, in the order they sit in memory, into every whole pixel.
    for (size_t i = 0; i + 4 <= m_Pixels.size(); i += 4)
        std::memcpy(m_Pixels.data() + i, &bgrx, 4);
}

std::vector<uint32_t> KVTestRenderer::PresentsGet() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Presents;
}

std::vector<KVTestDraw> KVTestRenderer::DrawsGet() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Draws;
}

std::vector<std::pair<uint32_t, uint32_t>> KVTestRenderer::SizeSetsGet() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_SizeSets;
}

uint64_t KVTestRenderer::FaultCountGet() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Faults;
}

bool KVTestRenderer::WaitForPresents(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_Lock);
    // Presents are counted even without recording, so waiting works either way, and Present
    // notifies after each one.
    return KVTestWaitFor(m_Changed, lock, timeoutMs, [&] { return m_PresentCount >= count; });
}
