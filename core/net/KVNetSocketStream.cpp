/*
 * Drives one client TCP connection through its stages. TcpCreateConnect opens a non-blocking
 * socket, waits for the connect with KVNetSocketWait (which the eventfd m_WakeFd can interrupt),
 * then makes the socket blocking. SslConnect optionally wraps it in TLS over a non-blocking
 * socket, and Send and ReceiveTcpStream loop until all bytes have moved. Close, callable from any
 * thread, sets m_Closing, signals the eventfd and shuts the socket down to end waits, then takes
 * the I/O and write locks before freeing the connection. m_Closing is cleared only by Reopen, so
 * after a Close no new connect or handshake starts until Reopen runs.
 */
#include "core/net/KVNetSocketStream.h"

#include "core/log/KVLog.h"
#include "core/net/KVNetSocketWait.h"
#include "core/net/KVOpenSSL.h"
#include "core/settings/KVSettings.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// 0 means streams use KV_SERVER_PORT; atomic so a test can set it while streams connect.
std::atomic<uint16_t> g_PortOverride{0};

bool BlockingSet(int socket, bool blocking) {
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(socket, F_SETFL, flags) == 0;
}

// SSL_read and SSL_write take an int length: 3,000,000,000 becomes 2,147,483,647, and the callers'
// loops move the rest.
int ChunkOf(uint32_t n) {
    return n > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

} // namespace

KVNetSocketStream::KVNetSocketStream() {
    // Non-blocking, so Close's write and Reopen's read never block; on failure it stays -1 and is
    // not written, read or closed.
    m_WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_WakeFd < 0)
        KVLog(KV_LOG_ERROR, "KVNetSocketStream::KVNetSocketStream eventfd failed! %d\n", errno);
}

KVNetSocketStream::~KVNetSocketStream() {
    // Close runs before the eventfd is closed, since Close writes to it.
    Close();
    if (m_WakeFd >= 0)
        close(m_WakeFd);
    m_LocalAddress.Unsubscribe();
    m_RemoteAddress.Unsubscribe();
    m_SentPacketCount.Unsubscribe();
}

void KVNetSocketStream::PortOverrideSet(uint16_t port) {
    g_PortOverride = port;
}

void KVNetSocketStream::PrivateSocketStore(int socket) {
    // Both locks are held, so no reader or writer sees m_Socket change under it.
    std::lock_guard<std::mutex> io(m_IoLock);
    std::lock_guard<std::mutex> write(m_WriteLock);
    m_Socket = socket;
}

