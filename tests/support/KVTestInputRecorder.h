// Collects the input records that the outputs hand to the state machine: installs handlers for events 9
// to 12 on the process's machine in a state that forwards input, and takes them out again at the end.
#pragma once

#include "core/protocol/KVNetInput.h"

#include <cstdint>
#include <ostream>
#include <vector>

class KVTestInputRecorder {
public:
    KVTestInputRecorder();
    ~KVTestInputRecorder();
    KVTestInputRecorder(const KVTestInputRecorder&) = delete;
    KVTestInputRecorder& operator=(const KVTestInputRecorder&) = delete;

    std::vector<KVMouseInput> Mouse;
    std::vector<KVKeyboardInput> Keyboard;
    std::vector<KVTouchInput> Touch;
    std::vector<KVPenInput> Pen;
    // The events (9 mouse, 10 keyboard, 11 touch, 12 pen) in the order they came.
    std::vector<int32_t> Events;

    void Clear();
};

bool operator==(const KVMouseInput& a, const KVMouseInput& b);
bool operator==(const KVKeyboardInput& a, const KVKeyboardInput& b);
// For test failure messages.
void PrintTo(const KVMouseInput& m, std::ostream* os);
void PrintTo(const KVKeyboardInput& k, std::ostream* os);
