// test-labels: net tls
// How long the key text of a TLS connection lives: reachable through its connection only during the
// handshake, and wiped before its memory goes back to the heap.
#include "core/net/KVNetSocketStream.h"
#include "core/net/KVOpenSSL.h"
#include "core/settings/KVSettings.h"
#include "core/util/KVUtilInitializeWSA.h"
#include "support/KVFakeServer.h"
#include "support/KVTestFreedBlocks.h"
#include "support/KVTestLog.h"
#include "support/KVTestSettings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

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

    // A non-blocking socket connected to the loopback port, as the handshake takes it; -1 on failure.
    static int Connected(uint16_t port) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(kLoopback);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            if (fd >= 0)
                close(fd);
            return -1;
        }
        return fd;
    }

    KVTestSettings m_Settings;
};

TEST_F(KVOpenSSLKeyText, WatchSeesAnUnwipedFreedString) {
    KVTestFreedBlockWatch watch(kPassword, kPadding);
    {
        std::string unwiped = KeyText();
        // Keeps the string from being optimised away.
        asm volatile("" : : "r"(unwiped.data()) : "memory");
    }
    // And a block that goes to free() directly, as OpenSSL's and Qt's do.
    char* block = static_cast<char*>(malloc(sizeof(kPassword) + sizeof(kPadding)));
    ASSERT_NE(block, nullptr);
    memcpy(block, kPassword, sizeof(kPassword) - 1);
    memcpy(block + sizeof(kPassword) - 1, kPadding, sizeof(kPadding));
    asm volatile("" : : "r"(block) : "memory");
    free(block);
    EXPECT_EQ(watch.Stop(), 2);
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
        const KVSecret password(c.password);
        KVTestFreedBlockWatch watch(c.password, kPadding);
        bool keyRejected = false;
        EXPECT_EQ(stream.SslConnect(password, keyRejected), c.connects);
        EXPECT_EQ(watch.Stop(), 0) << "the key text went back to the heap unwiped";
        stream.Close();
    }
}

TEST_F(KVOpenSSLKeyText, ConnectionNoLongerReachesTheKeyAfterTheHandshake) {
    KVFakeServer server(Options());
    ASSERT_TRUE(server.Start());
    const int fd = Connected(server.Port());
    ASSERT_GE(fd, 0);

    SSL_CTX* ctx = KVSecureSocketLayerContextCreate();
    ASSERT_NE(ctx, nullptr);
    const KVSecret keyText(KeyText());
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

// The key buffer the callback gets in place of the handshake's, the size of one key of kCallbackKey.
unsigned char g_Psk[8];
unsigned int g_PskLength = 0;
int g_PskCalls = 0;

unsigned int PskIntoTestBuffer(SSL* ssl, const char* hint, char* identity, unsigned int maxIdentityLength,
                               unsigned char* /*psk*/, unsigned int /*maxPskLength*/) {
    ++g_PskCalls;
    g_PskLength = KVPskClientCallback(ssl, hint, identity, maxIdentityLength, g_Psk, sizeof(g_Psk));
    // The handshake gets no key and fails; only the buffer matters here.
    return 0;
}

// The handshake wipes only as many bytes as the callback reports: a key text that fails to decode must
// leave none of its bytes behind.
TEST_F(KVOpenSSLKeyText, CallbackLeavesNothingOfAKeyItCannotDecode) {
    KVFakeServer server(Options());
    ASSERT_TRUE(server.Start());
    const unsigned char kCallbackKey[] = {0xC0, 0xFF, 0xEE, 0x42, 0xDE, 0xAD, 0xBE, 0xEF};
    static_assert(sizeof(kCallbackKey) == sizeof(g_Psk));
    struct Case {
        const char* keyText;
        bool decodes;
    };
    const Case cases[] = {
        {"C0FFEE42DEADBEEF", true},
        {"C0FFEE42DEADBEE", false},    // an odd number of digits
        {"C0FFEE42DEADBEEG", false},   // not a hex digit
        {"C0FFEE42DEADBEEF00", false}, // one byte over the buffer
    };
    SSL_CTX* ctx = KVSecureSocketLayerContextCreate();
    ASSERT_NE(ctx, nullptr);
    SSL_CTX_set_psk_client_callback(ctx, PskIntoTestBuffer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyText);
        KVTestLog log;
        std::fill(std::begin(g_Psk), std::end(g_Psk), 0);
        g_PskCalls = 0;
        const int fd = Connected(server.Port());
        ASSERT_GE(fd, 0);
        const KVSecret keyText(c.keyText);
        bool keyRejected = false;
        EXPECT_EQ(KVSecureSocketLayerConnectionConnect(ctx, fd, keyText, -1, kWaitMs, keyRejected), nullptr);
        close(fd);
        ASSERT_GE(g_PskCalls, 1);
        EXPECT_EQ(g_PskLength, c.decodes ? sizeof(kCallbackKey) : 0u);
        std::vector<unsigned char> want(sizeof(g_Psk), 0);
        if (c.decodes)
            want.assign(std::begin(kCallbackKey), std::end(kCallbackKey));
        EXPECT_EQ(std::vector<unsigned char>(std::begin(g_Psk), std::end(g_Psk)), want);
    }
    SSL_CTX_free(ctx);
}

} // namespace
