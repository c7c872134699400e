// Empties the screen-update queue on its own thread: spreads the fragments of each frame over four
// decoder tasks that run in parallel, presents each frame once all its fragments are drawn, and
// acknowledges to the server one frame for every frame started.
#pragma once

#include "core/frames/KVQueueScreenUpdates.h"
#include "core/protocol/KVPacketHeader.h"
#include "core/threads/JXTaskAsync.h"
#include "core/threads/JXTaskQueue.h"
#include "engine/frames/KVTaskQueuedDecoder.h"
#include "platform/JXEvent.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class JXRendererD3DBase;

inline constexpr uint32_t KV_FRAME_DECODER_COUNT = 4;
// How long a decoder's worker that has drawn its fragment looks for the next, and the processor for the end
// of a decoder's fragment, before they sleep: the next frame's fragment mostly comes sooner, and waking a
// sleeping thread costs a large share of a fragment. Long enough for the slowest fragment's worker to see
// the next frame's fragment while the processor presents, acknowledges and hands the others over, each of
// those hand-overs a wake. None where the cores this process may use (its affinity mask, its control group's
// quota) are too few to leave one to the processor's thread while the workers spin.
std::chrono::microseconds KVFrameDecoderSpinGet();

class KVTaskLoopedFrameBufferProcessor : public JXTaskAsyncLooped {
public:
    // Where acknowledgements and display messages go; by default the client session and the UI bridge.
    using AckSink = std::function<void(const KVPacketHeader& header)>;
    using DisplayMessageSink = std::function<void(int32_t message, uint64_t wParam, int64_t lParam)>;

    explicit KVTaskLoopedFrameBufferProcessor(
        std::shared_ptr<JXRendererD3DBase> renderer,
        KVQueueScreenUpdates& queue = KVQueueScreenUpdates::GetInstance(),
        const KVDecoderOptions& decoderOptions = {});
    // The processor's thread has ended (or never ran).
    ~KVTaskLoopedFrameBufferProcessor() override;
    KVTaskLoopedFrameBufferProcessor(const KVTaskLoopedFrameBufferProcessor&) = delete;
    KVTaskLoopedFrameBufferProcessor& operator=(const KVTaskLoopedFrameBufferProcessor&) = delete;

    bool OnEntry() override;
    bool OnExecute() override;
    void OnExit() override;
    // Any thread.
    void RequestExit() override;

    // Before each start of the thread: clears the exit flag, the fragment counter and the frames-started
    // count.
    void StartPrepare();
    // Set before the thread starts.
    void AckSinkSet(AckSink sink) { m_AckSink = std::move(sink); }
    void DisplayMessageSinkSet(DisplayMessageSink sink) { m_DisplayMessageSink = std::move(sink); }

    const KVTaskQueuedDecoder& DecoderGet(uint32_t index) const { return *m_Decoders[index]; }

private:
    bool PrivateExecute();
    void PrivateOnScreenUpdateAvailable(std::unique_ptr<KVPacketBuffer> packet, bool& complete,
                                        uint32_t& framesToAck);
    // Waits until every decoder task pushed so far has finished.
    void PrivateDecodersIdleWait();
    void PrivateDecoderQueuesStop();

    JXEvent m_ExitEvent{false, false};
    JXEvent m_DataEvent{false, false};
    // Written by the UI thread, read by the processor's thread.
    std::atomic<bool> m_Exit{false};
    std::shared_ptr<JXRendererD3DBase> m_Renderer;
    KVQueueScreenUpdates& m_Queue;
    std::array<std::unique_ptr<KVTaskQueuedDecoder>, KV_FRAME_DECODER_COUNT> m_Decoders;
    // Read once: each read parses the control group's files.
    const std::chrono::microseconds m_DecoderSpin = KVFrameDecoderSpinGet();
    // One worker per decoder: a fragment goes to the thread whose caches still hold its decoder's pictures,
    // and handing it over wakes nobody else.
    std::array<JXTaskQueue, KV_FRAME_DECODER_COUNT> m_TaskQueueDecodeRender{
        JXTaskQueue(1, m_DecoderSpin), JXTaskQueue(1, m_DecoderSpin), JXTaskQueue(1, m_DecoderSpin),
        JXTaskQueue(1, m_DecoderSpin)};
    uint32_t m_FragmentCounter = 0;
    uint32_t m_FramesStarted = 0;
    // One bit per decoder pushed since the last wait for idle: such a decoder may still be busy.
    uint32_t m_DecodersPending = 0;
    AckSink m_AckSink;
    DisplayMessageSink m_DisplayMessageSink;
};
