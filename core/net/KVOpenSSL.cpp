#include "core/net/KVOpenSSL.h"

#include "core/log/KVLog.h"
#include "core/net/KVNetSocketWait.h"
#include "platform/KVClock.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstring>
#include <poll.h>

namespace {

// Where the key text of a connection hangs during its handshake.
int KeyTextIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

void ErrorText(unsigned long error, char (&text)[1024]) {
    ERR_error_string_n(error, text, sizeof(text));
}

} // namespace

SSL_CTX* KVSecureSocketLayerContextCreate() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        KVLog(KV_LOG_ERROR, "KVSecureSocketLayerContextCreate failed! SSL context cannot be created\n");
        return nullptr;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Servers may close the socket without a close alert; that is a peer closing, not an error.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_psk_client_callback(ctx, KVPskClientCallback);
    // The library's TLS 1.3 suites, AES-GCM ahead of ChaCha20: a key from the callback fixes SHA-256,
    // which rules out the first default suite, and servers that follow the client's order would
    // otherwise pick ChaCha20, a third of the speed of AES-GCM with AES instructions.
    SSL_CTX_set_ciphersuites(ctx,
                             "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256");
    // Frames arrive in runs of full records: fetch several per read().
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, 256 * 1024);
    return ctx;
}

unsigned int KVPskClientCallback(SSL* ssl, const char* /*hint*/, char* identity,
                                 unsigned int maxIdentityLength, unsigned char* psk,
                                 unsigned int maxPskLength) {
    const int index = KeyTextIndex();
    const auto* keyText = index < 0 ? nullptr : static_cast<const KVSecret*>(SSL_get_ex_data(ssl, index));
    if (keyText == nullptr || sizeof(KV_TLS_PSK_IDENTITY) > maxIdentityLength)
        return 0;
    // No ':' separators: anything but hex digits fails, as does an odd count. A failed decode has
    // written part of the key, and OpenSSL wipes only what the callback reports: decode into a buffer
    // of its own that wipes itself, and hand the key over only whole.
    KVSecret decoded(maxPskLength);
    size_t length = 0;
    if (!keyText->empty() && OPENSSL_hexstr2buf_ex(reinterpret_cast<unsigned char*>(decoded.data()),
                                                   maxPskLength, &length, keyText->c_str(), '\0') != 1)
        return 0;
    memcpy(psk, decoded.data(), length);
    memcpy(identity, KV_TLS_PSK_IDENTITY, sizeof(KV_TLS_PSK_IDENTITY));
    return static_cast<unsigned int>(length);
}

SSL* KVSecureSocketLayerConnectionConnect(SSL_CTX* ctx, int fd, const KVSecret& keyText, int wakeFd,
                                          int timeoutMs, bool& keyRejected) {
    keyRejected = false;
    char text[1024];
    ERR_clear_error();
    SSL* ssl = SSL_new(ctx);
    if (ssl == nullptr) {
        KVLog(KV_LOG_ERROR, "KVSecureSocketLayerConnectionConnect failed! SSL_new\n");
        return nullptr;
    }
    if (SSL_set_fd(ssl, fd) != 1) {
        unsigned long error = ERR_get_error();
        ErrorText(error, text);
        KVLog(KV_LOG_ERROR, "KVSecureSocketLayerConnectionConnect failed! SSL_set_fd Error:%d %s\n",
              SSL_get_error(ssl, 0), text);
        SSL_free(ssl);
        keyRejected = error == KV_TLS_ERROR_ILLEGAL_PARAMETER;
        return nullptr;
    }
    SSL_set_ex_data(ssl, KeyTextIndex(), const_cast<KVSecret*>(&keyText));
    const int64_t deadline = KVClockMs() + timeoutMs;
    for (;;) {
        int result = SSL_connect(ssl);
        if (result > 0)
            break;
        int code = SSL_get_error(ssl, result);
        if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
            short events = code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            int64_t left = deadline - KVClockMs();
            if (left > 0 &&
                KVNetSocketWait(fd, events, wakeFd, static_cast<int>(left)) == KVNetWaitResult::Ready)
                continue;
        }
        unsigned long error = ERR_get_error();
        ErrorText(error, text);
        KVLog(KV_LOG_ERROR, "KVSecureSocketLayerConnectionConnect failed! SSL_connect Error:%d %s\n", code,
              text);
        SSL_free(ssl);
        keyRejected = error == KV_TLS_ERROR_ILLEGAL_PARAMETER;
        return nullptr;
    }
    SSL_set_ex_data(ssl, KeyTextIndex(), nullptr);
    return ssl;
}

void KVSecureSocketLayerConnectionClose(SSL* ssl) {
    ERR_clear_error();
    int result = SSL_shutdown(ssl);
    if (result < 1)
        KVLog(KV_LOG_ERROR, "KVSecureSocketLayerConnectionClose failed! SSL_shutdown Error:%d\n",
              SSL_get_error(ssl, result));
}
