// test-labels: unit
#include "core/net/KVNetInterfaceEnumerator.h"
#include "support/KVTestLog.h"

#include "support/KVTestAdapters.h"
#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace {

// Builds one injected adapter entry from a name, an address text and a prefix length.
KVNetHostName Adapter(const char* name, const char* ip, uint8_t prefix) {
    return KVTestAdapter(name, ip, prefix);
}
using InjectedAdapters = KVTestAdapters;

TEST(KVNetInterfaceEnumerator, AddressAndBroadcastOfInjectedAdapters) {
    // The injected adapters take the place of the system list while adapters is alive. The
    // loopback entry is counted here, although SystemHostNames drops loopback.
    InjectedAdapters adapters({Adapter("lo", "127.0.0.1", 8), Adapter("eth0", "192.168.1.10", 24),
                               Adapter("wlan0", "172.16.5.4", 12), Adapter("tun0", "10.8.0.6", 32)});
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
        ASSERT_TRUE(e.AdapterIpAddressesGet(i, &ip, &broadcast)) << i;
        // The address comes back in network order and the broadcast in host order.
        EXPECT_EQ(ntohl(ip), want[i].ipHost) << i;
        EXPECT_EQ(broadcast, want[i].broadcast) << i;
    }
    EXPECT_EQ(e.GetAt(4), nullptr);
}

TEST(KVNetInterfaceEnumerator, UnusableEntriesAreLogged) {
    // This entry is refused. The two logged lines show the failure passing from the address lookup
    // up to AdapterIpAddressesGet, while index 1, past the end, logs only the GetAt failure.
    InjectedAdapters adapters({Adapter("odd", "10.0.0.1", 4)});
    KVNetInterfaceEnumerator e;
    KVTestLog log;
    uint32_t ip = 0, broadcast = 0;
    EXPECT_FALSE(e.AdapterIpAddressesGet(0, &ip, &broadcast));
    EXPECT_TRUE(log.Contains("KVThreadNetDiscoveryMain::PrivateAdapterIpAddressGet InetPtonA failed!"));
    EXPECT_TRUE(
        log.Contains("KVNetInterfaceEnumerator::AdapterIpAddressesGet PrivateAdapterIpAddressGet failed!\n"));
    log.Clear();
    EXPECT_FALSE(e.AdapterIpAddressesGet(1, &ip, &broadcast));
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{"KVNetInterfaceEnumerator::AdapterIpAddressesGet GetAt failed!\n"});
}

TEST(KVNetInterfaceEnumerator, SystemListHasNoLoopback) {
    for (const KVNetHostName& h : KVNetInterfaceEnumerator::SystemHostNames()) {
        EXPECT_NE(ntohl(h.IpAddress) >> 24, 127u) << h.AdapterName;
        EXPECT_LE(h.PrefixLength, 32u) << h.AdapterName;
    }
    // After SourceSet with an empty list, a new enumerator counts as many entries as the system
    // list holds.
    KVNetInterfaceEnumerator::SourceSet({});
    EXPECT_EQ(KVNetInterfaceEnumerator().Count(), KVNetInterfaceEnumerator::SystemHostNames().size());
}

} // namespace
