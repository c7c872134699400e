// The stream format of an audio device, in the shape of the platform's wave format (tag, channels, rate,
// block alignment, sample width, and the sub-format of an extensible format).
#pragma once

#include <cstdint>

inline constexpr uint16_t KV_AUDIO_FORMAT_TAG_PCM = 1;
inline constexpr uint16_t KV_AUDIO_FORMAT_TAG_IEEE_FLOAT = 3;
inline constexpr uint16_t KV_AUDIO_FORMAT_TAG_EXTENSIBLE = 0xFFFE;
// The code logged for a format that cannot be turned into 16-bit PCM ("element not found").
inline constexpr uint32_t KV_AUDIO_E_FORMAT_NOT_FOUND = 0x80070490;

enum class KVAudioSubFormat : uint8_t {
    None, // not an extensible format
    Pcm,
    IeeeFloat,
    Other,
};

struct KVAudioFormat {
    uint16_t FormatTag = KV_AUDIO_FORMAT_TAG_PCM;
    uint16_t Channels = 0;
    uint32_t SamplesPerSec = 0;
    uint32_t AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
    // Extensible formats only.
    uint16_t ValidBitsPerSample = 0;
    KVAudioSubFormat SubFormat = KVAudioSubFormat::None;

    bool operator==(const KVAudioFormat&) const = default;
};

// Turns a float format into 16-bit PCM of the same channel count and rate; PCM stays as it is. False
// for any other tag or sub-format.
bool KVAudioFormatConvert(KVAudioFormat& format);
