// test-labels: ui gl
#include "core/frames/KVQueueScreenUpdates.h"
#include "engine/render/JXRendererD3D11.h"
#include "engine/render/KVSwapChainPanel.h"
#include "ui/main/KVTestLooks.h"
#include "ui/main/KVUiTestManager.h"
#include "ui/main/pages/KVPageDisplayLooks.h"
#include "ui/main/pages/KVPageDisplayTestFixture.h"
#include "ui/main/widgets/KVFontIcon.h"

#include <QAction>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QToolButton>
#include <QWindow>

namespace {

// Sends a pointer move with no button changing state but with `buttons` held, then flushes before
// returning, so the step's expectations are read only after that flush.
void MouseMove(QWidget* widget, QPointF at, Qt::MouseButtons buttons = Qt::NoButton) {
    KVTestPointer::Mouse(widget, QEvent::MouseMove, at, Qt::NoButton, buttons);
    KVUiTestApp::Flush();
}

// Appends each UTF-16 code unit as one QChar, in the order given. A glyph made of several code
// points therefore compares as their concatenation with what GlyphGet returns.
QString Glyph(std::initializer_list<char16_t> codePoints) {
    QString text;
    for (char16_t c : codePoints)
        text += QChar(c);
    return text;
}

} // namespace

TEST_F(KVPageDisplayTest, ToolbarFollowsTheHoverRule) {
    Enter();
    // The open height is read from the size hint before any input. Each step then expects either
    // exactly this height or 0.
    const int open = m_Page->Elements().panelToolbar->sizeHint().height();
    ASSERT_GT(open, 0);
    struct Step {
        const char* name;
        std::function<void()> input;
        bool shown;
    };
    QWidget* panel = Panel();
    // The steps run in order on one page, and each starts from the state the previous one left.
    // For example, "release" expects the toolbar shown only because the drag before it kept it
    // shown.
    const Step steps[] = {
        {"mouse at 40", [panel] { MouseMove(panel, QPointF(300, 40)); }, true},
        {"mouse at 41", [panel] { MouseMove(panel, QPointF(300, 41)); }, false},
        {"mouse at 10", [panel] { MouseMove(panel, QPointF(300, 10)); }, true},
        {"drag down with the left button",
         [panel] {
             // The press lands at y 10 while the toolbar is shown. The move then reaches y 200
             // with the left button still held, which is past the 40/41 boundary the first two
             // steps establish, yet the toolbar is expected to stay open.
             KVTestPointer::Mouse(panel, QEvent::MouseButtonPress, QPointF(300, 10), Qt::LeftButton,
                                  Qt::LeftButton);
             MouseMove(panel, QPointF(300, 200), Qt::LeftButton);
         },
         true},
        {"release",
         [panel] {
             KVTestPointer::Mouse(panel, QEvent::MouseButtonRelease, QPointF(300, 200), Qt::LeftButton,
                                  Qt::NoButton);
             KVUiTestApp::Flush();
         },
         true},
        {"mouse at 300", [panel] { MouseMove(panel, QPointF(300, 300)); }, false},
        {"touch move at the top",
         [panel] {
             // A touch goes down at y 200, moves to y 5 and lifts, with timestamps 400 apart.
             // Although it ends near the top, the toolbar is expected to stay hidden, unlike a
             // mouse move at y 10.
             KVTestPointer::Touch(panel, QEvent::TouchBegin,
                                  {{1, QEventPoint::State::Pressed, QPointF(300, 200)}}, 1000);
             KVTestPointer::Touch(panel, QEvent::TouchUpdate,
                                  {{1, QEventPoint::State::Updated, QPointF(300, 5)}}, 1400);
             KVTestPointer::Touch(panel, QEvent::TouchEnd,
                                  {{1, QEventPoint::State::Released, QPointF(300, 5)}}, 1800);
             KVUiTestApp::Flush();
         },
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.input();
        // Both the page's flag and the measured height are checked. A step that passes only one of
        // them still fails, and SCOPED_TRACE names which step it was.
        EXPECT_EQ(m_Page->ToolbarShownGet(), step.shown);
        EXPECT_EQ(ToolbarHeight(), step.shown ? open : 0);
    }

    // During remote control the page's own handlers are gone.
    KVSettings::RemoteControlStartTipHide(true);
    // With the start tip hidden through the setting, one click in the panel is expected to put the
    // page into KV_RC_PAGE_ACTIVE. The assert below guards the rest of the test against that not
    // happening.
    KVTestPointer::Mouse(panel, QEvent::MouseButtonPress, QPointF(300, 300), Qt::LeftButton, Qt::LeftButton);
    KVTestPointer::Mouse(panel, QEvent::MouseButtonRelease, QPointF(300, 300), Qt::LeftButton, Qt::NoButton);
    KVUiTestApp::Flush();
    ASSERT_EQ(State(), KV_RC_PAGE_ACTIVE);
    // In the earlier steps, y 5 lies inside the band that opens the toolbar. Here the move is
    // expected to leave it closed.
    MouseMove(panel, QPointF(300, 5));
    EXPECT_FALSE(m_Page->ToolbarShownGet());
    EXPECT_EQ(ToolbarHeight(), 0);
}

TEST_F(KVPageDisplayTest, AltEnterFlipsFullScreenOncePerCombination) {
    struct Key {
        QEvent::Type type;
        int key;
        // Defaults to false, so only the repeat events in the held case need to set it.
        bool autoRepeat = false;
    };
    const QEvent::Type down = QEvent::KeyPress, up = QEvent::KeyRelease;
    struct Case {
        const char* name;
        std::vector<Key> keys;
        int flips;
    };
    // `flips` is how many times full screen should change for the whole sequence. In the held case
    // Return goes down three times, two of them as auto-repeat, and still only one flip is
    // expected.
    const Case cases[] = {
        {"alt enter, enter up first",
         {{down, Qt::Key_Alt}, {down, Qt::Key_Return}, {up, Qt::Key_Return}, {up, Qt::Key_Alt}},
         1},
        {"alt enter, alt up first",
         {{down, Qt::Key_Alt}, {down, Qt::Key_Return}, {up, Qt::Key_Alt}, {up, Qt::Key_Return}},
         1},
        {"enter alone", {{down, Qt::Key_Return}, {up, Qt::Key_Return}}, 0},
        {"held with auto-repeat",
         {{down, Qt::Key_Alt},
          {down, Qt::Key_Return},
          {up, Qt::Key_Return, true},
          {down, Qt::Key_Return, true},
          {up, Qt::Key_Return, true},
          {down, Qt::Key_Return, true},
          {up, Qt::Key_Return},
          {up, Qt::Key_Alt}},
         1},
    };
    Enter();
    QWindow* window = m_Window->windowHandle();
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool before = KVSettings::FullscreenGet();
        const int entersBefore = m_View->Enters, exitsBefore = m_View->Exits;
        for (const Key& k : c.keys) {
            // No modifier flags are ever passed. Each combination must therefore be recognised
            // from the Alt key's own press and release events, whichever key comes up first.
            Qt::KeyboardModifiers modifiers = Qt::NoModifier;
            KVTestPointer::Key(window, k.type, k.key, modifiers, 0, k.autoRepeat);
        }
        // The flush runs once after the whole sequence, so the checks see the result of the
        // combination and not of any single key.
        KVUiTestApp::Flush();
        // Only the parity of `flips` decides the expected setting: 1 inverts the value read before
        // the case, and 0 leaves it unchanged.
        EXPECT_EQ(KVSettings::FullscreenGet(), c.flips % 2 ? !before : before);
        // The counts are measured as differences from before the case, because all cases share one
        // page and one view. The alt-up-first case, for instance, starts from the state the first
        // case's flip left.
        EXPECT_EQ(m_View->Enters - entersBefore + m_View->Exits - exitsBefore, c.flips);
    }
}

