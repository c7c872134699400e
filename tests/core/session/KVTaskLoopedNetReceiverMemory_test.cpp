// test-labels: unit
// The display-link receiver fed from memory, as the fuzz target feeds it: what it reads must not
// depend on how the stream is cut into pieces, and a stream that ends inside a packet ends the link.
#include "core/frames/KVQueueScreenUpdates.h"
#include "core/fstm/KVFstm.h"
#include "core/session/KVNetClient.h"
#include "core/session/KVNetEvents.h"
#include "core/session/KVTaskLoopedNetReceiver.h"
#include "support/KVFakeServer.h"
#include "support/KVMemoryStreamReader.h"
#include "support/KVTestLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Wire {
    std::vector<uint8_t> Bytes;
    void Add(const KVFakeHeader& header, const std::vector<uint8_t>& payload = {}) {
        Bytes.insert(Bytes.end(), header.Bytes().begin(), header.Bytes().end());
        Bytes.insert(Bytes.end(), payload.begin(), payload.end());
    }
};

// Byte i is (seed + 7i + i/256) cut to 8 bits, so the 256-byte cycle of 7i shifts by one each
// block; for seed 5, byte 0 is 5, byte 1 is 12 and byte 256 is 6.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

// Piece sizes, used in turn until the stream is cut up; the largest cross the discard chunk.
const std::vector<std::vector<size_t>> kCuts = {
    {SIZE_MAX}, {1}, {5, 123}, {127, 1, 128}, {129}, {65536 + 3}, {3, 70000},
};

// Builds the trace label by joining the sizes with a trailing space each, writing SIZE_MAX as
// "whole", so {5, 123} gives "5 123 ".
std::string CutName(const std::vector<size_t>& cut) {
    std::string name;
    for (size_t n : cut)
        name += (n == SIZE_MAX ? std::string("whole") : std::to_string(n)) + " ";
    return name;
}

class KVTaskLoopedNetReceiverMemory : public ::testing::Test {
protected:
    // Every net event posted during a test lands in m_Events, which Feed clears before each run.
    void SetUp() override {
        KVNetEventSinkSet([this](int32_t e) { m_Events.push_back(e); });
        // No link to answer pings on: the stopped queue refuses the replies at once.
        KVNetClient::GetInstance().m_TaskQueueNetTransmitter.Stop();
    }
    void TearDown() override { KVNetEventSinkSet({}); }

    // Queue and Reader are declared before Receiver, so both are built by the time Receiver's
    // initializer binds to them.
    struct Run {
        KVQueueScreenUpdates Queue;
        KVMemoryStreamReader Reader;
        KVTaskLoopedNetReceiver Receiver{Queue, Reader};
        int Handled = 0;
    };

    // Cuts the bytes into pieces and lets the receiver read until the link ends.
    void Feed(Run& run, const std::vector<uint8_t>& bytes, const std::vector<size_t>& cut) {
        m_Events.clear();
        // i walks the cut sizes in turn and the last piece is clipped to what is left; 10 bytes
        // cut by {5, 123} give pieces of 5 and 5, and {SIZE_MAX} gives one piece.
        for (size_t at = 0, i = 0; at < bytes.size(); ++i) {
            const size_t n = std::min(cut[i % cut.size()], bytes.size() - at);
            run.Reader.PieceAdd(bytes.data() + at, n);
            at += n;
        }
        // Each true is one handled packet; the first false, when the stream runs out, ends the
        // loop, so Handled counts the whole packets read.
        while (run.Receiver.OnExecute())
            ++run.Handled;
    }

    std::vector<int32_t> m_Events;
};

// The queued packet must hold the header bytes followed by the payload, byte for byte.
void ExpectPacket(const KVScreenUpdate& item, const KVFakeHeader& header,
                  const std::vector<uint8_t>& payload) {
    ASSERT_TRUE(item.Packet);
    std::vector<uint8_t> want(header.Bytes().begin(), header.Bytes().end());
    want.insert(want.end(), payload.begin(), payload.end());
    EXPECT_EQ(std::vector<uint8_t>(item.Packet->Data(), item.Packet->Data() + item.Packet->Size()), want);
}

