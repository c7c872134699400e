/*
 * Drives the connection state machine from a fixed next-state table and per-cell handlers
 * installed through ActionsSet. kNextState is laid out event by state and is copied into one
 * KVFstmStateRow per state. Handlers and entry actions come from a KVFstmActions, and slots left
 * empty stay empty. ProcessEvent stores the payload, runs the cell's handler, switches state and
 * runs the new row's entry action when the state changed; the name tables serve only the log.
 */
#include "core/fstm/KVFstm.h"

#include "core/log/KVLog.h"

#include <utility>

namespace {

// Next state per [event][state]; laid out like the table it came from.
constexpr int32_t kNextState[KV_FSTM_EVENT_COUNT][KV_FSTM_STATE_COUNT] = {
    /*  0 MENU_CONNECT_SERVER                */ {1, 1, 2, 3, 4, 5, 6},
    /*  1 MENU_AUTO_CONNECT_SERVER           */ {2, 1, 2, 3, 4, 5, 6},
    /*  2 MENU_DISCONNECT_SERVER             */ {0, 1, 5, 5, 5, 5, 5},
    /*  3 SERVER_CONNECTED                   */ {0, 3, 3, 3, 4, 0, 6},
    /*  4 SERVER_DISCONNECTED_RECONNECT_ON   */ {2, 0, 2, 2, 2, 0, 2},
    /*  5 SERVER_DISCONNECTED_RECONNECT_OFF  */ {0, 0, 0, 0, 0, 0, 0},
    /*  6 SERVER_DISPLAY_VISIBILITY_ON       */ {0, 1, 2, 4, 4, 5, 6},
    /*  7 SERVER_DISPLAY_VISIBILITY_OFF      */ {0, 1, 2, 3, 3, 5, 3},
    /*  8 SERVER_POWER_SUSPEND               */ {0, 1, 2, 3, 4, 5, 6},
    /*  9 CLIENT_INPUT_MOUSE                 */ {0, 1, 2, 3, 4, 5, 6},
    /* 10 CLIENT_INPUT_KEYBOARD              */ {0, 1, 2, 3, 4, 5, 6},
    /* 11 CLIENT_INPUT_TOUCH                 */ {0, 1, 2, 3, 4, 5, 6},
    /* 12 CLIENT_INPUT_PEN                   */ {0, 1, 2, 3, 4, 5, 6},
    /* 13 CLIENT_DISPLAY_ORIENTATION_CHANGED */ {0, 1, 2, 3, 4, 5, 6},
    /* 14 CLIENT_FULLSCREEN_ON               */ {0, 1, 2, 3, 6, 5, 6},
    /* 15 CLIENT_FULLSCREEN_OFF              */ {0, 1, 2, 3, 4, 5, 4},
    /* 16 TIMER                              */ {0, 1, 2, 3, 4, 5, 6},
};

// Indexed by state number, 0 to 6.
constexpr const char* kStateNames[KV_FSTM_STATE_COUNT] = {
    "KV_FSTM_STATE_DISCONNECTED",
    "KV_FSTM_STATE_UNCONNECTED_CONNECTING_SERVER",
    "KV_FSTM_STATE_UNCONNECTED_RECONNECTING_SERVER",
    "KV_FSTM_STATE_CONNECTED_DISPLAY_OFF",
    "KV_FSTM_STATE_CONNECTED_DISPLAY_ON",
    "KV_FSTM_STATE_DISCONNECTING_SERVER",
    "KV_FSTM_STATE_CONNECTED_FULLSCREEN",
};

// The pen event has no name text of its own.
constexpr const char* kEventNames[KV_FSTM_EVENT_COUNT] = {
    "KV_FSTM_EVENT_MENU_CONNECT_SERVER",
    "KV_FSTM_EVENT_MENU_AUTO_CONNECT_SERVER",
    "KV_FSTM_EVENT_MENU_DISCONNECT_SERVER",
    "KV_FSTM_EVENT_SERVER_CONNECTED",
    "KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON",
    "KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_OFF",
    "KV_FSTM_EVENT_SERVER_DISPLAY_VISIBILITY_ON",
    "KV_FSTM_EVENT_SERVER_DISPLAY_VISIBILITY_OFF",
    "KV_FSTM_EVENT_SERVER_POWER_SUSPEND",
    "KV_FSTM_EVENT_CLIENT_INPUT_MOUSE",
    "KV_FSTM_EVENT_CLIENT_INPUT_KEYBOARD",
    "KV_FSTM_EVENT_CLIENT_INPUT_TOUCH",
    nullptr,
    "KV_FSTM_EVENT_CLIENT_DISPLAY_ORIENTATION_CHANGED",
    "KV_FSTM_EVENT_CLIENT_FULLSCREEN_ON",
    "KV_FSTM_EVENT_CLIENT_FULLSCREEN_OFF",
    "KV_FSTM_EVENT_TIMER",
};

bool StateValid(int32_t state) {
    return state >= 0 && state < KV_FSTM_STATE_COUNT;
}
bool EventValid(int32_t event) {
    return event >= 0 && event < KV_FSTM_EVENT_COUNT;
}

} // namespace

