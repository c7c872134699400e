// Small display texts.
#pragma once

#include <cstdint>
#include <string>

// "1920x1080".
std::string KVUtilResolutionText(uint32_t width, uint32_t height);

// "HH:MM:SS" with at least two digits each; hours are not limited ("100:00:00").
std::string KVUtilTimeText(int64_t seconds);
