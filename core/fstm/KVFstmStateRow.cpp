/*
 * Runs a row's entry action, if one is installed, with the previous state and the event.
 */
#include "core/fstm/KVFstmStateRow.h"

#include <utility>

void KVFstmStateRow::Enter(KVFstmArg arg, int32_t previousState, int32_t event) const {
    if (EntryAction)
        EntryAction(std::move(arg), previousState, event);
}
