/*
 * Checks received headers and builds the packets sent to a display server. PacketValidate does the
 * first check on any header. For frame buffers, FramePacketCheck then applies the receiver limits,
 * using FrameBufferSizeValid, FramePayloadLimit and FrameRectResolve, and RawPayloadFits checks a
 * raw payload against a rectangle. Builders fill a packet struct and write it into a
 * KVPacketHeader. Connect requests go through KVConnectRequestFields instead, and the
 * settings-based overload only gathers its inputs before calling the input-based one.
 */
#include "core/protocol/KVNetProtocol.h"

#include "core/log/KVLog.h"
#include "core/settings/KVSettings.h"
#include "platform/KVClock.h"

#include <algorithm>
#include <unistd.h>

namespace {

// Wire ButtonFlags from the input's flags.
constexpr struct {
    uint32_t input;
    uint32_t wire;
} kMouseFlags[] = {
    {KV_MOUSE_INPUT_LEFT_DOWN, 0x0002},   {KV_MOUSE_INPUT_LEFT_UP, 0x0004},
    {KV_MOUSE_INPUT_RIGHT_DOWN, 0x0008},  {KV_MOUSE_INPUT_RIGHT_UP, 0x0010},
    {KV_MOUSE_INPUT_MIDDLE_DOWN, 0x0020}, {KV_MOUSE_INPUT_MIDDLE_UP, 0x0040},
    {KV_MOUSE_INPUT_WHEEL, 0x0800},
};
constexpr uint32_t kMouseWireMove = 0x0001;

// The pointer id travels in the upper 16 bits of a touch flags word.
uint32_t TouchIdBits(uint32_t id) {
    // Only the low 16 bits of the id are kept: for example, id 0x12345 gives 0x23450000.
    return (id & 0xFFFFu) << 16;
}

} // namespace

bool KVNetProtocol::PacketValidate(const KVPacketHeader& header) {
    const uint32_t type = header.HeaderType();
    const uint32_t byteCount = header.ByteCount();
    // Any type numbered above audio data is rejected.
    if (type > KV_PACKET_TYPE_AUDIO_DATA) {
        KVLog(KV_LOG_ERROR, "KVNetProtocol::PacketValidate - Invalid header type:%d\n",
              static_cast<int>(type));
        return false;
    }
    // Only frame-buffer and audio packets may carry a payload; every other type must declare zero
    // bytes.
    if (byteCount != 0 && type != KV_PACKET_TYPE_FRAME_BUFFER && type != KV_PACKET_TYPE_AUDIO_DATA) {
        KVLog(KV_LOG_ERROR, "KVNetProtocol::PacketValidate - Header type:%d invalid byte count:%d\n",
              static_cast<int>(type), static_cast<int>(byteCount));
        return false;
    }
    if (type == KV_PACKET_TYPE_DISPLAY_VISIBILITY && byteCount == 0) {
        const int32_t visible = KVPacketVisibility::Read(header).IsVisible;
        // The visibility flag must be exactly 0 or 1.
        if (visible < 0 || visible > 1) {
            KVLog(KV_LOG_ERROR,
                  "KVNetProtocol::PacketValidate - Invalid Visibility parameters IsVisible:%d\n", visible);
            return false;
        }
    }
    // The checks below apply only to frame buffers.
    if (type != KV_PACKET_TYPE_FRAME_BUFFER)
        return true;

    const KVPacketFrameBuffer fb = KVPacketFrameBuffer::Read(header);
    const KVRect& r = fb.PartialUpdateRect;
    // 64-bit differences: extreme coordinates must not overflow.
    const int64_t height = int64_t{r.bottom} - r.top;
    const int64_t width = int64_t{r.right} - r.left;
    // Only the extents are compared with the frame size here. For example, 0/0/1920/1080 in a
    // 1920x1080 frame passes. Position inside the frame is checked later by FrameRectResolve.
    if (height > fb.Height || width > fb.Width) {
        KVLog(KV_LOG_ERROR, "KVNetProtocol::PacketValidate - Invalid PartialUpdateRect: %d/%d/%d/%d\n",
              r.left, r.top, r.right, r.bottom);
        return false;
    }
    if (fb.PitchInBytes < 1) {
        KVLog(KV_LOG_ERROR, "KVNetProtocol::PacketValidate - Invalid PitchInBytes:%d\n", fb.PitchInBytes);
        return false;
    }
    if (fb.CompressionType > 6) {
        KVLog(KV_LOG_ERROR, "KVNetProtocol::PacketValidate - Invalid Compression Type:%d\n",
              static_cast<int>(fb.CompressionType));
        return false;
    }
    // Quality is range-checked only for JPEG and H264; other compression types may carry any
    // value.
    if ((fb.CompressionType == KV_COMPRESSION_JPEG || fb.CompressionType == KV_COMPRESSION_H264) &&
        (fb.CompressionInfoQuality < 1 || fb.CompressionInfoQuality > 100)) {
        KVLog(KV_LOG_ERROR, "KVNetProtocol::PacketValidate - Invalid Compression Info Quality:%d\n",
              static_cast<int>(fb.CompressionInfoQuality));
        return false;
    }
    // FragmentInfo may only be 0 or 1.
    if (fb.FragmentInfo > 1) {
        KVLog(KV_LOG_ERROR, "KVNetProtocol::PacketValidate - Invalid Fragment Info:%d\n",
              static_cast<int>(fb.FragmentInfo));
        return false;
    }
    return true;
}

