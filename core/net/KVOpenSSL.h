// TLS with a pre-shared key (OpenSSL 3) for the server links.
#pragma once

#include "platform/KVSecret.h"

#include <openssl/ssl.h>

// Fixed by the peer protocol; not a secret.
inline constexpr char KV_TLS_PSK_IDENTITY[] = "Pyugbo_bzoxbegz";

// Packed OpenSSL error of a received illegal_parameter alert: how a server refuses a wrong key.
inline constexpr unsigned long KV_TLS_ERROR_ILLEGAL_PARAMETER = 0x0A000417;

// A client context that accepts only peers that authenticate by the pre-shared key: peer verification
// is on and the trust store is empty, so a certificate-only server is refused.
SSL_CTX* KVSecureSocketLayerContextCreate();

// Client pre-shared-key callback: the key is the connection's key text (hex digits) decoded; psk is
// written only when all of the text decodes.
unsigned int KVPskClientCallback(SSL* ssl, const char* hint, char* identity, unsigned int maxIdentityLength,
                                 unsigned char* psk, unsigned int maxPskLength);

// Runs the client handshake on a connected non-blocking socket. keyText (hex digits) is reachable by
// the callback only during the call, and must live as long. The wait ends early when wakeFd becomes
// readable and gives up after timeoutMs. Returns the connection, or nullptr with keyRejected set.
SSL* KVSecureSocketLayerConnectionConnect(SSL_CTX* ctx, int fd, const KVSecret& keyText, int wakeFd,
                                          int timeoutMs, bool& keyRejected);

// Sends the close alert; failure is only logged.
void KVSecureSocketLayerConnectionClose(SSL* ssl);
