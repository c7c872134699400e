/*
 * A loopback UDP discovery responder for tests. Start binds a non-blocking socket and launches a
 * receiver thread. ReceiverMain polls in 20 ms slices, records each datagram with its validity,
 * and answers valid ones with the current answer set, copied under m_Lock. Received, AnswersSent
 * and WaitForDatagrams read that state under the same lock, woken through m_Changed. Stop sets the
 * flag, joins, and only then closes the socket.
 */
#include "support/KVFakeDiscoveryResponder.h"
#include "support/KVTestTime.h"

#include "support/KVFakeServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Writes width bytes of value lowest byte first. For example, 28252 (0x6E5C) with width 2 puts
// 0x5C at offset and 0x6E after it. There is no bounds check, so offset + width must lie within b.
void Put(std::vector<uint8_t>& b, size_t offset, uint32_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

std::vector<uint8_t> KVFakeDiscoveryAnswer::Build() const {
    // Fields go into a zeroed 308-byte buffer: the name at 0 to 255, IP at 256, port at 260, OS
    // code at 264 and flags at 280. The final resize then cuts it to Length, dropping any fields
    // beyond a short Length, or pads it with zeros.
    std::vector<uint8_t> b(KV_FAKE_DISCOVERY_ANSWER_SIZE, 0);
    std::u16string name = KVFakeUtf8ToUtf16(Name);
    for (size_t i = 0; i < name.size() && i < 128; ++i)
        Put(b, 2 * i, name[i], 2);
    Put(b, 256, IpAddress, 4);
    Put(b, 260, Port, 2);
    Put(b, 264, OsCode, 4);
    Put(b, 280, Flags, 4);
    b.resize(Length, 0);
    return b;
}

KVFakeDiscoveryResponder::KVFakeDiscoveryResponder(uint16_t port, bool allAddresses)
    : m_RequestedPort(port), m_AllAddresses(allAddresses) {
    // Until SetAnswers or SetRawAnswers replaces it, each valid request gets this one default
    // answer.
    m_Answers.push_back(KVFakeDiscoveryAnswer().Build());
}

KVFakeDiscoveryResponder::~KVFakeDiscoveryResponder() {
    Stop();
}

// The zero at index n serves as the literal's terminator, and every byte after it must be zero
// too.
bool KVFakeDiscoveryResponder::IsValidRequest(const uint8_t* bytes, size_t length) {
    if (length != KV_FAKE_DISCOVERY_REQUEST_SIZE)
        return false;
    size_t n = std::strlen(KV_FAKE_DISCOVERY_LITERAL);
    if (std::memcmp(bytes, KV_FAKE_DISCOVERY_LITERAL, n) != 0)
        return false;
    for (size_t i = n; i < length; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

bool KVFakeDiscoveryResponder::Start() {
    // Non-blocking, so a stray recvfrom can never hold the receiver thread past the stop flag.
    m_Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_Fd < 0) {
        std::fprintf(stderr, "KVFakeDiscoveryResponder: socket failed: %s\n", std::strerror(errno));
        return false;
    }
    int one = 1;
    setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_RequestedPort);
    addr.sin_addr.s_addr = htonl(m_AllAddresses ? INADDR_ANY : INADDR_LOOPBACK);
    if (bind(m_Fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        std::fprintf(stderr, "KVFakeDiscoveryResponder: bind to port %u failed: %s\n", m_RequestedPort,
                     std::strerror(errno));
        close(m_Fd);
        m_Fd = -1;
        return false;
    }
    socklen_t len = sizeof(addr);
    // With port 0 the kernel chooses the port, and this read-back is how Port() learns it.
    getsockname(m_Fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_Port = ntohs(addr.sin_port);
    // Reset before the thread starts, so a responder can be started again after Stop.
    m_Stopping = false;
    m_Receiver = std::thread([this] { ReceiverMain(); });
    return true;
}

void KVFakeDiscoveryResponder::Stop() {
    // Joined before closing, so the receiver thread never polls a descriptor that has already been
    // closed.
    m_Stopping = true;
    if (m_Receiver.joinable())
        m_Receiver.join();
    if (m_Fd >= 0) {
        close(m_Fd);
        m_Fd = -1;
    }
}

void KVFakeDiscoveryResponder::SetAnswers(const std::vector<KVFakeDiscoveryAnswer>& answers) {
    std::vector<std::vector<uint8_t>> raw;
    for (const KVFakeDiscoveryAnswer& a : answers)
        raw.push_back(a.Build());
    SetRawAnswers(raw);
}

void KVFakeDiscoveryResponder::SetRawAnswers(const std::vector<std::vector<uint8_t>>& datagrams) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Answers = datagrams;
}

void KVFakeDiscoveryResponder::ReceiverMain() {
    // 64 KiB covers any UDP payload. MSG_TRUNC still makes recvfrom return the real length, which
    // is why Bytes is cut to min(Length, buffer size).
    std::vector<uint8_t> buf(64 * 1024);
    while (!m_Stopping) {
        pollfd p{m_Fd, POLLIN, 0};
        // The 20 ms timeout bounds how long Stop waits for the loop to notice m_Stopping.
        if (poll(&p, 1, 20) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        ssize_t n = recvfrom(m_Fd, buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0)
            continue;
        KVFakeDiscoveryDatagram d;
        d.Length = static_cast<size_t>(n);
        d.Bytes.assign(buf.begin(),
                       buf.begin() + static_cast<std::ptrdiff_t>(std::min(d.Length, buf.size())));
        d.SenderPort = ntohs(from.sin_port);
        d.Valid = IsValidRequest(d.Bytes.data(), d.Length);

        // Answers are copied under the lock and sent outside it, so SetAnswers never waits on
        // sendto. An invalid datagram leaves the copy empty: it is recorded but never answered.
        std::vector<std::vector<uint8_t>> answers;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (d.Valid)
                answers = m_Answers;
        }
        size_t sent = 0;
        for (const std::vector<uint8_t>& a : answers)
            if (sendto(m_Fd, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen) >= 0)
                ++sent;
        // The count, the record and the wake-up happen under one lock, so a woken waiter sees them
        // together.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_AnswersSent += sent;
        m_Received.push_back(std::move(d));
        m_Changed.notify_all();
    }
}

bool KVFakeDiscoveryResponder::WaitForDatagrams(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return KVTestWaitFor(m_Changed, lock, timeoutMs, [&] { return m_Received.size() >= count; });
}

std::vector<KVFakeDiscoveryDatagram> KVFakeDiscoveryResponder::Received() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Received;
}

size_t KVFakeDiscoveryResponder::AnswersSent() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_AnswersSent;
}
