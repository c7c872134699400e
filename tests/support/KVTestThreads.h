// The names of the process's threads, as the kernel keeps them (what a debugger or top shows).
#pragma once

#include "support/KVTestTime.h"

#include <dirent.h>

#if defined(__SANITIZE_ADDRESS__)
#define KV_TEST_LSAN 1
#include <sanitizer/lsan_interface.h>
#else
#define KV_TEST_LSAN 0
#endif

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

inline std::vector<std::string> KVTestThreadNames() {
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return names;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name))
            names.push_back(name);
    }
    closedir(tasks);
    return names;
}

// After the application object went. Qt's X event thread and the GL driver's workers are told to end then,
// but not waited for; its bus thread ends only with the process's statics, while the leak checker's stop
// of the world runs at exit, and a thread still ending then crashes the checker's tracer. So: wait for all
// but the bus thread, then check for leaks at once, while no thread is ending (the check at exit is then
// skipped).
inline void KVTestSettleThreadsAndCheckLeaks() {
    KVTestPollUntil(
        [] {
            const std::vector<std::string> names = KVTestThreadNames();
            return std::count_if(names.begin(), names.end(),
                                 [](const std::string& name) { return name != "QDBusConnection"; }) == 1;
        },
        2000);
#if KV_TEST_LSAN
    __lsan_do_leak_check();
#endif
}
