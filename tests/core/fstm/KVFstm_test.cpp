// test-labels: unit
#include "core/fstm/KVFstm.h"
#include "support/KVTestLog.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

// The fixture passes this id to InstanceIdSet, and Check expects it back in every KVFstmArg, so an
// action that gets a different id fails the test.
const char* const kInstanceId = "{6f1c2a8e-0d4b-4e52-9a77-3c1d5e0b9f21}";

// Records every handler and entry action as "Tag@state" or "Tag(old,event)@state", where state is the
// machine's state at the time of the call.
class Recorder {
public:
    // Tags are kept in call order, so a case shows which actions ran and also whether the handler
    // ran before the entry action.
    std::vector<std::string> calls;
    void* expectedPayload = nullptr;
    // Each action reads this to stamp the state at call time. A handler shows the state it leaves
    // from, and an entry action shows the state it has just entered.
    KVFstm* machine = nullptr;

    // Only these slots are filled. Transitions with no filled slot still change state, as the {4,
    // 14} and {6, 15} cases show by recording no calls.
    KVFstmActions Actions() {
        KVFstmActions a;
        a.KVFstmEvent_State00_OnMenuConnectServer = Handler("C");
        a.KVFstmEvent_State00_OnMenuAutoConnectServer = Handler("A");
        a.KVFstmEvent_State0102_OnServerConnected = Handler("S");
        a.KVFstmEvent_State020304_OnMenuDisconnectServer = Handler("D");
        a.KVFstmEvent_State06_OnMenuDisconnectServer = Handler("D6");
        a.KVFstmEvent_State02_OnServerDisconnectedReconnectOn = Handler("R2");
        a.KVFstmEvent_State0304_OnServerDisconnectedReconnectOn = Handler("R34");
        a.KVFstmEvent_State06_OnServerDisconnectedReconnectOn = Handler("R6");
        a.KVFstmEvent_State03_OnServerDisplayVisibilityOn = Handler("V");
        a.KVFstmEvent_State030406_OnClientInputMouse = Handler("Ms");
        a.KVFstmEvent_State030406_OnClientInputKeyboard = Handler("Kb");
        a.KVFstmEvent_State030406_OnClientInputTouch = Handler("To");
        a.KVFstmEvent_State030406_OnClientInputPen = Handler("Pe");
        a.KVFstmEvent_State05_OnServerConnected = Handler("S5");
        a.KVFstmEntry_State00_Disconnected = Entry("E0");
        a.KVFstmEntry_State02_Reconnecting = Entry("E2");
        a.KVFstmEntry_State03_DisplayOff = Entry("E3");
        a.KVFstmEntry_State05_Disconnecting = Entry("E5");
        return a;
    }

private:
    // The lambda captures this, so the Recorder must outlive any machine holding it.
    // MachineFixture declares recorder before machine, so the machine is destroyed first.
    KVFstmHandler Handler(std::string tag) {
        return [this, tag](KVFstmArg arg) {
            Check(arg);
            calls.push_back(tag + "@" + std::to_string(machine->StateGet()));
        };
    }
    KVFstmEntryAction Entry(std::string tag) {
        return [this, tag](KVFstmArg arg, int32_t previousState, int32_t event) {
            Check(arg);
            calls.push_back(tag + "(" + std::to_string(previousState) + "," + std::to_string(event) + ")@" +
                            std::to_string(machine->StateGet()));
        };
    }
    // The checks run inside each action, because only the action sees the argument the machine
    // passes on.
    void Check(const KVFstmArg& arg) {
        EXPECT_EQ(arg.Payload, expectedPayload);
        EXPECT_EQ(arg.InstanceId, kInstanceId);
    }
};

struct MachineFixture {
    Recorder recorder;
    KVFstm machine;
    int payload = 0;

    // The machine starts with empty actions and gets the recorder's set only after
    // recorder.machine points at it, so no action can run before it is able to read the state.
    MachineFixture() : machine(KVFstmActions{}) {
        recorder.machine = &machine;
        recorder.expectedPayload = &payload;
        machine.ActionsSet(recorder.Actions());
        machine.InstanceIdSet(kInstanceId);
    }
};

