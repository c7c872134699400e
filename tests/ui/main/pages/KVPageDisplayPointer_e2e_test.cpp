// test-labels: ui e2e gl net xtest
// The display page of the launched application under the user's pointer: real pointer events made by the X
// server's test extension. The test runs its own X server: it moves the pointer in and out of the window.
#include "core/settings/KVSettings.h"
#include "engine/input/KVInputSurface.h"
#include "support/KVTestTime.h"
#include "ui/main/widgets/KVTeachingTip.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// Xlib's names clash with Qt's: only this part of the file sees them.
#include "ui/main/pages/KVPageDisplayUserFixture.h"

namespace {

class KVPageDisplayPointerE2e : public KVPageDisplayUserTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KVPageDisplayUserTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(AppLaunch());
    }

    // The pointer goes up over the picture to its top edge, where the toolbar opens.
    void ToolbarOpen() {
        KVUiTestApp::Flush();
        // Qt drops a move to where it last saw the pointer, and the X server's moves may reach it as one.
        const int x = m_Display->Elements().SwapChain->width() / 2 + 10 * m_ToolbarOpenings++;
        for (int y = 300; y >= 0; y -= 50)
            m_User.MoveTo(PanelAt(QPoint(x, std::max(y, 10))));
        QWidget* toolbar = m_Display->Elements().panelToolbar;
        ASSERT_TRUE(WaitUntil(
            [&] { return m_Display->ToolbarShownGet() && toolbar->isVisible() && toolbar->height() > 20; }));
    }

    // Whether the toolbar stays shown throughout a window of the given length.
    bool ToolbarStays(int windowMs) {
        bool stayed = true;
        KVUiTestApp::WaitUntil(
            [&] {
                stayed = stayed && m_Display->ToolbarShownGet();
                return false;
            },
            windowMs);
        return stayed && m_Display->ToolbarShownGet();
    }

    int m_ToolbarOpenings = 0;
};

// The tip of a button, on the screen.
const QWidget* ShownTip() {
    for (const QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowType() == Qt::ToolTip && widget->isVisible() && widget->windowHandle() &&
            widget->windowHandle()->isExposed())
            return widget;
    return nullptr;
}

