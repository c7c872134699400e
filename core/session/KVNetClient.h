// The client session: the worker threads and queues of the display and audio links.
#pragma once

#include "core/net/KVNetSocketStream.h"
#include "core/protocol/KVPacketHeader.h"
#include "core/session/KVAudioOutput.h"
#include "core/session/KVReconnectPacing.h"
#include "core/session/KVTaskLoopedNetAudioReceiverRenderer.h"
#include "core/threads/JXTaskQueue.h"
#include "core/threads/JXThreadTaskLoop.h"
#include "platform/JXEvent.h"
#include "platform/KVSecret.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KVNetClient {
public:
    // The screen size in raw pixels, read on the UI thread; false when unknown.
    using NativeSizeSource = std::function<bool(uint32_t& width, uint32_t& height)>;
    // For tests: called on the connect worker with the pause a retry is about to take; returns the pause
    // to take instead.
    using ReconnectPauseHook = std::function<uint32_t(uint32_t pauseMs)>;
    // For tests: called on the connect worker once an encrypted link's key went to the store, before the
    // session keeps it.
    using KeyStoredHook = std::function<void()>;

    static KVNetClient& GetInstance();
    KVNetClient();
    KVNetClient(const KVNetClient&) = delete;
    KVNetClient& operator=(const KVNetClient&) = delete;
    virtual ~KVNetClient();

    // Starts the transmit queue and queues the connect task; the outcome arrives as event 3, 4 or 5.
    // A connect the user asked for starts the retry pacing over.
    void Connect(uint32_t ip, const KVSecret& password);
    // The same for a retry, which first waits out the pacing's next pause on the connect worker.
    void Reconnect(uint32_t ip, const KVSecret& password);
    // Ends a retry's pause at once (Disconnect, teardown); that attempt then reports event 5 without
    // connecting. The next Connect or Reconnect re-arms.
    void ConnectAbort();
    // Once connected: starts the receiver and queues the connect request.
    bool Start(const std::string& instanceId);
    // An acknowledgement or other header on the display link.
    void PacketSend(const KVPacketHeader& header);
    // Queues the header on the link that the queue serves; flush drops what still waits there.
    bool PacketTransmit(const KVPacketHeader& header, JXTaskQueue& queue, bool flush);
    // Queues the answer to a ping on the display link, unless the last answer still waits to be sent:
    // a server that pings and never reads would otherwise grow the queue without end. False when held
    // back.
    bool PingReplyTransmit();
    // UI thread: opens the audio link when the server offers audio (its flags in the server tree) and
    // the device has speakers; the rest runs on the audio transmit queue and the caller does not wait.
    // Refused while an earlier audio link is still opening or up. An encrypted display link's key is used
    // in place of the password given, so audio is never plain beside it.
    void AudioConnect(uint32_t ip, const std::string& instanceId, const KVSecret& password);
    // Any thread: ends the audio link, also one still opening, and returns at once. Device work still
    // under way (the speaker check, opening playback) finishes on its own thread and is discarded; the
    // next link's connect waits for it there.
    void AudioDisconnect();
    // The key of the encrypted display link to ip that this session opened last, kept in memory only (the
    // store may have failed to keep it); empty when that link was plain or there is none.
    KVSecret SessionKeyGet(uint32_t ip);
    // Forgets that key; the end of a session.
    void SessionKeyWipe();
    // Ends both links and joins every thread; the last call before the process ends.
    void Shutdown();

    // The address the last Connect was given, whether it connected or not (0 before any).
    uint32_t LastTargetGet() const { return m_LastTarget.load(); }

    void NativeSizeSourceSet(NativeSizeSource source);
    // What the audio link plays through; the application installs the engine's renderer. Without one,
    // the speaker check fails and no audio link opens.
    void AudioOutputSet(std::shared_ptr<KVAudioOutput> output);
    std::shared_ptr<KVAudioOutput> AudioOutputGet();
    void ReconnectPauseHookSet(ReconnectPauseHook hook);
    void KeyStoredHookSet(KeyStoredHook hook);
    // The stream of the link that a queue serves.
    KVNetSocketStream& NetSocketStreamOf(const JXTaskQueue& queue);

    JXThreadTaskLoop m_ThreadTaskLoopNetReceiver;
    JXTaskQueue m_TaskQueueNetTransmitter{1};
    JXThreadTaskLoop m_ThreadTaskLoopNetAudioReceiver;
    JXTaskQueue m_TaskQueueNetAudioTransmitter{1};
    KVNetSocketStream m_AudioNetSocketStream;
    KVTaskLoopedNetAudioReceiverRenderer m_TaskLoopedNetAudioReceiverRenderer{*this, m_AudioNetSocketStream};
    std::atomic<uint8_t> m_AudioConnected{0};

