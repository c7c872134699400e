// A fresh temporary directory, removed with its content at the end of the test.
#pragma once

#include <string>

class KVTestTempDir {
public:
    KVTestTempDir();
    ~KVTestTempDir();
    KVTestTempDir(const KVTestTempDir&) = delete;
    KVTestTempDir& operator=(const KVTestTempDir&) = delete;

    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};
