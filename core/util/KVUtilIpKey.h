// The remembered passwords of up to four servers (setting ServerIpKeyPair), kept encrypted, and the
// check of a typed password.
#pragma once

#include "platform/KVSecret.h"

#include <string>
#include <string_view>
#include <vector>

// Items of the stored text: each ends at ";"; text after the last ";" is dropped.
std::vector<std::string> KVUtilIpKeyListSplit(const std::string& text);
// Sets key to the password stored for the address (decimal host-order text); leaves it as it was when
// there is none. An entry that cannot be decrypted reads as absent.
bool KVUtilIpKeyGet(const std::string& address, KVSecret& key);
// Remembers the password unless the address has one already; the oldest of four goes first.
void KVUtilIpKeySet(const std::string& address, const KVSecret& password);
void KVUtilIpKeyRemove(const std::string& address);
// 1 to 8 characters, each 0-9 or A-F (upper case only).
bool KVUtilStringHexValidate(std::string_view text);
// Of a typed password.
KVSecret KVUtilStringToUpper(std::string_view text);
