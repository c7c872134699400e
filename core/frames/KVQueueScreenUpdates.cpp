#include "core/frames/KVQueueScreenUpdates.h"

#include <utility>

KVQueueScreenUpdates& KVQueueScreenUpdates::GetInstance() {
    static KVQueueScreenUpdates s_Instance;
    return s_Instance;
}

void KVQueueScreenUpdates::Append(KVScreenUpdate item) {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Items.push_back(std::move(item));
    }
    // Signalled outside the lock so the woken processor does not block on it at once.
    if (JXEvent* event = m_WakeEvent.load())
        event->Set();
}

void KVQueueScreenUpdates::Push(KV_SCREEN_UPDATE marker) {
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
        items.swap(m_Items);
    }
}

size_t KVQueueScreenUpdates::Count() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Items.size();
}
