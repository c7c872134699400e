// test-labels: net
// Shows that the fake server and discovery responder speak the wire layout, using plain sockets and an
// OpenSSL client written here.
#include "support/KVFakeDiscoveryResponder.h"
#include "support/KVFakeFrameStream.h"
#include "support/KVFakeServer.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// This is the wait for connections, packets and readiness, and it matches the client's five-second
// socket time-outs.
constexpr int kWaitMs = 5000;

// The PSK client callback receives no user data here, so Tls stores the key in this global before
// the handshake. Only one TLS client at a time can use it.
std::vector<uint8_t> g_ClientKey;

// Supplies the fixed identity and the stored key. Returning 0 when the key is longer than maxPsk
// makes the handshake fail instead of copying past the buffer.
unsigned int ClientPsk(SSL*, const char*, char* identity, unsigned int maxIdentity, unsigned char* psk,
                       unsigned int maxPsk) {
    std::snprintf(identity, maxIdentity, "%s", KV_FAKE_PSK_IDENTITY);
    if (g_ClientKey.size() > maxPsk)
        return 0;
    std::memcpy(psk, g_ClientKey.data(), g_ClientKey.size());
    return static_cast<unsigned int>(g_ClientKey.size());
}

// A blocking loopback client with receive time-outs, optionally inside TLS.
class TestClient {
public:
    // Frees the SSL object before its context and closes the socket last, so no OpenSSL object
    // outlives what it refers to.
    ~TestClient() {
        if (m_Ssl)
            SSL_free(m_Ssl);
        if (m_Ctx)
            SSL_CTX_free(m_Ctx);
        if (m_Fd >= 0)
            close(m_Fd);
    }

