// test-labels: ui
#include "support/KVUiTestApp.h"
#include "ui/main/widgets/KVApplicationView.h"

#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The page sits in a layout inside a top-level window, and the view is made for the page, so each
// call must find the window through it.
class KVApplicationViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&m_Top);
        m_Page = new QWidget(&m_Top);
        layout->addWidget(m_Page);
        m_Top.resize(400, 300);
        m_Top.show();
        ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Top.isVisible(); }));
    }

    QWidget m_Top;
    QWidget* m_Page = nullptr;
};

// A maximised window keeps its maximised flag while in full screen and gets exactly that state
// back on exit.
TEST_F(KVApplicationViewTest, AMaximisedWindowStaysMaximisedAcrossFullScreen) {
    m_Top.showMaximized();
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Top.isMaximized(); }));
    auto view = KVApplicationView::ForWidget(m_Page);
    EXPECT_FALSE(view->IsFullScreenMode());

    EXPECT_TRUE(view->TryEnterFullScreenMode());
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Top.isFullScreen(); }));
    EXPECT_TRUE(view->IsFullScreenMode());
    // Full screen is added on top of the maximised flag rather than replacing it.
    EXPECT_TRUE(m_Top.windowState().testFlag(Qt::WindowMaximized));

    view->ExitFullScreenMode();
    KVUiTestApp::Flush();
    EXPECT_FALSE(view->IsFullScreenMode());
    EXPECT_EQ(m_Top.windowState(), Qt::WindowMaximized);
}

// For both a normal and a maximised window, exiting or changing the overlay mode outside full
// screen must leave the state untouched.
TEST_F(KVApplicationViewTest, LeavingWhenNotInFullScreenChangesNothing) {
    auto view = KVApplicationView::ForWidget(m_Page);
    for (Qt::WindowState state : {Qt::WindowNoState, Qt::WindowMaximized}) {
        m_Top.setWindowState(state);
        KVUiTestApp::Flush();
        view->ExitFullScreenMode();
        view->FullScreenSystemOverlayModeSet(KV_FULL_SCREEN_SYSTEM_OVERLAY_MINIMAL);
        KVUiTestApp::Flush();
        EXPECT_EQ(m_Top.windowState(), state);
        EXPECT_FALSE(view->IsFullScreenMode());
    }
}

// The window is looked up from the page on every call, so reparenting moves full screen to the new
// window; once the page is deleted, entering returns false and exiting does nothing.
TEST_F(KVApplicationViewTest, TheWindowIsTheOneThatHoldsThePageAtEachCall) {
    auto view = KVApplicationView::ForWidget(m_Page);
    QWidget other;
    other.resize(300, 200);
    other.show();
    m_Page->setParent(&other);
    EXPECT_TRUE(view->TryEnterFullScreenMode());
    EXPECT_TRUE(other.windowState().testFlag(Qt::WindowFullScreen));
    EXPECT_FALSE(m_Top.windowState().testFlag(Qt::WindowFullScreen));
    view->ExitFullScreenMode();
    EXPECT_FALSE(other.windowState().testFlag(Qt::WindowFullScreen));

    delete m_Page;
    m_Page = nullptr;
    EXPECT_FALSE(view->TryEnterFullScreenMode()) << "no page, no window";
    EXPECT_FALSE(view->IsFullScreenMode());
    view->ExitFullScreenMode();
}

} // namespace
