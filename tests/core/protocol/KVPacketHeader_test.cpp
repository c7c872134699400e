// test-labels: unit
#include "core/protocol/KVPacketHeader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

// One run of bytes to place at a given offset in a 128-byte header image.
struct Patch {
    size_t offset;
    std::vector<uint8_t> bytes;
};

// A zero header with hand-written bytes at the given offsets.
std::array<uint8_t, 128> Bytes(std::initializer_list<Patch> patches) {
    // at() throws if a patch runs past byte 127, so a wrong offset fails the test instead of
    // writing out of range.
    std::array<uint8_t, 128> b{};
    for (const Patch& p : patches)
        for (size_t i = 0; i < p.bytes.size(); ++i)
            b.at(p.offset + i) = p.bytes[i];
    return b;
}

// Copies all 128 bytes so a serialized header compares whole against an expected image.
std::array<uint8_t, 128> Raw(const KVPacketHeader& h) {
    std::array<uint8_t, 128> b{};
    std::copy(h.Data(), h.Data() + 128, b.begin());
    return b;
}

TEST(KVPacketHeader, CommonFieldsAreLittleEndianAtZeroAndFour) {
    // Type at 0 and byte count at 4, both little-endian; byte 127 is set both when reading and
    // when building, to show the full 128 bytes are carried.
    const auto bytes = Bytes({{0, {0x02, 0, 0, 0}}, {4, {0x78, 0x56, 0x34, 0x12}}, {127, {0xAB}}});
    KVPacketHeader h = KVPacketHeader::FromBytes(bytes.data());
    EXPECT_EQ(h.HeaderType(), 2u);
    EXPECT_EQ(h.ByteCount(), 0x12345678u);

    KVPacketHeader built;
    built.HeaderTypeSet(2);
    built.ByteCountSet(0x12345678);
    // U() gives raw byte access at an offset, used here to write the last byte directly.
    built.U(127)[0] = 0xAB;
    EXPECT_EQ(Raw(built), bytes);
}

TEST(KVPacketHeader, FrameBufferLayout) {
    // 1920x1080, pitch 7680, rect (16, 32, -1, 1080), JPEG quality 85, fragment count -2, info 1.
    const auto bytes = Bytes({
        {0, {0x02, 0, 0, 0}},
        {8, {0x80, 0x07, 0, 0}},
        {12, {0x38, 0x04, 0, 0}},
        {16, {0x00, 0x1E, 0, 0}},
        {20, {0xEE, 0xEE, 0xEE, 0xEE}}, // not read
        {24, {0x10, 0, 0, 0}},
        {28, {0x20, 0, 0, 0}},
        {32, {0xFF, 0xFF, 0xFF, 0xFF}},
        {36, {0x38, 0x04, 0, 0}},
        {40, {0x03, 0, 0, 0}},
        {48, {0x55, 0, 0, 0}},
        {60, {0xFE, 0xFF}},
        {64, {0x01, 0, 0, 0}},
    });
    // Read does no validation: a right edge of -1 comes back as is, quality is read from 48 and
    // the fragment count is a signed 16-bit value at 60, so 0xFFFE gives -2.
    const KVPacketFrameBuffer f = KVPacketFrameBuffer::Read(KVPacketHeader::FromBytes(bytes.data()));
    EXPECT_EQ(f.Width, 1920);
    EXPECT_EQ(f.Height, 1080);
    EXPECT_EQ(f.PitchInBytes, 7680);
    EXPECT_EQ(f.PartialUpdateRect, (KVRect{16, 32, -1, 1080}));
    EXPECT_EQ(f.CompressionType, 3u);
    EXPECT_EQ(f.CompressionInfoQuality, 85u);
    EXPECT_EQ(f.FragmentCount, -2);
    EXPECT_EQ(f.FragmentInfo, 1u);

    KVPacketHeader h;
    f.Write(h);
    auto expected = bytes;
    std::fill(expected.begin() + 20, expected.begin() + 24, 0); // unnamed bytes are not written
    EXPECT_EQ(Raw(h), expected);
}

