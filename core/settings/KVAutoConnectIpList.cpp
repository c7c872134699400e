/*
 * Keeps the auto-connect addresses in order with a cursor that Next walks through once, returning
 * false at the end and rewinding. Load splits the stored setting text on '|'.
 */
#include "core/settings/KVAutoConnectIpList.h"

#include "core/settings/KVSettings.h"

KVAutoConnectIpList& KVAutoConnectIpList::GetInstance() {
    static KVAutoConnectIpList instance;
    return instance;
}

void KVAutoConnectIpList::Load() {
    std::string text = KVSettings::AutoConnectIpAddresListGet();
    size_t start = 0;
    while (start < text.size()) {
        // "a|b|" gives "a" and "b", because the trailing bar leaves start at the end and the loop
        // stops without an empty item. "a||b", however, yields an empty middle item.
        size_t bar = text.find('|', start);
        if (bar == std::string::npos) {
            m_IpList.push_back(text.substr(start));
            break;
        }
        m_IpList.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    m_Index = 0;
}

void KVAutoConnectIpList::Add(const std::string& address) {
    m_IpList.push_back(address);
}

bool KVAutoConnectIpList::Next(std::string& address) {
    if (m_Index < 0 || static_cast<size_t>(m_Index) >= m_IpList.size()) {
        m_Index = 0;
        return false;
    }
    address = m_IpList[static_cast<size_t>(m_Index)];
    ++m_Index;
    return true;
}

void KVAutoConnectIpList::Clear() {
    m_Index = 0;
    m_IpList.clear();
}
