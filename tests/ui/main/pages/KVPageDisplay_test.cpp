// test-labels: ui gl
#include "core/frames/KVQueueScreenUpdates.h"
#include "core/uibridge/KVUiMessages.h"
#include "support/KVTestLog.h"
#include "support/KVTestWatchdog.h"
#include "support/frames/KVTestFramePacket.h"
#include "ui/main/KVUiTestManager.h"
#include "ui/main/pages/KVPageDisplayTestFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWindow>

namespace {

// Builds an uncompressed frame packet of width by height 4-byte pixels with every byte set to
// value, so a test can tell frames apart by their first pixel byte; the stride is width*4 and the
// payload is width*4*height bytes, so 64 by 32 gives 8192 bytes.
std::unique_ptr<KVPacketBuffer> RawFrame(int32_t width, int32_t height, uint8_t value) {
    KVPacketFrameBuffer f = KVTestFrameFields(width, height, width * 4, KVRect{}, KV_COMPRESSION_OFF);
    return KVTestFramePacket(f, std::vector<uint8_t>(size_t(width) * 4 * size_t(height), value));
}

// Looks only at visible top-level widgets with the dialog's object name, so a dialog hidden on an
// earlier visit is not found again; returns null when none is shown, or when the widget is not a
// QMessageBox.
QMessageBox* RatingDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("KVUiRatingDialog") && widget->isVisible())
            return qobject_cast<QMessageBox*>(widget);
    return nullptr;
}

// Sends a press and then a release at the same point, and flushes so the page's handlers have run
// before the caller checks any state.
void Click(QWidget* widget, QPointF at) {
    KVTestPointer::Mouse(widget, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    KVTestPointer::Mouse(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    KVUiTestApp::Flush();
}

// Same sequence as Click but with tablet events, so the page takes its pen path.
void PenTap(QWidget* widget, QPointF at) {
    KVTestPointer::Tablet(widget, QEvent::TabletPress, at, Qt::LeftButton, Qt::LeftButton);
    KVTestPointer::Tablet(widget, QEvent::TabletRelease, at, Qt::LeftButton, Qt::NoButton);
    KVUiTestApp::Flush();
}

} // namespace

// Enter must size the renderer to the panel before the processor thread runs: the first recorded
// size matches the panel and was recorded with the thread stopped, and only afterwards is the
// thread running.
TEST_F(KVPageDisplayTest, FirstVisitSizesTheRendererBeforeTheProcessorStarts) {
    Enter();
    ASSERT_EQ(State(), KV_RC_PAGE_START_ENABLED);
    const std::vector<JXSize> sizes = m_Renderer->SizesGet();
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front().Width, float(Panel()->width()));
    EXPECT_EQ(sizes.front().Height, float(Panel()->height()));
    ASSERT_FALSE(m_Renderer->SizeWithThreadRunning.empty());
    EXPECT_FALSE(m_Renderer->SizeWithThreadRunning.front());
    EXPECT_TRUE(m_Renderer->ThreadRunning());
}

TEST_F(KVPageDisplayTest, ALoadedStepOfAPageAlreadyLeftStartsNothing) {
    // Two navigations back to back: the page is left before its posted Loaded runs.
    KVSettings::Fullscreen(true);
    // Enter and leave with no flush in between, so the Loaded step queued by OnNavigatedTo runs
    // only after the page has been left; it must start no processor thread, which leaves the
    // thread id at 0.
    m_Frame->setCurrentWidget(m_Page);
    m_Page->OnNavigatedTo();
    m_Page->OnNavigatedFrom();
    m_Frame->setCurrentWidget(m_Other);
    KVUiTestApp::Flush();
    EXPECT_EQ(State(), KV_RC_PAGE_IDLE);
    EXPECT_EQ(m_Page->ProcessorThreadGet().ThreadIdGet(), 0u);
    // The entry went to full screen; the leave still leaves it, keeping the choice.
    EXPECT_EQ(m_View->Enters, 1);
    EXPECT_FALSE(m_View->FullScreen);
    EXPECT_TRUE(KVSettings::FullscreenGet());

    // Left and entered again before the first step ran: one activation, for the second visit.
    m_Frame->setCurrentWidget(m_Page);
    m_Page->OnNavigatedTo();
    m_Page->OnNavigatedFrom();
    m_Page->OnNavigatedTo();
    // This flush runs the queued steps of both entries, but only the visit still current acts, so
    // the renderer records exactly one size.
    KVUiTestApp::Flush();
    EXPECT_EQ(State(), KV_RC_PAGE_START_ENABLED);
    EXPECT_EQ(m_Renderer->SizesGet().size(), 1u);
}

