// Reads every packet the server sends on the display link and hands it on. When the link ends, the queue it
// fills is emptied: a new link starts with nothing of the last one.
#pragma once

#include "core/net/KVNetSocketStream.h"
#include "core/threads/JXTaskAsync.h"
#include "core/uibridge/KVObservableValue.h"

#include <cstdint>
#include <memory>
#include <string>

class KVQueueScreenUpdates;

// The compression of the last frame packet, published as its statistics text.
struct KVCompressionValue {
    uint32_t Type = 0;
    bool operator==(const KVCompressionValue&) const = default;
};
std::string KVObservableText(const KVCompressionValue& value);

class KVTaskLoopedNetReceiver : public JXTaskAsyncLooped {
public:
    static KVTaskLoopedNetReceiver& GetInstance();
    // Fills the given queue; the process-wide receiver fills the process-wide queue.
    explicit KVTaskLoopedNetReceiver(KVQueueScreenUpdates& queue);
    // Reads the link from reader instead of its own stream, which then stays unused.
    KVTaskLoopedNetReceiver(KVQueueScreenUpdates& queue, KVNetStreamReader& reader);
    KVTaskLoopedNetReceiver(const KVTaskLoopedNetReceiver&) = delete;
    KVTaskLoopedNetReceiver& operator=(const KVTaskLoopedNetReceiver&) = delete;

    bool OnEntry() override;
    // Reads and handles one packet; false ends the link.
    bool OnExecute() override;
    void OnExit() override;
    void RequestExit() override;

    KVNetSocketStream& NetSocketStreamGet() { return m_NetSocketStream; }
    KVObservableValue<uint64_t>& ReceivedPacketCount() { return m_ReceivedPacketCount; }
    KVObservableValue<KVCompressionValue>& LastCompression() { return m_LastCompression; }

private:
    bool PrivatePayloadDiscard(uint64_t byteCount);

    KVObservableValue<uint64_t> m_ReceivedPacketCount;
    KVObservableValue<KVCompressionValue> m_LastCompression;
    KVNetSocketStream m_NetSocketStream;
    KVNetStreamReader& m_Reader;
    KVQueueScreenUpdates& m_Queue;
    uint64_t m_Received = 0;
    // Payloads that nobody reads pass through here in chunks.
    std::unique_ptr<uint8_t[]> m_Discard;
};