bool KVNetSocketStream::TcpCreateConnect(uint32_t ip) {
    const uint16_t override = g_PortOverride;
    const uint16_t port = override != 0 ? override : KV_SERVER_PORT;

    // The close lock keeps Close out until the socket is stored and the I/O lock is held; m_Socket
    // >= 0 means an earlier connection has not yet been released by Close.
    std::unique_lock<std::mutex> closeLock(m_CloseLock);
    // A Close since the last Reopen aborts this connect before it begins.
    if (m_Closing || m_Socket >= 0) {
        KVLog(KV_LOG_ERROR, "KVNetSocketStream::TcpCreateConnect failed! Stream closed\n");
        return false;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        KVLog(KV_LOG_ERROR, "KVNetSocketStream::TcpCreateConnect WSASocket failed! %d\n", errno);
        return false;
    }
    // Stored before the connect so a Close during it finds the socket and shuts it down.
    PrivateSocketStore(s);
    // Held through the connect, so Close cannot close the descriptor under it.
    std::unique_lock<std::mutex> ioLock(m_IoLock);
    // Released once the I/O lock is held: a Close now can set m_Closing, signal the eventfd and
    // shut the socket down, but it waits on the I/O lock to close the descriptor until this method
    // lets go of it.
    closeLock.unlock();

    int one = 1;
    if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0) {
        KVLog(KV_LOG_ERROR, "KVNetSocketStream::TcpCreateConnect setsockopt TCP_NODELAY failed! %d\n", errno);
        // On this and later failures the descriptor stays in m_Socket until Close releases it.
        return false;
    }

    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(ip);
    if (connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) != 0) {
        int error = errno;
        if (error == EINPROGRESS) {
            switch (KVNetSocketWait(s, POLLOUT, m_WakeFd, KV_CONNECT_TIMEOUT_MS)) {
            case KVNetWaitResult::Ready: {
                socklen_t length = sizeof(error);
                // SO_ERROR holds the connect's outcome; 0 means it succeeded and the code below
                // continues.
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
                break;
            }
            case KVNetWaitResult::TimedOut:
                error = ETIMEDOUT;
                break;
            case KVNetWaitResult::Woken:
                // Woken means Close signalled the eventfd.
                error = ECANCELED;
                break;
            case KVNetWaitResult::Failed:
                error = errno;
                break;
            }
        }
        // Example: ten refusals in a row log ECONNREFUSED once; a timeout then logs ETIMEDOUT, and
        // the next refusal logs again.
        if (error != 0) {
            // A server that stays away is retried without end: say so again only when the reason changes.
            if (m_ConnectErrorLast.exchange(error) != error)
                KVLog(KV_LOG_ERROR, "KVNetSocketStream::TcpCreateConnect connect failed! %d\n", error);
            return false;
        }
    }

    sockaddr_in local = {};
    socklen_t length = sizeof(local);
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        KVLog(KV_LOG_ERROR, "KVNetSocketStream::TcpCreateConnect getsockname failed! %d\n", errno);
        return false;
    }
    // Plain reads and writes block; Close's shutdown ends them.
    if (!BlockingSet(s, true)) {
        KVLog(KV_LOG_ERROR, "KVNetSocketStream::TcpCreateConnect fcntl failed! %d\n", errno);
        return false;
    }
    // Released before the observable values are set, so their subscribers run without the I/O
    // lock.
    ioLock.unlock();

    // Zeroed so the first failure after a success is logged again.
    m_ConnectErrorLast.store(0);
    // Both addresses are stored in host order.
    m_LocalAddress.Set({ntohl(local.sin_addr.s_addr), ntohs(local.sin_port)});
    m_RemoteAddress.Set({ip, port});
    return true;
}

bool KVNetSocketStream::SslConnect(const KVSecret& password, bool& keyRejected) {
    keyRejected = false;
    SSL_CTX* ctx = nullptr;
    {
        std::lock_guard<std::mutex> closeLock(m_CloseLock);
        // Closed meanwhile: nothing to secure.
        if (m_Closing || m_Socket < 0) {
            KVLog(KV_LOG_ERROR, "KVNetSocketStream::SslConnect failed! Stream closed\n");
            return false;
        }
        // Created under the close lock, so a Close cannot run between the closed check and storing
        // the context it must free.
        ctx = KVSecureSocketLayerContextCreate();
        if (ctx != nullptr) {
            m_SslContext = ctx;
            // Close may free the stored context while the handshake still uses it.
            SSL_CTX_up_ref(ctx);
        }
    }
    if (ctx == nullptr) {
        KVLog(KV_LOG_ERROR, "KVNetSocketStream::SslConnect failed! KVSecureSocketLayerContextCreate\n");
        Close();
        return false;
    }

    std::string padding = KVSettings::TlsPskPaddingGet();
    KVSecret keyText = password;
    keyText.Append(padding);

    SSL* ssl = nullptr;
    int s = -1;
    {
        // Held through the handshake, so Close cannot close the descriptor under it.
        std::lock_guard<std::mutex> io(m_IoLock);
        s = m_Socket;
        // Non-blocking under TLS so waits on the socket can also watch the wake eventfd; a failure
        // here is only logged.
        if (s >= 0 && !BlockingSet(s, false))
            KVLog(KV_LOG_ERROR, "KVNetSocketStream::SslConnect fcntl failed! %d\n", errno);
        ssl = KVSecureSocketLayerConnectionConnect(ctx, s, keyText, m_WakeFd, KV_CONNECT_TIMEOUT_MS,
                                                   keyRejected);
    }
    // The key material is wiped as soon as the handshake is over, whatever its result.
    keyText.Clear();
    OPENSSL_cleanse(padding.data(), padding.size());
    // Drops the reference taken above; m_SslContext keeps its own until Close frees it.
    SSL_CTX_free(ctx);

    if (ssl != nullptr) {
        std::lock_guard<std::mutex> closeLock(m_CloseLock);
        // Installed only if no Close ran during the handshake: a changed socket or a set m_Closing
        // means the connection was torn down.
        if (m_Socket == s && !m_Closing) {
            std::lock_guard<std::mutex> io(m_IoLock);
            std::lock_guard<std::mutex> write(m_WriteLock);
            m_Ssl = ssl;
            return true;
        }
        // Freed here, since Close never saw this connection.
        SSL_free(ssl);
    }
    KVLog(KV_LOG_ERROR, "KVNetSocketStream::SslConnect failed! KVSecureSocketLayerConnectionConnect\n");
    Close();
    return false;
}