TEST_F(KVPageDisplayTest, FullScreenIsRestoredOnEntryAndLeftOnExit) {
    const Ui::KVPageDisplay& ui = m_Page->Elements();
    // Setting is stored before entry, so full screen is expected to come from the stored setting
    // at Enter and not from any click.
    KVSettings::Fullscreen(true);
    Enter();
    EXPECT_TRUE(m_View->FullScreen);
    EXPECT_TRUE(ui.toggleButtonFullScreen->isChecked());
    EXPECT_EQ(ui.toggleButtonFullScreen->toolTip(), QStringLiteral("Exit fullscreen mode (ALT+ENTER)"));
    // Leaving takes the view out of full screen but keeps the stored choice. That is why the next
    // Enter puts the view back into full screen.
    Leave();
    EXPECT_FALSE(m_View->FullScreen);
    EXPECT_TRUE(KVSettings::FullscreenGet());
    Enter();
    EXPECT_TRUE(m_View->FullScreen);

    // The toggle leaves full screen and stores it.
    ui.toggleButtonFullScreen->click();
    KVUiTestApp::Flush();
    EXPECT_FALSE(m_View->FullScreen);
    EXPECT_FALSE(KVSettings::FullscreenGet());
    EXPECT_EQ(ui.toggleButtonFullScreen->toolTip(), QStringLiteral("Enter fullscreen mode (ALT+ENTER)"));

    // A change the page did not make is stored at the next resize of the panel.
    m_View->FullScreen = true;
    m_Window->resize(820, 610);
    KVUiTestApp::Flush();
    EXPECT_TRUE(KVSettings::FullscreenGet());
    EXPECT_TRUE(ui.toggleButtonFullScreen->isChecked());
}

