/*
 * A fake display server for tests, over TCP with optional pre-shared-key TLS. The acceptor thread
 * wraps each accepted socket in a KVFakeConnection and queues it for WaitForConnection. Each
 * connection's reader thread runs the handshake, then appends incoming bytes to a buffer that
 * ParseBuffered cuts into type-and-length packets, counted by type and, when recorded, handed out
 * once each. Sends go through WriteAll under m_WriteLock, m_SslLock serialises every call on the
 * SSL object, and m_Lock guards parsed state and signals m_Changed.
 */
#include "support/KVFakeServer.h"
#include "support/KVTestTime.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Poll slices: short enough that Stop() and Close() join within a fraction of a second.
constexpr int kSliceMs = 20;
// How long a graceful Close waits for the client to close its side before closing anyway.
constexpr int kGracefulDrainMs = 1000;

Clock::time_point Deadline(int timeoutMs) {
    return KVTestDeadline(timeoutMs);
}

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at zero so the result can go straight to poll and be tested against 0 for expiry.
    return left < 0 ? 0 : static_cast<int>(left);
}

// 0 on time-out, >0 when ready, <0 on error.
int PollFd(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int r;
    // Retried on EINTR, so a signal never counts as an error.
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r;
}

std::string SslErrorText() {
    // Peeks rather than pops. Callers clear the queue before each SSL call, so the text belongs to
    // the call that just failed.
    unsigned long e = ERR_peek_error();
    if (e == 0)
        return "no library error";
    char text[256];
    ERR_error_string_n(e, text, sizeof(text));
    return text;
}

// Encodes one code point in 1 to 4 bytes chosen by its range. For example, U+00E9 becomes 0xC3
// 0xA9. The only caller here passes values up to U+10FFFF.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

// ---- texts ----

std::string KVFakeUtf16ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate followed by a low one is combined. For example, 0xD83D 0xDE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string KVFakeUtf8ToUtf16(const std::string& text) {
    std::u16string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char b = s[i];
        // Starts as the replacement character, so a stray continuation byte or a lead byte of 0xF8
        // or above decodes as U+FFFD and uses up one byte.
        char32_t c = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            bool ok = i + len <= n;
            // 0x7F >> len keeps the lead byte's payload bits: 5 for a two-byte lead, 4 for three
            // and 3 for four.
            char32_t v = b & (0x7F >> len);
            for (size_t k = 1; ok && k < len; ++k) {
                ok = (s[i + k] & 0xC0) == 0x80;
                v = (v << 6) | (s[i + k] & 0x3F);
            }
            // A value above U+10FFFF or an encoded surrogate becomes U+FFFD but still uses up the
            // whole sequence.
            c = ok && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF) ? v : 0xFFFD;
            // On a truncated or broken sequence only the lead byte is consumed, so the next byte
            // is decoded afresh.
            if (!ok)
                len = 1;
        }
        // A code point above U+FFFF is split into a surrogate pair, the inverse of the combination
        // in KVFakeUtf16ToUtf8.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += len;
    }
    return out;
}

// Reads little-endian units up to the first zero unit or maxUnits, whichever comes first.
// terminated reports whether a zero unit was seen. bytes must hold 2 * maxUnits bytes.
std::u16string KVFakeReadUtf16(const uint8_t* bytes, size_t maxUnits, bool* terminated) {
    std::u16string out;
    bool found = false;
    for (size_t i = 0; i < maxUnits; ++i) {
        char16_t u = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (u == 0) {
            found = true;
            break;
        }
        out += u;
    }
    if (terminated)
        *terminated = found;
    return out;
}