// For example, 85.7 gives 85, 250 gives 100, and -3 gives 70. 0.5 truncates to 0 and so also gives
// 70. NaN fails both comparisons and gives 70.
uint32_t KVNetProtocol::CompressionQualityFromJpegQuality(double quality) {
    // The stored value is never range-checked; keep NaN and out-of-range values away from the
    // integer conversion.
    uint32_t q = 0;
    if (quality > 100.0)
        q = 100;
    else if (quality > 0.0)
        q = static_cast<uint32_t>(quality);
    return q == 0 ? 70 : q;
}

std::string KVNetProtocol::ComputerNameGet() {
    char name[256] = {};
    // Passing one byte less than the buffer keeps its last byte a NUL from the initializer, even
    // if the name is cut short.
    if (gethostname(name, sizeof(name) - 1) != 0) {
        KVLog(KV_LOG_ERROR, "KVNetProtocol::ComputerNameGet - gethostname failed!\n");
        return {};
    }
    std::string s(name);
    // For example, "host.example.org" becomes "host".
    const size_t dot = s.find('.');
    if (dot != std::string::npos)
        s.resize(dot);
    return s;
}

std::unique_ptr<KVConnectRequest> KVNetProtocol::PacketCreateConnectRequest(const KVConnectRequestInput& in) {
    KVConnectRequestFields f;
    f.Fixed8 = 4;
    f.Fixed12 = 8;
    f.ConnectionType = KV_CONNECTION_TYPE_DISPLAY;
    f.Fixed20 = 2;
    f.Fixed24 = 3;
    f.Fixed28 = 2;
    f.CompressionQuality = CompressionQualityFromJpegQuality(in.JpegQuality);
    // EncodingType 0 gives auto and 1 gives H264; any other value gives JPEG.
    f.CompressionType = static_cast<uint16_t>(in.EncodingType == 0   ? KV_COMPRESSION_AUTO
                                              : in.EncodingType == 1 ? KV_COMPRESSION_H264
                                                                     : KV_COMPRESSION_JPEG);
    f.Fixed38 = 1;
    // Frame-rate codes 1, 2 and 3 give 60, 90 and 120 fps; any other code gives 30.
    switch (in.FrameRate) {
    case 1:
        f.FramesPerSecond = 60;
        break;
    case 2:
        f.FramesPerSecond = 90;
        break;
    case 3:
        f.FramesPerSecond = 120;
        break;
    default:
        f.FramesPerSecond = 30;
        break;
    }
    f.Fixed46 = 4;
    // The count always matches the entries sent.
    const size_t count = std::min(in.Resolutions.size(), KV_CONNECT_RESOLUTION_MAX);
    f.ResolutionListCount = static_cast<uint32_t>(count);
    for (size_t i = 0; i < count; ++i) {
        f.ResolutionWidth[i] = in.Resolutions[i].Width;
        f.ResolutionHeight[i] = in.Resolutions[i].Height;
    }
    f.InstanceId = in.InstanceId;
    f.ComputerName = in.ComputerName;
    return std::make_unique<KVConnectRequest>(f);
}

