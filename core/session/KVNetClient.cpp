#include "core/session/KVNetClient.h"

#include "core/discovery/KVDiscoveryEntry.h"
#include "core/fstm/KVFstm.h"
#include "core/log/KVLog.h"
#include "core/protocol/KVConnectRequest.h"
#include "core/protocol/KVNetProtocol.h"
#include "core/session/KVNetEvents.h"
#include "core/session/KVTaskLoopedNetReceiver.h"
#include "core/session/KVTaskQueuedNetAudioConnect.h"
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiManager.h"
#include "core/uibridge/KVUiScreen.h"
#include "core/util/KVUtilIpKey.h"
#include "platform/JXEvent.h"

#include <unistd.h>

namespace {
// How a connect attempt ended; a failure is logged when it differs from the last attempt's.
enum KV_CONNECT_OUTCOME : int {
    KV_CONNECT_OUTCOME_CONNECTED = 0,
    KV_CONNECT_OUTCOME_TCP_FAILED = 1,
    KV_CONNECT_OUTCOME_TLS_FAILED = 2,
    KV_CONNECT_OUTCOME_NO_ADDRESS = 3,
};
} // namespace

KVNetClient& KVNetClient::GetInstance() {
    static KVNetClient client;
    return client;
}

KVNetClient::KVNetClient() : m_NativeSizeSource(KVUiScreenRawSizeGet) {}

KVNetClient::~KVNetClient() = default;

void KVNetClient::Connect(uint32_t ip, const KVSecret& password) {
    m_ReconnectPacing.Reset();
    PrivateConnect(ip, password, 0);
}

void KVNetClient::Reconnect(uint32_t ip, const KVSecret& password) {
    PrivateConnect(ip, password, m_ReconnectPacing.Next());
}

void KVNetClient::ConnectAbort() {
    m_ConnectAbort.Set();
}

bool KVNetClient::PrivateReconnectPause(uint32_t pauseMs) {
    if (pauseMs != 0) {
        const ReconnectPauseHook hook = PrivateHookGet(m_ReconnectPauseHook);
        if (hook)
            pauseMs = hook(pauseMs);
    }
    return m_ConnectAbort.Wait(pauseMs) != JX_WAIT_OBJECT_0;
}

void KVNetClient::PrivateConnect(uint32_t ip, const KVSecret& password, uint32_t pauseMs) {
    m_LastTarget.store(ip);
    m_ConnectAbort.Reset();
    m_PingReplyHeldBackLogged.store(false);
    // The previous link's receiver closes the stream on its way out (it was asked to before any
    // connect): let it finish, so that close cannot hit the new connection.
    m_ThreadTaskLoopNetReceiver.Wait(JX_INFINITE);
    // From here on only a Close made by a later teardown aborts the connect.
    KVTaskLoopedNetReceiver::GetInstance().NetSocketStreamGet().Reopen();
    if (!m_TaskQueueNetTransmitter.Start()) {
        KVLog(KV_LOG_ERROR, "KVNetClient::Connect m_TaskQueueNetTransmitter.Start failed!\n");
        KVNetEventPost(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON);
        return;
    }
    m_TaskQueueNetTransmitter.Push(new KVTaskQueuedNetConnect(ip, password, pauseMs), false);
}

bool KVNetClient::PrivateResolutionListGet(std::vector<uint32_t>& widths, std::vector<uint32_t>& heights) {
    if (KVSettings::NativeResolutionEnabledGet()) {
        uint32_t w = 0, h = 0;
        const NativeSizeSource source = PrivateHookGet(m_NativeSizeSource);
        if (source && source(w, h) && w != 0 && h != 0) {
            widths.push_back(w);
            heights.push_back(h);
        }
    }
    if (KVSettings::CustomResolutionEnabledGet()) {
        const uint32_t w = KVSettings::CustomResolutionWidthGet();
        const uint32_t h = KVSettings::CustomResolutionHeightGet();
        if (w != 0 && h != 0) {
            widths.push_back(w);
            heights.push_back(h);
        }
    }
    return !widths.empty();
}

bool KVNetClient::Start(const std::string& instanceId) {
    std::vector<uint32_t> widths, heights;
    if (!PrivateResolutionListGet(widths, heights)) {
        KVLog(KV_LOG_ERROR,
              "KVNetClient::Start failed! 0 == ResolutionListCount (this should never happen)\n");
        KVNetEventPost(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON);
        return false;
    }
    if (!m_ThreadTaskLoopNetReceiver.Start(&KVTaskLoopedNetReceiver::GetInstance())) {
        KVLog(KV_LOG_ERROR, "KVNetClient::Start m_ThreadTaskLoopNetReceiver.Start failed!\n");
        KVNetEventPost(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON);
        return false;
    }
    std::unique_ptr<KVConnectRequest> request = KVNetProtocol::PacketCreateConnectRequest(
        instanceId, static_cast<int>(widths.size()), widths.data(), heights.data());
    if (!request) {
        KVLog(KV_LOG_ERROR, "KVNetClient::Start failed! PacketCreateConnectRequest\n");
        KVNetEventPost(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON);
        return false;
    }
    std::vector<uint8_t> packet(request->Data(), request->Data() + request->Size());
    m_TaskQueueNetTransmitter.Push(
        new KVTaskQueuedNetTransmit(KVTaskLoopedNetReceiver::GetInstance().NetSocketStreamGet(),
                                    std::move(packet)),
        false);
    return true;
}

