// test-labels: unit
#include "core/protocol/KVNetProtocol.h"
#include "core/settings/KVSettings.h"
#include "platform/KVClock.h"
#include "support/KVTestLog.h"
#include "support/KVTestSettings.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace {

// One run of bytes to place at a given offset in an expected packet image.
struct Patch {
    size_t offset;
    std::vector<uint8_t> bytes;
};

// Builds an expected packet image that starts all zero and gets each patch copied in, in list
// order, so a later patch wins where two overlap; at() throws when a patch runs past N, so a wrong
// offset fails the test instead of writing out of range.
template <size_t N>
std::array<uint8_t, N> Bytes(std::initializer_list<Patch> patches) {
    std::array<uint8_t, N> b{};
    for (const Patch& p : patches)
        for (size_t i = 0; i < p.bytes.size(); ++i)
            b.at(p.offset + i) = p.bytes[i];
    return b;
}

// UTF-16LE bytes of an ASCII text (no NUL).
std::vector<uint8_t> Ascii16(const std::string& s) {
    std::vector<uint8_t> out;
    // Each char becomes its byte followed by a zero high byte, so only ASCII text encodes
    // correctly; the golden test appends the non-ASCII unit by hand.
    for (char c : s) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

// Copies N bytes starting at p so whole packets compare with one EXPECT_EQ; p must have at least N
// readable bytes.
template <size_t N>
std::array<uint8_t, N> Raw(const uint8_t* p) {
    std::array<uint8_t, N> b{};
    std::copy(p, p + N, b.begin());
    return b;
}

// Little-endian 32-bit read; the top byte is widened to uint32_t before the shift because p[off +
// 3] << 24 on a promoted int would overflow for bytes of 0x80 and above, e.g. 0x4E 0x01 0 0 gives
// 334.
uint32_t U32At(const uint8_t* p, size_t off) {
    return p[off] | (p[off + 1] << 8) | (p[off + 2] << 16) | (static_cast<uint32_t>(p[off + 3]) << 24);
}

// Little-endian 16-bit read, e.g. 0x80 0x07 gives 0x0780 = 1920.
uint16_t U16At(const uint8_t* p, size_t off) {
    return static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
}

// A header with only the type and byte count set and every other byte zero, for validation cases
// that turn on those two fields alone.
KVPacketHeader Plain(uint32_t type, uint32_t byteCount) {
    KVPacketHeader h;
    h.HeaderTypeSet(type);
    h.ByteCountSet(byteCount);
    return h;
}

// A frame description that both PacketValidate and FramePacketCheck accept unchanged (pitch 7680 =
// 1920 * 4); each case starts here and changes one or two fields.
KVPacketFrameBuffer GoodFrame() {
    KVPacketFrameBuffer f;
    f.Width = 1920;
    f.Height = 1080;
    f.PitchInBytes = 7680;
    return f;
}

// Applies the edit to the good frame, serializes it into a header and then sets the byte count
// last, after Write has filled the header; the default of 100 stays under the 64 MiB cap
// FramePacketCheck uses for 1920x1080.
template <typename Edit>
KVPacketHeader Frame(Edit edit, uint32_t byteCount = 100) {
    KVPacketFrameBuffer f = GoodFrame();
    edit(f);
    KVPacketHeader h;
    f.Write(h);
    h.ByteCountSet(byteCount);
    return h;
}

// Edit that changes nothing, giving the unmodified good frame.
const auto kSame = [](KVPacketFrameBuffer&) {};

// Each case expects a result and either no log line or exactly one, prefixed with the method name;
// log values print signed, so a type of 0xFFFFFFFF shows as -1 and a count of 0xFFFFFFF0 as -16.
TEST(KVNetProtocol, PacketValidate) {
    KVPacketHeader visible2;
    KVPacketVisibility{2}.Write(visible2);
    KVPacketHeader visibleMinus;
    KVPacketVisibility{-1}.Write(visibleMinus);
    KVPacketHeader visible1;
    KVPacketVisibility{1}.Write(visible1);
    // Copies the valid visibility header and adds only a 12-byte count, so the byte count is the
    // one thing that makes it fail.
    KVPacketHeader visible1Count = visible1;
    visible1Count.ByteCountSet(12);

    struct Case {
        const char* name;
        KVPacketHeader header;
        bool valid;
        const char* log; // nullptr: nothing logged
    };
    const std::string p = "KVNetProtocol::PacketValidate - ";
    // Type 14 and frame headers accept any byte count here; the frame payload cap belongs to
    // FramePacketCheck.
    const Case cases[] = {
        {"type 15", Plain(15, 0), false, "Invalid header type:15\n"},
        {"type max", Plain(0xFFFFFFFF, 0), false, "Invalid header type:-1\n"},
        {"type 4", Plain(4, 0), true, nullptr},
        {"type 5", Plain(5, 0), true, nullptr},
        {"type 6", Plain(6, 0), true, nullptr},
        {"type 9", Plain(9, 0), true, nullptr},
        {"type 1 with payload", Plain(1, 1), false, "Header type:1 invalid byte count:1\n"},
        {"type 8 huge payload", Plain(8, 0xFFFFFFF0), false, "Header type:8 invalid byte count:-16\n"},
        {"audio any count", Plain(14, 0xFFFFFFF0), true, nullptr},
        {"audio empty", Plain(14, 0), true, nullptr},
        {"visible 2", visible2, false, "Invalid Visibility parameters IsVisible:2\n"},
        {"visible -1", visibleMinus, false, "Invalid Visibility parameters IsVisible:-1\n"},
        {"visible 1", visible1, true, nullptr},
        {"visible 1 with payload", visible1Count, false, "Header type:3 invalid byte count:12\n"},
        {"frame", Frame(kSame), true, nullptr},
        {"frame no bound on count", Frame(kSame, 0xFFFFFFFF), true, nullptr},
        {"rect exactly W x H", Frame([](auto& f) {
             // A rectangle exactly the frame's size passes, so the size bound is inclusive.
             f.PartialUpdateRect = {0, 0, 1920, 1080};
         }),
         true, nullptr},
        {"rect taller", Frame([](auto& f) {
             // 1081 - 0 = 1081 rows, one more than the 1080 height.
             f.PartialUpdateRect = {0, 0, 10, 1081};
         }),
         false, "Invalid PartialUpdateRect: 0/0/10/1081\n"},
        {"rect wider", Frame([](auto& f) {
             // 1926 - 5 = 1921 columns, one more than the 1920 width.
             f.PartialUpdateRect = {5, 0, 1926, 1};
         }),
         false, "Invalid PartialUpdateRect: 5/0/1926/1\n"},
        {"rect extreme", Frame([](auto& f) {
             // The extent here does not fit in 32 bits, and the check must still reject it.
             f.PartialUpdateRect = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
         }),
         false, "Invalid PartialUpdateRect: -2147483648/-2147483648/2147483647/2147483647\n"},
        // Only the size is compared here; the position is the receiver's check.
        {"rect inverted", Frame([](auto& f) {
             // This negative extent passes validation; FramePacketCheck rejects the same
             // rectangle.
             f.PartialUpdateRect = {INT_MAX, 0, INT_MIN, 0};
         }),
         true, nullptr},
        {"pitch 0", Frame([](auto& f) { f.PitchInBytes = 0; }), false, "Invalid PitchInBytes:0\n"},
        {"rect before pitch", Frame([](auto& f) {
             // Both pitch and rectangle are bad but only the rectangle error is logged, so the
             // rectangle is checked first and validation stops at the first failure.
             f.PitchInBytes = 0;
             f.PartialUpdateRect = {0, 0, 1, 2000};
         }),
         false, "Invalid PartialUpdateRect: 0/0/1/2000\n"},
        {"compression 7", Frame([](auto& f) { f.CompressionType = 7; }), false,
         "Invalid Compression Type:7\n"},
        {"compression 6", Frame([](auto& f) { f.CompressionType = 6; }), true, nullptr},
        {"off quality 0", Frame([](auto& f) { f.CompressionType = 0; }), true, nullptr},
        {"jpeg quality 0", Frame([](auto& f) { f.CompressionType = 3; }), false,
         "Invalid Compression Info Quality:0\n"},
        {"jpeg quality 101", Frame([](auto& f) {
             // Compression type 3 needs a quality of 1 to 100: 0 and 101 fail, while type 0
             // accepts 0 and type 4 accepts 100; type 7 is rejected and 6 accepted.
             f.CompressionType = 3;
             f.CompressionInfoQuality = 101;
         }),
         false, "Invalid Compression Info Quality:101\n"},
        {"h264 quality 100", Frame([](auto& f) {
             f.CompressionType = 4;
             f.CompressionInfoQuality = 100;
         }),
         true, nullptr},
        {"fragment info 2", Frame([](auto& f) { f.FragmentInfo = 2; }), false, "Invalid Fragment Info:2\n"},
    };
    // A fresh KVTestLog per case, so the message list compared below holds only this case's
    // output.
    for (const Case& c : cases) {
        KVTestLog log;
        EXPECT_EQ(KVNetProtocol::PacketValidate(c.header), c.valid) << c.name;
        std::vector<std::string> expected;
        if (c.log != nullptr)
            expected.push_back(p + c.log);
        EXPECT_EQ(log.Messages(), expected) << c.name;
    }
}

// Fixed input for the golden image; per the mapping test, 85.5 becomes 85, encoding 1 becomes 4
// and frame rate 2 becomes 90; the name ends in a two-byte UTF-8 letter.
KVConnectRequestInput GoldenInput() {
    KVConnectRequestInput in;
    in.JpegQuality = 85.5;
    in.EncodingType = 1;
    in.FrameRate = 2;
    in.Resolutions = {{1920, 1080}, {1280, 720}};
    in.InstanceId = "{00000000-0000-0000-0000-000000000000}";
    in.ComputerName = "HOST-\xC3\x84"; // HOST-Ä
    return in;
}

TEST(KVNetProtocol, ConnectRequestGolden) {
    auto req = KVNetProtocol::PacketCreateConnectRequest(GoldenInput());
    ASSERT_TRUE(req);
    // The ASCII part, then the single UTF-16 unit 0x00C4 for the letter, appended by hand because
    // Ascii16 handles only ASCII.
    std::vector<uint8_t> name = Ascii16("HOST-");
    name.insert(name.end(), {0xC4, 0x00});
    // The count at offset 4 is 0x014E = 334, which is 462 - 128; widths start at 52 (1920, 1280),
    // heights at 88 (1080, 720), the instance id at 128 and the computer name at 206.
    const auto expected = Bytes<462>({
        {4, {0x4E, 0x01, 0, 0}},
        {8, {4, 0, 0, 0}},
        {12, {8, 0, 0, 0}},
        {16, {0, 0, 0, 0}},
        {20, {2, 0, 0, 0}},
        {24, {3, 0, 0, 0}},
        {28, {2, 0, 0, 0}},
        {32, {85, 0, 0, 0}},
        {36, {4, 0}},
        {38, {1, 0}},
        {44, {90, 0}},
        {46, {4, 0}},
        {48, {2, 0, 0, 0}},
        {52, {0x80, 0x07, 0, 0, 0x00, 0x05, 0, 0}},
        {88, {0x38, 0x04, 0, 0, 0xD0, 0x02, 0, 0}},
        {128, Ascii16("{00000000-0000-0000-0000-000000000000}")},
        {206, name},
    });
    // The whole 462-byte image must match, so any stray or missing byte fails.
    EXPECT_EQ(Raw<462>(req->Data()), expected);

    // Fields() decodes the UTF-16 text back to UTF-8, so both strings round-trip, the non-ASCII
    // letter included.
    const KVConnectRequestFields back = req->Fields();
    EXPECT_EQ(back.InstanceId, GoldenInput().InstanceId);
    EXPECT_EQ(back.ComputerName, GoldenInput().ComputerName);
}

// Same layout as the video request but with 3 at offset 16, and the quality, encoding, rate and
// resolution fields all left zero.
TEST(KVNetProtocol, AudioConnectRequestGolden) {
    auto req = KVNetProtocol::PacketCreateAudioConnectRequest("{1}", "pc");
    const auto expected = Bytes<462>({
        {4, {0x4E, 0x01, 0, 0}},
        {8, {4, 0, 0, 0}},
        {12, {8, 0, 0, 0}},
        {16, {3, 0, 0, 0}},
        {20, {2, 0, 0, 0}},
        {128, Ascii16("{1}")},
        {206, Ascii16("pc")},
    });
    EXPECT_EQ(Raw<462>(req->Data()), expected);
}

// Quality is truncated toward zero inside 1..100 (99.99 gives 99, 1.0 gives 1); below 1, negative
// or NaN falls back to 70 (0.4 gives 70); above 100, including infinity and 1e300, clamps to 100.
TEST(KVNetProtocol, ConnectRequestSettingsMapping) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Q {
        double in;
        uint32_t out;
    };
    const Q qualities[] = {{70.9, 70}, {0.4, 70},  {100.0, 100}, {0.0, 70},  {1.0, 1},   {99.99, 99},
                           {nan, 70},  {inf, 100}, {-inf, 70},   {-5.0, 70}, {1e9, 100}, {1e300, 100}};
    for (const Q& q : qualities) {
        KVConnectRequestInput in;
        in.JpegQuality = q.in;
        EXPECT_EQ(U32At(KVNetProtocol::PacketCreateConnectRequest(in)->Data(), 32), q.out) << q.in;
    }

    // Encodings 0, 1 and 2 become 5, 4 and 3; any other value, such as 9, also becomes 3.
    const uint16_t encodings[][2] = {{0, 5}, {1, 4}, {2, 3}, {9, 3}};
    for (const auto& e : encodings) {
        KVConnectRequestInput in;
        in.EncodingType = static_cast<uint8_t>(e[0]);
        EXPECT_EQ(U16At(KVNetProtocol::PacketCreateConnectRequest(in)->Data(), 36), e[1]) << e[0];
    }

    // Rates 0 to 3 become 30, 60, 90 and 120 frames per second; an unknown value such as 7 falls
    // back to 30.
    const uint16_t rates[][2] = {{0, 30}, {1, 60}, {2, 90}, {3, 120}, {7, 30}};
    for (const auto& r : rates) {
        KVConnectRequestInput in;
        in.FrameRate = static_cast<uint8_t>(r[0]);
        EXPECT_EQ(U16At(KVNetProtocol::PacketCreateConnectRequest(in)->Data(), 44), r[1]) << r[0];
    }
}

