// The connection state machine: seven states, seventeen events and a fixed table of handlers and next
// states. UI thread only; it has no lock and is never re-entered.
#pragma once

#include "core/fstm/KVFstmActions.h"
#include "core/fstm/KVFstmStateRow.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

enum KV_FSTM_STATE : int32_t {
    KV_FSTM_STATE_DISCONNECTED = 0,
    KV_FSTM_STATE_UNCONNECTED_CONNECTING_SERVER = 1,
    KV_FSTM_STATE_UNCONNECTED_RECONNECTING_SERVER = 2,
    KV_FSTM_STATE_CONNECTED_DISPLAY_OFF = 3,
    KV_FSTM_STATE_CONNECTED_DISPLAY_ON = 4,
    KV_FSTM_STATE_DISCONNECTING_SERVER = 5,
    KV_FSTM_STATE_CONNECTED_FULLSCREEN = 6,
};

enum KV_FSTM_EVENT : int32_t {
    KV_FSTM_EVENT_MENU_CONNECT_SERVER = 0,
    KV_FSTM_EVENT_MENU_AUTO_CONNECT_SERVER = 1,
    KV_FSTM_EVENT_MENU_DISCONNECT_SERVER = 2,
    KV_FSTM_EVENT_SERVER_CONNECTED = 3,
    KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON = 4,
    KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_OFF = 5,
    KV_FSTM_EVENT_SERVER_DISPLAY_VISIBILITY_ON = 6,
    KV_FSTM_EVENT_SERVER_DISPLAY_VISIBILITY_OFF = 7,
    KV_FSTM_EVENT_SERVER_POWER_SUSPEND = 8,
    KV_FSTM_EVENT_CLIENT_INPUT_MOUSE = 9,
    KV_FSTM_EVENT_CLIENT_INPUT_KEYBOARD = 10,
    KV_FSTM_EVENT_CLIENT_INPUT_TOUCH = 11,
    KV_FSTM_EVENT_CLIENT_INPUT_PEN = 12,
    KV_FSTM_EVENT_CLIENT_DISPLAY_ORIENTATION_CHANGED = 13,
    KV_FSTM_EVENT_CLIENT_FULLSCREEN_ON = 14,
    KV_FSTM_EVENT_CLIENT_FULLSCREEN_OFF = 15,
    KV_FSTM_EVENT_TIMER = 16,
};

// Passed to row 0's Enter at launch, which runs outside ProcessEvent.
inline constexpr int32_t KV_FSTM_EVENT_LAUNCH = KV_FSTM_EVENT_COUNT;

class KVFstm {
public:
    // The process's machine; built on first use with no actions installed.
    static KVFstm& GetInstance();

    explicit KVFstm(const KVFstmActions& actions = {});
    KVFstm(const KVFstm&) = delete;
    KVFstm& operator=(const KVFstm&) = delete;

    // Rebuilds the rows with these actions; state and fields stay as they are.
    void ActionsSet(const KVFstmActions& actions);

    // Runs the cell's handler in the current state, moves to the next state and, only if the state
    // changed, runs the new row's entry action. An event outside the table is logged and ignored.
    void ProcessEvent(int32_t event, void* payload);

    std::string InstanceIdGet() const { return m_InstanceId; }
    void InstanceIdSet(std::string instanceId) { m_InstanceId = std::move(instanceId); }

    int32_t StateGet() const { return m_State; }
    // For the launch, which sets state 0 before entering row 0 itself.
    void StateSet(int32_t state) { m_State = state; }
    void* PayloadGet() const { return m_Payload; }

    // Null outside 0..6.
    const KVFstmStateRow* StateRowGet(int32_t state) const;

    static const char* StateNameGet(int32_t state);
    static const char* EventNameGet(int32_t event);

    // Set by the SERVER_CONNECTED handler, read by the DISCONNECTED entry action.
    std::optional<std::chrono::steady_clock::time_point> ConnectedTime;
    // Set by the DISCONNECTING entry action, read and cleared by the DISCONNECTED entry action.
    bool DisconnectManually = false;

private:
    int32_t m_State = KV_FSTM_STATE_DISCONNECTED;
    void* m_Payload = nullptr;
    std::string m_InstanceId;
    std::array<KVFstmStateRow, KV_FSTM_STATE_COUNT> m_Rows;
};