// The instance is default-constructed with empty actions, so until ActionsSet runs, every event
// only moves the state.
KVFstm& KVFstm::GetInstance() {
    static KVFstm instance;
    return instance;
}

// ActionsSet also fills every cell's next state; m_State is already 0 from its initialiser when
// this logs it.
KVFstm::KVFstm(const KVFstmActions& actions) {
    ActionsSet(actions);
    KVLog(KV_LOG_FSTM, "KVFstm::KVFstm Count states:%d Current state initial:%d\n", KV_FSTM_STATE_COUNT,
          m_State);
}

void KVFstm::ActionsSet(const KVFstmActions& a) {
    // Every cell and entry action is reset first, so handlers from an earlier ActionsSet do not
    // survive a later call.
    for (int32_t state = 0; state < KV_FSTM_STATE_COUNT; ++state) {
        KVFstmStateRow& row = m_Rows[state];
        row.EntryAction = nullptr;
        // Transposes the table: cell [state][event] takes kNextState[event][state]. For example,
        // state 6 with event 15 takes kNextState[15][6], which is 4.
        for (int32_t event = 0; event < KV_FSTM_EVENT_COUNT; ++event)
            row.Transitions[event] = {nullptr, kNextState[event][state]};
    }

    auto cell = [this](int32_t state, int32_t event) -> KVFstmHandler& {
        return m_Rows[state].Transitions[event].Handler;
    };

    cell(KV_FSTM_STATE_DISCONNECTED, KV_FSTM_EVENT_MENU_CONNECT_SERVER) =
        a.KVFstmEvent_State00_OnMenuConnectServer;
    cell(KV_FSTM_STATE_DISCONNECTED, KV_FSTM_EVENT_MENU_AUTO_CONNECT_SERVER) =
        a.KVFstmEvent_State00_OnMenuAutoConnectServer;

    // States 1 and 2 share this handler, and the table moves both to 3.
    for (int32_t state :
         {KV_FSTM_STATE_UNCONNECTED_CONNECTING_SERVER, KV_FSTM_STATE_UNCONNECTED_RECONNECTING_SERVER})
        cell(state, KV_FSTM_EVENT_SERVER_CONNECTED) = a.KVFstmEvent_State0102_OnServerConnected;
    // From 5 the table goes to 0, so the DISCONNECTED entry action runs after this handler.
    cell(KV_FSTM_STATE_DISCONNECTING_SERVER, KV_FSTM_EVENT_SERVER_CONNECTED) =
        a.KVFstmEvent_State05_OnServerConnected;

    // From 2, 3, 4 and 6 this event leads to 5, whose entry action follows; state 6 has its own
    // handler.
    for (int32_t state : {KV_FSTM_STATE_UNCONNECTED_RECONNECTING_SERVER, KV_FSTM_STATE_CONNECTED_DISPLAY_OFF,
                          KV_FSTM_STATE_CONNECTED_DISPLAY_ON})
        cell(state, KV_FSTM_EVENT_MENU_DISCONNECT_SERVER) = a.KVFstmEvent_State020304_OnMenuDisconnectServer;
    cell(KV_FSTM_STATE_CONNECTED_FULLSCREEN, KV_FSTM_EVENT_MENU_DISCONNECT_SERVER) =
        a.KVFstmEvent_State06_OnMenuDisconnectServer;

    // From 2 the table stays at 2, so the Reconnecting entry action does not run again; from 3, 4
    // and 6 it moves to 2, and it does run.
    cell(KV_FSTM_STATE_UNCONNECTED_RECONNECTING_SERVER, KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON) =
        a.KVFstmEvent_State02_OnServerDisconnectedReconnectOn;
    for (int32_t state : {KV_FSTM_STATE_CONNECTED_DISPLAY_OFF, KV_FSTM_STATE_CONNECTED_DISPLAY_ON})
        cell(state, KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON) =
            a.KVFstmEvent_State0304_OnServerDisconnectedReconnectOn;
    cell(KV_FSTM_STATE_CONNECTED_FULLSCREEN, KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON) =
        a.KVFstmEvent_State06_OnServerDisconnectedReconnectOn;

    // State 3 moves to 4, which has no entry action.
    cell(KV_FSTM_STATE_CONNECTED_DISPLAY_OFF, KV_FSTM_EVENT_SERVER_DISPLAY_VISIBILITY_ON) =
        a.KVFstmEvent_State03_OnServerDisplayVisibilityOn;

    // Input events never change the state in these three rows, so only the handler runs.
    for (int32_t state : {KV_FSTM_STATE_CONNECTED_DISPLAY_OFF, KV_FSTM_STATE_CONNECTED_DISPLAY_ON,
                          KV_FSTM_STATE_CONNECTED_FULLSCREEN}) {
        cell(state, KV_FSTM_EVENT_CLIENT_INPUT_MOUSE) = a.KVFstmEvent_State030406_OnClientInputMouse;
        cell(state, KV_FSTM_EVENT_CLIENT_INPUT_KEYBOARD) = a.KVFstmEvent_State030406_OnClientInputKeyboard;
        cell(state, KV_FSTM_EVENT_CLIENT_INPUT_TOUCH) = a.KVFstmEvent_State030406_OnClientInputTouch;
        cell(state, KV_FSTM_EVENT_CLIENT_INPUT_PEN) = a.KVFstmEvent_State030406_OnClientInputPen;
    }

    // Rows 1, 4 and 6 get no entry action.
    m_Rows[KV_FSTM_STATE_DISCONNECTED].EntryAction = a.KVFstmEntry_State00_Disconnected;
    m_Rows[KV_FSTM_STATE_UNCONNECTED_RECONNECTING_SERVER].EntryAction = a.KVFstmEntry_State02_Reconnecting;
    m_Rows[KV_FSTM_STATE_CONNECTED_DISPLAY_OFF].EntryAction = a.KVFstmEntry_State03_DisplayOff;
    m_Rows[KV_FSTM_STATE_DISCONNECTING_SERVER].EntryAction = a.KVFstmEntry_State05_Disconnecting;
}

