/*
 * Installs input handlers on the process's state machine and puts it in the connected, display-on
 * state, so each client input event appends its record to the matching list and its event code to
 * Events. The destructor removes the handlers and sets the machine back to disconnected. Equality
 * and printing for mouse and keyboard records let tests compare them and report mismatches.
 */
#include "support/KVTestInputRecorder.h"

#include "core/fstm/KVFstm.h"

#include <tuple>

KVTestInputRecorder::KVTestInputRecorder() {
    KVFstmActions actions;
    actions.KVFstmEvent_State030406_OnClientInputMouse = [this](KVFstmArg arg) {
        Events.push_back(KV_FSTM_EVENT_CLIENT_INPUT_MOUSE);
        // The record is copied out of the payload pointer, so it stays after the event has been
        // handled.
        Mouse.push_back(*static_cast<const KVMouseInput*>(arg.Payload));
    };
    actions.KVFstmEvent_State030406_OnClientInputKeyboard = [this](KVFstmArg arg) {
        Events.push_back(KV_FSTM_EVENT_CLIENT_INPUT_KEYBOARD);
        Keyboard.push_back(*static_cast<const KVKeyboardInput*>(arg.Payload));
    };
    actions.KVFstmEvent_State030406_OnClientInputTouch = [this](KVFstmArg arg) {
        Events.push_back(KV_FSTM_EVENT_CLIENT_INPUT_TOUCH);
        Touch.push_back(*static_cast<const KVTouchInput*>(arg.Payload));
    };
    actions.KVFstmEvent_State030406_OnClientInputPen = [this](KVFstmArg arg) {
        Events.push_back(KV_FSTM_EVENT_CLIENT_INPUT_PEN);
        Pen.push_back(*static_cast<const KVPenInput*>(arg.Payload));
    };
    KVFstm::GetInstance().ActionsSet(actions);
    KVFstm::GetInstance().StateSet(KV_FSTM_STATE_CONNECTED_DISPLAY_ON);
}

KVTestInputRecorder::~KVTestInputRecorder() {
    // Clearing the actions first means no handler that captured this can run once the recorder is
    // gone.
    KVFstm::GetInstance().ActionsSet({});
    KVFstm::GetInstance().StateSet(KV_FSTM_STATE_DISCONNECTED);
}

void KVTestInputRecorder::Clear() {
    Mouse.clear();
    Keyboard.clear();
    Touch.clear();
    Pen.clear();
    Events.clear();
}

// Position, button data and flags are compared; records differ if any of the four does.
bool operator==(const KVMouseInput& a, const KVMouseInput& b) {
    return std::tie(a.X, a.Y, a.ButtonData, a.ButtonFlags) == std::tie(b.X, b.Y, b.ButtonData, b.ButtonFlags);
}

bool operator==(const KVKeyboardInput& a, const KVKeyboardInput& b) {
    return std::tie(a.VKeyCode, a.ScanCode, a.Flags) == std::tie(b.VKeyCode, b.ScanCode, b.Flags);
}

// Flags are printed in hex and the stream is set back to decimal, so later output is unchanged.
void PrintTo(const KVMouseInput& m, std::ostream* os) {
    *os << "{" << m.X << ", " << m.Y << ", " << m.ButtonData << ", 0x" << std::hex << m.ButtonFlags
        << std::dec << "}";
}

void PrintTo(const KVKeyboardInput& k, std::ostream* os) {
    *os << std::hex << "{0x" << k.VKeyCode << ", 0x" << k.ScanCode << ", 0x" << k.Flags << "}" << std::dec;
}
