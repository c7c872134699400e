// Pictures and their encodings for the frame-path tests, benchmarks and seed corpora: B G R A patterns,
// JPEG made by libjpeg-turbo and H.264 made by libx264 through libavcodec.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// A B G R A picture, rows of Width x 4 bytes.
struct KVTestPicture {
    uint32_t Width = 0;
    uint32_t Height = 0;
    std::vector<uint8_t> Bgra;

    uint32_t Pitch() const { return Width * 4; }
    const uint8_t* At(uint32_t x, uint32_t y) const { return Bgra.data() + (size_t{y} * Width + x) * 4; }
};

struct KVTestColour {
    uint8_t B = 0, G = 0, R = 0;
};

// Four solid quadrants (blue, green, red, grey), colours that survive compression.
KVTestPicture KVTestQuadrants(uint32_t width, uint32_t height);
// Four solid quadrants of the given colours: top left, top right, bottom left, bottom right.
KVTestPicture KVTestQuadrants(uint32_t width, uint32_t height, const std::array<KVTestColour, 4>& colours);
// Eight vertical colour bars, so that a screenshot shows where the picture is and which way round.
KVTestPicture KVTestColourBars(uint32_t width, uint32_t height);
// A moving test pattern: smooth gradients in the upper half, fine detail and text-like edges below, so
// that bands differ in detail; frame moves it along.
KVTestPicture KVTestPattern(uint32_t width, uint32_t height, uint32_t frame);
// Rows [top, top + height) of a picture.
KVTestPicture KVTestBand(const KVTestPicture& picture, uint32_t top, uint32_t height);
// The largest channel difference between a picture and B G R X rows of pitch bytes (alpha ignored).
int KVTestMaxDifference(const KVTestPicture& expected, const uint8_t* bgrx, uint32_t pitch);

// A baseline JPEG (4:2:0) of the picture; empty on failure.
std::vector<uint8_t> KVTestJpegEncode(const KVTestPicture& picture, int quality);
// A valid progressive grey JPEG of the picture with 631 scans (every AC coefficient refined bit by bit),
// as a hostile server would send to keep a decoder busy; empty on failure.
std::vector<uint8_t> KVTestJpegManyScans(const KVTestPicture& picture);
// One JPEG per horizontal band, as a frame's fragments carry them (the last band takes the rows left over).
std::vector<std::vector<uint8_t>> KVTestJpegBands(const KVTestPicture& picture, uint32_t bands, int quality);

struct KVTestH264Options {
    int BFrames = 0;
    int GopSize = 250;
    // Encoder threads; with zerolatency each gives a slice of its own.
    int Threads = 1;
    bool ZeroLatency = true;
};

// One H.264 stream made with libx264: every Encode gives the access units that came out for that picture
// (with zerolatency exactly one, the first with its SPS and PPS).
class KVTestH264Encoder {
public:
    KVTestH264Encoder(uint32_t width, uint32_t height, KVTestH264Options options = {});
    ~KVTestH264Encoder();
    KVTestH264Encoder(const KVTestH264Encoder&) = delete;
    KVTestH264Encoder& operator=(const KVTestH264Encoder&) = delete;

    bool IsOpen() const;
    std::vector<std::vector<uint8_t>> Encode(const KVTestPicture& picture, bool keyFrame = false);
    // What the encoder still holds.
    std::vector<std::vector<uint8_t>> Flush();

private:
    struct State;
    std::unique_ptr<State> m_State;
};

// A stream of count pictures of the pattern, one access unit each (zerolatency, no B-frames).
std::vector<std::vector<uint8_t>> KVTestH264Stream(uint32_t width, uint32_t height, uint32_t count,
                                                   KVTestH264Options options = {});
