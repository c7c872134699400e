// The instance number and id of this running copy: the first file
// $XDG_DATA_HOME/korvantis/Instance_<n> not held by another copy, locked (flock) for as long as its
// descriptor stays open. The file holds the id as UTF-16LE braced GUID text and a NUL, no BOM.
#pragma once

#include <cstdint>
#include <string>

// Upper bound of instance numbers tried before giving up.
inline constexpr uint32_t KV_INSTANCE_ID_TRIES_MAX = 1000;

// The folder of the instance files ($XDG_DATA_HOME/korvantis, else ~/.local/share/korvantis).
std::string KVUtilInstanceIdFolder();

// Claims the first free instance file, reads its id or writes a new one. On true the descriptor
// holds the lock until KVUtilInstanceIdFileClose. On false *fd may still hold an open descriptor
// (or -1); the caller closes it the same way.
bool KVUtilInstanceIdFileOpen(int* fd, std::string* id, uint32_t* instanceNumber);

// Creates a new GUID, puts its braced text into *id and writes it at the file's current position.
bool KVUtilInstanceIdWrite(int fd, std::string* id);

// Closes the descriptor (releasing the claim); -1 is ignored.
void KVUtilInstanceIdFileClose(int fd);
