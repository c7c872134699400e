// The machine's IPv4 adapters (up, not loopback), from getifaddrs. Tests replace the source.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
    // The errno of a failed system listing (the list is then empty), else 0.
    int Error() const { return m_Error; }

    // The adapters as the system lists them now: IPv4, up, not loopback. A failure gives an empty
    // list and its errno in *error.
    static std::vector<KVNetHostName> SystemHostNames(int* error = nullptr);

    // Replaces where adapter lists come from; an empty function restores the system's list.
    // Returns the previous source (empty when it was the system's).
    static Source SourceSet(Source source);

private:
    std::vector<KVNetHostName> m_HostNames;
    int m_Error = 0;
};
