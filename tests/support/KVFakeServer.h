// A scripted display server on loopback for the networked tests: accepts TCP connections (optionally
// inside TLS with a pre-shared key), records every packet the client sends and sends whatever the test
// asks for, well-formed or not. Built from the wire layout only, never from the client's own code.
// Every wait is bounded; Stop() and the destructor join all threads within a fraction of a second.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

inline constexpr uint16_t KV_FAKE_SERVER_PORT = 28252;
inline constexpr size_t KV_FAKE_HEADER_SIZE = 128;
inline constexpr size_t KV_FAKE_CONNECT_REQUEST_SIZE = 462;
inline constexpr uint32_t KV_FAKE_CONNECT_PAYLOAD_SIZE = 334;
inline constexpr const char* KV_FAKE_PSK_IDENTITY = "Pyugbo_bzoxbegz";
inline constexpr uint32_t KV_FAKE_TYPE_PING = 1;
inline constexpr uint32_t KV_FAKE_TYPE_FRAME_ACK = 7;
inline constexpr uint32_t KV_FAKE_TYPE_DISCONNECT = 8;

// Wire texts are UTF-16LE; tests compare UTF-8. Unpaired surrogates and bad UTF-8 become U+FFFD.
std::string KVFakeUtf16ToUtf8(const std::u16string& text);
std::u16string KVFakeUtf8ToUtf16(const std::string& text);
// Reads UTF-16LE units up to the first NUL or maxUnits; terminated tells whether a NUL was found.
std::u16string KVFakeReadUtf16(const uint8_t* bytes, size_t maxUnits, bool* terminated = nullptr);
// "0A1b..." -> bytes; nullopt for an odd length or a non-hex character.
std::optional<std::vector<uint8_t>> KVFakeHexToBytes(const std::string& hex);

// A 128-byte header under construction, zero-filled; fields are little-endian.
class KVFakeHeader {
public:
    explicit KVFakeHeader(uint32_t type, uint32_t byteCount = 0);
    KVFakeHeader& U8(size_t offset, uint8_t value);
    KVFakeHeader& U16(size_t offset, uint16_t value);
    KVFakeHeader& I16(size_t offset, int16_t value) { return U16(offset, static_cast<uint16_t>(value)); }
    KVFakeHeader& U32(size_t offset, uint32_t value);
    KVFakeHeader& I32(size_t offset, int32_t value) { return U32(offset, static_cast<uint32_t>(value)); }
    KVFakeHeader& F32(size_t offset, float value);
    const std::array<uint8_t, KV_FAKE_HEADER_SIZE>& Bytes() const { return m_Bytes; }

private:
    std::array<uint8_t, KV_FAKE_HEADER_SIZE> m_Bytes{};
};

// The header fields of one frame-buffer fragment (type 2).
struct KVFakeFragment {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t PitchInBytes = 0;
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0; // right and bottom exclusive; all 0 = whole frame
    uint32_t CompressionType = 0;                     // 0 raw, 3 JPEG, 4 H.264
    uint32_t CompressionInfoQuality = 0;
    int16_t FragmentCount = 1;
    uint32_t FragmentInfo = 0;
    std::optional<uint32_t> ByteCount; // unset: the payload's size

    KVFakeHeader ToHeader(uint32_t byteCount) const;
    // Band index of count horizontal bands of a width x height frame (the last takes the rows left over),
    // compressed at quality (0 for raw). Four bands are marked as servers mark them (FragmentCount 0,
    // FragmentInfo 1), other counts by FragmentCount.
    static KVFakeFragment Band(int32_t width, int32_t height, int32_t index, int32_t count,
                               uint32_t compression, uint32_t quality);
};

// The decoded connect request (type 0, 462 bytes).
struct KVFakeConnectRequest {
    uint32_t HeaderType = 0;
    uint32_t ByteCount = 0;
    uint32_t Fixed8 = 0, Fixed12 = 0;
    uint32_t ConnectionType = 0; // 0 display, 3 audio
    uint32_t Fixed20 = 0, Fixed24 = 0, Fixed28 = 0;
    uint32_t CompressionQuality = 0;
    uint16_t CompressionType = 0;
    uint16_t Fixed38 = 0;
    uint32_t Zero40 = 0;
    uint16_t FramesPerSecond = 0;
    uint16_t Fixed46 = 0;
    uint32_t ResolutionListCount = 0;
    std::array<uint32_t, 9> ResolutionWidth{};
    std::array<uint32_t, 9> ResolutionHeight{};
    uint32_t Unnamed124 = 0;
    std::string InstanceId; // UTF-8, up to the first NUL
    bool InstanceIdTerminated = false;
    std::string ComputerName;
    bool ComputerNameTerminated = false;
};