std::unique_ptr<KVConnectRequest> KVNetProtocol::PacketCreateConnectRequest(const std::string& instanceId,
                                                                            int count, const uint32_t* widths,
                                                                            const uint32_t* heights) {
    KVConnectRequestInput in;
    in.JpegQuality = KVSettings::CompressionJpegQualityGet();
    in.EncodingType = KVSettings::CompressionEncodingTypeGet();
    in.FrameRate = KVSettings::CompressionFpsRateGet();
    // A count of 0 or less gives no entries. Otherwise widths and heights must each hold at least
    // min(count, 9) values.
    const int n = std::min(count, static_cast<int>(KV_CONNECT_RESOLUTION_MAX));
    for (int i = 0; i < n; ++i)
        in.Resolutions.push_back({widths[i], heights[i]});
    in.InstanceId = instanceId;
    in.ComputerName = ComputerNameGet();
    return PacketCreateConnectRequest(in);
}

// Quality, compression, frame rate, Fixed24, Fixed28 and the resolution list all stay zero for the
// audio link.
std::unique_ptr<KVConnectRequest>
KVNetProtocol::PacketCreateAudioConnectRequest(const std::string& instanceId,
                                               const std::string& computerName) {
    KVConnectRequestFields f;
    f.Fixed8 = 4;
    f.Fixed12 = 8;
    f.ConnectionType = KV_CONNECTION_TYPE_AUDIO;
    f.Fixed20 = 2;
    f.InstanceId = instanceId;
    f.ComputerName = computerName;
    return std::make_unique<KVConnectRequest>(f);
}

void KVNetProtocol::PacketCreateInputTouch(KVPacketHeader& header,
                                           const std::map<uint32_t, KVTouchPoint>& contacts,
                                           uint32_t resolutionWidth, uint32_t resolutionHeight,
                                           uint32_t action, uint8_t asTouch) {
    KVPacketTouch t;
    t.ResolutionWidth = resolutionWidth;
    t.ResolutionHeight = resolutionHeight;
    // The first contact's flags word combines action, the asTouch bit and its pointer id.
    t.Flags = action | asTouch;
    // The millisecond clock is cut to 32 bits, so the timestamp wraps.
    t.Timestamp = static_cast<uint32_t>(KVClockMs());
    auto it = contacts.begin();
    // With no contacts, the packet carries zero coordinates and no id bits.
    if (it != contacts.end()) {
        t.X = it->second.X;
        t.Y = it->second.Y;
        t.Flags |= TouchIdBits(it->first);
        KVLog(KV_LOG_INPUT, "TOUCH [0] X:%d Y:%d Flags:0x%x Resolution:%dx%d\n", t.X, t.Y, t.Flags,
              static_cast<int>(resolutionWidth), static_cast<int>(resolutionHeight));
        // Room for seven more; any further contacts are dropped.
        for (++it; it != contacts.end() && t.ExtraContactCount < KV_TOUCH_EXTRA_CONTACT_MAX; ++it) {
            // The count is read as the index and then incremented, so the log shows each extra
            // contact numbered from 1.
            KVPacketTouchContact& c = t.Contacts[t.ExtraContactCount++];
            // Extra contacts carry the action and their id but not the asTouch bit.
            c = {it->second.X, it->second.Y, action | TouchIdBits(it->first)};
            KVLog(KV_LOG_INPUT, "TOUCH [%d] X:%d Y:%d Flags:0x%x\n", static_cast<int>(t.ExtraContactCount),
                  c.X, c.Y, c.Flags);
        }
    }
    // The caller's header is reset first, so nothing left from its earlier use survives unless
    // Write sets it.
    header = KVPacketHeader();
    t.Write(header);
}

