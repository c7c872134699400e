/*
 * Rewrites a device format in place as 16-bit PCM, keeping channels and rate and recomputing block
 * alignment and byte rate. The result says whether the tag or sub-format could be handled.
 */
#include "engine/audio/KVAudioFormat.h"

bool KVAudioFormatConvert(KVAudioFormat& format) {
    switch (format.FormatTag) {
    case KV_AUDIO_FORMAT_TAG_PCM:
        return true;
    case KV_AUDIO_FORMAT_TAG_IEEE_FLOAT:
        format.FormatTag = KV_AUDIO_FORMAT_TAG_PCM;
        format.BitsPerSample = 16;
        // Example: 2 channels give 16 x 2 / 8 = 4 bytes per frame, and at 48000 Hz that is 192000
        // bytes per second.
        format.BlockAlign = static_cast<uint16_t>(16 * format.Channels / 8);
        format.AvgBytesPerSec = format.BlockAlign * format.SamplesPerSec;
        return true;
    case KV_AUDIO_FORMAT_TAG_EXTENSIBLE:
        if (format.SubFormat == KVAudioSubFormat::Pcm)
            return true;
        if (format.SubFormat != KVAudioSubFormat::IeeeFloat)
            return false;
        format.BlockAlign = static_cast<uint16_t>(format.Channels * 2);
        format.BitsPerSample = 16;
        format.ValidBitsPerSample = 16;
        format.SubFormat = KVAudioSubFormat::Pcm;
        format.AvgBytesPerSec = format.BlockAlign * format.SamplesPerSec;
        return true;
    default:
        return false;
    }
}
