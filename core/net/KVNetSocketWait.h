// Waiting on a non-blocking socket that another thread can wake.
#pragma once

enum class KVNetWaitResult { Ready, TimedOut, Woken, Failed };

// Waits until fd has one of events (POLLIN / POLLOUT), wakeFd becomes readable (-1: none) or timeoutMs
// pass (-1: no limit). EINTR is retried with the time left.
KVNetWaitResult KVNetSocketWait(int fd, short events, int wakeFd, int timeoutMs);