TEST(KVFstm, Transitions) {
    struct Case {
        int32_t state;
        int32_t event;
        std::vector<std::string> calls;
        int32_t endState;
    };
    // Read {2, 3, {"S@2", "E3(2,3)@3"}, 3} as follows: in state 2, event 3 runs handler S while
    // still in 2, then moves to 3 and runs entry E3 with previous state 2 and event 3. V and R2
    // run a handler with no entry, and {0, 4} runs entry E2 with no handler, so handlers and
    // entries are independent.
    const Case cases[] = {
        {1, 2, {}, 1},
        {2, 3, {"S@2", "E3(2,3)@3"}, 3},
        {3, 6, {"V@3"}, 4},
        {4, 7, {"E3(4,7)@3"}, 3},
        {0, 4, {"E2(0,4)@2"}, 2},
        {5, 5, {"E0(5,5)@0"}, 0},
        {0, 5, {}, 0},
        {0, 1, {"A@0", "E2(0,1)@2"}, 2},
        {0, 0, {"C@0"}, 1},
        {5, 3, {"S5@5", "E0(5,3)@0"}, 0}, // a connect that completes after Disconnect
        {1, 3, {"S@1", "E3(1,3)@3"}, 3},
        {4, 2, {"D@4", "E5(4,2)@5"}, 5},
        {6, 2, {"D6@6", "E5(6,2)@5"}, 5},
        {2, 4, {"R2@2"}, 2},
        {3, 4, {"R34@3", "E2(3,4)@2"}, 2},
        {6, 4, {"R6@6", "E2(6,4)@2"}, 2},
        {5, 2, {}, 5},
        {4, 14, {}, 6},
        {6, 15, {}, 4},
    };
    // A new fixture per case keeps calls empty and stops earlier cases from affecting the state.
    for (const Case& c : cases) {
        MachineFixture f;
        // StateSet moves the machine without running entry actions; otherwise the {1, 2, {}, 1}
        // case would record one.
        f.machine.StateSet(c.state);
        f.machine.ProcessEvent(c.event, &f.payload);
        EXPECT_EQ(f.recorder.calls, c.calls) << "state " << c.state << " event " << c.event;
        EXPECT_EQ(f.machine.StateGet(), c.endState) << "state " << c.state << " event " << c.event;
        // The payload is stored even when the event changes nothing, as in {1, 2}.
        EXPECT_EQ(f.machine.PayloadGet(), &f.payload);
    }
}

TEST(KVFstm, InputsHandledOnlyWhileConnected) {
    const char* const handlers[] = {"Ms", "Kb", "To", "Pe"};
    for (int32_t state = 0; state < KV_FSTM_STATE_COUNT; ++state) {
        // Only states 3, 4 and 6 take input, which matches the State030406 slot names.
        const bool connected = state == 3 || state == 4 || state == 6;
        // The handler tag is found by the offset from KV_FSTM_EVENT_CLIENT_INPUT_MOUSE, so this
        // relies on mouse through pen being consecutive event numbers.
        for (int32_t event = KV_FSTM_EVENT_CLIENT_INPUT_MOUSE; event <= KV_FSTM_EVENT_CLIENT_INPUT_PEN;
             ++event) {
            MachineFixture f;
            f.machine.StateSet(state);
            f.machine.ProcessEvent(event, &f.payload);
            std::vector<std::string> expected;
            if (connected)
                expected.push_back(std::string(handlers[event - KV_FSTM_EVENT_CLIENT_INPUT_MOUSE]) + "@" +
                                   std::to_string(state));
            EXPECT_EQ(f.recorder.calls, expected) << "state " << state << " event " << event;
            EXPECT_EQ(f.machine.StateGet(), state);
        }
    }
}

// Event 17 is KV_FSTM_EVENT_LAUNCH (see the launch test), yet ProcessEvent rejects it like any
// other out-of-range event. The state stays, no action runs, and exactly one line is logged.
TEST(KVFstm, EventOrStateOutOfRangeIsLoggedAndIgnored) {
    struct Case {
        int32_t state;
        int32_t event;
        const char* error;
    };
    const Case cases[] = {
        {3, -1, "KVFstm::ProcessEvent failed! Event:-1 State:3 out of range\n"},
        {3, 17, "KVFstm::ProcessEvent failed! Event:17 State:3 out of range\n"},
        {3, 1000, "KVFstm::ProcessEvent failed! Event:1000 State:3 out of range\n"},
        {7, 5, "KVFstm::ProcessEvent failed! Event:5 State:7 out of range\n"},
        {-1, 0, "KVFstm::ProcessEvent failed! Event:0 State:-1 out of range\n"},
    };
    for (const Case& c : cases) {
        MachineFixture f;
        KVTestLog log;
        f.machine.StateSet(c.state);
        f.machine.ProcessEvent(c.event, &f.payload);
        EXPECT_TRUE(f.recorder.calls.empty()) << c.error;
        EXPECT_EQ(f.machine.StateGet(), c.state) << c.error;
        // A rejected call leaves the payload unset, unlike a valid event that causes no
        // transition.
        EXPECT_EQ(f.machine.PayloadGet(), nullptr) << c.error;
        EXPECT_EQ(log.Messages(), std::vector<std::string>{c.error});
    }
}