std::optional<std::vector<uint8_t>> KVFakeHexToBytes(const std::string& hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // An odd length, or any character that is not a hex digit, rejects the whole string.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

// ---- building headers ----

KVFakeHeader::KVFakeHeader(uint32_t type, uint32_t byteCount) {
    // Type goes at offset 0 and byte count at 4; the rest of the header keeps m_Bytes' initial
    // contents.
    U32(0, type);
    U32(4, byteCount);
}

KVFakeHeader& KVFakeHeader::U8(size_t offset, uint8_t value) {
    // Writes past the header's end are dropped, so a U16 or U32 straddling the end writes only the
    // bytes that fit.
    if (offset < m_Bytes.size())
        m_Bytes[offset] = value;
    return *this;
}

KVFakeHeader& KVFakeHeader::U16(size_t offset, uint16_t value) {
    U8(offset, static_cast<uint8_t>(value));
    // Wider values are built from U8 writes, lowest byte first, so the layout is little-endian
    // whatever the host's byte order.
    return U8(offset + 1, static_cast<uint8_t>(value >> 8));
}

KVFakeHeader& KVFakeHeader::U32(size_t offset, uint32_t value) {
    U16(offset, static_cast<uint16_t>(value));
    return U16(offset + 2, static_cast<uint16_t>(value >> 16));
}

KVFakeHeader& KVFakeHeader::F32(size_t offset, float value) {
    uint32_t bits;
    // The float's bit pattern is copied unchanged and then written like an integer.
    std::memcpy(&bits, &value, sizeof(bits));
    return U32(offset, bits);
}

KVFakeHeader KVFakeFragment::ToHeader(uint32_t byteCount) const {
    // Header type 2 carries one frame fragment, with its rectangle, compression and fragment
    // fields at fixed offsets.
    KVFakeHeader h(2, byteCount);
    h.I32(8, Width).I32(12, Height).I32(16, PitchInBytes);
    h.I32(24, Left).I32(28, Top).I32(32, Right).I32(36, Bottom);
    h.U32(40, CompressionType).U32(48, CompressionInfoQuality);
    h.I16(60, FragmentCount).U32(64, FragmentInfo);
    return h;
}

KVFakeFragment KVFakeFragment::Band(int32_t width, int32_t height, int32_t index, int32_t count,
                                    uint32_t compression, uint32_t quality) {
    // Splits the frame into count horizontal bands of height / count rows, and the last band also
    // takes the remainder. For example, height 1080 in 4 bands gives tops 0, 270, 540 and 810,
    // while height 1081 makes the last band 271 rows. count must not be 0.
    const int32_t band = height / count;
    KVFakeFragment f;
    f.Width = width;
    f.Height = height;
    // The pitch assumes 4 bytes per pixel.
    f.PitchInBytes = width * 4;
    f.Top = index * band;
    f.Right = width;
    f.Bottom = index == count - 1 ? height : (index + 1) * band;
    f.CompressionType = compression;
    f.CompressionInfoQuality = quality;
    // A count of exactly 4 is sent as FragmentCount 0 with FragmentInfo 1; every other count goes
    // in FragmentCount with FragmentInfo 0.
    f.FragmentCount = count == 4 ? 0 : static_cast<int16_t>(count);
    f.FragmentInfo = count == 4 ? 1 : 0;
    return f;
}

// ---- decoding received packets ----

uint8_t KVFakePacket::U8(size_t offset) const {
    // Reads past the packet's end give 0, so U16, U32 and the decoders built on them never overrun
    // a short packet.
    return offset < Bytes.size() ? Bytes[offset] : 0;
}

uint16_t KVFakePacket::U16(size_t offset) const {
    return static_cast<uint16_t>(U8(offset) | U8(offset + 1) << 8);
}

uint32_t KVFakePacket::U32(size_t offset) const {
    return static_cast<uint32_t>(U16(offset)) | static_cast<uint32_t>(U16(offset + 2)) << 16;
}

float KVFakePacket::F32(size_t offset) const {
    uint32_t bits = U32(offset);
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

bool KVFakePacket::HeaderZero(size_t from, size_t to) const {
    // Only bytes inside the header are checked, and an empty range counts as zero.
    for (size_t i = from; i < to && i < KV_FAKE_HEADER_SIZE; ++i)
        if (U8(i) != 0)
            return false;
    return true;
}

std::vector<uint8_t> KVFakePacket::Payload() const {
    // A packet holding just the header, or less, has an empty payload.
    if (Bytes.size() <= KV_FAKE_HEADER_SIZE)
        return {};
    return std::vector<uint8_t>(Bytes.begin() + KV_FAKE_HEADER_SIZE, Bytes.end());
}

KVFakeConnectRequest KVFakePacket::ConnectRequest() const {
    KVFakeConnectRequest r;
    r.HeaderType = U32(0);
    r.ByteCount = U32(4);
    r.Fixed8 = U32(8);
    r.Fixed12 = U32(12);
    r.ConnectionType = U32(16);
    r.Fixed20 = U32(20);
    r.Fixed24 = U32(24);
    r.Fixed28 = U32(28);
    r.CompressionQuality = U32(32);
    r.CompressionType = U16(36);
    r.Fixed38 = U16(38);
    r.Zero40 = U32(40);
    r.FramesPerSecond = U16(44);
    r.Fixed46 = U16(46);
    r.ResolutionListCount = U32(48);
    // Nine resolution slots are read whatever ResolutionListCount says: widths from offset 52 and
    // heights from 88, 4 bytes each.
    for (size_t i = 0; i < 9; ++i) {
        r.ResolutionWidth[i] = U32(52 + 4 * i);
        r.ResolutionHeight[i] = U32(88 + 4 * i);
    }
    r.Unnamed124 = U32(124);
    // Read from a zero-padded copy so a short packet cannot be overrun.
    std::vector<uint8_t> full(Bytes);
    full.resize(std::max(full.size(), KV_FAKE_CONNECT_REQUEST_SIZE), 0);
    // The instance id is up to 39 UTF-16 units from offset 128, and the computer name up to 128
    // units from 206. Each records whether a zero unit ended it.
    r.InstanceId = KVFakeUtf16ToUtf8(KVFakeReadUtf16(full.data() + 128, 39, &r.InstanceIdTerminated));
    r.ComputerName = KVFakeUtf16ToUtf8(KVFakeReadUtf16(full.data() + 206, 128, &r.ComputerNameTerminated));
    return r;
}

KVFakeMouse KVFakePacket::Mouse() const {
    return KVFakeMouse{I32(8), I32(12), U32(16), U32(20)};
}

KVFakeKeyboard KVFakePacket::Keyboard() const {
    return KVFakeKeyboard{U32(8), U32(12), U32(16)};
}

KVFakeTouch KVFakePacket::Touch() const {
    KVFakeTouch t;
    t.X = I32(8);
    t.Y = I32(12);
    t.ResolutionWidth = U32(16);
    t.ResolutionHeight = U32(20);
    t.Flags = U32(24);
    t.Timestamp = U32(28);
    t.ExtraContactCount = U32(32);
    // At most 7 extra contacts are decoded, whatever count the packet claims, each 12 bytes
    // starting at offset 36.
    for (uint32_t i = 0; i < std::min<uint32_t>(t.ExtraContactCount, 7); ++i) {
        size_t o = 36 + 12 * i;
        t.Extra.push_back(KVFakeTouchContact{I32(o), I32(o + 4), U32(o + 8)});
    }
    return t;
}

KVFakePen KVFakePacket::Pen() const {
    KVFakePen p;
    p.ResolutionWidth = U32(8);
    p.ResolutionHeight = U32(12);
    p.X = F32(16);
    p.Y = F32(20);
    // Pressure is read at 32, while contact and in-range are single bytes at 36 and 39.
    p.Pressure = F32(32);
    p.Contact = U8(36);
    p.InRange = U8(39);
    return p;
}

// ---- one connection ----

KVFakeConnection::KVFakeConnection(int fd, SSL_CTX* ctx, const KVFakeServerOptions& options)
    : m_Options(options), m_Fd(fd) {
    // A null context means plain TCP. A failed SSL_new leaves m_Ssl null, which Handshake then
    // reports as a TLS failure.
    if (ctx) {
        m_Ssl = SSL_new(ctx);
        if (m_Ssl) {
            SSL_set_fd(m_Ssl, fd);
            // Lets the static PSK callback find this connection from the SSL object.
            SSL_set_app_data(m_Ssl, this);
            // Partial writes let WriteAll advance by what each SSL_write accepted. A moving buffer
            // is allowed because each retry passes data + done, a different address.
            SSL_set_mode(m_Ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        }
    }
}

KVFakeConnection::~KVFakeConnection() {
    // Joins the reader and closes the socket if Close or the server's Stop has not already done
    // so.
    StopReaderAndClose(false);
}

void KVFakeConnection::Start() {
    // The reader thread does the handshake and every read on this connection.
    m_Reader = std::thread([this] { ReaderMain(); });
}

unsigned int KVFakeConnection::PskServerCallback(SSL* ssl, const char* identity, unsigned char* psk,
                                                 unsigned int maxPskLen) {
    // Without a connection attached, returning 0 refuses the handshake.
    auto* self = static_cast<KVFakeConnection*>(SSL_get_app_data(ssl));
    if (!self)
        return 0;
    {
        std::lock_guard<std::mutex> lock(self->m_Lock);
        // The identity is recorded before it is checked, so a test can see what a refused client
        // offered.
        self->m_Identity = identity ? identity : "";
    }
    const std::vector<uint8_t>& key = self->m_Options.PskKey;
    // Refused when the identity differs, no key is configured, or the key does not fit the
    // library's buffer.
    if (!identity || std::strcmp(identity, KV_FAKE_PSK_IDENTITY) != 0 || key.empty() ||
        key.size() > maxPskLen)
        return 0;
    std::memcpy(psk, key.data(), key.size());
    return static_cast<unsigned int>(key.size());
}

bool KVFakeConnection::Handshake() {
    if (!m_Ssl) {
        EndReading("tls: SSL_new failed", true);
        return false;
    }
    auto deadline = Deadline(m_Options.HandshakeTimeoutMs);
    // On the non-blocking socket, SSL_accept returns WANT_READ or WANT_WRITE until the exchange
    // completes. Each round polls 20 ms for that direction, bounded by the handshake deadline and
    // the stop flag.
    while (!m_Stopping) {
        int r, e;
        {
            std::lock_guard<std::mutex> lock(m_SslLock);
            ERR_clear_error();
            r = SSL_accept(m_Ssl);
            e = SSL_get_error(m_Ssl, r);
            // Handled inside the lock so the error text comes from this call's error queue.
            if (r != 1 && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                EndReading("tls: handshake failed: " + SslErrorText(), true);
                return false;
            }
        }
        if (r == 1)
            return true;
        if (RemainingMs(deadline) == 0) {
            EndReading("tls: handshake timed out", true);
            return false;
        }
        PollFd(m_Fd, e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, kSliceMs);
    }
    // Stopped from outside, so this does not count as a TLS failure.
    EndReading("closed by server");
    return false;
}

void KVFakeConnection::ReaderMain() {
    // Plain connections are ready at once; TLS ones only after a successful handshake, which
    // writers wait for in WaitForReady.
    if (m_Options.Tls && !Handshake())
        return;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Ready = true;
        m_Changed.notify_all();
    }
    std::vector<uint8_t> chunk(64 * 1024);
    while (!m_Stopping) {
        int r = PollFd(m_Fd, POLLIN, kSliceMs);
        if (r < 0) {
            EndReading(std::string("poll failed: ") + std::strerror(errno));
            return;
        }
        if (r == 0)
            continue;
        std::string why;
        std::vector<uint8_t> got;
        if (m_Ssl) {
            std::lock_guard<std::mutex> lock(m_SslLock);
            // Reads until the library asks for more input, draining records it already holds even
            // though poll would not report the socket readable again.
            for (;;) {
                ERR_clear_error();
                errno = 0;
                int n = SSL_read(m_Ssl, chunk.data(), static_cast<int>(chunk.size()));
                if (n > 0) {
                    got.insert(got.end(), chunk.begin(), chunk.begin() + n);
                    continue;
                }
                int e = SSL_get_error(m_Ssl, n);
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
                    break;
                if (e == SSL_ERROR_ZERO_RETURN)
                    why = "eof";
                else if (e == SSL_ERROR_SYSCALL)
                    why = errno == ECONNRESET ? "reset" : "eof";
                else
                    why = "tls: " + SslErrorText();
                break;
            }
        } else {
            for (;;) {
                // Drains the socket until EAGAIN; a zero return is the peer's orderly close.
                ssize_t n = recv(m_Fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
                if (n > 0) {
                    got.insert(got.end(), chunk.begin(), chunk.begin() + n);
                    continue;
                }
                if (n == 0)
                    why = "eof";
                else if (errno == EINTR)
                    continue;
                else if (errno != EAGAIN && errno != EWOULDBLOCK)
                    why = errno == ECONNRESET ? "reset" : std::string("recv failed: ") + std::strerror(errno);
                break;
            }
        }
        // Bytes read before an end are parsed first, so the last packets are kept. If parsing
        // itself ended reading, the thread returns without replacing that reason.
        if (!got.empty()) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Buffer.insert(m_Buffer.end(), got.begin(), got.end());
            ParseBuffered();
            if (m_ReadingDone)
                return;
        }
        if (!why.empty()) {
            EndReading(why);
            return;
        }
    }
    // Reached only once m_Stopping is set.
    EndReading("closed by server");
}

// Cuts whole packets off the front of the buffer; m_Lock is held.
void KVFakeConnection::ParseBuffered() {
    size_t used = 0;
    bool changed = false;
    // Each round takes one packet when its whole header and payload are buffered; a partial packet
    // stays for the next read. Type and count are little-endian.
    while (m_Buffer.size() - used >= KV_FAKE_HEADER_SIZE) {
        const uint8_t* h = m_Buffer.data() + used;
        uint32_t type = h[0] | h[1] << 8 | h[2] << 16 | static_cast<uint32_t>(h[3]) << 24;
        uint32_t count = h[4] | h[5] << 8 | h[6] << 16 | static_cast<uint32_t>(h[7]) << 24;
        // An oversized count ends reading at this header instead of waiting for, and buffering,
        // its payload.
        if (count > m_Options.MaxClientPayload) {
            m_ReadingDone = true;
            m_ReadEnd = "payload too large";
            break;
        }
        size_t size = KV_FAKE_HEADER_SIZE + count;
        if (m_Buffer.size() - used < size)
            break;
        KVFakePacket p;
        p.HeaderType = type;
        p.ByteCount = count;
        // Counted even when recording is off, so WaitForPacketCount and PacketCount still work.
        ++m_Counts[type];
        if (m_Options.RecordPackets) {
            p.Bytes.assign(h, h + size);
            m_Packets.push_back(std::move(p));
            // m_Taken runs parallel to m_Packets and marks the packets PrivateTake has already
            // handed out.
            m_Taken.push_back(false);
        }
        used += size;
        changed = true;
    }
    // The consumed bytes are erased once, after the loop, rather than per packet.
    m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(used));
    if (changed || m_ReadingDone)
        m_Changed.notify_all();
}

void KVFakeConnection::EndReading(const std::string& why, bool tlsFailed) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Only the first end is kept. Later calls, such as from StopReaderAndClose, still wake waiters
    // but leave the reason unchanged.
    if (!m_ReadingDone) {
        m_TlsFailed = tlsFailed;
        m_ReadingDone = true;
        // An orderly close with bytes still buffered means the last packet was cut short.
        m_ReadEnd = why == "eof" && !m_Buffer.empty() ? "truncated packet" : why;
    }
    m_Changed.notify_all();
}

