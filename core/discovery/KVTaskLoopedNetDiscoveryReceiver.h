// Receives the servers' answers on one adapter's socket and enters them into the discovery list.
// It is ended by closing its adapter's socket, which wakes a blocked receive.
#pragma once

#include "core/threads/JXTaskAsync.h"

#include <atomic>

class KVListDiscovery;
class KVNetInterface;

class KVTaskLoopedNetDiscoveryReceiver : public JXTaskAsyncLooped {
public:
    explicit KVTaskLoopedNetDiscoveryReceiver(KVNetInterface* netInterface) : m_NetInterface(netInterface) {}

    // One datagram; false once the socket is closed or fails.
    bool OnExecute() override;
    bool OnEntry() override;
    void OnExit() override;
    void RequestExit() override {}

    // Points the receiver at the list it fills; false (list kept) when it already has one.
    bool ListAttach(KVListDiscovery* list);
    void ListDetach() { m_List.store(nullptr); }

private:
    KVNetInterface* const m_NetInterface;
    std::atomic<KVListDiscovery*> m_List{nullptr}; // null while not running
};
