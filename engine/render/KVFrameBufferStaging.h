// The CPU copy of the server's frame buffer (B G R X per pixel) that the decoder workers write and the
// GUI thread uploads: the staging buffer of DESIGN.md section 3. No GL, no Qt.
//
// Locking: the pixels sit behind a reader-writer lock. Writers of rectangles (copies and direct writes)
// share it, so the four decoder workers copy disjoint rectangles in parallel; a rectangle that overlaps one
// being written on another thread waits for it. A size change and the upload take the lock alone. The
// dirty rectangles and the writes in progress have a small lock of their own, taken twice per rectangle.
//
// While an uploader holds the committed frame (UploadHoldSet), a writer waits until that frame was
// uploaded, so a late upload never mixes it with the frame that follows.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

class KVFrameBufferStaging {
public:
    // Ruling 3: each side of the frame buffer is 1..16384.
    static constexpr uint32_t kSideMax = 16384;
    // Dirty rectangles kept apart before they are merged into their bounding box.
    static constexpr size_t kDirtyMax = 16;

    // Left, top, right, bottom; right and bottom exclusive.
    struct Rect {
        int32_t Left = 0;
        int32_t Top = 0;
        int32_t Right = 0;
        int32_t Bottom = 0;
        bool operator==(const Rect&) const = default;
    };

    // What the GUI thread uploads: the whole buffer and which parts changed since the last upload.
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

    // Replaces the buffer with a black one of this size and asks for a new texture. Waits for the writers
    // that are inside a copy or a direct write. False when the size is outside 1..16384 or the memory cannot
    // be had: the buffer is then empty (0 x 0, no texture) and every rectangle is refused.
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
    // the committed rectangles were uploaded. Cleared when no upload can come (hidden, exit, no context):
    // the waiting writers go on at once.
    void UploadHoldSet(bool hold, std::thread::id uploader);

    // The frame processor, when it presents: everything written so far becomes part of the next upload.
    // Rectangles written later wait for the next commit, so a frame in progress is never uploaded.
    void DirtyCommit();
    // True when an upload has something to do.
    bool UploadPending() const;
    // GUI thread: runs upload with the committed changes while no writer runs, then forgets them. Does
    // nothing when nothing is pending.
    //
    // With take (an uploader that draws from the buffer itself, and so needs it on every paint): upload
    // always runs, and take, asked first with the committed changes (and no pixels), decides whether they
    // go with this upload and are forgotten; when it declines, they stay for a later upload and this one
    // gets none. take runs under the staging's own lock: it must not call back into the staging.
    void UploadRun(const std::function<void(const Upload&)>& upload,
                   const std::function<bool(const Upload&)>& take = {});
    // The committed changes an upload would get now (Rects and Recreate, no pixels).
    Upload CommittedGet() const;
    // The texture was lost: the next upload makes it again with the whole buffer.
    void RecreateRequest();

    // Tests: the four bytes of one pixel as B | G << 8 | R << 16 | X << 24; 0 outside.
    uint32_t PixelGet(uint32_t x, uint32_t y) const;
    // Tests: the whole buffer, width x 4 bytes per row, row after row (empty without a buffer).
    std::vector<uint8_t> CopyGet(uint32_t* width, uint32_t* height) const;

private:
    // The rectangle, resolved against the current size; false when refused. Under m_BufferLock.
    bool RectResolve(const int32_t* rectangle, Rect* resolved) const;
    // Under both locks: what an upload would get now.
    Upload CommittedResolve() const;
    // Writers: waits, holding no lock, while a committed frame waits for its upload.
    void UploadWait();
    // Under m_BufferLock (shared): waits until no other thread writes a rectangle overlapping this one,
    // then records it as written by this thread; WriteEnd forgets it (and marks it dirty when written).
    void WriteBegin(const Rect& rect);
    void WriteEnd(const Rect& rect, bool written);
    static void RectListAdd(std::vector<Rect>& list, const Rect& rect);

    mutable std::shared_mutex m_BufferLock;
    uint8_t* m_Pixels = nullptr;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    size_t m_Pitch = 0;

    struct Writing {
        Rect Area;
        std::thread::id Writer;
    };

    mutable std::mutex m_DirtyLock;
    std::condition_variable m_DirtyChanged; // a write ended, an upload ran, the hold changed
    std::vector<Rect> m_Pending;            // written since the last commit
    std::vector<Rect> m_Committed;          // presented, not yet uploaded
    std::vector<Writing> m_Writing;         // rectangles being written now
    bool m_Recreate = false;
    bool m_UploadHold = false;
    std::thread::id m_Uploader;
};