KVPacketHeader KVNetProtocol::PacketCreateInputMouse(const KVMouseInput& input) {
    KVPacketMouse m;
    m.X = input.X;
    m.Y = input.Y;
    // The move flag is set whenever either offset is nonzero, independent of the button bits.
    if (input.X != 0 || input.Y != 0)
        m.ButtonFlags |= kMouseWireMove;
    for (const auto& f : kMouseFlags)
        if ((input.ButtonFlags & f.input) != 0)
            m.ButtonFlags |= f.wire;
    // ButtonData is sent only with a wheel event; otherwise it keeps the struct default.
    if ((input.ButtonFlags & KV_MOUSE_INPUT_WHEEL) != 0)
        m.ButtonData = static_cast<uint32_t>(input.ButtonData);
    KVPacketHeader h;
    m.Write(h);
    return h;
}

KVPacketHeader KVNetProtocol::PacketCreateInputKeyboard(const KVKeyboardInput& input) {
    KVPacketKeyboard k;
    k.VKeyCode = input.VKeyCode;
    k.ScanCode = input.ScanCode;
    // Only the extended and released bits pass, remapped to wire bits 0x1 and 0x2; the other input
    // bits are dropped.
    if ((input.Flags & KV_KEYBOARD_INPUT_EXTENDED) != 0)
        k.Flags |= 0x1;
    if ((input.Flags & KV_KEYBOARD_INPUT_RELEASED) != 0)
        k.Flags |= 0x2;
    KVPacketHeader h;
    k.Write(h);
    return h;
}

KVPacketHeader KVNetProtocol::PacketCreateInputPen(const KVPenInput& input) {
    // Tilt is not copied into the packet.
    KVPacketPen p;
    p.ResolutionWidth = input.ResolutionWidth;
    p.ResolutionHeight = input.ResolutionHeight;
    p.X = input.X;
    p.Y = input.Y;
    p.Pressure = input.Pressure;
    p.Contact = input.Contact;
    p.InRange = input.InRange;
    KVPacketHeader h;
    p.Write(h);
    return h;
}

KVPacketHeader KVNetProtocol::PacketCreatePingReply() {
    KVPacketHeader h;
    KVPacketPing{KV_PING_REPLY}.Write(h);
    return h;
}

KVPacketHeader KVNetProtocol::PacketCreateEmpty(uint32_t type) {
    KVPacketHeader h;
    // Only the type is set.
    h.HeaderTypeSet(type);
    return h;
}

bool KVNetProtocol::FrameBufferSizeValid(int32_t width, int32_t height) {
    return width >= 1 && width <= KV_FRAME_BUFFER_DIMENSION_MAX && height >= 1 &&
           height <= KV_FRAME_BUFFER_DIMENSION_MAX;
}

// For example, 1920x1080 needs 4 x 2073600 + 65536 = 8359936 bytes, below the 64 MiB floor, so the
// floor applies. 7680x4320 gives 132775936. Non-positive sizes count as 0 and give the floor.
uint64_t KVNetProtocol::FramePayloadLimit(int32_t width, int32_t height) {
    constexpr uint64_t kFloor = 64ull << 20;
    constexpr uint64_t kSlack = 64ull << 10;
    const uint64_t w = width > 0 ? static_cast<uint64_t>(width) : 0;
    const uint64_t h = height > 0 ? static_cast<uint64_t>(height) : 0;
    // At the largest accepted size, 4 x 16384 x 16384 is about 1 GiB, which fits in 64 bits.
    return std::max(kFloor, 4 * w * h + kSlack);
}