struct KVFakeMouse {
    int32_t X = 0, Y = 0;
    uint32_t ButtonData = 0, ButtonFlags = 0;
};

struct KVFakeKeyboard {
    uint32_t VKeyCode = 0, ScanCode = 0, Flags = 0;
};

struct KVFakeTouchContact {
    int32_t X = 0, Y = 0;
    uint32_t Flags = 0;
};

struct KVFakeTouch {
    int32_t X = 0, Y = 0;
    uint32_t ResolutionWidth = 0, ResolutionHeight = 0;
    uint32_t Flags = 0, Timestamp = 0;
    uint32_t ExtraContactCount = 0;
    std::vector<KVFakeTouchContact> Extra; // min(ExtraContactCount, 7) records
};

struct KVFakePen {
    uint32_t ResolutionWidth = 0, ResolutionHeight = 0;
    float X = 0, Y = 0, Pressure = 0;
    uint8_t Contact = 0, InRange = 0;
};

// One packet received from the client: header and payload as they came.
struct KVFakePacket {
    uint32_t HeaderType = 0;
    uint32_t ByteCount = 0;
    std::vector<uint8_t> Bytes; // header (128) followed by ByteCount payload bytes

    // Little-endian reads at an offset from the start of the packet; 0 past the end.
    uint8_t U8(size_t offset) const;
    uint16_t U16(size_t offset) const;
    int16_t I16(size_t offset) const { return static_cast<int16_t>(U16(offset)); }
    uint32_t U32(size_t offset) const;
    int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
    float F32(size_t offset) const;
    // True when header bytes [from, to) are all 0.
    bool HeaderZero(size_t from, size_t to) const;
    std::vector<uint8_t> Payload() const;

    uint32_t PingKind() const { return U32(12); }
    KVFakeConnectRequest ConnectRequest() const;
    KVFakeMouse Mouse() const;
    KVFakeKeyboard Keyboard() const;
    KVFakeTouch Touch() const;
    KVFakePen Pen() const;
};

enum class KVFakeCloseMode {
    Graceful, // close_notify under TLS, FIN, then read on until the client closes (bounded)
    Abrupt,   // RST (SO_LINGER 0)
};

struct KVFakeServerOptions {
    uint16_t Port = KV_FAKE_SERVER_PORT; // 0: any free port, see KVFakeServer::Port()
    bool Tls = false;
    std::vector<uint8_t> PskKey; // the key bytes the client must derive from its password
    int TlsVersion = 0;          // 0: 1.2 or 1.3; else pinned, e.g. TLS1_2_VERSION
    int HandshakeTimeoutMs = 5000;
    int SendTimeoutMs = 5000; // a send to a client that does not read gives up after this
    uint32_t MaxClientPayload = 1u << 20;
    bool AllAddresses = false; // bind every local address instead of 127.0.0.1 only (manual runs)
    bool RecordPackets = true; // false: packets are only counted (long streams), nothing to take
};

// One accepted client connection with its reader thread.
class KVFakeConnection {
public:
    ~KVFakeConnection();
    KVFakeConnection(const KVFakeConnection&) = delete;
    KVFakeConnection& operator=(const KVFakeConnection&) = delete;

    // Waits for the handshake (immediate for plain TCP); false when it failed or timed out.
    bool WaitForReady(int timeoutMs);
    bool TlsFailed() const;
    std::string TlsIdentity() const; // the identity the client offered

