// test-labels: unit
#include "core/settings/KVSettings.h"
#include "core/util/KVUtilIpKey.h"
#include "support/KVTestSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace {

// Points XDG_DATA_HOME into the test settings directory so that protect.key is created there.
// TearDown restores the earlier value, or unsets the variable.
class KVUtilIpKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_DATA_HOME");
        if (old)
            m_OldData = old;
        ::setenv("XDG_DATA_HOME", (m_Settings.Directory() + "/data").c_str(), 1);
    }
    void TearDown() override {
        if (m_OldData)
            ::setenv("XDG_DATA_HOME", m_OldData->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

    // Returns the stored addresses in order, taking the text before the first ':' of each entry.
    // An entry with no ':' is returned whole, because find yields npos.
    static std::vector<std::string> Addresses() {
        std::vector<std::string> out;
        for (const std::string& item : KVUtilIpKeyListSplit(KVSettings::IpKeyGet()))
            out.push_back(item.substr(0, item.find(':')));
        return out;
    }
    // Returns the decrypted key, or the marker "<absent>" when KVUtilIpKeyGet reports no usable
    // entry.
    static std::string Get(const std::string& address) {
        KVSecret key;
        return KVUtilIpKeyGet(address, key) ? std::string(key.View()) : "<absent>";
    }

    KVTestSettings m_Settings;
    std::optional<std::string> m_OldData;
};

TEST_F(KVUtilIpKeyTest, StoresEncryptedAndKeepsFourOldestFirst) {
    KVUtilIpKeySet("3232235521", "A1B2C3D4");
    EXPECT_EQ(Addresses(), std::vector<std::string>{"3232235521"});
    // The stored setting must not contain the plain password, only an encrypted form.
    EXPECT_EQ(KVSettings::IpKeyGet().find("A1B2C3D4"), std::string::npos);
    EXPECT_EQ(Get("3232235521"), "A1B2C3D4");

    struct stat st {};
    ASSERT_EQ(::stat((m_Settings.Directory() + "/data/korvantis/protect.key").c_str(), &st), 0);
    // Only the permission bits are compared, so the key file must be readable and writable by its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    for (const char* a : {"2", "3", "4", "5"})
        KVUtilIpKeySet(a, KVSecret(std::string("K") + a));
    // Five addresses were set but only four remain: the store holds at most four and drops the
    // oldest, 3232235521.
    EXPECT_EQ(Addresses(), (std::vector<std::string>{"2", "3", "4", "5"}));

    // A known address keeps its first password.
    KVUtilIpKeySet("3", "OTHER");
    EXPECT_EQ(Get("3"), "K3");
    EXPECT_EQ(Addresses(), (std::vector<std::string>{"2", "3", "4", "5"}));

    // Removing an address deletes only its entry and keeps the others in order. Removing an
    // unknown address changes nothing.
    KVUtilIpKeyRemove("3");
    EXPECT_EQ(Addresses(), (std::vector<std::string>{"2", "4", "5"}));
    KVUtilIpKeyRemove("99");
    EXPECT_EQ(Addresses(), (std::vector<std::string>{"2", "4", "5"}));
    EXPECT_EQ(Get("3"), "<absent>");
    EXPECT_EQ(Get("5"), "K5");
}

TEST_F(KVUtilIpKeyTest, MalformedAndUnreadableEntries) {
    KVUtilIpKeySet("1", "AA");
    std::string good = KVSettings::IpKeyGet();
    // "2:BB" lacks its end; "garbage" has no address; "3:CCCC" is in the clear; "4:..." was altered.
    std::string tampered = good.substr(2);
    tampered[5] = tampered[5] == 'A' ? 'B' : 'A';
    KVSettings::IpKey("garbage;" + good + "3:CCCC;4:" + tampered + "2:BB");

    EXPECT_EQ(Get("1"), "AA");
    EXPECT_EQ(Get("2"), "<absent>");
    EXPECT_EQ(Get("3"), "<absent>");
    EXPECT_EQ(Get("4"), "<absent>");

    // The next write keeps only what this user can decrypt: nothing stays in the clear.
    KVUtilIpKeySet("3", "DD");
    // Only 1 and the newly set 3 survive: the unparsable, cleartext, altered and unterminated
    // entries are all dropped on write.
    EXPECT_EQ(Addresses(), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(Get("3"), "DD");
    EXPECT_EQ(KVSettings::IpKeyGet().find("CCCC"), std::string::npos);
}

// An entry nobody can read must not cost a readable one its place.
TEST_F(KVUtilIpKeyTest, FullStoreDropsUnreadableEntriesBeforeTheOldest) {
    for (const char* a : {"1", "2", "3"})
        KVUtilIpKeySet(a, KVSecret(std::string("K") + a));
    const std::string stored = KVSettings::IpKeyGet();
    // second and third are the offsets of the "2:" and "3:" entries, just past their ';'. The
    // substring skips "2:" and trims the trailing ';', which leaves only the ciphertext of entry
    // 2.
    const size_t second = stored.find(";2:") + 1, third = stored.find(";3:") + 1;
    std::string altered = stored.substr(second + 2, third - second - 3);
    altered[5] = altered[5] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        std::string unreadable;
    };
    // Two kinds of unreadable entry for address 9: one in the clear and one whose ciphertext was
    // altered.
    const Case cases[] = {{"clear text", "9:CCCC;"}, {"altered", "9:" + altered + ";"}};
    for (const Case& c : cases) {
        // Oldest first: 1, the unreadable 9, 2, 3.
        KVSettings::IpKey(stored.substr(0, second) + c.unreadable + stored.substr(second));
        ASSERT_EQ(Addresses(), (std::vector<std::string>{"1", "9", "2", "3"})) << c.name;
        // The store is full with four entries. Adding 4 must evict the unreadable 9 rather than
        // the oldest readable entry, 1.
        KVUtilIpKeySet("4", "K4");
        EXPECT_EQ(Addresses(), (std::vector<std::string>{"1", "2", "3", "4"})) << c.name;
        EXPECT_EQ(Get("1"), "K1") << c.name;
        EXPECT_EQ(Get("4"), "K4") << c.name;
        KVUtilIpKeyRemove("4");
        // Removing 4 must restore the exact original text, so each case starts from the same
        // stored value.
        ASSERT_EQ(KVSettings::IpKeyGet(), stored) << c.name;
    }
}

TEST(KVUtilIpKey, ListSplit) {
    EXPECT_EQ(KVUtilIpKeyListSplit(""), std::vector<std::string>{});
    // Splitting on ';' keeps the empty item between two separators. The trailing "c" has no
    // closing ';' and is not returned.
    EXPECT_EQ(KVUtilIpKeyListSplit("a;;b;c"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(KVUtilIpKey, HexValidate) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Valid means one to eight upper-case hex digits. Empty input, nine digits, separators,
    // spaces, lower case and non-hex letters are all rejected.
    const Case cases[] = {{"0123ABCD", true}, {"F", true},     {"", false},     {"012345678", false},
                          {"12-4", false},    {"12 4", false}, {"abcd", false}, {"0G", false}};
    for (const Case& c : cases)
        EXPECT_EQ(KVUtilStringHexValidate(c.text), c.valid) << c.text;
    // Upper-casing changes letters only; digits and punctuation pass through unchanged.
    EXPECT_EQ(KVUtilStringToUpper("abC9f-").View(), "ABC9F-");
    EXPECT_TRUE(KVUtilStringHexValidate(KVUtilStringToUpper("deadbeef").View()));
}

} // namespace
