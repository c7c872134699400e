// Name resolution for tests, injected into the network utilities for the object's lifetime, so that no
// lookup reaches a name server. Forward: the names added resolve to their address; a hanging name blocks
// its lookups until released; any other name fails with EAI_NONAME. Reverse: an address is named by its
// dotted text, or its lookups block while reverse lookups hang, or they fail with the code set. One at a
// time.
#pragma once

#include <string>

class KVTestResolvers {
public:
    KVTestResolvers();
    // Releases every blocked lookup first.
    ~KVTestResolvers();
    KVTestResolvers(const KVTestResolvers&) = delete;
    KVTestResolvers& operator=(const KVTestResolvers&) = delete;

    void NameAdd(const std::string& name, const std::string& ipText);
    void NameHangSet(const std::string& name);
    void ReverseHangSet(bool hang);
    // Reverse lookups fail with this EAI_ code (as glibc's with no name server: EAI_AGAIN); 0 answers.
    void ReverseFailureSet(int code);
    // Lets the lookups blocked now go on (a hanging name then fails, a reverse lookup answers); later
    // ones block again.
    void ReleaseBlocked();
    // Lets every lookup go on, now and later.
    void Release();

    // Lookups of the name so far (a blocked one counts once it started).
    int ForwardCallsGet(const std::string& name) const;
    int ReverseCallsGet() const;
    // True once this many lookups in all have blocked, within the time.
    bool WaitForBlocked(int count, int timeoutMs) const;
};
