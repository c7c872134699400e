// test-labels: unit
#include "core/discovery/KVListDiscovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kIp1 = 0xC0A80105; // 192.168.1.5
constexpr uint32_t kIp2 = 0xC0A80106;

// Builds an answer with a default port and OS code; the sender's address goes to AnswerApply
// separately.
KVDiscoveryAnswer Answer(const std::string& name, uint32_t flags = 0, uint16_t port = 28252,
                         uint32_t os = 8) {
    KVDiscoveryAnswer a;
    a.ServerName = name;
    a.Port = port;
    a.Flags = flags;
    a.OsCode = os;
    return a;
}

// One step of a case: an answer from an address, or some ageing steps.
struct Step {
    std::string name; // empty: age
    uint32_t ip = 0;
    uint32_t flags = 0;
    int ages = 0;
};

// One expected entry, in the order DiscoveredCopy returns them.
struct Want {
    std::string name;
    uint32_t ip;
    uint32_t flags;
    int ttl;
};

struct AnswerCase {
    const char* what;
    std::vector<Step> steps;
    std::vector<Want> want;
};

Step Age(int n) {
    return Step{"", 0, 0, n};
}

// As the cases expect, a new entry starts at 20. An answer adds 5 to a lifetime below 16 and
// leaves 16 or more alone. So 20 aged 5 is 15 and goes back to 20, while 20 aged 10 is 10 and
// comes to 15. Entries match on exact name and address together. An answer replaces the flags:
// 0x08 aged 8 stands at 12, then becomes 17 with flags 0x10.
TEST(KVListDiscovery, AnswerRules) {
    const AnswerCase cases[] = {
        {"new server", {{"A", kIp1}}, {{"A", kIp1, 0, 20}}},
        {"15 gains 5", {{"A", kIp1}, Age(5), {"A", kIp1}}, {{"A", kIp1, 0, 20}}},
        {"16 stays", {{"A", kIp1}, Age(4), {"A", kIp1}}, {{"A", kIp1, 0, 16}}},
        {"10 gains 5 once", {{"A", kIp1}, Age(10), {"A", kIp1}}, {{"A", kIp1, 0, 15}}},
        {"same name, other address", {{"A", kIp1}, {"A", kIp2}}, {{"A", kIp1, 0, 20}, {"A", kIp2, 0, 20}}},
        {"same address, other name", {{"A", kIp1}, {"B", kIp1}}, {{"A", kIp1, 0, 20}, {"B", kIp1, 0, 20}}},
        {"names match exactly", {{"srv", kIp1}, {"SRV", kIp1}}, {{"srv", kIp1, 0, 20}, {"SRV", kIp1, 0, 20}}},
        {"flags change keeps lifetime rule",
         {{"A", kIp1, 0}, Age(2), {"A", kIp1, 0x18}},
         {{"A", kIp1, 0x18, 18}}},
        {"flags change below 16", {{"A", kIp1, 0x08}, Age(8), {"A", kIp1, 0x10}}, {{"A", kIp1, 0x10, 17}}},
    };
    for (const AnswerCase& c : cases) {
        KVListDiscovery list;
        for (const Step& s : c.steps) {
            if (s.name.empty())
                for (int i = 0; i < s.ages; ++i)
                    list.Age();
            else
                list.AnswerApply(Answer(s.name, s.flags), s.ip);
        }
        const std::vector<KVDiscoveryEntry> got = list.DiscoveredCopy();
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Name, c.want[i].name) << c.what;
            EXPECT_EQ(got[i].IpAddress, c.want[i].ip) << c.what;
            EXPECT_EQ(got[i].Flags, c.want[i].flags) << c.what;
            EXPECT_EQ(got[i].TimeToLive, c.want[i].ttl) << c.what;
        }
    }
}

TEST(KVListDiscovery, NewEntryTakesPortAndOsText) {
    KVListDiscovery list;
    list.AnswerApply(Answer("A", 0x10, 5000, 8), kIp1);
    const std::vector<KVDiscoveryEntry> got = list.DiscoveredCopy();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Port, 5000);
    // OsText comes from the OS code through the table that OsTextTable checks.
    EXPECT_EQ(got[0].OsText, "(Windows 10)");
}

