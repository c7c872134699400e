/*
 * Event actions turn menu, network and input events into calls on the KVNetClient singleton, the
 * receiver and the UI manager, while entry actions run when a state is entered and mostly choose
 * the page and message. The helpers share the teardown order: DisconnectPacketsQueue aborts any
 * pending retry and queues the goodbye, LinksEnd stops audio, the receiver and the transmit queue,
 * and Reconnect picks the next target after that teardown. g_DisconnectGeneration links
 * DisconnectGraceArm to the DISCONNECTED entry, so a late timer can tell that its disconnect is
 * over. KVFstmConnectionActionsGet gathers every handler into one table.
 */
#include "core/session/KVFstmConnectionActions.h"

#include "core/fstm/KVFstm.h"
#include "core/log/KVLog.h"
#include "core/protocol/KVNetInput.h"
#include "core/protocol/KVNetProtocol.h"
#include "core/session/KVConnectParameter.h"
#include "core/session/KVNetClient.h"
#include "core/session/KVTaskLoopedNetReceiver.h"
#include "core/settings/KVAutoConnectIpList.h"
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiDispatcher.h"
#include "core/uibridge/KVUiManager.h"
#include "core/uibridge/KVUiMessages.h"
#include "core/util/KVUtilIpKey.h"
#include "core/util/KVUtilNetwork.h"
#include "core/util/KVUtilText.h"

#include <chrono>

namespace {

// Manual disconnects after this long count towards the rating pop-up.
constexpr int64_t KV_RATING_CONNECTED_SECONDS_MIN = 300;

// How long a server may take to close the link after the disconnect packet before the client closes it.
constexpr int KV_DISCONNECT_GRACE_MS = 2000;

// UI thread. Each DISCONNECTING and DISCONNECTED entry starts a new one, so a grace left over from an
// earlier disconnect never cuts a later link.
uint64_t g_DisconnectGeneration = 0;

// The page enum is resolved to a page object by PageGet before navigating.
void PageShow(KV_UI_PAGE page) {
    KVUiManager& ui = KVUiManager::GetInstance();
    ui.NavigateToPage(ui.PageGet(page));
}

// The server of the current or last attempt, in host order. Not the stream's remote address: that one
// keeps the last server that accepted, while a later attempt may have gone elsewhere.
uint32_t ServerAddressGet() {
    return KVNetClient::GetInstance().LastTargetGet();
}

KVSecret PasswordLookup(uint32_t address) {
    KVSecret password;
    KVUtilIpKeyGet(std::to_string(address), password);
    // The store may have failed to keep the key this session connected with.
    if (password.empty())
        password = KVNetClient::GetInstance().SessionKeyGet(address);
    return password;
}

void DisconnectPacketsQueue() {
    KVNetClient& client = KVNetClient::GetInstance();
    // A retry waiting out its pause gives up at once and reports, which ends DISCONNECTING.
    client.ConnectAbort();
    // One header is built and the same bytes go to both links; flush is true here, unlike for
    // input packets.
    const KVPacketHeader header = KVNetProtocol::PacketCreateEmpty(KV_PACKET_TYPE_DISCONNECT);
    client.PacketTransmit(header, client.m_TaskQueueNetTransmitter, true);
    // The audio link gets its own disconnect packet only when its receiver has been started, which
    // is when m_AudioConnected becomes nonzero.
    if (client.m_AudioConnected.load() != 0)
        client.PacketTransmit(header, client.m_TaskQueueNetAudioTransmitter, true);
}

// Ends both links; blocks until queued packets are out and the workers have ended.
void LinksEnd() {
    // Audio goes first, then the receiver is asked to exit, and Stop on the display transmit queue
    // is the blocking step.
    KVNetClient& client = KVNetClient::GetInstance();
    client.AudioDisconnect();
    KVTaskLoopedNetReceiver::GetInstance().RequestExit();
    client.m_TaskQueueNetTransmitter.Stop();
}

void Reconnect() {
    LinksEnd();
    // The default target is the last attempted server; with auto-connect set to 1, the next list
    // entry replaces it and the UI names it, while an exhausted list leaves the last target.
    uint32_t target = ServerAddressGet();
    if (KVSettings::AutoConnectGet() == 1) {
        std::string text;
        if (KVAutoConnectIpList::GetInstance().Next(text)) {
            target = KVUtilNetIpTextToAddress(text);
            KVUiManager::GetInstance().DispatchTextMessage(KV_MSG_RECONNECTING, 0, target);
        }
    }
    // A target of 0 (no address) fails in the connect task and comes back as another attempt.
    KVNetClient::GetInstance().Reconnect(target, PasswordLookup(target));
}

// A client that asked to leave leaves: a server that keeps the link open past the grace has it closed,
// and the receiver's end (or the aborted connect's outcome) brings the machine to DISCONNECTED.
void DisconnectGraceArm() {
    // Example: a disconnect arms generation 5, and DISCONNECTED is entered a second later and
    // bumps it to 6; when the timer fires at 2 s it sees 5 != 6 and does nothing.
    const uint64_t generation = ++g_DisconnectGeneration;
    KVUiDispatcher::GetInstance().PostAfter(KV_DISCONNECT_GRACE_MS, [generation] {
        if (generation != g_DisconnectGeneration ||
            KVFstm::GetInstance().StateGet() != KV_FSTM_STATE_DISCONNECTING_SERVER)
            return;
        KVLog(KV_LOG_ERROR, "KVFstmEntry_State05_Disconnecting the server kept the link open; closing it\n");
        // ConnectAbort ends a connect still in its retry pause, and RequestExit ends a receiver
        // reading an open link; either path then reports an outcome.
        KVNetClient::GetInstance().ConnectAbort();
        KVTaskLoopedNetReceiver::GetInstance().RequestExit();
    });
}

void InputTransmit(const KVPacketHeader& header) {
    KVNetClient& client = KVNetClient::GetInstance();
    // Input is sent without flush, so it queues behind what is already waiting on the display
    // link.
    client.PacketTransmit(header, client.m_TaskQueueNetTransmitter, false);
}

} // namespace

