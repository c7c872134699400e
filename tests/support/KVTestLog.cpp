/*
 * Routes log lines into one process-wide list, guarded by a mutex, while a KVTestLog lives. The
 * sink is a free function, so every instance shares that list.
 */
#include "support/KVTestLog.h"

#include "core/log/KVLog.h"

#include <mutex>

namespace {
std::mutex g_Lock;
std::vector<std::string> g_Lines;

void Capture(const char* line, size_t length) {
    std::lock_guard<std::mutex> lock(g_Lock);
    g_Lines.emplace_back(line, length);
}
} // namespace

KVTestLog::KVTestLog() {
    Clear();
    KVLogSinkSet(Capture);
}

KVTestLog::~KVTestLog() {
    KVLogSinkSet(nullptr);
}

std::vector<std::string> KVTestLog::Lines() const {
    std::lock_guard<std::mutex> lock(g_Lock);
    return g_Lines;
}

std::vector<std::string> KVTestLog::Messages() const {
    std::vector<std::string> out;
    for (const std::string& l : Lines()) {
        // Text after the first "]:" is the message; a line without it is kept whole.
        size_t p = l.find("]:");
        out.push_back(p == std::string::npos ? l : l.substr(p + 2));
    }
    return out;
}

// Only the messages are searched, so prefix text never matches.
bool KVTestLog::Contains(const std::string& text) const {
    for (const std::string& m : Messages())
        if (m.find(text) != std::string::npos)
            return true;
    return false;
}

void KVTestLog::Clear() {
    std::lock_guard<std::mutex> lock(g_Lock);
    g_Lines.clear();
}
