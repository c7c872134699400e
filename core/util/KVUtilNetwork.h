// Host-name and IPv4 address conversions and local-machine checks. Addresses are 32-bit values
// in host order; texts are UTF-8. Stateless; the lookups block.
#pragma once

#include "platform/KVNetInterfaceEnumerator.h"

#include <cstdint>
#include <string>
#include <sys/socket.h>

struct addrinfo;

// Reverse lookup of a dotted IPv4 text; only the host part for hosts of the local domain.
// Empty when the text is no address or the lookup fails.
std::string KVUtilNetHostLookupByIp(const std::string& ipText);

// The name lookup behind KVUtilNetHostLookupByIp for an address (host order) with the given port:
// 0 with the name (the dotted text when the address has none), else the resolver's EAI_ code.
int KVUtilNetNameInfo(uint32_t address, uint16_t port, std::string* host);

// Forward lookup of a host name to its first IPv4 address as dotted text, retried once at once.
bool KVUtilNetHostLookupByName(const std::string& name, std::string* ipText);

// Dotted-quad text (leading zeros allowed) to an address; 0 when the text is no address.
uint32_t KVUtilNetIpTextToAddress(const std::string& text);

// Dotted text of an address; empty on failure.
std::string KVUtilNetIpAddressToText(uint32_t address);

// True when the address is one of this machine's adapter addresses. Loopback never counts: a
// server on this machine is reached through 127.0.0.1 and must stay addable.
bool KVUtilNetIpAddressIsLocal(uint32_t address);

// True when the name equals this machine's host name, ignoring letter case.
bool KVUtilNetHostNameIsLocal(const std::string& name);

// Dotted subnet mask of a prefix length; empty below 8 and from 40 on.
std::string KVUtilNetSubnetMaskText(uint32_t prefixLength);

// Address (network order) and broadcast address (host order) of the index-th adapter of the list; a
// missing or unusable entry is logged and gives false.
bool KVUtilNetAdapterIpAddressesGet(const KVNetInterfaceEnumerator& enumerator, uint32_t index,
                                    uint32_t* ipAddress, uint32_t* broadcastAddress);

// Logs a failed system listing of the adapters.
void KVUtilNetAdapterListCheck(const KVNetInterfaceEnumerator& enumerator);

// The resolver behind KVUtilNetHostLookupByName, getaddrinfo by default. Its results are released
// with freeaddrinfo, so a replacement must hand out lists that getaddrinfo made. Returns the
// previous one; nullptr restores getaddrinfo.
using KVUtilNetResolver = int (*)(const char* node, const char* service, const struct addrinfo* hints,
                                  struct addrinfo** result);
KVUtilNetResolver KVUtilNetResolverSet(KVUtilNetResolver resolver);

// The reverse resolver behind KVUtilNetNameInfo, getnameinfo by default. Returns the previous one;
// nullptr restores getnameinfo.
using KVUtilNetNameResolver = int (*)(const struct sockaddr* address, socklen_t addressLength, char* host,
                                      socklen_t hostLength, char* service, socklen_t serviceLength,
                                      int flags);
KVUtilNetNameResolver KVUtilNetNameResolverSet(KVUtilNetNameResolver resolver);
