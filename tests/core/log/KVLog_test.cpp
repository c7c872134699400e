// test-labels: unit
#include "core/log/KVLog.h"
#include "support/KVTestLog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The format attribute lets the compiler check each call's arguments against fmt, starting at the
// fourth parameter.
std::string Format(long pid, long tid, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
std::string Format(long pid, long tid, const char* fmt, ...) {
    // The buffer is the same size as a live log line, so the cut tests hit the real limit.
    char buf[KV_LOG_LINE_MAX];
    va_list args;
    va_start(args, fmt);
    size_t n = KVLogFormat(buf, sizeof(buf), pid, tid, fmt, args);
    va_end(args);
    // The returned count must equal the length actually written, not the length the full text
    // would need; the overlong test depends on this.
    EXPECT_EQ(n, std::string(buf).size());
    return std::string(buf, n);
}

TEST(KVLog, OnlyBitZeroPrints) {
    struct Case {
        uint32_t mask;
        bool prints;
    };
    // Only bit 0 decides. 513 and 0xFFFFFFFF have it and print, while 0x210 and 1024 lack it and
    // print nothing, whatever other bits are set.
    const Case cases[] = {{1024, false}, {2, false},  {512, false},       {0x210, false},
                          {1, true},     {513, true}, {0xFFFFFFFF, true}, {0, false}};
    for (const Case& c : cases) {
        KVTestLog log;
        KVLog(c.mask, "line %u\n", c.mask);
        EXPECT_EQ(log.Lines().size(), c.prints ? 1u : 0u) << "mask " << c.mask;
    }
}

TEST(KVLog, DisabledCallDoesNotEvaluateArguments) {
    int evaluated = 0;
    // This passes only if KVLog checks the mask before its arguments are evaluated, which a plain
    // function call cannot do.
    KVLog(KV_LOG_TRACE, "%d\n", ++evaluated);
    EXPECT_EQ(evaluated, 0);
}

TEST(KVLog, PrefixCarriesProcessAndThreadId) {
    // Ids are zero-padded to four digits, so 56 prints as 0056; longer ids print in full.
    EXPECT_EQ(Format(1234, 56, "msg %d\n", 7), "KV [1234:0056]:msg 7\n");
    EXPECT_EQ(Format(1234567, 891011, "x"), "KV [1234567:891011]:x");
}

TEST(KVLog, TextArgumentsArePassedThrough) {
    // The text bytes pass through unchanged, with no conversion on the way.
    EXPECT_EQ(Format(1, 2, "%s / %s / %d\n",
                     "w\xc3\xaf"
                     "de",
                     "narrow", -5),
              "KV [0001:0002]:w\xc3\xaf"
              "de / narrow / -5\n");
}

TEST(KVLog, LiveLineHasRealIds) {
    KVTestLog log;
    KVLog(KV_LOG_ERROR, "hello %s\n", "there");
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    char expect[64];
    snprintf(expect, sizeof(expect), "KV [%04d:%04d]:hello there\n", static_cast<int>(getpid()),
             static_cast<int>(gettid()));
    EXPECT_EQ(lines[0], expect);
}

TEST(KVLog, OverlongMessageIsCutNeverOverrun) {
    std::string big(10000, 'a');
    std::string line = Format(1, 2, "%s", big.c_str());
    // A line is cut to one byte less than the buffer, which leaves room for the terminator.
    EXPECT_EQ(line.size(), KV_LOG_LINE_MAX - 1);
    // A multi-byte character straddling the end is dropped whole.
    std::string prefix = "KV [0001:0002]:";
    // Prefix plus filler fills all but one usable byte, so only the first byte of the three-byte
    // sequence would fit. The test expects none of it.
    std::string filler(KV_LOG_LINE_MAX - 2 - prefix.size(), 'b');
    std::string cut = Format(1, 2, "%s\xe2\x82\xac", filler.c_str());
    EXPECT_EQ(cut, prefix + filler);
}

TEST(KVLog, ExceptionCodeNames) {
    struct Case {
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0xC0000005, "EXCEPTION_ACCESS_VIOLATION\n"},        {0xC0000090, "STATUS_FLOAT_INVALID_OPERATION\n"},
        {0x80000029, "STATUS_UNWIND_CONSOLIDATE\n"},         {0xC00000FD, "EXCEPTION_STACK_OVERFLOW\n"},
        {0xC0000374, "EXCEPTION_XXX -1073740940 unknown\n"},
    };
    for (const Case& c : cases) {
        KVTestLog log;
        KVLogExceptionCode(c.code);
        auto m = log.Messages();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0], c.text);
    }
}

} // namespace