void KVFstm::ProcessEvent(int32_t event, void* payload) {
    KVLog(KV_LOG_FSTM, "KVFstm::ProcessEvent Event:%d %s\n", event, EventNameGet(event));

    const int32_t oldState = m_State;
    // Nothing is stored or changed when the event or the current state is out of range.
    if (!EventValid(event) || !StateValid(oldState)) {
        KVLog(KV_LOG_ERROR, "KVFstm::ProcessEvent failed! Event:%d State:%d out of range\n", event, oldState);
        return;
    }
    // The payload is kept after the event, so PayloadGet still returns it until the next valid
    // event.
    m_Payload = payload;

    const KVFstmTransition& transition = m_Rows[oldState].Transitions[event];
    // The next state is read before the handler runs.
    const int32_t nextState = transition.NextState;
    if (transition.Handler)
        transition.Handler(KVFstmArg{m_Payload, m_InstanceId});

    KVLog(KV_LOG_FSTM, "KVFstm::ProcessEvent State:%d %s ==>> %d %s\n", oldState, StateNameGet(oldState),
          nextState, StateNameGet(nextState));
    // The state is set before the entry action so that the action sees the new state.
    m_State = nextState;

    // A cell leading back to the same state, such as mouse input in state 4, skips the entry
    // action.
    if (nextState != oldState)
        m_Rows[nextState].Enter(KVFstmArg{m_Payload, m_InstanceId}, oldState, event);
}

const KVFstmStateRow* KVFstm::StateRowGet(int32_t state) const {
    return StateValid(state) ? &m_Rows[state] : nullptr;
}

const char* KVFstm::StateNameGet(int32_t state) {
    return StateValid(state) ? kStateNames[state] : "KV_FSTM_STATE_ invalid";
}

const char* KVFstm::EventNameGet(int32_t event) {
    // Out-of-range numbers and the null entry both fall back to the same text.
    if (EventValid(event) && kEventNames[event] != nullptr)
        return kEventNames[event];
    return "KV_FSTM_EVENT_invalid";
}
