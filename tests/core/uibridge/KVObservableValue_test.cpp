// test-labels: unit
#include "core/uibridge/KVObservableValue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(KVObservableValue, TextForms) {
    struct Case {
        KVIpv4SocketAddress address;
        const char* text;
    };
    const Case cases[] = {
        {{0x0A000005, 28252}, "10.0.0.5:28252"},
        {{0, 0}, "0.0.0.0:0"},
        {{0xC0A80114, 28252}, "192.168.1.20:28252"},
        {{0xFFFFFFFF, 65535}, "255.255.255.255:65535"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVObservableText(c.address), c.text);
    EXPECT_EQ(KVObservableText(uint64_t{18446744073709551615u}), "18446744073709551615");
    EXPECT_EQ(KVObservableText(uint32_t{0}), "0");
    EXPECT_EQ(KVObservableText(uint32_t{1920}), "1920");
}

TEST(KVObservableValue, SubscriptionSemantics) {
    KVObservableValue<KVIpv4SocketAddress> value;
    value.Notify("nobody listens");

    std::vector<std::string> first;
    std::vector<std::string> second;
    value.Subscribe([&](const std::string& t) { first.push_back(t); });
    value.Subscribe([&](const std::string& t) { second.push_back(t); });
    value.Set({0x7F000001, 28252});
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second, std::vector<std::string>{"127.0.0.1:28252"});
    EXPECT_EQ(value.Get(), (KVIpv4SocketAddress{0x7F000001, 28252}));

    value.Unsubscribe();
    value.Set({1, 2});
    EXPECT_EQ(second.size(), 1u);

    KVObservableValue<KVIpv4SocketAddress> fresh;
    std::vector<std::string> got;
    fresh.SubscribeAndNotify([&](const std::string& t) { got.push_back(t); });
    EXPECT_EQ(got, std::vector<std::string>{"0.0.0.0:0"});

    KVObservableValue<uint64_t> count;
    count.Set(41);
    count.SubscribeAndNotify([&](const std::string& t) { got.push_back(t); });
    count.Set(42);
    EXPECT_EQ(got, (std::vector<std::string>{"0.0.0.0:0", "41", "42"}));
}

TEST(KVObservableValue, SubscriberMayCallBackIn) {
    KVObservableValue<uint32_t> value;
    int calls = 0;
    value.Subscribe([&](const std::string&) {
        ++calls;
        value.Unsubscribe();
        (void)value.Get();
    });
    value.Set(1);
    value.Set(2);
    EXPECT_EQ(calls, 1);
}

} // namespace
