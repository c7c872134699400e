/*
 * Readings count from g_Start, taken during static initialisation, so they start near zero and
 * never go backwards.
 */
#include "platform/KVClock.h"

#include <chrono>

namespace {
const std::chrono::steady_clock::time_point g_Start = std::chrono::steady_clock::now();
}

int64_t KVClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_Start)
        .count();
}
