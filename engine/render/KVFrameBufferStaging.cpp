#include "engine/render/KVFrameBufferStaging.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The direct writes a thread has open: the staging buffer and how many rectangles. The shared lock is
// taken once per thread and buffer, however many rectangles are open.
struct KVDirectHold {
    const KVFrameBufferStaging* Owner = nullptr;
    uint32_t Count = 0;
};
constexpr size_t kDirectHoldMax = 4;
thread_local KVDirectHold t_DirectHolds[kDirectHoldMax];

KVDirectHold* DirectHoldFind(const KVFrameBufferStaging* owner) {
    for (KVDirectHold& hold : t_DirectHolds) {
        if (hold.Owner == owner && hold.Count != 0)
            return &hold;
    }
    return nullptr;
}

KVDirectHold* DirectHoldFree() {
    for (KVDirectHold& hold : t_DirectHolds) {
        if (hold.Count == 0)
            return &hold;
    }
    return nullptr;
}

bool Overlap(const KVFrameBufferStaging::Rect& a, const KVFrameBufferStaging::Rect& b) {
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

KVFrameBufferStaging::Rect Intersection(const KVFrameBufferStaging::Rect& a,
                                        const KVFrameBufferStaging::Rect& b) {
    return {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
            std::min(a.Bottom, b.Bottom)};
}

bool Contains(const KVFrameBufferStaging::Rect& outer, const KVFrameBufferStaging::Rect& inner) {
    return outer.Left <= inner.Left && outer.Top <= inner.Top && outer.Right >= inner.Right &&
           outer.Bottom >= inner.Bottom;
}

// Takes the rectangle out of the list: each piece it overlaps becomes the bands above and below it, then
// the parts left and right of it. In place, so a list that keeps its capacity costs no allocation.
void Cut(std::vector<KVFrameBufferStaging::Rect>& rects, const KVFrameBufferStaging::Rect& o) {
    using Rect = KVFrameBufferStaging::Rect;
    const size_t count = rects.size();
    for (size_t i = 0; i < count; ++i) {
        const Rect r = rects[i];
        if (!Overlap(r, o))
            continue;
        const int32_t top = std::max(r.Top, o.Top);
        const int32_t bottom = std::min(r.Bottom, o.Bottom);
        if (r.Top < top)
            rects.push_back(Rect{r.Left, r.Top, r.Right, top});
        if (bottom < r.Bottom)
            rects.push_back(Rect{r.Left, bottom, r.Right, r.Bottom});
        if (r.Left < o.Left)
            rects.push_back(Rect{r.Left, top, o.Left, bottom});
        if (o.Right < r.Right)
            rects.push_back(Rect{o.Right, top, r.Right, bottom});
        rects[i] = Rect{};
    }
    std::erase_if(rects, [](const Rect& r) { return r.Left >= r.Right; });
}

// Rows of rowBytes from one pitched buffer to another; one copy where both are contiguous.
void RowsCopy(uint8_t* to, size_t toPitch, const uint8_t* from, size_t fromPitch, size_t rowBytes,
              size_t rows) {
    if (rowBytes == toPitch && rowBytes == fromPitch) {
        std::memcpy(to, from, rowBytes * rows);
        return;
    }
    for (size_t row = 0; row < rows; ++row)
        std::memcpy(to + row * toPitch, from + row * fromPitch, rowBytes);
}

// The rectangle from one buffer of the frame buffer's shape to another.
void RectCopy(uint8_t* to, const uint8_t* from, size_t pitch, const KVFrameBufferStaging::Rect& r) {
    const size_t offset = static_cast<size_t>(r.Top) * pitch + static_cast<size_t>(r.Left) * 4;
    RowsCopy(to + offset, pitch, from + offset, pitch, static_cast<size_t>(r.Right - r.Left) * 4,
             static_cast<size_t>(r.Bottom - r.Top));
}

} // namespace

KVFrameBufferStaging::~KVFrameBufferStaging() {
    std::free(m_Back);
    std::free(m_Front);
}

