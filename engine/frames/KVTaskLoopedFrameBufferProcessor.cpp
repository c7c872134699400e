/*
 * Runs as a looped task that waits on a data event signalled by the screen-update queue and drains
 * the queue each time it wakes. Each frame-buffer packet is validated and its size is passed to
 * the renderer. The packet then goes to one of four decoders, chosen by a running fragment counter
 * modulo the frame's fragment count, through that decoder's own single-worker task queue. When a
 * frame's last fragment is handed out, the thread waits for the pending decoders, presents, and
 * acknowledges every frame started since the last present. RequestExit sets an exit flag and event
 * to stop the loop; StartPrepare resets state before each run, and OnEntry and OnExit start and
 * stop the worker queues.
 */
#include "engine/frames/KVTaskLoopedFrameBufferProcessor.h"

#include "core/log/KVLog.h"
#include "core/protocol/KVNetProtocol.h"
#include "core/session/KVNetClient.h"
#include "core/threads/JXTaskGuard.h"
#include "core/threads/JXThreadBase.h"
#include "core/uibridge/KVUiManager.h"
#include "core/uibridge/KVUiMessages.h"
#include "engine/render/JXRendererD3DBase.h"
#include "platform/KVCpuCount.h"

#include <algorithm>
#include <numeric>

// The spin is 300 microseconds only when the usable cores outnumber the four decoders, which
// leaves one core for this thread; otherwise 0 turns spinning off.
std::chrono::microseconds KVFrameDecoderSpinGet() {
    return KVCpuCountUsable() > KV_FRAME_DECODER_COUNT ? std::chrono::microseconds(300)
                                                       : std::chrono::microseconds(0);
}

KVTaskLoopedFrameBufferProcessor::KVTaskLoopedFrameBufferProcessor(
    std::shared_ptr<JXRendererD3DBase> renderer, KVQueueScreenUpdates& queue,
    const KVDecoderOptions& decoderOptions)
    : m_Renderer(std::move(renderer)), m_Queue(queue),
      m_AckSink([](const KVPacketHeader& header) { KVNetClient::GetInstance().PacketSend(header); }),
      m_DisplayMessageSink([](int32_t message, uint64_t wParam, int64_t lParam) {
          KVUiManager::GetInstance().DispatchDisplayMessage(message, wParam, lParam);
      }) {
    // Every decoder shares the renderer and the same options, and each is paired by index with the
    // task queue of the same index.
    for (auto& decoder : m_Decoders)
        decoder = std::make_unique<KVTaskQueuedDecoder>(m_Renderer, decoderOptions);
}

KVTaskLoopedFrameBufferProcessor::~KVTaskLoopedFrameBufferProcessor() {
    // The receiver must not signal this event once it is gone.
    m_Queue.WakeEventClear(&m_DataEvent);
    // Stopping the worker queues here also covers a processor whose thread never reached OnExit.
    PrivateDecoderQueuesStop();
}

void KVTaskLoopedFrameBufferProcessor::StartPrepare() {
    // Without this reset, a restarted thread would find the exit flag and event still set and
    // return at once. The fragment and frame counts restart from a frame boundary.
    m_Exit.store(false);
    m_ExitEvent.Reset();
    m_FragmentCounter = 0;
    m_FramesStarted = 0;
    // Undoes the cancel that RequestExit applied, so Present waits for the picture again.
    if (m_Renderer)
        m_Renderer->PresentWaitCancel(false);
}

bool KVTaskLoopedFrameBufferProcessor::OnEntry() {
    KVLog(KV_LOG_FRAME_PROCESSOR, ">> KVTaskLoopedFrameBufferProcessor::OnEntry\n");
    // Every frame waits for this thread twice (its fragments handed out, then its end): it wakes as
    // promptly as the decoder workers do.
    JXThreadPriorityTimeCriticalSet();
    // Registers the data event before looking at the count, and items queued before registration
    // set it here, so the first wait does not block while work is waiting.
    m_Queue.WakeEventSet(&m_DataEvent);
    if (m_Queue.Count() > 0)
        m_DataEvent.Set();
    // Pending bits from an earlier run are dropped. If a queue fails to start, OnEntry returns
    // false and the queues after it stay unstarted.
    m_DecodersPending = 0;
    for (JXTaskQueue& queue : m_TaskQueueDecodeRender) {
        if (!queue.Start()) {
            KVLog(KV_LOG_ERROR,
                  "KVTaskLoopedFrameBufferProcessor::OnEntry failed! m_TaskQueueDecodeRender.Start\n");
            return false;
        }
    }
    return true;
}

