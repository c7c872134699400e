// test-labels: ui
#include "core/discovery/KVDiscoveryEntry.h"
#include "core/fstm/KVFstm.h"
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiManager.h"
#include "core/uibridge/KVUiMessages.h"
#include "support/KVTestLog.h"
#include "support/KVTestSettings.h"
#include "support/KVUiTestApp.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// One recorded page callback; page is the page kind, and the message fields are filled only for
// "Msg".
struct Call {
    std::string what; // "To", "From" or "Msg"
    int page;
    int32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    bool onUiThread = false;
    QWidget* shown = nullptr; // the frame's current widget at the time of the call
};

// Outlives the pages, so work that wrongly ran after a page was destroyed would show up here.
struct Journal {
    std::vector<Call> calls;
    QStackedWidget* frame = nullptr;
    int pagesCreated = 0;

    // Stamps the thread and the frame's current widget at the moment of the call, so tests can
    // tell whether a page was already shown when its callback ran.
    void Add(Call call) {
        call.onUiThread = QThread::currentThread() == qApp->thread();
        call.shown = frame != nullptr ? frame->currentWidget() : nullptr;
        calls.push_back(call);
    }
};

class RecordingPage : public KVUiPage {
public:
    RecordingPage(int kind, Journal* journal) : m_Kind(kind), m_Journal(journal) {}
    QWidget* WidgetGet() override { return &m_Widget; }
    void OnNavigatedTo() override { m_Journal->Add({"To", m_Kind}); }
    void OnNavigatedFrom() override { m_Journal->Add({"From", m_Kind}); }
    // Records every message; for the display kind it also passes the message on to the base
    // handler, which logs messages it does not handle, as DisplayRoute checks.
    void HandleCallback(int32_t message, uint64_t wParam, int64_t lParam) override {
        m_Journal->Add({"Msg", m_Kind, message, wParam, lParam});
        // As the display page does.
        if (m_Kind == KV_UI_PAGE_DISPLAY)
            KVUiPage::HandleCallback(message, wParam, lParam);
    }

private:
    int m_Kind;
    Journal* m_Journal;
    QWidget m_Widget;
};

// Turns calls into what plus page number, for example OnNavigatedTo on the connect page gives
// "To0".
std::vector<std::string> Trace(const Journal& journal) {
    std::vector<std::string> out;
    for (const Call& call : journal.calls)
        out.push_back(call.what + std::to_string(call.page));
    return out;
}

// Only visible top-level widgets count, so a dialog that was closed and hidden reads as nullptr.
template <typename T>
T* TopLevel(const QString& name) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name && widget->isVisible())
            if (auto* typed = qobject_cast<T*>(widget))
                return typed;
    return nullptr;
}

QStringList ButtonTexts(const QMessageBox* box) {
    QStringList texts;
    for (QAbstractButton* button : box->buttons())
        texts << button->text();
    return texts;
}

