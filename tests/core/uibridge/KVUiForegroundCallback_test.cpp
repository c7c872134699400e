// test-labels: ui
#include "core/uibridge/KVUiDispatcher.h"
#include "core/uibridge/KVUiForegroundCallback.h"
#include "support/KVUiTestApp.h"

#include <QEvent>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared with the test so it can be read after the owner has gone.
struct Record {
    // Each entry begins with "ui: " or "worker: " for the thread it ran on, then the call and its
    // arguments.
    std::vector<std::string> calls;
};

class Owner : public KVUiLifetime {
public:
    explicit Owner(Record* record) : m_Record(record) {}
    // LifetimeEnd runs before the owner is gone; after it, callbacks made for this owner neither
    // call it nor post anything, as the two tests about a destroyed owner check.
    ~Owner() { LifetimeEnd(); }

    void OnCode(int code, uint64_t wParam, int64_t lParam) {
        m_Record->calls.push_back(Where() + "code " + std::to_string(code) + " " + std::to_string(wParam) +
                                  " " + std::to_string(lParam));
    }
    void OnText(const std::string& text) { m_Record->calls.push_back(Where() + "text " + text); }
    void OnEnd() { m_Record->calls.push_back(Where() + "end"); }

private:
    // Compares the current thread with the application's main thread.
    static std::string Where() { return QThread::currentThread() == qApp->thread() ? "ui: " : "worker: "; }
    Record* m_Record;
};

// Counts the work items that reach the UI thread's queue.
class DeliveryCounter : public QObject {
public:
    // Watches the dispatcher's context object; queued calls reach it as MetaCall events, so count
    // is the number of work items posted to the UI thread.
    DeliveryCounter() { KVUiDispatcher::GetInstance().ContextGet()->installEventFilter(this); }
    ~DeliveryCounter() override { KVUiDispatcher::GetInstance().ContextGet()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall)
            ++count;
        // Returning false lets every event through, so counting does not change what gets
        // delivered.
        return false;
    }
};

TEST(KVUiForegroundCallback, RunsOnTheUiThreadWithCopiedArguments) {
    Record record;
    Owner owner(&record);
    auto onCode = make_foreground_callback(&owner, &Owner::OnCode);
    auto onText = make_foreground_callback(&owner, &Owner::OnText);

    std::thread worker([&] {
        // OnCode formats numbers in decimal, so 0x800F shows up as 32783 in the expected record.
        onCode(0x800F, 7, -1);
        std::string text = "192.168.0.1:28252";
        onText(text);
        // Changing the string after the call must not change what the UI thread gets: the argument
        // is copied when the callback is called.
        text = "changed after the call";
    });
    worker.join();
    // Nothing has run yet: delivery waits until the UI thread's queue is processed by Flush.
    EXPECT_TRUE(record.calls.empty());
    KVUiTestApp::Flush();
    EXPECT_EQ(record.calls, (std::vector<std::string>{"ui: code 32783 7 -1", "ui: text 192.168.0.1:28252"}));
}

TEST(KVUiForegroundCallback, AfterItsObjectIsGoneDoesNothingAndPostsNothing) {
    Record record;
    auto owner = std::make_unique<Owner>(&record);
    auto onText = make_foreground_callback(owner.get(), &Owner::OnText);
    owner.reset();
    KVUiTestApp::Flush();

    DeliveryCounter deliveries;
    std::thread worker([&] { onText("late"); });
    worker.join();
    KVUiTestApp::Flush();
    // Zero MetaCall events: a callback whose owner is gone does not even post a work item.
    EXPECT_EQ(deliveries.count, 0);
    EXPECT_TRUE(record.calls.empty());
}

TEST(KVUiForegroundCallback, ObjectGoneWhileQueuedDoesNothing) {
    Record record;
    auto owner = std::make_unique<Owner>(&record);
    auto onCode = make_foreground_callback(owner.get(), &Owner::OnCode);
    std::thread worker([&] { onCode(1, 2, 3); });
    worker.join();

    DeliveryCounter deliveries;
    owner.reset();
    KVUiTestApp::Flush();
    // The item posted before the owner died still reaches the queue (count 1), but running it does
    // nothing.
    EXPECT_EQ(deliveries.count, 1);
    EXPECT_TRUE(record.calls.empty());
}

TEST(KVUiCallback, RunsOnTheCallingThreadWhileItsObjectExists) {
    Record record;
    auto owner = std::make_unique<Owner>(&record);
    auto onEnd = make_callback(owner.get(), &Owner::OnEnd);
    // make_callback calls the owner directly on the calling thread, here the test's own thread,
    // which is the UI thread; after the reset the second call does nothing.
    onEnd();
    owner.reset();
    onEnd();
    EXPECT_EQ(record.calls, (std::vector<std::string>{"ui: end"}));
}

} // namespace
