// test-labels: ui
#include "core/fstm/KVFstm.h"
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiMessages.h"
#include "support/KVTestLog.h"
#include "support/KVTestSettings.h"
#include "support/KVUiTestApp.h"
#include "ui/main/KVTestLooks.h"
#include "ui/main/pages/KVPageText.h"
#include "ui/main/widgets/KVTeachingTip.h"

#include <QCheckBox>
#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

constexpr int64_t kAddress = 0xC0A8000A; // 192.168.0.10

// Each test gets a page shown at 800 by 600 and a state machine that is disconnected and has no
// actions; m_Settings is declared before m_Page, so it is constructed first and destroyed last.
class KVPageTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The state machine is a singleton shared by all tests, so its actions are cleared and
        // state changes made here call no handlers.
        KVFstm::GetInstance().ActionsSet({});
        KVFstm::GetInstance().StateSet(KV_FSTM_STATE_DISCONNECTED);
        m_Page.resize(800, 600);
        m_Page.show();
        KVUiTestApp::Flush();
    }
    // Resets the singleton's state so that it cannot reach the next test.
    void TearDown() override { KVFstm::GetInstance().StateSet(KV_FSTM_STATE_DISCONNECTED); }

    QString Status() const { return m_Page.Elements().textBlockStatus->text(); }
    // Double-clicks the remote area at a point in its own coordinates, then flushes so the gesture
    // handler has run.
    void DoubleTap(QPoint at) {
        QTest::mouseDClick(m_Page.Elements().RemoteArea, Qt::LeftButton, {}, at);
        KVUiTestApp::Flush();
    }
    KVRemoteControl& Rc() { return m_Page.RemoteControlGet(); }
    // The end combination exists exactly while remote control is active.
    bool RcActive() { return Rc().EndKeyComboGet() != nullptr; }

    KVTestSettings m_Settings;
    KVPageText m_Page;
};

// Before each case the status is set to a known text with a loopback address; a handled message
// replaces that text and logs nothing, while an unhandled one leaves it and logs one line naming
// the message in decimal.
TEST_F(KVPageTextTest, HandleCallbackTexts) {
    struct Case {
        int32_t message;
        int64_t lParam;
        const char* text; // null: unchanged and logged
    };
    // DISCONNECTING with an address of 0 gives the plain text, and with an address gives the
    // "from" form; the wParam of 7 changes none of the expected texts.
    const Case cases[] = {
        {KV_MSG_CONNECTING, kAddress, "Connecting to 192.168.0.10"},
        {KV_MSG_DISCONNECTING, 0, "Disconnecting..."},
        {KV_MSG_DISCONNECTING, kAddress, "Disconnecting from 192.168.0.10"},
        {KV_MSG_AUTO_CONNECTING, kAddress, "Auto-connecting to 192.168.0.10"},
        {KV_MSG_RECONNECTING, kAddress, "Disconnected - Reconnecting to 192.168.0.10"},
        {KV_MSG_DISPLAY_OFF, kAddress, "Connected - Display OFF"},
        {KV_MSG_CONNECT_FAILED, kAddress, "Connection failure. Unable to connect!"},
        {KV_MSG_RESOLUTION_CHANGED, kAddress, nullptr},
        {0x8003, kAddress, nullptr},
    };
    for (const Case& c : cases) {
        m_Page.HandleCallback(KV_MSG_CONNECTING, 0, 0x7F000001);
        // Created after the reset call, so only the message under test is captured.
        KVTestLog log;
        m_Page.HandleCallback(c.message, 7, c.lParam);
        if (c.text != nullptr) {
            EXPECT_EQ(Status().toStdString(), c.text) << c.message;
            EXPECT_TRUE(log.Messages().empty()) << c.message;
        } else {
            EXPECT_EQ(Status().toStdString(), "Connecting to 127.0.0.1") << c.message;
            EXPECT_EQ(log.Messages(),
                      std::vector<std::string>{"KVPageText::HandleCallback the message=" +
                                               std::to_string(c.message) + " is not handled!\n"});
        }
    }
}

