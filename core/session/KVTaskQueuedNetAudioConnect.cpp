#include "core/session/KVTaskQueuedNetAudioConnect.h"

#include "core/log/KVLog.h"
#include "core/protocol/KVNetProtocol.h"
#include "core/session/KVNetClient.h"
#include "core/session/KVTaskLoopedNetAudioReceiverRenderer.h"
#include "core/threads/JXTaskGuard.h"
#include "platform/JXEvent.h"

void KVTaskQueuedNetAudioConnect::OnFinished() {
    if (!m_Executed)
        m_Client.PrivateAudioLinkEnded(m_LinkId);
    delete this;
}

void KVTaskQueuedNetAudioConnect::PrivateFail() {
    m_Client.m_AudioNetSocketStream.Close();
    m_Client.PrivateAudioLinkEnded(m_LinkId);
}

bool KVTaskQueuedNetAudioConnect::OnExecute() {
    m_Executed = true;
    // The queue gives a task that threw no OnFinished: left to it, the link would stay taken (every later
    // connect refused until restart) and the task would leak. Caught here, the task ends as after any
    // failed step.
    if (!JXTaskGuardedCall("KVTaskQueuedNetAudioConnect::OnExecute", [this] { PrivateExecute(); }) &&
        !m_ReceiverStarted)
        PrivateFail();
    return true;
}

void KVTaskQueuedNetAudioConnect::PrivateExecute() {
    // The link before this one may still be letting go of the device; it ends by itself, on its thread.
    m_Client.m_ThreadTaskLoopNetAudioReceiver.Wait(JX_INFINITE);
    if (!m_Client.PrivateAudioLinkArm(m_LinkId))
        return;
    // The speaker check blocks on the device, so it runs here rather than on the UI thread.
    const std::shared_ptr<KVAudioOutput> output = m_Client.AudioOutputGet();
    if (!output || !output->EnumerateSpeakers()) {
        KVLog(KV_LOG_ERROR,
              "KVNetClient::AudioConnect KVAudioRenderer::EnumerateSpeakers failed! Disregarding audio "
              "connection\n");
        m_Client.PrivateAudioLinkEnded(m_LinkId);
        return;
    }
    // Switched off while the device answered: the answer is discarded.
    KVSecret key;
    if (!m_Client.PrivateAudioLinkKeyTake(m_LinkId, key))
        return;
    KVNetSocketStream& stream = m_Client.m_AudioNetSocketStream;
    if (!stream.TcpCreateConnect(m_Ip)) {
        KVLog(KV_LOG_ERROR, "KVTaskQueuedNetAudioConnect::OnExecute failed! TcpCreateConnect\n");
        PrivateFail();
        return;
    }
    if (!key.empty()) {
        // A key the server refuses here stays stored: only the display link's connect removes it.
        bool keyRejected = false;
        const bool secured = stream.SslConnect(key, keyRejected);
        key.Clear();
        if (!secured) {
            KVLog(KV_LOG_ERROR, "KVTaskQueuedNetAudioConnect::OnExecute failed! SslConnect\n");
            PrivateFail();
            return;
        }
    }
    stream.ReceiveBufferSizeSet();
    const std::unique_ptr<KVConnectRequest> request =
        KVNetProtocol::PacketCreateAudioConnectRequest(m_InstanceId, KVNetProtocol::ComputerNameGet());
    if (!request || !stream.Send(request->Data(), static_cast<uint32_t>(request->Size()))) {
        KVLog(KV_LOG_ERROR, "KVTaskQueuedNetConnectAudio::OnExecute failed! Send PacketRequestAudio\n");
        PrivateFail();
        return;
    }
    KVLog(KV_LOG_AUDIO, "KVNetClient::AudioStart\n");
    if (!m_Client.PrivateAudioReceiverStart(m_LinkId)) {
        KVLog(KV_LOG_ERROR, "KVTaskQueuedNetConnectAudio::OnExecute failed! AudioStart\n");
        PrivateFail();
        return;
    }
    // From here on the receive task owns the link and lets it go when it ends.
    m_ReceiverStarted = true;
}