void KVFstmEvent_State00_OnMenuConnectServer(KVFstmArg arg) {
    // A missing payload is logged and nothing is sent or shown.
    const auto* parameter = static_cast<const KVConnectParameter*>(arg.Payload);
    if (parameter == nullptr) {
        KVLog(KV_LOG_ERROR, "KVFstmEvent_State00_OnMenuConnectServer failed! Invalid parameter\n");
        return;
    }
    // Connect resets the reconnect pacing, so a manual attempt never waits; the text page with the
    // connecting message shows while the connect task runs on the transmit worker.
    KVNetClient::GetInstance().Connect(parameter->IpAddress, parameter->Key);
    PageShow(KV_UI_PAGE_TEXT);
    KVUiManager::GetInstance().DispatchTextMessage(KV_MSG_CONNECTING, 0, parameter->IpAddress);
}

void KVFstmEvent_State00_OnMenuAutoConnectServer(KVFstmArg arg) {
    const auto* parameter = static_cast<const KVConnectParameter*>(arg.Payload);
    if (parameter == nullptr) {
        KVLog(KV_LOG_ERROR, "KVFstmEvent_State00_OnMenuAutoConnectServer failed! Invalid parameter\n");
        return;
    }
    // Unlike the manual connect, no page switch is made here; only the message is sent.
    KVUiManager::GetInstance().DispatchTextMessage(KV_MSG_AUTO_CONNECTING, 0, parameter->IpAddress);
    KVNetClient::GetInstance().Connect(parameter->IpAddress, parameter->Key);
}

void KVFstmEvent_State0102_OnServerConnected(KVFstmArg arg) {
    // This timestamp is read on the DISCONNECTED entry to show the connected time and to decide
    // the rating count.
    KVFstm::GetInstance().ConnectedTime = std::chrono::steady_clock::now();
    KVNetClient& client = KVNetClient::GetInstance();
    client.Start(arg.InstanceId);
    // Audio is opened only when output is enabled and no stream is active yet, to the same server
    // and with the same instance id as the display link.
    if (KVSettings::AudioOutputEnabledGet() && !KVSettings::AudioStreamingIsActiveGet()) {
        const uint32_t address = ServerAddressGet();
        client.AudioConnect(address, arg.InstanceId, PasswordLookup(address));
    }
}

void KVFstmEvent_State020304_OnMenuDisconnectServer(KVFstmArg) {
    DisconnectPacketsQueue();
}

void KVFstmEvent_State06_OnMenuDisconnectServer(KVFstmArg) {
    DisconnectPacketsQueue();
}

void KVFstmEvent_State02_OnServerDisconnectedReconnectOn(KVFstmArg) {
    Reconnect();
}

void KVFstmEvent_State0304_OnServerDisconnectedReconnectOn(KVFstmArg) {
    Reconnect();
}

void KVFstmEvent_State06_OnServerDisconnectedReconnectOn(KVFstmArg) {
    Reconnect();
}

void KVFstmEvent_State03_OnServerDisplayVisibilityOn(KVFstmArg) {
    PageShow(KV_UI_PAGE_DISPLAY);
}

