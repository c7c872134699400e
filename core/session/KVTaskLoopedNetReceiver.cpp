/*
 * Runs the display link's receive loop: each OnExecute reads one fixed-size header, checks it,
 * then acts by packet type. Ping and visibility packets are handled from the header alone,
 * frame-buffer packets are read whole into a buffer and pushed onto the screen update queue, and
 * any other payload is read and dropped in chunks. Every header read bumps the published packet
 * count, and each queued frame publishes its compression type. RequestExit only closes the socket
 * stream, while OnExit also empties the queue and posts the reconnect event.
 */
#include "core/session/KVTaskLoopedNetReceiver.h"

#include "core/frames/KVQueueScreenUpdates.h"
#include "core/fstm/KVFstm.h"
#include "core/log/KVLog.h"
#include "core/protocol/KVNetProtocol.h"
#include "core/protocol/KVPacketBuffer.h"
#include "core/session/KVNetClient.h"
#include "core/session/KVNetEvents.h"
#include "core/threads/JXThreadBase.h"

#include <algorithm>

namespace {
// 64 KiB scratch size, so a header announcing any payload size never leads to a larger allocation.
constexpr uint32_t KV_DISCARD_CHUNK = 64 * 1024;
}

// The statistics text comes from the compression type alone.
std::string KVObservableText(const KVCompressionValue& value) {
    return KVUtilCompressionTypeTextGet(value.Type);
}

KVTaskLoopedNetReceiver& KVTaskLoopedNetReceiver::GetInstance() {
    // Built on first call and bound to the process-wide screen update queue.
    static KVTaskLoopedNetReceiver receiver(KVQueueScreenUpdates::GetInstance());
    return receiver;
}

// Reads from its own stream, the same one NetSocketStreamGet exposes and OnExit and RequestExit
// close.
KVTaskLoopedNetReceiver::KVTaskLoopedNetReceiver(KVQueueScreenUpdates& queue)
    : m_Reader(m_NetSocketStream), m_Queue(queue), m_Discard(new uint8_t[KV_DISCARD_CHUNK]) {}

KVTaskLoopedNetReceiver::KVTaskLoopedNetReceiver(KVQueueScreenUpdates& queue, KVNetStreamReader& reader)
    : m_Reader(reader), m_Queue(queue), m_Discard(new uint8_t[KV_DISCARD_CHUNK]) {}

bool KVTaskLoopedNetReceiver::OnEntry() {
    KVLog(KV_LOG_TASK, ">> KVTaskLoopedNetReceiver::OnEntry\n");
    JXThreadPriorityTimeCriticalSet();
    return true;
}

bool KVTaskLoopedNetReceiver::OnExecute() {
    uint8_t raw[KV_PACKET_HEADER_SIZE];
    // Exactly one header's bytes. A failed read ends the link, because the stream position is then
    // unknown.
    if (!m_Reader.ReceiveTcpStream(raw, sizeof(raw))) {
        KVLog(KV_LOG_ERROR, "KVTaskLoopedNetReceiver::OnExecute ProtocolPacketReceive (header) failed!\n");
        return false;
    }
    // Invalid and skipped packets are counted too, since the count is taken before any check.
    m_ReceivedPacketCount.Set(++m_Received);

    const KVPacketHeader header = KVPacketHeader::FromBytes(raw);
    // For example, an invalid header announcing 12 payload bytes returns false and ends the link,
    // because those bytes were never read.
    if (!KVNetProtocol::PacketValidate(header)) {
        KVLog(KV_LOG_ERROR,
              "KVTaskLoopedNetReceiver::OnExecute ProtocolPacketReceive header validation failed!\n");
        // Without a payload the stream is still at a packet boundary.
        return header.ByteCount() == 0;
    }

    const uint32_t type = header.HeaderType();
    switch (type) {
    case KV_PACKET_TYPE_PING:
        // The marker first: once the server has the reply, the marker is already queued.
        m_Queue.Push(KV_SCREEN_UPDATE_RESYNC);
        // Every ping queues the marker, but only a request gets a reply.
        if (KVPacketPing::Read(header).PingKind == KV_PING_REQUEST)
            KVNetClient::GetInstance().PingReplyTransmit();
        return true;
    case KV_PACKET_TYPE_DISPLAY_VISIBILITY:
        // Any nonzero IsVisible counts as visible.
        KVNetEventPost(KVPacketVisibility::Read(header).IsVisible > 0
                           ? KV_FSTM_EVENT_SERVER_DISPLAY_VISIBILITY_ON
                           : KV_FSTM_EVENT_SERVER_DISPLAY_VISIBILITY_OFF);
        return true;
    case KV_PACKET_TYPE_FRAME_BUFFER:
        // The frame buffer is the only type that leaves the switch; it is handled below.
        break;
    default:
        // Nothing here reads these payloads: skip them without holding them, whatever they announce.
        if (!PrivatePayloadDiscard(header.ByteCount())) {
            KVLog(KV_LOG_ERROR, "KVTaskLoopedNetReceiver::OnExecute ProtocolPacketReceive (data) failed!\n");
            return false;
        }
        return true;
    }

    // The frame processor gets header and payload in one block; its size is bounded by the frame first.
    if (!KVNetProtocol::FramePacketCheck(header)) {
        KVLog(KV_LOG_ERROR,
              "KVTaskLoopedNetReceiver::OnExecute ProtocolPacketReceive header validation failed!\n");
        return header.ByteCount() == 0;
    }
    // Sized from the header. Null means no memory, and the link ends because the payload is still
    // unread.
    std::unique_ptr<KVPacketBuffer> packet = KVPacketBuffer::Create(header);
    if (!packet) {
        KVLog(KV_LOG_ERROR, "KVTaskLoopedNetReceiver::OnExecute failed! No memory\n");
        return false;
    }
    // A frame with no payload skips the read but is still queued.
    if (packet->PayloadSize() != 0 &&
        !m_Reader.ReceiveTcpStream(packet->Payload(), static_cast<uint32_t>(packet->PayloadSize()))) {
        KVLog(KV_LOG_ERROR, "KVTaskLoopedNetReceiver::OnExecute ProtocolPacketReceive (data) failed!\n");
        return false;
    }
    // Recorded only after the whole payload arrived, so a frame cut short never changes the
    // published compression.
    m_LastCompression.Set(KVCompressionValue{KVPacketFrameBuffer::Read(header).CompressionType});
    // The queue takes ownership; the next packet gets a fresh buffer.
    m_Queue.Push(std::move(packet));
    return true;
}

// Reads at most one chunk at a time. For example, 150000 bytes go as 65536, 65536 and then 18928;
// any failed read stops the loop and returns false.
bool KVTaskLoopedNetReceiver::PrivatePayloadDiscard(uint64_t byteCount) {
    while (byteCount > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(byteCount, KV_DISCARD_CHUNK));
        if (!m_Reader.ReceiveTcpStream(m_Discard.get(), n))
            return false;
        byteCount -= n;
    }
    return true;
}

void KVTaskLoopedNetReceiver::OnExit() {
    KVLog(KV_LOG_TASK, "<< KVTaskLoopedNetReceiver::OnExit\n");
    m_NetSocketStream.Close();
    // What this link queued is not for the next one, which may go to another server.
    m_Queue.Clear();
    KVNetEventPost(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON);
}

void KVTaskLoopedNetReceiver::RequestExit() {
    KVLog(KV_LOG_TASK, "KVTaskLoopedNetReceiver::RequestExit\n");
    // Only closes the stream; clearing the queue and posting the reconnect event are left to
    // OnExit.
    m_NetSocketStream.Close();
}