// Returns nullptr when no button has that text.
QAbstractButton* Button(const QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

class KVUiManagerTest : public ::testing::Test {
protected:
    // journal.frame is set first so every recorded call can see the frame; the factory counts the
    // pages it makes so tests can see when pages are built again.
    void SetUp() override {
        journal.frame = frame.get();
        manager = std::make_unique<KVUiManager>([this](KV_UI_PAGE kind) {
            ++journal.pagesCreated;
            return std::make_unique<RecordingPage>(kind, &journal);
        });
        manager->RootFrameSet(frame.get());
    }
    // Shutdown comes before the manager and frame are destroyed so that queued work does nothing;
    // the final Flush drains anything still queued before the next test starts.
    void TearDown() override {
        manager->Shutdown();
        manager.reset();
        frame.reset();
        journal.frame = nullptr;
        KVUiTestApp::Flush();
    }

    KVUiPage* Page(KV_UI_PAGE kind) const { return manager->PageGet(kind); }
    QWidget* Shown() const { return frame->currentWidget(); }

    Journal journal;
    std::unique_ptr<QStackedWidget> frame = std::make_unique<QStackedWidget>();
    std::unique_ptr<KVUiManager> manager;
};

TEST_F(KVUiManagerTest, WorkerPostsReturnAtOnceAndRunOnTheUiThreadInOrder) {
    std::thread worker([this] {
        manager->NavigateToPage(Page(KV_UI_PAGE_CONNECT));
        manager->NavigateToPage(Page(KV_UI_PAGE_TEXT));
        manager->DispatchTextMessage(KV_MSG_CONNECTING, 0, 0x0A000001);
    });
    worker.join();
    // Nothing runs until the UI thread takes its queue.
    EXPECT_TRUE(journal.calls.empty());
    // Pages join the frame only when a navigation runs on the UI thread, so the frame is still
    // empty.
    EXPECT_EQ(frame->count(), 0);

    KVUiTestApp::Flush();
    // Expected order: enter connect ("To0"), leave it and enter text ("From0", "To1"), then the
    // text message on the text page ("Msg1").
    EXPECT_EQ(Trace(journal), (std::vector<std::string>{"To0", "From0", "To1", "Msg1"}));
    for (const Call& call : journal.calls)
        EXPECT_TRUE(call.onUiThread) << call.what;
    // The new page is already shown when its OnNavigatedTo runs, and a message posted after the switch
    // finds it shown.
    EXPECT_EQ(journal.calls[2].shown, Page(KV_UI_PAGE_TEXT)->WidgetGet());
    EXPECT_EQ(journal.calls[3].shown, Page(KV_UI_PAGE_TEXT)->WidgetGet());
    // The page left by the last switch becomes the previous page.
    EXPECT_EQ(manager->PagePreviousGet(), Page(KV_UI_PAGE_CONNECT));
}

TEST_F(KVUiManagerTest, PostsFromSeveralThreadsKeepTheirOrder) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i)
                manager->DispatchTextMessage(KV_MSG_DISPLAY_OFF, 0, (int64_t{t} << 32) | i);
        });
    for (auto& worker : workers)
        worker.join();
    KVUiTestApp::Flush();

    ASSERT_EQ(journal.calls.size(), size_t{kThreads * kPerThread});
    std::vector<int64_t> next(kThreads, 0);
    for (const Call& call : journal.calls) {
        ASSERT_TRUE(call.onUiThread);
        // The high half picks the sender, and its low half must be exactly the next number
        // expected from that sender, so any reordering within one thread fails.
        const auto thread = static_cast<size_t>(call.lParam >> 32);
        ASSERT_LT(thread, next.size());
        EXPECT_EQ(call.lParam & 0xFFFFFFFF, next[thread]++);
    }
}

TEST_F(KVUiManagerTest, PageSwitchesAndPreviousPage) {
    KVUiPage* connect = Page(KV_UI_PAGE_CONNECT);
    KVUiPage* settings = Page(KV_UI_PAGE_SETTINGS);
    // No switch has happened yet, so there is no previous page.
    EXPECT_EQ(manager->PagePreviousGet(), nullptr);

    // The first switch leaves nothing: the frame showed nothing.
    manager->NavigateToPage(connect);
    KVUiTestApp::Flush();
    EXPECT_EQ(Trace(journal), (std::vector<std::string>{"To0"}));
    EXPECT_EQ(manager->PagePreviousGet(), nullptr);
    EXPECT_EQ(Shown(), connect->WidgetGet());

    // Settings, then its back button.
    manager->NavigateToPage(settings);
    KVUiTestApp::Flush();
    EXPECT_EQ(manager->PagePreviousGet(), connect);
    // Going back to the previous page swaps the two pages, so settings becomes the previous page.
    manager->NavigateToPage(manager->PagePreviousGet());
    KVUiTestApp::Flush();
    EXPECT_EQ(Shown(), connect->WidgetGet());
    EXPECT_EQ(manager->PagePreviousGet(), settings);

    // The page already shown is left and entered again.
    journal.calls.clear();
    // Navigating to the page already shown runs From then To on the same page, and that page
    // becomes its own previous page.
    manager->NavigateToPage(connect);
    KVUiTestApp::Flush();
    EXPECT_EQ(Trace(journal), (std::vector<std::string>{"From0", "To0"}));
    EXPECT_EQ(manager->PagePreviousGet(), connect);
    EXPECT_EQ(Shown(), connect->WidgetGet());
    // Pages are added once and kept.
    EXPECT_EQ(frame->count(), 2);
}