    bool Connect(uint16_t port) {
        m_Fd = socket(AF_INET, SOCK_STREAM, 0);
        // Five-second send and receive time-outs make a silent server fail Recv instead of hanging
        // the test.
        timeval tv{5, 0};
        setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        setsockopt(m_Fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }

    // Must follow Connect, because the SSL object wraps m_Fd. Setting the minimum and maximum to
    // the same value pins the handshake to one protocol version.
    bool Tls(const std::vector<uint8_t>& key, int version) {
        g_ClientKey = key;
        m_Ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(m_Ctx, version);
        SSL_CTX_set_max_proto_version(m_Ctx, version);
        SSL_CTX_set_psk_client_callback(m_Ctx, ClientPsk);
        m_Ssl = SSL_new(m_Ctx);
        SSL_set_fd(m_Ssl, m_Fd);
        return SSL_connect(m_Ssl) == 1;
    }

    bool Send(const std::vector<uint8_t>& b) {
        // A partial write counts as a failure on both the TLS and the plain path.
        if (m_Ssl)
            return SSL_write(m_Ssl, b.data(), static_cast<int>(b.size())) == static_cast<int>(b.size());
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
        return send(m_Fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    }

    // Exactly n bytes, or nullopt; lastResult keeps the last recv/SSL_read return and errno.
    std::optional<std::vector<uint8_t>> Recv(size_t n) {
        std::vector<uint8_t> b(n);
        size_t got = 0;
        while (got < n) {
            // Cleared so that lastErrno belongs to this call and not an earlier one.
            errno = 0;
            int r = m_Ssl ? SSL_read(m_Ssl, b.data() + got, static_cast<int>(n - got))
                          : static_cast<int>(recv(m_Fd, b.data() + got, n - got, 0));
            lastResult = r;
            lastErrno = errno;
            // 0 means the peer closed in order; -1 means an error or a time-out. The close test
            // tells these apart through lastResult and lastErrno.
            if (r <= 0)
                return std::nullopt;
            got += static_cast<size_t>(r);
        }
        return b;
    }

    int lastResult = 0;
    int lastErrno = 0;
    // Public so tests can close or shut down the socket directly; they then set it to -1 so the
    // destructor does not close it again.
    int m_Fd = -1;

private:
    SSL_CTX* m_Ctx = nullptr;
    SSL* m_Ssl = nullptr;
};

// Little-endian read. The top byte is widened first so that shifting it by 24 cannot overflow a
// signed int. For bytes 2, 0, 0, 0 the result is 2.
uint32_t Le32(const std::vector<uint8_t>& b, size_t o) {
    return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | static_cast<uint32_t>(b[o + 3]) << 24;
}

// Builds a header of the given type and byte count, with every other field zero.
std::vector<uint8_t> Header(uint32_t type, uint32_t byteCount = 0) {
    KVFakeHeader h(type, byteCount);
    return std::vector<uint8_t>(h.Bytes().begin(), h.Bytes().end());
}

// Writes UTF-16 little-endian, low byte first, with no terminator; b must already be large enough.
void PutUtf16(std::vector<uint8_t>& b, size_t offset, const std::string& utf8) {
    std::u16string s = KVFakeUtf8ToUtf16(utf8);
    for (size_t i = 0; i < s.size(); ++i) {
        b[offset + 2 * i] = static_cast<uint8_t>(s[i]);
        b[offset + 2 * i + 1] = static_cast<uint8_t>(s[i] >> 8);
    }
}

// A display-link connect request built by hand from the layout table.
std::vector<uint8_t> ConnectRequest() {
    // Type 0 with byte count 334. The 128 header bytes plus 334 give the 462 the buffer is resized
    // to.
    KVFakeHeader h(0, 334);
    h.U32(8, 4).U32(12, 8).U32(16, 0).U32(20, 2).U32(24, 3).U32(28, 2).U32(32, 85);
    // Offsets 44, 46 and 48 hold FramesPerSecond, Fixed46 and the resolution list count, as the
    // decode test reads them back.
    h.U16(36, 3).U16(38, 1).U16(44, 60).U16(46, 4).U32(48, 2);
    // Widths start at 52 and heights at 88, so list entry 1 is 1280 by 800.
    h.U32(52, 1920).U32(56, 1280).U32(88, 1080).U32(92, 800);
    std::vector<uint8_t> b(h.Bytes().begin(), h.Bytes().end());
    b.resize(462, 0);
    // The 38-character id fills bytes 128 to 203. The zeroed bytes 204 and 205 then act as its
    // terminator, ahead of the name at 206.
    PutUtf16(b, 128, "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
    PutUtf16(b, 206, "Büro-PC ✓");
    return b;
}

// Members are destroyed in reverse order: conn first, then the client's socket, then the server.
struct Session {
    KVFakeServer server;
    TestClient client;
    std::shared_ptr<KVFakeConnection> conn;

    explicit Session(KVFakeServerOptions o = {})
        : server([&] {
              o.Port = 0;
              return o;
          }()) {}

    // An ASSERT in a void helper returns only from the helper, so callers wrap Open in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void Open() {
        ASSERT_TRUE(server.Start());
        ASSERT_NE(server.Port(), 0);
        ASSERT_TRUE(client.Connect(server.Port()));
        conn = server.WaitForConnection(kWaitMs);
        ASSERT_TRUE(conn);
    }
};

TEST(KVFakeServer, DecodesConnectRequestAndClientPackets) {
    Session s;
    ASSERT_NO_FATAL_FAILURE(s.Open());
    ASSERT_TRUE(s.client.Send(ConnectRequest()));

    auto req = s.conn->WaitForConnectRequest(kWaitMs);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->ByteCount, 334u);
    EXPECT_EQ(req->ConnectionType, 0u);
    EXPECT_EQ(req->CompressionQuality, 85u);
    EXPECT_EQ(req->CompressionType, 3);
    EXPECT_EQ(req->FramesPerSecond, 60);
    EXPECT_EQ(req->Fixed46, 4);
    EXPECT_EQ(req->ResolutionListCount, 2u);
    EXPECT_EQ(req->ResolutionWidth[1], 1280u);
    EXPECT_EQ(req->ResolutionHeight[1], 800u);
    EXPECT_EQ(req->InstanceId, "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
    EXPECT_TRUE(req->InstanceIdTerminated);
    EXPECT_EQ(req->ComputerName, "Büro-PC ✓");

    // Several packets in one write: the reader must split them.
    std::vector<uint8_t> burst = Header(1);
    // Byte 12 is read back through PingKind.
    burst[12] = 2;
    auto ack = Header(7);
    // Mouse X is at offset 8 and the button flags are at offset 20.
    auto mouse = KVFakeHeader(10).I32(8, -3).I32(12, 7).U32(16, 120).U32(20, 0x0801).Bytes();
    // Touch().Extra gets two entries. The checks below read the first entry's X from offset 36 and
    // the second entry's flags from offset 56, where 1 | 9u << 16 packs two 16-bit halves into one
    // word.
    auto touch =
        KVFakeHeader(12).I32(8, 5).U32(24, 2 | 3u << 16).U32(32, 2).I32(36, 11).U32(56, 1 | 9u << 16);
    burst.insert(burst.end(), ack.begin(), ack.end());
    burst.insert(burst.end(), mouse.begin(), mouse.end());
    burst.insert(burst.end(), touch.Bytes().begin(), touch.Bytes().end());
    // One write carries four packets, so the server must split them using each header's byte
    // count.
    ASSERT_TRUE(s.client.Send(burst));

    auto ping = s.conn->WaitForPacket(1, kWaitMs);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->PingKind(), 2u);
    // HeaderZero confirms that every other header byte stayed zero.
    EXPECT_TRUE(ping->HeaderZero(4, 12) && ping->HeaderZero(16, 128));
    auto a = s.conn->WaitForPacket(7, kWaitMs);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->HeaderZero(4, 128));
    auto m = s.conn->WaitForPacket(10, kWaitMs);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Mouse().X, -3);
    EXPECT_EQ(m->Mouse().ButtonFlags, 0x0801u);
    auto t = s.conn->WaitForPacket(12, kWaitMs);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->Touch().Extra.size(), 2u);
    EXPECT_EQ(t->Touch().Extra[0].X, 11);
    EXPECT_EQ(t->Touch().Extra[1].Flags, 1u | 9u << 16);
    // Taken packets are not handed out twice.
    EXPECT_FALSE(s.conn->WaitForPacket(7, 50));
    EXPECT_EQ(s.conn->PacketCount(7), 1u);

    close(s.client.m_Fd);
    s.client.m_Fd = -1;
    EXPECT_TRUE(s.conn->WaitForPeerClosed(kWaitMs));
    // The connection records why its reader stopped; "eof" follows a close that falls at a packet
    // boundary.
    EXPECT_EQ(s.conn->ReadEnd(), "eof");
}