void KVNetClient::PacketSend(const KVPacketHeader& header) {
    PacketTransmit(header, m_TaskQueueNetTransmitter, false);
}

bool KVNetClient::PacketTransmit(const KVPacketHeader& header, JXTaskQueue& queue, bool flush) {
    queue.Push(new KVTaskQueuedNetTransmit(NetSocketStreamOf(queue), header), flush);
    return true;
}

bool KVNetClient::PingReplyTransmit() {
    if (m_PingReplyWaiting.exchange(true)) {
        if (!m_PingReplyHeldBackLogged.exchange(true))
            KVLog(KV_LOG_ERROR,
                  "KVNetClient::PingReplyTransmit ping reply held back! The last one is still queued\n");
        return false;
    }
    m_TaskQueueNetTransmitter.Push(new KVTaskQueuedNetTransmit(NetSocketStreamOf(m_TaskQueueNetTransmitter),
                                                               KVNetProtocol::PacketCreatePingReply(),
                                                               m_PingReplyWaiting),
                                   false);
    return true;
}

KVNetSocketStream& KVNetClient::NetSocketStreamOf(const JXTaskQueue& queue) {
    if (&queue == &m_TaskQueueNetAudioTransmitter)
        return m_AudioNetSocketStream;
    return KVTaskLoopedNetReceiver::GetInstance().NetSocketStreamGet();
}

void KVNetClient::AudioConnect(uint32_t ip, const std::string& instanceId, const KVSecret& password) {
    KVLog(KV_LOG_AUDIO, "KVNetClient::AudioConnect\n");
    // An address the server tree does not hold leaves the flags 0.
    uint32_t flags = 0;
    (void)KVUiManager::GetInstance().ServerFlagsGet(ip, flags);
    if ((flags & KV_SERVER_FLAG_AUDIO) == 0) {
        KVLog(KV_LOG_ERROR, "KVNetClient::AudioConnect failed! Server does not support Audio feature\n");
        return;
    }
    // The display link's own key, also when the store could not keep it: beside an encrypted display
    // link the audio link is never plain.
    KVSecret key = SessionKeyGet(ip);
    if (key.empty())
        key = password;
    uint64_t linkId = 0;
    {
        std::lock_guard<std::mutex> lock(m_AudioLock);
        if (m_AudioLinkCurrent != 0) {
            KVLog(KV_LOG_ERROR, "KVNetClient::AudioConnect failed! Audio link already open\n");
            return;
        }
        // No link is left at this point, whatever the last one left behind.
        m_AudioConnected.store(0);
        linkId = m_AudioLinkCurrent = ++m_AudioLinkLast;
        m_AudioLinkKey = std::move(key);
        // The queue stays up from link to link: its worker takes every connect in turn, after the
        // device work of the link before, and never on this thread.
        if (!m_TaskQueueNetAudioTransmitter.IsRunning() && !m_TaskQueueNetAudioTransmitter.Start()) {
            KVLog(KV_LOG_ERROR, "KVNetClient::AudioConnect m_TaskQueueNetAudioTransmitter.Start failed!\n");
            PrivateAudioLinkClear();
            return;
        }
    }
    // Outside the lock: a refused push finishes the task here, which takes the lock.
    m_TaskQueueNetAudioTransmitter.Push(
        new KVTaskQueuedNetAudioConnect(*this, linkId, ip, instanceId, m_TaskLoopedNetAudioReceiverRenderer),
        false);
}

void KVNetClient::AudioDisconnect() {
    // The server ended audio: the receive thread ends its own link, never one opened after it.
    const bool receiveThread =
        m_ThreadTaskLoopNetAudioReceiver.ThreadIdGet() == static_cast<uint32_t>(::gettid());
    std::lock_guard<std::mutex> lock(m_AudioLock);
    if (m_AudioLinkCurrent == 0 && m_AudioConnected.load() == 0)
        return;
    if (receiveThread && m_AudioLinkCurrent != m_TaskLoopedNetAudioReceiverRenderer.LinkIdGet())
        return;
    KVLog(KV_LOG_AUDIO, ">> KVNetClient::AudioDisconnect\n");
    PrivateAudioLinkClear();
    // Audio ends for the pages now, not once the device has let go: a switch turned on again at once
    // opens a new link.
    KVSettings::AudioStreamingIsActive(false);
    // Only a link that is still read from gets a goodbye (also from the receive thread itself, when the
    // server ended audio); a link still opening is closed, which aborts its connect or handshake.
    if (JXTaskAsyncLooped* task = m_ThreadTaskLoopNetAudioReceiver.TaskGet())
        task->RequestExit();
    else
        m_AudioNetSocketStream.Close();
    KVLog(KV_LOG_AUDIO, "<< KVNetClient::AudioDisconnect\n");
}