bool KVFrameBufferStaging::SizeSet(uint32_t width, uint32_t height) {
    const bool valid = SizeValid(width, height);
    std::unique_lock lock(m_BufferLock);
    std::unique_lock front(m_FrontLock);
    std::free(m_Back);
    std::free(m_Front);
    m_Back = m_Front = nullptr;
    const size_t pitch = static_cast<size_t>(width) * 4;
    // calloc: black, never throws, and a large buffer costs nothing until it is written.
    if (valid) {
        m_Back = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(height), pitch));
        m_Front = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(height), pitch));
    }
    const bool allocated = m_Back != nullptr && m_Front != nullptr;
    if (!allocated) {
        std::free(m_Back);
        std::free(m_Front);
        m_Back = m_Front = nullptr;
    }
    m_Width = allocated ? width : 0;
    m_Height = allocated ? height : 0;
    m_Pitch = allocated ? pitch : 0;
    {
        std::lock_guard dirty(m_DirtyLock);
        m_Pending.clear();
        m_Stale.clear();
        m_Committed.clear();
        m_Recreate = true;
    }
    // Nothing committed is left for a writer to wait for.
    m_DirtyChanged.notify_all();
    return allocated;
}

uint32_t KVFrameBufferStaging::WidthGet() const {
    std::shared_lock lock(m_BufferLock);
    return m_Width;
}

uint32_t KVFrameBufferStaging::HeightGet() const {
    std::shared_lock lock(m_BufferLock);
    return m_Height;
}

bool KVFrameBufferStaging::RectResolve(const int32_t* rectangle, Rect* resolved) const {
    if (m_Back == nullptr)
        return false;
    Rect r{rectangle[0], rectangle[1], rectangle[2], rectangle[3]};
    // Ruling 10: all zero is the whole frame buffer.
    if (r.Left == 0 && r.Top == 0 && r.Right == 0 && r.Bottom == 0)
        r = Rect{0, 0, static_cast<int32_t>(m_Width), static_cast<int32_t>(m_Height)};
    // 64-bit comparisons: the sides are at most 16384, the rectangle comes from the network.
    if (r.Left < 0 || r.Top < 0 || r.Left >= r.Right || r.Top >= r.Bottom ||
        static_cast<int64_t>(r.Right) > static_cast<int64_t>(m_Width) ||
        static_cast<int64_t>(r.Bottom) > static_cast<int64_t>(m_Height))
        return false;
    *resolved = r;
    return true;
}

void KVFrameBufferStaging::UploadWait() {
    std::unique_lock dirty(m_DirtyLock);
    const auto uploaded = [this] { return !m_UploadHold || m_Committed.empty(); };
    if (std::this_thread::get_id() == m_Uploader || uploaded())
        return;
    // One bound for all the writers of the frame, however many rectangles it has: from the first wait on.
    if (!m_UploadDeadline)
        m_UploadDeadline = std::chrono::steady_clock::now() + m_UploadWait;
    const std::chrono::steady_clock::time_point deadline = *m_UploadDeadline;
    m_DirtyChanged.wait_until(dirty, deadline, uploaded);
}

void KVFrameBufferStaging::UploadHoldSet(bool hold, std::thread::id uploader) {
    {
        std::lock_guard dirty(m_DirtyLock);
        m_UploadHold = hold;
        m_Uploader = uploader;
    }
    m_DirtyChanged.notify_all();
}

void KVFrameBufferStaging::UploadWaitSet(std::chrono::milliseconds wait) {
    {
        std::lock_guard dirty(m_DirtyLock);
        m_UploadWait = wait;
    }
    m_DirtyChanged.notify_all();
}

void KVFrameBufferStaging::WriteBegin(const Rect& rect) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock dirty(m_DirtyLock);
    // Overlapping fragments (a faulty server) are written one after the other, never into the same
    // bytes at once.
    m_DirtyChanged.wait(dirty, [&] {
        return std::none_of(m_Writing.begin(), m_Writing.end(), [&](const Writing& other) {
            return other.Writer != self && Overlap(other.Area, rect);
        });
    });
    // The stale pieces under the rectangle are this write's now: once written they are no longer stale.
    Writing writing{rect, self, {}};
    for (const Rect& piece : m_Stale) {
        if (Overlap(piece, rect))
            writing.Taken.push_back(Intersection(piece, rect));
    }
    if (!writing.Taken.empty()) {
        Cut(m_Stale, rect);
        StaleBound();
    }
    m_Writing.push_back(std::move(writing));
}