TEST_F(KVUiManagerTest, TextRouteReachesTheStatusPageWithoutWParam) {
    // wParam 77 is given, but the text route delivers 0, as the check on wParam shows; lParam
    // passes through unchanged.
    manager->DispatchTextMessage(KV_MSG_DISCONNECTING, 77, 0xC0A80001);
    KVUiTestApp::Flush();
    ASSERT_EQ(journal.calls.size(), 1u);
    const Call& call = journal.calls[0];
    EXPECT_EQ(call.page, KV_UI_PAGE_TEXT);
    EXPECT_EQ(call.message, KV_MSG_DISCONNECTING);
    EXPECT_EQ(call.wParam, 0u);
    EXPECT_EQ(call.lParam, 0xC0A80001);
}

TEST(KVUiMessages, StatusTexts) {
    struct Case {
        int32_t message;
        int64_t lParam;
        const char* text; // null: not a status message
    } cases[] = {
        {KV_MSG_CONNECTING, 0xC0A80114, "Connecting to 192.168.1.20"},
        {KV_MSG_DISCONNECTING, 0, "Disconnecting..."},
        {KV_MSG_DISCONNECTING, 0xC0A80001, "Disconnecting from 192.168.0.1"},
        {KV_MSG_AUTO_CONNECTING, 0x0A000002, "Auto-connecting to 10.0.0.2"},
        {KV_MSG_RECONNECTING, 0xFFFFFFFF, "Disconnected - Reconnecting to 255.255.255.255"},
        {KV_MSG_DISPLAY_OFF, 0, "Connected - Display OFF"},
        {KV_MSG_CONNECT_FAILED, 0, "Connection failure. Unable to connect!"},
        {KV_MSG_FSTM_EVENT, 0, nullptr},
        {KV_MSG_RESOLUTION_CHANGED, 1080, nullptr},
        {0x8005, 0, nullptr},
    };
    for (const Case& c : cases) {
        const auto text = KVUiMessageStatusText(c.message, c.lParam);
        if (c.text == nullptr)
            EXPECT_FALSE(text.has_value()) << c.message;
        else
            EXPECT_EQ(text.value_or("<none>"), c.text) << c.message;
    }
}

TEST_F(KVUiManagerTest, DisplayRoute) {
    KVFstm& fstm = KVFstm::GetInstance();
    std::vector<std::string> fstmCalls;
    KVFstmActions actions;
    // The action records whether it ran on the UI thread and whether it got a payload, so one
    // string checks both.
    actions.KVFstmEvent_State0102_OnServerConnected = [&](KVFstmArg arg) {
        fstmCalls.push_back(std::string("connected") +
                            (QThread::currentThread() == qApp->thread() ? "@ui" : "") +
                            (arg.Payload == nullptr ? "" : "+payload"));
    };
    fstm.ActionsSet(actions);
    // The machine starts in the connecting state so the server-connected event can move it; after
    // it, the test expects CONNECTED_DISPLAY_OFF.
    fstm.StateSet(KV_FSTM_STATE_UNCONNECTED_CONNECTING_SERVER);

    KVTestLog log;
    std::thread worker([this] {
        manager->DispatchDisplayMessage(KV_MSG_FSTM_EVENT, KV_FSTM_EVENT_SERVER_CONNECTED, 0);
        manager->DispatchDisplayMessage(KV_MSG_RESOLUTION_CHANGED, 1920, 1080);
        manager->DispatchDisplayMessage(0x8005, 1, 2);
        // Too large for an event: it must not wrap into one the machine knows.
        manager->DispatchDisplayMessage(KV_MSG_FSTM_EVENT, 0x100000003ull, 0);
    });
    worker.join();
    // The event is not handled on the worker: the machine sees it only when the UI thread runs its
    // queue.
    EXPECT_TRUE(fstmCalls.empty());
    KVUiTestApp::Flush();

    // A single action call: 0x8005 is not an fstm message, and the last wParam, 2^32 + 3, would be
    // 3 if cut to 32 bits, yet it must not be taken as an event.
    EXPECT_EQ(fstmCalls, (std::vector<std::string>{"connected@ui"}));
    EXPECT_EQ(fstm.StateGet(), KV_FSTM_STATE_CONNECTED_DISPLAY_OFF);
    // Every message of the route reaches the display page, in order, on the UI thread.
    ASSERT_EQ(journal.calls.size(), 4u);
    const int32_t messages[] = {KV_MSG_FSTM_EVENT, KV_MSG_RESOLUTION_CHANGED, 0x8005, KV_MSG_FSTM_EVENT};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(journal.calls[i].page, KV_UI_PAGE_DISPLAY);
        EXPECT_EQ(journal.calls[i].message, messages[i]);
        EXPECT_TRUE(journal.calls[i].onUiThread);
    }
    EXPECT_EQ(journal.calls[1].wParam, 1920u);
    EXPECT_EQ(journal.calls[1].lParam, 1080);
    // 0x8005 is 32773 in decimal, the number the display page's log line shows.
    EXPECT_TRUE(log.Contains("KVPageDisplay::HandleCallback the message=32773 is not handled!"));

    // Resets the process-wide machine so later tests start with no actions and in the disconnected
    // state.
    fstm.ActionsSet({});
    fstm.StateSet(KV_FSTM_STATE_DISCONNECTED);
}