TEST(KVPacketHeader, SmallLayouts) {
    struct Case {
        const char* name;
        std::array<uint8_t, 128> bytes;
        KVPacketHeader (*build)();
    };
    // Each case builds a header through a Write call and must equal the hand-written image; three
    // are then read back.
    const Case cases[] = {
        {"ping reply", Bytes({{0, {1, 0, 0, 0}}, {12, {2, 0, 0, 0}}}),
         [] {
             KVPacketHeader h;
             KVPacketPing{KV_PING_REPLY}.Write(h);
             return h;
         }},
        {"visibility on", Bytes({{0, {3, 0, 0, 0}}, {8, {1, 0, 0, 0}}}),
         [] {
             KVPacketHeader h;
             KVPacketVisibility{1}.Write(h);
             return h;
         }},
        {"mouse",
         Bytes({{0, {10, 0, 0, 0}},
                {8, {0xFD, 0xFF, 0xFF, 0xFF}},
                {12, {7, 0, 0, 0}},
                {16, {0x88, 0xFF, 0xFF, 0xFF}},
                {20, {0x01, 0x08, 0, 0}}}),
         [] {
             KVPacketHeader h;
             // -120 is stored as 0xFFFFFF88 and recovers as -120 when the read value is cast back
             // to int32_t.
             KVPacketMouse{-3, 7, static_cast<uint32_t>(-120), 0x0801}.Write(h);
             return h;
         }},
        {"keyboard",
         Bytes({{0, {11, 0, 0, 0}}, {8, {0x41, 0, 0, 0}}, {12, {0x1E, 0xE0, 0, 0}}, {16, {3, 0, 0, 0}}}),
         [] {
             KVPacketHeader h;
             KVPacketKeyboard{0x41, 0xE01E, 3}.Write(h);
             return h;
         }},
        // 1.5f = 0x3FC00000, -2.0f = 0xC0000000, 0.25f = 0x3E800000
        {"pen",
         Bytes({{0, {13, 0, 0, 0}},
                {8, {0x00, 0x0A, 0, 0}},
                {12, {0xA0, 0x05, 0, 0}},
                {16, {0, 0, 0xC0, 0x3F}},
                {20, {0, 0, 0, 0xC0}},
                {32, {0, 0, 0x80, 0x3E}},
                {36, {1}},
                {39, {1}}}),
         [] {
             KVPacketHeader h;
             KVPacketPen p;
             p.ResolutionWidth = 2560;
             p.ResolutionHeight = 1440;
             p.X = 1.5f;
             p.Y = -2.0f;
             p.Pressure = 0.25f;
             p.Contact = 1;
             p.InRange = 1;
             p.Write(h);
             return h;
         }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Raw(c.build()), c.bytes) << c.name;

    // And back.
    const KVPacketMouse m = KVPacketMouse::Read(KVPacketHeader::FromBytes(cases[2].bytes.data()));
    EXPECT_EQ(m.X, -3);
    EXPECT_EQ(static_cast<int32_t>(m.ButtonData), -120);
    const KVPacketPen p = KVPacketPen::Read(KVPacketHeader::FromBytes(cases[4].bytes.data()));
    EXPECT_EQ(p.Y, -2.0f);
    EXPECT_EQ(p.InRange, 1);
    EXPECT_EQ(KVPacketVisibility::Read(KVPacketHeader::FromBytes(cases[1].bytes.data())).IsVisible, 1);
}

TEST(KVPacketHeader, TouchRecordsAndCountClamp) {
    // Main flags 0x00030003 carry id 3 high and action 3 low, the timestamp 0x2710 is 10000, and
    // the two extra contacts are 12-byte records from 36; Write must reproduce the image exactly.
    auto bytes = Bytes({{0, {12, 0, 0, 0}},
                        {8, {5, 0, 0, 0}},
                        {12, {6, 0, 0, 0}},
                        {16, {0x80, 0x07, 0, 0}},
                        {20, {0x38, 0x04, 0, 0}},
                        {24, {0x03, 0, 0x03, 0}},
                        {28, {0x10, 0x27, 0, 0}},
                        {32, {2, 0, 0, 0}},
                        {36, {7, 0, 0, 0, 8, 0, 0, 0, 0x02, 0, 0x05, 0}},
                        {48, {9, 0, 0, 0, 10, 0, 0, 0, 0x02, 0, 0x09, 0}}});
    KVPacketTouch t = KVPacketTouch::Read(KVPacketHeader::FromBytes(bytes.data()));
    EXPECT_EQ(t.Flags, 0x00030003u);
    EXPECT_EQ(t.Timestamp, 10000u);
    ASSERT_EQ(t.ExtraContactCount, 2u);
    EXPECT_EQ(t.Contacts[1], (KVPacketTouchContact{9, 10, 0x00090002}));
    KVPacketHeader h;
    t.Write(h);
    EXPECT_EQ(Raw(h), bytes);

    // A received count beyond the room in the header is clamped, never read past the end.
    bytes[32] = 0xFF;
    bytes[33] = 0xFF;
    EXPECT_EQ(KVPacketTouch::Read(KVPacketHeader::FromBytes(bytes.data())).ExtraContactCount, 7u);
}

} // namespace
