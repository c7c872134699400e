// test-labels: net
#include "core/discovery/KVListDiscovery.h"
#include "core/discovery/KVNetInterface.h"
#include "support/KVTestTime.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kOtherSender = 0x7F000002;    // 127.0.0.2
constexpr uint32_t kSentinelSender = 0x7F000003; // 127.0.0.3

// Writes the low `width` bytes of value little-endian at offset, silently dropping any byte that
// would fall past the end of the buffer.
void Put(std::vector<uint8_t>& b, size_t offset, uint32_t value, size_t width) {
    for (size_t i = 0; i < width && offset + i < b.size(); ++i)
        b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A 308-byte answer; `length` cuts it short or pads it.
std::vector<uint8_t> AnswerBytes(const std::u16string& name, uint16_t port, uint32_t os, uint32_t flags,
                                 size_t length = 308, uint32_t ipField = 0) {
    // The buffer is at least 308 bytes so every field fits while it is written; the final resize
    // then cuts or keeps the padding.
    std::vector<uint8_t> b(std::max<size_t>(length, 308), 0);
    // The name goes in as UTF-16LE code units from offset 0; a non-BMP character takes two units.
    for (size_t i = 0; i < name.size(); ++i)
        Put(b, 2 * i, name[i], 2);
    Put(b, 256, ipField, 4);
    Put(b, 260, port, 2);
    Put(b, 264, os, 4);
    Put(b, 280, flags, 4);
    // Padding beyond 308 is non-zero, so the oversized case checks that those bytes are ignored
    // rather than merely zero.
    for (size_t i = 308; i < b.size(); ++i)
        b[i] = 0xEE;
    // For length 261 the port 0x1234 keeps only its low byte 0x34 at offset 260, which is the port
    // the short case expects.
    b.resize(length);
    return b;
}

class Sender {
public:
    // Binding to a chosen 127.0.0.x address with port 0 makes that address the datagram's source,
    // which the receiver records as the entry's address.
    explicit Sender(uint32_t ip) {
        m_Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(ip);
        EXPECT_EQ(bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    }
    ~Sender() { close(m_Fd); }
    void Send(const std::vector<uint8_t>& bytes, uint16_t port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(kLoopback);
        to.sin_port = htons(port);
        EXPECT_EQ(sendto(m_Fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
                  static_cast<ssize_t>(bytes.size()));
    }

private:
    int m_Fd = -1;
};

struct Want {
    std::string name;
    uint32_t ip;
    uint16_t port;
    uint32_t flags;
    std::string osText;
};

struct WireCase {
    const char* what;
    std::vector<std::vector<uint8_t>> datagrams; // all from kOtherSender
    std::vector<Want> want;
};

// A receiver on 127.0.0.1 filling a list; each case is followed by a sentinel answer from another
// address, so that once the sentinel is listed the case's datagrams have all been handled.
TEST(KVTaskLoopedNetDiscoveryReceiver, AnswersFromTheWire) {
    // One hundred twenty-eight UTF-16 units fill bytes 0 to 255 exactly, so no terminating zero
    // falls inside the name area.
    const std::u16string longName(128, u'x');
    std::vector<uint8_t> noNul = AnswerBytes(longName, 7, 3, 0);
    Put(noNul, 256, 0x00420041, 4); // "AB" right after the field, read as the address field only

    // Each expected address is kOtherSender even when the address field holds another value; two
    // answers with the same name become one entry carrying the later flags.
    const WireCase cases[] = {
        {"full answer, address field ignored",
         {AnswerBytes(u"Server", 1234, 8, 0x18, 308, 0x0A090807)},
         {{"Server", kOtherSender, 1234, 0x18, "(Windows 10)"}}},
        {"short: name only", {AnswerBytes(u"ABC", 1234, 8, 0x18, 6)}, {{"ABC", kOtherSender, 0, 0, ""}}},
        {"short: cut inside the port",
         {AnswerBytes(u"P", 0x1234, 8, 0x18, 261)},
         {{"P", kOtherSender, 0x34, 0, ""}}},
        {"oversized: truncated and accepted",
         {AnswerBytes(u"Big", 99, 10, 0x08, 2000)},
         {{"Big", kOtherSender, 99, 0x08, "(Windows 11)"}}},
        {"name without NUL", {noNul}, {{std::string(128, 'x'), kOtherSender, 7, 0, "(Windows Server 2012)"}}},
        {"OS code 0 and 200",
         {AnswerBytes(u"Os0", 1, 0, 0), AnswerBytes(u"Os200", 1, 200, 0)},
         {{"Os0", kOtherSender, 1, 0, ""}, {"Os200", kOtherSender, 1, 0, ""}}},
        {"empty datagram ignored", {std::vector<uint8_t>{}}, {}},
        {"flags change",
         {AnswerBytes(u"F", 1, 8, 0x00), AnswerBytes(u"F", 1, 8, 0x10)},
         {{"F", kOtherSender, 1, 0x10, "(Windows 10)"}}},
        {"non-BMP name",
         {AnswerBytes(u"PC-\U0001F600", 1, 8, 0)},
         {{"PC-\xF0\x9F\x98\x80", kOtherSender, 1, 0, "(Windows 10)"}}},
    };

    // Both senders outlive the loop, while every case gets a fresh list and adapter, so no case
    // sees another's entries.
    Sender other(kOtherSender);
    Sender sentinel(kSentinelSender);
    int serial = 0;
    for (const WireCase& c : cases) {
        KVListDiscovery list;
        KVNetInterface adapter;
        ASSERT_TRUE(adapter.Initialize(htonl(kLoopback), 0x7FFFFFFF));
        uint32_t ip = 0;
        uint16_t port = 0;
        // The receiver's port is chosen by the kernel and read back so the senders can address it.
        ASSERT_TRUE(adapter.SocketGet().LocalAddressGet(ip, port));
        ASSERT_TRUE(adapter.ReceiverThreadStart(&list));

        for (const std::vector<uint8_t>& d : c.datagrams)
            other.Send(d, port);
        // The counter gives each case its own sentinel name for the poll to match.
        const std::string mark = "sentinel-" + std::to_string(++serial);
        // The mark is ASCII, so widening each char gives valid UTF-16.
        sentinel.Send(AnswerBytes(std::u16string(mark.begin(), mark.end()), 1, 1, 0), port);

        std::vector<KVDiscoveryEntry> got;
        KVTestPollUntil(
            [&] {
                got = list.DiscoveredCopy();
                // Done only when the sentinel, sent last, is the newest entry, which relies on
                // entries being listed in arrival order.
                return !got.empty() && got.back().Name == mark;
            },
            5000);
        ASSERT_FALSE(got.empty()) << c.what;
        // A receiver that stopped on one of the case's datagrams never lists the sentinel, so the
        // poll times out here.
        ASSERT_EQ(got.back().Name, mark) << c.what << ": the receiver stopped";
        EXPECT_EQ(got.back().IpAddress, kSentinelSender);
        // Removing the sentinel leaves exactly the case's own entries to compare with `want` in
        // order.
        got.pop_back();

        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Name, c.want[i].name) << c.what;
            EXPECT_EQ(got[i].IpAddress, c.want[i].ip) << c.what;
            EXPECT_EQ(got[i].Port, c.want[i].port) << c.what;
            EXPECT_EQ(got[i].Flags, c.want[i].flags) << c.what;
            EXPECT_EQ(got[i].OsText, c.want[i].osText) << c.what;
            EXPECT_EQ(got[i].TimeToLive, 20) << c.what;
        }
        // Closing the socket wakes the blocked receive and the receiver thread ends.
        adapter.ReceiverThreadEnd();
    }
}

// A running receiver refuses a second list, and the first stays attached until ReceiverThreadEnd.
TEST(KVTaskLoopedNetDiscoveryReceiver, SecondListIsRefused) {
    KVListDiscovery first;
    KVListDiscovery second;
    KVNetInterface adapter;
    ASSERT_TRUE(adapter.Initialize(htonl(kLoopback), 0x7FFFFFFF));
    ASSERT_TRUE(adapter.ReceiverThreadStart(&first));
    EXPECT_FALSE(adapter.ReceiverThreadStart(&second));
    adapter.ReceiverThreadEnd();
}

} // namespace