// Twelve resolutions go in and only nine are kept; the instance id is cut to fit its field, and so
// is the computer name.
TEST(KVNetProtocol, ConnectRequestLimits) {
    KVConnectRequestInput in;
    for (uint32_t i = 1; i <= 12; ++i)
        in.Resolutions.push_back({i, 100 + i});
    in.InstanceId = std::string(50, 'i');
    // 126 letters and a character outside the BMP: the pair does not fit and is dropped whole.
    in.ComputerName = std::string(126, 'c');
    in.ComputerName.append("\xF0\x9F\x98\x80");
    // The name field runs from 206 to 462, which is 128 units, so 126 letters, 2 pair units and a
    // NUL would need 129.
    auto req = KVNetProtocol::PacketCreateConnectRequest(in);
    const uint8_t* p = req->Data();
    EXPECT_EQ(U32At(p, 48), 9u);
    // The ninth width sits at 52 + 4 * 8 and is 9; the ninth height at 88 + 4 * 8 is 100 + 9.
    EXPECT_EQ(U32At(p, 52 + 4 * 8), 9u);
    EXPECT_EQ(U32At(p, 88 + 4 * 8), 109u);
    // 124 = 88 + 36, just past the ninth height, stays zero, so nothing of a tenth resolution is
    // written.
    EXPECT_EQ(U32At(p, 124), 0u);
    // The id field from 128 to 206 holds 39 units, so 50 characters are cut to 38 followed by a
    // NUL.
    EXPECT_EQ(U16At(p, 128 + 2 * 37), 'i');
    EXPECT_EQ(U16At(p, 128 + 2 * 38), 0); // NUL after 38 characters
    EXPECT_EQ(U16At(p, 206 + 2 * 125), 'c');
    EXPECT_EQ(U16At(p, 206 + 2 * 126), 0);
    EXPECT_EQ(U16At(p, 206 + 2 * 127), 0);
    // Decoding yields only the 126 letters; nothing of the dropped pair survives.
    EXPECT_EQ(req->Fields().ComputerName, std::string(126, 'c'));

    in.Resolutions.clear();
    EXPECT_EQ(U32At(KVNetProtocol::PacketCreateConnectRequest(in)->Data(), 48), 0u);
}