void KVNetClient::PrivateAudioLinkEnded(uint64_t linkId) {
    std::lock_guard<std::mutex> lock(m_AudioLock);
    if (m_AudioLinkCurrent != linkId)
        return;
    PrivateAudioLinkClear();
}

void KVNetClient::PrivateAudioLinkClear() {
    m_AudioLinkCurrent = 0;
    m_AudioLinkKey.Clear();
    m_AudioConnected.store(0);
}

bool KVNetClient::PrivateAudioLinkArm(uint64_t linkId) {
    std::lock_guard<std::mutex> lock(m_AudioLock);
    if (m_AudioLinkCurrent != linkId)
        return false;
    m_AudioNetSocketStream.Reopen();
    return true;
}

bool KVNetClient::PrivateAudioLinkIsCurrent(uint64_t linkId) {
    std::lock_guard<std::mutex> lock(m_AudioLock);
    return m_AudioLinkCurrent == linkId;
}

bool KVNetClient::PrivateAudioLinkKeyTake(uint64_t linkId, KVSecret& key) {
    std::lock_guard<std::mutex> lock(m_AudioLock);
    if (m_AudioLinkCurrent != linkId)
        return false;
    key = std::move(m_AudioLinkKey);
    return true;
}

bool KVNetClient::PrivateAudioReceiverStart(uint64_t linkId) {
    std::lock_guard<std::mutex> lock(m_AudioLock);
    if (m_AudioLinkCurrent != linkId)
        return false;
    // Set before the thread runs: a disconnect the server sends at once must find the link up.
    m_AudioConnected.store(1);
    m_TaskLoopedNetAudioReceiverRenderer.LinkIdSet(linkId);
    if (m_ThreadTaskLoopNetAudioReceiver.Start(&m_TaskLoopedNetAudioReceiverRenderer))
        return true;
    m_AudioConnected.store(0);
    return false;
}

bool KVNetClient::PrivateAudioStreamingBegin(uint64_t linkId) {
    std::lock_guard<std::mutex> lock(m_AudioLock);
    if (m_AudioLinkCurrent != linkId)
        return false;
    KVSettings::AudioStreamingIsActive(true);
    return true;
}

KVSecret KVNetClient::SessionKeyGet(uint32_t ip) {
    std::lock_guard<std::mutex> lock(m_SessionKeyLock);
    return ip == m_SessionKeyIp ? m_SessionKey : KVSecret();
}

void KVNetClient::SessionKeyWipe() {
    std::lock_guard<std::mutex> lock(m_SessionKeyLock);
    m_SessionKey.Clear();
    m_SessionKeyIp = 0;
}

void KVNetClient::PrivateSessionKeySet(uint32_t ip, KVSecret key) {
    std::lock_guard<std::mutex> lock(m_SessionKeyLock);
    m_SessionKeyIp = key.empty() ? 0 : ip;
    m_SessionKey = std::move(key);
}

void KVNetClient::Shutdown() {
    ConnectAbort();
    AudioDisconnect();
    KVTaskLoopedNetReceiver::GetInstance().RequestExit();
    m_TaskQueueNetTransmitter.Stop();
    m_ThreadTaskLoopNetReceiver.Wait(JX_INFINITE);
    m_ThreadTaskLoopNetReceiver.Close();
    // The audio queue runs from link to link; here it ends, after any device work still under way.
    m_TaskQueueNetAudioTransmitter.Stop();
    m_ThreadTaskLoopNetAudioReceiver.Wait(JX_INFINITE);
    m_ThreadTaskLoopNetAudioReceiver.Close();
    // Only now: a connect task that finished its handshake meanwhile keeps its key until it ends.
    SessionKeyWipe();
    // Nothing waits any more: a later Connect finds the client as a new one.
    m_ConnectAbort.Reset();
    m_PingReplyHeldBackLogged.store(false);
}

void KVNetClient::NativeSizeSourceSet(NativeSizeSource source) {
    std::lock_guard<std::mutex> lock(m_HooksLock);
    m_NativeSizeSource = source ? std::move(source) : NativeSizeSource(KVUiScreenRawSizeGet);
}

void KVNetClient::AudioOutputSet(std::shared_ptr<KVAudioOutput> output) {
    std::lock_guard<std::mutex> lock(m_HooksLock);
    m_AudioOutput = std::move(output);
}