    // Takes the next packet of this type that no earlier wait took (in arrival order).
    std::optional<KVFakePacket> WaitForPacket(uint32_t type, int timeoutMs);
    // Waits until the next packet (any type, in arrival order) and takes it.
    std::optional<KVFakePacket> WaitForAnyPacket(int timeoutMs);
    // The connect request, decoded; taken like WaitForPacket(0, ...).
    std::optional<KVFakeConnectRequest> WaitForConnectRequest(int timeoutMs);
    // True once this many packets of the type have arrived in all (taken or not).
    bool WaitForPacketCount(uint32_t type, size_t count, int timeoutMs);
    // Every packet received so far, in order.
    std::vector<KVFakePacket> Packets() const;
    size_t PacketCount(uint32_t type) const;

    // True once the client closed or reset the connection, or the reader hit an error.
    bool WaitForPeerClosed(int timeoutMs);
    bool PeerClosed() const;
    // Why reading stopped: "" while reading; "eof", "reset", "payload too large", "truncated packet"...
    std::string ReadEnd() const;
    // Bytes received after the last whole packet when reading stopped.
    size_t TrailingBytes() const;

    // Senders: false when the connection is closed, failed or the client did not read in time.
    bool SendRaw(const std::vector<uint8_t>& bytes);
    bool SendPacket(const KVFakeHeader& header, const std::vector<uint8_t>& payload = {});
    bool SendVisibility(int32_t isVisible);
    bool SendPing(uint32_t kind = 1);
    bool SendType4();
    bool SendDisconnect();
    bool SendAudio(const std::vector<uint8_t>& pcm);
    bool SendFrameBuffer(const KVFakeFragment& fragment, const std::vector<uint8_t>& payload);
    // TLS 1.3 only: sends a KeyUpdate between packets; with replyRequested the client must answer with
    // its own. False on plain TCP, before the handshake, or when the connection fails.
    bool SendKeyUpdate(bool replyRequested);

    void Close(KVFakeCloseMode mode);

private:
    friend class KVFakeServer;
    KVFakeConnection(int fd, SSL_CTX* ctx, const KVFakeServerOptions& options);
    void Start();
    // Takes the first packet not yet taken (of the type, when given), waiting for one.
    std::optional<KVFakePacket> PrivateTake(std::optional<uint32_t> type, int timeoutMs);
    void ReaderMain();
    bool Handshake();
    void ParseBuffered();
    void EndReading(const std::string& why, bool tlsFailed = false);
    bool WriteAll(const uint8_t* data, size_t size);
    void StopReaderAndClose(bool abrupt);
    static unsigned int PskServerCallback(SSL* ssl, const char* identity, unsigned char* psk,
                                          unsigned int maxPskLen);

    const KVFakeServerOptions m_Options;
    int m_Fd;
    SSL* m_Ssl = nullptr;
    std::thread m_Reader;
    std::atomic<bool> m_Stopping{false};
    std::mutex m_WriteLock; // one packet at a time
    std::mutex m_SslLock;   // one SSL_* call at a time
    std::mutex m_CloseLock;

    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Ready = false;
    bool m_TlsFailed = false;
    std::string m_Identity;
    bool m_ReadingDone = false;
    std::string m_ReadEnd;
    std::vector<uint8_t> m_Buffer;
    std::vector<KVFakePacket> m_Packets;
    std::vector<bool> m_Taken;
    std::map<uint32_t, size_t> m_Counts; // packets received per type, recorded or not
};

class KVFakeServer {
public:
    explicit KVFakeServer(const KVFakeServerOptions& options = {});
    ~KVFakeServer();
    KVFakeServer(const KVFakeServer&) = delete;
    KVFakeServer& operator=(const KVFakeServer&) = delete;

    // Binds 127.0.0.1 (or every address) and starts accepting; false (reason on stderr) when that fails.
    bool Start();
    // Closes every connection and the listener and joins all threads.
    void Stop();
    // The port actually bound (valid after Start).
    uint16_t Port() const { return m_Port; }

    // The next accepted connection not yet handed out, in accept order; null on time-out.
    std::shared_ptr<KVFakeConnection> WaitForConnection(int timeoutMs);
    size_t ConnectionCount() const;

private:
    void AcceptMain();

    const KVFakeServerOptions m_Options;
    int m_ListenFd = -1;
    uint16_t m_Port = 0;
    SSL_CTX* m_Ctx = nullptr;
    std::thread m_Acceptor;
    std::atomic<bool> m_Stopping{false};

    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<std::shared_ptr<KVFakeConnection>> m_Connections;
    size_t m_HandedOut = 0;
};
