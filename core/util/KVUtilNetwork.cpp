/*
 * Converts IPv4 addresses between host-order values and dotted text, looks host names up forward
 * and backward, and checks addresses and names against this machine. Both lookups go through
 * swappable function pointers that default to getaddrinfo and getnameinfo. The adapter helpers
 * read a KVNetInterfaceEnumerator by index. KVUtilNetIpAddressIsLocal first logs a failed listing
 * through KVUtilNetAdapterListCheck, then asks KVUtilNetAdapterIpAddressesGet for each entry,
 * which derives the mask from the prefix length through KVUtilNetSubnetMaskText.
 */
#include "core/util/KVUtilNetwork.h"

#include "core/log/KVLog.h"
#include "platform/KVNetInterfaceEnumerator.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint16_t KV_LOOKUP_PORT = 28252;

// Read with load() on every lookup, so a resolver installed from another thread takes effect at
// the next call without a lock. nullptr selects the system function.
std::atomic<KVUtilNetResolver> g_Resolver{nullptr};
std::atomic<KVUtilNetNameResolver> g_NameResolver{nullptr};

// Forward lookup with no service name. It uses the installed resolver if there is one, else
// getaddrinfo, and returns its code unchanged.
int Resolve(const char* node, const addrinfo* hints, addrinfo** result) {
    KVUtilNetResolver resolver = g_Resolver.load();
    return resolver != nullptr ? resolver(node, nullptr, hints, result)
                               : ::getaddrinfo(node, nullptr, hints, result);
}

// Strict dotted quad: four decimal parts of 0..255, leading zeros allowed (inet_pton refuses them).
bool ParseDottedQuad(const std::string& text, uint32_t* address) {
    uint32_t result = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
        size_t start = pos;
        uint32_t value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
            if (value > 255)
                return false;
            ++pos;
        }
        // An empty part, as in "1..2.3" or ".1.2.3", is refused.
        if (pos == start)
            return false;
        result = (result << 8) | value;
    }
    if (pos != text.size())
        return false;
    *address = result;
    return true;
}

} // namespace

KVUtilNetResolver KVUtilNetResolverSet(KVUtilNetResolver resolver) {
    return g_Resolver.exchange(resolver);
}

KVUtilNetNameResolver KVUtilNetNameResolverSet(KVUtilNetNameResolver resolver) {
    return g_NameResolver.exchange(resolver);
}

int KVUtilNetNameInfo(uint32_t address, uint16_t port, std::string* host) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // The host-order address and the port are both stored in network order, as the socket address
    // requires.
    sa.sin_addr.s_addr = htonl(address);
    char name[128] = {};
    KVUtilNetNameResolver resolver = g_NameResolver.load();
    const auto* generic = reinterpret_cast<const sockaddr*>(&sa);
    int rc = resolver != nullptr
                 ? resolver(generic, sizeof(sa), name, sizeof(name), nullptr, 0, NI_NOFQDN)
                 : ::getnameinfo(generic, sizeof(sa), name, sizeof(name), nullptr, 0, NI_NOFQDN);
    // On failure host keeps its value and the resolver's code is passed on.
    if (rc == 0)
        *host = std::string(name, ::strnlen(name, sizeof(name)));
    return rc;
}

std::string KVUtilNetHostLookupByIp(const std::string& ipText) {
    uint32_t address = 0;
    // A text that is no address would otherwise be looked up as 0.0.0.0.
    if (!ParseDottedQuad(ipText, &address))
        return {};
    std::string host;
    // The port only fills the socket address. No service name is asked for, since the service
    // buffer is nullptr.
    if (KVUtilNetNameInfo(address, KV_LOOKUP_PORT, &host) != 0)
        return {};
    return host;
}

bool KVUtilNetHostLookupByName(const std::string& name, std::string* ipText) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    int rc = Resolve(name.c_str(), &hints, &result);
    // One immediate retry with a fresh result pointer. Only a second failure is logged and
    // returned.
    if (rc != 0) {
        result = nullptr;
        rc = Resolve(name.c_str(), &hints, &result);
    }
    if (rc != 0) {
        KVLog(KV_LOG_ERROR, "KVUtilNetHostLookupByName GetAddrInfo Failed. %d\n", rc);
        return false;
    }
    const addrinfo* first = result;
    // The length check guards the sockaddr_in cast below. Once the lookup has succeeded, the list
    // is freed on every return path.
    if (first == nullptr || first->ai_family != AF_INET || first->ai_addr == nullptr ||
        first->ai_addrlen < sizeof(sockaddr_in)) {
        // No usable entry is a failure: the caller would otherwise go on with no address.
        KVLog(KV_LOG_ERROR, "KVUtilNetHostLookupByName failed. No result (this should never happen)\n");
        if (result != nullptr)
            ::freeaddrinfo(result);
        return false;
    }
    char text[22] = {};
    const sockaddr_in* sa = reinterpret_cast<const sockaddr_in*>(first->ai_addr);
    // The text is taken before freeaddrinfo releases the list. If inet_ntop fails, ipText is left
    // unchanged.
    bool ok = ::inet_ntop(AF_INET, &sa->sin_addr, text, sizeof(text)) != nullptr;
    ::freeaddrinfo(result);
    if (ok)
        *ipText = text;
    return ok;
}

