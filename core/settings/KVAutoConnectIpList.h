// The process-wide list of addresses tried by auto-connect, saved as one setting. It has no lock
// of its own: its users run on the UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class KVAutoConnectIpList {
public:
    static KVAutoConnectIpList& GetInstance();

    // Appends the stored items to the ones already held and rewinds the cursor.
    void Load();
    void Add(const std::string& address);
    // The item at the cursor, then the cursor moves on. At the end: false once, cursor back to 0.
    bool Next(std::string& address);
    void Clear();

    const std::vector<std::string>& Items() const { return m_IpList; }
    int32_t Index() const { return m_Index; }

    KVAutoConnectIpList(const KVAutoConnectIpList&) = delete;
    KVAutoConnectIpList& operator=(const KVAutoConnectIpList&) = delete;

private:
    KVAutoConnectIpList() = default;

    int32_t m_Index = 0;
    std::vector<std::string> m_IpList;
};
