// Per-user folders of the client, following the XDG base-directory rules.
#pragma once

#include <string>

// $XDG_CONFIG_HOME/korvantis, else ~/.config/korvantis. Read afresh on every call.
std::string KVPathConfigDir();
// $XDG_DATA_HOME/korvantis, else ~/.local/share/korvantis. Read afresh on every call.
std::string KVPathDataDir();
// Creates the folder and its parents (new ones private to the user); false on failure.
bool KVPathEnsureDir(const std::string& path);