void KVFstmEvent_State030406_OnClientInputMouse(KVFstmArg arg) {
    const auto* input = static_cast<const KVMouseInput*>(arg.Payload);
    if (input == nullptr) {
        KVLog(KV_LOG_ERROR, "KVFstmEvent_State030406_OnClientInputMouse failed!\n");
        return;
    }
    const KVPacketHeader header = KVNetProtocol::PacketCreateInputMouse(*input);
    // The mouse packet is read back from the built header, so the log shows the values exactly as
    // encoded.
    const KVPacketMouse m = KVPacketMouse::Read(header);
    KVLog(KV_LOG_INPUT, "MOUSE X:%d Y:%d ButtonFlags:0x%x ButtonData:0x%x\n", m.X, m.Y, m.ButtonFlags,
          m.ButtonData);
    InputTransmit(header);
}

void KVFstmEvent_State030406_OnClientInputKeyboard(KVFstmArg arg) {
    const auto* input = static_cast<const KVKeyboardInput*>(arg.Payload);
    if (input == nullptr) {
        KVLog(KV_LOG_ERROR, "KVFstmEvent_State030406_OnClientInputKeyboard failed!\n");
        return;
    }
    const KVPacketHeader header = KVNetProtocol::PacketCreateInputKeyboard(*input);
    const KVPacketKeyboard k = KVPacketKeyboard::Read(header);
    KVLog(KV_LOG_INPUT, "KEYBD VKeyCode:0x%x ScanCode:0x%x Flags:0x%x\n", k.VKeyCode, k.ScanCode, k.Flags);
    InputTransmit(header);
}

void KVFstmEvent_State030406_OnClientInputTouch(KVFstmArg arg) {
    const auto* input = static_cast<const KVTouchInput*>(arg.Payload);
    if (input == nullptr) {
        KVLog(KV_LOG_ERROR, "KVFstmEvent_State030406_OnClientInputTouch failed!\n");
        return;
    }
    // The touch packet is built in place into a zeroed header and is not logged.
    KVPacketHeader header{};
    KVNetProtocol::PacketCreateInputTouch(header, input->Contacts, input->ResolutionWidth,
                                          input->ResolutionHeight, input->Action, input->AsTouch);
    InputTransmit(header);
}

void KVFstmEvent_State030406_OnClientInputPen(KVFstmArg arg) {
    const auto* input = static_cast<const KVPenInput*>(arg.Payload);
    if (input == nullptr) {
        KVLog(KV_LOG_ERROR, "KVFstmEvent_State030406_OnClientInputPen failed!\n");
        return;
    }
    KVLog(KV_LOG_INPUT, "PEN X:%f Y:%f Contact:%d InRange:%d Pressure:%f Resolution:%d;%d\n",
          static_cast<double>(input->X), static_cast<double>(input->Y), input->Contact, input->InRange,
          static_cast<double>(input->Pressure), static_cast<int>(input->ResolutionWidth),
          static_cast<int>(input->ResolutionHeight));
    InputTransmit(KVNetProtocol::PacketCreateInputPen(*input));
}

void KVFstmEvent_State05_OnServerConnected(KVFstmArg) {
    // A connect that completes while disconnecting is closed at once, instead of leaving the
    // client on a link it asked to leave.
    KVTaskLoopedNetReceiver::GetInstance().NetSocketStreamGet().Close();
}

void KVFstmEntry_State00_Disconnected(KVFstmArg, int32_t previousState, int32_t) {
    KVFstm& fstm = KVFstm::GetInstance();
    // Bumping the generation first cancels any grace timer still pending from DISCONNECTING.
    ++g_DisconnectGeneration;
    // Stopping the queue below must not wait for a retry's pause.
    KVNetClient::GetInstance().ConnectAbort();
    LinksEnd();
    // The session key is wiped only after both links and the transmit queue are down, so the audio
    // link can no longer fetch it.
    KVNetClient::GetInstance().SessionKeyWipe();
    PageShow(KV_UI_PAGE_CONNECT);
    KVUiManager& ui = KVUiManager::GetInstance();
    // The message depends on where the machine came from: a failed first connect says so, and
    // leaving DISCONNECTING shows a dialog with the connected time; other previous states show
    // only the connect page.
    if (previousState == KV_FSTM_STATE_UNCONNECTED_CONNECTING_SERVER) {
        ui.DispatchTextMessage(KV_MSG_CONNECT_FAILED, 0, 0);
    } else if (previousState == KV_FSTM_STATE_DISCONNECTING_SERVER) {
        int64_t seconds = 0;
        // Without a recorded connect time the duration stays 0.
        if (fstm.ConnectedTime)
            seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                       *fstm.ConnectedTime)
                          .count();
        std::string content;
        if (fstm.DisconnectManually) {
            // The comparison is strict: a manual disconnect after 301 seconds counts, one after
            // exactly 300 does not, and server-side disconnects never count.
            if (seconds > KV_RATING_CONNECTED_SECONDS_MIN)
                KVSettings::SuccessfulConnectionCountIncrement();
            content = "Disconnected manually\n\nConnected time: ";
        } else {
            content = "Disconnected by server\n\nConnected time: ";
        }
        ui.ShowMessageDialog(content + KVUtilTimeText(seconds), "Disconnect");
    }
    // Reset here so the next session starts out as not manual.
    fstm.DisconnectManually = false;
}

