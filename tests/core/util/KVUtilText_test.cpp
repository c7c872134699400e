// test-labels: unit
#include "core/util/KVUtilText.h"

#include <gtest/gtest.h>

TEST(KVUtilText, TimeText) {
    struct Case {
        int64_t seconds;
        const char* text;
    };
    // Hours are not wrapped at 24 and can exceed two digits: 362439 s is 100 h (360000 s), 40 min
    // (2400 s) and 39 s, giving 100:40:39.
    const Case cases[] = {{0, "00:00:00"},     {59, "00:00:59"},      {3661, "01:01:01"},
                          {86399, "23:59:59"}, {360000, "100:00:00"}, {362439, "100:40:39"}};
    for (const Case& c : cases)
        EXPECT_EQ(KVUtilTimeText(c.seconds), c.text) << c.seconds;
}

TEST(KVUtilText, ResolutionText) {
    EXPECT_EQ(KVUtilResolutionText(1920, 1080), "1920x1080");
    EXPECT_EQ(KVUtilResolutionText(0, 0), "0x0");
    // The largest 32-bit unsigned width must print in full, not as a negative or truncated number.
    EXPECT_EQ(KVUtilResolutionText(4294967295u, 16384), "4294967295x16384");
}

namespace {

TEST(KVUtilText, RoundTrip) {
    // Covers the empty string, plain ASCII and sequences of two, three and four bytes, each of
    // which must survive both conversions unchanged.
    const char* texts[] = {"", "KORVANTIS-PC", "caf\xC3\xA9", "\xE2\x82\xAC 5", "smile \xF0\x9F\x98\x80 end"};
    for (const char* t : texts)
        EXPECT_EQ(KVUtf16ToUtf8(KVUtf8ToUtf16(t)), t);
    EXPECT_EQ(KVUtf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
    EXPECT_EQ(KVUtf8ToUtf16("\xC3\x84"), std::u16string(u"\x00C4"));
}

TEST(KVUtilText, MalformedInputBecomesReplacement) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    // Each bad sequence becomes one U+FFFD and decoding goes on, so the A after the cut-short
    // sequence is kept.
    const Case cases[] = {
        {"a\xFF"
         "b",
         u"a\xFFFD"
         "b"},
        {"\xE2\x82", u"\xFFFD"}, // cut short
        {"\xE2\x82"
         "A",
         u"\xFFFD"
         "A"},
        {"\xC0\xAF", u"\xFFFD"},         // overlong
        {"\xED\xA0\x80", u"\xFFFD"},     // encoded surrogate
        {"\xF4\x90\x80\x80", u"\xFFFD"}, // above U+10FFFF
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVUtf8ToUtf16(c.in), c.out);

    // Unpaired surrogates become EF BF BD, the UTF-8 form of U+FFFD; two high surrogates in a row
    // give two replacements.
    const std::u16string lone[] = {u"x\xD800", u"\xDC00y", u"\xD800\xD800"};
    const char* loneOut[] = {"x\xEF\xBF\xBD", "\xEF\xBF\xBDy", "\xEF\xBF\xBD\xEF\xBF\xBD"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(KVUtf16ToUtf8(lone[i]), loneOut[i]);
}

} // namespace