TEST(KVNetProtocol, ConnectRequestFromSettings) {
    KVTestSettings settings;
    // Stored quality 55.7 truncates to 55, encoding 2 maps to 3 and rate 1 maps to 60, the same
    // mapping as the input-based overload.
    KVSettings::CompressionJpegQualitySet(55.7);
    KVSettings::CompressionEncodingType(2);
    KVSettings::CompressionFpsRate(1);
    const uint32_t widths[] = {2560, 1280};
    const uint32_t heights[] = {1440, 720};
    // Widths and heights are paired by index for the given count of 2.
    auto req = KVNetProtocol::PacketCreateConnectRequest("{abc}", 2, widths, heights);
    const KVConnectRequestFields f = req->Fields();
    EXPECT_EQ(f.CompressionQuality, 55u);
    EXPECT_EQ(f.CompressionType, 3);
    EXPECT_EQ(f.FramesPerSecond, 60);
    EXPECT_EQ(f.ResolutionListCount, 2u);
    EXPECT_EQ(f.ResolutionWidth[1], 1280u);
    EXPECT_EQ(f.ResolutionHeight[0], 1440u);
    EXPECT_EQ(f.InstanceId, "{abc}");
    EXPECT_EQ(f.ComputerName, KVNetProtocol::ComputerNameGet());

    // Nothing stored: the defaults (70, choose best, 30 fps); no resolutions for a count below 1.
    KVSettings::Reset();
    // Null arrays with a count of -1: the call must not read them and writes a resolution count of
    // 0.
    req = KVNetProtocol::PacketCreateConnectRequest("{abc}", -1, nullptr, nullptr);
    EXPECT_EQ(U32At(req->Data(), 32), 70u);
    EXPECT_EQ(U16At(req->Data(), 36), 5);
    EXPECT_EQ(U16At(req->Data(), 44), 30);
    EXPECT_EQ(U32At(req->Data(), 48), 0u);
}

