// test-labels: unit
#include "core/settings/KVAutoConnectIpList.h"
#include "core/settings/KVSettings.h"
#include "support/KVTestSettings.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Items = std::vector<std::string>;

TEST(KVAutoConnectIpList, GetInstanceIsOneObject) {
    EXPECT_EQ(&KVAutoConnectIpList::GetInstance(), &KVAutoConnectIpList::GetInstance());
}

// Load appends the stored text split at '|': a trailing empty piece is dropped but inner ones
// stay, "|" gives one empty item, an empty or absent value gives none, and loading twice gives the
// list twice.
TEST(KVAutoConnectIpList, Load) {
    struct Case {
        std::optional<std::string> stored;
        int loads;
        Items items;
    };
    const Case cases[] = {
        {"192.168.0.10|10.0.0.5|", 1, {"192.168.0.10", "10.0.0.5"}},
        {"a|b", 1, {"a", "b"}},
        {"a||b", 1, {"a", "", "b"}},
        {"|", 1, {""}},
        {"", 1, {}},
        {std::nullopt, 1, {}},
        {"a|b|", 2, {"a", "b", "a", "b"}},
    };
    KVAutoConnectIpList& list = KVAutoConnectIpList::GetInstance();
    for (const Case& c : cases) {
        KVTestSettings settings;
        if (c.stored)
            settings.WriteFile(nlohmann::json({{"AutomaticConnectIpList", *c.stored}}).dump());
        // The list is filled and advanced before Clear, so each case also checks that Clear resets
        // the index and Load leaves it at 0.
        list.Clear();
        list.Add("x");
        std::string skipped;
        list.Next(skipped);
        list.Clear();
        for (int i = 0; i < c.loads; ++i)
            list.Load();
        EXPECT_EQ(list.Items(), c.items) << c.stored.value_or("(absent)");
        EXPECT_EQ(list.Index(), 0);
    }
    list.Clear();
}

// An empty list returns false without touching out; with a and b, Next gives a, b, then one false,
// then starts again at a.
TEST(KVAutoConnectIpList, NextEndsEachPassWithOneFalse) {
    KVAutoConnectIpList& list = KVAutoConnectIpList::GetInstance();
    list.Clear();
    std::string out = "untouched";
    EXPECT_FALSE(list.Next(out));
    EXPECT_EQ(list.Index(), 0);
    EXPECT_EQ(out, "untouched");

    list.Add("a");
    list.Add("b");
    const std::optional<std::string> pass[] = {"a", "b", std::nullopt, "a"};
    for (const auto& expected : pass) {
        bool got = list.Next(out);
        EXPECT_EQ(got, expected.has_value());
        if (expected) {
            EXPECT_EQ(out, *expected);
        }
    }
    list.Clear();
    EXPECT_TRUE(list.Items().empty());
    EXPECT_EQ(list.Index(), 0);
}

// Saving writes each item followed by '|', so an empty list stores "" and an empty first item
// stores a leading '|'; loading that text back yields the same items.
TEST(KVAutoConnectIpList, SaveAndLoadBack) {
    struct Case {
        Items items;
        const char* text;
    };
    const Case cases[] = {{{"a", "b"}, "a|b|"}, {{}, ""}, {{"", "10.0.0.1"}, "|10.0.0.1|"}};
    KVAutoConnectIpList& list = KVAutoConnectIpList::GetInstance();
    for (const Case& c : cases) {
        KVTestSettings settings;
        list.Clear();
        for (const std::string& item : c.items)
            list.Add(item);
        KVSettings::AutoConnectIpAddresList(list);
        EXPECT_EQ(settings.Stored()["AutomaticConnectIpList"], c.text);
        list.Clear();
        list.Load();
        EXPECT_EQ(list.Items(), c.items);
    }
    // The list is one shared object, so it is cleared for the tests that follow.
    list.Clear();
}

} // namespace
