/*
 * Formats a resolution as width x height, and a count of seconds as zero-padded hours, minutes and
 * seconds, each through snprintf into a stack buffer.
 */
#include "core/util/KVUtilText.h"

#include <cinttypes>
#include <cstdio>

std::string KVUtilResolutionText(uint32_t width, uint32_t height) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%" PRIu32 "x%" PRIu32, width, height);
    return buf;
}

std::string KVUtilTimeText(int64_t seconds) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%02" PRId64 ":%02" PRId64 ":%02" PRId64, seconds / 3600,
                  (seconds / 60) % 60, seconds % 60);
    return buf;
}
