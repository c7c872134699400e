// test-labels: unit
// A secret leaves no byte of itself behind: not in an object it was moved out of, not in a buffer it
// cleared or wrote a shorter text over, not in a block it gave back to the heap.
#include "platform/KVSecret.h"
#include "support/KVTestFreedBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Short, as a typed password: a std::string would keep it inside the object.
constexpr char kShort[] = "C0FFEE42";
constexpr char kLong[] = "C0FFEE4200112233445566778899AABBCCDDEEFF";

// True when the object's own bytes hold the text after its first character (a moved-from std::string
// keeps all but the first).
template <typename T>
bool StorageHolds(const T& object, std::string_view text) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &object, sizeof(T));
    const std::string_view tail = text.substr(1);
    return memmem(bytes, sizeof(bytes), tail.data(), tail.size()) != nullptr;
}

bool AllZero(const char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

TEST(KVSecret, AMoveLeavesNothingInTheSource) {
    // What the type is for: a moved-from short std::string still holds the text.
    std::string plain = kShort;
    std::string taker = std::move(plain);
    EXPECT_TRUE(StorageHolds(plain, kShort));

    for (const char* text : {kShort, kLong}) {
        SCOPED_TRACE(text);
        KVTestFreedBlockWatch watch(text);
        KVSecret source(text);
        KVSecret moved(std::move(source));
        EXPECT_FALSE(StorageHolds(source, text));
        EXPECT_TRUE(source.empty());
        EXPECT_STREQ(source.c_str(), "");
        EXPECT_EQ(moved.View(), text);

        // Assigned over a secret of its own, whose buffer goes back to the heap.
        KVSecret target("0123456789ABCDEF0123456789ABCDEF");
        target = std::move(moved);
        EXPECT_FALSE(StorageHolds(moved, text));
        EXPECT_TRUE(moved.empty());
        EXPECT_EQ(target.View(), text);
        target = KVSecret();
        EXPECT_EQ(watch.Stop(), 0);
    }
}

TEST(KVSecret, ACopyIsIndependentAndAShorterTextLeavesNoTail) {
    KVTestFreedBlockWatch watch(kLong);
    KVSecret original(kLong);
    KVSecret copy(original);
    KVSecret assigned;
    assigned = original;
    original.Clear();
    EXPECT_EQ(copy.View(), kLong);
    EXPECT_EQ(assigned.View(), kLong);

    // The shorter text reuses the buffer; what followed it there is gone.
    const KVSecret shorter(kShort);
    const char* buffer = assigned.c_str();
    assigned = shorter;
    ASSERT_EQ(assigned.c_str(), buffer);
    EXPECT_EQ(assigned.View(), kShort);
    EXPECT_TRUE(AllZero(buffer + sizeof(kShort) - 1, sizeof(kLong) - sizeof(kShort)));
    copy = shorter;
    EXPECT_EQ(copy.View(), kShort);
    EXPECT_EQ(watch.Stop(), 0);
}

TEST(KVSecret, ClearWipesInPlace) {
    KVSecret secret(kLong);
    const char* buffer = secret.c_str();
    secret.Clear();
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.c_str(), buffer);
    EXPECT_TRUE(AllZero(buffer, sizeof(kLong)));
    secret.Append(kShort);
    EXPECT_EQ(secret.View(), kShort);
}

// The text is read before the buffer it lies in is let go.
TEST(KVSecret, AppendingItsOwnTextGrowsWithIt) {
    KVSecret secret(kShort);
    secret.Append(secret.View());
    EXPECT_EQ(secret.View(), std::string(kShort) + kShort);
}

// Destruction, growth and assignment give their blocks back wiped; the watch itself sees a plain
// string that goes unwiped.
TEST(KVSecret, NoBlockGoesBackToTheHeapWithTheText) {
    {
        KVTestFreedBlockWatch watch(kLong);
        {
            std::string plain = kLong;
            asm volatile("" : : "r"(plain.data()) : "memory");
        }
        EXPECT_EQ(watch.Stop(), 1);
    }
    for (const char* text : {kShort, kLong}) {
        SCOPED_TRACE(text);
        KVTestFreedBlockWatch watch(text);
        { KVSecret destroyed(text); }
        KVSecret grown(text);
        for (int i = 0; i < 8; ++i)
            grown.Append(kLong);
        EXPECT_EQ(grown.View().substr(0, std::strlen(text)), text);
        grown = KVSecret("other");
        KVSecret written(std::strlen(text));
        std::memcpy(written.data(), text, std::strlen(text));
        EXPECT_STREQ(written.c_str(), text);
        written = KVSecret();
        EXPECT_EQ(watch.Stop(), 0);
    }
}

} // namespace
