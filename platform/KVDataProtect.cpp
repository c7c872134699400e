#include "platform/KVDataProtect.h"

#include "platform/KVPaths.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t KEY_SIZE = 32;
constexpr size_t NONCE_SIZE = 12;
constexpr size_t TAG_SIZE = 16;

struct Key {
    std::array<unsigned char, KEY_SIZE> bytes{};
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

enum class KeyFile { Read, Damaged, Failed };

KeyFile KeyRead(int fd, Key& key) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return KeyFile::Failed;
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(KEY_SIZE))
        return KeyFile::Damaged;
    size_t got = 0;
    while (got < KEY_SIZE) {
        ssize_t n = ::read(fd, key.bytes.data() + got, KEY_SIZE - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return KeyFile::Failed;
        if (n == 0)
            return KeyFile::Damaged;
        got += static_cast<size_t>(n);
    }
    unsigned char extra;
    return ::read(fd, &extra, 1) == 0 ? KeyFile::Read : KeyFile::Damaged;
}

// Moves the damaged key file (open as fd) to a name of its own, kept for whoever wants to look.
// Under a lock on that file, so of several processes that found it only one moves it, and none
// moves the new key another has made meanwhile. True when the next look may find a usable key.
bool KeySetAside(int fd, const std::string& path) {
    int r;
    do {
        r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    struct stat held {};
    struct stat now {};
    if (r != 0 || ::fstat(fd, &held) != 0)
        return false;
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino)
        return true; // another process moved it already
    // A fresh placeholder gives a name no earlier damaged key holds; rename replaces it.
    std::string aside = path + ".damaged-XXXXXX";
    int placeholder = ::mkostemp(aside.data(), O_CLOEXEC);
    if (placeholder < 0)
        return false;
    ::close(placeholder);
    if (::rename(path.c_str(), aside.c_str()) == 0)
        return true;
    ::unlink(aside.c_str());
    return false;
}

// Makes a key unless one exists. Two processes making it at once agree on one key: each writes a
// private temporary file and only the first link() to the final name wins.
bool KeyCreate(const std::string& dir, const std::string& path) {
    if (!KVPathEnsureDir(dir))
        return false;
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    Key fresh;
    bool ok =
        ::fchmod(fd, 0600) == 0 &&
        RAND_bytes(fresh.bytes.data(), static_cast<int>(fresh.bytes.size())) == 1 &&
        ::write(fd, fresh.bytes.data(), fresh.bytes.size()) == static_cast<ssize_t>(fresh.bytes.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        ok = false;
    ::unlink(tmp.c_str());
    return ok;
}

// Loads the user's key, making it on first use. A key file of the wrong size (cut short on a full
// disk, say) would otherwise end protection for good: it is set aside and a new key made, so what
// the old key sealed reads as absent from then on.
bool KeyLoad(Key& key) {
    const std::string dir = KVPathDataDir();
    const std::string path = dir + "/protect.key";
    // Each round reads the key, makes one or sets a damaged one aside; a few more for races.
    for (int round = 0; round < 8; ++round) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno != ENOENT || !KeyCreate(dir, path))
                return false;
            continue;
        }
        KeyFile state = KeyRead(fd, key);
        bool again = state == KeyFile::Damaged && KeySetAside(fd, path);
        ::close(fd);
        if (state == KeyFile::Read)
            return true;
        if (!again)
            return false;
    }
    return false;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

bool KVDataProtect(std::string_view clear, std::string& out) {
    Key key;
    if (!KeyLoad(key))
        return false;
    std::vector<unsigned char> blob(NONCE_SIZE + clear.size() + TAG_SIZE);
    if (RAND_bytes(blob.data(), NONCE_SIZE) != 1)
        return false;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0, fin = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), blob.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), blob.data() + NONCE_SIZE, &len,
                          reinterpret_cast<const unsigned char*>(clear.data()),
                          static_cast<int>(clear.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), blob.data() + NONCE_SIZE + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE,
                            blob.data() + NONCE_SIZE + clear.size()) != 1)
        return false;
    std::string b64(4 * ((blob.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), blob.data(),
                            static_cast<int>(blob.size()));
    b64.resize(static_cast<size_t>(n));
    out = std::move(b64);
    return true;
}

bool KVDataUnprotect(const std::string& text, KVSecret& out) {
    if (text.empty() || text.size() % 4 != 0)
        return false;
    std::vector<unsigned char> blob(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(blob.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0)
        return false;
    size_t size = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (text.size() >= 1 && text[text.size() - 1] == '=')
        --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        --size;
    if (size < NONCE_SIZE + TAG_SIZE)
        return false;
    Key key;
    if (!KeyLoad(key))
        return false;
    const size_t clearSize = size - NONCE_SIZE - TAG_SIZE;
    KVSecret clear(clearSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0, fin = 0;
    bool ok = ctx &&
              EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), blob.data()) == 1 &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(clear.data()), &len,
                                blob.data() + NONCE_SIZE, static_cast<int>(clearSize)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE,
                                  blob.data() + NONCE_SIZE + clearSize) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(clear.data()) + len, &fin) == 1;
    OPENSSL_cleanse(blob.data(), blob.size());
    if (!ok)
        return false;
    out = std::move(clear);
    return true;
}
