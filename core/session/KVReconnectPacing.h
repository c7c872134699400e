// How long a retry of the display link waits before it connects: 250 ms, doubling up to 2 s, and from
// the start again once a connect succeeds. Without it a server that refuses at once is retried hundreds of
// times a second, each attempt with its log lines and packets.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

class KVReconnectPacing {
public:
    static constexpr uint32_t KV_PAUSE_FIRST_MS = 250;
    static constexpr uint32_t KV_PAUSE_MAX_MS = 2000;

    // The pause before the next retry; the one after it is twice as long, up to the maximum.
    uint32_t Next() {
        uint32_t pause = m_NextMs.load();
        while (!m_NextMs.compare_exchange_weak(pause, std::min(pause * 2, KV_PAUSE_MAX_MS))) {
        }
        return pause;
    }
    void Reset() { m_NextMs.store(KV_PAUSE_FIRST_MS); }

private:
    std::atomic<uint32_t> m_NextMs{KV_PAUSE_FIRST_MS};
};
