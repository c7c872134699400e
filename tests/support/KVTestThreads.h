// The names of the process's threads, as the kernel keeps them (what a debugger or top shows).
#pragma once

#include "support/KVTestTime.h"

#include <dirent.h>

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

// After the application object went: Qt's bus and X event threads and the GL driver's workers are told to
// end then, but not waited for; one still ending at exit trips the leak checker's stop of the world.
inline void KVTestOtherThreadsWait() {
    KVTestPollUntil([] { return KVTestThreadNames().size() == 1; }, 2000);
}
