#include "core/session/KVTaskLoopedNetAudioReceiverRenderer.h"

#include "core/log/KVLog.h"
#include "core/net/KVNetSocketStream.h"
#include "core/protocol/KVNetProtocol.h"
#include "core/session/KVNetClient.h"
#include "core/settings/KVSettings.h"
#include "core/threads/JXThreadBase.h"

bool KVTaskLoopedNetAudioReceiverRenderer::OnEntry() {
    KVLog(KV_LOG_AUDIO, ">> KVTaskLoopedNetAudioReceiverRenderer::OnEntry\n");
    // The connect worker that started this thread runs time-critical; audio reads at normal priority.
    JXThreadPriorityNormalSet();
    {
        std::lock_guard<std::mutex> lock(m_AudioRendererLock);
        m_AudioRenderer = m_Client.AudioOutputGet();
        // The abort that ended the last link must not cut this one's packets.
        if (m_AudioRenderer)
            m_AudioRenderer->RenderAbortClear();
    }
    // Let go of already (switched off while it opened): no device work for a link nobody plays.
    if (!m_Client.PrivateAudioLinkIsCurrent(m_LinkId))
        return false;
    if (m_AudioRenderer)
        m_AudioRenderer->Initialize(KV_AUDIO_SERVER_SAMPLE_RATE);
    if (!m_AudioRenderer || !m_AudioRenderer->Start()) {
        KVLog(KV_LOG_ERROR, "KVTaskLoopedNetAudioReceiverRenderer::OnEntry failed! m_AudioRenderer.Start\n");
        return false;
    }
    // Let go of while playback opened: what the device did is discarded by the exit.
    return m_Client.PrivateAudioStreamingBegin(m_LinkId);
}

bool KVTaskLoopedNetAudioReceiverRenderer::OnExecute() {
    uint8_t raw[KV_PACKET_HEADER_SIZE];
    if (!m_NetSocketStream.ReceiveTcpStream(raw, sizeof(raw))) {
        KVLog(KV_LOG_ERROR,
              "KVTaskLoopedNetAudioReceiverRenderer::OnExecute failed! m_NetSocketStream.ReceiveTcpStream "
              "(header)\n");
        return false;
    }
    const KVPacketHeader header = KVPacketHeader::FromBytes(raw);
    const uint32_t byteCount = header.ByteCount();
    // A payload over the cap is never read: the link ends as after any invalid header with a payload.
    if (!KVNetProtocol::PacketValidate(header) || byteCount > KV_AUDIO_PAYLOAD_MAX) {
        KVLog(KV_LOG_ERROR,
              "KVTaskLoopedNetAudioReceiverRenderer::OnExecute failed! KVNetProtocol::PacketValidate\n");
        // Without a payload the stream is still at a packet boundary.
        return byteCount == 0;
    }
    m_Payload.resize(byteCount);
    if (byteCount != 0 && !m_NetSocketStream.ReceiveTcpStream(m_Payload.data(), byteCount)) {
        KVLog(KV_LOG_ERROR,
              "KVTaskLoopedNetAudioReceiverRenderer::OnExecute failed! m_NetSocketStream.ReceiveTcpStream "
              "(data)\n");
        return false;
    }
    const uint32_t type = header.HeaderType();
    switch (type) {
    case KV_PACKET_TYPE_DISCONNECT:
        // From this thread it does not wait for itself; the closed stream ends the next read.
        m_Client.AudioDisconnect();
        return true;
    case KV_PACKET_TYPE_AUDIO_DATA:
        if (byteCount != 0)
            m_AudioRenderer->Render(m_Payload.data(), byteCount);
        return true;
    default:
        KVLog(KV_LOG_ERROR,
              "KVTaskLoopedNetAudioReceiverRenderer::OnExecute failed! Invalid packet header type %d\n",
              static_cast<int>(type));
        return true;
    }
}

void KVTaskLoopedNetAudioReceiverRenderer::OnExit() {
    KVLog(KV_LOG_AUDIO, "<< KVTaskLoopedNetAudioReceiverRenderer::OnExit\n");
    KVSettings::AudioStreamingIsActive(false);
    m_NetSocketStream.Close();
    std::shared_ptr<KVAudioOutput> output;
    {
        std::lock_guard<std::mutex> lock(m_AudioRendererLock);
        output = std::move(m_AudioRenderer);
    }
    if (output) {
        output->Stop();
        output->Release();
    }
    m_Payload = {};
    // Last: from here on nothing of this link touches the stream or the output.
    m_Client.PrivateAudioLinkEnded(m_LinkId);
}

void KVTaskLoopedNetAudioReceiverRenderer::RequestExit() {
    // A packet still playing would hold up the caller's join for as long as it lasts.
    {
        std::lock_guard<std::mutex> lock(m_AudioRendererLock);
        if (m_AudioRenderer)
            m_AudioRenderer->RenderAbort();
    }
    const KVPacketHeader header = KVNetProtocol::PacketCreateEmpty(KV_PACKET_TYPE_DISCONNECT);
    (void)m_NetSocketStream.Send(header.Data(), KV_PACKET_HEADER_SIZE);
    m_NetSocketStream.Close();
}
