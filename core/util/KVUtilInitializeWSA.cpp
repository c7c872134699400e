/*
 * Sets SIGPIPE to be ignored for the whole process. A failing sigaction is only logged, and the
 * result stays true.
 */
#include "core/util/KVUtilInitializeWSA.h"

#include "core/log/KVLog.h"

#include <cerrno>
#include <csignal>

bool KVUtilInitializeWSA() {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGPIPE, &action, nullptr) != 0)
        KVLog(KV_LOG_ERROR, "KVUtilInitializeWSA: sigaction SIGPIPE failed! %d\n", errno);
    return true;
}
