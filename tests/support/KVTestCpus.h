// Runs code on a thread of its own whose affinity mask the test sets: the CPUs the process may use, as a
// container or taskset would leave them.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <functional>
#include <thread>
#include <vector>

// The CPUs the calling thread may run on, in order.
inline std::vector<int> KVTestCpusAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof(set), &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

// Runs body on a new thread limited to the first count of the allowed CPUs; false when the mask was refused
// (body then does not run).
inline bool KVTestOnCpus(size_t count, const std::function<void()>& body) {
    const std::vector<int> allowed = KVTestCpusAllowed();
    bool ran = false;
    std::thread thread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (size_t i = 0; i < count && i < allowed.size(); ++i)
            CPU_SET(allowed[i], &set);
        if (::pthread_setaffinity_np(::pthread_self(), sizeof(set), &set) != 0)
            return;
        body();
        ran = true;
    });
    thread.join();
    return ran;
}