// The test checks only that the name is non-empty and contains no dot.
TEST(KVNetProtocol, ComputerNameIsFirstLabel) {
    const std::string name = KVNetProtocol::ComputerNameGet();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find('.'), std::string::npos);
}

TEST(KVNetProtocol, TouchOrdersContactsById) {
    // Type and count start as all ones; the expected image shows the call resets them to 12 and 0.
    KVPacketHeader h = Plain(0xFFFFFFFF, 0xFFFFFFFF);
    const int64_t before = KVClockMs();
    // The lowest id, 3, fills the main record at 8 and 12 with flags 0x00030001 (id in the high 16
    // bits, action 1 in the low), and ids 5 and 9 follow in ascending order as 12-byte records
    // from 36, with their count of 2 at 32.
    KVNetProtocol::PacketCreateInputTouch(h, {{9, {90, 91}}, {3, {30, 31}}, {5, {50, 51}}}, 1920, 1080, 1, 1);
    const int64_t after = KVClockMs();
    auto expected = Bytes<128>({
        {0, {12, 0, 0, 0}},
        {8, {30, 0, 0, 0}},
        {12, {31, 0, 0, 0}},
        {16, {0x80, 0x07, 0, 0}},
        {20, {0x38, 0x04, 0, 0}},
        {24, {0x01, 0, 0x03, 0}},
        {32, {2, 0, 0, 0}},
        {36, {50, 0, 0, 0, 51, 0, 0, 0, 0x01, 0, 0x05, 0}},
        {48, {90, 0, 0, 0, 91, 0, 0, 0, 0x01, 0, 0x09, 0}},
    });
    // The timestamp at 28 comes from KVClockMs truncated to 32 bits; after checking it lies
    // between the two readings, it is copied into the expected image, since its exact value cannot
    // be known ahead.
    const uint32_t stamp = U32At(h.Data(), 28);
    EXPECT_GE(stamp, static_cast<uint32_t>(before));
    EXPECT_LE(stamp, static_cast<uint32_t>(after));
    std::copy(h.Data() + 28, h.Data() + 32, expected.begin() + 28);
    EXPECT_EQ(Raw<128>(h.Data()), expected);
}