bool KVFakeConnection::WaitForReady(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_Lock);
    // Also ends on a failure or the end of reading, so a writer does not wait out the time-out on
    // a connection that can never become ready.
    m_Changed.wait_until(lock, Deadline(timeoutMs), [&] { return m_Ready || m_TlsFailed || m_ReadingDone; });
    return m_Ready;
}

bool KVFakeConnection::TlsFailed() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_TlsFailed;
}

std::string KVFakeConnection::TlsIdentity() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Identity;
}

std::optional<KVFakePacket> KVFakeConnection::PrivateTake(std::optional<uint32_t> type, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_Lock);
    std::optional<KVFakePacket> found;
    auto take = [&] {
        // Takes the oldest packet not yet handed out that matches the type, or any packet when
        // there is no type. Each packet goes out at most once, and only recorded packets can be
        // found.
        for (size_t i = 0; i < m_Packets.size(); ++i) {
            if (!m_Taken[i] && (!type || m_Packets[i].HeaderType == *type)) {
                m_Taken[i] = true;
                found = m_Packets[i];
                return true;
            }
        }
        // Once reading has ended, stops waiting even with nothing found, so the caller gets
        // nullopt at once.
        return m_ReadingDone;
    };
    m_Changed.wait_until(lock, Deadline(timeoutMs), take);
    return found;
}

