// How the network tasks report to the connection state machine: an event posted to the UI thread.
#pragma once

#include <cstdint>
#include <functional>

// Posts KV_MSG_FSTM_EVENT with the event through the UI-thread bridge; callable from any thread.
void KVNetEventPost(int32_t event);
// Tests take the events themselves; an empty function restores the bridge.
void KVNetEventSinkSet(std::function<void(int32_t event)> sink);