void KVFrameBufferStaging::WriteEnd(const Rect& rect, bool written) {
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard dirty(m_DirtyLock);
        const auto it = std::find_if(m_Writing.begin(), m_Writing.end(),
                                     [&](const Writing& w) { return w.Writer == self && w.Area == rect; });
        std::vector<Rect> taken;
        if (it != m_Writing.end()) {
            taken = std::move(it->Taken);
            m_Writing.erase(it);
        }
        // Only this thread's own writes still open can overlap the rectangle.
        if (written) {
            RectListAdd(m_Pending, rect);
            // Pixels written here are no longer stale under an open write that ends unwritten.
            for (Writing& w : m_Writing) {
                if (Overlap(w.Area, rect))
                    Cut(w.Taken, rect);
            }
        } else if (!taken.empty()) {
            // Stale again, except under a write still open, which takes them over.
            for (Writing& w : m_Writing) {
                for (const Rect& piece : taken) {
                    if (Overlap(piece, w.Area))
                        w.Taken.push_back(Intersection(piece, w.Area));
                }
                Cut(taken, w.Area);
            }
            m_Stale.insert(m_Stale.end(), taken.begin(), taken.end());
            StaleBound();
        }
    }
    m_DirtyChanged.notify_all();
}

void KVFrameBufferStaging::StaleBound() {
    if (m_Stale.size() <= kStaleMax)
        return;
    // What the commit would copy, a little early; the part of it that this frame writes later is copied in
    // vain, which only a stream of many small rectangles pays.
    for (const Rect& r : m_Stale)
        RectCopy(m_Back, m_Front, m_Pitch, r);
    m_Stale.clear();
}

bool KVFrameBufferStaging::PartialUpdate(const uint8_t* pixels, uint32_t pitch, const int32_t* rectangle) {
    if (pixels == nullptr || rectangle == nullptr)
        return false;
    // A thread with a direct write open here holds the lock already.
    const bool nested = DirectHoldFind(this) != nullptr;
    std::shared_lock lock(m_BufferLock, std::defer_lock);
    if (!nested) {
        UploadWait();
        lock.lock();
    }
    Rect r;
    if (!RectResolve(rectangle, &r))
        return false;
    const size_t rowBytes = static_cast<size_t>(r.Right - r.Left) * 4;
    const size_t rows = static_cast<size_t>(r.Bottom - r.Top);
    if (pitch < rowBytes)
        return false;
    WriteBegin(r);
    RowsCopy(m_Back + static_cast<size_t>(r.Top) * m_Pitch + static_cast<size_t>(r.Left) * 4, m_Pitch, pixels,
             pitch, rowBytes, rows);
    WriteEnd(r, true);
    return true;
}

uint8_t* KVFrameBufferStaging::DirectBegin(const int32_t* rectangle, uint32_t* pitch) {
    if (rectangle == nullptr || pitch == nullptr)
        return nullptr;
    KVDirectHold* hold = DirectHoldFind(this);
    const bool locked = hold == nullptr;
    if (locked) {
        hold = DirectHoldFree();
        if (hold == nullptr)
            return nullptr;
        UploadWait();
        m_BufferLock.lock_shared();
    }
    Rect r;
    if (!RectResolve(rectangle, &r)) {
        if (locked)
            m_BufferLock.unlock_shared();
        return nullptr;
    }
    WriteBegin(r);
    hold->Owner = this;
    ++hold->Count;
    *pitch = static_cast<uint32_t>(m_Pitch);
    return m_Back + static_cast<size_t>(r.Top) * m_Pitch + static_cast<size_t>(r.Left) * 4;
}

bool KVFrameBufferStaging::DirectEnd(const int32_t* rectangle, bool written) {
    KVDirectHold* hold = DirectHoldFind(this);
    if (hold == nullptr)
        return false;
    Rect r;
    if (rectangle != nullptr && RectResolve(rectangle, &r))
        WriteEnd(r, written);
    if (--hold->Count == 0) {
        hold->Owner = nullptr;
        m_BufferLock.unlock_shared();
    }
    return true;
}

void KVFrameBufferStaging::RectListAdd(std::vector<Rect>& list, const Rect& rect) {
    for (const Rect& have : list) {
        if (Contains(have, rect))
            return;
    }
    std::erase_if(list, [&rect](const Rect& have) { return Contains(rect, have); });
    if (list.size() < kDirtyMax) {
        list.push_back(rect);
        return;
    }
    // Too many to keep apart: their bounding box.
    Rect box = rect;
    for (const Rect& have : list) {
        box.Left = std::min(box.Left, have.Left);
        box.Top = std::min(box.Top, have.Top);
        box.Right = std::max(box.Right, have.Right);
        box.Bottom = std::max(box.Bottom, have.Bottom);
    }
    list.assign(1, box);
}

