// Per-user protection of small secrets: AES-256-GCM with a random key in a 0600 file of the user's
// data folder. Guards against other users and casual reading, not against the same user.
// A key file of the wrong size is kept as protect.key.damaged-XXXXXX and a new key made.
#pragma once

#include "platform/KVSecret.h"

#include <string>
#include <string_view>

// base64(nonce | ciphertext | tag); false when no key could be had.
bool KVDataProtect(std::string_view clear, std::string& out);
// False for text that was not protected with this user's key or was changed since.
bool KVDataUnprotect(const std::string& text, KVSecret& out);
