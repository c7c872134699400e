// A lifetime token owned by a page or view model. Callbacks hold it weakly and reach the owner only while
// it lasts. Only the owner ever holds it strongly, so on the UI thread, where the owner is destroyed, the
// check is exact; other threads use it only to skip posting.
#pragma once

#include <memory>

class KVUiLifetime {
public:
    KVUiLifetime() : m_Token(std::make_shared<char>(0)), m_Weak(m_Token) {}
    KVUiLifetime(const KVUiLifetime&) = delete;
    KVUiLifetime& operator=(const KVUiLifetime&) = delete;

    // Safe to copy from any thread.
    std::weak_ptr<const void> LifetimeWeakGet() const { return m_Weak; }

    // UI thread. Owners call it first in their destructor, so nothing reaches a half-destroyed object and
    // workers stop posting as early as possible.
    void LifetimeEnd() { m_Token.reset(); }

private:
    std::shared_ptr<const void> m_Token;
    const std::weak_ptr<const void> m_Weak;
};
