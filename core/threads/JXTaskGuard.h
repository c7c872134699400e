// Runs one task call; an exception leaving it is logged and the calling thread goes on.
#pragma once

#include "core/log/KVLog.h"

#include <cstdint>

// False when the call threw. A thrown uint32_t is a fault code and is logged by name.
template <class F>
bool JXTaskGuardedCall(const char* where, F&& call) {
    try {
        call();
        return true;
    } catch (uint32_t code) {
        KVLog(KV_LOG_ERROR, "%s failed! Exception\n", where);
        KVLogExceptionCode(code);
    } catch (...) {
        KVLog(KV_LOG_ERROR, "%s failed! Exception\n", where);
    }
    return false;
}
