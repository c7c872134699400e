// The read side of a byte stream as the display-link receiver uses it, so that tests and fuzz
// targets can feed the receiver from memory instead of a socket.
#pragma once

#include <cstdint>

class KVNetStreamReader {
public:
    // Reads exactly n bytes into buffer; false when the stream has ended.
    virtual bool ReceiveTcpStream(void* buffer, uint32_t n) = 0;

protected:
    ~KVNetStreamReader() = default;
};
