/*
 * Keeps the discovered servers, their UI snapshot and the manually added targets under one lock,
 * and the callback under a lock of its own. Each answer either refreshes the entry with the same
 * name and address or appends a new one. Age counts every entry's life down and drops it at zero,
 * so a server that stops answering leaves the list after enough ageing passes.
 */
#include "core/discovery/KVListDiscovery.h"

#include <algorithm>
#include <utility>

void KVListDiscovery::CallbackSet(Callback callback) {
    std::lock_guard<std::mutex> lock(m_CallbackLock);
    m_Callback = std::move(callback);
}

void KVListDiscovery::CallbackCall(int code) const {
    Callback callback;
    {
        std::lock_guard<std::mutex> lock(m_CallbackLock);
        // The callback is copied under the lock and called after the lock is released, so it can
        // call CallbackSet without deadlocking.
        callback = m_Callback;
    }
    if (callback)
        callback(code, 0, 0);
}

void KVListDiscovery::UnicastTargetAdd(const KVDiscoveryEntry& entry) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_UnicastTargets.push_back(entry);
}

void KVListDiscovery::UnicastTargetNameSet(uint32_t ip, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (KVDiscoveryEntry& target : m_UnicastTargets)
        if (target.IpAddress == ip && target.Name.empty())
            target.Name = name;
}

bool KVListDiscovery::UnicastTargetGetAt(uint32_t index, KVDiscoveryEntry& entry) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (index >= m_UnicastTargets.size())
        return false;
    entry = m_UnicastTargets[index];
    return true;
}

void KVListDiscovery::AnswerApply(const KVDiscoveryAnswer& answer, uint32_t senderIp) {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto found = std::find_if(m_Discovered.begin(), m_Discovered.end(), [&](const KVDiscoveryEntry& e) {
        return e.IpAddress == senderIp && e.Name == answer.ServerName;
    });
    if (found == m_Discovered.end()) {
        m_Discovered.emplace_back(answer.ServerName, senderIp, answer.Port, answer.Flags, answer.OsCode);
        return;
    }
    if (found->Flags != answer.Flags)
        found->Flags = answer.Flags;
    // An entry at 15 rises to 20, while one at 16 or more is left alone, so repeated answers keep
    // an entry's life at no more than 20.
    if (found->TimeToLive < 16)
        found->TimeToLive = static_cast<int8_t>(found->TimeToLive + 5);
}

void KVListDiscovery::Age() {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (KVDiscoveryEntry& e : m_Discovered)
        if (e.TimeToLive >= 1)
            --e.TimeToLive;
    std::erase_if(m_Discovered, [](const KVDiscoveryEntry& e) { return e.TimeToLive < 1; });
}

void KVListDiscovery::SnapshotUpdate() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Snapshot = m_Discovered;
}

std::vector<KVDiscoveryEntry> KVListDiscovery::DiscoveredCopy() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Discovered;
}
