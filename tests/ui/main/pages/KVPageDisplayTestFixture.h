// The display page on its own under the offscreen platform: a top-level window holding it, a renderer
// that draws nowhere and records the size it is given, a full-screen view and a display request that
// only record, and visits made the way the bridge makes them (shown, entered, then its Loaded step).
#pragma once

#include "core/fstm/KVFstm.h"
#include "core/settings/KVSettings.h"
#include "engine/input/KVKeyHub.h"
#include "support/KVTestGl.h"
#include "support/KVTestPointer.h"
#include "support/KVTestSettings.h"
#include "support/KVUiTestApp.h"
#include "support/frames/KVTestRenderer.h"
#include "ui/main/pages/KVPageDisplay.h"
#include "ui/main/widgets/KVApplicationView.h"
#include "ui/main/widgets/KVDisplayRequest.h"
#include "ui/main/widgets/KVTeachingTip.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

// Shared between the fixture and the view the page owns, so a test can read it after handing the
// view over. Enters counts every attempt, refused ones too.
struct KVTestViewState {
    bool FullScreen = false;
    bool Refuse = false;
    int Enters = 0;
    int Exits = 0;
};

class KVTestApplicationView : public KVApplicationView {
public:
    explicit KVTestApplicationView(std::shared_ptr<KVTestViewState> state) : m_State(std::move(state)) {}
    // A refusal still counts as an enter but leaves FullScreen as it was. With Refuse set, one
    // call leaves Enters at 1 and FullScreen false.
    bool TryEnterFullScreenMode() override {
        ++m_State->Enters;
        if (m_State->Refuse)
            return false;
        m_State->FullScreen = true;
        return true;
    }
    // Counts every call, even when the view is not in full screen.
    void ExitFullScreenMode() override {
        ++m_State->Exits;
        m_State->FullScreen = false;
    }
    bool IsFullScreenMode() const override { return m_State->FullScreen; }
    void FullScreenSystemOverlayModeSet(uint32_t) override {}

private:
    std::shared_ptr<KVTestViewState> m_State;
};

// Active is a balance and Calls is a total. RequestActive adds one, RequestRelease takes one away,
// and both add to Calls. After active, release, active, Active is 1 and Calls is 3.
struct KVTestDisplayRequestState {
    int Active = 0;
    int Calls = 0;
};

class KVTestDisplayRequest : public KVDisplayRequest {
public:
    explicit KVTestDisplayRequest(std::shared_ptr<KVTestDisplayRequestState> state)
        : m_State(std::move(state)) {}
    void RequestActive() override {
        ++m_State->Active;
        ++m_State->Calls;
    }
    void RequestRelease() override {
        --m_State->Active;
        ++m_State->Calls;
    }

private:
    std::shared_ptr<KVTestDisplayRequestState> m_State;
};

// Records the window sizes it is given and whether the processor's thread ran at that moment.
class KVTestPageRenderer : public KVTestRenderer {
public:
    // The lock guards Sizes for readers on other threads through SizesGet. SizeWithThreadRunning
    // gets an entry only while ThreadRunning is set. SetUp sets it after the page is built, so the
    // two vectors can differ in length.
    void WindowSizeSet(JXSize size) override {
        std::lock_guard lock(m_SizeLock);
        Sizes.push_back(size);
        if (ThreadRunning)
            SizeWithThreadRunning.push_back(ThreadRunning());
    }
    void ViewReset() override { ++ViewResets; }
    // Returns a copy taken under the lock, so a test can read while sizes are still being added.
    std::vector<JXSize> SizesGet() {
        std::lock_guard lock(m_SizeLock);
        return Sizes;
    }

    std::function<bool()> ThreadRunning;
    std::vector<JXSize> Sizes;
    std::vector<bool> SizeWithThreadRunning;
    int ViewResets = 0;

private:
    std::mutex m_SizeLock;
};

class KVPageDisplayTest : public ::testing::Test {
protected:
    // The page sits in a stacked frame beside a plain widget, so Leave has another page to switch
    // to. Its view and display request are replaced before the window is shown and flushed.
    void SetUp() override {
        KVFstm::GetInstance().ActionsSet({});
        KVFstm::GetInstance().StateSet(KV_FSTM_STATE_DISCONNECTED);
        m_Renderer = std::make_shared<KVTestPageRenderer>();
        m_Window = std::make_unique<QWidget>();
        m_Window->resize(800, 600);
        auto* layout = new QVBoxLayout(m_Window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_Frame = new QStackedWidget(m_Window.get());
        layout->addWidget(m_Frame);
        m_Other = new QWidget(m_Frame);
        m_Frame->addWidget(m_Other);
        m_Page = new KVPageDisplay(m_Renderer, m_Frame);
        m_Frame->addWidget(m_Page);
        m_Page->ApplicationViewSet(std::make_unique<KVTestApplicationView>(m_View));
        m_Page->DisplayRequestSet(std::make_unique<KVTestDisplayRequest>(m_Request));
        // Counts the processor thread as running when it has an id and a zero-length Wait on it
        // returns false.
        m_Renderer->ThreadRunning = [this] {
            return m_Page->ProcessorThreadGet().ThreadIdGet() != 0 && !m_Page->ProcessorThreadGet().Wait(0);
        };
        m_Window->show();
        KVUiTestApp::Flush();
    }
    // Leaves first if the page is showing, so OnNavigatedFrom runs before the window and its
    // children are destroyed. Resetting the state machine last hands the next test the state SetUp
    // also sets.
    void TearDown() override {
        if (m_Frame->currentWidget() == m_Page)
            Leave();
        KVTestGlModulesKeep();
        m_Window.reset();
        KVUiTestApp::Flush();
        KVFstm::GetInstance().StateSet(KV_FSTM_STATE_DISCONNECTED);
    }

    // As the bridge navigates: the frame shows the page, the page is entered, then its posted steps run.
    void Enter() {
        m_Frame->setCurrentWidget(m_Page);
        m_Page->OnNavigatedTo();
        KVUiTestApp::Flush();
    }
    // The reverse of Enter: the page is told it is left while it is still the current widget, and
    // only then is the frame switched.
    void Leave() {
        m_Page->OnNavigatedFrom();
        m_Frame->setCurrentWidget(m_Other);
        KVUiTestApp::Flush();
    }

    QWidget* Panel() const { return m_Page->Elements().SwapChain; }
    uint32_t State() const { return m_Page->RemoteControlledStateGet(); }
    // True when the page's remote control reports a nonzero ActiveFlag.
    bool RcActive() { return m_Page->RemoteControlGet().ActiveFlag != 0; }
    // Reads the overlay's maximum height, not the height it has right now.
    int ToolbarHeight() const { return m_Page->Elements().panelToolbarOverlay->maximumHeight(); }

    KVTestSettings m_Settings;
    std::shared_ptr<KVTestPageRenderer> m_Renderer;
    // Each test gets fresh state with zero counts. The fixture keeps its own pointers, so the
    // counts stay readable once the page owns the view and the request.
    std::shared_ptr<KVTestViewState> m_View = std::make_shared<KVTestViewState>();
    std::shared_ptr<KVTestDisplayRequestState> m_Request = std::make_shared<KVTestDisplayRequestState>();
    std::unique_ptr<QWidget> m_Window;
    QStackedWidget* m_Frame = nullptr;
    QWidget* m_Other = nullptr;
    KVPageDisplay* m_Page = nullptr;
};