bool KVNetSocketStream::ReceiveBufferSizeSet() {
    return true;
}

int KVNetSocketStream::PrivateSslCall(SSL* ssl, int socket, bool writing, uint8_t* bytes, uint32_t n) {
    for (;;) {
        int result;
        int code;
        int error;
        {
            // The error queue is cleared and errno and SSL_get_error are read under the same lock,
            // so another thread's TLS call cannot change what this call reports.
            std::lock_guard<std::mutex> lock(m_SslLock);
            ERR_clear_error();
            result = writing ? SSL_write(ssl, bytes, ChunkOf(n)) : SSL_read(ssl, bytes, ChunkOf(n));
            error = errno;
            code = result > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
        }
        switch (code) {
        case SSL_ERROR_NONE:
            return result;
        // A writer waits at most 10 ms for input and then retries, giving up only when Close wakes
        // it; a reader waits without limit outside the TLS lock, and a wake by Close or a failed
        // wait ends its read with 0.
        case SSL_ERROR_WANT_READ:
            if (writing) {
                // The reader may take the awaited bytes itself: look again soon.
                if (KVNetSocketWait(socket, POLLIN, m_WakeFd, 10) == KVNetWaitResult::Woken)
                    return 0;
            } else if (KVNetSocketWait(socket, POLLIN, m_WakeFd, -1) != KVNetWaitResult::Ready) {
                return 0;
            }
            break;
        case SSL_ERROR_WANT_WRITE:
            // Waits for room to write; anything but Ready ends the call with 0.
            if (KVNetSocketWait(socket, POLLOUT, m_WakeFd, -1) != KVNetWaitResult::Ready)
                return 0;
            break;
        // The peer closed TLS cleanly.
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_SYSCALL:
            // A failure that our own Close caused is no error.
            if (error == 0 || m_Closing)
                return 0;
            errno = error;
            return -1;
        default:
            if (m_Closing)
                return 0;
            // Any other TLS error is reported as EPROTO, unless Close caused it.
            errno = EPROTO;
            return -1;
        }
    }
}

bool KVNetSocketStream::Send(const void* bytes, uint32_t n) {
    uint64_t sent = 0;
    if (!PrivateSend(bytes, n, sent))
        return false;
    // Outside the write lock: a subscriber never holds up Close.
    m_SentPacketCount.Set(sent);
    return true;
}

bool KVNetSocketStream::PrivateSend(const void* bytes, uint32_t n, uint64_t& sent) {
    // Held for the whole message, so the bytes of two concurrent Sends never interleave.
    std::lock_guard<std::mutex> write(m_WriteLock);
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t done = 0;
    while (done < n) {
        ssize_t result;
        if (m_Ssl != nullptr) {
            result = PrivateSslCall(m_Ssl, m_Socket, true, const_cast<uint8_t*>(p + done), n - done);
        } else if (m_Socket < 0) {
            result = -1;
            errno = EBADF;
        } else {
            result = send(m_Socket, p + done, n - done, MSG_NOSIGNAL);
            if (result < 0 && errno == EINTR)
                continue;
        }
        if (result < 0) {
            KVLog(KV_LOG_ERROR, "KVNetSocketStream::Send failed! Error:%d \n", errno);
            return false;
        }
        // 0 means the TLS call ended on Close or a closed peer, so the message is incomplete.
        if (result == 0)
            return false;
        done += static_cast<uint32_t>(result);
    }
    // Counted under the write lock, so concurrent senders never lose a count.
    sent = ++m_SentPackets;
    return true;
}

