// UTF-8 <-> UTF-16 conversion for the packet edge; inside the program texts are UTF-8.
#pragma once

#include <string>
#include <string_view>

// Malformed input (bad UTF-8 sequences, lone surrogates) becomes U+FFFD; nothing is dropped silently.
std::u16string KVUtf8ToUtf16(std::string_view text);
std::string KVUtf16ToUtf8(std::u16string_view text);
