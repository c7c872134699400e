// The connect page's server tree as core asks it, installed in the UI bridge for the object's lifetime:
// the flags of each address the test lists; any other address is not found.
#pragma once

#include "core/uibridge/KVUiManager.h"
#include "core/uibridge/KVUiServerFlags.h"

#include <cstdint>
#include <map>

class KVTestServerFlags : public KVUiServerFlags {
public:
    KVTestServerFlags() { KVUiManager::GetInstance().ServerFlagsSourceSet(this); }
    ~KVTestServerFlags() override { KVUiManager::GetInstance().ServerFlagsSourceSet(nullptr); }
    KVTestServerFlags(const KVTestServerFlags&) = delete;
    KVTestServerFlags& operator=(const KVTestServerFlags&) = delete;

    bool ServerFlagsGet(uint32_t ip, uint32_t& flags) const override {
        const auto it = Flags.find(ip);
        if (it == Flags.end())
            return false;
        flags = it->second;
        return true;
    }

    std::map<uint32_t, uint32_t> Flags;
};
