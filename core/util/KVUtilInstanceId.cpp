#include "core/util/KVUtilInstanceId.h"

#include "core/log/KVLog.h"
#include "platform/KVPaths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes of an existing file that are looked at.
constexpr size_t KV_INSTANCE_READ_MAX = 520;
// "{8-4-4-4-12}".
constexpr size_t KV_GUID_TEXT_LENGTH = 38;

bool IsHex(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// Braced registry form; either letter case, as the reader of the original format accepted.
bool IsGuidText(const std::u16string& text) {
    if (text.size() != KV_GUID_TEXT_LENGTH || text.front() != u'{' || text.back() != u'}')
        return false;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
        if (hyphen ? text[i] != u'-' : !IsHex(text[i]))
            return false;
    }
    return true;
}

bool RandomFill(unsigned char* buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::getrandom(buf + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads up to size bytes from the start of the file; short only at its end.
ssize_t ReadHead(int fd, unsigned char* buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, buf + done, size - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

std::string KVUtilInstanceIdFolder() {
    return KVPathDataDir();
}

bool KVUtilInstanceIdWrite(int fd, std::string* id) {
    unsigned char g[16];
    if (!RandomFill(g, sizeof(g))) {
        KVLog(KV_LOG_ERROR, "KVUtilInstanceIdFileOpen CoCreateGuid failed! %d", errno);
        return false;
    }
    g[6] = static_cast<unsigned char>((g[6] & 0x0F) | 0x40); // version 4
    g[8] = static_cast<unsigned char>((g[8] & 0x3F) | 0x80); // RFC 4122 variant

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "{";
    for (size_t i = 0; i < sizeof(g); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += kHex[g[i] >> 4];
        text += kHex[g[i] & 0x0F];
    }
    text += '}';
    *id = text;

    // UTF-16LE code units and one NUL.
    unsigned char data[(KV_GUID_TEXT_LENGTH + 1) * 2] = {};
    for (size_t i = 0; i < text.size(); ++i)
        data[i * 2] = static_cast<unsigned char>(text[i]);
    if (!WriteAll(fd, data, (text.size() + 1) * 2)) {
        KVLog(KV_LOG_ERROR, "KVUtilInstanceIdFileOpen WriteFile failed! %d", errno);
        return false;
    }
    return true;
}

bool KVUtilInstanceIdFileOpen(int* fd, std::string* id, uint32_t* instanceNumber) {
    *fd = -1;
    std::string folder = KVUtilInstanceIdFolder();
    if (!KVPathEnsureDir(folder)) {
        KVLog(KV_LOG_ERROR, "KVUtilInstanceIdFileOpen SHCreateDirectory failed! %d", errno);
        return false;
    }

    for (uint32_t n = 0; n < KV_INSTANCE_ID_TRIES_MAX; ++n) {
        std::string path = folder + "/Instance_" + std::to_string(n);
        int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (f < 0)
            continue;
        // Held by another running copy (flock locks belong to the open file, so this also holds
        // between two opens within one process).
        struct stat st {};
        if (::flock(f, LOCK_EX | LOCK_NB) != 0 || ::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(f);
            continue;
        }
        *fd = f;

        // Created just now, or left empty by a copy that ended before writing.
        if (st.st_size == 0) {
            if (!KVUtilInstanceIdWrite(f, id))
                return false;
            *instanceNumber = n;
            return true;
        }

        // Two spare bytes keep the text terminated whatever the file holds.
        char16_t units[KV_INSTANCE_READ_MAX / 2 + 1] = {};
        unsigned char bytes[KV_INSTANCE_READ_MAX] = {};
        ssize_t got = ReadHead(f, bytes, sizeof(bytes));
        if (got < 0) {
            KVLog(KV_LOG_ERROR, "KVUtilInstanceIdFileOpen ReadFile failed! %d", errno);
            return false;
        }
        for (size_t i = 0; i + 1 < sizeof(bytes); i += 2)
            units[i / 2] = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        std::u16string text(units);
        if (IsGuidText(text)) {
            id->assign(text.begin(), text.end()); // ASCII only, checked above
            *instanceNumber = n;
            return true;
        }

        // A damaged file gets a new id; it is rewritten in place so the lock stays held.
        if (::ftruncate(f, 0) != 0 || ::lseek(f, 0, SEEK_SET) != 0) {
            KVLog(KV_LOG_ERROR, "KVUtilInstanceIdFileOpen Reopen file for write failed! %d", errno);
            return false;
        }
        if (!KVUtilInstanceIdWrite(f, id))
            return false;
        *instanceNumber = n;
        return true;
    }
    KVLog(KV_LOG_ERROR, "KVUtilInstanceIdFileOpen SHCreateDirectory failed! no instances");
    return false;
}

void KVUtilInstanceIdFileClose(int fd) {
    if (fd >= 0)
        ::close(fd);
}