std::optional<KVFakePacket> KVFakeConnection::WaitForPacket(uint32_t type, int timeoutMs) {
    return PrivateTake(type, timeoutMs);
}

std::optional<KVFakePacket> KVFakeConnection::WaitForAnyPacket(int timeoutMs) {
    return PrivateTake(std::nullopt, timeoutMs);
}

std::optional<KVFakeConnectRequest> KVFakeConnection::WaitForConnectRequest(int timeoutMs) {
    // Header type 0 is the connect request.
    std::optional<KVFakePacket> p = WaitForPacket(0, timeoutMs);
    if (!p)
        return std::nullopt;
    return p->ConnectRequest();
}

bool KVFakeConnection::WaitForPacketCount(uint32_t type, size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_Lock);
    auto enough = [&] {
        const auto it = m_Counts.find(type);
        return it != m_Counts.end() && it->second >= count;
    };
    m_Changed.wait_until(lock, Deadline(timeoutMs), [&] { return enough() || m_ReadingDone; });
    // Checked again after the wait, so a connection that ended with enough packets still reports
    // true.
    return enough();
}

std::vector<KVFakePacket> KVFakeConnection::Packets() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Packets;
}

size_t KVFakeConnection::PacketCount(uint32_t type) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto it = m_Counts.find(type);
    return it == m_Counts.end() ? 0 : it->second;
}

