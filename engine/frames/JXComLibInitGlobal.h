// Process-wide media start-up, built before main() and ended at exit. Built on libavcodec, which needs
// no start-up of its own: what is left is the probe for its H.264 decoder.
#pragma once

class JXComLibInitGlobal {
public:
    JXComLibInitGlobal();
    virtual ~JXComLibInitGlobal();
    JXComLibInitGlobal(const JXComLibInitGlobal&) = delete;
    JXComLibInitGlobal& operator=(const JXComLibInitGlobal&) = delete;

    // True when libavcodec has an H.264 decoder; without one (logged) the H.264 path is not used.
    static bool MediaFoundationIsInstalled();
};
