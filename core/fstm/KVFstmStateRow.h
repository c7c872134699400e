// One row of the connection state machine: an entry action and one cell per event.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

inline constexpr int32_t KV_FSTM_STATE_COUNT = 7;
inline constexpr int32_t KV_FSTM_EVENT_COUNT = 17;

// Every handler and entry action gets its own copy.
struct KVFstmArg {
    void* Payload = nullptr;
    std::string InstanceId;
};

using KVFstmHandler = std::function<void(KVFstmArg arg)>;
using KVFstmEntryAction = std::function<void(KVFstmArg arg, int32_t previousState, int32_t event)>;

struct KVFstmTransition {
    KVFstmHandler Handler; // empty: nothing runs
    int32_t NextState = 0;
};

struct KVFstmStateRow {
    KVFstmEntryAction EntryAction; // empty: nothing runs
    std::array<KVFstmTransition, KV_FSTM_EVENT_COUNT> Transitions;

    void Enter(KVFstmArg arg, int32_t previousState, int32_t event) const;
};
