// Milliseconds of a steady clock since the process started (clock() is CPU time on Linux).
#pragma once

#include <cstdint>

int64_t KVClockMs();