TEST(KVFakeServer, SendsPacketsAsLaidOut) {
    Session s;
    ASSERT_NO_FATAL_FAILURE(s.Open());

    KVFakeFragment f;
    f.Width = 64;
    f.Height = 32;
    f.PitchInBytes = 16;
    f.Left = 4;
    f.Top = 2;
    f.Right = 8;
    f.Bottom = 5;
    f.CompressionType = 3;
    f.CompressionInfoQuality = 90;
    f.FragmentCount = 4;
    f.FragmentInfo = 1;
    std::vector<uint8_t> payload(48, 0xAB);
    ASSERT_TRUE(s.conn->SendFrameBuffer(f, payload));
    ASSERT_TRUE(s.conn->SendVisibility(-5));
    ASSERT_TRUE(s.conn->SendPing());
    ASSERT_TRUE(s.conn->SendAudio({1, 2, 3, 4}));

    auto h = s.client.Recv(128);
    ASSERT_TRUE(h);
    struct Field {
        size_t offset;
        uint32_t value;
    };
    // Frame-buffer header layout: type 2 at 0, payload byte count at 4, width, height and pitch at
    // 8 to 16, left, top, right and bottom at 24 to 36, compression type at 40, quality at 48 and
    // fragment info at 64.
    for (Field x : {Field{0, 2},
                    {4, 48},
                    {8, 64},
                    {12, 32},
                    {16, 16},
                    {24, 4},
                    {28, 2},
                    {32, 8},
                    {36, 5},
                    {40, 3},
                    {48, 90},
                    {64, 1}})
        EXPECT_EQ(Le32(*h, x.offset), x.value) << "offset " << x.offset;
    // The fragment count is a 16-bit field at offset 60.
    EXPECT_EQ((*h)[60] | (*h)[61] << 8, 4);
    // The payload follows its header directly.
    EXPECT_EQ(s.client.Recv(48), payload);

    auto vis = s.client.Recv(128);
    ASSERT_TRUE(vis);
    // Visibility is type 3, with its signed value at offset 8.
    EXPECT_EQ(Le32(*vis, 0), 3u);
    EXPECT_EQ(static_cast<int32_t>(Le32(*vis, 8)), -5);
    auto ping = s.client.Recv(128);
    ASSERT_TRUE(ping);
    EXPECT_EQ(Le32(*ping, 0), 1u);
    // Ping is type 1, with 1 at offset 12, the byte the decode test read as the ping kind.
    EXPECT_EQ(Le32(*ping, 12), 1u);
    auto audio = s.client.Recv(132);
    ASSERT_TRUE(audio);
    // Audio carries its byte count at offset 4, and its last payload byte sits at 128 + 3 = 131.
    EXPECT_EQ(Le32(*audio, 4), 4u);
    EXPECT_EQ((*audio)[131], 4);
}