TEST_F(KVPageDisplayTest, RefusedFullScreenStoresTheChoiceButKeepsTheTip) {
    const Ui::KVPageDisplay& ui = m_Page->Elements();
    Enter();
    // With Refuse set, the view declines to enter full screen while the page still handles the
    // click.
    m_View->Refuse = true;
    // The spy is created before the click so that it records the emission the click causes.
    QSignalSpy changed(m_Page, &KVPageDisplay::PropertyChanged);
    ui.toggleButtonFullScreen->click();
    KVUiTestApp::Flush();
    // The choice is stored, and IsFullScreen is reported as changed. The view, however, stays
    // windowed and the tooltip still offers to enter, so the tooltip is expected to follow the
    // view rather than the stored setting.
    EXPECT_TRUE(KVSettings::FullscreenGet());
    EXPECT_TRUE(changed.contains(QVariantList{QStringLiteral("IsFullScreen")}));
    EXPECT_FALSE(m_View->FullScreen);
    EXPECT_EQ(ui.toggleButtonFullScreen->toolTip(), QStringLiteral("Enter fullscreen mode (ALT+ENTER)"));
}

TEST_F(KVPageDisplayTest, StatisticsToggleFollowsAndStopsFollowing) {
    KVObservableValue<KVIpv4SocketAddress> local, remote;
    KVObservableValue<uint64_t> sent, received;
    KVObservableValue<KVCompressionValue> encoding;
    KVObservableValue<uint32_t> width, height, fps;
    // The observables are locals of this test. The FollowStop at the end ends the page's following
    // before they go out of scope.
    m_Page->StatisticsSourcesSet({&local, &remote, &sent, &received, &encoding, &width, &height, &fps});
    const Ui::KVPageDisplay& ui = m_Page->Elements();
    // These values are set before entry and while the panel is closed. They are expected to appear
    // once the toggle opens the panel.
    width.Set(1920);
    sent.Set(42);
    Enter();
    EXPECT_FALSE(ui.panelStatistics->isVisible());

    ui.toggleButtonStatistics->click();
    KVUiTestApp::Flush();
    EXPECT_TRUE(KVSettings::StatisticsEnabledGet());
    EXPECT_TRUE(ui.panelStatistics->isVisible());
    EXPECT_EQ(ui.toggleButtonStatistics->toolTip(), QStringLiteral("Hide statistics"));
    EXPECT_EQ(ui.textStatisticsResolutionX->text(), QStringLiteral("1920"));
    EXPECT_EQ(ui.textStatisticsSent->text(), QStringLiteral("42"));
    EXPECT_EQ(ui.textStatisticsIpLocal->text(), QStringLiteral("0.0.0.0:0"));
    EXPECT_EQ(ui.textStatisticsEncodingType->text(), QStringLiteral("Off"));

    ui.toggleButtonStatistics->click();
    KVUiTestApp::Flush();
    EXPECT_FALSE(ui.panelStatistics->isVisible());
    EXPECT_EQ(ui.toggleButtonStatistics->toolTip(), QStringLiteral("Show statistics"));
    // With the panel closed the page no longer follows its sources, so 43 must not replace the 42
    // shown when it closed.
    sent.Set(43);
    KVUiTestApp::Flush();
    EXPECT_EQ(ui.textStatisticsSent->text(), QStringLiteral("42"));

    // Stored on: the next entry shows the panel again with fresh values.
    KVSettings::StatisticsEnabledSet(true);
    Leave();
    Enter();
    EXPECT_TRUE(ui.panelStatistics->isVisible());
    EXPECT_EQ(ui.textStatisticsSent->text(), QStringLiteral("43"));
    m_Page->Statistics()->FollowStop();
}