private:
    friend class KVTaskQueuedNetConnect;
    friend class KVTaskQueuedNetAudioConnect;
    friend class KVTaskLoopedNetAudioReceiverRenderer;

    // The audio link with this id has ended or its connect gave up: unless AudioDisconnect already let go
    // of it, nothing of it is left to disconnect, and the next AudioConnect may begin.
    void PrivateAudioLinkEnded(uint64_t linkId);
    // Under m_AudioLock: no link is current, connected or holds a key.
    void PrivateAudioLinkClear();
    // The connect task of this link, before its first step: false when the link was let go meanwhile
    // (its work is then discarded); else the stream is armed, and a disconnect's Close aborts it from now.
    bool PrivateAudioLinkArm(uint64_t linkId);
    bool PrivateAudioLinkIsCurrent(uint64_t linkId);
    // The connect task of this link, right before it connects: hands over the link's key (empty for a
    // plain link); false, with no key, when the link was let go meanwhile.
    bool PrivateAudioLinkKeyTake(uint64_t linkId, KVSecret& key);
    // The connect task's last step: starts the receive thread unless the link was let go meanwhile.
    bool PrivateAudioReceiverStart(uint64_t linkId);
    // The receive thread once playback started: marks audio as streaming, unless the link was let go.
    bool PrivateAudioStreamingBegin(uint64_t linkId);
    // The connect task of an encrypted display link.
    void PrivateSessionKeySet(uint32_t ip, KVSecret key);

    void PrivateConnect(uint32_t ip, const KVSecret& password, uint32_t pauseMs);
    // A hook, source or output, copied under m_HooksLock so that it is called without the lock.
    template <typename T>
    T PrivateHookGet(const T& hook) {
        std::lock_guard<std::mutex> lock(m_HooksLock);
        return hook;
    }
    // False when ConnectAbort ended the pause (or came before it).
    bool PrivateReconnectPause(uint32_t pauseMs);
    // True when this failure differs from the last attempt's, so it is worth a log line; 0 is success.
    bool PrivateConnectOutcomeChanged(int outcome) { return m_ConnectOutcome.exchange(outcome) != outcome; }
    bool PrivateResolutionListGet(std::vector<uint32_t>& widths, std::vector<uint32_t>& heights);

    std::atomic<uint32_t> m_LastTarget{0};
    // Set while a ping reply waits in the transmit queue; its task clears it when it starts or is dropped.
    std::atomic<bool> m_PingReplyWaiting{false};
    // Held-back replies are logged once per link.
    std::atomic<bool> m_PingReplyHeldBackLogged{false};
    std::mutex m_HooksLock;
    NativeSizeSource m_NativeSizeSource;
    std::shared_ptr<KVAudioOutput> m_AudioOutput;
    // Guards the two ids below; held only briefly, never across a wait for a thread or the device.
    std::mutex m_AudioLock;
    // The link of an accepted AudioConnect until AudioDisconnect lets go of it or it ends by itself; 0
    // while there is none. Work of any other link is stale and discarded. Two links never overlap on the
    // one audio stream: their connects run in turn on the audio queue, each after the last link's thread.
    uint64_t m_AudioLinkCurrent = 0;
    uint64_t m_AudioLinkLast = 0;
    // The current link's key until its connect task takes it; wiped when the link is let go first.
    KVSecret m_AudioLinkKey;
    std::mutex m_SessionKeyLock;
    KVSecret m_SessionKey;
    uint32_t m_SessionKeyIp = 0;
    ReconnectPauseHook m_ReconnectPauseHook;
    KeyStoredHook m_KeyStoredHook;
    KVReconnectPacing m_ReconnectPacing;
    JXEvent m_ConnectAbort{true, false};
    // What the last connect attempt ended with: 0 success, else the step that failed.
    std::atomic<int> m_ConnectOutcome{0};
};

// Opens the display link: TCP, then TLS when a password is given.
class KVTaskQueuedNetConnect : public JXTaskAsyncBase {
public:
    KVTaskQueuedNetConnect(uint32_t ip, KVSecret password, uint32_t pauseMs = 0)
        : m_Ip(ip), m_Password(std::move(password)), m_PauseMs(pauseMs) {}
    bool OnExecute() override;
    void OnFinished() override;

private:
    uint32_t m_Ip;
    KVSecret m_Password;
    uint32_t m_PauseMs;
    bool m_Executed = false;
};

// Writes one packet: a header, or a whole packet in a buffer of its own.
class KVTaskQueuedNetTransmit : public JXTaskAsyncBase {
public:
    KVTaskQueuedNetTransmit(KVNetSocketStream& stream, const KVPacketHeader& header)
        : m_NetSocketStream(stream), m_PacketHeader(header) {
        ++s_PendingCount;
    }
    KVTaskQueuedNetTransmit(KVNetSocketStream& stream, std::vector<uint8_t> packet)
        : m_NetSocketStream(stream), m_Packet(std::move(packet)) {
        ++s_PendingCount;
    }
    // Clears waiting once the header leaves the queue, sent or dropped.
    KVTaskQueuedNetTransmit(KVNetSocketStream& stream, const KVPacketHeader& header,
                            std::atomic<bool>& waiting)
        : m_NetSocketStream(stream), m_PacketHeader(header), m_Waiting(&waiting) {
        ++s_PendingCount;
    }
    ~KVTaskQueuedNetTransmit() override { --s_PendingCount; }
    bool OnExecute() override;
    void OnFinished() override;

    // Transmit tasks made and not yet finished, on both links together.
    static uint64_t PendingCountGet() { return s_PendingCount.load(); }

private:
    static inline std::atomic<uint64_t> s_PendingCount{0};

    KVNetSocketStream& m_NetSocketStream;
    KVPacketHeader m_PacketHeader{};
    std::vector<uint8_t> m_Packet;
    std::atomic<bool>* m_Waiting = nullptr;
};