bool KVFakeConnection::WaitForPeerClosed(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Changed.wait_until(lock, Deadline(timeoutMs), [&] { return m_ReadingDone; });
}

bool KVFakeConnection::PeerClosed() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_ReadingDone;
}

std::string KVFakeConnection::ReadEnd() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_ReadEnd;
}

size_t KVFakeConnection::TrailingBytes() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Buffer.size();
}

// ---- sending ----

bool KVFakeConnection::WriteAll(const uint8_t* data, size_t size) {
    // Blocks until the handshake is done, so nothing is written into an unfinished TLS session.
    if (!WaitForReady(m_Options.HandshakeTimeoutMs))
        return false;
    // Keeps one packet's bytes together when several threads send, and keeps the descriptor from
    // being closed in the middle of a write.
    std::lock_guard<std::mutex> writeLock(m_WriteLock);
    if (m_Fd < 0)
        return false;
    auto deadline = Deadline(m_Options.SendTimeoutMs);
    size_t done = 0;
    while (done < size) {
        short waitFor = POLLOUT;
        if (m_Ssl) {
            std::lock_guard<std::mutex> lock(m_SslLock);
            ERR_clear_error();
            // Each SSL_write is capped at 1 GiB because its length parameter is an int.
            int n = SSL_write(m_Ssl, data + done, static_cast<int>(std::min<size_t>(size - done, 1 << 30)));
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            int e = SSL_get_error(m_Ssl, n);
            // TLS may need to read before it can write; poll then waits for input instead of
            // output.
            if (e == SSL_ERROR_WANT_READ)
                waitFor = POLLIN;
            else if (e != SSL_ERROR_WANT_WRITE)
                return false;
        } else {
            // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on plain sends.
            ssize_t n = send(m_Fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
        }
        // Gives up at the send deadline or when stopping. Bytes already written stay written, so
        // the stream can be left in the middle of a packet.
        if (RemainingMs(deadline) == 0 || m_Stopping)
            return false;
        PollFd(m_Fd, waitFor, kSliceMs);
    }
    return true;
}

bool KVFakeConnection::SendRaw(const std::vector<uint8_t>& bytes) {
    return WriteAll(bytes.data(), bytes.size());
}

bool KVFakeConnection::SendPacket(const KVFakeHeader& header, const std::vector<uint8_t>& payload) {
    // Header and payload are joined so they go out through one WriteAll under one lock.
    std::vector<uint8_t> bytes(header.Bytes().begin(), header.Bytes().end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return SendRaw(bytes);
}

// Header types: 3 carries visibility at offset 8, 1 a ping kind at 12, 4 and 8 no fields, and 14
// PCM audio with its length as the byte count.
bool KVFakeConnection::SendVisibility(int32_t isVisible) {
    return SendPacket(KVFakeHeader(3).I32(8, isVisible));
}

bool KVFakeConnection::SendPing(uint32_t kind) {
    return SendPacket(KVFakeHeader(1).U32(12, kind));
}

bool KVFakeConnection::SendType4() {
    return SendPacket(KVFakeHeader(4));
}

bool KVFakeConnection::SendDisconnect() {
    return SendPacket(KVFakeHeader(8));
}

bool KVFakeConnection::SendAudio(const std::vector<uint8_t>& pcm) {
    return SendPacket(KVFakeHeader(14, static_cast<uint32_t>(pcm.size())), pcm);
}

bool KVFakeConnection::SendFrameBuffer(const KVFakeFragment& fragment, const std::vector<uint8_t>& payload) {
    // An explicit ByteCount replaces the payload size in the header, letting a test send a header
    // that disagrees with the bytes after it.
    uint32_t count = fragment.ByteCount ? *fragment.ByteCount : static_cast<uint32_t>(payload.size());
    return SendPacket(fragment.ToHeader(count), payload);
}

bool KVFakeConnection::SendKeyUpdate(bool replyRequested) {
    // Only possible on a TLS connection, and only after its handshake.
    if (!m_Ssl || !WaitForReady(m_Options.HandshakeTimeoutMs))
        return false;
    std::lock_guard<std::mutex> writeLock(m_WriteLock);
    if (m_Fd < 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_SslLock);
        ERR_clear_error();
        // SSL_key_update only schedules the message; the loop below sends it.
        if (SSL_key_update(m_Ssl, replyRequested ? SSL_KEY_UPDATE_REQUESTED : SSL_KEY_UPDATE_NOT_REQUESTED) !=
            1)
            return false;
    }
    // The message goes out with the next handshake step; no application data is needed for it.
    auto deadline = Deadline(m_Options.SendTimeoutMs);
    for (;;) {
        int r, e;
        {
            std::lock_guard<std::mutex> lock(m_SslLock);
            ERR_clear_error();
            // WANT_READ or WANT_WRITE repeat the step after polling, within the send deadline and
            // until stopped.
            r = SSL_do_handshake(m_Ssl);
            e = SSL_get_error(m_Ssl, r);
        }
        if (r == 1)
            return true;
        if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || RemainingMs(deadline) == 0 ||
            m_Stopping)
            return false;
        PollFd(m_Fd, e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, kSliceMs);
    }
}