void KVFstmEntry_State02_Reconnecting(KVFstmArg, int32_t, int32_t event) {
    // Only an entry caused by a lost link with reconnect on shows the reconnecting text; other
    // entries leave the page as it is.
    if (event != KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON)
        return;
    PageShow(KV_UI_PAGE_TEXT);
    KVUiManager::GetInstance().DispatchTextMessage(KV_MSG_RECONNECTING, 0, ServerAddressGet());
}

void KVFstmEntry_State03_DisplayOff(KVFstmArg, int32_t, int32_t) {
    PageShow(KV_UI_PAGE_TEXT);
    KVUiManager::GetInstance().DispatchTextMessage(KV_MSG_DISPLAY_OFF, 0, 0);
}

void KVFstmEntry_State05_Disconnecting(KVFstmArg, int32_t previousState, int32_t) {
    // Coming from the reconnecting state is taken as not manual; every other way into
    // DISCONNECTING counts as a manual disconnect.
    KVFstm::GetInstance().DisconnectManually = previousState != KV_FSTM_STATE_UNCONNECTED_RECONNECTING_SERVER;
    PageShow(KV_UI_PAGE_TEXT);
    KVUiManager::GetInstance().DispatchTextMessage(KV_MSG_DISCONNECTING, 0, ServerAddressGet());
    DisconnectGraceArm();
}

KVFstmActions KVFstmConnectionActionsGet() {
    // Each field of the table is filled with the function of the same name.
    KVFstmActions a;
    a.KVFstmEvent_State00_OnMenuConnectServer = KVFstmEvent_State00_OnMenuConnectServer;
    a.KVFstmEvent_State00_OnMenuAutoConnectServer = KVFstmEvent_State00_OnMenuAutoConnectServer;
    a.KVFstmEvent_State0102_OnServerConnected = KVFstmEvent_State0102_OnServerConnected;
    a.KVFstmEvent_State020304_OnMenuDisconnectServer = KVFstmEvent_State020304_OnMenuDisconnectServer;
    a.KVFstmEvent_State06_OnMenuDisconnectServer = KVFstmEvent_State06_OnMenuDisconnectServer;
    a.KVFstmEvent_State02_OnServerDisconnectedReconnectOn =
        KVFstmEvent_State02_OnServerDisconnectedReconnectOn;
    a.KVFstmEvent_State0304_OnServerDisconnectedReconnectOn =
        KVFstmEvent_State0304_OnServerDisconnectedReconnectOn;
    a.KVFstmEvent_State06_OnServerDisconnectedReconnectOn =
        KVFstmEvent_State06_OnServerDisconnectedReconnectOn;
    a.KVFstmEvent_State03_OnServerDisplayVisibilityOn = KVFstmEvent_State03_OnServerDisplayVisibilityOn;
    a.KVFstmEvent_State030406_OnClientInputMouse = KVFstmEvent_State030406_OnClientInputMouse;
    a.KVFstmEvent_State030406_OnClientInputKeyboard = KVFstmEvent_State030406_OnClientInputKeyboard;
    a.KVFstmEvent_State030406_OnClientInputTouch = KVFstmEvent_State030406_OnClientInputTouch;
    a.KVFstmEvent_State030406_OnClientInputPen = KVFstmEvent_State030406_OnClientInputPen;
    a.KVFstmEvent_State05_OnServerConnected = KVFstmEvent_State05_OnServerConnected;
    a.KVFstmEntry_State00_Disconnected = KVFstmEntry_State00_Disconnected;
    a.KVFstmEntry_State02_Reconnecting = KVFstmEntry_State02_Reconnecting;
    a.KVFstmEntry_State03_DisplayOff = KVFstmEntry_State03_DisplayOff;
    a.KVFstmEntry_State05_Disconnecting = KVFstmEntry_State05_Disconnecting;
    return a;
}
