// Captures log lines for the lifetime of the object.
#pragma once

#include <string>
#include <vector>

class KVTestLog {
public:
    KVTestLog();
    ~KVTestLog();
    KVTestLog(const KVTestLog&) = delete;
    KVTestLog& operator=(const KVTestLog&) = delete;

    // Every captured line, prefix included.
    std::vector<std::string> Lines() const;
    // Captured lines with the "KV [pid:tid]:" prefix cut off.
    std::vector<std::string> Messages() const;
    // True when some message contains the text.
    bool Contains(const std::string& text) const;
    void Clear();
};
