// A display server's discovery side on loopback UDP: answers every well-formed discovery datagram with
// the configured answers (well-formed or deliberately broken) and records every datagram it receives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline constexpr size_t KV_FAKE_DISCOVERY_REQUEST_SIZE = 1024;
inline constexpr size_t KV_FAKE_DISCOVERY_ANSWER_SIZE = 308;
inline constexpr const char* KV_FAKE_DISCOVERY_LITERAL = "KORVANTIS-NET-CLIENT";

// One answer datagram. The name is written as UTF-16LE into the 128-unit field: a name of 128 units
// or more fills the field with no NUL (cut at 128). Length cuts the datagram short or pads it with
// zeros beyond 308 bytes.
struct KVFakeDiscoveryAnswer {
    std::string Name = "FakeServer";
    uint32_t IpAddress = 0;
    uint16_t Port = 28252;
    uint32_t OsCode = 10;
    uint32_t Flags = 0;
    size_t Length = KV_FAKE_DISCOVERY_ANSWER_SIZE;

    std::vector<uint8_t> Build() const;
};

struct KVFakeDiscoveryDatagram {
    std::vector<uint8_t> Bytes; // at most 64 KiB kept
    size_t Length = 0;          // the datagram's real length
    uint16_t SenderPort = 0;
    bool Valid = false; // exactly 1024 bytes: the literal, a NUL, zeros
};

class KVFakeDiscoveryResponder {
public:
    // port 0: any free port, see Port(). allAddresses binds every local address instead of 127.0.0.1
    // only, as a real server does, so that broadcasts to 127.255.255.255 reach it too.
    explicit KVFakeDiscoveryResponder(uint16_t port = 28252, bool allAddresses = false);
    ~KVFakeDiscoveryResponder();
    KVFakeDiscoveryResponder(const KVFakeDiscoveryResponder&) = delete;
    KVFakeDiscoveryResponder& operator=(const KVFakeDiscoveryResponder&) = delete;

    // Binds (see the constructor) and starts answering; false (reason on stderr) when the bind fails.
    bool Start();
    void Stop();
    uint16_t Port() const { return m_Port; }

    // Each valid datagram gets one datagram per answer, in order (at first one default answer);
    // none: stay silent.
    void SetAnswers(const std::vector<KVFakeDiscoveryAnswer>& answers);
    // Sends these exact bytes instead of built answers (anything goes).
    void SetRawAnswers(const std::vector<std::vector<uint8_t>>& datagrams);

    // True once this many datagrams (valid or not) arrived.
    bool WaitForDatagrams(size_t count, int timeoutMs);
    std::vector<KVFakeDiscoveryDatagram> Received() const;
    size_t AnswersSent() const;

    static bool IsValidRequest(const uint8_t* bytes, size_t length);

private:
    void ReceiverMain();

    const uint16_t m_RequestedPort;
    const bool m_AllAddresses;
    uint16_t m_Port = 0;
    int m_Fd = -1;
    std::thread m_Receiver;
    std::atomic<bool> m_Stopping{false};

    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<std::vector<uint8_t>> m_Answers;
    std::vector<KVFakeDiscoveryDatagram> m_Received;
    size_t m_AnswersSent = 0;
};