TEST_F(KVPageDisplayTest, FramesQueuedWhileHiddenAreShownAfterReentry) {
    // Guards the waits on the renderer and processor threads below, with a name to report and a
    // limit of 60000.
    KVTestWatchdog watchdog("frames queued while hidden", 60000);
    KVQueueScreenUpdates& queue = KVQueueScreenUpdates::GetInstance();
    // The queue is a process-wide singleton, so it is cleared at the start and again at the end;
    // otherwise frames from other tests would show here or be left behind.
    queue.Clear();
    Enter();
    queue.Push(RawFrame(64, 32, 0x11));
    ASSERT_TRUE(m_Renderer->WaitForPresents(1, 10000));
    Leave();
    EXPECT_EQ(State(), KV_RC_PAGE_IDLE);
    // Wait(0) succeeding shows that the processor thread has already stopped by the time Leave
    // returns.
    EXPECT_TRUE(m_Page->ProcessorThreadGet().Wait(0));

    // Frames pushed while the page is idle stay in the queue: after the flush the renderer still
    // has only the first present.
    queue.Push(RawFrame(64, 32, 0x22));
    queue.Push(RawFrame(64, 32, 0x33));
    KVUiTestApp::Flush();
    EXPECT_EQ(m_Renderer->PresentsGet().size(), 1u);

    Enter();
    // On reentry both queued frames are presented, three presents in all, and the pixels shown are
    // those of the last frame pushed (0x33), so queue order is kept.
    ASSERT_TRUE(m_Renderer->WaitForPresents(3, 10000));
    const std::vector<uint8_t> pixels = m_Renderer->PixelsGet();
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(pixels[0], 0x33);
    Leave();
    queue.Clear();
}

