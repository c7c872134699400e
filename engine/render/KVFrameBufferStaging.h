// The CPU copy of the server's frame buffer (B G R X per pixel) that the decoder workers write and the
// GUI thread uploads: the staging buffer of DESIGN.md section 3. No GL, no Qt.
//
// Two buffers of the same size: the back one, which the writers write, and the front one, which holds the
// last committed frame whole and is all that an upload ever reads. A commit makes the back buffer the front
// one; the old front buffer becomes the back one and is brought up to date only where the next frame does
// not write it (at the next commit), so a stream of whole frames is never copied. No upload, however late,
// sees a frame in progress.
//
// Where the back buffer lacks the front one's pixels is a short list of rectangles, from which each write
// takes its own rectangle as it begins (and gives it back when it ends unwritten). Should the list break
// into too many pieces (many small rectangles and no commit: a faulty server), the front buffer's pixels
// are copied there at once and the list is empty again, so the bookkeeping stays small whatever comes.
//
// While an uploader holds them (UploadHoldSet), writers wait until the committed frame was uploaded, so the
// frames are written no faster than they are shown; the wait is bounded once per frame, for all its
// rectangles and writers together, so an uploader that never uploads holds a frame back no longer than that.
//
// Locking: the back buffer sits behind a reader-writer lock. Writers of rectangles (copies and direct
// writes) share it, so the four decoder workers copy disjoint rectangles in parallel; a rectangle that
// overlaps one being written on another thread waits for it. A size change and a commit take the lock
// alone. The front buffer has a reader-writer lock of its own: uploads share it, a commit takes it alone
// only to swap the buffers. The dirty rectangles and the writes in progress have a small lock of their own,
// taken twice per rectangle (and held for the copy when the stale pieces are too many).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

class KVFrameBufferStaging {
public:
    // Ruling 3: each side of the frame buffer is 1..16384.
    static constexpr uint32_t kSideMax = 16384;
    // Dirty rectangles kept apart before they are merged into their bounding box.
    static constexpr size_t kDirtyMax = 16;
    // Pieces of the back buffer that lack the front one's pixels, kept apart before they are copied.
    static constexpr size_t kStaleMax = 64;
    // The longest the writers of a frame wait, together, for the committed frame's upload.
    static constexpr std::chrono::milliseconds kUploadWait{100};

    // Left, top, right, bottom; right and bottom exclusive.
    struct Rect {
        int32_t Left = 0;
        int32_t Top = 0;
        int32_t Right = 0;
        int32_t Bottom = 0;
        bool operator==(const Rect&) const = default;
    };

    // What the GUI thread uploads: the committed frame and which parts changed since the last upload.
    struct Upload {
        const uint8_t* Pixels = nullptr; // null when the buffer is empty
        uint32_t Width = 0;
        uint32_t Height = 0;
        uint32_t Pitch = 0;      // bytes per row
        bool Recreate = false;   // the texture must be made again (new size, lost context); all is dirty
        std::vector<Rect> Rects; // inside the buffer; the whole buffer when Recreate
    };

    KVFrameBufferStaging() = default;
    ~KVFrameBufferStaging();
    KVFrameBufferStaging(const KVFrameBufferStaging&) = delete;
    KVFrameBufferStaging& operator=(const KVFrameBufferStaging&) = delete;

    static bool SizeValid(uint32_t width, uint32_t height) {
        return width >= 1 && width <= kSideMax && height >= 1 && height <= kSideMax;
    }

    // Replaces the buffers with black ones of this size and asks for a new texture. Waits for the writers
    // that are inside a copy or a direct write, and for an upload. False when the size is outside 1..16384 or
    // the memory cannot be had: the buffer is then empty (0 x 0, no texture) and every rectangle is refused.
    bool SizeSet(uint32_t width, uint32_t height);
    uint32_t WidthGet() const;
    uint32_t HeightGet() const;

    // Any thread: copies the rectangle (all zero = the whole buffer) from pixels with pitch bytes per row and
    // marks it dirty. False, nothing copied, when the rectangle is not inside the buffer with a positive
    // size, or the pitch is shorter than the rectangle's row.
    bool PartialUpdate(const uint8_t* pixels, uint32_t pitch, const int32_t* rectangle);

    // Any thread: the buffer's bytes at the rectangle's top-left corner and the buffer's pitch, writable
    // until DirectEnd with the same rectangle on the same thread. Null (and no End) when the rectangle is
    // refused as by PartialUpdate. A size change waits for the End.
    uint8_t* DirectBegin(const int32_t* rectangle, uint32_t* pitch);
    // written: the rectangle is marked dirty. False when this thread has no such direct write open here.
    bool DirectEnd(const int32_t* rectangle, bool written = true);

