// The 128-byte packet header of both TCP links and the typed layouts inside it. The header keeps
// the bytes as they travel; the layouts read and write their fields explicitly, little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr size_t KV_PACKET_HEADER_SIZE = 128;

enum KV_PACKET_TYPE : uint32_t {
    KV_PACKET_TYPE_CONNECT_REQUEST = 0,
    KV_PACKET_TYPE_PING = 1,
    KV_PACKET_TYPE_FRAME_BUFFER = 2,
    KV_PACKET_TYPE_DISPLAY_VISIBILITY = 3,
    KV_PACKET_TYPE_FRAME_ACK = 7,
    KV_PACKET_TYPE_DISCONNECT = 8,
    KV_PACKET_TYPE_INPUT_MOUSE = 10,
    KV_PACKET_TYPE_INPUT_KEYBOARD = 11,
    KV_PACKET_TYPE_INPUT_TOUCH = 12,
    KV_PACKET_TYPE_INPUT_PEN = 13,
    KV_PACKET_TYPE_AUDIO_DATA = 14,
    KV_PACKET_TYPE_INVALID = 15,
};

enum KV_CONNECTION_TYPE : uint32_t {
    KV_CONNECTION_TYPE_DISPLAY = 0,
    KV_CONNECTION_TYPE_AUDIO = 3,
};

enum KV_PING_KIND : uint32_t {
    KV_PING_REQUEST = 1,
    KV_PING_REPLY = 2,
};

enum KV_COMPRESSION : uint32_t {
    KV_COMPRESSION_OFF = 0,
    KV_COMPRESSION_JPEG = 3,
    KV_COMPRESSION_H264 = 4,
    KV_COMPRESSION_AUTO = 5,
};

// Right and bottom are exclusive.
struct KVRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const KVRect&) const = default;
};

class KVPacketHeader {
public:
    // Zero-filled, as every header the client builds starts.
    KVPacketHeader() = default;
    // Copies KV_PACKET_HEADER_SIZE bytes.
    static KVPacketHeader FromBytes(const uint8_t* bytes);

    uint8_t* Data() { return m_Bytes.data(); }
    const uint8_t* Data() const { return m_Bytes.data(); }
    static constexpr size_t Size() { return KV_PACKET_HEADER_SIZE; }

    uint32_t HeaderType() const;
    void HeaderTypeSet(uint32_t type);
    uint32_t ByteCount() const;
    void ByteCountSet(uint32_t count);

    // The type-specific area `u`: offsets are from the start of the header (8..127).
    uint8_t* U(size_t offset) { return m_Bytes.data() + offset; }
    const uint8_t* U(size_t offset) const { return m_Bytes.data() + offset; }

    bool operator==(const KVPacketHeader&) const = default;

private:
    std::array<uint8_t, KV_PACKET_HEADER_SIZE> m_Bytes{};
};
static_assert(sizeof(KVPacketHeader) == KV_PACKET_HEADER_SIZE);

// Each layout: Read takes the fields from a header, Write stores them and the packet type (ByteCount
// and unnamed bytes are left as they are).

struct KVPacketPing {
    uint32_t PingKind = 0;
    static KVPacketPing Read(const KVPacketHeader& h);
    void Write(KVPacketHeader& h) const;
};

struct KVPacketFrameBuffer {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t PitchInBytes = 0;
    KVRect PartialUpdateRect;
    uint32_t CompressionType = 0;
    uint32_t CompressionInfoQuality = 0;
    int16_t FragmentCount = 0;
    uint32_t FragmentInfo = 0;
    static KVPacketFrameBuffer Read(const KVPacketHeader& h);
    void Write(KVPacketHeader& h) const;
};

struct KVPacketVisibility {
    int32_t IsVisible = 0;
    static KVPacketVisibility Read(const KVPacketHeader& h);
    void Write(KVPacketHeader& h) const;
};

struct KVPacketMouse {
    int32_t X = 0;
    int32_t Y = 0;
    uint32_t ButtonData = 0;
    uint32_t ButtonFlags = 0;
    static KVPacketMouse Read(const KVPacketHeader& h);
    void Write(KVPacketHeader& h) const;
};

struct KVPacketKeyboard {
    uint32_t VKeyCode = 0;
    uint32_t ScanCode = 0;
    uint32_t Flags = 0;
    static KVPacketKeyboard Read(const KVPacketHeader& h);
    void Write(KVPacketHeader& h) const;
};

struct KVPacketTouchContact {
    int32_t X = 0;
    int32_t Y = 0;
    uint32_t Flags = 0;
    bool operator==(const KVPacketTouchContact&) const = default;
};

inline constexpr size_t KV_TOUCH_EXTRA_CONTACT_MAX = 7;

struct KVPacketTouch {
    int32_t X = 0;
    int32_t Y = 0;
    uint32_t ResolutionWidth = 0;
    uint32_t ResolutionHeight = 0;
    uint32_t Flags = 0;
    uint32_t Timestamp = 0;
    // Read clamps a received count to the room in the header.
    uint32_t ExtraContactCount = 0;
    std::array<KVPacketTouchContact, KV_TOUCH_EXTRA_CONTACT_MAX> Contacts{};
    static KVPacketTouch Read(const KVPacketHeader& h);
    void Write(KVPacketHeader& h) const;
};
static_assert(36 + 12 * KV_TOUCH_EXTRA_CONTACT_MAX <= KV_PACKET_HEADER_SIZE);

struct KVPacketPen {
    uint32_t ResolutionWidth = 0;
    uint32_t ResolutionHeight = 0;
    float X = 0;
    float Y = 0;
    float Pressure = 0;
    uint8_t Contact = 0;
    uint8_t InRange = 0;
    static KVPacketPen Read(const KVPacketHeader& h);
    void Write(KVPacketHeader& h) const;
};
