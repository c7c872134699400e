/*
 * Sends each network event to the sink a test installed, or, when none is set, to the UI bridge as
 * KV_MSG_FSTM_EVENT.
 */
#include "core/session/KVNetEvents.h"

#include "core/uibridge/KVUiManager.h"
#include "core/uibridge/KVUiMessages.h"

#include <mutex>

namespace {
std::mutex g_Lock;
std::function<void(int32_t)> g_Sink;
} // namespace

void KVNetEventPost(int32_t event) {
    // The sink is copied under the lock and called after it is released, so a sink that calls
    // KVNetEventSinkSet does not deadlock.
    std::function<void(int32_t)> sink;
    {
        std::lock_guard<std::mutex> lock(g_Lock);
        sink = g_Sink;
    }
    if (sink) {
        sink(event);
        return;
    }
    KVUiManager::GetInstance().DispatchDisplayMessage(KV_MSG_FSTM_EVENT, static_cast<uint64_t>(event), 0);
}

void KVNetEventSinkSet(std::function<void(int32_t)> sink) {
    std::lock_guard<std::mutex> lock(g_Lock);
    g_Sink = std::move(sink);
}
