/*
 * Keeps one process-wide deque of screen updates guarded by m_Lock. Producers Push markers or
 * packets, the processor drains the deque with TakeFront, and Clear drops everything. A second
 * mutex guards the wake-event pointer, so that once WakeEventClear returns no push is still
 * signalling the detached event.
 */
#include "core/frames/KVQueueScreenUpdates.h"

#include <utility>

KVQueueScreenUpdates& KVQueueScreenUpdates::GetInstance() {
    // The instance is built on the first call, and C++ makes that construction thread-safe.
    static KVQueueScreenUpdates s_Instance;
    return s_Instance;
}

void KVQueueScreenUpdates::Append(KVScreenUpdate item) {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Items.push_back(std::move(item));
    }
    // Signalled outside the item lock so the woken processor does not block on it at once.
    std::lock_guard<std::mutex> lock(m_WakeLock);
    // With no event set, the item still waits in the deque for the next TakeFront.
    if (m_WakeEvent != nullptr)
        m_WakeEvent->Set();
}

void KVQueueScreenUpdates::WakeEventSet(JXEvent* event) {
    std::lock_guard<std::mutex> lock(m_WakeLock);
    m_WakeEvent = event;
}

void KVQueueScreenUpdates::WakeEventClear(JXEvent* event) {
    std::lock_guard<std::mutex> lock(m_WakeLock);
    // The comparison lets a late clear by an old processor leave a newer processor's event in
    // place.
    if (m_WakeEvent == event)
        m_WakeEvent = nullptr;
}

void KVQueueScreenUpdates::Push(KV_SCREEN_UPDATE marker) {
    // A packet marker with no packet would look like a packet item holding null, so it is dropped.
    if (marker == KV_SCREEN_UPDATE_PACKET)
        return;
    Append({marker, nullptr});
}

void KVQueueScreenUpdates::Push(std::unique_ptr<KVPacketBuffer> packet) {
    if (!packet)
        return;
    Append({KV_SCREEN_UPDATE_PACKET, std::move(packet)});
}

bool KVQueueScreenUpdates::TakeFront(KVScreenUpdate& item) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Items.empty())
        return false;
    item = std::move(m_Items.front());
    m_Items.pop_front();
    return true;
}

void KVQueueScreenUpdates::Clear() {
    std::deque<KVScreenUpdate> items;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The swapped-out packets are freed when the local deque goes out of scope, after the lock
        // is released, so Push and TakeFront are not blocked while they are freed.
        items.swap(m_Items);
    }
}

size_t KVQueueScreenUpdates::Count() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Items.size();
}
