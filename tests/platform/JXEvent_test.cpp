// test-labels: unit
#include "platform/JXEvent.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Read together with the next test, the arguments behave as (manual reset, initially signalled);
// the first zero-timeout wait uses up the auto-reset signal.
TEST(JXEvent, AutoResetReleasesOneWait) {
    JXEvent e(false, true);
    EXPECT_EQ(e.Wait(0), JX_WAIT_OBJECT_0);
    EXPECT_EQ(e.Wait(0), JX_WAIT_TIMEOUT);
}

TEST(JXEvent, ManualResetStaysSignalledUntilReset) {
    JXEvent e(true, false);
    EXPECT_EQ(e.Wait(1), JX_WAIT_TIMEOUT);
    // Set may land before or during the infinite wait; either way the wait must return signalled.
    std::thread setter([&] { e.Set(); });
    EXPECT_EQ(e.Wait(JX_INFINITE), JX_WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(e.Wait(0), JX_WAIT_OBJECT_0);
    e.Reset();
    EXPECT_EQ(e.Wait(0), JX_WAIT_TIMEOUT);
}

} // namespace