// Three bands of a 16 x 10 frame, at most two frames ahead of the acknowledgements; the server keeps
// counts only, as long streams do.
TEST(KVFakeServer, FrameStreamSendsBandsWithinItsWindow) {
    KVFakeServerOptions options;
    // With recording off, the connection still counts packets but keeps none, which the final
    // check confirms.
    options.RecordPackets = false;
    Session s(options);
    ASSERT_NO_FATAL_FAILURE(s.Open());
    KVFakeFrameStreamOptions streamOptions;
    streamOptions.Width = 16;
    streamOptions.Height = 10;
    streamOptions.Window = 2;
    // Frames 0 to 4 each produce three 4-byte fragments filled with the frame number. The empty
    // answer for frame 5 ends the stream.
    KVFakeFrameStream stream(s.conn, streamOptions, [](uint64_t frame) {
        return frame < 5 ? std::vector<std::vector<uint8_t>>(3, std::vector<uint8_t>(4, uint8_t(frame)))
                         : std::vector<std::vector<uint8_t>>();
    });
    stream.Start();
    // Reads one frame's three fragments and checks their bands and payloads.
    auto readFrame = [&](uint8_t frame) {
        // The 10 rows split into bands of 3, 3 and 4, with the last band taking the remainder.
        // Each band's top is read from offset 28 and its bottom from offset 36.
        const int32_t bands[3][2] = {{0, 3}, {3, 6}, {6, 10}};
        for (const auto& band : bands) {
            auto h = s.client.Recv(128);
            ASSERT_TRUE(h);
            EXPECT_EQ(Le32(*h, 0), 2u);
            EXPECT_EQ(Le32(*h, 4), 4u);
            EXPECT_EQ(Le32(*h, 28), uint32_t(band[0]));
            EXPECT_EQ(Le32(*h, 36), uint32_t(band[1]));
            EXPECT_EQ((*h)[60] | (*h)[61] << 8, 3);
            EXPECT_EQ(s.client.Recv(4), std::vector<uint8_t>(4, frame));
        }
    };
    readFrame(0);
    readFrame(1);
    // The count follows the last fragment's send; without an acknowledgement it stays at two.
    EXPECT_TRUE(stream.WaitForFramesSent(2, kWaitMs));
    EXPECT_EQ(stream.FramesSentGet(), 2u);
    // Each acknowledgement frees one slot: the first releases frame 2, the second frame 3 and the
    // third frame 4.
    for (uint8_t frame = 2; frame < 5; ++frame) {
        ASSERT_TRUE(s.client.Send(Header(KV_FAKE_TYPE_FRAME_ACK)));
        readFrame(frame);
    }
    // With frame 3 acknowledged the stream asks for frame 5, and the source's empty answer ends it.
    ASSERT_TRUE(s.client.Send(Header(KV_FAKE_TYPE_FRAME_ACK)));
    // The wait runs the full kWaitMs and fails, because no sixth frame is ever sent.
    EXPECT_FALSE(stream.WaitForFramesSent(6, kWaitMs));
    EXPECT_TRUE(stream.EndedGet());
    EXPECT_EQ(stream.FramesSentGet(), 5u);
    // Four acknowledgements were sent, and all four were counted.
    EXPECT_EQ(s.conn->PacketCount(KV_FAKE_TYPE_FRAME_ACK), 4u);
    EXPECT_TRUE(s.conn->Packets().empty());
}

