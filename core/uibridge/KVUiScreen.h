// The screen the window is on, as the UI thread sees it.
#pragma once

#include <cstdint>

// Size of the screen the window is on, in raw pixels (logical size times the device pixel ratio); false when
// there is no screen. Call on the UI thread.
bool KVUiScreenRawSizeGet(uint32_t& width, uint32_t& height);