void KVTaskLoopedFrameBufferProcessor::OnExit() {
    KVLog(KV_LOG_FRAME_PROCESSOR, "<< KVTaskLoopedFrameBufferProcessor::OnExit\n");
    PrivateDecoderQueuesStop();
}

void KVTaskLoopedFrameBufferProcessor::PrivateDecoderQueuesStop() {
    for (JXTaskQueue& queue : m_TaskQueueDecodeRender)
        queue.Stop();
}

void KVTaskLoopedFrameBufferProcessor::RequestExit() {
    KVLog(KV_LOG_FRAME_PROCESSOR, "KVTaskLoopedFrameBufferProcessor::RequestExit\n");
    // The flag is stored before the wake, so an item taken after the wake is dropped by
    // PrivateExecute's check.
    m_Exit.store(true);
    // A Present waiting for the picture returns at once: the UI thread that joins this thread paints it.
    if (m_Renderer)
        m_Renderer->PresentWaitCancel(true);
    m_ExitEvent.Set();
    // One wait serves both events: the exit event is looked at first once the data event wakes it.
    m_DataEvent.Set();
}

bool KVTaskLoopedFrameBufferProcessor::OnExecute() {
    bool result = true;
    JXTaskGuardedCall("KVTaskLoopedFrameBufferProcessor::OnExecute", [&] { result = PrivateExecute(); });
    // result starts true and turns false only when PrivateExecute returns false, which it does
    // only when the exit event is set.
    return result;
}

bool KVTaskLoopedFrameBufferProcessor::PrivateExecute() {
    const uint32_t r = m_DataEvent.Wait(JX_INFINITE);
    // The exit event is polled with a zero timeout right after the data wait, so exit takes
    // precedence over queued items.
    if (m_ExitEvent.Wait(0) == JX_WAIT_OBJECT_0)
        return false;
    // Any other wait result is logged, and the call returns true without draining the queue.
    if (r != JX_WAIT_OBJECT_0) {
        KVLog(KV_LOG_ERROR, "KVTaskLoopedFrameBufferProcessor::OnExecute failed! Unexpected dwWaitRet:%d\n",
              static_cast<int>(r));
        return true;
    }
    // The queue is drained until it is empty in one wake, so several items queued behind a single
    // signal are all handled.
    for (;;) {
        KVScreenUpdate item;
        // An item taken once the exit flag is set is dropped here.
        if (!m_Queue.TakeFront(item) || m_Exit.load())
            return true;
        if (item.Packet) {
            bool complete = false;
            uint32_t framesToAck = 0;
            PrivateOnScreenUpdateAvailable(std::move(item.Packet), complete, framesToAck);
            // Acknowledgements go out only when a frame completes. Frames started but cut short by
            // a resync are counted in m_FramesStarted, so they are acknowledged with the next
            // complete frame.
            if (complete) {
                const KVPacketHeader ack = KVNetProtocol::PacketCreateEmpty(KV_PACKET_TYPE_FRAME_ACK);
                for (uint32_t i = 0; i < framesToAck; ++i)
                    m_AckSink(ack);
            }
        } else if (item.Marker == KV_SCREEN_UPDATE_PRESENT) {
            m_Renderer->Present(0);
        } else if (item.Marker == KV_SCREEN_UPDATE_RESYNC) {
            // A resync restarts the fragment numbering, so the next packet goes to decoder 0 as a
            // frame's first fragment. m_FramesStarted is kept.
            m_FragmentCounter = 0;
        }
    }
}

void KVTaskLoopedFrameBufferProcessor::PrivateDecodersIdleWait() {
    // The decoder that took least time last is waited for first: once it has woken this thread, the others
    // mostly end while it still spins, and the frame's end costs no wake.
    std::array<uint32_t, KV_FRAME_DECODER_COUNT> order;
    std::iota(order.begin(), order.end(), 0u);
    // order starts as 0 to 3 and is sorted by each decoder's last decode time, ascending: times 5,
    // 2, 9, 4 give the order 1, 3, 0, 2.
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        return m_Decoders[a]->DecodeNsLastGet() < m_Decoders[b]->DecodeNsLastGet();
    });
    for (uint32_t i : order)
        m_TaskQueueDecodeRender[i].WaitIdle(JX_INFINITE);
    // Every queue is idle now, so all pending bits clear together.
    m_DecodersPending = 0;
}