TEST(KVListDiscovery, SilentServerIsGoneAfterTwentySteps) {
    KVListDiscovery list;
    list.AnswerApply(Answer("A"), kIp1);
    // Each Age takes one from the lifetime: 20 less 19 leaves 1, and the twentieth step removes
    // the entry.
    for (int i = 0; i < 19; ++i)
        list.Age();
    ASSERT_EQ(list.DiscoveredCopy().size(), 1u);
    EXPECT_EQ(list.DiscoveredCopy()[0].TimeToLive, 1);
    list.Age();
    EXPECT_TRUE(list.DiscoveredCopy().empty());
}

// After ten steps all four entries stand at 10, and C is raised to 15. The next ten steps bring A,
// B and D to 0 together. A pass that skipped the entry after a removed one would leave B behind at
// 1.
TEST(KVListDiscovery, AgeingExaminesEntriesAfterARemovedOne) {
    KVListDiscovery list;
    list.AnswerApply(Answer("A"), kIp1);
    list.AnswerApply(Answer("B"), kIp1);
    list.AnswerApply(Answer("C"), kIp1);
    list.AnswerApply(Answer("D"), kIp1);
    for (int i = 0; i < 10; ++i)
        list.Age();
    list.AnswerApply(Answer("C"), kIp1); // 10 -> 15
    for (int i = 0; i < 10; ++i)
        list.Age();
    const std::vector<KVDiscoveryEntry> got = list.DiscoveredCopy();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Name, "C");
    EXPECT_EQ(got[0].TimeToLive, 5);
}

TEST(KVListDiscovery, FloodOfDistinctNamesStaysBoundedByAgeing) {
    constexpr size_t kPerPass = 50;
    KVListDiscovery list;
    size_t most = 0;
    uint32_t serial = 0;
    for (int pass = 0; pass < 60; ++pass) {
        for (size_t i = 0; i < kPerPass; ++i)
            list.AnswerApply(Answer("flood-" + std::to_string(serial++)), kIp1);
        list.Age();
        most = std::max(most, list.DiscoveredCopy().size());
    }
    // Each pass's names are aged once in their own pass and are gone at their twentieth Age. So
    // after a pass only the latest 19 passes' names remain: 19 × 50. Twenty more steps then empty
    // the list.
    EXPECT_EQ(most, 19 * kPerPass);
    for (int pass = 0; pass < 20; ++pass)
        list.Age();
    EXPECT_TRUE(list.DiscoveredCopy().empty());
}

TEST(KVListDiscovery, OsTextTable) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, ""},
        {1, "(Windows Server 2008 R2)"},
        {2, "(Windows 7)"},
        {5, "(Windows Server 2012 R2)"},
        {8, "(Windows 10)"},
        {9, "(Windows Server 2022)"},
        {10, "(Windows 11)"},
        {11, ""},
        {200, ""},
        {0xFFFFFFFF, ""},
    };
    // Codes past the table's end, up to the largest uint32_t, give empty text, just as 0 does.
    for (const auto& [code, text] : cases)
        EXPECT_EQ(KVDiscoveryEntry::OsTextGet(code), text) << code;
}

TEST(KVListDiscovery, UnicastTargetsAndSnapshot) {
    KVListDiscovery list;
    list.UnicastTargetAdd(KVDiscoveryEntry("manual", kIp1, 28252, 0, 0));
    list.UnicastTargetAdd(KVDiscoveryEntry("auto", kIp2, 28252, 0, 0));
    KVDiscoveryEntry e;
    ASSERT_TRUE(list.UnicastTargetGetAt(1, e));
    EXPECT_EQ(e.Name, "auto");
    EXPECT_EQ(e.IpAddress, kIp2);
    // Index 2 is past the two targets, so the call returns false.
    EXPECT_FALSE(list.UnicastTargetGetAt(2, e));

    list.AnswerApply(Answer("A"), kIp1);
    // The snapshot changes only at SnapshotUpdate, not at AnswerApply.
    EXPECT_TRUE(list.SnapshotGet().empty());
    list.SnapshotUpdate();
    ASSERT_EQ(list.SnapshotGet().size(), 1u);
    list.Age();
    EXPECT_EQ(list.SnapshotGet()[0].TimeToLive, 20); // the snapshot is the page's own copy
}

} // namespace
