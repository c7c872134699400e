// Opens the audio link on the audio transmit queue's worker: speaker check, TCP, TLS when a password is
// given, the audio connect request, then the audio receive thread.
#pragma once

#include "core/threads/JXTaskAsync.h"

#include <cstdint>
#include <string>

class KVNetClient;
class KVTaskLoopedNetAudioReceiverRenderer;

class KVTaskQueuedNetAudioConnect : public JXTaskAsyncBase {
public:
    KVTaskQueuedNetAudioConnect(KVNetClient& client, uint64_t linkId, uint32_t ip, std::string password,
                                std::string instanceId, KVTaskLoopedNetAudioReceiverRenderer& receiver)
        : m_Client(client), m_LinkId(linkId), m_Ip(ip), m_Password(std::move(password)),
          m_InstanceId(std::move(instanceId)), m_Receiver(receiver) {}
    ~KVTaskQueuedNetAudioConnect() override;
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
    std::string m_Password;
    std::string m_InstanceId;
    KVTaskLoopedNetAudioReceiverRenderer& m_Receiver;
    bool m_Executed = false;
    bool m_ReceiverStarted = false;
};
