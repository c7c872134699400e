// Event handlers kept under tokens, raised in the order they were added. A handler may remove any handler,
// itself included, while it runs: a raise in progress skips what was removed, and a running handler lives
// until it returns. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

template <typename... Args>
class KVHandlerList {
public:
    using Handler = std::function<void(Args...)>;

    void Add(uint64_t token, Handler handler) {
        auto entry = std::make_shared<Entry>();
        entry->Token = token;
        entry->Call = std::move(handler);
        m_Entries.push_back(std::move(entry));
    }

    // False when the token is not here.
    bool Remove(uint64_t token) {
        for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it) {
            if ((*it)->Token == token) {
                (*it)->Removed = true;
                m_Entries.erase(it);
                return true;
            }
        }
        return false;
    }

    size_t Size() const { return m_Entries.size(); }

    void Raise(Args... args) const {
        const std::vector<std::shared_ptr<Entry>> entries = m_Entries;
        for (const auto& entry : entries)
            if (!entry->Removed)
                entry->Call(args...);
    }

private:
    struct Entry {
        uint64_t Token = 0;
        Handler Call;
        bool Removed = false;
    };
    std::vector<std::shared_ptr<Entry>> m_Entries;
};
