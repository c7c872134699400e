// test-labels: unit
#include "platform/KVNetInterfaceEnumerator.h"

#include "support/KVTestAdapters.h"
#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace {

// The injected two-entry list is indexed from zero, so index 1 is its second entry and index 2,
// one past the end, yields nullptr.
TEST(KVNetInterfaceEnumerator, InjectedListReplacesTheSystemsUntilReset) {
    {
        KVTestAdapters adapters(
            {KVTestAdapter("eth0", "192.168.1.10", 24), KVTestAdapter("tun0", "10.8.0.6", 32)});
        KVNetInterfaceEnumerator e;
        ASSERT_EQ(e.Count(), 2u);
        EXPECT_EQ(e.GetAt(1)->AdapterName, "tun0");
        EXPECT_EQ(e.GetAt(2), nullptr);
        EXPECT_EQ(e.Error(), 0);
    }
    // Once the adapters object is destroyed, a new enumerator counts the system's own list again.
    EXPECT_EQ(KVNetInterfaceEnumerator().Count(), KVNetInterfaceEnumerator::SystemHostNames().size());
}

TEST(KVNetInterfaceEnumerator, SystemListHasNoLoopback) {
    for (const KVNetHostName& h : KVNetInterfaceEnumerator::SystemHostNames()) {
        // Shifting the host-order address right by 24 leaves its first octet, and 127 would mean
        // loopback.
        EXPECT_NE(ntohl(h.IpAddress) >> 24, 127u) << h.AdapterName;
        EXPECT_LE(h.PrefixLength, 32u) << h.AdapterName;
    }
    // An empty injected list is no injection: the enumerator still reports the system's entries.
    KVNetInterfaceEnumerator::SourceSet({});
    EXPECT_EQ(KVNetInterfaceEnumerator().Count(), KVNetInterfaceEnumerator::SystemHostNames().size());
}

} // namespace
