// Text that must not outlive its use: a server password, a TLS key text. Its bytes live in one heap
// buffer of its own, never inside the object (as a short std::string keeps them), and are wiped with
// OPENSSL_cleanse before the buffer is let go: on destruction, Clear, assignment and growth. A move hands
// the buffer over and leaves the source empty with nothing behind. A copy made into a plain std::string
// escapes all this: keep secrets in this type from where they are read to where they are used.
#pragma once

#include <cstddef>
#include <string_view>

class KVSecret {
public:
    KVSecret() = default;
    // Implicit for literals ("" is no password), which leave no copy of the caller's to wipe.
    template <size_t N>
    KVSecret(const char (&text)[N]) : KVSecret(std::string_view(text)) {}
    explicit KVSecret(std::string_view text);
    // size zero bytes, to be written through data().
    explicit KVSecret(size_t size);
    KVSecret(const KVSecret& other) : KVSecret(other.View()) {}
    KVSecret(KVSecret&& other) noexcept;
    // Reuses the buffer when the text fits; the old bytes are wiped first.
    KVSecret& operator=(const KVSecret& other);
    KVSecret& operator=(KVSecret&& other) noexcept;
    ~KVSecret();

    // Wipes the text; the buffer stays for a later assignment.
    void Clear();
    void Append(std::string_view text);

    bool empty() const { return m_Size == 0; }
    size_t size() const { return m_Size; }
    char* data() { return m_Bytes; }
    // Always terminated; "" when empty.
    const char* c_str() const { return m_Bytes != nullptr ? m_Bytes : ""; }
    std::string_view View() const { return {c_str(), m_Size}; }

private:
    // Makes room for capacity bytes and the terminator, keeping the text; the old buffer is wiped.
    void PrivateReserve(size_t capacity);
    void PrivateRelease();

    char* m_Bytes = nullptr;
    size_t m_Size = 0;
    size_t m_Capacity = 0; // without the terminator
};
