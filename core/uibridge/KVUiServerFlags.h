// What core/ needs of the connect page's server tree (KVViewModelConnection): the discovery
// flags of a server by address. ui/ implements it; the connect page installs it in KVUiManager, where the
// audio link and the display page ask for it on the UI thread.
#pragma once

#include <cstdint>

class KVUiServerFlags {
public:
    virtual ~KVUiServerFlags() = default;

    // UI thread. ip in host order. When a server in the tree lists the address (the first in tree order
    // wins): flags := its discovery flags (KV_SERVER_FLAG_AUDIO 0x08, KV_SERVER_FLAG_ENCRYPTION 0x10) and
    // true. Otherwise false, and flags keep their value.
    virtual bool ServerFlagsGet(uint32_t ip, uint32_t& flags) const = 0;
};
