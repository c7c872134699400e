/*
 * Runs the discovery loop as a looped task. Each OnExecute pass enumerates the network interfaces
 * and keeps one adapter per new address, with its receiver started on m_List. Each kept adapter
 * then sends the discovery datagram KV_SENDS_PER_TARGET times to its broadcast address and to
 * every nonzero unicast target. The pass raises KV_MSG_DISCOVERY_ROUND_SENT, pauses on
 * m_ExitEvent, ages the list and raises KV_MSG_DISCOVERY_LIST_CHANGED. RequestExit sets m_ExitFlag
 * and the event from any thread, and ExitFlagClear must run before a restart. Adapters stay in
 * m_Adapters until PrivateAdaptersEnd ends their receivers, which happens from both OnExit and the
 * destructor.
 */
#include "core/discovery/KVTaskLoopedNetDiscoveryMain.h"

#include "core/discovery/KVNetInterface.h"
#include "core/log/KVLog.h"
#include "core/uibridge/KVUiMessages.h"
#include "core/util/KVUtilNetwork.h"
#include "platform/KVNetInterfaceEnumerator.h"

#include <arpa/inet.h>

KVTaskLoopedNetDiscoveryMain::KVTaskLoopedNetDiscoveryMain(uint16_t discoveryPort)
    : m_DiscoveryPort(discoveryPort) {}

KVTaskLoopedNetDiscoveryMain::~KVTaskLoopedNetDiscoveryMain() {
    // OnExit already empties the map, so after it this finds nothing; it only ends adapters of a
    // task whose OnExit did not run.
    PrivateAdaptersEnd();
}

bool KVTaskLoopedNetDiscoveryMain::OnEntry() {
    KVLog(KV_LOG_TASK, ">> KVTaskLoopedNetDiscoveryMain::OnEntry\n");
    return true;
}

void KVTaskLoopedNetDiscoveryMain::OnExit() {
    KVLog(KV_LOG_TASK, "<< KVTaskLoopedNetDiscoveryMain::OnExit\n");
    PrivateAdaptersEnd();
}

void KVTaskLoopedNetDiscoveryMain::RequestExit() {
    KVLog(KV_LOG_TASK, "KVTaskLoopedNetDiscoveryMain::RequestExit\n");
    // The flag stops the enumeration and the adapter loop at their next check, while the event
    // cuts the pause short.
    m_ExitFlag = 1;
    m_ExitEvent.Set();
}

void KVTaskLoopedNetDiscoveryMain::ExitFlagClear() {
    // The flag is checked at the top of every pass, so if left set it would end the next run's
    // first pass at once.
    m_ExitEvent.Reset();
    m_ExitFlag = 0;
}

bool KVTaskLoopedNetDiscoveryMain::OnExecute() {
    if (m_ExitFlag)
        return false;

    {
        // An adapter already known is created again and dropped: adapters are never replaced
        // during a run. The first entry that yields no adapter ends the enumeration for this pass.
        KVNetInterfaceEnumerator enumerator;
        KVUtilNetAdapterListCheck(enumerator);
        for (uint32_t i = 0; !m_ExitFlag; ++i) {
            std::unique_ptr<KVNetInterface> adapter = KVNetInterfaceCreate(enumerator, i);
            if (!adapter)
                break;
            // Ownership moves only when the adapter is taken; otherwise it is destroyed at the end
            // of this iteration.
            PrivateCollectionNetInterfaceAdd(adapter);
        }
    }

    for (auto& [address, adapter] : m_Adapters) {
        if (m_ExitFlag)
            return false;
        const uint32_t ip = ntohl(address);
        KVLog(KV_LOG_DISCOVERY, "%s %d.%d.%d.%d %s\n",
              "DISCOVERY TRANSMIT Local IP:", static_cast<int>(ip >> 24), static_cast<int>((ip >> 16) & 0xFF),
              static_cast<int>((ip >> 8) & 0xFF), static_cast<int>(ip & 0xFF), "");
        // Example: two adapters and three targets, one of them 0, give each adapter 5 broadcasts
        // plus 2 x 5 unicasts, so 30 datagrams go out per pass.
        for (int n = 0; n < KV_SENDS_PER_TARGET; ++n)
            adapter->UdpSendBroadcast(m_DiscoveryPort);
        KVDiscoveryEntry target;
        for (uint32_t j = 0; m_List.UnicastTargetGetAt(j, target); ++j) {
            // 0 is no address; on Linux it would reach this machine.
            if (target.IpAddress == 0)
                continue;
            for (int n = 0; n < KV_SENDS_PER_TARGET; ++n)
                adapter->UdpSendUnicast(target.IpAddress, target.Port);
        }
    }
    // This is raised even when no adapter exists and nothing was sent.
    m_List.CallbackCall(KV_MSG_DISCOVERY_ROUND_SENT);

    // The pause ends early on RequestExit, so leaving the connect page never waits it out.
    if (m_ExitEvent.Wait(KV_PASS_PAUSE_MS) == JX_WAIT_OBJECT_0)
        return false;

    // The list is aged only after the pause, so answers the receivers apply during those 300 ms
    // are entered before the ageing.
    m_List.Age();
    m_List.CallbackCall(KV_MSG_DISCOVERY_LIST_CHANGED);
    return true;
}

bool KVTaskLoopedNetDiscoveryMain::PrivateCollectionNetInterfaceAdd(
    std::unique_ptr<KVNetInterface>& adapter) {
    const uint32_t address = adapter->IpAddressGet();
    // A duplicate leaves the adapter with the caller, which then drops it.
    if (m_Adapters.count(address) != 0) {
        KVLog(KV_LOG_DISCOVERY, "KVTaskLoopedNetDiscoveryMain::PrivateCollectionNetInterfaceAdd failed! IP "
                                "address already present\n");
        return false;
    }
    // m_List is declared before m_Adapters, so it is destroyed after them and outlives every
    // adapter the map holds.
    if (!adapter->ReceiverThreadStart(&m_List)) {
        KVLog(KV_LOG_ERROR,
              "KVTaskLoopedNetDiscoveryMain::PrivateCollectionNetInterfaceAdd ReceiverThreadStart failed!\n");
        return false;
    }
    m_Adapters.emplace(address, std::move(adapter));
    return true;
}

void KVTaskLoopedNetDiscoveryMain::PrivateAdaptersEnd() {
    // Each receiver is ended before clear frees its adapter.
    for (auto& entry : m_Adapters)
        entry.second->ReceiverThreadEnd();
    m_Adapters.clear();
}