TEST_F(KVUiManagerTest, PostsBeforeTheRootFrameAreLoggedAndDropped) {
    // This manager never gets a root frame, so each entry point below must log "No root frame" and
    // drop its work.
    KVUiManager early([this](KV_UI_PAGE kind) { return std::make_unique<RecordingPage>(kind, &journal); });
    KVTestLog log;
    early.NavigateToPage(early.PageGet(KV_UI_PAGE_CONNECT));
    early.DispatchTextMessage(KV_MSG_DISPLAY_OFF, 0, 0);
    early.DispatchDisplayMessage(KV_MSG_RESOLUTION_CHANGED, 1, 1);
    early.ShowMessageDialog("content", "title");
    early.ShowRatingDialog();
    KVUiTestApp::Flush();

    EXPECT_TRUE(journal.calls.empty());
    EXPECT_EQ(TopLevel<QMessageBox>("KVUiMessageDialog"), nullptr);
    EXPECT_EQ(TopLevel<QMessageBox>("KVUiRatingDialog"), nullptr);
    for (const char* method : {"NavigateToPage", "DispatchTextMessage", "DispatchDisplayMessage",
                               "ShowMessageDialog", "ShowRatingDialog"})
        EXPECT_TRUE(log.Contains(std::string("KVUiManager::") + method + " failed! No root frame")) << method;
}

TEST_F(KVUiManagerTest, WorkQueuedBeforeShutdownDoesNothing) {
    manager->NavigateToPage(Page(KV_UI_PAGE_DISPLAY));
    manager->DispatchTextMessage(KV_MSG_DISPLAY_OFF, 0, 0);
    // The navigation and message queued above must do nothing once Shutdown has run, and the post
    // after it is refused with the log line.
    manager->Shutdown();
    KVTestLog log;
    manager->DispatchTextMessage(KV_MSG_DISPLAY_OFF, 0, 0);
    KVUiTestApp::Flush();
    EXPECT_TRUE(journal.calls.empty());
    EXPECT_EQ(frame->count(), 0);
    EXPECT_TRUE(log.Contains("KVUiManager::DispatchTextMessage failed! No root frame"));
}