TEST(KVNetProtocol, TouchKeepsEightContacts) {
    std::map<uint32_t, KVTouchPoint> contacts;
    // The map orders entries by id regardless of the descending insert order.
    for (uint32_t id = 9; id >= 1; --id)
        contacts[id] = {static_cast<int32_t>(id * 10), 0};
    KVPacketHeader h;
    KVNetProtocol::PacketCreateInputTouch(h, contacts, 800, 600, 4, 0);
    // Id 1, the lowest, becomes the main record (X = 10); ids 2 to 8 fill the seven extra slots
    // and id 9 is dropped, since (128 - 36) / 12 rounds down to 7.
    const KVPacketTouch t = KVPacketTouch::Read(h);
    EXPECT_EQ(t.X, 10);
    ASSERT_EQ(U32At(h.Data(), 32), 7u);
    // Slot i holds id i + 2, with X = (i + 2) * 10 and flags of action 4 with the id in the high
    // 16 bits.
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(t.Contacts[i],
                  (KVPacketTouchContact{static_cast<int32_t>((i + 2) * 10), 0, 4 | ((i + 2) << 16)}));
    // Nothing of the ninth contact, and the tail stays zero.
    for (size_t off = 36 + 12 * 7; off < 128; ++off)
        EXPECT_EQ(h.Data()[off], 0) << off;
}

