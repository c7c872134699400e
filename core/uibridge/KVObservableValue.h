// A value owned by one engine object, published as text to at most one subscriber.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

// An IPv4 socket address, both parts in host order.
struct KVIpv4SocketAddress {
    uint32_t Ip = 0;
    uint16_t Port = 0;
    bool operator==(const KVIpv4SocketAddress&) const = default;
};

// Text forms of the value kinds: "a.b.c.d:port" and decimal numbers.
std::string KVObservableText(const KVIpv4SocketAddress& value);
std::string KVObservableText(uint64_t value);
std::string KVObservableText(uint32_t value);

template <typename T>
class KVObservableValue {
public:
    using Subscriber = std::function<void(const std::string&)>;

    KVObservableValue() = default;
    KVObservableValue(const KVObservableValue&) = delete;
    KVObservableValue& operator=(const KVObservableValue&) = delete;

    // Replaces any earlier subscriber.
    void Subscribe(Subscriber subscriber) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Subscriber = std::move(subscriber);
    }

    // Subscribes, then calls the new subscriber once with the current value, outside the lock.
    void SubscribeAndNotify(Subscriber subscriber) {
        T value;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Subscriber = subscriber;
            value = m_Value;
        }
        if (subscriber)
            subscriber(KVObservableText(value));
    }

    void Unsubscribe() {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Subscriber = nullptr;
    }

    // The subscriber runs outside the lock, so it may call back into this object.
    void Notify(const std::string& text) {
        Subscriber copy;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            copy = m_Subscriber;
        }
        if (copy)
            copy(text);
    }

    // Owner side: stores the value and notifies with its text form.
    void Set(const T& value) {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Value = value;
        }
        Notify(KVObservableText(value));
    }

    T Get() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Value;
    }

private:
    mutable std::mutex m_Lock;
    Subscriber m_Subscriber;
    T m_Value{};
};
