// The audio link's receive task: reads the audio packets of the server and plays them.
#pragma once

#include "core/session/KVAudioOutput.h"
#include "core/threads/JXTaskAsync.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class KVNetClient;
class KVNetSocketStream;

class KVTaskLoopedNetAudioReceiverRenderer : public JXTaskAsyncLooped {
public:
    // The rate the server sends at.
    static constexpr int32_t KV_AUDIO_SERVER_SAMPLE_RATE = 48000;

    KVTaskLoopedNetAudioReceiverRenderer(KVNetClient& client, KVNetSocketStream& stream)
        : m_NetSocketStream(stream), m_Client(client) {}
    KVTaskLoopedNetAudioReceiverRenderer(const KVTaskLoopedNetAudioReceiverRenderer&) = delete;
    KVTaskLoopedNetAudioReceiverRenderer& operator=(const KVTaskLoopedNetAudioReceiverRenderer&) = delete;

    // Starts playback on the client's audio output and marks audio as streaming.
    bool OnEntry() override;
    // Reads and handles one packet; false ends the link.
    bool OnExecute() override;
    // Stops playback, closes the link and lets the next audio connect in.
    void OnExit() override;
    // Says goodbye on the link and closes it, which ends a blocked read, and cuts a packet in play short;
    // any thread.
    void RequestExit() override;
    // The link the next run serves; set before its thread starts.
    void LinkIdSet(uint64_t linkId) { m_LinkId = linkId; }
    uint64_t LinkIdGet() const { return m_LinkId; }

private:
    // Held from entry to exit, so the output outlives the link even when it is replaced meanwhile.
    std::shared_ptr<KVAudioOutput> m_AudioRenderer;
    // Set and cleared on the receive thread, read by RequestExit on another.
    std::mutex m_AudioRendererLock;
    KVNetSocketStream& m_NetSocketStream;
    KVNetClient& m_Client;
    uint64_t m_LinkId = 0;
    // Reused from packet to packet; at most KV_AUDIO_PAYLOAD_MAX bytes.
    std::vector<uint8_t> m_Payload;
};
