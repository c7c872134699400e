// One network adapter used for discovery: its UDP socket, bound to the adapter's address, and the
// thread that receives the answers on it.
#pragma once

#include "core/discovery/KVTaskLoopedNetDiscoveryReceiver.h"
#include "core/net/KVNetSocketMessage.h"
#include "core/threads/JXThreadTaskLoop.h"
#include "platform/JXEvent.h"
#include "platform/KVNetInterfaceEnumerator.h"

#include <cstdint>
#include <memory>

class KVListDiscovery;

class KVNetInterface {
public:
    KVNetInterface() : m_Receiver(this) {}
    // Ends the receiver if it still runs.
    virtual ~KVNetInterface();
    KVNetInterface(const KVNetInterface&) = delete;
    KVNetInterface& operator=(const KVNetInterface&) = delete;

    // ip in network order, broadcast in host order: binds the socket to ip and allows broadcasts.
    bool Initialize(uint32_t ip, uint32_t broadcast);

    // The discovery datagram: the client literal, a NUL, zeros up to KVNetSocketMessage::KV_SEND_SIZE.
    static void DiscoveryDatagramBuild(uint8_t* buffer);

    // Sends the discovery datagram once to (broadcast address, port).
    bool UdpSendBroadcast(uint16_t port);
    // Sends the discovery datagram once to (ip, port), host order.
    bool UdpSendUnicast(uint32_t ip, uint16_t port);
    // One answer into a buffer of KVNetSocketMessage::KV_RECEIVE_SIZE bytes; see KVNetSocketMessage.
    int ReceiveFrom(uint8_t* buffer, uint32_t& senderIp);

    // Starts the receiver thread filling list; false when it already had a list or did not start.
    bool ReceiverThreadStart(KVListDiscovery* list);
    // Closes the socket, which ends the receiver, and waits for its thread.
    void ReceiverThreadEnd();
    // Waits up to timeoutMs, returning early once the adapter is being closed.
    void ClosingWait(uint32_t timeoutMs) { m_Closing.Wait(timeoutMs); }

    uint32_t IpAddressGet() const { return m_IpAddress; }
    uint32_t BroadcastAddressGet() const { return m_BroadcastAddress; }
    KVNetSocketMessage& SocketGet() { return m_Socket; }

private:
    bool PrivateSend(uint32_t target, uint16_t port);
    uint32_t m_IpAddress = 0;        // network order
    uint32_t m_BroadcastAddress = 0; // host order
    KVNetSocketMessage m_Socket;
    JXEvent m_Closing{true, false};
    JXThreadTaskLoop m_Thread;
    KVTaskLoopedNetDiscoveryReceiver m_Receiver;
};

// A bound, broadcast-enabled discovery adapter for the index-th adapter of the list; null past the
// end or when the entry is unusable or its socket fails (logged).
std::unique_ptr<KVNetInterface> KVNetInterfaceCreate(const KVNetInterfaceEnumerator& enumerator,
                                                     uint32_t index);