    // The uploader (the GUI thread, while it can paint): with hold set, writers on other threads wait until
    // the committed frame was uploaded, at most the upload wait a frame. Cleared when no upload can come
    // (hidden, not exposed, exit, no context): the waiting writers go on at once.
    void UploadHoldSet(bool hold, std::thread::id uploader);
    // Tests: a wait other than kUploadWait, for the frames whose writers have not begun to wait yet.
    void UploadWaitSet(std::chrono::milliseconds wait);

    // The frame processor, when it presents: everything written so far becomes the committed frame, part of
    // the next upload. Waits for the writers inside a rectangle and for an upload that reads the front
    // buffer. Rectangles written later wait for the next commit, so a frame in progress is never uploaded.
    void DirtyCommit();
    // True when an upload has something to do.
    bool UploadPending() const;
    // GUI thread: runs upload with the committed frame and the changes since the last upload, then forgets
    // them. With always (an uploader that draws from the frame itself, on every paint), upload runs even when
    // nothing changed; else it does not. Writers may go on meanwhile; a commit waits for upload to return.
    void UploadRun(const std::function<void(const Upload&)>& upload, bool always = false);
    // The committed changes an upload would get now (Rects and Recreate, no pixels).
    Upload CommittedGet() const;
    // The texture was lost: the next upload makes it again with the whole buffer.
    void RecreateRequest();

    // Tests, as the writers left it (the committed frame with the writes since): the four bytes of one pixel
    // as B | G << 8 | R << 16 | X << 24, 0 outside; the whole frame buffer, width x 4 bytes per row, row
    // after row (empty without a buffer). A write still open shows as far as it got: these read its bytes
    // unguarded, so call them only while no other thread writes.
    uint32_t PixelGet(uint32_t x, uint32_t y) const;
    std::vector<uint8_t> CopyGet(uint32_t* width, uint32_t* height) const;
    // Tests: how many rectangles the buffer keeps in its lists.
    size_t RectCountGet() const;

private:
    // The rectangle, resolved against the current size; false when refused. Under m_BufferLock.
    bool RectResolve(const int32_t* rectangle, Rect* resolved) const;
    // Under m_FrontLock and m_DirtyLock: what an upload would get now.
    Upload CommittedResolve() const;
    // Writers: waits, holding no lock, while a held committed frame waits for its upload, until the frame's
    // deadline.
    void UploadWait();
    // Under m_BufferLock (shared): waits until no other thread writes a rectangle overlapping this one,
    // then records it as written by this thread; WriteEnd forgets it (and marks it dirty when written).
    void WriteBegin(const Rect& rect);
    void WriteEnd(const Rect& rect, bool written);
    // Under m_BufferLock (shared) and m_DirtyLock: with too many stale pieces, copies the front buffer's
    // pixels there now. Nobody writes them: every open write took its rectangle out of the list.
    void StaleBound();
    // Under m_BufferLock: the buffer that holds this pixel as the writers left it (or are writing it).
    const uint8_t* LatestGet(uint32_t x, uint32_t y) const;
    static void RectListAdd(std::vector<Rect>& list, const Rect& rect);

    mutable std::shared_mutex m_BufferLock;
    mutable std::shared_mutex m_FrontLock;
    uint8_t* m_Back = nullptr;
    uint8_t* m_Front = nullptr;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    size_t m_Pitch = 0;

    struct Writing {
        Rect Area;
        std::thread::id Writer;
        std::vector<Rect> Taken; // the stale pieces under it, given back if it ends unwritten
    };

    // The pending and stale lists change under m_BufferLock (shared, by a writer) and m_DirtyLock together.
    mutable std::mutex m_DirtyLock;
    std::condition_variable m_DirtyChanged; // a write ended, an upload ran, the hold changed
    std::vector<Rect> m_Pending;            // written since the last commit
    std::vector<Rect> m_Stale;              // where the back buffer lacks the front one's pixels
    std::vector<Rect> m_Committed;          // committed, not yet uploaded
    std::vector<Writing> m_Writing;         // rectangles being written now
    bool m_Recreate = false;
    bool m_UploadHold = false;
    std::thread::id m_Uploader;
    std::chrono::milliseconds m_UploadWait = kUploadWait;
    // When the writers of the frame in progress stop waiting for the committed one's upload; none before
    // one of them waited.
    std::optional<std::chrono::steady_clock::time_point> m_UploadDeadline;
};
