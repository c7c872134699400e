// test-labels: net tls
// How long the key text of a TLS connection lives: reachable through its connection only during the
// handshake, and wiped before its memory goes back to the heap.
#include "core/net/KVNetSocketStream.h"
#include "core/net/KVOpenSSL.h"
#include "core/settings/KVSettings.h"
#include "core/util/KVUtilInitializeWSA.h"
#include "support/KVFakeServer.h"
#include "support/KVTestLog.h"
#include "support/KVTestSettings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// This program's operator new and delete: every block freed while a needle is armed is searched for
// it, so a key text that reaches the heap unwiped is seen however the product frees it.
namespace {

std::atomic<bool> g_Armed{false};
char g_Needle[128];
size_t g_NeedleLength = 0;
std::atomic<int> g_Found{0};

void Inspect(void* block) {
    if (block == nullptr || !g_Armed.load(std::memory_order_acquire))
        return;
    if (memmem(block, malloc_usable_size(block), g_Needle, g_NeedleLength) != nullptr)
        ++g_Found;
}

void* Allocate(size_t n) {
    return std::malloc(n == 0 ? 1 : n);
}

} // namespace

void* operator new(size_t n) {
    void* p = Allocate(n);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) {
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
void operator delete(void* p) noexcept {
    Inspect(p);
    std::free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    operator delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    operator delete(p);
}

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr int kWaitMs = 10000;
constexpr char kPadding[] = "00112233445566778899AABBCCDDEEFF";

constexpr char kPassword[] = "C0FFEE42";
// The key text as the client builds it (GCC 12 warns falsely on operator+ of these two here).
std::string KeyText() {
    std::string text = kPassword;
    text.append(kPadding);
    return text;
}

// Counts the freed blocks that hold the key text password + padding, from construction to Stop().
// The text is put together outside the heap, so the watch itself frees no copy of it.
class FreedBlockWatch {
public:
    explicit FreedBlockWatch(const char* password) {
        const size_t length = std::strlen(password);
        std::memcpy(g_Needle, password, length);
        std::memcpy(g_Needle + length, kPadding, sizeof(kPadding) - 1);
        g_NeedleLength = length + sizeof(kPadding) - 1;
        g_Found = 0;
        g_Armed.store(true, std::memory_order_release);
    }
    ~FreedBlockWatch() { Stop(); }
    int Stop() {
        g_Armed = false;
        return g_Found;
    }
};

class KVOpenSSLKeyText : public ::testing::Test {
protected:
    void SetUp() override {
        KVUtilInitializeWSA();
        KVSettings::TlsPskPadding(kPadding);
    }
    void TearDown() override { KVNetSocketStream::PortOverrideSet(0); }

    static KVFakeServerOptions Options() {
        KVFakeServerOptions o;
        o.Port = 0;
        o.Tls = true;
        o.PskKey = *KVFakeHexToBytes(KeyText());
        return o;
    }

    KVTestSettings m_Settings;
};

TEST_F(KVOpenSSLKeyText, WatchSeesAnUnwipedFreedString) {
    FreedBlockWatch watch(kPassword);
    {
        std::string unwiped = KeyText();
        // Keeps the string from being optimised away.
        asm volatile("" : : "r"(unwiped.data()) : "memory");
    }
    EXPECT_EQ(watch.Stop(), 1);
}

TEST_F(KVOpenSSLKeyText, StreamWipesTheKeyTextWhateverTheOutcome) {
    KVFakeServer server(Options());
    ASSERT_TRUE(server.Start());
    KVNetSocketStream::PortOverrideSet(server.Port());
    struct Case {
        const char* name;
        const char* password;
        bool connects;
    };
    const Case cases[] = {
        {"handshake succeeds", kPassword, true},
        {"server refuses the key", "C0FFEE43", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVTestLog log;
        KVNetSocketStream stream;
        ASSERT_TRUE(stream.TcpCreateConnect(kLoopback));
        const std::string password = c.password;
        FreedBlockWatch watch(c.password);
        bool keyRejected = false;
        EXPECT_EQ(stream.SslConnect(password, keyRejected), c.connects);
        EXPECT_EQ(watch.Stop(), 0) << "the key text went back to the heap unwiped";
        stream.Close();
    }
}

TEST_F(KVOpenSSLKeyText, ConnectionNoLongerReachesTheKeyAfterTheHandshake) {
    KVFakeServer server(Options());
    ASSERT_TRUE(server.Start());
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.Port());
    a.sin_addr.s_addr = htonl(kLoopback);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);

    SSL_CTX* ctx = KVSecureSocketLayerContextCreate();
    ASSERT_NE(ctx, nullptr);
    const std::string keyText = KeyText();
    bool keyRejected = true;
    SSL* ssl = KVSecureSocketLayerConnectionConnect(ctx, fd, keyText, -1, kWaitMs, keyRejected);
    ASSERT_NE(ssl, nullptr);
    EXPECT_FALSE(keyRejected);

    // The callback finds no key on the connection: the caller's text may go.
    char identity[128];
    unsigned char psk[64];
    EXPECT_EQ(KVPskClientCallback(ssl, nullptr, identity, sizeof(identity), psk, sizeof(psk)), 0u);

    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
}

} // namespace
