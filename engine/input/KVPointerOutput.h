// What every remote-control output implements: the five pointer events of the input surface, as the
// entry point routes them by device.
#pragma once

#include "engine/input/KVPointerEventArgs.h"

class KVPointerOutput {
public:
    virtual ~KVPointerOutput() = default;

    virtual void OnPointerMoved(KVPointerEventArgs& args) = 0;
    virtual void OnPointerPressed(KVPointerEventArgs& args) = 0;
    virtual void OnPointerReleased(KVPointerEventArgs& args) = 0;
    // Shared by all outputs: a cancel is handled as the release. The surface gives a canceled pointer the
    // update kind of the release it stands for.
    virtual void OnPointerCanceled(KVPointerEventArgs& args) { OnPointerReleased(args); }
    virtual void OnPointerWheelChanged(KVPointerEventArgs& args) = 0;
};