// Each case sets the start-tip setting, enters, sends one gesture at the panel, then checks the
// tip, the page state and remote control; it leaves at the end so the next case starts from an
// idle page.
TEST_F(KVPageDisplayTest, StartRequests) {
    struct Case {
        const char* name;
        bool tipHidden;
        std::function<void(QWidget*)> gesture;
        bool tipOpen;
        uint32_t state;
        // Set only by the one-finger cases, whose tap shows the toolbar and neither opens the tip
        // nor starts remote control.
        bool toolbarOpen = false;
    };
    const auto mouse = [](QWidget* w) { Click(w, QPointF(200, 150)); };
    const auto pen = [](QWidget* w) { PenTap(w, QPointF(200, 150)); };
    const auto touch1 = [](QWidget* w) { KVTestPointer::Tap(w, 1, 80); };
    const auto touch3 = [](QWidget* w) { KVTestPointer::Tap(w, 3, 80); };
    // Mouse, pen and three fingers open the tip when it is shown and start remote control at once
    // when it is hidden; one finger gives the same result with either setting.
    const Case cases[] = {
        {"mouse", false, mouse, true, KV_RC_PAGE_START_ENABLED},
        {"pen", false, pen, true, KV_RC_PAGE_START_ENABLED},
        {"one finger", false, touch1, false, KV_RC_PAGE_START_ENABLED, true},
        {"three fingers", false, touch3, true, KV_RC_PAGE_START_ENABLED},
        {"mouse, tip hidden", true, mouse, false, KV_RC_PAGE_ACTIVE},
        {"pen, tip hidden", true, pen, false, KV_RC_PAGE_ACTIVE},
        {"one finger, tip hidden", true, touch1, false, KV_RC_PAGE_START_ENABLED, true},
        {"three fingers, tip hidden", true, touch3, false, KV_RC_PAGE_ACTIVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVSettings::RemoteControlStartTipHide(c.tipHidden);
        Enter();
        ASSERT_EQ(State(), KV_RC_PAGE_START_ENABLED);
        c.gesture(Panel());
        KVUiTestApp::Flush();
        EXPECT_EQ(m_Page->StartTipGet()->IsOpenGet(), c.tipOpen);
        EXPECT_EQ(State(), c.state);
        EXPECT_EQ(RcActive(), c.state == KV_RC_PAGE_ACTIVE);
        if (c.tipOpen) {
            EXPECT_FALSE(m_Page->ToolbarShownGet());
            EXPECT_EQ(m_Page->RemoteControlHintGet()->text().toStdString(),
                      "Very important!!!!!!!!!!!!!\nTOUCHSCREEN TAP 3 fingers or \nKEYBOARD PRESS Alt+Shift "
                      "to exit "
                      "remote control!!");
            // The tip is anchored at the tap: the tap point is recorded and the dummy text block
            // the tip points at is moved there.
            EXPECT_GT(m_Page->SwapChain_TapX(), 0);
            EXPECT_EQ(m_Page->dummyTextBlock()->pos(),
                      QPoint(int(m_Page->SwapChain_TapX()), int(m_Page->SwapChain_TapY())));
            // The tip's action button starts remote control.
            m_Page->StartTipGet()->ActionButtonGet()->click();
            KVUiTestApp::Flush();
            EXPECT_EQ(State(), KV_RC_PAGE_ACTIVE);
            EXPECT_TRUE(RcActive());
            EXPECT_FALSE(m_Page->StartTipGet()->IsOpenGet());
        } else
            EXPECT_EQ(m_Page->ToolbarShownGet(), c.toolbarOpen);
        // Leaving from the tip, the toolbar or remote control always returns to idle with remote
        // control ended.
        Leave();
        EXPECT_EQ(State(), KV_RC_PAGE_IDLE);
        EXPECT_FALSE(RcActive());
    }
}

TEST_F(KVPageDisplayTest, LongEndLetterMakesALongHintInsteadOfOverflowing) {
    // A 400-letter end key must appear whole in the hint text instead of being cut.
    KVSettings::RemoteControlEndKeyCombo_Letter(std::string(400, 'Q'));
    Enter();
    Click(Panel(), QPointF(100, 100));
    ASSERT_TRUE(m_Page->StartTipGet()->IsOpenGet());
    EXPECT_TRUE(m_Page->RemoteControlHintGet()->text().contains(QString(400, 'Q')));
}

TEST_F(KVPageDisplayTest, EndingRemoteControlAndLeaving) {
    struct Case {
        bool stopTipHidden;
        bool endByCallback; // else leave the page during remote control
        // Expected state of the stop tip after the end or the leave.
        bool stopTipOpen;
        uint32_t state;
    };
    // Ending by the callback returns to START_ENABLED and opens the stop tip unless it is hidden;
    // leaving during remote control goes to idle and opens no stop tip.
    const Case cases[] = {
        {false, true, true, KV_RC_PAGE_START_ENABLED},
        {true, true, false, KV_RC_PAGE_START_ENABLED},
        {false, false, false, KV_RC_PAGE_IDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stopTipHidden << c.endByCallback);
        // The start tip is hidden so that the click starts remote control at once.
        KVSettings::RemoteControlStartTipHide(true);
        KVSettings::RemoteControlStopTipHide(c.stopTipHidden);
        Enter();
        Click(Panel(), QPointF(50, 60));
        ASSERT_EQ(State(), KV_RC_PAGE_ACTIVE);
        if (c.endByCallback)
            m_Page->RemoteControlGet().EndCallback.Notify();
        else
            Leave();
        KVUiTestApp::Flush();
        EXPECT_EQ(State(), c.state);
        EXPECT_FALSE(RcActive());
        EXPECT_EQ(m_Page->StopTipGet()->IsOpenGet(), c.stopTipOpen);
        // The end callback outside remote control changes nothing.
        m_Page->RemoteControlGet().EndCallback.Notify();
        KVUiTestApp::Flush();
        EXPECT_EQ(State(), c.state);
        // Closes the stop tip, and leaves only if the page is still current, so each case starts
        // from a fresh visit.
        m_Page->StopTipGet()->IsOpenSet(false);
        if (m_Frame->currentWidget() == m_Page)
            Leave();
    }
}

// Tips left open go with the visit: the next visit shows neither, and the old start tip's button starts
// nothing.
TEST_F(KVPageDisplayTest, LeavingClosesTheTipsAndAStaleStartTipStartsNothing) {
    KVSettings::RemoteControlStartTipHide(false);
    Enter();
    Click(Panel(), QPointF(100, 100));
    ASSERT_TRUE(m_Page->StartTipGet()->IsOpenGet());
    // The stop tip is forced open so that the leave can be seen closing both tips.
    m_Page->StopTipGet()->IsOpenSet(true);

    Leave();
    EXPECT_FALSE(m_Page->StartTipGet()->IsOpenGet());
    EXPECT_FALSE(m_Page->StopTipGet()->IsOpenGet());

    Enter();
    ASSERT_EQ(State(), KV_RC_PAGE_START_ENABLED);
    EXPECT_FALSE(m_Page->StartTipGet()->IsOpenGet());
    EXPECT_FALSE(m_Page->StopTipGet()->IsOpenGet());
    // This button belongs to a tip opened on the previous visit; pressed now, while its tip is
    // closed, it must not start remote control.
    m_Page->StartTipGet()->ActionButtonGet()->click();
    KVUiTestApp::Flush();
    EXPECT_EQ(State(), KV_RC_PAGE_START_ENABLED);
    EXPECT_FALSE(RcActive());
    Leave();
}

TEST_F(KVPageDisplayTest, RemoteControlEndsByItsKeyCombinationWithoutKeyboardForwarding) {
    KVSettings::RemoteControlStartTipHide(true);
    // Keyboard forwarding is off, yet the end combination must still be recognised: Alt down,
    // Shift down, Shift up, Alt up, with matching modifiers at each step.
    KVSettings::KeyboardEnabled(false);
    Enter();
    Click(Panel(), QPointF(50, 60));
    ASSERT_EQ(State(), KV_RC_PAGE_ACTIVE);
    // The keys go to the window handle rather than to the panel widget.
    QWindow* window = m_Window->windowHandle();
    KVTestPointer::Key(window, QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    KVTestPointer::Key(window, QEvent::KeyPress, Qt::Key_Shift, Qt::AltModifier | Qt::ShiftModifier);
    KVTestPointer::Key(window, QEvent::KeyRelease, Qt::Key_Shift, Qt::AltModifier);
    KVTestPointer::Key(window, QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    KVUiTestApp::Flush();
    EXPECT_EQ(State(), KV_RC_PAGE_START_ENABLED);
    EXPECT_FALSE(RcActive());
}

TEST_F(KVPageDisplayTest, RatingDialogComesWithEveryEntryAtFive) {
    // Counts 4, 5 and 6 bracket the one count that shows the dialog; each count gets two visits,
    // so the dialog must come on every entry at five and not only on the first.
    for (int count : {4, 5, 6}) {
        SCOPED_TRACE(count);
        KVSettings::SuccessfulConnectionCountReset();
        for (int i = 0; i < count; ++i)
            KVSettings::SuccessfulConnectionCountIncrement();
        for (int visit = 0; visit < 2; ++visit) {
            Enter();
            QMessageBox* box = RatingDialog();
            EXPECT_EQ(box != nullptr, count == 5);
            // Hidden so that RatingDialog, which finds only visible dialogs, cannot return this
            // one on the next visit.
            if (box != nullptr)
                box->hide();
            Leave();
        }
    }
}

TEST_F(KVPageDisplayTest, DisplayRequestIsActiveExactlyWhileShown) {
    struct Case {
        bool onEntry;
        bool onLeave; // the setting may change during a visit (another instance, the settings file)
    };
    // All four pairs of the setting at entry and at leave: the request is held only during a visit
    // that began with the setting on, and leaving releases it even when the setting was turned off
    // mid-visit.
    for (const Case c : {Case{true, true}, Case{false, false}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << c.onEntry << c.onLeave);
        KVSettings::KeepDisplayOn(c.onEntry);
        // Only Calls is reset per case; Active carries over, so it must be back to 0 after every
        // leave.
        m_Request->Calls = 0;
        Enter();
        EXPECT_EQ(m_Request->Active, c.onEntry ? 1 : 0);
        KVSettings::KeepDisplayOn(c.onLeave);
        Leave();
        EXPECT_EQ(m_Request->Active, 0);
        // Two calls for a visit with the setting on: one to take the request on entry and one to
        // release it on leaving.
        EXPECT_EQ(m_Request->Calls, c.onEntry ? 2 : 0);
    }
}

TEST_F(KVPageDisplayTest, HandleCallback) {
    Enter();
    {
        KVTestLog log;
        // A resolution change is a handled message and logs nothing.
        m_Page->HandleCallback(KV_MSG_RESOLUTION_CHANGED, 1920, 1080);
        EXPECT_TRUE(log.Messages().empty());
    }
    {
        KVTestLog log;
        // An unhandled message is logged with its value in decimal, 0x8002 appearing as 32770.
        m_Page->HandleCallback(0x8002, 0, 0);
        EXPECT_TRUE(log.Contains("KVPageDisplay::HandleCallback the message=32770 is not handled!"));
    }
    // The machine takes the event: a disconnect from the menu leaves the connected state.
    KVFstm::GetInstance().StateSet(KV_FSTM_STATE_CONNECTED_DISPLAY_ON);
    m_Page->HandleCallback(KV_MSG_FSTM_EVENT, KV_FSTM_EVENT_MENU_DISCONNECT_SERVER, 0);
    EXPECT_NE(KVFstm::GetInstance().StateGet(), KV_FSTM_STATE_CONNECTED_DISPLAY_ON);
}

TEST_F(KVPageDisplayTest, TipSwitchIsStoredWheneverTheTipCloses) {
    Enter();
    // The start tip must open here, otherwise the switch below would not be stored on close.
    Click(Panel(), QPointF(80, 80));
    ASSERT_TRUE(m_Page->StartTipGet()->IsOpenGet());
    // The checked switch is stored when the tip closes, and is then reset so the next tip opens
    // unchecked.
    m_Page->StartTipHideSwitchGet()->setChecked(true);
    // Closed by starting remote control from its button.
    m_Page->StartTipGet()->ActionButtonGet()->click();
    KVUiTestApp::Flush();
    EXPECT_TRUE(KVSettings::RemoteControlStartTipHideGet());
    EXPECT_FALSE(m_Page->StartTipHideSwitchGet()->isChecked());

    // Ending remote control opens the stop tip, because its hide setting is still off.
    m_Page->RemoteControlGet().EndCallback.Notify();
    KVUiTestApp::Flush();
    ASSERT_TRUE(m_Page->StopTipGet()->IsOpenGet());
    m_Page->StopTipHideSwitchGet()->setChecked(true);
    // The close button is another way of closing a tip; the switch must be stored and reset the
    // same way.
    m_Page->StopTipGet()->CloseButtonGet()->click();
    KVUiTestApp::Flush();
    EXPECT_TRUE(KVSettings::RemoteControlStopTipHideGet());
    EXPECT_FALSE(m_Page->StopTipHideSwitchGet()->isChecked());
}

TEST_F(KVPageDisplayTest, BindingsFollowTheirSourcesOnly) {
    const Ui::KVPageDisplay& ui = m_Page->Elements();
    // Before the first Loading the toggles store nothing.
    KVSettings::PenEnabled(false);
    ui.toggleButtonPen->setChecked(true);
    EXPECT_FALSE(KVSettings::PenEnabledGet());
    ui.toggleButtonPen->setChecked(false);

    Enter();
    const QString sent = ui.textStatisticsSent->text();
    // Setting the FPS updates only its own label; the sent label keeps the text it had before.
    m_Page->Statistics()->FpsSet(QStringLiteral("57"));
    EXPECT_EQ(ui.textStatisticsFps->text(), QStringLiteral("57"));
    EXPECT_EQ(ui.textStatisticsSent->text(), sent);

    // A user's click on the pen toggle is written back and changes no other toggle.
    const bool keyboardBefore = KVSettings::KeyboardEnabledGet();
    const bool audioBefore = ui.toggleButtonAudio->isChecked();
    // click() goes through the user path, which stores the new value, unlike the setChecked calls
    // made before Enter.
    ui.toggleButtonPen->click();
    EXPECT_TRUE(KVSettings::PenEnabledGet());
    EXPECT_EQ(KVSettings::KeyboardEnabledGet(), keyboardBefore);
    EXPECT_EQ(ui.toggleButtonAudio->isChecked(), audioBefore);

    // The page's full-screen notification checks the toggle.
    m_Page->IsFullScreenSet(true);
    // The full-screen toggle follows the page's notification in both directions.
    EXPECT_TRUE(ui.toggleButtonFullScreen->isChecked());
    m_Page->IsFullScreenSet(false);
    EXPECT_FALSE(ui.toggleButtonFullScreen->isChecked());
}
