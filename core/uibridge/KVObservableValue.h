// A value owned by one engine object, published as text to at most one subscriber; and the same holder
// without a value, for a plain notification.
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

// Subscribers are never called under the lock that guards the value and the subscriber, so a subscriber
// may call back in (Get, Subscribe, Unsubscribe, and on its own thread also Set). Deliveries of one holder
// are serialised by a second, delivery lock that Set, SubscribeAndNotify and Notify hold around the call:
// a subscriber sees the values in the order they were stored and never an older one after a newer one.
// So a subscriber must not wait for another thread that may be setting the same value; the subscribers
// in use only post to the UI thread. Nothing else (a stream's Close, for one) takes the delivery lock.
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

    // Subscribes, then calls the new subscriber once, on this thread, with the current value; a value
    // stored meanwhile reaches it afterwards, never before.
    void SubscribeAndNotify(Subscriber subscriber) {
        std::lock_guard<std::recursive_mutex> delivery(m_DeliveryLock);
        T value;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Subscriber = subscriber;
            value = m_Value;
        }
        if (subscriber)
            subscriber(KVObservableText(value));
    }

    // A subscriber may still run once after Unsubscribe has returned, with a copy taken just before.
    void Unsubscribe() {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Subscriber = nullptr;
    }

    // Calls the subscriber, if any, with the text.
    void Notify(const std::string& text) {
        std::lock_guard<std::recursive_mutex> delivery(m_DeliveryLock);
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
        std::lock_guard<std::recursive_mutex> delivery(m_DeliveryLock);
        Subscriber copy;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Value = value;
            copy = m_Subscriber;
        }
        if (copy)
            copy(KVObservableText(value));
    }

    T Get() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Value;
    }

private:
    // Taken before m_Lock, never while holding it.
    std::recursive_mutex m_DeliveryLock;
    mutable std::mutex m_Lock;
    Subscriber m_Subscriber;
    T m_Value{};
};

// The same holder without a value: its subscriber takes no argument (the remote control's end callback).
// Notify copies the subscriber under the lock and calls the copy outside it, so the
// subscriber may unsubscribe, or end the object that notifies, from inside the call.
class KVObservableSignal {
public:
    using Subscriber = std::function<void()>;

    KVObservableSignal() = default;
    KVObservableSignal(const KVObservableSignal&) = delete;
    KVObservableSignal& operator=(const KVObservableSignal&) = delete;

    // Replaces any earlier subscriber.
    void Subscribe(Subscriber subscriber) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Subscriber = std::move(subscriber);
    }

    // A subscriber may still run once after Unsubscribe has returned, with a copy taken just before.
    void Unsubscribe() {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Subscriber = nullptr;
    }

    // Calls the subscriber, if any.
    void Notify() {
        Subscriber copy;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            copy = m_Subscriber;
        }
        if (copy)
            copy();
    }

private:
    std::mutex m_Lock;
    Subscriber m_Subscriber;
};
