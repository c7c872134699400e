// The work behind the state machine's table, installed from outside so the machine itself stays free of
// sessions, pages and sockets. An empty slot means the cell or row does nothing.
#pragma once

#include "core/fstm/KVFstmStateRow.h"

struct KVFstmActions {
    KVFstmHandler KVFstmEvent_State00_OnMenuConnectServer;
    KVFstmHandler KVFstmEvent_State00_OnMenuAutoConnectServer;
    KVFstmHandler KVFstmEvent_State0102_OnServerConnected;
    KVFstmHandler KVFstmEvent_State020304_OnMenuDisconnectServer;
    KVFstmHandler KVFstmEvent_State06_OnMenuDisconnectServer;
    KVFstmHandler KVFstmEvent_State02_OnServerDisconnectedReconnectOn;
    KVFstmHandler KVFstmEvent_State0304_OnServerDisconnectedReconnectOn;
    KVFstmHandler KVFstmEvent_State06_OnServerDisconnectedReconnectOn;
    KVFstmHandler KVFstmEvent_State03_OnServerDisplayVisibilityOn;
    KVFstmHandler KVFstmEvent_State030406_OnClientInputMouse;
    KVFstmHandler KVFstmEvent_State030406_OnClientInputKeyboard;
    KVFstmHandler KVFstmEvent_State030406_OnClientInputTouch;
    KVFstmHandler KVFstmEvent_State030406_OnClientInputPen;
    // A connect that completes after the user pressed Disconnect: nobody reads that link, so it must be
    // closed here or the machine would wait in DISCONNECTING for ever.
    KVFstmHandler KVFstmEvent_State05_OnServerConnected;

    KVFstmEntryAction KVFstmEntry_State00_Disconnected;
    KVFstmEntryAction KVFstmEntry_State02_Reconnecting;
    KVFstmEntryAction KVFstmEntry_State03_DisplayOff;
    KVFstmEntryAction KVFstmEntry_State05_Disconnecting;
};
