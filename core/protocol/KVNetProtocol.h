// Builders and checks of the packets exchanged with a display server.
#pragma once

#include "core/protocol/KVConnectRequest.h"
#include "core/protocol/KVNetInput.h"
#include "core/protocol/KVPacketHeader.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Largest audio-data payload a receiver accepts.
inline constexpr uint64_t KV_AUDIO_PAYLOAD_MAX = 1ull << 20;
// Frame-buffer width and height a receiver accepts: 1..KV_FRAME_BUFFER_DIMENSION_MAX.
inline constexpr int32_t KV_FRAME_BUFFER_DIMENSION_MAX = 16384;

struct KVNetResolution {
    uint32_t Width = 0;
    uint32_t Height = 0;
};

// What a display-link connect request carries besides its fixed words.
struct KVConnectRequestInput {
    double JpegQuality = 70.0;
    uint8_t EncodingType = 0;
    uint8_t FrameRate = 0;
    // In offer order; entries beyond KV_CONNECT_RESOLUTION_MAX are not sent.
    std::vector<KVNetResolution> Resolutions;
    std::string InstanceId;
    std::string ComputerName;
};

class KVNetProtocol {
public:
    // True when a received header may be used. Checks type, byte count and the frame-buffer fields
    // in a fixed order and logs the first failure.
    static bool PacketValidate(const KVPacketHeader& header);

    static std::unique_ptr<KVConnectRequest> PacketCreateConnectRequest(const KVConnectRequestInput& input);
    // Takes quality, encoding and frame rate from the settings store and the computer name from the
    // system; widths and heights hold count entries (none when count is 0 or less).
    static std::unique_ptr<KVConnectRequest> PacketCreateConnectRequest(const std::string& instanceId,
                                                                        int count, const uint32_t* widths,
                                                                        const uint32_t* heights);
    static std::unique_ptr<KVConnectRequest> PacketCreateAudioConnectRequest(const std::string& instanceId,
                                                                             const std::string& computerName);

    // Fills the touch header from the first eight contacts in pointer-id order; further ones are dropped.
    static void PacketCreateInputTouch(KVPacketHeader& header,
                                       const std::map<uint32_t, KVTouchPoint>& contacts,
                                       uint32_t resolutionWidth, uint32_t resolutionHeight, uint32_t action,
                                       uint8_t asTouch);
    static KVPacketHeader PacketCreateInputMouse(const KVMouseInput& input);
    static KVPacketHeader PacketCreateInputKeyboard(const KVKeyboardInput& input);
    static KVPacketHeader PacketCreateInputPen(const KVPenInput& input);
    static KVPacketHeader PacketCreatePingReply();
    // Header-only packets: type set, every other byte 0.
    static KVPacketHeader PacketCreateEmpty(uint32_t type);

    // The value sent as CompressionQuality: NaN and values at or below 0 give 70, values above 100
    // give 100, others are truncated (a result of 0 gives 70).
    static uint32_t CompressionQualityFromJpegQuality(double quality);
    // The host name up to its first dot.
    static std::string ComputerNameGet();

    // Receiver-side limits on what a frame-buffer packet may claim before its payload is read.
    static bool FrameBufferSizeValid(int32_t width, int32_t height);
    // Largest ByteCount accepted for a frame of that size: max(64 MiB, 4 x width x height + 64 KiB).
    static uint64_t FramePayloadLimit(int32_t width, int32_t height);
    // The rectangle to draw: inside the frame buffer with positive size, or all zero for the whole
    // frame buffer. False when the rectangle is unusable.
    static bool FrameRectResolve(const KVPacketFrameBuffer& frame, KVRect& rect);
    // Size, ByteCount cap, rectangle and fragment count of a validated frame-buffer header; logs the
    // first failure.
    static bool FramePacketCheck(const KVPacketHeader& header);
    // A raw fragment's payload holds rows of pitch bytes, each at least as long as the rectangle.
    static bool RawPayloadFits(int32_t pitchInBytes, const KVRect& rect, uint64_t byteCount);
};

// Statistics text of a compression value: "Off", "Software", "Hardware" or "Unknown".
const char* KVUtilCompressionTypeTextGet(uint32_t compression);