// A root frame set after Shutdown arms the bridge again, completely: new pages from the factory, no
// previous page, posts delivered again, and work queued before the shutdown still does nothing.
TEST_F(KVUiManagerTest, ANewRootFrameAfterShutdownArmsTheBridgeAgain) {
    manager->NavigateToPage(Page(KV_UI_PAGE_CONNECT));
    KVUiTestApp::Flush();
    // This navigation is still in the queue when Shutdown runs and must never take effect, even
    // after the bridge is armed again.
    manager->NavigateToPage(Page(KV_UI_PAGE_SETTINGS)); // still queued at the shutdown
    manager->Shutdown();
    // Shutdown drops every page and the root frame.
    for (int kind = 0; kind < KV_UI_PAGE_COUNT; ++kind)
        EXPECT_EQ(manager->PageGet(static_cast<KV_UI_PAGE>(kind)), nullptr);
    EXPECT_EQ(manager->RootFrameGet(), nullptr);

    journal.calls.clear();
    const int createdBefore = journal.pagesCreated;
    manager->RootFrameSet(frame.get());
    // Arming again calls the factory once for each page kind.
    EXPECT_EQ(journal.pagesCreated, createdBefore + KV_UI_PAGE_COUNT);
    for (int kind = 0; kind < KV_UI_PAGE_COUNT; ++kind)
        ASSERT_NE(manager->PageGet(static_cast<KV_UI_PAGE>(kind)), nullptr) << kind;
    EXPECT_EQ(manager->RootFrameGet(), frame.get());
    EXPECT_EQ(manager->PagePreviousGet(), nullptr);
    KVUiTestApp::Flush();
    // Flushing the queue shows that the settings navigation queued before the shutdown stayed
    // dead: no calls and an empty frame.
    EXPECT_TRUE(journal.calls.empty());
    EXPECT_EQ(frame->count(), 0);

    KVTestLog log;
    std::thread worker([this] {
        manager->NavigateToPage(Page(KV_UI_PAGE_TEXT));
        manager->DispatchTextMessage(KV_MSG_DISPLAY_OFF, 0, 5);
    });
    worker.join();
    KVUiTestApp::Flush();
    EXPECT_EQ(Trace(journal), (std::vector<std::string>{"To1", "Msg1"}));
    EXPECT_EQ(Shown(), Page(KV_UI_PAGE_TEXT)->WidgetGet());
    // A bridge armed again takes posts without logging any failure.
    EXPECT_TRUE(log.Messages().empty());

    // Setting a frame on an armed bridge keeps its pages.
    manager->RootFrameSet(frame.get());
    EXPECT_EQ(journal.pagesCreated, createdBefore + KV_UI_PAGE_COUNT);
}

// The connect page's server tree, as the audio link and the display page ask it.
class FakeServerTree : public KVUiServerFlags {
public:
    // Counts every query, hits and misses alike; flags is written only when the address is found.
    bool ServerFlagsGet(uint32_t ip, uint32_t& flags) const override {
        ++calls;
        const auto it = servers.find(ip);
        if (it == servers.end())
            return false;
        flags = it->second;
        return true;
    }
    std::map<uint32_t, uint32_t> servers;
    mutable int calls = 0;
};

TEST_F(KVUiManagerTest, ServerFlagsComeFromTheInstalledServerTree) {
    constexpr uint32_t kUntouched = 0x5500;
    uint32_t flags = kUntouched;
    // No tree installed: no address is found.
    EXPECT_FALSE(manager->ServerFlagsGet(0x7F000001, flags));
    EXPECT_EQ(flags, kUntouched);

    FakeServerTree tree;
    tree.servers = {{0x7F000001, KV_SERVER_FLAG_AUDIO},
                    {0xC0A80114, KV_SERVER_FLAG_AUDIO | KV_SERVER_FLAG_ENCRYPTION},
                    {0x0A000002, 0}};
    manager->ServerFlagsSourceSet(&tree);
    struct Case {
        uint32_t ip;
        bool found;
        uint32_t flags;
    } cases[] = {
        {0x7F000001, true, KV_SERVER_FLAG_AUDIO},
        {0xC0A80114, true, KV_SERVER_FLAG_AUDIO | KV_SERVER_FLAG_ENCRYPTION},
        {0x0A000002, true, 0},
        {0x0A000003, false, kUntouched},
    };
    for (const Case& c : cases) {
        flags = kUntouched;
        EXPECT_EQ(manager->ServerFlagsGet(c.ip, flags), c.found) << c.ip;
        EXPECT_EQ(flags, c.flags) << c.ip;
    }
    // Four queries for the four cases, so each ServerFlagsGet on the UI thread asks the tree
    // exactly once.
    EXPECT_EQ(tree.calls, 4);

    // The tree belongs to the UI thread: a worker is refused without asking it.
    KVTestLog log;
    bool workerFound = true;
    uint32_t workerFlags = kUntouched;
    // From a worker the call is refused before the tree is asked, so tree.calls stays at 4 and
    // workerFlags is untouched.
    std::thread worker([&] { workerFound = manager->ServerFlagsGet(0x7F000001, workerFlags); });
    worker.join();
    EXPECT_FALSE(workerFound);
    EXPECT_EQ(workerFlags, kUntouched);
    EXPECT_EQ(tree.calls, 4);
    EXPECT_TRUE(log.Contains("KVUiManager::ServerFlagsGet failed! Not on the UI thread"));

    // Shutdown forgets it with the pages; a bridge armed again has none until the new page installs one.
    manager->Shutdown();
    manager->RootFrameSet(frame.get());
    flags = kUntouched;
    EXPECT_FALSE(manager->ServerFlagsGet(0x7F000001, flags));
    EXPECT_EQ(flags, kUntouched);
    EXPECT_EQ(tree.calls, 4);
}

