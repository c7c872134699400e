// test-labels: unit
#include "core/uibridge/KVObservableValue.h"
#include "support/KVTestTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

template <typename F>
bool WaitUntil(F done, std::chrono::milliseconds limit) {
    return KVTestPollUntil(done, static_cast<int>(limit.count()), 1);
}

// A value kind whose text form can be held up, to stop a delivery between reading the value and calling
// the subscriber.
struct Probe {
    int v = 0;
};

struct ProbeHold {
    std::atomic<bool> armed{true};
    std::promise<void> entered;
    std::shared_future<void> release;
};
std::atomic<ProbeHold*> g_ProbeHold{nullptr};

using ::KVObservableText;
std::string KVObservableText(const Probe& probe) {
    ProbeHold* hold = g_ProbeHold.load();
    if (probe.v == 0 && hold != nullptr && hold->armed.exchange(false)) {
        hold->entered.set_value();
        hold->release.wait();
    }
    return std::to_string(probe.v);
}

// Collects texts from any thread.
struct Journal {
    std::mutex lock;
    std::vector<std::string> texts;
    void Add(const std::string& text) {
        std::lock_guard<std::mutex> l(lock);
        texts.push_back(text);
    }
    std::vector<std::string> Get() {
        std::lock_guard<std::mutex> l(lock);
        return texts;
    }
};

TEST(KVObservableValue, TextForms) {
    struct Case {
        KVIpv4SocketAddress address;
        const char* text;
    };
    const Case cases[] = {
        {{0x0A000005, 28252}, "10.0.0.5:28252"},
        {{0, 0}, "0.0.0.0:0"},
        {{0xC0A80114, 28252}, "192.168.1.20:28252"},
        {{0xFFFFFFFF, 65535}, "255.255.255.255:65535"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVObservableText(c.address), c.text);
    EXPECT_EQ(KVObservableText(uint64_t{18446744073709551615u}), "18446744073709551615");
    EXPECT_EQ(KVObservableText(uint32_t{0}), "0");
    EXPECT_EQ(KVObservableText(uint32_t{1920}), "1920");
}

TEST(KVObservableValue, SubscriptionSemantics) {
    KVObservableValue<KVIpv4SocketAddress> value;
    value.Notify("nobody listens");

    std::vector<std::string> first;
    std::vector<std::string> second;
    value.Subscribe([&](const std::string& t) { first.push_back(t); });
    value.Subscribe([&](const std::string& t) { second.push_back(t); });
    value.Set({0x7F000001, 28252});
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second, std::vector<std::string>{"127.0.0.1:28252"});
    EXPECT_EQ(value.Get(), (KVIpv4SocketAddress{0x7F000001, 28252}));

    value.Unsubscribe();
    value.Set({1, 2});
    EXPECT_EQ(second.size(), 1u);

    KVObservableValue<KVIpv4SocketAddress> fresh;
    std::vector<std::string> got;
    fresh.SubscribeAndNotify([&](const std::string& t) { got.push_back(t); });
    EXPECT_EQ(got, std::vector<std::string>{"0.0.0.0:0"});

    KVObservableValue<uint64_t> count;
    count.Set(41);
    count.SubscribeAndNotify([&](const std::string& t) { got.push_back(t); });
    count.Set(42);
    EXPECT_EQ(got, (std::vector<std::string>{"0.0.0.0:0", "41", "42"}));
}

TEST(KVObservableValue, SubscriberMayCallBackIn) {
    KVObservableValue<uint32_t> value;
    std::vector<std::string> got;
    value.Subscribe([&](const std::string& text) {
        got.push_back(text);
        EXPECT_EQ(value.Get(), static_cast<uint32_t>(std::stoul(text)));
        if (text == "1")
            value.Set(2); // delivered after this call's value, never before
        else
            value.Unsubscribe();
    });
    value.Set(1);
    value.Set(3);
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(value.Get(), 3u);

    got.clear();
    value.SubscribeAndNotify([&](const std::string& text) {
        got.push_back(text);
        value.Unsubscribe();
    });
    EXPECT_EQ(got, std::vector<std::string>{"3"});
}

// The UI thread subscribes while the owner stores a newer value: the first delivery (of the value read
// at subscription) may not arrive after the newer one, or the view would show a stale value until the
// next change.
TEST(KVObservableValue, SubscribeAndNotifyNeverDeliversAnOlderValueAfterANewerOne) {
    KVObservableValue<Probe> value;
    Journal journal;
    ProbeHold hold;
    std::promise<void> release;
    hold.release = release.get_future().share();
    std::future<void> entered = hold.entered.get_future();
    g_ProbeHold = &hold;

    std::thread ui([&] { value.SubscribeAndNotify([&](const std::string& text) { journal.Add(text); }); });
    // The UI thread has read 0 and is held between the read and the call.
    entered.wait();
    std::thread owner([&] { value.Set(Probe{1}); });
    // A Set that does not wait for the first delivery is done by now.
    (void)WaitUntil([&] { return !journal.Get().empty(); }, std::chrono::milliseconds(200));
    release.set_value();
    ui.join();
    owner.join();
    g_ProbeHold = nullptr;

    EXPECT_EQ(journal.Get(), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(value.Get().v, 1);
}

// The owner counts up while the UI thread subscribes again and again: every subscriber sees strictly
// rising values, and the last one ends with the last value.
TEST(KVObservableValue, ConcurrentSubscribersSeeValuesInOrder) {
    constexpr uint64_t kLast = 20000;
    KVObservableValue<uint64_t> value;
    std::vector<std::unique_ptr<Journal>> journals;
    std::atomic<bool> done{false};
    std::thread owner([&] {
        for (uint64_t i = 1; i <= kLast; ++i)
            value.Set(i);
        done = true;
    });
    do {
        journals.push_back(std::make_unique<Journal>());
        Journal* journal = journals.back().get();
        value.SubscribeAndNotify([journal](const std::string& text) { journal->Add(text); });
    } while (!done);
    owner.join();

    for (size_t j = 0; j < journals.size(); ++j) {
        const std::vector<std::string> texts = journals[j]->Get();
        ASSERT_FALSE(texts.empty()) << j; // at least the first notification
        for (size_t i = 1; i < texts.size(); ++i)
            ASSERT_LT(std::stoull(texts[i - 1]), std::stoull(texts[i])) << "subscriber " << j << " at " << i;
    }
    EXPECT_EQ(journals.back()->Get().back(), std::to_string(kLast));
}

TEST(KVObservableSignal, SubscriptionSemantics) {
    KVObservableSignal endCallback;
    endCallback.Notify(); // nobody listens

    int first = 0;
    int second = 0;
    endCallback.Subscribe([&] { ++first; });
    endCallback.Subscribe([&] { ++second; });
    endCallback.Notify();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    endCallback.Unsubscribe();
    endCallback.Notify();
    EXPECT_EQ(second, 1);

    // The subscriber may drop itself from inside the call (as the end callback ends remote control).
    int ended = 0;
    endCallback.Subscribe([&] {
        ++ended;
        endCallback.Unsubscribe();
    });
    endCallback.Notify();
    endCallback.Notify();
    EXPECT_EQ(ended, 1);
}

} // namespace