std::shared_ptr<KVAudioOutput> KVNetClient::AudioOutputGet() {
    return PrivateHookGet(m_AudioOutput);
}

void KVNetClient::ReconnectPauseHookSet(ReconnectPauseHook hook) {
    std::lock_guard<std::mutex> lock(m_HooksLock);
    m_ReconnectPauseHook = std::move(hook);
}

void KVNetClient::KeyStoredHookSet(KeyStoredHook hook) {
    std::lock_guard<std::mutex> lock(m_HooksLock);
    m_KeyStoredHook = std::move(hook);
}

void KVTaskQueuedNetConnect::OnFinished() {
    // Dropped unexecuted (a disconnect's flush, a stopped queue): the state machine still needs an
    // outcome, or it would wait for one in DISCONNECTING for ever.
    if (!m_Executed) {
        KVLog(KV_LOG_ERROR, "KVTaskQueuedNetConnect::OnFinished failed! Dropped before it ran\n");
        KVNetEventPost(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON);
    }
    delete this;
}

bool KVTaskQueuedNetConnect::OnExecute() {
    m_Executed = true;
    KVNetClient& client = KVNetClient::GetInstance();
    // A retry waits here, on the worker, never on the UI thread; Disconnect or a teardown ends it.
    if (!client.PrivateReconnectPause(m_PauseMs)) {
        KVLog(KV_LOG_TASK, "KVTaskQueuedNetConnect::OnExecute aborted\n");
        KVNetEventPost(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_OFF);
        return true;
    }
    KVNetSocketStream& stream = KVTaskLoopedNetReceiver::GetInstance().NetSocketStreamGet();
    // 0 is what a text that is no address turns into; on Linux it would reach this machine.
    if (m_Ip == 0 || !stream.TcpCreateConnect(m_Ip)) {
        if (client.PrivateConnectOutcomeChanged(m_Ip == 0 ? KV_CONNECT_OUTCOME_NO_ADDRESS
                                                          : KV_CONNECT_OUTCOME_TCP_FAILED))
            KVLog(KV_LOG_ERROR,
                  "KVTaskQueuedNetConnect::OnExecute m_NetSocketStream.TcpCreateConnect failed!\n");
        KVNetEventPost(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON);
        return true;
    }
    if (!m_Password.empty()) {
        const std::string address = std::to_string(m_Ip);
        bool keyRejected = false;
        if (!stream.SslConnect(m_Password, keyRejected)) {
            if (client.PrivateConnectOutcomeChanged(KV_CONNECT_OUTCOME_TLS_FAILED) || keyRejected)
                KVLog(KV_LOG_ERROR,
                      "KVTaskQueuedNetConnect::OnExecute m_NetSocketStream.SslConnect failed!\n");
            if (keyRejected)
                KVUtilIpKeyRemove(address);
            KVNetEventPost(keyRejected ? KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_OFF
                                       : KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_ON);
            return true;
        }
        KVUtilIpKeySet(address, m_Password);
        const KVNetClient::KeyStoredHook hook = client.PrivateHookGet(client.m_KeyStoredHook);
        if (hook)
            hook();
    }
    // Kept for this session whether or not the store took it; a plain link leaves none.
    client.PrivateSessionKeySet(m_Ip, std::move(m_Password));
    stream.ReceiveBufferSizeSet();
    client.PrivateConnectOutcomeChanged(KV_CONNECT_OUTCOME_CONNECTED);
    client.m_ReconnectPacing.Reset();
    KVNetEventPost(KV_FSTM_EVENT_SERVER_CONNECTED);
    return true;
}

void KVTaskQueuedNetTransmit::OnFinished() {
    // Dropped before it ran.
    if (m_Waiting != nullptr)
        m_Waiting->store(false);
    delete this;
}

bool KVTaskQueuedNetTransmit::OnExecute() {
    // Leaving the queue: the next reply may be queued while this one is sent.
    if (m_Waiting != nullptr) {
        m_Waiting->store(false);
        m_Waiting = nullptr;
    }
    if (!m_Packet.empty()) {
        if (!m_NetSocketStream.Send(m_Packet.data(), static_cast<uint32_t>(m_Packet.size())))
            KVLog(KV_LOG_ERROR, "KVTaskQueuedNetTransmit::OnExecute m_NetSocketStream.Send failed!\n");
        m_Packet.clear();
        m_Packet.shrink_to_fit();
    } else if (!m_NetSocketStream.Send(m_PacketHeader.Data(), KV_PACKET_HEADER_SIZE)) {
        KVLog(KV_LOG_ERROR,
              "KVTaskQueuedNetTransmit::OnExecute m_NetSocketStream.Send failed! m_PacketHeader\n");
    }
    return true;
}