void KVTaskLoopedFrameBufferProcessor::PrivateOnScreenUpdateAvailable(std::unique_ptr<KVPacketBuffer> packet,
                                                                      bool& complete, uint32_t& framesToAck) {
    KVLog(KV_LOG_TRACE, "KVTaskLoopedFrameBufferProcessor -> task submitted\n");
    const KVPacketHeader header = packet->Header();
    if (header.HeaderType() != KV_PACKET_TYPE_FRAME_BUFFER) {
        KVLog(KV_LOG_ERROR,
              "KVTaskLoopedFrameBufferProcessor::PrivateOnScreenUpdateAvailable failed! pHeader->HeaderType "
              "unknown "
              "%d\n",
              static_cast<int>(header.HeaderType()));
        return;
    }
    const KVPacketFrameBuffer frame = KVPacketFrameBuffer::Read(header);
    // The renderer allocates by this size.
    if (!KVNetProtocol::FrameBufferSizeValid(frame.Width, frame.Height)) {
        KVLog(KV_LOG_ERROR,
              "KVTaskLoopedFrameBufferProcessor::PrivateOnScreenUpdateAvailable failed! Frame buffer size "
              "%dx%d\n",
              frame.Width, frame.Height);
        return;
    }
    m_Renderer->FrameBufferSizeSet(static_cast<uint32_t>(frame.Width), static_cast<uint32_t>(frame.Height));
    if (frame.Width != m_Queue.LastWidth() || frame.Height != m_Queue.LastHeight()) {
        m_Queue.LastSizeSet(frame.Width, frame.Height);
        m_DisplayMessageSink(KV_MSG_RESOLUTION_CHANGED, static_cast<uint64_t>(int64_t{frame.Width}),
                             int64_t{frame.Height});
    }
    // A zero fragment count falls back to FragmentInfo: nonzero means four fragments and zero
    // means one. A negative count becomes a huge unsigned value, which the check below refuses.
    const uint32_t n = frame.FragmentCount != 0 ? static_cast<uint32_t>(int32_t{frame.FragmentCount})
                                                : (frame.FragmentInfo != 0 ? 4u : 1u);
    if (n > KV_FRAME_DECODER_COUNT) {
        KVLog(
            KV_LOG_ERROR,
            "KVTaskLoopedFrameBufferProcessor::PrivateOnScreenUpdateAvailable failed! pHeader->u.FrameBuffer."
            "FragmentCount unknown %d\n",
            static_cast<int>(frame.FragmentCount));
        return;
    }
    // With n = 4, counters 0 to 3 go to decoders 0 to 3, and counter 4 starts the next frame at
    // decoder 0.
    const uint32_t i = m_FragmentCounter % n;
    if (frame.CompressionType != KV_COMPRESSION_OFF && frame.CompressionType != KV_COMPRESSION_JPEG &&
        frame.CompressionType != KV_COMPRESSION_H264) {
        KVLog(
            KV_LOG_ERROR,
            "KVTaskLoopedFrameBufferProcessor::PrivateOnScreenUpdateAvailable failed! pHeader->u.FrameBuffer."
            "CompressionType unknown %d\n",
            static_cast<int>(frame.CompressionType));
        return;
    }
    // A resync or a new fragment count in mid-frame can come back to a decoder that is still at work.
    if ((m_DecodersPending & (1u << i)) != 0)
        PrivateDecodersIdleWait();
    KVTaskQueuedDecoder& decoder = *m_Decoders[i];
    // The decoder gets its index and its packet before the push, and its pending bit is set, so a
    // later reuse of the same index waits for it first.
    decoder.FragmentIndexSet(i);
    decoder.PacketSet(std::move(packet));
    m_DecodersPending |= 1u << i;
    m_TaskQueueDecodeRender[i].Push(&decoder, false);
    ++m_FragmentCounter;
    // Only a frame's first fragment counts as a started frame.
    if (i == 0)
        ++m_FramesStarted;
    // The last fragment closes the frame: every decoder is waited for before Present(n), so the
    // presented frame has all its fragments drawn.
    if (i == n - 1) {
        PrivateDecodersIdleWait();
        m_Renderer->Present(n);
        complete = true;
        framesToAck = m_FramesStarted;
        m_FramesStarted = 0;
    }
}
