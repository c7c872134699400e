// test-labels: net tls
#include "core/net/KVNetSocketStream.h"
#include "core/net/KVOpenSSL.h"
#include "core/settings/KVSettings.h"
#include "core/util/KVUtilInitializeWSA.h"
#include "support/KVTestLog.h"
#include "support/KVTestOpenSslServer.h"
#include "support/KVTestSettings.h"
#include "support/KVTestTempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr char kPadding[] = "00112233445566778899AABBCCDDEEFF";
constexpr char kPassword[] = "1234ABCD";

// Points the streams at the server for its lifetime.
class OpenSslServer : public KVTestOpenSslServer {
public:
    // Points every KVNetSocketStream at this server: the port override is process-wide, so only
    // one such server may be active at a time. Port() already holds the base class's listening
    // port here. The destructor sets it back to 0 so that later tests are not sent to a closed
    // port.
    explicit OpenSslServer(const std::vector<std::string>& options) : KVTestOpenSslServer(options) {
        KVNetSocketStream::PortOverrideSet(Port());
    }
    ~OpenSslServer() { KVNetSocketStream::PortOverrideSet(0); }
};

// The server's arguments: no certificate, the PSK text written as the password followed by the
// padding, and the identity the client sends. The extra options, such as "-tls1_2", go last. The
// client builds its key from the same padding, which SetUp installs before each test.
std::vector<std::string> PskServer(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-nocert", "-psk", std::string(kPassword) + kPadding, "-psk_identity",
                                     KV_TLS_PSK_IDENTITY};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

class KVNetSocketStreamTls : public ::testing::Test {
protected:
    // As at program start: the TLS library writes with write(), which would raise SIGPIPE.
    void SetUp() override {
        // Sets SIGPIPE to ignored, as the comment above says. Without this, a write by the TLS
        // library to a closed peer would end the test process.
        KVUtilInitializeWSA();
        KVSettings::TlsPskPadding(kPadding);
    }
    KVTestSettings m_Settings;
};

TEST_F(KVNetSocketStreamTls, HandshakeOutcomes) {
    struct Case {
        const char* name;
        std::vector<std::string> server;
        const char* password;
        bool connects;
        bool keyRejected;
    };
    // Under TLS 1.3 a wrong password reports keyRejected. Under TLS 1.2 the same wrong password
    // does not. A password of odd length, or one with a non-hex character, fails without a
    // rejected key. An empty password leaves only the padding as the key, so the server rejects
    // it.
    const Case cases[] = {
        {"right password", PskServer(), kPassword, true, false},
        {"right password, TLS 1.2", PskServer({"-tls1_2"}), kPassword, true, false},
        {"lower-case digits", PskServer(), "1234abcd", true, false},
        {"wrong password", PskServer(), "1234ABCE", false, true},
        {"wrong password, TLS 1.2", PskServer({"-tls1_2"}), "1234ABCE", false, false},
        {"odd length", PskServer(), "1234ABC", false, false},
        {"separator is no hex digit", PskServer(), "12:34ABCD", false, false},
        {"empty: the padding alone is a wrong key", PskServer(), "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenSslServer server(c.server);
        ASSERT_TRUE(server.Listening());
        KVTestLog log;
        KVNetSocketStream stream;
        ASSERT_TRUE(stream.TcpCreateConnect(kLoopback));
        // Starts from the opposite of the expected value. The check below therefore passes only if
        // SslConnect actually writes keyRejected, on both outcomes.
        bool keyRejected = !c.keyRejected;
        EXPECT_EQ(stream.SslConnect(KVSecret(c.password), keyRejected), c.connects);
        EXPECT_EQ(keyRejected, c.keyRejected);
        if (!c.connects) {
            EXPECT_TRUE(
                log.Contains("KVNetSocketStream::SslConnect failed! KVSecureSocketLayerConnectionConnect\n"));
        }
        stream.Close();
        // No log line may contain the padding or the password. The empty password is skipped
        // because find("") matches at offset 0 in every string.
        for (const std::string& m : log.Messages()) {
            EXPECT_EQ(m.find(kPadding), std::string::npos) << m;
            if (*c.password != '\0') {
                EXPECT_EQ(m.find(c.password), std::string::npos) << m;
            }
        }
    }
}

TEST_F(KVNetSocketStreamTls, DataFlowsBothWaysAndWritesPassABlockedRead) {
    OpenSslServer server(PskServer());
    ASSERT_TRUE(server.Listening());
    KVNetSocketStream stream;
    ASSERT_TRUE(stream.TcpCreateConnect(kLoopback));
    bool keyRejected = true;
    ASSERT_TRUE(stream.SslConnect(kPassword, keyRejected));
    EXPECT_FALSE(keyRejected);

    std::string received(6, '\0');
    bool readOk = false;
    // Waits for exactly 6 bytes, the length of "pong!\n".
    std::thread reader([&] { readOk = stream.ReceiveTcpStream(received.data(), 6); });
    // The reader is blocked waiting for data; a write must still go through.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // 17 bytes are the 16 characters and the newline, with no terminator. The server writes
    // "pong!\n" only after it has seen this line. If Send waited for the blocked read, the test
    // would hang here.
    EXPECT_TRUE(stream.Send("ping from client\n", 17));
    EXPECT_TRUE(server.WaitFor("ping from client"));
    ASSERT_TRUE(server.Write("pong!\n"));
    reader.join();
    EXPECT_TRUE(readOk);
    EXPECT_EQ(received, "pong!\n");
    // One Send call, so the count reads 1.
    EXPECT_EQ(stream.SentPacketCount().Get(), 1u);

    // Close from another thread ends a blocked TLS read.
    bool blockedOk = true;
    std::thread blocked([&] {
        char b[4];
        blockedOk = stream.ReceiveTcpStream(b, sizeof(b));
    });
    // Gives the thread time to block in the TLS read. A Close that came before the read would also
    // give false.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stream.Close();
    blocked.join();
    EXPECT_FALSE(blockedOk);
    // A second Close on a closed stream must be harmless.
    stream.Close();
}

TEST_F(KVNetSocketStreamTls, CertificateOnlyServerIsRefused) {
    KVTestTempDir dir;
    const std::string key = dir.Path() + "/key.pem";
    const std::string cert = dir.Path() + "/cert.pem";
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + key +
        " -out " + cert + " -subj /CN=localhost -days 1 >/dev/null 2>&1";
    // Needs the openssl command on PATH. system() returns 0 only when the key and certificate were
    // written.
    ASSERT_EQ(system(make.c_str()), 0);
    for (const char* version : {"-tls1_3", "-tls1_2"}) {
        SCOPED_TRACE(version);
        // The server has a certificate and no PSK. The client's handshake fails against both
        // versions, and the failure is not reported as a rejected key.
        OpenSslServer server({"-cert", cert, "-key", key, version});
        ASSERT_TRUE(server.Listening());
        KVNetSocketStream stream;
        ASSERT_TRUE(stream.TcpCreateConnect(kLoopback));
        bool keyRejected = true;
        EXPECT_FALSE(stream.SslConnect(kPassword, keyRejected));
        EXPECT_FALSE(keyRejected);
    }
}

} // namespace
