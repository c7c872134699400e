// Small display texts, and UTF-8 <-> UTF-16 conversion for the packet edge (inside the program
// texts are UTF-8).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "1920x1080".
std::string KVUtilResolutionText(uint32_t width, uint32_t height);

// "HH:MM:SS" with at least two digits each; hours are not limited ("100:00:00").
std::string KVUtilTimeText(int64_t seconds);

// Malformed input (bad UTF-8 sequences, lone surrogates) becomes U+FFFD; nothing is dropped silently.
std::u16string KVUtf8ToUtf16(std::string_view text);
std::string KVUtf16ToUtf8(std::u16string_view text);
