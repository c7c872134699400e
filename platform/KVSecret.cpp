/*
 * Keeps a secret's bytes and a terminator in one heap buffer and wipes that buffer before each
 * release. Growth builds a larger copy and moves it in, so the old buffer is wiped by the move
 * assignment.
 */
#include "platform/KVSecret.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

KVSecret::KVSecret(std::string_view text) {
    Append(text);
}

KVSecret::KVSecret(size_t size) {
    PrivateReserve(size);
    // The buffer is zeroed, so the size bytes read as zero until they are written.
    m_Size = size;
}

KVSecret::KVSecret(KVSecret&& other) noexcept
    : m_Bytes(std::exchange(other.m_Bytes, nullptr)), m_Size(std::exchange(other.m_Size, 0)),
      m_Capacity(std::exchange(other.m_Capacity, 0)) {}

KVSecret& KVSecret::operator=(const KVSecret& other) {
    if (this != &other) {
        // Clear keeps the buffer, so Append reuses it when the other's text fits.
        Clear();
        Append(other.View());
    }
    return *this;
}

KVSecret& KVSecret::operator=(KVSecret&& other) noexcept {
    if (this != &other) {
        PrivateRelease();
        m_Bytes = std::exchange(other.m_Bytes, nullptr);
        m_Size = std::exchange(other.m_Size, 0);
        m_Capacity = std::exchange(other.m_Capacity, 0);
    }
    return *this;
}

KVSecret::~KVSecret() {
    PrivateRelease();
}

void KVSecret::Clear() {
    if (m_Bytes != nullptr)
        OPENSSL_cleanse(m_Bytes, m_Size);
    m_Size = 0;
}

void KVSecret::Append(std::string_view text) {
    if (text.empty())
        return;
    // Also taken by an empty secret, whose capacity is 0.
    if (m_Size + text.size() > m_Capacity) {
        // Made beside the old buffer, which text may lie in; the move wipes the old one.
        KVSecret grown(m_Size + text.size());
        if (m_Size != 0)
            std::memcpy(grown.m_Bytes, m_Bytes, m_Size);
        std::memcpy(grown.m_Bytes + m_Size, text.data(), text.size());
        *this = std::move(grown);
        return;
    }
    std::memcpy(m_Bytes + m_Size, text.data(), text.size());
    m_Size += text.size();
    // Keeps c_str terminated even where the byte after the text held earlier data.
    m_Bytes[m_Size] = '\0';
}

void KVSecret::PrivateReserve(size_t capacity) {
    // Zeroed, so a text written through data() is terminated.
    char* bytes = new char[capacity + 1]();
    if (m_Bytes != nullptr)
        std::memcpy(bytes, m_Bytes, m_Size);
    // PrivateRelease sets m_Size to 0, so the size is saved first.
    const size_t size = m_Size;
    PrivateRelease();
    m_Bytes = bytes;
    m_Size = size;
    m_Capacity = capacity;
}

void KVSecret::PrivateRelease() {
    if (m_Bytes != nullptr) {
        // The +1 covers the terminator slot as well.
        OPENSSL_cleanse(m_Bytes, m_Capacity + 1);
        delete[] m_Bytes;
    }
    m_Bytes = nullptr;
    m_Size = 0;
    m_Capacity = 0;
}
