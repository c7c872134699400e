// The payload of the connect and auto-connect events.
#pragma once

#include "platform/KVSecret.h"

#include <cstdint>

struct KVConnectParameter {
    // The server's IPv4 address in host order.
    uint32_t IpAddress = 0;
    // The connection password; empty for a plain connection.
    KVSecret Key;
};
