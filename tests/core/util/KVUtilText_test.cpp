// test-labels: unit
#include "core/util/KVUtilText.h"

#include <gtest/gtest.h>

TEST(KVUtilText, TimeText) {
    struct Case {
        int64_t seconds;
        const char* text;
    };
    const Case cases[] = {{0, "00:00:00"},     {59, "00:00:59"},      {3661, "01:01:01"},
                          {86399, "23:59:59"}, {360000, "100:00:00"}, {362439, "100:40:39"}};
    for (const Case& c : cases)
        EXPECT_EQ(KVUtilTimeText(c.seconds), c.text) << c.seconds;
}

TEST(KVUtilText, ResolutionText) {
    EXPECT_EQ(KVUtilResolutionText(1920, 1080), "1920x1080");
    EXPECT_EQ(KVUtilResolutionText(0, 0), "0x0");
    EXPECT_EQ(KVUtilResolutionText(4294967295u, 16384), "4294967295x16384");
}
