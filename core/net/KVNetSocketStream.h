// One TCP connection to a server, optionally inside TLS with a pre-shared key.
//
// Threads: one reader (ReceiveTcpStream), any number of writers (Send) and Close from any thread.
// Lock order: close lock, I/O lock, write lock, TLS lock. Plain TCP reads and writes block on the
// socket; Close shuts the socket down first, which ends them, and closes the descriptor only once
// both the reader and the writers have left it. Under TLS the socket is non-blocking and every
// call on the connection takes the TLS lock, so the reader waits for data without holding it and
// a write never waits for a received byte.
#pragma once

#include "core/net/KVNetStreamReader.h"
#include "core/uibridge/KVObservableValue.h"
#include "platform/KVSecret.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class KVNetSocketStream : public KVNetStreamReader {
public:
    static constexpr uint16_t KV_SERVER_PORT = 28252;
    // A connect gives up after this long.
    static constexpr int KV_CONNECT_TIMEOUT_MS = 20000;

    KVNetSocketStream();
    virtual ~KVNetSocketStream();
    KVNetSocketStream(const KVNetSocketStream&) = delete;
    KVNetSocketStream& operator=(const KVNetSocketStream&) = delete;

    // For tests only: the port every stream connects to; 0 restores the server port.
    static void PortOverrideSet(uint16_t port);

    // Connects to ip (host order); Close from another thread aborts it at once, and so does a Close
    // made since the last Reopen, before the connect began.
    bool TcpCreateConnect(uint32_t ip);
    // Releases what the last connection left and readies the stream for the next one.
    void Reopen();
    // Secures the open connection with the key made of the password's hex digits followed by the
    // TlsPskPadding setting. Any failure closes the stream; keyRejected tells a wrong key.
    bool SslConnect(const KVSecret& password, bool& keyRejected);
    // Keeps the kernel's receive buffer: a fixed small one would stop window scaling.
    bool ReceiveBufferSizeSet();
    // Writes all n bytes; every call counts as one sent packet.
    bool Send(const void* bytes, uint32_t n);
    // Reads exactly n bytes into buffer; false when the peer or Close ends the connection.
    bool ReceiveTcpStream(void* buffer, uint32_t n) override;
    // Idempotent; ends a blocked read, write or connect on other threads.
    void Close();

    KVObservableValue<KVIpv4SocketAddress>& LocalAddress() { return m_LocalAddress; }
    KVObservableValue<KVIpv4SocketAddress>& RemoteAddress() { return m_RemoteAddress; }
    KVObservableValue<uint64_t>& SentPacketCount() { return m_SentPacketCount; }

private:
    void PrivateDetach(int socket);
    void PrivateSocketStore(int socket);
    bool PrivateSend(const void* bytes, uint32_t n, uint64_t& sent);
    // One SSL_read or SSL_write under the TLS lock, waiting outside it for what the call needs:
    // bytes moved, 0 when the peer or Close ended the connection, -1 with errno on an error.
    int PrivateSslCall(SSL* ssl, int socket, bool writing, uint8_t* bytes, uint32_t n);

    KVObservableValue<KVIpv4SocketAddress> m_LocalAddress;
    KVObservableValue<KVIpv4SocketAddress> m_RemoteAddress;
    KVObservableValue<uint64_t> m_SentPacketCount;
    uint64_t m_SentPackets = 0; // under the write lock
    int m_Socket = -1;
    SSL_CTX* m_SslContext = nullptr;
    SSL* m_Ssl = nullptr;
    std::mutex m_IoLock;
    std::mutex m_CloseLock;
    std::mutex m_WriteLock;
    std::mutex m_SslLock;
    // Readable once Close has begun; wakes waits on a connect or a TLS socket.
    int m_WakeFd = -1;
    std::atomic<bool> m_Closing{false};
    // The errno of the last failed connect; 0 after a connect succeeded.
    std::atomic<int> m_ConnectErrorLast{0};
};
