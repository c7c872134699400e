/*
 * Builds the client's per-user config and data paths from the XDG variables or the home folder,
 * and creates a path's missing folders one level at a time.
 */
#include "platform/KVPaths.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string HomeDir() {
    const char* home = std::getenv("HOME");
    // Only an absolute HOME is used; otherwise the password database gives the home folder.
    if (home != nullptr && home[0] == '/')
        return home;
    passwd pw;
    passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof(buf), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return "";
}

std::string XdgDir(const char* variable, const char* fallback) {
    const char* base = std::getenv(variable);
    // The rules ignore relative paths.
    if (base != nullptr && base[0] == '/')
        return std::string(base) + "/korvantis";
    return HomeDir() + fallback + "/korvantis";
}

} // namespace

std::string KVPathConfigDir() {
    return XdgDir("XDG_CONFIG_HOME", "/.config");
}

std::string KVPathDataDir() {
    return XdgDir("XDG_DATA_HOME", "/.local/share");
}

bool KVPathEnsureDir(const std::string& path) {
    if (path.empty())
        return false;
    // Starting at 1 skips the root: "/a/b" makes "/a", then "/a/b", and a trailing slash also ends
    // a part.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    // mkdir also gives EEXIST for a file of that name, so the last part must be checked to be a
    // folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