uint32_t KVUtilNetIpTextToAddress(const std::string& text) {
    uint32_t address = 0;
    return ParseDottedQuad(text, &address) ? address : 0;
}

std::string KVUtilNetIpAddressToText(uint32_t address) {
    in_addr in{};
    in.s_addr = htonl(address);
    char text[512] = {};
    if (::inet_ntop(AF_INET, &in, text, sizeof(text)) == nullptr) {
        KVLog(KV_LOG_ERROR, "KVNetHostInfo::Initialize InetNtop failed! %d\n", errno);
        return {};
    }
    return text;
}

bool KVUtilNetIpAddressIsLocal(uint32_t address) {
    // Any 127.x.x.x address is rejected before the adapters are listed.
    if ((address >> 24) == 127)
        return false;
    KVNetInterfaceEnumerator enumerator;
    // A failed listing is only logged. The loop then walks whatever count the enumerator reports.
    KVUtilNetAdapterListCheck(enumerator);
    for (uint32_t i = 0; i < enumerator.Count(); ++i) {
        uint32_t ip = 0;
        uint32_t broadcast = 0;
        // An entry whose address or mask cannot be read ends the search with false, and later
        // adapters are not checked.
        if (!KVUtilNetAdapterIpAddressesGet(enumerator, i, &ip, &broadcast))
            return false;
        // The adapter address comes in network order, so it is converted before comparing it with
        // the host-order argument.
        if (ntohl(ip) == address)
            return true;
    }
    return false;
}

bool KVUtilNetHostNameIsLocal(const std::string& name) {
    char host[129] = {};
    // Only 128 bytes are offered to gethostname, so the zeroed 129th byte keeps host terminated
    // even when the name is cut short.
    if (::gethostname(host, 128) != 0)
        return false;
    // A name that holds a NUL is refused, since c_str() would let strcasecmp compare only the part
    // before it.
    return name.find('\0') == std::string::npos && ::strcasecmp(host, name.c_str()) == 0;
}

std::string KVUtilNetSubnetMaskText(uint32_t prefixLength) {
    uint32_t q = prefixLength / 8;
    uint32_t r = prefixLength % 8;
    std::string partial = std::to_string(r != 0 ? 256u - (1u << (8 - r)) : 0u);
    switch (q) {
    case 1:
        return "255." + partial + ".0.0";
    case 2:
        return "255.255." + partial + ".0";
    case 3:
        return "255.255.255." + partial;
    case 4:
        return "255.255.255.255";
    // Prefixes 0 to 7 (q 0) and 40 and above (q 5 or more) give no mask. Every prefix from 32 to
    // 39 gives 255.255.255.255.
    default:
        return {};
    }
}

namespace {

// Address (network order) and broadcast address (host order) of one adapter; false when its prefix
// gives no subnet mask.
bool AdapterIpAddressGet(const KVNetHostName& hostName, uint32_t* ipAddress, uint32_t* broadcastAddress) {
    // The mask goes from prefix length to text and back through inet_pton, which yields it in
    // network order like IpAddress.
    std::string maskText = KVUtilNetSubnetMaskText(hostName.PrefixLength);
    in_addr mask{};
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

} // namespace

bool KVUtilNetAdapterIpAddressesGet(const KVNetInterfaceEnumerator& enumerator, uint32_t index,
                                    uint32_t* ipAddress, uint32_t* broadcastAddress) {
    // No entry at this index is logged and gives false, and the outputs are left unwritten.
    const KVNetHostName* hostName = enumerator.GetAt(index);
    if (hostName == nullptr) {
        KVLog(0x201, "KVNetInterfaceEnumerator::AdapterIpAddressesGet GetAt failed!\n");
        return false;
    }
    if (!AdapterIpAddressGet(*hostName, ipAddress, broadcastAddress)) {
        KVLog(0x201, "KVNetInterfaceEnumerator::AdapterIpAddressesGet PrivateAdapterIpAddressGet failed!\n");
        return false;
    }
    return true;
}

// Only logs. Callers go on with the enumerator whatever its error.
void KVUtilNetAdapterListCheck(const KVNetInterfaceEnumerator& enumerator) {
    if (enumerator.Error() != 0)
        KVLog(KV_LOG_ERROR, "KVNetInterfaceEnumerator getifaddrs failed! %d\n", enumerator.Error());
}
