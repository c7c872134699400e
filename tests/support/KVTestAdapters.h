// An adapter list injected into KVNetInterfaceEnumerator for the object's lifetime.
#pragma once

#include "platform/KVNetInterfaceEnumerator.h"

#include <cstdint>
#include <vector>

KVNetHostName KVTestAdapter(const char* name, const char* ip, uint8_t prefix);

class KVTestAdapters {
public:
    explicit KVTestAdapters(std::vector<KVNetHostName> list);
    ~KVTestAdapters();
    KVTestAdapters(const KVTestAdapters&) = delete;
    KVTestAdapters& operator=(const KVTestAdapters&) = delete;
};