TEST_F(KVPageDisplayPointerE2e, TheToolbarGoesWhenThePointerLeavesTheWindow) {
    ASSERT_NO_FATAL_FAILURE(DisplayConnect());
    const QRect window = m_App.WindowGet()->frameGeometry();
    const QRect screen = m_App.WindowGet()->screen()->geometry();
    // Beside the window, on the screen.
    const QPoint outside = window.right() + 40 < screen.right()
                               ? QPoint(window.right() + 40, window.center().y())
                               : QPoint(window.left() - 40, window.center().y());
    ASSERT_TRUE(screen.contains(outside) && !window.contains(outside));

    // Opened at the top edge, it stays open under the pointer on it and goes when the pointer leaves the
    // window, whether from over it or from over the picture.
    for (const bool onToolbar : {true, false}) {
        SCOPED_TRACE(onToolbar ? "left from the toolbar" : "left from the picture");
        ASSERT_NO_FATAL_FAILURE(ToolbarOpen());
        if (onToolbar) {
            const QWidget* toolbar = m_Display->Elements().panelToolbar;
            m_User.MoveTo(toolbar->mapToGlobal(QPoint(4, toolbar->height() / 2)));
            ASSERT_TRUE(ToolbarStays(200));
        }
        m_User.MoveTo(outside);
        EXPECT_TRUE(WaitUntil([&] { return !m_Display->ToolbarShownGet(); }));
    }

    // A button's tip is a window of its own, over the button's lower part: the pointer on it has left the
    // page's window but not the page, and the toolbar stays.
    ASSERT_NO_FATAL_FAILURE(ToolbarOpen());
    const QToolButton* statistics = m_Display->Elements().toggleButtonStatistics;
    m_User.MoveTo(statistics->mapToGlobal(QPoint(statistics->width() / 2, 4)));
    const QWidget* tip = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (tip = ShownTip()) != nullptr; }));
    const QPoint onTip = tip->geometry().center();
    ASSERT_TRUE(m_Display->rect().contains(m_Display->mapFromGlobal(onTip)));
    m_User.MoveTo(onTip);
    EXPECT_TRUE(ToolbarStays(300));
    m_User.MoveTo(statistics->mapToGlobal(statistics->rect().center()));
    m_User.MoveTo(outside);
    EXPECT_TRUE(WaitUntil([&] { return !m_Display->ToolbarShownGet(); }));

    // A menu of the toolbar is open while the pointer goes over its entries and leaves the window: the
    // toolbar stays under the menu and goes when the menu closes. The menu runs a loop of its own until
    // then, so the user's hand works from another thread, and a timer of the page's thread watches.
    ASSERT_NO_FATAL_FAILURE(ToolbarOpen());
    QMenu* menu = m_Display->TouchOutputMenuGet();
    const QToolButton* button = m_Display->Elements().buttonTouchOutput;
    const QPoint onButton = button->mapToGlobal(button->rect().center());
    std::mutex lock;
    std::vector<QPoint> entries;
    std::atomic<bool> menuShown{false};
    std::atomic<bool> hiddenUnderMenu{false};
    std::atomic<bool> done{false};
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!menu->isVisible() || !menu->windowHandle() || !menu->windowHandle()->isExposed())
            return;
        if (!menuShown.load()) {
            const std::lock_guard<std::mutex> hold(lock);
            for (QAction* action : menu->actions())
                if (!action->isSeparator())
                    entries.push_back(menu->mapToGlobal(menu->actionGeometry(action).center()));
            menuShown.store(true);
        }
        if (!m_Display->ToolbarShownGet())
            hiddenUnderMenu.store(true);
    });
    watch.start(5);
    std::thread hand([&] {
        KVTestXUser user;
        user.Click(onButton);
        const auto deadline = KVTestDeadline(kWaitMs);
        while (!menuShown.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<QPoint> points;
        {
            const std::lock_guard<std::mutex> hold(lock);
            points = entries;
        }
        points.push_back(outside);
        for (const QPoint& point : points) {
            user.MoveTo(point);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        user.Tap(XK_Escape);
        done.store(true);
    });
    WaitUntil([&] { return done.load(); });
    hand.join();
    ASSERT_TRUE(menuShown.load());
    EXPECT_TRUE(WaitUntil([&] { return !menu->isVisible() && !m_Display->ToolbarShownGet(); }));
    EXPECT_FALSE(hiddenUnderMenu.load());
}

// The user clicks fast on the server's row and goes on clicking there after the picture has come: the
// series that connected is no tap on the picture, while a click of its own after it is.
TEST_F(KVPageDisplayPointerE2e, AClickSeriesThatConnectsIsNoTapOnThePicture) {
    KVSettings::RemoteControlStartTipHide(false);
    auto* connect = dynamic_cast<KVPageConnect*>(KVUiManager::GetInstance().PageGet(KV_UI_PAGE_CONNECT));
    ASSERT_NE(connect, nullptr);
    QTreeWidget* tree = connect->Elements().treeViewServers;
    ASSERT_TRUE(WaitUntil(
        [&] { return tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 1; }));
    QTreeWidgetItem* address = tree->topLevelItem(0)->child(0);
    const QPoint row = tree->viewport()->mapToGlobal(tree->visualItemRect(address).center());
    int pressesOnPicture = 0;
    KVInputSurface* surface = KVInputSurface::For(m_Display->Elements().SwapChain);
    const uint64_t token =
        surface->Add(KVPointerEvent::Pressed, [&](KVPointerEventArgs&) { ++pressesOnPicture; });

    // Clicks well within the double-click interval, from a thread of their own as a user's hand is (the X
    // server stamps each when it makes it); four of them come after the picture. The interval is scaled as
    // the waits are: a loaded machine may space the clicks further apart than a user would.
    constexpr int kDoubleClickMs = 400;
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(KVTestMs(kDoubleClickMs));
    std::atomic<bool> shown{false};
    std::atomic<bool> done{false};
    std::thread hand([&shown, &done, row] {
        KVTestXUser user;
        for (int afterShown = 0; afterShown < 4;) {
            afterShown += shown.load() ? 1 : 0;
            user.Click(row);
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
        done.store(true);
    });
    bool visible = false;
    const bool displayShown = WaitUntil([&] {
        if (!m_Link)
            m_Link = m_Server.WaitForConnection(0);
        if (m_Link && !visible && m_Link->PacketCount(0) == 1)
            visible = m_Link->SendVisibility(1);
        return DisplayShown() && m_Display->RemoteControlledStateGet() == KV_RC_PAGE_START_ENABLED;
    });
    shown.store(true);
    WaitUntil([&] { return done.load(); });
    hand.join();
    ASSERT_TRUE(displayShown);
    EXPECT_TRUE(WaitUntil([&] { return pressesOnPicture >= 4; })) << pressesOnPicture;
    KVUiTestApp::Flush();
    EXPECT_FALSE(m_Display->StartTipGet()->IsOpenGet());

    KVUiTestApp::WaitUntil([] { return false; }, 2 * kDoubleClickMs);
    m_User.Click(PanelCentre());
    EXPECT_TRUE(WaitUntil([&] { return m_Display->StartTipGet()->IsOpenGet(); }));
    surface->Remove(token);
}

} // namespace

int main(int argc, char** argv) {
    return KVTestMainOnOwnXServer(argc, argv);
}