TEST_F(KVPageDisplayTest, InputModeMenusStoreTheModeAndShowItsGlyph) {
    const Ui::KVPageDisplay& ui = m_Page->Elements();
    struct Row {
        const char* item;
        bool touch;
        uint8_t mode;
        QString glyph;
    };
    const Row rows[] = {
        {"menuItemTouchAsTouch", true, 0, Glyph({0xE815})},
        {"menuItemTouchAsMouse", true, 1, Glyph({0xE815, 0xE72A, 0xE962})},
        {"menuItemTouchDisabled", true, 2, Glyph({0xE815, 0xE711})},
        {"menuItemMouseAsMouse", false, 0, Glyph({0xE962})},
        {"menuItemMouseAsTouch", false, 1, Glyph({0xE962, 0xE72A, 0xE815})},
        {"menuItemMouseDisabled", false, 2, Glyph({0xE962, 0xE711})},
    };
    Enter();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.item);
        // Each row's item is looked up in the touch menu or the mouse menu, by the action's object
        // name.
        QMenu* menu = row.touch ? m_Page->TouchOutputMenuGet() : m_Page->MouseOutputMenuGet();
        auto* action = menu->findChild<QAction*>(QString::fromLatin1(row.item));
        ASSERT_NE(action, nullptr);
        action->trigger();
        // The stored mode is 0, 1 or 2, following the row's order within its menu.
        EXPECT_EQ(row.touch ? KVSettings::TouchOutputGet() : KVSettings::MouseOutputGet(), row.mode);
        EXPECT_EQ((row.touch ? ui.iconTouchOutput : ui.iconMouseOutput)->GlyphGet(), row.glyph);
        // Exactly one action per menu is expected to be checked: the one just triggered. The
        // streamed object name tells which action broke this.
        for (QAction* other : menu->actions())
            EXPECT_EQ(other->isChecked(), other == action) << other->objectName().toStdString();
    }
    // Stored modes come back on the next entry.
    Leave();
    // The modes are set while the page is away. On entry, touch 1 and mouse 2 are expected to show
    // the same glyphs as the rows menuItemTouchAsMouse and menuItemMouseDisabled.
    KVSettings::TouchOutput(1);
    KVSettings::MouseOutput(2);
    Enter();
    EXPECT_EQ(ui.iconTouchOutput->GlyphGet(), Glyph({0xE815, 0xE72A, 0xE962}));
    EXPECT_EQ(ui.iconMouseOutput->GlyphGet(), Glyph({0xE962, 0xE711}));
}

TEST_F(KVPageDisplayTest, ViewResetAndDisconnectButtons) {
    const Ui::KVPageDisplay& ui = m_Page->Elements();
    Enter();
    ui.buttonViewReset->click();
    // One click is expected to reset the renderer's view exactly once.
    EXPECT_EQ(m_Renderer->ViewResets, 1);
    // The state is set to connected-display-on first, so the disconnect click has a state to
    // leave. The test checks only that the state changed, not what it became.
    KVFstm::GetInstance().StateSet(KV_FSTM_STATE_CONNECTED_DISPLAY_ON);
    ui.buttonDisconnect->click();
    EXPECT_NE(KVFstm::GetInstance().StateGet(), KV_FSTM_STATE_CONNECTED_DISPLAY_ON);
}

