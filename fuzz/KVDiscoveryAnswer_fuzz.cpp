// Discovery answers parsed and applied to the discovery list, mixed with its ageing and snapshots.
// The input is a list of steps; answers come from a few senders, and a step may repeat the last
// answer with new flags, so that entries are refreshed as well as added.
#include "core/discovery/KVDiscoveryAnswer.h"
#include "core/discovery/KVListDiscovery.h"
#include "core/util/KVUtilText.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool Empty() const { return m_At >= m_Size; }
    uint8_t Byte() { return m_At < m_Size ? m_Data[m_At++] : 0; }
    // Up to n bytes; fewer at the end.
    size_t Take(size_t n, const uint8_t*& bytes) {
        bytes = m_Data + m_At;
        n = std::min(n, m_Size - m_At);
        m_At += n;
        return n;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};

bool Same(const KVDiscoveryEntry& a, const KVDiscoveryEntry& b) {
    return a.Name == b.Name && a.IpAddress == b.IpAddress && a.Port == b.Port && a.Flags == b.Flags &&
           a.OsText == b.OsText && a.TimeToLive == b.TimeToLive;
}

const KVDiscoveryEntry* Find(const std::vector<KVDiscoveryEntry>& list, uint32_t ip,
                             const std::string& name) {
    const KVDiscoveryEntry* found = nullptr;
    for (const KVDiscoveryEntry& e : list) {
        if (e.IpAddress == ip && e.Name == name) {
            if (found != nullptr)
                __builtin_trap(); // one entry per server
            found = &e;
        }
    }
    return found;
}

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// before: the list as it was; after: as it is now.
void Apply(KVListDiscovery& list, const std::vector<KVDiscoveryEntry>& before,
           std::vector<KVDiscoveryEntry>& after, const uint8_t* bytes, size_t length, uint32_t sender) {
    const KVDiscoveryAnswer answer = KVDiscoveryAnswer::Parse(bytes, length);
    // The name stays inside its field, has no NUL and survives the way back to the wire.
    const std::u16string units = KVUtf8ToUtf16(answer.ServerName);
    Check(units.size() <= KVDiscoveryAnswer::KV_NAME_UNITS);
    Check(answer.ServerName.find('\0') == std::string::npos);
    Check(KVUtf16ToUtf8(units) == answer.ServerName);

    const KVDiscoveryEntry* old = Find(before, sender, answer.ServerName);
    list.AnswerApply(answer, sender);
    after = list.DiscoveredCopy();
    const KVDiscoveryEntry* now = Find(after, sender, answer.ServerName);
    Check(now != nullptr && now->Flags == answer.Flags);
    if (old == nullptr) {
        Check(after.size() == before.size() + 1 && now == &after.back());
        Check(now->Port == answer.Port && now->TimeToLive == KV_DISCOVERY_TTL_INITIAL);
        Check(now->OsText == KVDiscoveryEntry::OsTextGet(answer.OsCode));
    } else {
        // A refresh keeps the entry's place, port and OS, and adds life only while it is short.
        Check(after.size() == before.size() && now - after.data() == old - before.data());
        Check(now->Port == old->Port && now->OsText == old->OsText);
        Check(now->TimeToLive == (old->TimeToLive < 16 ? old->TimeToLive + 5 : old->TimeToLive));
    }
    for (size_t i = 0; i < after.size(); ++i)
        if (&after[i] != now)
            Check(Same(after[i], before[i]));
}

void Age(KVListDiscovery& list, const std::vector<KVDiscoveryEntry>& before,
         std::vector<KVDiscoveryEntry>& after) {
    list.Age();
    after = list.DiscoveredCopy();
    size_t j = 0;
    for (const KVDiscoveryEntry& e : before) {
        if (e.TimeToLive <= 1)
            continue;
        Check(j < after.size());
        KVDiscoveryEntry aged = e;
        --aged.TimeToLive;
        Check(Same(after[j++], aged));
    }
    Check(j == after.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Senders that answer more than once, so names meet their earlier entries.
    static constexpr std::array<uint32_t, 4> senders = {0xC0A80114, 0xC0A80115, 0x0A000001, 0x7F000001};
    Input in(data, size);
    KVListDiscovery list;
    std::array<uint8_t, KVDiscoveryAnswer::KV_SIZE + 8> last{};
    size_t lastLength = 0;
    uint32_t lastSender = senders[0];
    std::vector<KVDiscoveryEntry> before, after;
    // Every step checks the whole list; past a few dozen entries a longer input only runs slower.
    for (int steps = 0; steps < 128 && !in.Empty(); ++steps) {
        const uint8_t step = in.Byte();
        switch (step & 3) {
        case 0: {
            // A datagram of any length, longer ones included: they arrive truncated.
            size_t want = in.Byte();
            want |= size_t{in.Byte() & 1u} << 8;
            const uint8_t* bytes;
            lastLength = in.Take(std::min(want, last.size()), bytes);
            last.fill(0);
            std::memcpy(last.data(), bytes, lastLength);
            lastSender = senders[(step >> 2) & 3];
            Apply(list, before, after, last.data(), lastLength, lastSender);
            break;
        }
        case 1:
            // The last answer again, with other flags (a short one grows to hold them; it read as 0 there).
            lastLength = std::max<size_t>(lastLength, 284);
            for (size_t i = 280; i < 284; ++i)
                last[i] = in.Byte();
            Apply(list, before, after, last.data(), lastLength, lastSender);
            break;
        case 2:
            Age(list, before, after);
            break;
        default: {
            list.SnapshotUpdate();
            after = list.DiscoveredCopy();
            const std::vector<KVDiscoveryEntry>& snapshot = list.SnapshotGet();
            Check(snapshot.size() == after.size());
            for (size_t i = 0; i < after.size(); ++i)
                Check(Same(snapshot[i], after[i]));
            break;
        }
        }
        for (const KVDiscoveryEntry& e : after)
            Check(e.TimeToLive >= 1 && e.TimeToLive <= KV_DISCOVERY_TTL_INITIAL);
        before.swap(after);
    }
    return 0;
}