TEST(KVFakeServer, ReportsBrokenClientStreams) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* readEnd;
        size_t trailing;
    };
    // 60 bytes is less than a header, so this packet can never complete.
    std::vector<uint8_t> half = Header(7);
    half.resize(60);
    // The header declares 334 payload bytes, but only 172 follow the 128-byte header.
    std::vector<uint8_t> shortPayload = Header(0, 334);
    shortPayload.resize(300);
    const Case cases[] = {
        {"huge byte count", Header(0, 0xFFFFFFF0u), "payload too large", 128},
        {"half header", half, "truncated packet", 60},
        {"short payload", shortPayload, "truncated packet", 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        ASSERT_NO_FATAL_FAILURE(s.Open());
        ASSERT_TRUE(s.client.Send(c.bytes));
        // Half-closes the client's write side, so the server reads end-of-file right after the
        // broken bytes while the client can still receive.
        shutdown(s.client.m_Fd, SHUT_WR);
        EXPECT_TRUE(s.conn->WaitForPeerClosed(kWaitMs));
        EXPECT_EQ(s.conn->ReadEnd(), c.readEnd);
        EXPECT_EQ(s.conn->TrailingBytes(), c.trailing);
        EXPECT_TRUE(s.conn->Packets().empty());
    }
}

TEST(KVFakeServer, ClosesGracefullyOrWithReset) {
    // Close runs on its own thread because the graceful mode waits for the client to close too.
    // The client's Recv returns 0 after a graceful close and fails with ECONNRESET after an abrupt
    // one.
    for (KVFakeCloseMode mode : {KVFakeCloseMode::Graceful, KVFakeCloseMode::Abrupt}) {
        Session s;
        ASSERT_NO_FATAL_FAILURE(s.Open());
        std::thread closer([&] { s.conn->Close(mode); });
        EXPECT_FALSE(s.client.Recv(1));
        if (mode == KVFakeCloseMode::Graceful) {
            EXPECT_EQ(s.client.lastResult, 0);
            close(s.client.m_Fd); // lets the drain end
            s.client.m_Fd = -1;
        } else {
            EXPECT_EQ(s.client.lastErrno, ECONNRESET);
        }
        closer.join();
        // Sending after Close fails in both modes.
        EXPECT_FALSE(s.conn->SendPing());
    }
}

TEST(KVFakeServer, AcceptsTheNextConnection) {
    Session s;
    ASSERT_NO_FATAL_FAILURE(s.Open());
    // After the first connection is reset, the same listening port still accepts a second client.
    // That client gets a new connection object, and both connections are counted.
    s.conn->Close(KVFakeCloseMode::Abrupt);
    TestClient second;
    ASSERT_TRUE(second.Connect(s.server.Port()));
    auto next = s.server.WaitForConnection(kWaitMs);
    ASSERT_TRUE(next);
    EXPECT_NE(next, s.conn);
    ASSERT_TRUE(next->SendType4());
    auto b = second.Recv(128);
    ASSERT_TRUE(b);
    EXPECT_EQ(Le32(*b, 0), 4u);
    EXPECT_EQ(s.server.ConnectionCount(), 2u);
}

