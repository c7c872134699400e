/*
 * Builds discovery entries, turning the server's numeric OS code into a display text from a fixed
 * table when the entry is made.
 */
#include "core/discovery/KVDiscoveryEntry.h"

#include <array>
#include <utility>

KVDiscoveryEntry::KVDiscoveryEntry(std::string name, uint32_t ip, uint16_t port, uint32_t flags,
                                   uint32_t osCode)
    : Name(std::move(name)), IpAddress(ip), Port(port), Flags(flags), OsText(OsTextGet(osCode)) {}

std::string KVDiscoveryEntry::OsTextGet(uint32_t osCode) {
    static constexpr std::array<const char*, 10> texts = {
        "(Windows Server 2008 R2)", "(Windows 7)",   "(Windows Server 2012)", "(Windows 8)",
        "(Windows Server 2012 R2)", "(Windows 8.1)", "(Windows Server 2016)", "(Windows 10)",
        "(Windows Server 2022)",    "(Windows 11)",
    };
    // The code comes from the network: anything outside the table is unknown.
    if (osCode < 1 || osCode > texts.size())
        return {};
    // Codes are 1-based: code 1 gives the table's first text and code 10 its last, while 0 and 11
    // or above have already returned empty.
    return texts[osCode - 1];
}