void KVFrameBufferStaging::DirtyCommit() {
    // No writer runs, and the pending and stale lists change only under this lock: they hold still without
    // the dirty lock, which is not held while the swap waits for an upload, as that takes it.
    std::unique_lock lock(m_BufferLock);
    if (m_Pending.empty())
        return;
    // The back buffer takes the last committed frame where this one did not write it; the front buffer is
    // only read, as an upload may be reading it too.
    for (const Rect& r : m_Stale)
        RectCopy(m_Back, m_Front, m_Pitch, r);
    // The new front buffer and its rectangles, together for an upload.
    std::unique_lock front(m_FrontLock);
    std::swap(m_Back, m_Front);
    std::lock_guard dirty(m_DirtyLock);
    // The new back buffer lacks just this frame.
    m_Stale = m_Pending;
    for (const Rect& rect : m_Pending)
        RectListAdd(m_Committed, rect);
    m_Pending.clear();
    // The next frame's writers wait for this one's upload, bounded anew.
    m_UploadDeadline.reset();
}

bool KVFrameBufferStaging::UploadPending() const {
    std::lock_guard dirty(m_DirtyLock);
    return m_Recreate || !m_Committed.empty();
}

void KVFrameBufferStaging::RecreateRequest() {
    std::lock_guard dirty(m_DirtyLock);
    m_Recreate = true;
}

KVFrameBufferStaging::Upload KVFrameBufferStaging::CommittedGet() const {
    std::shared_lock front(m_FrontLock);
    std::lock_guard dirty(m_DirtyLock);
    return CommittedResolve();
}

KVFrameBufferStaging::Upload KVFrameBufferStaging::CommittedResolve() const {
    Upload work;
    work.Width = m_Width;
    work.Height = m_Height;
    work.Recreate = m_Recreate;
    if (!m_Recreate)
        work.Rects = m_Committed;
    else if (m_Front != nullptr)
        work.Rects.push_back(Rect{0, 0, static_cast<int32_t>(m_Width), static_cast<int32_t>(m_Height)});
    return work;
}

void KVFrameBufferStaging::UploadRun(const std::function<void(const Upload&)>& upload, bool always) {
    if (!always && !UploadPending())
        return;
    // The front buffer changes only under this lock held alone.
    std::shared_lock front(m_FrontLock);
    Upload work;
    {
        std::lock_guard dirty(m_DirtyLock);
        work = CommittedResolve();
        m_Committed.clear();
        m_Recreate = false;
    }
    m_DirtyChanged.notify_all();
    work.Pixels = m_Front;
    work.Pitch = static_cast<uint32_t>(m_Pitch);
    upload(work);
}

const uint8_t* KVFrameBufferStaging::LatestGet(uint32_t x, uint32_t y) const {
    std::lock_guard dirty(m_DirtyLock);
    const Rect at{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x) + 1,
                  static_cast<int32_t>(y) + 1};
    const bool stale =
        std::any_of(m_Stale.begin(), m_Stale.end(), [&at](const Rect& r) { return Contains(r, at); });
    return stale ? m_Front : m_Back;
}

uint32_t KVFrameBufferStaging::PixelGet(uint32_t x, uint32_t y) const {
    std::shared_lock lock(m_BufferLock);
    std::shared_lock front(m_FrontLock);
    if (m_Back == nullptr || x >= m_Width || y >= m_Height)
        return 0;
    const uint8_t* p = LatestGet(x, y) + static_cast<size_t>(y) * m_Pitch + static_cast<size_t>(x) * 4;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::vector<uint8_t> KVFrameBufferStaging::CopyGet(uint32_t* width, uint32_t* height) const {
    std::shared_lock lock(m_BufferLock);
    std::shared_lock front(m_FrontLock);
    if (width != nullptr)
        *width = m_Width;
    if (height != nullptr)
        *height = m_Height;
    if (m_Back == nullptr)
        return {};
    std::lock_guard dirty(m_DirtyLock);
    std::vector<uint8_t> copy(m_Back, m_Back + m_Pitch * m_Height);
    for (const Rect& r : m_Stale)
        RectCopy(copy.data(), m_Front, m_Pitch, r);
    return copy;
}

size_t KVFrameBufferStaging::RectCountGet() const {
    std::lock_guard dirty(m_DirtyLock);
    size_t count = m_Pending.size() + m_Stale.size() + m_Committed.size();
    for (const Writing& w : m_Writing)
        count += 1 + w.Taken.size();
    return count;
}
