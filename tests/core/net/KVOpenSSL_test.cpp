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

#include <string>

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

    KVTestSettings m_Settings;
};

TEST_F(KVOpenSSLKeyText, WatchSeesAnUnwipedFreedString) {
    KVTestFreedBlockWatch watch(kPassword, kPadding);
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
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.Port());
    a.sin_addr.s_addr = htonl(kLoopback);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);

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

} // namespace
