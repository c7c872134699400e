// test-labels: unit
#include "core/util/KVUtilNetwork.h"
#include "platform/KVNetInterfaceEnumerator.h"
#include "support/KVTestLog.h"

#include "support/KVTestAdapters.h"
#include <arpa/inet.h>
#include <cctype>
#include <cstdio>

#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

namespace {

TEST(KVUtilNetwork, SubnetMaskText) {
    struct Case {
        uint32_t prefix;
        const char* text;
    };
    // Prefixes below 8 and from 40 up give empty text, while 33 to 39 clamp to all ones. For
    // example, 20 gives twenty one-bits, which is 255.255.240.0.
    const Case cases[] = {{0, ""},
                          {4, ""},
                          {7, ""},
                          {8, "255.0.0.0"},
                          {12, "255.240.0.0"},
                          {16, "255.255.0.0"},
                          {20, "255.255.240.0"},
                          {24, "255.255.255.0"},
                          {30, "255.255.255.252"},
                          {31, "255.255.255.254"},
                          {32, "255.255.255.255"},
                          {33, "255.255.255.255"},
                          {39, "255.255.255.255"},
                          {40, ""},
                          {4294967295u, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(KVUtilNetSubnetMaskText(c.prefix), c.text) << c.prefix;
}

TEST(KVUtilNetwork, TextToAddress) {
    struct Case {
        const char* text;
        uint32_t address;
    };
    const Case cases[] = {{"192.168.0.1", 0xC0A80001},
                          {"192.168.001.020", 0xC0A80114},
                          {"192.168.001.20", 0xC0A80114},
                          {"255.255.255.255", 0xFFFFFFFF},
                          {"0.0.0.0", 0},
                          {"010.0.0.1", 0x0A000001},
                          {"256.1.1.1", 0},
                          {"1.2.3.256", 0},
                          {"1.2.3", 0},
                          {"1.2.3.4.5", 0},
                          {" 1.2.3.4", 0},
                          {"1.2.3.4 ", 0},
                          {"1.2..4", 0},
                          {"1.2.3.", 0},
                          {"+1.2.3.4", 0},
                          {"0x1.2.3.4", 0},
                          {"99999999999.1.1.1", 0},
                          {"myhost", 0},
                          {"abc", 0},
                          {"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(KVUtilNetIpTextToAddress(c.text), c.address) << '"' << c.text << '"';
    // The full string length is checked, so a trailing NUL inside the std::string makes the text
    // invalid.
    EXPECT_EQ(KVUtilNetIpTextToAddress(std::string("1.2.3.4\0", 8)), 0u);
}

TEST(KVUtilNetwork, AddressToText) {
    struct Case {
        uint32_t address;
        const char* text;
    };
    const Case cases[] = {{0xC0A80001, "192.168.0.1"},
                          {0, "0.0.0.0"},
                          {0xFFFFFFFF, "255.255.255.255"},
                          {0x7F000001, "127.0.0.1"}};
    // Each pair is checked in both directions, so text and address round-trip.
    for (const Case& c : cases) {
        EXPECT_EQ(KVUtilNetIpAddressToText(c.address), c.text);
        EXPECT_EQ(KVUtilNetIpTextToAddress(c.text), c.address);
    }
}

TEST(KVUtilNetwork, HostNameIsLocalIgnoresCase) {
    char host[256] = {};
    // Passing one less than the buffer size, into a zeroed buffer, keeps a terminating NUL even if
    // the name is truncated.
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    std::string upper = host, lower = host;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(KVUtilNetHostNameIsLocal(host));
    EXPECT_TRUE(KVUtilNetHostNameIsLocal(upper));
    EXPECT_TRUE(KVUtilNetHostNameIsLocal(lower));
    // The match covers the whole name: an extra trailing character, a foreign name or an empty
    // string is not local.
    EXPECT_FALSE(KVUtilNetHostNameIsLocal(std::string(host) + "x"));
    EXPECT_FALSE(KVUtilNetHostNameIsLocal("not-this-host.invalid"));
    EXPECT_FALSE(KVUtilNetHostNameIsLocal(""));
}

// Fake resolvers: fail a given number of times, then answer with a fixed address.
int g_Calls = 0;
// g_Calls counts resolver calls and is reset by ResolverGuard; g_Failures is how many first calls
// fail before the resolver answers.
int g_Failures = 0;

// Checks that the lookup asks for IPv4 TCP stream addresses. It fails with EAI_AGAIN for the first
// g_Failures calls, then resolves a fixed numeric literal. AI_NUMERICHOST keeps that real
// getaddrinfo call off the network.
int FlakyResolver(const char*, const char*, const addrinfo* hints, addrinfo** result) {
    ++g_Calls;
    EXPECT_EQ(hints->ai_family, AF_INET);
    EXPECT_EQ(hints->ai_socktype, SOCK_STREAM);
    EXPECT_EQ(hints->ai_protocol, IPPROTO_TCP);
    if (g_Calls <= g_Failures)
        return EAI_AGAIN;
    addrinfo numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return getaddrinfo("10.20.30.40", nullptr, &numeric, result);
}

// Reports success but returns no address list, an edge case the lookup must treat as failure.
int EmptyResolver(const char*, const char*, const addrinfo*, addrinfo** result) {
    ++g_Calls;
    *result = nullptr;
    return 0;
}

class ResolverGuard {
public:
    // Resets the call counter and installs the resolver; the destructor installs nullptr again
    // when the guard leaves scope.
    explicit ResolverGuard(KVUtilNetResolver r) {
        g_Calls = 0;
        KVUtilNetResolverSet(r);
    }
    ~ResolverGuard() { KVUtilNetResolverSet(nullptr); }
};

TEST(KVUtilNetwork, LookupByNameRetriesOnce) {
    struct Case {
        int failures;
        bool ok;
        int calls;
    };
    // With no failure, one call succeeds. With one failure, the single retry succeeds on call two.
    // With two or more failures, the lookup stops after two calls, logs EAI_AGAIN and leaves the
    // output text as it was.
    const Case cases[] = {{0, true, 1}, {1, true, 2}, {2, false, 2}, {5, false, 2}};
    for (const Case& c : cases) {
        ResolverGuard guard(FlakyResolver);
        g_Failures = c.failures;
        KVTestLog log;
        std::string text = "unchanged";
        EXPECT_EQ(KVUtilNetHostLookupByName("server.example", &text), c.ok) << c.failures;
        EXPECT_EQ(g_Calls, c.calls) << c.failures;
        EXPECT_EQ(text, c.ok ? "10.20.30.40" : "unchanged") << c.failures;
        std::vector<std::string> want;
        if (!c.ok)
            want.push_back("KVUtilNetHostLookupByName GetAddrInfo Failed. " + std::to_string(EAI_AGAIN) +
                           "\n");
        EXPECT_EQ(log.Messages(), want) << c.failures;
    }
}

TEST(KVUtilNetwork, LookupByNameWithEmptyResultFails) {
    ResolverGuard guard(EmptyResolver);
    KVTestLog log;
    std::string text;
    EXPECT_FALSE(KVUtilNetHostLookupByName("server.example", &text));
    EXPECT_TRUE(text.empty());
    // A success code with an empty result counts as failure, and the output text stays empty.
    EXPECT_TRUE(log.Contains("KVUtilNetHostLookupByName failed. No result (this should never happen)\n"));
}

// Names the address it is asked about after its port, or fails with EAI_NONAME for 10.0.0.9.
int PortNamingResolver(const sockaddr* address, socklen_t, char* host, socklen_t hostLength, char*, socklen_t,
                       int flags) {
    ++g_Calls;
    EXPECT_EQ(flags, NI_NOFQDN);
    // The cast assumes an IPv4 socket address; the port and address are converted from network
    // byte order before use.
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (ntohl(in->sin_addr.s_addr) == 0x0A000009)
        return EAI_NONAME;
    std::snprintf(host, hostLength, "port-%u", static_cast<unsigned>(ntohs(in->sin_port)));
    return 0;
}

TEST(KVUtilNetwork, ReverseLookupsGoThroughTheInjectedResolver) {
    g_Calls = 0;
    KVUtilNetNameResolverSet(PortNamingResolver);
    // The name encodes the port the lookup passed, which shows the by-IP lookup fills in port
    // 28252.
    EXPECT_EQ(KVUtilNetHostLookupByIp("10.0.0.8"), "port-28252");
    EXPECT_EQ(KVUtilNetHostLookupByIp("10.0.0.9"), "");
    // No lookup for a text that is no address.
    EXPECT_EQ(KVUtilNetHostLookupByIp("10.0.0"), "");
    // Only two calls happen, because "10.0.0" never parses as an address and so reaches no
    // resolver.
    EXPECT_EQ(g_Calls, 2);
    std::string host = "unchanged";
    // KVUtilNetNameInfo takes a host-order address and a port; on failure it returns the
    // resolver's code and leaves host untouched.
    EXPECT_EQ(KVUtilNetNameInfo(0x0A000009, 1, &host), EAI_NONAME);
    EXPECT_EQ(host, "unchanged");
    EXPECT_EQ(KVUtilNetNameInfo(0x0A000008, 7, &host), 0);
    EXPECT_EQ(host, "port-7");
    // Setting nullptr returns the resolver that was installed, which also clears the fake for
    // later tests.
    EXPECT_EQ(KVUtilNetNameResolverSet(nullptr), &PortNamingResolver);
}

TEST(KVUtilNetwork, RealLookups) {
    std::string text;
    // Uses the system resolver and expects localhost to resolve to 127.0.0.1.
    EXPECT_TRUE(KVUtilNetHostLookupByName("localhost", &text));
    EXPECT_EQ(text, "127.0.0.1");
    EXPECT_FALSE(KVUtilNetHostLookupByIp("127.0.0.1").empty());
    EXPECT_EQ(KVUtilNetHostLookupByIp("abc"), "");
    EXPECT_EQ(KVUtilNetHostLookupByIp(""), "");
}

// Builds an injected adapter named "test" with the given address and prefix length.
KVNetHostName Adapter(const char* ip, uint8_t prefix) {
    return KVTestAdapter("test", ip, prefix);
}
using InjectedAdapters = KVTestAdapters;

TEST(KVUtilNetwork, IpAddressIsLocalWithInjectedAdapters) {
    InjectedAdapters adapters(
        {Adapter("127.0.0.1", 8), Adapter("192.168.1.10", 24), Adapter("10.1.2.3", 16)});
    struct Case {
        uint32_t address;
        bool local;
    };
    // Loopback stays a valid server target even when listed as an adapter.
    const Case cases[] = {{0xC0A8010A, true},  {0x0A010203, true}, {0x7F000001, false}, {0x7F000002, false},
                          {0xC0A8010B, false}, {0, false},         {0xC0A801FF, false}};
    for (const Case& c : cases)
        EXPECT_EQ(KVUtilNetIpAddressIsLocal(c.address), c.local) << std::hex << c.address;
}

TEST(KVUtilNetwork, IpAddressIsLocalStopsAtUnusableAdapter) {
    // The /4 adapter comes first and cannot be used. The check stops there and returns false, even
    // though the second adapter holds the address asked about.
    InjectedAdapters adapters({Adapter("10.0.0.1", 4), Adapter("192.168.1.10", 24)});
    KVTestLog log;
    EXPECT_FALSE(KVUtilNetIpAddressIsLocal(0xC0A8010A));
    EXPECT_TRUE(
        log.Contains("KVNetInterfaceEnumerator::AdapterIpAddressesGet PrivateAdapterIpAddressGet failed!\n"));
}

TEST(KVUtilNetwork, IpAddressIsLocalOnThisMachine) {
    // Loopback is not local even on a real machine. Every system adapter with a prefix of 8 or
    // more must report its own address as local; IpAddress is in network order, hence the ntohl.
    EXPECT_FALSE(KVUtilNetIpAddressIsLocal(0x7F000001));
    for (const KVNetHostName& h : KVNetInterfaceEnumerator::SystemHostNames()) {
        if (h.PrefixLength >= 8) {
            EXPECT_TRUE(KVUtilNetIpAddressIsLocal(ntohl(h.IpAddress))) << h.AdapterName;
        }
    }
}

TEST(KVUtilNetwork, AdapterAddressAndBroadcastOfInjectedAdapters) {
    KVTestAdapters adapters({KVTestAdapter("lo", "127.0.0.1", 8), KVTestAdapter("eth0", "192.168.1.10", 24),
                             KVTestAdapter("wlan0", "172.16.5.4", 12),
                             KVTestAdapter("tun0", "10.8.0.6", 32)});
    KVNetInterfaceEnumerator e;
    ASSERT_EQ(e.Count(), 4u);
    struct Want {
        uint32_t ipHost;
        uint32_t broadcast;
    };
    const Want want[] = {{0x7F000001, 0x7FFFFFFF},
                         {0xC0A8010A, 0xC0A801FF},
                         {0xAC100504, 0xAC1FFFFF},
                         {0x0A080006, 0x0A080006}};
    for (uint32_t i = 0; i < e.Count(); ++i) {
        uint32_t ip = 0, broadcast = 0;
        ASSERT_TRUE(KVUtilNetAdapterIpAddressesGet(e, i, &ip, &broadcast)) << i;
        EXPECT_EQ(ntohl(ip), want[i].ipHost) << i;
        EXPECT_EQ(broadcast, want[i].broadcast) << i;
    }
    // Asking for an index past the last adapter returns nullptr.
    EXPECT_EQ(e.GetAt(4), nullptr);
}

TEST(KVUtilNetwork, AdapterUnusableEntriesAreLogged) {
    KVTestAdapters adapters({KVTestAdapter("odd", "10.0.0.1", 4)});
    KVNetInterfaceEnumerator e;
    KVTestLog log;
    uint32_t ip = 0, broadcast = 0;
    // The /4 adapter fails the address step and logs two messages, one from the inner step and one
    // from AdapterIpAddressesGet.
    EXPECT_FALSE(KVUtilNetAdapterIpAddressesGet(e, 0, &ip, &broadcast));
    EXPECT_TRUE(log.Contains("KVThreadNetDiscoveryMain::PrivateAdapterIpAddressGet InetPtonA failed!"));
    EXPECT_TRUE(
        log.Contains("KVNetInterfaceEnumerator::AdapterIpAddressesGet PrivateAdapterIpAddressGet failed!\n"));
    log.Clear();
    // Index 1 is past the only adapter, so the lookup fails at GetAt and logs only that message.
    EXPECT_FALSE(KVUtilNetAdapterIpAddressesGet(e, 1, &ip, &broadcast));
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{"KVNetInterfaceEnumerator::AdapterIpAddressesGet GetAt failed!\n"});
}

} // namespace