TEST(KVNetProtocol, TouchWithoutContactsAndWideIds) {
    KVPacketHeader h;
    // With no contacts, the flags are the action ORed with the last argument, 4 | 1 = 5, and X
    // stays 0.
    KVNetProtocol::PacketCreateInputTouch(h, {}, 800, 600, 4, 1);
    KVPacketTouch t = KVPacketTouch::Read(h);
    EXPECT_EQ(t.Flags, 5u);
    EXPECT_EQ(t.X, 0);
    EXPECT_EQ(t.ResolutionWidth, 800u);
    EXPECT_EQ(t.ExtraContactCount, 0u);

    // Ids keep to their 16 bits and never spill into the action bits.
    KVNetProtocol::PacketCreateInputTouch(h, {{0x12345, {1, 2}}, {0x1FFFF, {3, 4}}}, 800, 600, 2, 0);
    // The lowest id, 0x12345, keeps only its low 16 bits in the main record (0x2345), and 0x1FFFF
    // becomes 0xFFFF in the extra record.
    t = KVPacketTouch::Read(h);
    EXPECT_EQ(t.Flags, 0x23450002u);
    EXPECT_EQ(t.Contacts[0].Flags, 0xFFFF0002u);
}

TEST(KVNetProtocol, MouseAndKeyboardFlags) {
    struct M {
        KVMouseInput in;
        uint32_t flags;
        uint32_t data;
    };
    // In these cases, each input button bit moves up one place (0x0005 to 0x000A, 0x0400 to
    // 0x0800), 0x0001 is added when X or Y is nonzero, and the wheel value is passed only with
    // 0x0400, so 55 without it sends 0 while -120 is sent as 0xFFFFFF88.
    const M mice[] = {
        {{0, 0, 0, 0x0005}, 0x000A, 0},
        {{3, 0, 120, 0x0400}, 0x0801, 120},
        {{0, 0, 55, 0x0000}, 0x0000, 0},
        {{1, -1, 0, 0x003F}, 0x007F, 0},
        {{0, 0, -120, 0x0400}, 0x0800, 0xFFFFFF88},
    };
    for (const M& m : mice) {
        const KVPacketHeader h = KVNetProtocol::PacketCreateInputMouse(m.in);
        EXPECT_EQ(h.HeaderType(), 10u);
        // X and Y are copied unchanged, negative values as two's complement.
        EXPECT_EQ(U32At(h.Data(), 8), static_cast<uint32_t>(m.in.X));
        EXPECT_EQ(U32At(h.Data(), 12), static_cast<uint32_t>(m.in.Y));
        EXPECT_EQ(U32At(h.Data(), 16), m.data) << m.in.ButtonFlags;
        EXPECT_EQ(U32At(h.Data(), 20), m.flags) << m.in.ButtonFlags;
    }
    struct K {
        uint32_t in;
        uint32_t out;
    };
    // Input bit 0x01 gives 1 and 0x80 gives 2; 0x81 gives both (3), and the other bits are dropped
    // (0x7E gives 0).
    const K keys[] = {{0x81, 3}, {0x01, 1}, {0x80, 2}, {0x7E, 0}};
    for (const K& k : keys) {
        const KVPacketHeader h = KVNetProtocol::PacketCreateInputKeyboard({0xFFFF, 0x1E, k.in});
        // The first two fields pass through unchanged, even 0xFFFF.
        EXPECT_EQ(U32At(h.Data(), 8), 0xFFFFu);
        EXPECT_EQ(U32At(h.Data(), 12), 0x1Eu);
        EXPECT_EQ(U32At(h.Data(), 16), k.out) << k.in;
    }
}