TEST_F(KVUiManagerTest, UnknownPageIsRefused) {
    // Kind 9 and a page the manager did not make are refused like nullptr, with the "Unknown page"
    // log line.
    RecordingPage stranger(9, &journal);
    KVTestLog log;
    manager->NavigateToPage(&stranger);
    manager->NavigateToPage(nullptr);
    KVUiTestApp::Flush();
    EXPECT_TRUE(journal.calls.empty());
    EXPECT_EQ(frame->count(), 0);
    EXPECT_TRUE(log.Contains("KVUiManager::NavigateToPage failed! Unknown page"));
}

TEST_F(KVUiManagerTest, MessageDialogIsShownWithoutWaiting) {
    std::thread worker([this] { manager->ShowMessageDialog("Disconnected manually", "Disconnect"); });
    worker.join();
    KVUiTestApp::Flush();

    // The dialog is open after a flush while the test goes on, so showing it did not block the UI
    // thread.
    QMessageBox* box = TopLevel<QMessageBox>("KVUiMessageDialog");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Disconnected manually");
    EXPECT_EQ(box->windowTitle(), "Disconnect");
    EXPECT_EQ(ButtonTexts(box), QStringList{"Close"});
    // Posted work keeps running while the dialog is open.
    manager->DispatchTextMessage(KV_MSG_DISPLAY_OFF, 0, 0);
    KVUiTestApp::Flush();
    EXPECT_EQ(journal.calls.size(), 1u);

    Button(box, "Close")->click();
    KVUiTestApp::Flush();
    EXPECT_EQ(TopLevel<QMessageBox>("KVUiMessageDialog"), nullptr);
}

// Texts that look like markup (a server's name may) show as written: every box of the bridge is plain text.
TEST_F(KVUiManagerTest, MessageBoxesShowMarkupAsPlainText) {
    const std::string markup = "<b>Disconnected</b> from <a href='x'>server</a>";
    manager->ShowMessageDialog(markup, "Disconnect");
    KVUiTestApp::Flush();
    ShowMessageAsync(nullptr, markup, "Reset");
    KVUiTestApp::Flush();
    for (const char* name : {"KVUiMessageDialog", "KVUiContentDialog"}) {
        SCOPED_TRACE(name);
        QMessageBox* box = TopLevel<QMessageBox>(name);
        ASSERT_NE(box, nullptr);
        // Plain text format makes the tags show as characters, so the box text equals the markup
        // string unchanged.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text().toStdString(), markup);
        Button(box, "Close")->click();
        KVUiTestApp::Flush();
    }
}

