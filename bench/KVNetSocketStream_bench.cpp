// Receive throughput of raw frame packets over loopback: a plain recv() loop, then the stream over
// plain TCP and over TLS (an in-process pre-shared-key server), all against the same sender.
#include "core/net/KVNetSocketStream.h"
#include "core/net/KVOpenSSL.h"
#include "core/settings/KVSettings.h"
#include "core/util/KVUtilInitializeWSA.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Measures how fast frames of 1920 x 1080 x 4 bytes are received over loopback. Each round starts
// a server thread that accepts one connection and sends a fixed count of frames, plain or through
// OpenSSL with a pre-shared-key callback, while the calling thread reads them. RawRound reads with
// bare recv() or SSL_read(), StreamRound through KVNetSocketStream, pointed at the ephemeral port
// by its port override. Warm-up frames are read untimed, then kFrames frames are timed; main keeps
// each of four variants' best rate across rounds and prints them as ratios of the recv() loop.
constexpr uint32_t kLoopback = 0x7F000001;
constexpr size_t kFrameBytes = 1920 * 1080 * 4;
constexpr int kWarmFrames = 10;
constexpr int kFrames = 200;
constexpr int kRounds = 3;
constexpr char kPassword[] = "1234ABCD";

// Returns the key length in bytes, or 0 to refuse, for an unknown identity or a string that does
// not parse as hex into at most maxPskLength bytes; the clients build the same
// password-plus-padding string.
unsigned int ServerPsk(SSL*, const char* identity, unsigned char* psk, unsigned int maxPskLength) {
    if (strcmp(identity, KV_TLS_PSK_IDENTITY) != 0)
        return 0;
    std::string key = std::string(kPassword) + KVSettings::TlsPskPaddingGet();
    size_t length = 0;
    if (OPENSSL_hexstr2buf_ex(psk, maxPskLength, &length, key.c_str(), '\0') != 1)
        return 0;
    return static_cast<unsigned int>(length);
}

// The port field stays 0 from the zero initialiser, so the kernel picks a free port, which
// getsockname reads back; a backlog of 4 covers the one connection each round makes.
int Listen(uint16_t& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    listen(fd, 4);
    port = ntohs(a.sin_port);
    return fd;
}

// Accepts one connection and sends frames to it, inside TLS when ctx is given.
void Serve(int listenFd, SSL_CTX* ctx, int frames) {
    // TCP_NODELAY turns off Nagle's algorithm on the sending side; the client sets it too.
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::vector<uint8_t> frame(kFrameBytes);
    // The frame is filled once per connection, before sending, so the send loop only moves bytes.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 31);
    SSL* ssl = nullptr;
    if (ctx != nullptr) {
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) <= 0) {
            fprintf(stderr, "server handshake failed\n");
            SSL_free(ssl);
            close(fd);
            return;
        }
    }
    for (int f = 0; f < frames; ++f) {
        size_t done = 0;
        // send and SSL_write may take fewer bytes than asked, so the loop advances by what each
        // call took; MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, and
        // any error or closed peer ends all sending.
        while (done < frame.size()) {
            ssize_t r = ssl != nullptr
                            ? SSL_write(ssl, frame.data() + done, static_cast<int>(frame.size() - done))
                            : send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
            if (r <= 0)
                goto out;
            done += static_cast<size_t>(r);
        }
    }
out:
    // SSL_shutdown sends close_notify before the socket is closed.
    if (ssl != nullptr) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    close(fd);
}

// Decimal megabytes: 200 frames of 8294400 bytes in 2 s give 829.44 MB/s.
double MegabytesPerSecond(std::chrono::steady_clock::duration d, int frames) {
    double seconds = std::chrono::duration<double>(d).count();
    return static_cast<double>(kFrameBytes) * frames / seconds / 1e6;
}

