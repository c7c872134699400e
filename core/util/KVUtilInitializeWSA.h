// Process-wide socket set-up, once at start-up before any socket is used.
#pragma once

// Ignores SIGPIPE: a write to a peer that has gone must fail with EPIPE, not end the process
// (the TLS library writes with write(), which cannot pass MSG_NOSIGNAL). Returns true.
bool KVUtilInitializeWSA();
