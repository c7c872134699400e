/*
 * Waits for a socket to become ready, for an optional wake descriptor to become readable, or for a
 * deadline. The time left is worked out again before each poll, so a retry after EINTR does not
 * restart the full timeout. For example, with 500 ms and a signal after 200 ms, the next poll gets
 * 300.
 */
#include "core/net/KVNetSocketWait.h"

#include "platform/KVClock.h"

#include <cerrno>
#include <poll.h>

KVNetWaitResult KVNetSocketWait(int fd, short events, int wakeFd, int timeoutMs) {
    // With no limit, the deadline is never read.
    const int64_t deadline = timeoutMs < 0 ? 0 : KVClockMs() + timeoutMs;
    for (;;) {
        int left = -1;
        if (timeoutMs >= 0) {
            int64_t remaining = deadline - KVClockMs();
            // A passed deadline gives 0, so poll returns at once and reports TimedOut unless
            // something is already ready.
            left = remaining > 0 ? static_cast<int>(remaining) : 0;
        }
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        int r = poll(fds, wakeFd >= 0 ? 2 : 1, left);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return KVNetWaitResult::Failed;
        }
        if (r == 0)
            return KVNetWaitResult::TimedOut;
        // When both are set, the wake wins over socket readiness.
        if (wakeFd >= 0 && (fds[1].revents & POLLIN) != 0)
            return KVNetWaitResult::Woken;
        // Errors and hang-ups count as ready: the next call on the socket reports them.
        return KVNetWaitResult::Ready;
    }
}