TEST_F(KVUiManagerTest, RatingDialogCommands) {
    KVTestSettings settings;
    std::vector<std::string> launched;
    // The launcher records each address and reports failure; the Rate Now case still expects the
    // counter to reach 6.
    manager->UriLauncherSet([&launched](const std::string& uri) {
        launched.push_back(uri);
        return false; // no store here
    });

    struct Case {
        const char* button;
        std::vector<std::string> launched;
        int32_t counter; // from 5
    } cases[] = {
        {"Later", {}, 0},
        {"Rate Now", {"ms-windows-store://review/?PFN=korvantis"}, 6},
    };
    for (const Case& c : cases) {
        launched.clear();
        // Each case starts with the counter at exactly 5, the value the expected results are based
        // on.
        KVSettings::SuccessfulConnectionCountReset();
        for (int i = 0; i < 5; ++i)
            KVSettings::SuccessfulConnectionCountIncrement();
        ASSERT_EQ(KVSettings::SuccessfulConnectionCountGet(), 5);

        manager->ShowRatingDialog();
        KVUiTestApp::Flush();
        QMessageBox* box = TopLevel<QMessageBox>("KVUiRatingDialog");
        ASSERT_NE(box, nullptr) << c.button;
        EXPECT_EQ(box->windowTitle(), "Do you like korvantis?");
        EXPECT_EQ(box->text(), "Do you want to support our developer team? Then please leave a rating in the "
                               "Microsoft Store.");
        EXPECT_EQ(ButtonTexts(box), (QStringList{"Later", "Rate Now"}));
        // Rate Now is the default button, so pressing Enter chooses it.
        EXPECT_EQ(box->defaultButton(), Button(box, "Rate Now"));
        // Nothing is decided until a button is pressed.
        EXPECT_EQ(KVSettings::SuccessfulConnectionCountGet(), 5);

        Button(box, c.button)->click();
        KVUiTestApp::Flush();
        EXPECT_EQ(TopLevel<QMessageBox>("KVUiRatingDialog"), nullptr) << c.button;
        EXPECT_EQ(launched, c.launched) << c.button;
        // From 5, Later sets the counter to 0 and launches nothing; Rate Now launches the store
        // review address once and leaves the counter at 6.
        EXPECT_EQ(KVSettings::SuccessfulConnectionCountGet(), c.counter) << c.button;
    }
}

TEST(KVUiShowMessageAsync, CompletesWhenClosed) {
    int closed = 0;
    // The completion runs once, only after the box is closed; opening the box does not call it.
    ShowMessageAsync(nullptr, "Settings were reset.", "Reset", [&closed] { ++closed; });
    KVUiTestApp::Flush();
    QMessageBox* box = TopLevel<QMessageBox>("KVUiContentDialog");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Reset");
    EXPECT_EQ(box->text(), "Settings were reset.");
    EXPECT_EQ(ButtonTexts(box), QStringList{"Close"});
    EXPECT_EQ(closed, 0);

    Button(box, "Close")->click();
    KVUiTestApp::Flush();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(TopLevel<QMessageBox>("KVUiContentDialog"), nullptr);
}

// The process's bridge takes its pages from the installed factory when it is made, and again when a frame
// arms it after Shutdown, so one test program can set it up and shut it down any number of times.
TEST(KVUiManagerInstance, PagesComeFromTheInstalledFactoryWhenMadeAndWhenArmedAgain) {
    // The frame outlives both rounds so the single process-wide bridge can be armed with it again.
    QStackedWidget frame;
    for (int round = 0; round < 2; ++round) {
        Journal journal;
        std::vector<int> created;
        // The factory is installed before GetInstance and before RootFrameSet, so the pages made
        // in either round come from this round's factory and journal.
        KVUiManager::PageFactorySet([&](KV_UI_PAGE kind) {
            created.push_back(kind);
            return std::make_unique<RecordingPage>(kind, &journal);
        });
        KVUiManager& first = KVUiManager::GetInstance();
        KVUiManager& second = KVUiManager::GetInstance();
        EXPECT_EQ(&first, &second);
        // Made by the first GetInstance of the program, or armed again here after an earlier Shutdown.
        first.RootFrameSet(&frame);
        // The four page kinds are made in this order in both rounds, showing the pages are rebuilt
        // after the earlier Shutdown.
        EXPECT_EQ(created, (std::vector<int>{KV_UI_PAGE_CONNECT, KV_UI_PAGE_TEXT, KV_UI_PAGE_DISPLAY,
                                             KV_UI_PAGE_SETTINGS}))
            << round;
        for (int kind = 0; kind < KV_UI_PAGE_COUNT; ++kind)
            EXPECT_NE(first.PageGet(static_cast<KV_UI_PAGE>(kind)), nullptr) << round;

        // The round number is sent as lParam so a delivery left over from the other round would be
        // caught.
        first.DispatchTextMessage(KV_MSG_DISPLAY_OFF, 0, round);
        KVUiTestApp::Flush();
        ASSERT_EQ(journal.calls.size(), 1u) << round;
        EXPECT_EQ(journal.calls[0].lParam, round);

        // Shutdown and an empty factory leave the process-wide bridge ready for the next round or
        // test to install its own.
        first.Shutdown();
        KVUiManager::PageFactorySet({});
    }
}

} // namespace
