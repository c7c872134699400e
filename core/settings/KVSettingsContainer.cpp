/*
 * Keeps one JSON object in settings.json, guarded inside the process by a shared_mutex and across
 * processes by an flock on a separate lock file. Reads take both locks shared and parse the whole
 * file on every call. Update takes both exclusively, creates the directory, reads the current
 * object, lets the caller's change edit it, then writes a temporary file and renames it over the
 * original. ReadLocked reports through FileState whether the file was absent, read, corrupt or
 * unreadable. Update uses that to refuse replacing an unreadable file and to move a corrupt one
 * aside first.
 */
#include "core/settings/KVSettingsContainer.h"

#include "core/log/KVLog.h"
#include "platform/KVPaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kFileName = "settings.json";

// An flock on the lock file beside the settings file, released when the object goes.
class FileLock {
public:
    FileLock(const std::string& path, bool exclusive) {
        // A reader never creates the lock file: reading must leave the disk as it is. Without a
        // lock file no write has started yet, and writes replace the file atomically anyway.
        int flags = exclusive ? (O_RDWR | O_CREAT) : O_RDONLY;
        // A failed open leaves m_Fd at -1, so Held is false and the destructor closes nothing.
        m_Fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
        if (m_Fd < 0)
            return;
        // A signal can interrupt the blocking flock, so EINTR retries it; any other failure closes
        // the descriptor so Held reports false.
        int r;
        do {
            r = ::flock(m_Fd, exclusive ? LOCK_EX : LOCK_SH);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            ::close(m_Fd);
            m_Fd = -1;
        }
    }
    // Closing the descriptor also releases the flock taken on it.
    ~FileLock() {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return m_Fd >= 0; }

private:
    int m_Fd = -1;
};

// Reads the whole file; false when it cannot be opened or read (errno tells why).
bool ReadAll(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // out is cleared only after the open succeeds, so a failed open leaves the caller's string
    // untouched.
    out.clear();
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is saved because close may overwrite it; ReadLocked tells a missing file from
            // an unreadable one by errno.
            int e = errno;
            ::close(fd);
            errno = e;
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, since looping on it would make no progress.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool MakeDirectories(const std::string& path) {
    if (path.empty())
        return false;
    struct stat st;
    // An existing path succeeds only if it is a directory; a regular file in the way fails.
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    size_t slash = path.find_last_of('/');
    // Parents are made first by recursion, e.g. "/h/c" first makes sure "/h" exists; slash > 0
    // stops before the root.
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash)))
        return false;
    // EEXIST is accepted because another process may create the directory between the stat and the
    // mkdir.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

// All three paths derive from the directory, e.g. "/h/c" gives "/h/c/settings.json",
// "/h/c/settings.json.lock" and "/h/c/settings.json.bad".
KVSettingsContainer::KVSettingsContainer(std::string directory)
    : m_Directory(std::move(directory)), m_FilePath(m_Directory + "/" + kFileName),
      m_LockPath(m_FilePath + ".lock"), m_BadPath(m_FilePath + ".bad") {}

std::string KVSettingsContainer::DefaultDirectory() {
    return KVPathConfigDir();
}

nlohmann::json KVSettingsContainer::ReadLocked(FileState& state) const {
    std::string text;
    if (!ReadAll(m_FilePath, text)) {
        // A missing file clears both logged flags, so an unreadable file that appears later is
        // reported again.
        if (errno == ENOENT) {
            state = FileState::Absent;
            m_ReadFailureLogged = false;
            m_WriteRefusalLogged = false;
        } else {
            state = FileState::Unreadable;
            // exchange makes only the first of a run of failures log, across threads as well.
            if (!m_ReadFailureLogged.exchange(true))
                KVLog(KV_LOG_ERROR, "KVSettingsContainer::Read failed! %s: %s\n", m_FilePath.c_str(),
                      std::strerror(errno));
        }
        return nlohmann::json::object();
    }
    m_ReadFailureLogged = false;
    m_WriteRefusalLogged = false;
    // With exceptions off, a parse error yields a discarded value instead of throwing; a valid
    // array or number also counts as corrupt.
    nlohmann::json values = nlohmann::json::parse(text, nullptr, false);
    if (values.is_discarded() || !values.is_object()) {
        KVLog(KV_LOG_ERROR, "KVSettingsContainer::Read failed! %s does not parse\n", m_FilePath.c_str());
        state = FileState::Corrupt;
        return nlohmann::json::object();
    }
    state = FileState::Read;
    return values;
}