TEST(KVFakeServer, TlsWithPreSharedKey) {
    // KVFakeHexToBytes returns an optional, dereferenced here. The server and the two good cases
    // share this key.
    const auto key = *KVFakeHexToBytes("0123456789ABCDEF00112233445566778899AABBCCDDEEFF");
    struct Case {
        const char* name;
        int version;
        std::vector<uint8_t> clientKey;
        bool connects;
    };
    const Case cases[] = {
        {"TLS 1.3", TLS1_3_VERSION, key, true},
        {"TLS 1.2", TLS1_2_VERSION, key, true},
        {"TLS 1.3 wrong key", TLS1_3_VERSION, {1, 2, 3, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVFakeServerOptions o;
        o.Tls = true;
        o.PskKey = key;
        Session s(o);
        ASSERT_NO_FATAL_FAILURE(s.Open());
        EXPECT_EQ(s.client.Tls(c.clientKey, c.version), c.connects);
        // Clears this thread's OpenSSL error queue, so errors left by a failed client handshake do
        // not carry into later calls.
        ERR_clear_error();
        EXPECT_EQ(s.conn->WaitForReady(kWaitMs), c.connects);
        // The server sees the client's identity in every case, including the wrong-key case where
        // the handshake then fails.
        EXPECT_EQ(s.conn->TlsIdentity(), KV_FAKE_PSK_IDENTITY);
        if (!c.connects) {
            EXPECT_TRUE(s.conn->TlsFailed());
            continue;
        }
        ASSERT_TRUE(s.client.Send(ConnectRequest()));
        auto req = s.conn->WaitForConnectRequest(kWaitMs);
        ASSERT_TRUE(req);
        EXPECT_EQ(req->ComputerName, "Büro-PC ✓");
        ASSERT_TRUE(s.conn->SendPing());
        auto ping = s.client.Recv(128);
        ASSERT_TRUE(ping);
        EXPECT_EQ(Le32(*ping, 12), 1u);
    }
}

// Sends one datagram to the responder and returns the answers that came back within a short while.
std::vector<std::vector<uint8_t>> Ask(uint16_t port, const std::vector<uint8_t>& datagram) {
    // Sends the datagram once, then reads until a 300 ms receive time-out makes recv return -1.
    // This gathers every answer that arrives within that time.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    timeval tv{0, 300 * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    std::vector<std::vector<uint8_t>> answers;
    std::vector<uint8_t> buf(2048);
    ssize_t n;
    while ((n = recv(fd, buf.data(), buf.size(), 0)) >= 0)
        answers.emplace_back(buf.begin(), buf.begin() + n);
    close(fd);
    return answers;
}

TEST(KVFakeDiscoveryResponder, AnswersValidDatagramsOnly) {
    // Port 0 lets the system pick the port; Port() reads it back.
    KVFakeDiscoveryResponder r(0);
    ASSERT_TRUE(r.Start());
    KVFakeDiscoveryAnswer good;
    good.Name = "Wohnzimmer-PC";
    good.Port = 28300;
    good.OsCode = 8;
    good.Flags = 0x18;
    KVFakeDiscoveryAnswer noNul;
    // Length sets the size sent, whatever the name. 200 bytes hold 100 UTF-16 units, fewer than
    // the 130 characters, so no terminator fits.
    noNul.Name = std::string(130, 'x');
    noNul.Length = 200;
    KVFakeDiscoveryAnswer oversized;
    // Length 400 sends more than the 308 bytes a default answer has.
    oversized.Length = 400;
    r.SetAnswers({good, noNul, oversized});

    // A valid request is 1024 bytes: the 20-byte text at the start and zeros after it.
    std::vector<uint8_t> request(1024, 0);
    std::memcpy(request.data(), "KORVANTIS-NET-CLIENT", 20);
    auto answers = Ask(r.Port(), request);
    // One valid request gets every configured answer, in order.
    ASSERT_EQ(answers.size(), 3u);
    const auto& g = answers[0];
    ASSERT_EQ(g.size(), 308u);
    bool terminated = false;
    // The name is read as UTF-16 from offset 0, up to 128 units. The 16-bit port is at 260, the OS
    // code at 264 and the flags at 280.
    EXPECT_EQ(KVFakeUtf16ToUtf8(KVFakeReadUtf16(g.data(), 128, &terminated)), "Wohnzimmer-PC");
    EXPECT_TRUE(terminated);
    EXPECT_EQ(g[260] | g[261] << 8, 28300);
    EXPECT_EQ(Le32(g, 264), 8u);
    EXPECT_EQ(Le32(g, 280), 0x18u);
    EXPECT_EQ(answers[1].size(), 200u);
    KVFakeReadUtf16(answers[1].data(), 100, &terminated);
    EXPECT_FALSE(terminated);
    EXPECT_EQ(answers[2].size(), 400u);

    // One datagram is 24 bytes short, and the other has a non-zero byte inside the zero area.
    // Neither gets an answer, but both are recorded as invalid.
    std::vector<uint8_t> tooShort(request.begin(), request.begin() + 1000);
    std::vector<uint8_t> dirty = request;
    dirty[500] = 1;
    EXPECT_TRUE(Ask(r.Port(), tooShort).empty());
    EXPECT_TRUE(Ask(r.Port(), dirty).empty());

    // The responder records datagrams on its own side, so the test waits for all three before
    // reading them.
    ASSERT_TRUE(r.WaitForDatagrams(3, kWaitMs));
    auto got = r.Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].Valid);
    EXPECT_FALSE(got[1].Valid);
    EXPECT_EQ(got[1].Length, 1000u);
    EXPECT_FALSE(got[2].Valid);
    // Only the valid request drew answers, three of them.
    EXPECT_EQ(r.AnswersSent(), 3u);
}

} // namespace
