// Writes the seed corpora of the decoder fuzz targets: runs of frame packets (header and payload) with
// raw pixels, JPEG made by libjpeg-turbo and H.264 made by libx264. Run by scripts/fuzz-seeds.
#include "core/protocol/KVPacketHeader.h"
#include "support/frames/KVTestFramePacket.h"
#include "support/frames/KVTestMedia.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Lays out one record as the decoder fuzz input reads it: the header, with ByteCount set to this
// payload's length, then the payload bytes.
void Record(Bytes& out, KVPacketFrameBuffer fields, const Bytes& payload) {
    KVPacketHeader header;
    fields.Write(header);
    header.ByteCountSet(static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), header.Data(), header.Data() + header.Size());
    out.insert(out.end(), payload.begin(), payload.end());
}

// Fragments of four-fragment frames.
KVPacketFrameBuffer Fields(int32_t width, int32_t height, int32_t pitch, KVRect rect, uint32_t compression) {
    KVPacketFrameBuffer f = KVTestFrameFields(width, height, pitch, rect, compression);
    f.FragmentCount = 0;
    f.FragmentInfo = 1;
    return f;
}

// Yields false when the file cannot be opened or fully written; the folder must already exist, as
// std::ofstream creates no directories.
bool Write(const std::string& folder, const std::string& name, const Bytes& bytes) {
    std::ofstream file(folder + "/" + name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(file);
}

} // namespace

int main(int argc, char** argv) {
    // Exit code 2 is for a wrong invocation; 1 is for seeds that could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    bool ok = true;

    // The 32x16 picture is BGRA, 4 bytes per pixel, so its pitch is 32 * 4 = 128.
    const KVTestPicture picture = KVTestPattern(32, 16, 1);
    {
        Bytes bands, whole, odd;
        // Two 8-row bands, rows 0 to 8 and 8 to 16, together cover the whole 32x16 frame.
        Record(bands, Fields(32, 16, 128, {0, 0, 32, 8}, 0), KVTestBand(picture, 0, 8).Bgra);
        Record(bands, Fields(32, 16, 128, {0, 8, 32, 16}, 0), KVTestBand(picture, 8, 8).Bgra);
        Record(whole, Fields(32, 16, 128, {}, 0), picture.Bgra);
        // The rectangle {4, 4, 20, 8} is 16x4 pixels, and with a 136-byte pitch its payload is 4
        // rows * 136 = 544 bytes, wider than the 64 bytes of pixels in each row.
        Bytes padded(size_t{136} * 4, 0x40);
        Record(odd, Fields(32, 16, 136, {4, 4, 20, 8}, 0), padded);
        const std::string folder = root + "/KVTaskQueuedDecoderRaw_fuzz";
        // Putting ok last keeps an earlier group's failure from skipping these writes, while a
        // failed write here skips this group's later ones.
        ok = Write(folder, "bands", bands) && Write(folder, "whole", whole) &&
             Write(folder, "odd-pitch", odd) && ok;
    }
    {
        Bytes bands, smaller;
        Record(bands, Fields(32, 16, 128, {0, 0, 32, 8}, 3), KVTestJpegEncode(KVTestBand(picture, 0, 8), 80));
        Record(bands, Fields(32, 16, 128, {0, 8, 32, 16}, 3),
               KVTestJpegEncode(KVTestBand(picture, 8, 8), 80));
        // The 32x16 JPEG is smaller than its 40x24 rectangle, and the pitch of 260 is more than 64
        // * 4 = 256.
        Record(smaller, Fields(64, 32, 260, {8, 8, 48, 32}, 3), KVTestJpegEncode(picture, 60));
        const std::string folder = root + "/KVTaskQueuedDecoderJpeg_fuzz";
        ok = Write(folder, "bands", bands) && Write(folder, "smaller-odd-pitch", smaller) && ok;
    }
    {
        Bytes stream, resized;
        // Three units of a 32x16 stream, each recorded with the 32x16 rectangle from 8,8 to 40,24
        // inside a 48x32 frame.
        const auto units = KVTestH264Stream(32, 16, 3);
        for (const Bytes& unit : units)
            Record(stream, Fields(48, 32, 192, {8, 8, 40, 24}, 4), unit);
        // The first 32x16 unit, then the two units of a 48x32 stream, make the decoder meet a
        // picture size change partway through one input.
        Record(resized, Fields(48, 32, 192, {0, 0, 32, 16}, 4), units[0]);
        for (const Bytes& unit : KVTestH264Stream(48, 32, 2))
            Record(resized, Fields(48, 32, 192, {}, 4), unit);
        const std::string folder = root + "/KVTaskQueuedDecoderH264_fuzz";
        ok = Write(folder, "stream", stream) && Write(folder, "resized", resized) && ok;
    }
    if (!ok)
        std::fprintf(stderr, "could not write the seeds below %s\n", root.c_str());
    return ok ? 0 : 1;
}
