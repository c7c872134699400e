// The work of the connection state machine: connecting, reconnecting, disconnecting, switching pages
// and forwarding input. Every action runs on the UI thread.
#pragma once

#include "core/fstm/KVFstmActions.h"

// The actions the application installs with KVFstm::ActionsSet at launch.
KVFstmActions KVFstmConnectionActionsGet();

void KVFstmEvent_State00_OnMenuConnectServer(KVFstmArg arg);
void KVFstmEvent_State00_OnMenuAutoConnectServer(KVFstmArg arg);
void KVFstmEvent_State0102_OnServerConnected(KVFstmArg arg);
void KVFstmEvent_State020304_OnMenuDisconnectServer(KVFstmArg arg);
void KVFstmEvent_State06_OnMenuDisconnectServer(KVFstmArg arg);
void KVFstmEvent_State02_OnServerDisconnectedReconnectOn(KVFstmArg arg);
void KVFstmEvent_State0304_OnServerDisconnectedReconnectOn(KVFstmArg arg);
void KVFstmEvent_State06_OnServerDisconnectedReconnectOn(KVFstmArg arg);
void KVFstmEvent_State03_OnServerDisplayVisibilityOn(KVFstmArg arg);
void KVFstmEvent_State030406_OnClientInputMouse(KVFstmArg arg);
void KVFstmEvent_State030406_OnClientInputKeyboard(KVFstmArg arg);
void KVFstmEvent_State030406_OnClientInputTouch(KVFstmArg arg);
void KVFstmEvent_State030406_OnClientInputPen(KVFstmArg arg);
void KVFstmEvent_State05_OnServerConnected(KVFstmArg arg);
void KVFstmEntry_State00_Disconnected(KVFstmArg arg, int32_t previousState, int32_t event);
void KVFstmEntry_State02_Reconnecting(KVFstmArg arg, int32_t previousState, int32_t event);
void KVFstmEntry_State03_DisplayOff(KVFstmArg arg, int32_t previousState, int32_t event);
void KVFstmEntry_State05_Disconnecting(KVFstmArg arg, int32_t previousState, int32_t event);