// A blocking SSL_read() loop over the same client set-up: the library's own ceiling.
double RawRound(std::vector<uint8_t>& buffer, SSL_CTX* serverCtx) {
    uint16_t port = 0;
    int listenFd = Listen(port);
    // connect need not wait for the server thread, since the socket is already listening and
    // queues the connection until accept.
    std::thread server(Serve, listenFd, serverCtx, kWarmFrames + kFrames);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(port);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    if (serverCtx != nullptr) {
        // The client uses the project's own context and connect helper with the same key string as
        // ServerPsk, so only the read loop differs from StreamRound's TLS path.
        ctx = KVSecureSocketLayerContextCreate();
        bool keyRejected = false;
        ssl = KVSecureSocketLayerConnectionConnect(
            ctx, fd, KVSecret(std::string(kPassword) + KVSettings::TlsPskPaddingGet()), -1, 20000,
            keyRejected);
    }
    auto receiveFrame = [&] {
        size_t done = 0;
        while (done < kFrameBytes) {
            ssize_t r = ssl != nullptr
                            ? SSL_read(ssl, buffer.data() + done, static_cast<int>(kFrameBytes - done))
                            : recv(fd, buffer.data() + done, kFrameBytes - done, 0);
            if (r <= 0)
                return false;
            done += static_cast<size_t>(r);
        }
        return true;
    };
    // Warm-up reads ignore failures; timed reads report each failed frame but still count it in
    // the rate.
    for (int f = 0; f < kWarmFrames; ++f)
        receiveFrame();
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f)
        if (!receiveFrame())
            fprintf(stderr, "raw receive failed\n");
    double mbs = MegabytesPerSecond(std::chrono::steady_clock::now() - start, kFrames);
    // Joined after timing, so waiting for the server to finish does not weigh on the rate.
    server.join();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
    close(listenFd);
    return mbs;
}

double StreamRound(std::vector<uint8_t>& buffer, SSL_CTX* serverCtx) {
    uint16_t port = 0;
    int listenFd = Listen(port);
    // The override makes TcpCreateConnect reach this round's ephemeral port; it is set back to 0
    // after the round.
    KVNetSocketStream::PortOverrideSet(port);
    std::thread server(Serve, listenFd, serverCtx, kWarmFrames + kFrames);
    KVNetSocketStream stream;
    // ReceiveBufferSizeSet runs only if the connect succeeded, and TLS only if both did; a failure
    // is reported but the round still reads and times.
    bool ok = stream.TcpCreateConnect(kLoopback) && stream.ReceiveBufferSizeSet();
    bool keyRejected = false;
    if (ok && serverCtx != nullptr)
        ok = stream.SslConnect(kPassword, keyRejected);
    if (!ok)
        fprintf(stderr, "connect failed\n");
    for (int f = 0; f < kWarmFrames; ++f)
        stream.ReceiveTcpStream(buffer.data(), kFrameBytes);
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f)
        if (!stream.ReceiveTcpStream(buffer.data(), kFrameBytes))
            fprintf(stderr, "stream receive failed\n");
    double mbs = MegabytesPerSecond(std::chrono::steady_clock::now() - start, kFrames);
    server.join();
    stream.Close();
    close(listenFd);
    KVNetSocketStream::PortOverrideSet(0);
    return mbs;
}

} // namespace

int main() {
    KVUtilInitializeWSA();
    SSL_CTX* serverCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_psk_server_callback(serverCtx, ServerPsk);

    std::vector<uint8_t> buffer(kFrameBytes);
    double raw = 0, plain = 0, tls = 0, rawTls = 0;
    // Each round runs all four variants back to back, so a change in machine load touches each;
    // the best of kRounds is kept per variant.
    for (int round = 0; round < kRounds; ++round) {
        raw = std::max(raw, RawRound(buffer, nullptr));
        rawTls = std::max(rawTls, RawRound(buffer, serverCtx));
        plain = std::max(plain, StreamRound(buffer, nullptr));
        tls = std::max(tls, StreamRound(buffer, serverCtx));
    }
    SSL_CTX_free(serverCtx);

    printf("frames of %zu bytes, %d per round, best of %d rounds\n", kFrameBytes, kFrames, kRounds);
    printf("recv() loop        %8.0f MB/s\n", raw);
    printf("stream, plain TCP  %8.0f MB/s  %.2f of recv() (goal 0.90)\n", plain, plain / raw);
    printf("stream, TLS        %8.0f MB/s  %.2f of recv() (goal 0.50)\n", tls, tls / raw);
    // tls / rawTls compares the stream with SSL_read over the same key and server, leaving the
    // stream's own cost.
    printf("SSL_read() loop    %8.0f MB/s  %.2f of recv(); the stream's TLS reaches %.2f of it\n", rawTls,
           rawTls / raw, tls / rawTls);
    return 0;
}
