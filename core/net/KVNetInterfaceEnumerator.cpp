/*
 * Takes a snapshot of the machine's IPv4 adapters when constructed and turns an entry into a
 * discovery interface. The list comes from a process-wide replaceable source, copied out under a
 * mutex and called outside it, or from getifaddrs when no source is set. For an entry, the prefix
 * length becomes a subnet mask and the mask gives the broadcast address. NetInterfaceCreate then
 * binds a KVNetInterface to the adapter address with that broadcast address.
 */
#include "core/net/KVNetInterfaceEnumerator.h"

#include "core/log/KVLog.h"
#include "core/net/KVNetInterface.h"
#include "core/util/KVUtilNetwork.h"

#include <arpa/inet.h>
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

KVNetInterfaceEnumerator::Source SourceGet() {
    std::lock_guard<std::mutex> lock(g_SourceLock);
    return g_Source;
}

} // namespace

KVNetInterfaceEnumerator::KVNetInterfaceEnumerator() {
    Source source = SourceGet();
    m_HostNames = source ? source() : SystemHostNames();
}

const KVNetHostName* KVNetInterfaceEnumerator::GetAt(uint32_t index) const {
    return index < m_HostNames.size() ? &m_HostNames[index] : nullptr;
}

bool KVNetInterfaceEnumerator::AdapterIpAddressesGet(uint32_t index, uint32_t* ipAddress,
                                                     uint32_t* broadcastAddress) const {
    const KVNetHostName* hostName = GetAt(index);
    if (hostName == nullptr) {
        // Mask 0x201 carries bit 0, so this line prints; lines logged with KV_LOG_DISCOVERY alone
        // do not.
        KVLog(0x201, "KVNetInterfaceEnumerator::AdapterIpAddressesGet GetAt failed!\n");
        return false;
    }
    if (!PrivateAdapterIpAddressGet(*hostName, ipAddress, broadcastAddress)) {
        KVLog(0x201, "KVNetInterfaceEnumerator::AdapterIpAddressesGet PrivateAdapterIpAddressGet failed!\n");
        return false;
    }
    return true;
}

std::unique_ptr<KVNetInterface> KVNetInterfaceEnumerator::NetInterfaceCreate(uint32_t index) const {
    // Checked first so an index past the end gives null without the error line
    // AdapterIpAddressesGet would log.
    if (index >= Count())
        return nullptr;
    uint32_t ip = 0;
    uint32_t broadcast = 0;
    if (!AdapterIpAddressesGet(index, &ip, &broadcast))
        return nullptr;
    auto netInterface = std::make_unique<KVNetInterface>();
    if (!netInterface->Initialize(ip, broadcast)) {
        KVLog(KV_LOG_DISCOVERY,
              "KVNetInterfaceEnumerator::PrivateInstanceAllocateAndInitialize failed! Error in "
              "previous initialization\n");
        return nullptr;
    }
    return netInterface;
}

bool KVNetInterfaceEnumerator::PrivateAdapterIpAddressGet(const KVNetHostName& hostName, uint32_t* ipAddress,
                                                          uint32_t* broadcastAddress) {
    std::string maskText = KVUtilNetSubnetMaskText(hostName.PrefixLength);
    in_addr mask{};
    // An empty text, or one inet_pton cannot parse, gives false; EINVAL is logged as a fixed code,
    // not read from errno.
    if (maskText.empty() || ::inet_pton(AF_INET, maskText.c_str(), &mask) != 1) {
        KVLog(KV_LOG_ERROR, "KVThreadNetDiscoveryMain::PrivateAdapterIpAddressGet InetPtonA failed! %d\n",
              EINVAL);
        return false;
    }
    uint32_t broadcast = ntohl(hostName.IpAddress | ~mask.s_addr);
    uint32_t ip = ntohl(hostName.IpAddress);
    KVLog(KV_LOG_DISCOVERY,
          "KVThreadNetDiscoveryMain::PrivateAdapterIpAddressGet Adapter:%s IP:%u.%u.%u.%u Mask:%s "
          "Broadcast:%u.%u.%u.%u\n",
          hostName.AdapterName.c_str(), ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF,
          maskText.c_str(), broadcast >> 24, (broadcast >> 16) & 0xFF, (broadcast >> 8) & 0xFF,
          broadcast & 0xFF);
    *ipAddress = hostName.IpAddress;
    *broadcastAddress = broadcast;
    return true;
}

std::vector<KVNetHostName> KVNetInterfaceEnumerator::SystemHostNames() {
    std::vector<KVNetHostName> out;
    ifaddrs* list = nullptr;
    // On failure the list is empty, so Count is 0 and NetInterfaceCreate gives null for every
    // index.
    if (::getifaddrs(&list) != 0) {
        KVLog(KV_LOG_ERROR, "KVNetInterfaceEnumerator getifaddrs failed! %d\n", errno);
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
        // Without an IPv4 netmask, PrefixLength stays 0.
        if (it->ifa_netmask != nullptr && it->ifa_netmask->sa_family == AF_INET) {
            uint32_t mask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr;
            hostName.PrefixLength = static_cast<uint8_t>(std::popcount(mask));
        }
        out.push_back(std::move(hostName));
    }
    ::freeifaddrs(list);
    return out;
}

KVNetInterfaceEnumerator::Source KVNetInterfaceEnumerator::SourceSet(Source source) {
    std::lock_guard<std::mutex> lock(g_SourceLock);
    // Moved out, so the caller gets back exactly what was installed, which is empty when the
    // system list was in use.
    Source previous = std::move(g_Source);
    g_Source = std::move(source);
    return previous;
}
