// The discovered servers, the connect page's snapshot of them, and the manually added (unicast)
// targets. Receiver threads add and refresh entries, the discovery thread ages them, the UI thread
// reads the snapshot and adds targets; one lock guards the three lists.
#pragma once

#include "core/discovery/KVDiscoveryAnswer.h"
#include "core/discovery/KVDiscoveryEntry.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class KVListDiscovery {
public:
    // (code, w, l): KV_MSG_DISCOVERY_ROUND_SENT or KV_MSG_DISCOVERY_LIST_CHANGED, both with 0, 0.
    using Callback = std::function<void(int, uint64_t, int64_t)>;

    KVListDiscovery() = default;
    virtual ~KVListDiscovery() = default;
    KVListDiscovery(const KVListDiscovery&) = delete;
    KVListDiscovery& operator=(const KVListDiscovery&) = delete;

    // Set by the connect page before the discovery thread starts.
    void CallbackSet(Callback callback);
    // Called on the discovery thread, without the list lock.
    void CallbackCall(int code) const;

    void UnicastTargetAdd(const KVDiscoveryEntry& entry);
    // The name of every target with this address (host order) that has none yet.
    void UnicastTargetNameSet(uint32_t ip, const std::string& name);
    // False past the end.
    bool UnicastTargetGetAt(uint32_t index, KVDiscoveryEntry& entry) const;

    // Adds or refreshes the entry of an answer from senderIp (host order): an entry with the same
    // name and address takes the answer's flags and gains 5 passes of life while below 16; any other
    // answer appends a new entry.
    void AnswerApply(const KVDiscoveryAnswer& answer, uint32_t senderIp);

    // One ageing step: every entry loses one pass of life; entries left without life are removed.
    void Age();

    // UI thread, on KV_MSG_DISCOVERY_LIST_CHANGED: copies the discovered servers into the snapshot.
    void SnapshotUpdate();
    // UI thread only; the discovery threads never touch it.
    const std::vector<KVDiscoveryEntry>& SnapshotGet() const { return m_Snapshot; }

    std::vector<KVDiscoveryEntry> DiscoveredCopy() const;

private:
    mutable std::mutex m_Lock;
    mutable std::mutex m_CallbackLock;
    Callback m_Callback;
    std::vector<KVDiscoveryEntry> m_Discovered; // in order of first answer
    std::vector<KVDiscoveryEntry> m_Snapshot;
    std::vector<KVDiscoveryEntry> m_UnicastTargets; // in order of adding
};