// ---- closing ----

void KVFakeConnection::Close(KVFakeCloseMode mode) {
    if (mode == KVFakeCloseMode::Graceful) {
        bool ready;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            // m_Ready is read under m_Lock and then used under m_WriteLock, so the two locks are
            // not held together here.
            ready = m_Ready;
        }
        {
            std::lock_guard<std::mutex> writeLock(m_WriteLock);
            if (m_Fd < 0)
                return;
            // A TLS close is sent only after a completed handshake. Shutting the write side then
            // signals end of data, even on plain TCP.
            if (m_Ssl && ready) {
                std::lock_guard<std::mutex> lock(m_SslLock);
                ERR_clear_error();
                SSL_shutdown(m_Ssl);
            }
            shutdown(m_Fd, SHUT_WR);
        }
        // Closing with unread data would send RST: read on until the client closes its side.
        WaitForPeerClosed(kGracefulDrainMs);
    }
    // A graceful close ends here too, after the drain; an abrupt one skips the drain altogether.
    StopReaderAndClose(mode == KVFakeCloseMode::Abrupt);
}

void KVFakeConnection::StopReaderAndClose(bool abrupt) {
    // Serialises Close, the destructor and the server's Stop, so the descriptor and SSL object are
    // released once.
    std::lock_guard<std::mutex> closeLock(m_CloseLock);
    m_Stopping = true;
    // Skips the join when called on the reader thread itself, which cannot join itself.
    if (m_Reader.joinable() && m_Reader.get_id() != std::this_thread::get_id())
        m_Reader.join();
    std::lock_guard<std::mutex> writeLock(m_WriteLock);
    if (m_Fd >= 0) {
        if (abrupt) {
            // Linger on with zero time makes close reset the connection instead of closing it
            // normally.
            linger l{1, 0};
            setsockopt(m_Fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        }
        // Closed only after the reader has been joined, so no thread is still reading through it.
        close(m_Fd);
        m_Fd = -1;
    }
    if (m_Ssl) {
        std::lock_guard<std::mutex> lock(m_SslLock);
        SSL_free(m_Ssl);
        m_Ssl = nullptr;
    }
    // Wakes every waiter, keeping any earlier reason if reading had already ended.
    EndReading("closed by server");
}

// ---- the server ----

KVFakeServer::KVFakeServer(const KVFakeServerOptions& options) : m_Options(options) {}

KVFakeServer::~KVFakeServer() {
    Stop();
}

bool KVFakeServer::Start() {
    // OpenSSL writes with write(): a client that went away must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    if (m_Options.Tls) {
        m_Ctx = SSL_CTX_new(TLS_server_method());
        if (!m_Ctx) {
            std::fprintf(stderr, "KVFakeServer: SSL_CTX_new failed: %s\n", SslErrorText().c_str());
            return false;
        }
        // A nonzero TlsVersion pins both bounds to that one version; otherwise any version from
        // TLS 1.2 up is allowed.
        if (m_Options.TlsVersion != 0) {
            SSL_CTX_set_min_proto_version(m_Ctx, m_Options.TlsVersion);
            SSL_CTX_set_max_proto_version(m_Ctx, m_Options.TlsVersion);
        } else {
            SSL_CTX_set_min_proto_version(m_Ctx, TLS1_2_VERSION);
        }
        // No certificate: only the pre-shared-key suites can be chosen.
        SSL_CTX_set_cipher_list(m_Ctx, "PSK:DHE-PSK:ECDHE-PSK:!NULL");
        // Automatic DH parameters make the DHE-PSK suites usable.
        SSL_CTX_set_dh_auto(m_Ctx, 1);
        // No session tickets are issued, so a TLS 1.3 handshake sends no ticket messages after it
        // finishes.
        SSL_CTX_set_num_tickets(m_Ctx, 0);
        SSL_CTX_set_psk_server_callback(m_Ctx, &KVFakeConnection::PskServerCallback);
    }

    m_ListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_ListenFd < 0) {
        std::fprintf(stderr, "KVFakeServer: socket failed: %s\n", std::strerror(errno));
        return false;
    }
    int one = 1;
    // Lets a test bind a fixed port again right after a previous server closed it.
    setsockopt(m_ListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_Options.Port);
    addr.sin_addr.s_addr = htonl(m_Options.AllAddresses ? INADDR_ANY : INADDR_LOOPBACK);
    if (bind(m_ListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(m_ListenFd, 16) != 0) {
        std::fprintf(stderr, "KVFakeServer: bind/listen on port %u failed: %s\n", m_Options.Port,
                     std::strerror(errno));
        close(m_ListenFd);
        m_ListenFd = -1;
        return false;
    }
    socklen_t len = sizeof(addr);
    getsockname(m_ListenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    // With port 0 the kernel chooses, and Port() reports the port actually bound.
    m_Port = ntohs(addr.sin_port);
    m_Stopping = false;
    m_Acceptor = std::thread([this] { AcceptMain(); });
    return true;
}

void KVFakeServer::AcceptMain() {
    while (!m_Stopping) {
        // The 20 ms poll slices keep Stop's join short.
        if (PollFd(m_ListenFd, POLLIN, kSliceMs) <= 0)
            continue;
        int fd = accept4(m_ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        int one = 1;
        // TCP_NODELAY sends small packets at once instead of holding them back to batch.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        // Every connection shares the one context, and Stop frees it only after closing them all.
        std::shared_ptr<KVFakeConnection> c(new KVFakeConnection(fd, m_Ctx, m_Options));
        // Started before it is published, so a connection taken from WaitForConnection already has
        // its reader running.
        c->Start();
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Connections.push_back(std::move(c));
        m_Changed.notify_all();
    }
}

void KVFakeServer::Stop() {
    m_Stopping = true;
    if (m_Acceptor.joinable())
        m_Acceptor.join();
    if (m_ListenFd >= 0) {
        close(m_ListenFd);
        m_ListenFd = -1;
    }
    std::vector<std::shared_ptr<KVFakeConnection>> connections;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Swapped out under the lock and closed outside it, because closing joins reader threads.
        // Connections already handed out stay alive through their shared_ptr but end closed, and
        // the hand-out index restarts at 0.
        connections.swap(m_Connections);
        m_HandedOut = 0;
    }
    for (const auto& c : connections)
        c->StopReaderAndClose(false);
    if (m_Ctx) {
        SSL_CTX_free(m_Ctx);
        m_Ctx = nullptr;
    }
}

std::shared_ptr<KVFakeConnection> KVFakeServer::WaitForConnection(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_Lock);
    // Hands out connections in accept order, each at most once, or nullptr on time-out.
    if (!m_Changed.wait_until(lock, Deadline(timeoutMs), [&] { return m_HandedOut < m_Connections.size(); }))
        return nullptr;
    return m_Connections[m_HandedOut++];
}

size_t KVFakeServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Counts every connection accepted since the last Stop, handed out or not.
    return m_Connections.size();
}