bool KVNetSocketStream::ReceiveTcpStream(void* buffer, uint32_t n) {
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < n) {
        // The I/O lock is held for one read only and dropped between reads, so Close, which waits
        // on it, gets it once the read its shutdown ended has returned.
        while (!m_IoLock.try_lock()) {
            std::this_thread::yield();
        }
        ssize_t result;
        int error = 0;
        // A closed stream reads as the end of the connection.
        if (m_Socket < 0) {
            result = 0;
        } else if (m_Ssl != nullptr) {
            result = PrivateSslCall(m_Ssl, m_Socket, false, p + done, n - done);
            error = errno;
        } else {
            result = recv(m_Socket, p + done, n - done, 0);
            error = errno;
        }
        m_IoLock.unlock();
        if (result < 0) {
            // Interrupted reads are retried at the same offset.
            if (error == EINTR)
                continue;
            KVLog(KV_LOG_ERROR, "KVNetSocketStream::ReceiveTcpStream failed! Error:%d \n", error);
            return false;
        }
        if (result == 0)
            return false;
        done += static_cast<uint32_t>(result);
    }
    return true;
}

void KVNetSocketStream::PrivateDetach(int socket) {
    // ENOTCONN: never connected (a failed connect), or reset by the peer; nothing to shut down.
    if (shutdown(socket, SHUT_RDWR) != 0 && errno != ENOTCONN)
        KVLog(KV_LOG_ERROR, "KVNetSocketStream::PrivateDetach shutdown failed! %d\n", errno);
}

void KVNetSocketStream::Reopen() {
    Close();
    std::lock_guard<std::mutex> closeLock(m_CloseLock);
    // Cleared under the close lock, after Close has released the last connection.
    m_Closing = false;
    uint64_t drained;
    // Reading an eventfd returns its counter and resets it to 0, so later waits are no longer
    // woken; EAGAIN means it was already 0.
    if (m_WakeFd >= 0 && read(m_WakeFd, &drained, sizeof(drained)) < 0 && errno != EAGAIN)
        KVLog(KV_LOG_ERROR, "KVNetSocketStream::Reopen eventfd read failed! %d\n", errno);
}

void KVNetSocketStream::Close() {
    std::lock_guard<std::mutex> closeLock(m_CloseLock);
    m_Closing = true;
    if (m_WakeFd >= 0) {
        const uint64_t one = 1;
        if (write(m_WakeFd, &one, sizeof(one)) < 0 && errno != EAGAIN)
            KVLog(KV_LOG_ERROR, "KVNetSocketStream::Close eventfd write failed! %d\n", errno);
    }
    // First close of the TLS connection, under the TLS lock alone, because a reader or writer may
    // still hold the I/O or write lock.
    if (m_Ssl != nullptr) {
        std::lock_guard<std::mutex> lock(m_SslLock);
        KVSecureSocketLayerConnectionClose(m_Ssl);
    }
    if (m_SslContext != nullptr) {
        // Drops the stored reference; a handshake in progress keeps the one it took.
        SSL_CTX_free(m_SslContext);
        m_SslContext = nullptr;
    }
    // The shutdown ends blocked plain reads and writes, so their callers release the I/O and write
    // locks taken below.
    if (m_Socket >= 0)
        PrivateDetach(m_Socket);

    // The reader and the writers have left the socket once these are ours.
    std::lock_guard<std::mutex> io(m_IoLock);
    std::lock_guard<std::mutex> write(m_WriteLock);
    // The TLS connection is closed again and freed only now, with no reader or writer left on it.
    if (m_Ssl != nullptr) {
        {
            std::lock_guard<std::mutex> lock(m_SslLock);
            KVSecureSocketLayerConnectionClose(m_Ssl);
        }
        SSL_free(m_Ssl);
        m_Ssl = nullptr;
    }
    if (m_Socket >= 0) {
        if (close(m_Socket) != 0)
            KVLog(KV_LOG_ERROR, "KVNetSocketStream::Close closesocket failed! %d\n", errno);
        // -1 lets a later Close skip the descriptor, and lets a TcpCreateConnect after Reopen open
        // a new one.
        m_Socket = -1;
    }
}