std::optional<nlohmann::json> KVSettingsContainer::Lookup(const std::string& key) const {
    // Each lookup reads and parses the whole file, so its cost grows with the file, not with the
    // key.
    nlohmann::json values = Values();
    auto it = values.find(key);
    if (it == values.end())
        return std::nullopt;
    return std::move(*it);
}

nlohmann::json KVSettingsContainer::Values() const {
    try {
        // The in-process lock comes first, then the shared flock; if the lock file cannot be
        // opened, the read goes on without it.
        std::shared_lock<std::shared_mutex> guard(m_Lock);
        FileLock lock(m_LockPath, false);
        FileState state;
        return ReadLocked(state);
    } catch (const std::exception& e) {
        KVLog(KV_LOG_ERROR, "KVSettingsContainer::Values failed! %s\n", e.what());
        return nlohmann::json::object();
    }
}

bool KVSettingsContainer::CreateDirectory() const {
    if (MakeDirectories(m_Directory))
        return true;
    KVLog(KV_LOG_ERROR, "KVSettingsContainer::Write failed! cannot create %s: %s\n", m_Directory.c_str(),
          std::strerror(errno));
    return false;
}

bool KVSettingsContainer::WriteLocked(const nlohmann::json& values) const {
    // Invalid UTF-8 in a stored text must not make the write throw.
    std::string text = values.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
    text.push_back('\n');
    // The temporary file sits in the same directory, so the rename stays on one file system and
    // replaces the file atomically.
    std::string tmp = m_FilePath + ".XXXXXX";
    // mkostemp fills in the XXXXXX of tmp in place, so tmp names the created file afterwards.
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC); // created 0600
    if (fd < 0) {
        KVLog(KV_LOG_ERROR, "KVSettingsContainer::Write failed! cannot create %s: %s\n", tmp.c_str(),
              std::strerror(errno));
        return false;
    }
    // fsync before the rename puts the content on disk before the name points at it; the chain
    // stops at the first failure.
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    // errno is kept before close can change it, so the log names the step that failed.
    int e = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), m_FilePath.c_str()) == 0)
        return true;
    // When everything before succeeded, only the rename can have failed, so its errno is the one
    // reported.
    if (ok)
        e = errno;
    ::unlink(tmp.c_str());
    KVLog(KV_LOG_ERROR, "KVSettingsContainer::Write failed! %s: %s\n", m_FilePath.c_str(), std::strerror(e));
    return false;
}

bool KVSettingsContainer::Update(const std::function<bool(nlohmann::json& values)>& change) {
    try {
        // The exclusive mutex serialises writers in this process; the flock serialises other
        // processes. The directory must exist first because the lock file lives in it.
        std::unique_lock<std::shared_mutex> guard(m_Lock);
        if (!CreateDirectory())
            return false;
        FileLock lock(m_LockPath, true);
        if (!lock.Held()) {
            KVLog(KV_LOG_ERROR, "KVSettingsContainer::Write failed! cannot lock %s: %s\n", m_LockPath.c_str(),
                  std::strerror(errno));
            return false;
        }
        FileState state;
        nlohmann::json values = ReadLocked(state);
        // What it holds is unknown: replacing it would lose every other key.
        if (state == FileState::Unreadable) {
            if (!m_WriteRefusalLogged.exchange(true))
                KVLog(KV_LOG_ERROR, "KVSettingsContainer::Write failed! %s cannot be read, not replaced\n",
                      m_FilePath.c_str());
            return false;
        }
        // A change that reports no edit writes nothing and still counts as success.
        if (!change(values))
            return true;
        // The user's hand-edited file is kept rather than silently replaced.
        if (state == FileState::Corrupt && ::rename(m_FilePath.c_str(), m_BadPath.c_str()) != 0) {
            KVLog(KV_LOG_ERROR, "KVSettingsContainer::Write failed! cannot keep %s: %s\n", m_BadPath.c_str(),
                  std::strerror(errno));
            return false;
        }
        return WriteLocked(values);
    } catch (const std::exception& e) {
        KVLog(KV_LOG_ERROR, "KVSettingsContainer::Write failed! %s\n", e.what());
        return false;
    }
}

bool KVSettingsContainer::Insert(const std::string& key, nlohmann::json value) {
    return Update([&](nlohmann::json& values) {
        values[key] = std::move(value);
        return true;
    });
}

bool KVSettingsContainer::Erase(const std::string& key) {
    // Erasing an absent key returns false from the change, so nothing is written and the call
    // still returns true.
    return Update([&](nlohmann::json& values) { return values.erase(key) > 0; });
}

bool KVSettingsContainer::Clear() {
    return Update([](nlohmann::json& values) {
        // The file is written even when it already held an empty object.
        values = nlohmann::json::object();
        return true;
    });
}