TEST_F(KVPageTextTest, DoubleTapOutsideDisplayOffChangesNothing) {
    // Outside the display-off state a double tap records no point, leaving 0,0, opens no tip and
    // starts nothing.
    m_Page.OnNavigatedTo();
    KVFstm::GetInstance().StateSet(KV_FSTM_STATE_UNCONNECTED_CONNECTING_SERVER);
    DoubleTap(QPoint(100, 120));
    EXPECT_EQ(m_Page.RemoteArea_TapX(), 0);
    EXPECT_EQ(m_Page.RemoteArea_TapY(), 0);
    EXPECT_FALSE(m_Page.StartTipGet()->IsOpenGet());
    EXPECT_EQ(m_Page.RemoteControlledStateGet(), KV_RC_PAGE_START_ENABLED);
}

TEST_F(KVPageTextTest, StartTipOpensAtTheTapAndItsButtonStartsRemoteControl) {
    m_Page.OnNavigatedTo();
    // Display-off is the state in which the double tap is taken.
    KVFstm::GetInstance().StateSet(KV_FSTM_STATE_CONNECTED_DISPLAY_OFF);
    DoubleTap(QPoint(100, 120));
    EXPECT_EQ(m_Page.RemoteArea_TapX(), 100);
    EXPECT_EQ(m_Page.RemoteArea_TapY(), 120);
    EXPECT_EQ(m_Page.dummyTextBlock()->pos(), QPoint(100, 120));
    ASSERT_TRUE(m_Page.StartTipGet()->IsOpenGet());
    EXPECT_EQ(m_Page.RemoteControlledStateGet(), KV_RC_PAGE_START_ENABLED);

    // A second tap re-opens the tip at the new point.
    DoubleTap(QPoint(300, 200));
    EXPECT_EQ(m_Page.dummyTextBlock()->pos(), QPoint(300, 200));
    EXPECT_TRUE(m_Page.StartTipGet()->IsOpenGet());
    EXPECT_FALSE(RcActive());

    // The button starts remote control: the state becomes ACTIVE, ActiveFlag is 1, the tip closes,
    // and the overlay lets mouse events through.
    m_Page.StartTipGet()->ActionButtonGet()->click();
    EXPECT_EQ(m_Page.RemoteControlledStateGet(), KV_RC_PAGE_ACTIVE);
    EXPECT_TRUE(RcActive());
    EXPECT_EQ(Rc().ActiveFlag, 1u);
    EXPECT_FALSE(m_Page.StartTipGet()->IsOpenGet());
    EXPECT_TRUE(m_Page.Elements().panelOverlay->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(KVPageTextTest, HiddenStartTipStartsAtOnceAndKeepsTheSetting) {
    // With the start tip hidden the double tap starts remote control directly, without opening the
    // tip.
    KVSettings::RemoteControlStartTipHide(true);
    m_Page.OnNavigatedTo();
    KVFstm::GetInstance().StateSet(KV_FSTM_STATE_CONNECTED_DISPLAY_OFF);
    DoubleTap(QPoint(50, 60));
    EXPECT_EQ(m_Page.RemoteControlledStateGet(), KV_RC_PAGE_ACTIVE);
    EXPECT_TRUE(RcActive());
    EXPECT_FALSE(m_Page.StartTipGet()->IsOpenGet());
    // Closing a tip that never opened must not store its (off) switch.
    EXPECT_TRUE(KVSettings::RemoteControlStartTipHideGet());

    // The gesture is unregistered while remote control runs.
    m_Page.Elements().panelOverlay->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    DoubleTap(QPoint(70, 80));
    EXPECT_EQ(m_Page.RemoteArea_TapX(), 50);
    EXPECT_EQ(m_Page.RemoteControlledStateGet(), KV_RC_PAGE_ACTIVE);
}

TEST_F(KVPageTextTest, EndCallbackStopsWithTipUnlessHidden) {
    struct Case {
        bool stopTipHidden;
        bool tipOpens;
    };
    // The stop tip opens on the end callback when it is shown and stays closed when it is hidden.
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        KVSettings::RemoteControlStartTipHide(true);
        KVSettings::RemoteControlStopTipHide(c.stopTipHidden);
        m_Page.OnNavigatedTo();
        KVFstm::GetInstance().StateSet(KV_FSTM_STATE_CONNECTED_DISPLAY_OFF);
        DoubleTap(QPoint(10, 10));
        ASSERT_EQ(m_Page.RemoteControlledStateGet(), KV_RC_PAGE_ACTIVE);

        // Ending restores START_ENABLED, clears ActiveFlag and makes the overlay take mouse events
        // again.
        Rc().EndCallback.Notify();
        EXPECT_EQ(m_Page.RemoteControlledStateGet(), KV_RC_PAGE_START_ENABLED);
        EXPECT_FALSE(RcActive());
        EXPECT_EQ(Rc().ActiveFlag, 0u);
        EXPECT_EQ(m_Page.StopTipGet()->IsOpenGet(), c.tipOpens);
        EXPECT_FALSE(m_Page.Elements().panelOverlay->testAttribute(Qt::WA_TransparentForMouseEvents));

        // A second end in the wrong state does nothing.
        Rc().EndCallback.Notify();
        EXPECT_EQ(m_Page.RemoteControlledStateGet(), KV_RC_PAGE_START_ENABLED);
        // Closes the stop tip and leaves, so the next case starts a fresh visit.
        m_Page.StopTipGet()->IsOpenSet(false);
        m_Page.OnNavigatedFrom();
    }
}

TEST_F(KVPageTextTest, LeavingStopsSilentlyAndEnteringEnablesAgain) {
    KVSettings::RemoteControlStartTipHide(true);
    m_Page.OnNavigatedTo();
    m_Page.OnNavigatedTo(); // a second visit without leaving calls nothing
    KVFstm::GetInstance().StateSet(KV_FSTM_STATE_CONNECTED_DISPLAY_OFF);
    DoubleTap(QPoint(10, 10));
    ASSERT_TRUE(RcActive());

    // Leaving during remote control goes idle and opens no stop tip, unlike an end by the
    // callback.
    m_Page.OnNavigatedFrom();
    EXPECT_EQ(m_Page.RemoteControlledStateGet(), KV_RC_PAGE_IDLE);
    EXPECT_FALSE(RcActive());
    EXPECT_FALSE(m_Page.StopTipGet()->IsOpenGet());
    // The end callback after leaving does nothing.
    Rc().EndCallback.Notify();
    EXPECT_EQ(m_Page.RemoteControlledStateGet(), KV_RC_PAGE_IDLE);

    // Entering again gives START_ENABLED; the state machine is still in display-off, so a new
    // double tap starts remote control again.
    m_Page.OnNavigatedTo();
    EXPECT_EQ(m_Page.RemoteControlledStateGet(), KV_RC_PAGE_START_ENABLED);
    DoubleTap(QPoint(20, 20));
    EXPECT_EQ(m_Page.RemoteControlledStateGet(), KV_RC_PAGE_ACTIVE);
}

// A tip left open when the page is left is closed with it; on the next visit (connecting to another server)
// the start tip's button, pressed all the same, starts nothing.
TEST_F(KVPageTextTest, LeavingClosesTheTipsAndAStaleStartTipStartsNothing) {
    m_Page.OnNavigatedTo();
    KVFstm::GetInstance().StateSet(KV_FSTM_STATE_CONNECTED_DISPLAY_OFF);
    DoubleTap(QPoint(100, 120));
    ASSERT_TRUE(m_Page.StartTipGet()->IsOpenGet());
    // Forced open so that the leave can be seen closing the stop tip as well.
    m_Page.StopTipGet()->IsOpenSet(true);

    m_Page.OnNavigatedFrom();
    EXPECT_FALSE(m_Page.StartTipGet()->IsOpenGet());
    EXPECT_FALSE(m_Page.StopTipGet()->IsOpenGet());
    // The closed start tip is also hidden as a widget, not only marked closed.
    EXPECT_FALSE(m_Page.StartTipGet()->isVisible());

    // The next visit is to a server being connected to, with its own status text.
    KVFstm::GetInstance().StateSet(KV_FSTM_STATE_UNCONNECTED_CONNECTING_SERVER);
    m_Page.OnNavigatedTo();
    m_Page.HandleCallback(KV_MSG_CONNECTING, 0, kAddress);
    EXPECT_FALSE(m_Page.StartTipGet()->IsOpenGet());
    ASSERT_EQ(m_Page.RemoteControlledStateGet(), KV_RC_PAGE_START_ENABLED);
    // This button belongs to the tip from the previous visit; it must not start remote control, so
    // ActiveFlag stays 0.
    m_Page.StartTipGet()->ActionButtonGet()->click();
    EXPECT_EQ(m_Page.RemoteControlledStateGet(), KV_RC_PAGE_START_ENABLED);
    EXPECT_FALSE(RcActive());
    EXPECT_EQ(Rc().ActiveFlag, 0u);
}

// Covers two ways of closing, the start tip's close button and IsOpenSet(false) on the stop tip;
// each stores its switch and unchecks it.
TEST_F(KVPageTextTest, TipSwitchesAreStoredWhenTheTipsClose) {
    m_Page.OnNavigatedTo();
    KVFstm::GetInstance().StateSet(KV_FSTM_STATE_CONNECTED_DISPLAY_OFF);
    DoubleTap(QPoint(10, 10));
    m_Page.StartTipHideSwitchGet()->setChecked(true);
    m_Page.StartTipGet()->CloseButtonGet()->click();
    EXPECT_TRUE(KVSettings::RemoteControlStartTipHideGet());
    EXPECT_FALSE(m_Page.StartTipHideSwitchGet()->isChecked());

    m_Page.StopTipGet()->IsOpenSet(true);
    m_Page.StopTipHideSwitchGet()->setChecked(true);
    m_Page.StopTipGet()->IsOpenSet(false);
    EXPECT_TRUE(KVSettings::RemoteControlStopTipHideGet());
    EXPECT_FALSE(m_Page.StopTipHideSwitchGet()->isChecked());
}

// The button shows while the pointer is over the overlay and hides when it leaves; the first leave
// gives a known hidden start.
TEST_F(KVPageTextTest, DisconnectButtonShowsOverTheOverlayAndRaisesEventTwo) {
    QWidget* overlay = m_Page.Elements().panelOverlay;
    QPushButton* button = m_Page.Elements().buttonDisconnect;
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(overlay, &leave);
    EXPECT_FALSE(button->isVisible());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(overlay, &enter);
    EXPECT_TRUE(button->isVisible());
    QCoreApplication::sendEvent(overlay, &leave);
    EXPECT_FALSE(button->isVisible());

    std::vector<int32_t> events;
    KVFstmActions actions;
    // Only the menu-disconnect action is hooked, recording 2; the click must raise that event once
    // and move the machine to disconnecting.
    actions.KVFstmEvent_State020304_OnMenuDisconnectServer = [&](KVFstmArg) { events.push_back(2); };
    KVFstm::GetInstance().ActionsSet(actions);
    KVFstm::GetInstance().StateSet(KV_FSTM_STATE_CONNECTED_DISPLAY_OFF);
    QCoreApplication::sendEvent(overlay, &enter);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(events, std::vector<int32_t>{2});
    EXPECT_EQ(KVFstm::GetInstance().StateGet(), KV_FSTM_STATE_DISCONNECTING_SERVER);
    // Cleared so the singleton keeps no handler that refers to the local vector once the test
    // returns.
    KVFstm::GetInstance().ActionsSet({});
}

// Writes how the page looks into KV_SCREENSHOT_DIR, when set; always checks that the status line and the
// open tip fit inside the page.
TEST_F(KVPageTextTest, StatusLineAndTipFitThePage) {
    // The look setup runs only when screenshots are requested; the fit checks below run in either
    // case.
    if (std::getenv("KV_SCREENSHOT_DIR"))
        KVTestLooksSetUp();
    m_Page.resize(640, 480);
    // The reconnecting status with an address is the text whose fit is checked below.
    m_Page.HandleCallback(KV_MSG_RECONNECTING, 0, kAddress);
    m_Page.OnNavigatedTo();
    KVFstm::GetInstance().StateSet(KV_FSTM_STATE_CONNECTED_DISPLAY_OFF);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(m_Page.Elements().panelOverlay, &enter);
    // Taps at the centre, near the bottom-right corner and near the top-left corner; in each the
    // tip must lie wholly inside the remote area.
    for (QPoint tap : {QPoint(320, 300), QPoint(630, 470), QPoint(2, 2)}) {
        DoubleTap(tap);
        KVTeachingTip* tip = m_Page.StartTipGet();
        ASSERT_TRUE(tip->isVisible());
        EXPECT_TRUE(m_Page.Elements().RemoteArea->rect().contains(tip->geometry()))
            << tap.x() << "," << tap.y();
        QLabel* status = m_Page.Elements().textBlockStatus;
        // A height at least heightForWidth means every wrapped line of the status fits.
        EXPECT_GE(status->height(), status->heightForWidth(status->width()));
        if (const char* dir = std::getenv("KV_SCREENSHOT_DIR"))
            m_Page.grab().save(
                QDir(dir).filePath(QString("%1-status-%2-%3.png")
                                       .arg(std::getenv("KV_SCREENSHOT_DARK") ? "dark" : "light")
                                       .arg(tap.x())
                                       .arg(tap.y())));
    }
}

} // namespace
