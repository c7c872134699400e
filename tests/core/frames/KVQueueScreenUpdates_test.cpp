// test-labels: unit
#include "core/frames/KVQueueScreenUpdates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

std::unique_ptr<KVPacketBuffer> Packet(uint32_t tag, uint32_t payload) {
    KVPacketHeader h;
    h.HeaderTypeSet(KV_PACKET_TYPE_FRAME_BUFFER);
    h.ByteCountSet(payload);
    h.U(8)[0] = static_cast<uint8_t>(tag);
    auto p = KVPacketBuffer::Create(h);
    std::memset(p->Payload(), static_cast<int>(tag), p->PayloadSize());
    return p;
}

// Markers as themselves, packets as 100 + tag.
uint32_t Id(const KVScreenUpdate& u) {
    return u.Packet ? 100 + u.Packet->Data()[8] : static_cast<uint32_t>(u.Marker);
}

TEST(KVQueueScreenUpdates, PacketBufferHoldsHeaderThenPayload) {
    auto p = Packet(7, 300);
    EXPECT_EQ(p->Size(), 428u);
    EXPECT_EQ(p->Header().ByteCount(), 300u);
    EXPECT_EQ(p->Header().HeaderType(), 2u);
    EXPECT_EQ(p->Payload(), p->Data() + 128);
    EXPECT_EQ(p->Payload()[299], 7);
}

TEST(KVQueueScreenUpdates, FifoWithMarkersBeforeAnyWakeEvent) {
    KVQueueScreenUpdates q;
    q.Push(KV_SCREEN_UPDATE_RESYNC);
    q.Push(Packet(1, 16));
    q.Push(KV_SCREEN_UPDATE_PRESENT);
    q.Push(Packet(2, 0));
    q.Push(KV_SCREEN_UPDATE_RESYNC);
    q.Push(nullptr);                 // ignored
    q.Push(KV_SCREEN_UPDATE_PACKET); // not a marker: ignored

    // Only now a processor starts; the backlog waits for it.
    JXEvent wake(false, false);
    q.WakeEventSet(&wake);
    EXPECT_FALSE(wake.IsSet());

    std::vector<uint32_t> got;
    KVScreenUpdate u;
    while (q.TakeFront(u))
        got.push_back(Id(u));
    EXPECT_EQ(got, (std::vector<uint32_t>{2, 101, 1, 102, 2}));
    EXPECT_FALSE(q.TakeFront(u));

    q.Push(KV_SCREEN_UPDATE_RESYNC);
    EXPECT_EQ(wake.Wait(0), JX_WAIT_OBJECT_0);
    q.WakeEventSet(nullptr);
    q.Push(KV_SCREEN_UPDATE_RESYNC);
    EXPECT_EQ(wake.Wait(0), JX_WAIT_TIMEOUT);

    // A processor going away detaches its own event only, never a newer processor's.
    JXEvent newer(false, false);
    q.WakeEventSet(&newer);
    q.WakeEventClear(&wake);
    q.Push(KV_SCREEN_UPDATE_RESYNC);
    EXPECT_EQ(newer.Wait(0), JX_WAIT_OBJECT_0);
    q.WakeEventClear(&newer);
    q.Push(KV_SCREEN_UPDATE_RESYNC);
    EXPECT_EQ(newer.Wait(0), JX_WAIT_TIMEOUT);
}

TEST(KVQueueScreenUpdates, ClearAndDestroyFreeQueuedPackets) {
    // Leaks would show under the leak checker.
    KVQueueScreenUpdates q;
    q.Push(Packet(1, 1 << 20));
    q.Push(KV_SCREEN_UPDATE_RESYNC);
    q.Push(Packet(2, 64));
    q.Clear();
    EXPECT_EQ(q.Count(), 0u);

    auto destroyed = std::make_unique<KVQueueScreenUpdates>();
    destroyed->Push(Packet(3, 1 << 20));
    destroyed->Push(Packet(4, 0));
    EXPECT_EQ(destroyed->Count(), 2u);
    destroyed.reset();
}

TEST(KVQueueScreenUpdates, ProducerAndConsumerKeepOrder) {
    KVQueueScreenUpdates q;
    JXEvent wake(false, false);
    q.WakeEventSet(&wake);
    constexpr uint32_t kItems = 2000;
    std::thread producer([&] {
        for (uint32_t i = 0; i < kItems; ++i) {
            if (i % 3 == 0)
                q.Push(KV_SCREEN_UPDATE_RESYNC);
            else
                q.Push(Packet(i % 251, i % 64));
        }
    });
    uint32_t next = 0;
    while (next < kItems) {
        KVScreenUpdate u;
        if (!q.TakeFront(u)) {
            wake.Wait(JX_INFINITE);
            continue;
        }
        if (next % 3 == 0) {
            EXPECT_EQ(u.Marker, KV_SCREEN_UPDATE_RESYNC) << next;
        } else {
            ASSERT_TRUE(u.Packet) << next;
            EXPECT_EQ(u.Packet->Data()[8], next % 251) << next;
            EXPECT_EQ(u.Packet->PayloadSize(), next % 64) << next;
        }
        ++next;
    }
    producer.join();
    EXPECT_EQ(q.Count(), 0u);
}

TEST(KVQueueScreenUpdates, SingleInstanceAndLastSize) {
    KVQueueScreenUpdates& q = KVQueueScreenUpdates::GetInstance();
    // The instance outlives this test: leave its size as found, so a repeated run starts alike.
    struct SizeReset {
        KVQueueScreenUpdates& q;
        ~SizeReset() { q.LastSizeSet(0, 0); }
    } reset{q};
    EXPECT_EQ(&q, &KVQueueScreenUpdates::GetInstance());
    EXPECT_EQ(q.LastWidth(), 0);
    EXPECT_EQ(q.LastHeight(), 0);
    q.LastSizeSet(1920, 1080);
    EXPECT_EQ(q.LastWidth(), 1920);
    EXPECT_EQ(q.LastHeight(), 1080);
    q.Push(Packet(1, 10)); // freed at process exit
}

} // namespace
