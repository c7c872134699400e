// Process-wide FIFO between the display-link receiver and the frame-buffer processor: received
// frame-buffer packets and resynchronisation markers, in arrival order. Unbounded; drops nothing within one
// display link, and is emptied when a link ends.
#pragma once

#include "core/protocol/KVPacketBuffer.h"
#include "platform/JXEvent.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

enum KV_SCREEN_UPDATE : uint64_t {
    // Not a marker: the item carries a packet.
    KV_SCREEN_UPDATE_PACKET = 0,
    // Present the current picture again.
    KV_SCREEN_UPDATE_PRESENT = 1,
    // Restart the fragment count of the current frame.
    KV_SCREEN_UPDATE_RESYNC = 2,
};

// One queue item: a marker, or a packet that the item owns.
struct KVScreenUpdate {
    KV_SCREEN_UPDATE Marker = KV_SCREEN_UPDATE_PACKET;
    std::unique_ptr<KVPacketBuffer> Packet;
};

class KVQueueScreenUpdates {
public:
    static KVQueueScreenUpdates& GetInstance();

    KVQueueScreenUpdates() = default;
    virtual ~KVQueueScreenUpdates() = default;
    KVQueueScreenUpdates(const KVQueueScreenUpdates&) = delete;
    KVQueueScreenUpdates& operator=(const KVQueueScreenUpdates&) = delete;

    // Appends a marker (KV_SCREEN_UPDATE_PRESENT or KV_SCREEN_UPDATE_RESYNC) and signals the wake
    // event if one is set.
    void Push(KV_SCREEN_UPDATE marker);
    // Takes ownership of the packet; a null packet is ignored.
    void Push(std::unique_ptr<KVPacketBuffer> packet);
    // Removes the oldest item into `item`; false when the queue is empty.
    bool TakeFront(KVScreenUpdate& item);
    // Frees every queued packet.
    void Clear();
    size_t Count() const;

    // The event signalled after every push; null for none.
    void WakeEventSet(JXEvent* event);
    // Detaches the event if it is still the wake event; once this returns no push touches it any more.
    void WakeEventClear(JXEvent* event);

    // Frame-buffer size of the last frame-buffer packet the processor saw; 0 x 0 at the start.
    int32_t LastWidth() const { return m_LastWidth.load(); }
    int32_t LastHeight() const { return m_LastHeight.load(); }
    void LastSizeSet(int32_t width, int32_t height) {
        m_LastWidth.store(width);
        m_LastHeight.store(height);
    }

private:
    void Append(KVScreenUpdate item);

    mutable std::mutex m_Lock;
    std::deque<KVScreenUpdate> m_Items;
    // Held while the wake event is signalled, so that a detached event is never signalled afterwards.
    std::mutex m_WakeLock;
    JXEvent* m_WakeEvent = nullptr;
    std::atomic<int32_t> m_LastWidth{0};
    std::atomic<int32_t> m_LastHeight{0};
};
