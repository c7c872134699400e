/*
 * Takes one list of IPv4 adapters when an enumerator is built and serves it by index. The list
 * comes from a process-wide replaceable source when one is set, else from getifaddrs. Every thread
 * shares that source, so it is read and swapped only under g_SourceLock.
 */
#include "platform/KVNetInterfaceEnumerator.h"

#include <bit>
#include <cerrno>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

std::mutex g_SourceLock;
KVNetInterfaceEnumerator::Source g_Source;

// Returns a copy, so the source runs after the lock is let go.
KVNetInterfaceEnumerator::Source SourceGet() {
    std::lock_guard<std::mutex> lock(g_SourceLock);
    return g_Source;
}

} // namespace

KVNetInterfaceEnumerator::KVNetInterfaceEnumerator() {
    Source source = SourceGet();
    // An injected source leaves m_Error at 0.
    m_HostNames = source ? source() : SystemHostNames(&m_Error);
}

// The pointer stays valid as long as this enumerator does.
const KVNetHostName* KVNetInterfaceEnumerator::GetAt(uint32_t index) const {
    return index < m_HostNames.size() ? &m_HostNames[index] : nullptr;
}

std::vector<KVNetHostName> KVNetInterfaceEnumerator::SystemHostNames(int* error) {
    std::vector<KVNetHostName> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        if (error != nullptr)
            *error = errno;
        return out;
    }
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
            continue;
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        KVNetHostName hostName;
        hostName.AdapterName = it->ifa_name != nullptr ? it->ifa_name : "";
        hostName.IpAddress = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
        if (it->ifa_netmask != nullptr && it->ifa_netmask->sa_family == AF_INET) {
            uint32_t mask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr;
            hostName.PrefixLength = static_cast<uint8_t>(std::popcount(mask));
        }
        out.push_back(std::move(hostName));
    }
    ::freeifaddrs(list);
    // Success clears whatever errno the caller's variable held.
    if (error != nullptr)
        *error = 0;
    return out;
}

KVNetInterfaceEnumerator::Source KVNetInterfaceEnumerator::SourceSet(Source source) {
    std::lock_guard<std::mutex> lock(g_SourceLock);
    Source previous = std::move(g_Source);
    g_Source = std::move(source);
    return previous;
}