// Eight packets: the first and last become resync markers, the two frames reach the queue whole,
// the two type-3 packets give the on and off events, and the type-4 and type-14 packets leave
// nothing behind.
TEST_F(KVTaskLoopedNetReceiverMemory, EveryCutReadsTheSamePackets) {
    KVFakeFragment raw;
    raw.Width = 64;
    raw.Height = 32;
    raw.PitchInBytes = 64 * 4;
    const std::vector<uint8_t> rawPixels = Pattern(64 * 32 * 4, 1);
    const KVFakeHeader rawHeader = raw.ToHeader(static_cast<uint32_t>(rawPixels.size()));

    KVFakeFragment jpeg;
    jpeg.Width = 640;
    jpeg.Height = 480;
    jpeg.PitchInBytes = 640 * 4;
    jpeg.Left = 16;
    jpeg.Top = 8;
    jpeg.Right = 48;
    jpeg.Bottom = 40;
    jpeg.CompressionType = 3;
    jpeg.CompressionInfoQuality = 50;
    const std::vector<uint8_t> jpegBytes = Pattern(777, 99);
    const KVFakeHeader jpegHeader = jpeg.ToHeader(static_cast<uint32_t>(jpegBytes.size()));

    Wire wire;
    wire.Add(KVFakeHeader(1).U32(12, 1));
    wire.Add(KVFakeHeader(3).I32(8, 1));
    // Longer than one discard chunk, with a pattern that never looks like a header to skip by.
    wire.Add(KVFakeHeader(14, 100000), Pattern(100000, 5));
    wire.Add(rawHeader, rawPixels);
    wire.Add(KVFakeHeader(4));
    wire.Add(KVFakeHeader(3).I32(8, 0));
    wire.Add(jpegHeader, jpegBytes);
    wire.Add(KVFakeHeader(1).U32(12, 2));

    // A fresh Run and log per cut, so counts, queue and log start empty each time.
    for (const std::vector<size_t>& cut : kCuts) {
        SCOPED_TRACE(CutName(cut));
        KVTestLog log;
        Run run;
        Feed(run, wire.Bytes, cut);
        // All eight packets are handled, and the stream running out after the last one still shows
        // as a failed header read.
        EXPECT_EQ(run.Handled, 8);
        EXPECT_EQ(run.Reader.Remaining(), 0u);
        EXPECT_EQ(run.Receiver.ReceivedPacketCount().Get(), 8u);
        // Type 3 is the compression of the jpeg fragment, the last frame read.
        EXPECT_EQ(run.Receiver.LastCompression().Get().Type, 3u);
        EXPECT_EQ(m_Events, (std::vector<int32_t>{KV_FSTM_EVENT_SERVER_DISPLAY_VISIBILITY_ON,
                                                  KV_FSTM_EVENT_SERVER_DISPLAY_VISIBILITY_OFF}));
        EXPECT_TRUE(
            log.Contains("KVTaskLoopedNetReceiver::OnExecute ProtocolPacketReceive (header) failed!\n"));

        std::vector<KVScreenUpdate> items;
        KVScreenUpdate item;
        while (run.Queue.TakeFront(item))
            items.push_back(std::move(item));
        ASSERT_EQ(items.size(), 4u);
        EXPECT_EQ(items[0].Marker, KV_SCREEN_UPDATE_RESYNC);
        ExpectPacket(items[1], rawHeader, rawPixels);
        ExpectPacket(items[2], jpegHeader, jpegBytes);
        EXPECT_EQ(items[3].Marker, KV_SCREEN_UPDATE_RESYNC);
    }
}

TEST_F(KVTaskLoopedNetReceiverMemory, StreamEndingInsideAPacketEndsTheLink) {
    KVFakeFragment frame;
    frame.Width = 64;
    frame.Height = 64;
    frame.PitchInBytes = 64 * 4;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int handled; // whole packets before the end
        const char* line;
    };
    // One whole type-3 packet followed by 60 zero bytes of a second header, so exactly one packet
    // is handled before the end.
    Wire header;
    header.Add(KVFakeHeader(3).I32(8, 1));
    header.Bytes.resize(KV_FAKE_HEADER_SIZE + 60);
    Wire payload;
    // The frame header announces 64*64*4 bytes but the payload is one byte short.
    payload.Add(frame.ToHeader(64 * 64 * 4), Pattern(64 * 64 * 4 - 1, 3));
    Wire discard;
    // The header declares 100000 bytes but only 99999 follow, so the skip itself runs out.
    discard.Add(KVFakeHeader(14, 100000), Pattern(99999, 4));
    const Case cases[] = {
        {"inside a header", header.Bytes, 1, "(header) failed!\n"},
        {"inside a frame payload", payload.Bytes, 0, "(data) failed!\n"},
        {"inside a skipped payload", discard.Bytes, 0, "(data) failed!\n"},
    };
    for (const Case& c : cases) {
        for (const std::vector<size_t>& cut : kCuts) {
            SCOPED_TRACE(std::string(c.name) + ", " + CutName(cut));
            KVTestLog log;
            Run run;
            Feed(run, c.bytes, cut);
            EXPECT_EQ(run.Handled, c.handled);
            EXPECT_EQ(run.Reader.Remaining(), 0u);
            // A packet cut short never reaches the queue.
            EXPECT_EQ(run.Queue.Count(), 0u);
            EXPECT_TRUE(log.Contains(std::string("ProtocolPacketReceive ") + c.line));
        }
    }
}

} // namespace