bool KVNetProtocol::FrameRectResolve(const KVPacketFrameBuffer& frame, KVRect& rect) {
    const KVRect& r = frame.PartialUpdateRect;
    // An all-zero rectangle means the whole frame. It is usable only when both frame dimensions
    // are positive.
    if (r == KVRect{}) {
        rect = {0, 0, frame.Width, frame.Height};
        return frame.Width > 0 && frame.Height > 0;
    }
    // Right and bottom are exclusive. In a 1920x1080 frame, 0/0/1920/1080 passes, while a right
    // edge of 1921 or an empty width fails.
    if (r.left < 0 || r.top < 0 || r.right > frame.Width || r.bottom > frame.Height || r.right <= r.left ||
        r.bottom <= r.top)
        return false;
    rect = r;
    return true;
}

// Checks run in the order size, byte cap, rectangle, fragment count, and only the first failure is
// logged.
bool KVNetProtocol::FramePacketCheck(const KVPacketHeader& header) {
    const KVPacketFrameBuffer fb = KVPacketFrameBuffer::Read(header);
    if (!FrameBufferSizeValid(fb.Width, fb.Height)) {
        KVLog(KV_LOG_ERROR, "KVNetProtocol::FramePacketCheck - Invalid frame buffer size:%dx%d\n", fb.Width,
              fb.Height);
        return false;
    }
    const uint64_t limit = FramePayloadLimit(fb.Width, fb.Height);
    if (header.ByteCount() > limit) {
        KVLog(KV_LOG_ERROR, "KVNetProtocol::FramePacketCheck - Byte count:%u above limit:%llu\n",
              header.ByteCount(), static_cast<unsigned long long>(limit));
        return false;
    }
    KVRect rect;
    if (!FrameRectResolve(fb, rect)) {
        const KVRect& r = fb.PartialUpdateRect;
        KVLog(KV_LOG_ERROR,
              "KVNetProtocol::FramePacketCheck - PartialUpdateRect outside frame buffer: %d/%d/%d/%d\n",
              r.left, r.top, r.right, r.bottom);
        return false;
    }
    if (fb.FragmentCount < 0) {
        KVLog(KV_LOG_ERROR, "KVNetProtocol::FramePacketCheck - Invalid FragmentCount:%d\n", fb.FragmentCount);
        return false;
    }
    return true;
}

bool KVNetProtocol::RawPayloadFits(int32_t pitchInBytes, const KVRect& rect, uint64_t byteCount) {
    const int64_t width = int64_t{rect.right} - rect.left;
    const int64_t rows = int64_t{rect.bottom} - rect.top;
    // The pitch must cover 4 bytes per pixel of the rectangle's width. For example, a width of 100
    // needs a pitch of at least 400.
    if (pitchInBytes < 1 || width < 1 || rows < 1 || int64_t{pitchInBytes} < 4 * width)
        return false;
    // For example, a pitch of 400 and 50 rows needs at least 20000 payload bytes. The 64-bit
    // product cannot overflow for 32-bit inputs.
    return static_cast<uint64_t>(pitchInBytes) * static_cast<uint64_t>(rows) <= byteCount;
}

// Values with no text of their own, auto among them, give "Unknown".
const char* KVUtilCompressionTypeTextGet(uint32_t compression) {
    switch (compression) {
    case KV_COMPRESSION_OFF:
        return "Off";
    case KV_COMPRESSION_JPEG:
        return "Software";
    case KV_COMPRESSION_H264:
        return "Hardware";
    default:
        return "Unknown";
    }
}