// Each is a 128-byte header with only its type set and a count of 0; the ping reply also carries 2
// at offset 12.
TEST(KVNetProtocol, HeaderOnlyPackets) {
    EXPECT_EQ(Raw<128>(KVNetProtocol::PacketCreatePingReply().Data()),
              Bytes<128>({{0, {1, 0, 0, 0}}, {12, {2, 0, 0, 0}}}));
    EXPECT_EQ(Raw<128>(KVNetProtocol::PacketCreateEmpty(KV_PACKET_TYPE_FRAME_ACK).Data()),
              Bytes<128>({{0, {7, 0, 0, 0}}}));
    EXPECT_EQ(Raw<128>(KVNetProtocol::PacketCreateEmpty(KV_PACKET_TYPE_DISCONNECT).Data()),
              Bytes<128>({{0, {8, 0, 0, 0}}}));
}

TEST(KVNetProtocol, CompressionTypeText) {
    const char* expected[] = {"Off",      "Unknown", "Unknown", "Software",
                              "Hardware", "Unknown", "Unknown", "Unknown"};
    // Only 0, 3 and 4 have names; every other value, including 0xFFFFFFFF, gives "Unknown".
    for (uint32_t v = 0; v < 8; ++v)
        EXPECT_STREQ(KVUtilCompressionTypeTextGet(v), expected[v]) << v;
    EXPECT_STREQ(KVUtilCompressionTypeTextGet(0xFFFFFFFF), "Unknown");
}

TEST(KVNetProtocol, FrameBufferLimits) {
    struct S {
        int32_t w, h;
        bool valid;
        uint64_t limit;
    };
    const uint64_t MiB = 1ull << 20, KiB = 1ull << 10;
    // Sides must be 1 to 16384; the limit is 64 MiB, or 4 * w * h + 64 KiB when that is larger
    // (8192 * 8192 * 4 = 256 MiB), computed in 64 bits so INT_MAX squared does not overflow;
    // invalid sizes still get a limit.
    const S sizes[] = {
        {1, 1, true, 64 * MiB},
        {1920, 1080, true, 64 * MiB},
        {8192, 8192, true, 256 * MiB + 64 * KiB},
        {16384, 16384, true, 1024 * MiB + 64 * KiB},
        {16385, 1, false, 64 * MiB},
        {0, 10, false, 64 * MiB},
        {-1, 5, false, 64 * MiB},
        {INT_MAX, INT_MAX, false, 4ull * INT_MAX * INT_MAX + 64 * KiB},
    };
    for (const S& s : sizes) {
        EXPECT_EQ(KVNetProtocol::FrameBufferSizeValid(s.w, s.h), s.valid) << s.w << "x" << s.h;
        EXPECT_EQ(KVNetProtocol::FramePayloadLimit(s.w, s.h), s.limit) << s.w << "x" << s.h;
    }
}

