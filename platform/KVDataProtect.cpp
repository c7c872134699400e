#include "platform/KVDataProtect.h"

#include "platform/KVPaths.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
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

bool ReadExactly(const std::string& path, unsigned char* out, size_t size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, out + got, size - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    unsigned char extra;
    bool exact = got == size && ::read(fd, &extra, 1) == 0;
    ::close(fd);
    return exact;
}

// Loads the user's key, creating it on first use. Two processes creating it at once agree on one
// key: each writes a private temporary file and only the first link() to the final name wins.
bool KeyLoad(Key& key) {
    const std::string dir = KVPathDataDir();
    const std::string path = dir + "/protect.key";
    if (ReadExactly(path, key.bytes.data(), key.bytes.size()))
        return true;
    if (!KVPathEnsureDir(dir))
        return false;
    std::string tmp = dir + "/protect.key.XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 &&
              RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) == 1 &&
              ::write(fd, key.bytes.data(), key.bytes.size()) == static_cast<ssize_t>(key.bytes.size()) &&
              ::fsync(fd) == 0;
    ::close(fd);
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        ok = false;
    ::unlink(tmp.c_str());
    return ok && ReadExactly(path, key.bytes.data(), key.bytes.size());
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

bool KVDataProtect(const std::string& clear, std::string& out) {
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

bool KVDataUnprotect(const std::string& text, std::string& out) {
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
    std::string clear(clearSize, '\0');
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
    if (!ok) {
        OPENSSL_cleanse(clear.data(), clear.size());
        return false;
    }
    out = std::move(clear);
    return true;
}
