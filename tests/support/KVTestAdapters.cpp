/*
 * Builds adapter entries and, while a KVTestAdapters object lives, makes the interface enumerator
 * answer with its list.
 */
#include "support/KVTestAdapters.h"

#include <arpa/inet.h>

KVNetHostName KVTestAdapter(const char* name, const char* ip, uint8_t prefix) {
    KVNetHostName h;
    h.AdapterName = name;
    inet_pton(AF_INET, ip, &h.IpAddress);
    h.PrefixLength = prefix;
    return h;
}

KVTestAdapters::KVTestAdapters(std::vector<KVNetHostName> list) {
    // The list is captured by value, so the source keeps it after the argument is gone.
    KVNetInterfaceEnumerator::SourceSet([list] { return list; });
}

KVTestAdapters::~KVTestAdapters() {
    KVNetInterfaceEnumerator::SourceSet({});
}