TEST(KVNetProtocol, FrameRectResolve) {
    struct R {
        KVRect in;
        bool ok;
        KVRect out;
    };
    // An all-zero rectangle means the whole frame; otherwise it needs 0 <= left < right <= width
    // and 0 <= top < bottom <= height, so an empty width (10 to 10) or an inverted span fails.
    const R rects[] = {
        {{0, 0, 0, 0}, true, {0, 0, 100, 50}},
        {{0, 0, 100, 50}, true, {0, 0, 100, 50}},
        {{10, 10, 20, 20}, true, {10, 10, 20, 20}},
        {{-1, 0, 10, 10}, false, {}},
        {{0, -1, 10, 10}, false, {}},
        {{0, 0, 101, 10}, false, {}},
        {{0, 0, 10, 51}, false, {}},
        {{10, 10, 10, 20}, false, {}},
        {{20, 10, 10, 20}, false, {}},
        {{10, 20, 20, 10}, false, {}},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, false, {}},
    };
    for (const R& r : rects) {
        KVPacketFrameBuffer f;
        f.Width = 100;
        f.Height = 50;
        f.PartialUpdateRect = r.in;
        // Sentinel values show that a failed resolve leaves the output untouched.
        KVRect out{-7, -7, -7, -7};
        EXPECT_EQ(KVNetProtocol::FrameRectResolve(f, out), r.ok)
            << r.in.left << "/" << r.in.top << "/" << r.in.right << "/" << r.in.bottom;
        const KVRect untouched{-7, -7, -7, -7};
        EXPECT_EQ(out, r.ok ? r.out : untouched);
    }
}

TEST(KVNetProtocol, FramePacketCheck) {
    struct Case {
        const char* name;
        KVPacketHeader header;
        const char* log;
    };
    const std::string p = "KVNetProtocol::FramePacketCheck - ";
    // The cap for 1920x1080 is 64 MiB = 67108864: a count at the cap passes and one more fails;
    // here counts log unsigned, unlike PacketValidate.
    const Case cases[] = {
        {"good", Frame(kSame), nullptr},
        {"at cap", Frame(kSame, 64u << 20), nullptr},
        {"over cap", Frame(kSame, (64u << 20) + 1), "Byte count:67108865 above limit:67108864\n"},
        {"max count", Frame(kSame, 0xFFFFFFFF), "Byte count:4294967295 above limit:67108864\n"},
        {"zero size", Frame([](auto& f) { f.Width = 0; }), "Invalid frame buffer size:0x1080\n"},
        {"too high", Frame([](auto& f) { f.Height = 16385; }), "Invalid frame buffer size:1920x16385\n"},
        {"rect outside", Frame([](auto& f) {
             // 1930 exceeds the 1920 width, a position check that PacketValidate does not make.
             f.PartialUpdateRect = {1900, 0, 1930, 10};
         }),
         "PartialUpdateRect outside frame buffer: 1900/0/1930/10\n"},
        {"rect inverted", Frame([](auto& f) {
             f.PartialUpdateRect = {INT_MAX, 0, INT_MIN, 0};
         }),
         "PartialUpdateRect outside frame buffer: 2147483647/0/-2147483648/0\n"},
        {"fragments -1", Frame([](auto& f) { f.FragmentCount = -1; }), "Invalid FragmentCount:-1\n"},
    };
    for (const Case& c : cases) {
        KVTestLog log;
        EXPECT_EQ(KVNetProtocol::FramePacketCheck(c.header), c.log == nullptr) << c.name;
        std::vector<std::string> expected;
        if (c.log != nullptr)
            expected.push_back(p + c.log);
        EXPECT_EQ(log.Messages(), expected) << c.name;
    }
}

TEST(KVNetProtocol, RawPayloadFits) {
    struct Case {
        int32_t pitch;
        KVRect rect;
        uint64_t bytes;
        bool fits;
    };
    // The payload must hold pitch * rect height bytes (400 * 50 = 20000), and the top offset does
    // not add rows (512 * 50 fits for rows 10 to 60); a row also needs 4 bytes per column, so 100
    // columns need a pitch of at least 400.
    const Case cases[] = {
        {400, {0, 0, 100, 50}, 20000, true},
        {400, {0, 0, 100, 50}, 19999, false},
        {512, {10, 10, 110, 60}, 512 * 50, true},
        {399, {0, 0, 100, 50}, 1000000, false}, // a row shorter than the rectangle
        {0, {0, 0, 100, 50}, 1000000, false},
        {400, {0, 0, 0, 0}, 1000000, false},
        {INT_MAX, {0, 0, 16384, 16384}, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVNetProtocol::RawPayloadFits(c.pitch, c.rect, c.bytes), c.fits)
            << c.pitch << " " << c.bytes;
}

} // namespace
