// The display-link receiver's packet loop over a stream from memory: header checks, payload caps,
// skipped payloads and the frame blocks it queues, until the stream ends or the link is dropped.
#include "core/frames/KVQueueScreenUpdates.h"
#include "core/log/KVLog.h"
#include "core/protocol/KVNetProtocol.h"
#include "core/session/KVNetClient.h"
#include "core/session/KVNetEvents.h"
#include "core/session/KVTaskLoopedNetReceiver.h"
#include "support/KVMemoryStreamReader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        // Rejections log a line each; keep the fuzzer's output readable.
        KVLogSinkSet([](const char*, size_t) {});
        KVNetEventSinkSet([](int32_t) {});
        // No link to answer pings on: the stopped queue refuses the replies at once.
        KVNetClient::GetInstance().m_TaskQueueNetTransmitter.Stop();
        return true;
    }();
    (void)ready;

    KVQueueScreenUpdates queue;
    KVMemoryStreamReader reader;
    reader.PieceAdd(data, size);
    KVTaskLoopedNetReceiver receiver(queue, reader);
    size_t handled = 0;
    while (receiver.OnExecute())
        ++handled;
    if (handled * KV_PACKET_HEADER_SIZE > size)
        __builtin_trap(); // a packet was handled without reading its header

    // Every queued block passed the frame checks and is a copy of the stream, in stream order.
    size_t from = 0;
    KVScreenUpdate item;
    while (queue.TakeFront(item)) {
        if (!item.Packet) {
            if (item.Marker != KV_SCREEN_UPDATE_RESYNC)
                __builtin_trap();
            continue;
        }
        const KVPacketHeader header = item.Packet->Header();
        if (header.HeaderType() != KV_PACKET_TYPE_FRAME_BUFFER || !KVNetProtocol::PacketValidate(header) ||
            !KVNetProtocol::FramePacketCheck(header) || item.Packet->PayloadSize() != header.ByteCount())
            __builtin_trap();
        const void* at = memmem(data + from, size - from, item.Packet->Data(), item.Packet->Size());
        if (at == nullptr)
            __builtin_trap();
        from = static_cast<size_t>(static_cast<const uint8_t*>(at) - data) + item.Packet->Size();
    }
    // Read before the link's end, which empties the queue.
    receiver.OnExit();
    return 0;
}
