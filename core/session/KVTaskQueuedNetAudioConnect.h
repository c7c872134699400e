// Opens the audio link on the audio transmit queue's worker: speaker check, TCP, TLS when the link has a
// key, the audio connect request, then the audio receive thread. The key stays with the client until the
// task is about to connect, so a link let go before then leaves none in the task.
#pragma once

#include "core/threads/JXTaskAsync.h"

#include <cstdint>
#include <string>

class KVNetClient;
class KVTaskLoopedNetAudioReceiverRenderer;

class KVTaskQueuedNetAudioConnect : public JXTaskAsyncBase {
public:
    KVTaskQueuedNetAudioConnect(KVNetClient& client, uint64_t linkId, uint32_t ip, std::string instanceId,
                                KVTaskLoopedNetAudioReceiverRenderer& receiver)
        : m_Client(client), m_LinkId(linkId), m_Ip(ip), m_InstanceId(std::move(instanceId)),
          m_Receiver(receiver) {}
    bool OnExecute() override;
    // Deletes the task; one dropped before it ran still lets the next audio connect in.
    void OnFinished() override;

private:
    // The steps of OnExecute.
    void PrivateExecute();
    // Closes the stream after a failed step and lets the next audio connect in.
    void PrivateFail();

    KVNetClient& m_Client;
    uint64_t m_LinkId;
    uint32_t m_Ip;
    std::string m_InstanceId;
    KVTaskLoopedNetAudioReceiverRenderer& m_Receiver;
    bool m_Executed = false;
    bool m_ReceiverStarted = false;
};