// Pictures for a person to look at, not a check: run with --gtest_also_run_disabled_tests and
// KV_SCREENSHOT_DIR set (QT_SCALE_FACTOR=2 for the large ones; KV_RENDERER for the panel). The real
// renderer shows colour bars.
TEST(KVPageDisplayLooks, DISABLED_Screenshots) {
    const char* dir = std::getenv("KV_SCREENSHOT_DIR");
    ASSERT_NE(dir, nullptr);
    const bool dark = KVTestLooksSetUp();
    KVTestSettings settings;
    KVFstm::GetInstance().ActionsSet({});
    KVPageDisplayLooksWindow looks(QRect(0, 0, 1024, 640));
    QWidget& window = looks.Window();
    KVPageDisplay* page = looks.Page();
    // The panel's kind and the look (dark or light) are both put into every file name, so runs
    // with different renderers or looks don't overwrite each other.
    const bool raster = page->Elements().SwapChain->KindGet() == KVPanelKind::Raster;
    const QString prefix = QString::fromLocal8Bit(dir) + (dark ? "/dark-display-" : "/light-display-") +
                           (raster ? "raster-" : "gl-");
    ASSERT_TRUE(looks.Show());
    window.grab().save(prefix + "picture.png");

    KVTestPointer::Mouse(page->Elements().SwapChain, QEvent::MouseMove, QPointF(500, 10), Qt::NoButton,
                         Qt::NoButton);
    page->Elements().toggleButtonStatistics->click();
    // The predicate is never true, so this simply runs the application for the full 600 ms before
    // the grab.
    KVUiTestApp::WaitUntil([] { return false; }, 600);
    window.grab().save(prefix + "toolbar-statistics.png");

    // Zoomed, tilted, turned and rotated, the toolbar and the statistics still open: as the screen shows it.
    JXRendererD3D11* renderer = page->Elements().SwapChain->RendererGet();
    renderer->ZoomAdd(0.4f);
    renderer->RotationAdd(0.35f, -0.45f, 0.3f);
    KVTestPointer::Mouse(page->Elements().SwapChain, QEvent::MouseMove, QPointF(500, 10), Qt::NoButton,
                         Qt::NoButton);
    KVUiTestApp::WaitUntil([] { return false; }, 600);
    // The image is read from the screen by the window's id rather than rendered through
    // QWidget::grab.
    window.screen()->grabWindow(window.winId()).save(prefix + "view.png");
    // Undoes the zoom and rotation so the later pictures show the default view.
    renderer->ViewReset();

    // A click inside the panel at 420,300 brings up the start tip shown in start-tip.png. It is
    // closed again before the next pictures.
    KVTestPointer::Mouse(page->Elements().SwapChain, QEvent::MouseButtonPress, QPointF(420, 300),
                         Qt::LeftButton, Qt::LeftButton);
    KVTestPointer::Mouse(page->Elements().SwapChain, QEvent::MouseButtonRelease, QPointF(420, 300),
                         Qt::LeftButton, Qt::NoButton);
    KVUiTestApp::WaitUntil([] { return false; }, 300);
    window.grab().save(prefix + "start-tip.png");

    page->StartTipGet()->IsOpenSet(false);
    // Second click on the toggle: this closes the statistics panel that the first click opened.
    page->Elements().toggleButtonStatistics->click();
    KVTestPointer::Mouse(page->Elements().SwapChain, QEvent::MouseMove, QPointF(500, 10), Qt::NoButton,
                         Qt::NoButton);
    // The menu is placed just below the button by mapping the button's bottom-left corner to
    // global coordinates.
    page->TouchOutputMenuGet()->popup(page->Elements().buttonTouchOutput->mapToGlobal(
        QPoint(0, page->Elements().buttonTouchOutput->height())));
    KVUiTestApp::WaitUntil([] { return false; }, 300);
    window.grab().save(prefix + "toolbar.png");
    page->TouchOutputMenuGet()->grab().save(prefix + "menu-touch.png");
    page->TouchOutputMenuGet()->hide();
    // Only the menu's own grab is saved, so its position on the screen doesn't matter.
    page->MouseOutputMenuGet()->popup(QPoint(0, 0));
    KVUiTestApp::WaitUntil([] { return false; }, 300);
    page->MouseOutputMenuGet()->grab().save(prefix + "menu-mouse.png");
    page->MouseOutputMenuGet()->hide();

    // Full screen from the toolbar's toggle.
    page->Elements().toggleButtonFullScreen->click();
    KVUiTestApp::WaitUntil([] { return false; }, 800);
    KVTestPointer::Mouse(page->Elements().SwapChain, QEvent::MouseMove, QPointF(500, 10), Qt::NoButton,
                         Qt::NoButton);
    KVUiTestApp::WaitUntil([] { return false; }, 300);
    window.grab().save(prefix + "fullscreen.png");
    // The second click leaves full screen again before the page is left and the queue of screen
    // updates is cleared.
    page->Elements().toggleButtonFullScreen->click();
    page->OnNavigatedFrom();
    KVQueueScreenUpdates::GetInstance().Clear();
    KVTestGlModulesKeep();
}
