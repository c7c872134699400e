// The discovery loop run on the connect page's discovery thread: each pass brings the adapters up to
// date, sends the discovery datagram to every adapter's broadcast address and every unicast target,
// waits 300 ms, ages the list and tells the page.
#pragma once

#include "core/discovery/KVDiscoveryEntry.h"
#include "core/discovery/KVListDiscovery.h"
#include "core/threads/JXTaskAsync.h"
#include "platform/JXEvent.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

class KVNetInterface;

class KVTaskLoopedNetDiscoveryMain : public JXTaskAsyncLooped {
public:
    // Each datagram goes out this many times per pass and target.
    static constexpr int KV_SENDS_PER_TARGET = 5;
    static constexpr uint32_t KV_PASS_PAUSE_MS = 300;

    // discoveryPort is the servers' port for the broadcasts; only tests pass another one.
    explicit KVTaskLoopedNetDiscoveryMain(uint16_t discoveryPort = KV_DISCOVERY_PORT);
    ~KVTaskLoopedNetDiscoveryMain() override;
    KVTaskLoopedNetDiscoveryMain(const KVTaskLoopedNetDiscoveryMain&) = delete;
    KVTaskLoopedNetDiscoveryMain& operator=(const KVTaskLoopedNetDiscoveryMain&) = delete;

    // One discovery pass; false once exit is requested.
    bool OnExecute() override;
    bool OnEntry() override;
    // Ends every adapter: closes its socket and waits for its receiver.
    void OnExit() override;
    // Any thread. The pass in progress stops at its next adapter or its pause, so the thread ends
    // within one pass.
    void RequestExit() override;
    // Before the thread is started again.
    void ExitFlagClear();

    KVListDiscovery& ListGet() { return m_List; }
    // Discovery thread only (or while it does not run).
    size_t AdapterCountGet() const { return m_Adapters.size(); }

private:
    // Takes the adapter when its address is new and its receiver started.
    bool PrivateCollectionNetInterfaceAdd(std::unique_ptr<KVNetInterface>& adapter);
    void PrivateAdaptersEnd();

    std::atomic<uint8_t> m_ExitFlag{0};
    JXEvent m_ExitEvent{true, false};
    KVListDiscovery m_List;
    // By adapter address, network order.
    std::map<uint32_t, std::unique_ptr<KVNetInterface>> m_Adapters;
    const uint16_t m_DiscoveryPort;
};
