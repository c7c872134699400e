// test-labels: ui gl
// Full screen on an X server of the test's own: with no window manager the window covers the screen itself;
// with one that says it does full screen nothing else happens. The test stands in for a window manager by
// setting its announcement on the root window (a check window and the supported list); nothing of it acts on
// requests, so a window that waited for it would keep its place.
#include "core/fstm/KVFstm.h"
#include "support/KVTestPointer.h"
#include "support/KVTestSettings.h"
#include "support/KVTestXServer.h"
#include "support/KVUiTestApp.h"
#include "ui/main/KVTestLooks.h"
#include "ui/main/pages/KVPageDisplayLooks.h"
#include "ui/main/widgets/KVApplicationView.h"

#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// What the root window announces.
struct Announcement {
    const char* Name;
    bool CheckWindow;      // the root names a check window
    bool CheckAlive;       // that window exists and names itself
    bool FullScreenListed; // the supported list holds the full-screen state
    bool Answered;         // a window manager would answer the request
};

const Announcement kAnnouncements[] = {
    {"no window manager", false, false, false, false},
    {"a window manager that has gone", true, false, true, false},
    {"a window manager without full screen", true, true, false, false},
    {"a window manager with full screen", true, true, true, true},
};

class KVApplicationViewX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        m_X = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(m_X), 0);
        m_Root = xcb_setup_roots_iterator(xcb_get_setup(m_X)).data->root;
        auto* layout = new QVBoxLayout(&m_Top);
        m_Page = new QWidget(&m_Top);
        layout->addWidget(m_Page);
        m_Top.setGeometry(100, 80, 640, 480);
        m_Top.show();
        ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Top.windowHandle()->isExposed(); }));
    }

    void TearDown() override {
        AnnouncementClear();
        xcb_disconnect(m_X);
    }

    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_X, xcb_intern_atom(m_X, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        return atom;
    }

    void Set(xcb_window_t window, const char* property, xcb_atom_t type,
             const std::vector<uint32_t>& values) {
        xcb_change_property(m_X, XCB_PROP_MODE_REPLACE, window, Atom(property), type, 32,
                            static_cast<uint32_t>(values.size()), values.data());
    }

    void Announce(const Announcement& a) {
        if (a.CheckWindow) {
            const xcb_window_t check = xcb_generate_id(m_X);
            xcb_create_window(m_X, XCB_COPY_FROM_PARENT, check, m_Root, -1, -1, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
            Set(check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check});
            Set(m_Root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check});
            if (a.CheckAlive)
                m_Check = check;
            else
                xcb_destroy_window(m_X, check);
        }
        std::vector<uint32_t> states = {Atom("_NET_WM_STATE"), Atom("_NET_WM_STATE_MAXIMIZED_VERT")};
        if (a.FullScreenListed)
            states.push_back(Atom("_NET_WM_STATE_FULLSCREEN"));
        Set(m_Root, "_NET_SUPPORTED", XCB_ATOM_ATOM, states);
        free(xcb_get_input_focus_reply(m_X, xcb_get_input_focus(m_X), nullptr));
    }

    void AnnouncementClear() {
        xcb_delete_property(m_X, m_Root, Atom("_NET_SUPPORTING_WM_CHECK"));
        xcb_delete_property(m_X, m_Root, Atom("_NET_SUPPORTED"));
        if (m_Check != 0)
            xcb_destroy_window(m_X, m_Check);
        m_Check = 0;
        free(xcb_get_input_focus_reply(m_X, xcb_get_input_focus(m_X), nullptr));
    }

    xcb_connection_t* m_X = nullptr;
    xcb_window_t m_Root = 0;
    xcb_window_t m_Check = 0;
    QWidget m_Top;
    QWidget* m_Page = nullptr;
};

TEST_F(KVApplicationViewX11Test, WithoutAnAnswerTheWindowCoversTheScreenItselfAndGetsItsPlaceBack) {
    auto view = KVApplicationView::ForWidget(m_Page);
    QWindow* window = m_Top.windowHandle();
    const QRect screen = window->screen()->geometry();
    const QRect before = window->geometry();
    ASSERT_NE(before, screen);
    for (const Announcement& a : kAnnouncements) {
        SCOPED_TRACE(a.Name);
        Announce(a);

        EXPECT_TRUE(view->TryEnterFullScreenMode());
        if (a.Answered) {
            KVUiTestApp::Flush();
            EXPECT_EQ(window->geometry(), before);
        } else {
            EXPECT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Top.geometry() == screen; }))
                << m_Top.geometry().x() << "," << m_Top.geometry().y() << " " << m_Top.width() << "x"
                << m_Top.height();
        }
        KVUiTestApp::Flush();
        EXPECT_TRUE(view->IsFullScreenMode());
        EXPECT_TRUE(m_Top.isFullScreen());

        view->ExitFullScreenMode();
        EXPECT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Top.geometry() == before; }))
            << m_Top.geometry().x() << "," << m_Top.geometry().y() << " " << m_Top.width() << "x"
            << m_Top.height();
        EXPECT_FALSE(view->IsFullScreenMode());
        AnnouncementClear();
    }
}

// The display page going full screen where no window manager answers, as the screen shows it (run with
// --gtest_also_run_disabled_tests, KV_SCREENSHOT_DIR, and QT_SCALE_FACTOR as wanted).
TEST(KVApplicationViewX11Looks, DISABLED_Screenshots) {
    const char* dir = std::getenv("KV_SCREENSHOT_DIR");
    ASSERT_NE(dir, nullptr);
    const bool dark = KVTestLooksSetUp();
    KVTestSettings settings;
    KVFstm::GetInstance().ActionsSet({});
    KVPageDisplayLooksWindow looks(QRect(100, 60, 760, 440));
    QWidget& window = looks.Window();
    KVPageDisplay* page = looks.Page();
    const QString prefix = QString::fromLocal8Bit(dir) + (dark ? "/dark-" : "/light-") + "fullscreen-";
    ASSERT_TRUE(looks.Show());
    window.screen()->grabWindow(0).save(prefix + "windowed.png");

    page->Elements().toggleButtonFullScreen->click();
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return window.geometry() == window.screen()->geometry(); }));
    KVTestPointer::Mouse(page->Elements().SwapChain, QEvent::MouseMove, QPointF(500, 10), Qt::NoButton,
                         Qt::NoButton);
    KVUiTestApp::WaitUntil([] { return false; }, 600);
    window.screen()->grabWindow(0).save(prefix + "entered.png");

    page->Elements().toggleButtonFullScreen->click();
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return window.geometry() == QRect(100, 60, 760, 440); }));
    KVUiTestApp::WaitUntil([] { return false; }, 600);
    window.screen()->grabWindow(0).save(prefix + "left.png");
    page->OnNavigatedFrom();
}

} // namespace

int main(int argc, char** argv) {
    return KVTestMainOnOwnXServer(argc, argv);
}
