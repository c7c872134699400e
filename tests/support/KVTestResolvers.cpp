/*
 * Stands in for the forward and reverse name lookups of the network utilities, with every call
 * working on one process-wide State guarded by a single mutex. Tests set names, hangs and failures
 * through the object. Lookups on any thread count themselves, may wait in Block until Release or
 * ReleaseBlocked, and then answer from the table. Because the state is static, only one object can
 * be alive at a time. The destructor releases any lookup still waiting and waits for it to leave
 * before removing the hooks.
 */
#include "support/KVTestResolvers.h"
#include "support/KVTestTime.h"

#include "core/util/KVUtilNetwork.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <set>

namespace {

// Everything here is read and written only under lock; changed is signalled whenever a wait could
// end.
struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, std::string> names;
    std::set<std::string> hanging;
    std::map<std::string, int> forwardCalls;
    int reverseCalls = 0;
    bool reverseHang = false;
    int reverseFailure = 0;
    bool released = false;
    // Raised by ReleaseBlocked; a lookup that blocked under an older value wakes.
    int generation = 0; // of ReleaseBlocked
    int blocked = 0;    // now
    // The number of blocks since the constructor, never lowered, so WaitForBlocked also counts
    // lookups that were already let go.
    int blockedEver = 0;
};

State& StateGet() {
    static State state;
    return state;
}

// Blocks until released; called with the lock held.
void Block(std::unique_lock<std::mutex>& lock, State& s) {
    // Example: a lookup that blocks at generation 2 leaves once ReleaseBlocked makes it 3, while
    // one arriving afterwards records 3 and blocks again.
    const int generation = s.generation;
    ++s.blocked;
    ++s.blockedEver;
    // Wakes WaitForBlocked, which is watching blockedEver.
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return s.released || s.generation != generation; });
    --s.blocked;
    // Wakes the destructor, which waits for blocked to reach 0.
    s.changed.notify_all();
}

int Forward(const char* node, const char*, const addrinfo* hints, addrinfo** result) {
    State& s = StateGet();
    std::string ip;
    {
        std::unique_lock<std::mutex> lock(s.lock);
        // A null node is counted and looked up under the empty name.
        const std::string name = node != nullptr ? node : "";
        ++s.forwardCalls[name];
        // Block releases the lock while it waits, so setters and counters keep working meanwhile.
        if (s.hanging.count(name) != 0 && !s.released)
            Block(lock, s);
        auto it = s.names.find(name);
        if (it == s.names.end())
            return EAI_NONAME;
        ip = it->second;
    }
    // The lock is already released; AI_NUMERICHOST makes the real getaddrinfo parse the stored
    // text without asking a name server, and the caller's other hints are kept.
    addrinfo numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return ::getaddrinfo(ip.c_str(), nullptr, &numeric, result);
}

int Reverse(const sockaddr* address, socklen_t, char* host, socklen_t hostLength, char*, socklen_t, int) {
    State& s = StateGet();
    {
        std::unique_lock<std::mutex> lock(s.lock);
        ++s.reverseCalls;
        if (s.reverseHang && !s.released)
            Block(lock, s);
        // Checked after blocking, so a released hang still fails when a code is set.
        if (s.reverseFailure != 0)
            return s.reverseFailure;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    // A buffer too small for the dotted text makes inet_ntop fail, which becomes EAI_FAIL.
    return ::inet_ntop(AF_INET, &in->sin_addr, host, hostLength) != nullptr ? 0 : EAI_FAIL;
}

} // namespace

// generation and blocked are not reset: generation only needs to change, and blocked is 0 again
// once the previous object's destructor returns.
KVTestResolvers::KVTestResolvers() {
    State& s = StateGet();
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.names.clear();
        s.hanging.clear();
        s.forwardCalls.clear();
        s.reverseCalls = 0;
        s.reverseHang = false;
        s.reverseFailure = 0;
        s.released = false;
        s.blockedEver = 0;
    }
    // Installed only after the reset, so the first lookup sees clean state.
    KVUtilNetResolverSet(&Forward);
    KVUtilNetNameResolverSet(&Reverse);
}

KVTestResolvers::~KVTestResolvers() {
    // Must come first; otherwise a blocked lookup never leaves and the wait below never ends.
    Release();
    State& s = StateGet();
    {
        // Lookups still inside the resolvers finish before they are taken away.
        std::unique_lock<std::mutex> lock(s.lock);
        // No limit: the hooks are removed only once every lookup has left them.
        s.changed.wait(lock, [&] { return s.blocked == 0; });
    }
    KVUtilNetResolverSet(nullptr);
    KVUtilNetNameResolverSet(nullptr);
}

void KVTestResolvers::NameAdd(const std::string& name, const std::string& ipText) {
    State& s = StateGet();
    std::lock_guard<std::mutex> lock(s.lock);
    // Adding the same name again replaces its address.
    s.names[name] = ipText;
}

void KVTestResolvers::NameHangSet(const std::string& name) {
    State& s = StateGet();
    std::lock_guard<std::mutex> lock(s.lock);
    s.hanging.insert(name);
}

void KVTestResolvers::ReverseHangSet(bool hang) {
    State& s = StateGet();
    std::lock_guard<std::mutex> lock(s.lock);
    s.reverseHang = hang;
}

void KVTestResolvers::ReverseFailureSet(int code) {
    State& s = StateGet();
    std::lock_guard<std::mutex> lock(s.lock);
    s.reverseFailure = code;
}

void KVTestResolvers::ReleaseBlocked() {
    State& s = StateGet();
    std::lock_guard<std::mutex> lock(s.lock);
    // Unlike Release, released stays false, so later lookups block again.
    ++s.generation;
    s.changed.notify_all();
}

void KVTestResolvers::Release() {
    State& s = StateGet();
    std::lock_guard<std::mutex> lock(s.lock);
    s.released = true;
    s.changed.notify_all();
}

int KVTestResolvers::ForwardCallsGet(const std::string& name) const {
    State& s = StateGet();
    std::lock_guard<std::mutex> lock(s.lock);
    auto it = s.forwardCalls.find(name);
    return it != s.forwardCalls.end() ? it->second : 0;
}

int KVTestResolvers::ReverseCallsGet() const {
    State& s = StateGet();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.reverseCalls;
}

bool KVTestResolvers::WaitForBlocked(int count, int timeoutMs) const {
    State& s = StateGet();
    std::unique_lock<std::mutex> lock(s.lock);
    // The limit is scaled by KVTestTime.
    return KVTestWaitFor(s.changed, lock, timeoutMs, [&] { return s.blockedEver >= count; });
}
