// The machine's IPv4 adapters (up, not loopback), from getifaddrs. Tests replace the source.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class KVNetInterface;

// One IPv4 address of an adapter.
struct KVNetHostName {
    std::string AdapterName;
    uint32_t IpAddress = 0; // network byte order
    uint8_t PrefixLength = 0;
};

class KVNetInterfaceEnumerator {
public:
    using Source = std::function<std::vector<KVNetHostName>()>;

    // Takes the adapter list of this moment.
    KVNetInterfaceEnumerator();

    uint32_t Count() const { return static_cast<uint32_t>(m_HostNames.size()); }
    // Null past the end.
    const KVNetHostName* GetAt(uint32_t index) const;

    // Address (network order) and broadcast address (host order) of the index-th adapter; a
    // missing or unusable entry is logged and gives false.
    bool AdapterIpAddressesGet(uint32_t index, uint32_t* ipAddress, uint32_t* broadcastAddress) const;

    // A bound, broadcast-enabled discovery adapter for the index-th entry; null past the end or when
    // the entry is unusable or its socket fails (logged).
    std::unique_ptr<KVNetInterface> NetInterfaceCreate(uint32_t index) const;

    // Address (network order) and broadcast address (host order) of one adapter; false when its
    // prefix gives no subnet mask.
    static bool PrivateAdapterIpAddressGet(const KVNetHostName& hostName, uint32_t* ipAddress,
                                           uint32_t* broadcastAddress);

    // The adapters as the system lists them now: IPv4, up, not loopback.
    static std::vector<KVNetHostName> SystemHostNames();

    // Replaces where adapter lists come from; an empty function restores the system's list.
    // Returns the previous source (empty when it was the system's).
    static Source SourceSet(Source source);

private:
    std::vector<KVNetHostName> m_HostNames;
};
