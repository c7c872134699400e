/*
 * Creates a unique directory under the system temp path; mkdtemp fills in the XXXXXX in place.
 */
#include "support/KVTestTempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

KVTestTempDir::KVTestTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvtest-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_Path = tmpl;
}

KVTestTempDir::~KVTestTempDir() {
    std::error_code ec;
    // Errors are ignored, so the destructor never throws.
    std::filesystem::remove_all(m_Path, ec);
}