// Launch goes around ProcessEvent: the test calls row 0's Enter itself with previous state 0 and
// event 17. StateRowGet gives null for 7 and for -1.
TEST(KVFstm, LaunchEntersRowZeroDirectly) {
    MachineFixture f;
    ASSERT_NE(f.machine.StateRowGet(0), nullptr);
    f.machine.StateRowGet(0)->Enter(KVFstmArg{&f.payload, f.machine.InstanceIdGet()}, 0,
                                    KV_FSTM_EVENT_LAUNCH);
    EXPECT_EQ(f.recorder.calls, std::vector<std::string>{"E0(0,17)@0"});
    EXPECT_EQ(f.machine.StateRowGet(7), nullptr);
    EXPECT_EQ(f.machine.StateRowGet(-1), nullptr);
}

// The singleton is shared by the whole process, so this test drives it with a null payload and no
// actions.
TEST(KVFstm, SingletonStartsDisconnectedAndRunsWithoutActions) {
    KVFstm& machine = KVFstm::GetInstance();
    EXPECT_EQ(&machine, &KVFstm::GetInstance());
    EXPECT_EQ(machine.StateGet(), KV_FSTM_STATE_DISCONNECTED);
    EXPECT_FALSE(machine.ConnectedTime.has_value());
    EXPECT_FALSE(machine.DisconnectManually);
    EXPECT_EQ(machine.InstanceIdGet(), "");

    // Empty slots: the table still drives the state.
    const int32_t events[] = {KV_FSTM_EVENT_MENU_CONNECT_SERVER, KV_FSTM_EVENT_SERVER_CONNECTED,
                              KV_FSTM_EVENT_SERVER_DISPLAY_VISIBILITY_ON,
                              KV_FSTM_EVENT_MENU_DISCONNECT_SERVER,
                              KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_OFF};
    // End states after each event: connect takes 0 to 1, server connected 1 to 3, visibility on 3
    // to 4, disconnect 4 to 5, and reconnect off 5 to 0. Ending at 0 keeps the start checks true
    // if the test runs again in the same process.
    const int32_t states[] = {1, 3, 4, 5, 0};
    for (size_t i = 0; i < std::size(events); ++i) {
        machine.ProcessEvent(events[i], nullptr);
        EXPECT_EQ(machine.StateGet(), states[i]);
    }
}

TEST(KVFstm, NameTexts) {
    EXPECT_STREQ(KVFstm::EventNameGet(7), "KV_FSTM_EVENT_SERVER_DISPLAY_VISIBILITY_OFF");
    // Event 12 lies inside the named range but has no name, so the event numbers have a gap.
    EXPECT_STREQ(KVFstm::EventNameGet(12), "KV_FSTM_EVENT_invalid");
    EXPECT_STREQ(KVFstm::EventNameGet(16), "KV_FSTM_EVENT_TIMER");
    EXPECT_STREQ(KVFstm::EventNameGet(99), "KV_FSTM_EVENT_invalid");
    EXPECT_STREQ(KVFstm::EventNameGet(-1), "KV_FSTM_EVENT_invalid");
    EXPECT_STREQ(KVFstm::StateNameGet(0), "KV_FSTM_STATE_DISCONNECTED");
    EXPECT_STREQ(KVFstm::StateNameGet(6), "KV_FSTM_STATE_CONNECTED_FULLSCREEN");
    EXPECT_STREQ(KVFstm::StateNameGet(7), "KV_FSTM_STATE_ invalid");
    EXPECT_STREQ(KVFstm::StateNameGet(-1), "KV_FSTM_STATE_ invalid");
}

} // namespace
