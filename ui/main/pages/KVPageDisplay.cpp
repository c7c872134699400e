/*
 * Shows the remote picture on a swap-chain panel, with an overlay toolbar, a statistics panel and
 * two teaching tips for starting and ending remote control, all kept in step with KVSettings. The
 * constructor wires the renderer, the screen controller and the remote control, then builds the
 * widgets and a bindings object that refreshes the toolbar toggles from PropertyChanged once the
 * first Loading arrives. Each visit runs in order: OnNavigatedTo applies settings, registers
 * key-hub handlers and posts the Loading and Loaded steps; PageActivate starts the frame-buffer
 * thread and the panel's size handlers; PageDeactivate and OnNavigatedFrom undo these. Pointer
 * handlers are installed only while remote control may be started, and taps there either open the
 * start tip or request the start at once.
 */
#include "ui/main/pages/KVPageDisplay.h"

#include "core/discovery/KVDiscoveryEntry.h"
#include "core/fstm/KVFstm.h"
#include "core/log/KVLog.h"
#include "core/session/KVNetClient.h"
#include "core/session/KVTaskLoopedNetReceiver.h"
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiManager.h"
#include "core/uibridge/KVUiMessages.h"
#include "core/util/KVUtilIpKey.h"
#include "engine/input/KVClickSeries.h"
#include "engine/input/KVInputSurface.h"
#include "engine/input/KVKeyHub.h"
#include "engine/render/JXRendererD3D11.h"
#include "platform/JXEvent.h"
#include "ui/main/widgets/KVApplicationView.h"
#include "ui/main/widgets/KVDisplayRequest.h"
#include "ui/main/widgets/KVFontIcon.h"
#include "ui/main/widgets/KVOverlayStyle.h"
#include "ui/main/widgets/KVPropertyBindings.h"
#include "ui/main/widgets/KVTeachingTip.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Key codes of the full-screen combination; the constructor adds them to the detector in this
// order, so Alt has index 0 and Enter has index 1 in OnAcceleratorKey.
constexpr int kVirtualKeyAlt = 18;
constexpr int kVirtualKeyEnter = 13;
// How near the window's top edge a hovering mouse or pen opens the toolbar.
constexpr double kToolbarHoverEdge = 40.0;

// Tooltip texts that PrivateFullScreenModeSet and PrivateStatisticsShow swap, each naming the
// action the next click would take.
const QString kEnterFullScreen = QStringLiteral("Enter fullscreen mode (ALT+ENTER)");
const QString kExitFullScreen = QStringLiteral("Exit fullscreen mode (ALT+ENTER)");
const QString kShowStatistics = QStringLiteral("Show statistics");
const QString kHideStatistics = QStringLiteral("Hide statistics");

// Code points that GlyphOf joins into the touch and mouse output icons.
constexpr char16_t kGlyphTouch = 0xE815;
constexpr char16_t kGlyphMouse = 0xE962;
constexpr char16_t kGlyphArrow = 0xE72A;
constexpr char16_t kGlyphCross = 0xE711;

// Builds an output icon's text from the mode stored in settings. Mode 0 gives the device's own
// glyph alone, mode 1 gives three characters (own glyph, arrow, other glyph) and mode 2 gives the
// own glyph followed by the cross. Any other mode gives an empty string, so the icon shows
// nothing. For example, TouchOutputGlyph(1) passes self as the touch glyph and other as the mouse
// glyph, so the icon reads touch, arrow, mouse.
QString GlyphOf(char16_t self, char16_t other, uint8_t mode) {
    switch (mode) {
    case 0:
        return QString(QChar(self));
    case 1:
        return QString(QChar(self)) + QChar(kGlyphArrow) + QChar(other);
    case 2:
        return QString(QChar(self)) + QChar(kGlyphCross);
    default:
        return QString();
    }
}

} // namespace

// The page's compiled bindings: statistics texts, the full-screen and forwarding toggles, the audio
// toggle's visibility and the tap marker, refreshed by the page's and the statistics object's
// PropertyChanged from the first Loading on; the three forwarding toggles write back to the page.
class KVPageDisplay_obj1_Bindings {
public:
    // Only registers refresh rows keyed by property name and connects the write-backs; nothing is
    // read from the page or the statistics object until Initialize. The statistics labels are
    // paired with their getters in texts and with their keys in names by position, so the two
    // arrays must keep the same length and order, because the loop indexes names with the index of
    // texts.
    KVPageDisplay_obj1_Bindings(KVPageDisplay* page, const Ui::KVPageDisplay& ui, KVTeachingTip* startTip,
                                KVTeachingTip* stopTip)
        : m_Page(page), m_StartTip(startTip), m_StopTip(stopTip), m_Dummy(ui.dummyTextBlock) {
        const std::pair<QLabel*, QString (KVViewModelStatistics::*)() const> texts[] = {
            {ui.textStatisticsReceived, &KVViewModelStatistics::Received},
            {ui.textStatisticsSent, &KVViewModelStatistics::Sent},
            {ui.textStatisticsEncodingType, &KVViewModelStatistics::EncodingType},
            {ui.textStatisticsFps, &KVViewModelStatistics::Fps},
            {ui.textStatisticsResolutionX, &KVViewModelStatistics::ResolutionX},
            {ui.textStatisticsResolutionY, &KVViewModelStatistics::ResolutionY},
            {ui.textStatisticsIpRemote, &KVViewModelStatistics::IpRemote},
            {ui.textStatisticsIpLocal, &KVViewModelStatistics::IpLocal},
        };
        // These keys are matched against the names that the statistics object's PropertyChanged
        // carries, which StatisticsListen passes straight to Refresh.
        const char* names[] = {"Received",    "Sent",        "EncodingType", "Fps",
                               "ResolutionX", "ResolutionY", "IpRemote",     "IpLocal"};
        for (size_t i = 0; i < std::size(texts); ++i) {
            QLabel* label = texts[i].first;
            auto getter = texts[i].second;
            m_StatisticsRows.Add(QString::fromLatin1(names[i]), [this, label, getter] {
                // m_Statistics stays null until Initialize, and the QPointer becomes null if the
                // statistics object is destroyed; in both cases the label keeps its old text.
                if (m_Statistics)
                    label->setText((m_Statistics->*getter)());
            });
        }
        QToolButton* fullScreen = ui.toggleButtonFullScreen;
        m_PageRows.Add(QStringLiteral("IsFullScreen"),
                       [this, fullScreen] { fullScreen->setChecked(m_Page->IsFullScreen()); });
        QToolButton* pen = ui.toggleButtonPen;
        m_PageRows.Add(QStringLiteral("PenOutputEnabled"),
                       [this, pen] { pen->setChecked(m_Page->PenOutputEnabled()); });
        QToolButton* keyboard = ui.toggleButtonKeyboard;
        m_PageRows.Add(QStringLiteral("KeyboardOutputEnabled"),
                       [this, keyboard] { keyboard->setChecked(m_Page->KeyboardOutputEnabled()); });
        QToolButton* audio = ui.toggleButtonAudio;
        m_PageRows.Add(QStringLiteral("AudioOutputEnabled"),
                       [this, audio] { audio->setChecked(m_Page->AudioOutputEnabled()); });
        m_PageRows.Add(QStringLiteral("AudioSupported"),
                       [this, audio] { audio->setVisible(m_Page->AudioSupported()); });
        // The marker moves one axis per row and keeps the other coordinate as it is, so the X and
        // Y notifications may arrive in either order or alone.
        m_PageRows.Add(QStringLiteral("SwapChain_TapX"),
                       [this] { m_Dummy->move(static_cast<int>(m_Page->SwapChain_TapX()), m_Dummy->y()); });
        m_PageRows.Add(QStringLiteral("SwapChain_TapY"),
                       [this] { m_Dummy->move(m_Dummy->x(), static_cast<int>(m_Page->SwapChain_TapY())); });

        // Write-back of the two-way toggles, for every change of their check state once initialised.
        const std::pair<QToolButton*, void (KVPageDisplay::*)(bool)> writeBacks[] = {
            {pen, &KVPageDisplay::PenOutputEnabledSet},
            {keyboard, &KVPageDisplay::KeyboardOutputEnabledSet},
            {audio, &KVPageDisplay::AudioOutputEnabledSet},
        };
        for (const auto& [button, setter] : writeBacks) {
            // The page is the connection's context, so the write-back ends together with the page.
            // toggled fires only on a real state change, and the m_Initialized check stops the
            // setChecked calls that PrivateSettingsApply makes during OnNavigatedTo, before the
            // posted Loading, from writing values back into settings.
            QObject::connect(button, &QAbstractButton::toggled, page, [this, setter = setter](bool checked) {
                if (m_Initialized)
                    (m_Page->*setter)(checked);
            });
        }
    }

    // The first update, at the page's first Loading.
    void Initialize() {
        // Connect hooks this to every Loading, so only the first call has any effect; later visits
        // rely on the PropertyChanged connections made here, and the guard also keeps those from
        // being made twice.
        if (m_Initialized)
            return;
        // The page's constructor creates its statistics object only after InitializeComponent has
        // built these bindings, so the object is taken here at the first Loading rather than in
        // the constructor.
        m_Statistics = m_Page->Statistics();
        m_StatisticsRows.Refresh(QString());
        m_PageRows.Refresh(QString());
        // Both tips point at the zero-size marker label, which the SwapChain_TapX and
        // SwapChain_TapY rows move to the last start request.
        m_StartTip->TargetSet(m_Dummy);
        m_StopTip->TargetSet(m_Dummy);
        QObject::connect(m_Page, &KVPageDisplay::PropertyChanged, m_Page,
                         [this](const QString& name) { OnPagePropertyChanged(name); });
        StatisticsListen();
        m_Initialized = true;
    }

private:
    // An empty name or "Statistics" means the statistics object may have changed. The object is
    // read again, the listener moves to it and every statistics row is refreshed. Every name,
    // empty included, then goes to the page rows.
    void OnPagePropertyChanged(const QString& name) {
        if (name.isEmpty() || name == QLatin1String("Statistics")) {
            m_Statistics = m_Page->Statistics();
            StatisticsListen();
            m_StatisticsRows.Refresh(QString());
        }
        m_PageRows.Refresh(name);
    }

    // Disconnecting the old token first keeps a single statistics object feeding the rows; on the
    // first call the token is a default connection and disconnecting it does nothing. The page is
    // the context, so the listener ends with the page.
    void StatisticsListen() {
        QObject::disconnect(m_StatisticsToken);
        if (m_Statistics)
            m_StatisticsToken =
                QObject::connect(m_Statistics, &KVViewModelStatistics::PropertyChanged, m_Page,
                                 [this](const QString& name) { m_StatisticsRows.Refresh(name); });
    }

    KVPageDisplay* m_Page;
    KVTeachingTip* m_StartTip;
    KVTeachingTip* m_StopTip;
    // The zero-size label that serves as the tap marker and as the tips' target.
    QLabel* m_Dummy;
    QPointer<KVViewModelStatistics> m_Statistics;
    // The current statistics listener, replaced on every StatisticsListen.
    QMetaObject::Connection m_StatisticsToken;
    KVPropertyBindings m_StatisticsRows;
    KVPropertyBindings m_PageRows;
    // Set at the end of Initialize; it gates both the one-time setup and the toggle write-backs.
    bool m_Initialized = false;
};

// Delegates to the other constructor with a D3D11 renderer; that constructor accepts any
// JXRendererD3DBase.
KVPageDisplay::KVPageDisplay(QWidget* parent) : KVPageDisplay(std::make_shared<JXRendererD3D11>(), parent) {}

// m_Processor is constructed from m_Renderer, so under C++ member initialisation order m_Renderer
// must be declared before m_Processor in the class.
KVPageDisplay::KVPageDisplay(std::shared_ptr<JXRendererD3DBase> renderer, QWidget* parent)
    : QWidget(parent), m_Renderer(std::move(renderer)), m_Processor(m_Renderer),
      m_FullScreenKeyCombo(std::make_shared<KVKeyComboDetector>(2)) {
    // Must run first: the controllers, the renderer and the tip Closing connections below all use
    // widgets that this call creates.
    InitializeComponent();
    m_ScreenController.Initialize(ui.SwapChain, m_Renderer);
    m_RemoteControl.Initialize(ui.SwapChain, m_Renderer);
    // The end callback and the key-combination callback live in objects outside the page's Qt
    // children, so they reach the page through a guarded pointer that becomes null once the page
    // is destroyed.
    QPointer<KVPageDisplay> self(this);
    m_RemoteControl.EndCallback.Subscribe([self] {
        if (self)
            self->OnRemoteControlEnded();
    });
    m_Renderer->Initialize(ui.SwapChain);
    m_Statistics = new KVViewModelStatistics(this);
    // Taken from the renderer once; PrivateStatisticsShow follows these sources only while the
    // statistics panel is shown.
    m_StatisticsSources = KVStatisticsSources::For(*m_Renderer);
    m_FullScreenKeyCombo->AddKey(kVirtualKeyAlt);
    m_FullScreenKeyCombo->AddKey(kVirtualKeyEnter);
    // When the Alt+Enter combination is released, the detector calls back here to flip full screen
    // through the same path as the toolbar button.
    m_FullScreenKeyCombo->ReleasedCallback = [self] {
        if (self)
            self->OnFullScreenKeyCombo();
    };
    // Both objects can be replaced later through DisplayRequestSet and ApplicationViewSet.
    m_DisplayRequest = KVDisplayRequest::Create();
    m_ApplicationView = KVApplicationView::ForWidget(this);
    m_ClickSeries = new KVClickSeries(this);
    connect(m_StartTip, &KVTeachingTip::Closing, this, &KVPageDisplay::OnStartTipClosing);
    connect(m_StopTip, &KVTeachingTip::Closing, this, &KVPageDisplay::OnStopTipClosing);
}

// The order matters. Clearing the device context, unsubscribing the end callback and unregistering
// the entry point stop the remote control from calling back into a page that is being torn down.
// Removing the pointer and key-hub handlers stops input callbacks that capture this page. Only
// then does the processor's thread end, before the members are destroyed.
KVPageDisplay::~KVPageDisplay() {
    m_Renderer->DeviceContextClearState();
    m_RemoteControl.EndCallback.Unsubscribe();
    m_RemoteControl.EntryPointGet().Unregister();
    PrivateScreenControllerEnable(false);
    PrivateKeyHubRelease();
    // A page destroyed while shown still ends its thread before the processor goes.
    m_Processor.RequestExit();
    // Blocks until the frame-buffer thread has finished; PageDeactivate may already have ended it,
    // and the thread is closed only after this wait returns.
    m_ThreadTaskLoopedFrameBufferProcessor.Wait(JX_INFINITE);
    m_ThreadTaskLoopedFrameBufferProcessor.Close();
    m_Statistics->FollowStop();
}

// m_MarkupConnected makes any later call do nothing, so setupUi, the tips, the menus and every
// connection are created exactly once.
void KVPageDisplay::InitializeComponent() {
    if (m_MarkupConnected)
        return;
    ui.setupUi(this);

    // Input goes to the picture; only the tips and the toolbar take it for themselves.
    ui.canvasTap->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    ui.panelStatisticsHost->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // Zero size lets the marker sit at a single point without covering any of the picture.
    ui.dummyTextBlock->setFixedSize(0, 0);
    KVOverlayStyleApply(ui.panelStatistics);
    KVOverlayStyleApply(ui.panelToolbar);
    ui.panelStatisticsHost->hide();
    // The overlay starts collapsed; PrivateToolbarShow opens and closes it by changing only this
    // height.
    ui.panelToolbarOverlay->setFixedHeight(0);
    // Every statistics value gets the overlay digits font derived from its own font.
    for (QLabel* text : {ui.textStatisticsReceived, ui.textStatisticsSent, ui.textStatisticsEncodingType,
                         ui.textStatisticsFps, ui.textStatisticsResolutionX, ui.textStatisticsResolutionY,
                         ui.textStatisticsIpRemote, ui.textStatisticsIpLocal})
        text->setFont(KVOverlayDigitsFont(text->font()));

    const std::pair<QToolButton*, const char*> icons[] = {
        {ui.buttonViewReset, "zoom-original"},          {ui.toggleButtonStatistics, "view-statistics"},
        {ui.toggleButtonFullScreen, "view-fullscreen"}, {ui.toggleButtonPen, "draw-freehand"},
        {ui.toggleButtonKeyboard, "input-keyboard"},    {ui.toggleButtonAudio, "audio-volume-high"},
        {ui.buttonDisconnect, "network-disconnect"},
    };
    for (const auto& [button, name] : icons)
        button->setIcon(KVOverlayIcon(QString::fromLatin1(name)));
    // One size for every button of the toolbar, large enough for a finger.
    for (QToolButton* button : ui.panelToolbar->findChildren<QToolButton*>()) {
        button->setIconSize(QSize(22, 22));
        button->setMinimumSize(36, 36);
    }
    for (KVFontIcon* icon : {ui.iconTouchOutput, ui.iconMouseOutput}) {
        icon->IconSizeSet(22);
        icon->TintSet(Qt::white);
    }

    // Each menu is a child of its button, so it is destroyed with the button.
    m_TouchOutputMenu = new QMenu(ui.buttonTouchOutput);
    m_TouchOutputMenu->setObjectName("menuTouchOutput");
    m_MouseOutputMenu = new QMenu(ui.buttonMouseOutput);
    m_MouseOutputMenu->setObjectName("menuMouseOutput");
    ui.buttonTouchOutput->setMenu(m_TouchOutputMenu);
    ui.buttonMouseOutput->setMenu(m_MouseOutputMenu);
    // An open menu holds the pointer: a pointer that left the window meanwhile is seen when it closes.
    for (QMenu* menu : {m_TouchOutputMenu, m_MouseOutputMenu})
        connect(menu, &QMenu::aboutToHide, this, [this] { PrivateToolbarHideIfLeft(); });

    // The tips point at the marker of the last start request; they are children of the page so that
    // they take their own clicks while the canvas lets everything through.
    m_StartTip = new KVTeachingTip(this);
    m_StartTip->setObjectName("teachingTipRemoteControlStart");
    m_StartTip->TitleSet(tr("Remote control"));
    m_StartTip->ActionButtonContentSet(tr("Start remote control"));
    auto* startContent = new QWidget;
    auto* startLayout = new QVBoxLayout(startContent);
    startLayout->setContentsMargins(0, 0, 0, 0);
    startLayout->setSpacing(8);
    m_RemoteControlHint = new QLabel;
    m_RemoteControlHint->setObjectName("textBlockRemoteControlHint");
    m_RemoteControlHint->setWordWrap(true);
    // Plain text because the hint embeds the end-combination text read from settings, which must
    // never be interpreted as rich text.
    m_RemoteControlHint->setTextFormat(Qt::PlainText);
    startLayout->addWidget(m_RemoteControlHint);
    // Read when the tip closes: OnStartTipClosing hands it to TipSwitchStore with the start-tip
    // setting, and OnStopTipClosing does the same for the stop tip.
    m_StartTipHide = new QCheckBox(tr("Start at once next time"));
    m_StartTipHide->setObjectName("toggleSwitchStartTipHide");
    startLayout->addWidget(m_StartTipHide);
    m_StartTip->ContentSet(startContent);

    m_StopTip = new KVTeachingTip(this);
    m_StopTip->setObjectName("teachingTipRemoteControlStop");
    m_StopTip->TitleSet(tr("Remote control ended"));
    m_StopTip->SubtitleSet(
        tr("Your input stays on this device. Click the picture to start remote control again."));
    m_StopTipHide = new QCheckBox(tr("Don't show this again"));
    m_StopTipHide->setObjectName("toggleSwitchStopTipHide");
    m_StopTip->ContentSet(m_StopTipHide);

    // Built only after both tips exist, because the bindings point them at the marker during
    // Initialize.
    m_Bindings = std::make_unique<KVPageDisplay_obj1_Bindings>(this, ui, m_StartTip, m_StopTip);
    Connect();
    m_MarkupConnected = true;
}

// Connects the toolbar buttons and the start tip's action, and ties Loading to the bindings'
// one-time Initialize. It then builds both output menus from one table, where each menu is an
// exclusive group.
void KVPageDisplay::Connect() {
    connect(ui.buttonViewReset, &QToolButton::clicked, this, &KVPageDisplay::OnViewResetClick);
    connect(ui.toggleButtonStatistics, &QToolButton::clicked, this, &KVPageDisplay::OnStatisticsClick);
    connect(ui.toggleButtonFullScreen, &QToolButton::clicked, this, &KVPageDisplay::OnFullScreenClick);
    connect(ui.buttonDisconnect, &QToolButton::clicked, this, &KVPageDisplay::OnDisconnectClick);
    connect(m_StartTip, &KVTeachingTip::ActionButtonClick, this, &KVPageDisplay::OnStartTipActionButtonClick);
    connect(this, &KVPageDisplay::Loading, this, [this] { m_Bindings->Initialize(); });

    // One menu item: its menu, its object name, its text, the handler it calls and the mode value
    // it passes and stores.
    struct MenuRow {
        QMenu* menu;
        const char* name;
        const char* text;
        void (KVPageDisplay::*handler)(uint8_t);
        uint8_t mode;
    };
    const MenuRow rows[] = {
        {m_TouchOutputMenu, "menuItemTouchAsTouch", "Touch as touch", &KVPageDisplay::OnTouchOutputMenuClick,
         0},
        {m_TouchOutputMenu, "menuItemTouchAsMouse", "Touch as mouse", &KVPageDisplay::OnTouchOutputMenuClick,
         1},
        {m_TouchOutputMenu, "menuItemTouchDisabled", "Touch off", &KVPageDisplay::OnTouchOutputMenuClick, 2},
        {m_MouseOutputMenu, "menuItemMouseAsMouse", "Mouse as mouse", &KVPageDisplay::OnMouseOutputMenuClick,
         0},
        {m_MouseOutputMenu, "menuItemMouseAsTouch", "Mouse as touch", &KVPageDisplay::OnMouseOutputMenuClick,
         1},
        {m_MouseOutputMenu, "menuItemMouseDisabled", "Mouse off", &KVPageDisplay::OnMouseOutputMenuClick, 2},
    };
    // One mode at a time: each menu is an exclusive group.
    auto* touchModes = new QActionGroup(m_TouchOutputMenu);
    // Each group is owned by its menu, so it goes away together with the menu's actions.
    auto* mouseModes = new QActionGroup(m_MouseOutputMenu);
    for (const MenuRow& row : rows) {
        QAction* action = row.menu->addAction(tr(row.text));
        (row.menu == m_TouchOutputMenu ? touchModes : mouseModes)->addAction(action);
        action->setObjectName(QString::fromLatin1(row.name));
        // The stored mode shows as the checked item.
        action->setCheckable(true);
        // PrivateTouchOutputShow and PrivateMouseOutputShow compare this value with the stored
        // mode to decide which item is checked.
        action->setData(row.mode);
        // The handler and the mode are captured by value because the rows array no longer exists
        // once Connect returns.
        connect(action, &QAction::triggered, this,
                [this, handler = row.handler, mode = row.mode] { (this->*handler)(mode); });
    }
}

QLabel* KVPageDisplay::dummyTextBlock() const {
    return ui.dummyTextBlock;
}

// --- Visits ---------------------------------------------------------------------------------------

void KVPageDisplay::OnNavigatedTo() {
    // Checked by the posted Loading step and by the start tip's action, so neither acts after the
    // page was left.
    m_NavigatedIn = true;
    // OnPanelTapped later asks LastPressContinuesMarked and drops the tap when the answer is true.
    m_ClickSeries->Mark();
    PrivateSettingsApply();
    // Without a hub, no accelerator keys or deactivation resets happen on this visit, and
    // PrivateKeyHubRelease finds nothing to remove.
    if (KVKeyHub* hub = KVKeyHub::For(this)) {
        m_AcceleratorKeyHub = hub;
        m_AcceleratorKeyToken = hub->AcceleratorKeyActivatedAdd(
            [this](const KVAcceleratorKeyEventArgs& e) { OnAcceleratorKey(e.EventType, e.VirtualKey); });
        m_WindowDeactivatedToken = hub->WindowDeactivatedAdd([this] { OnWindowDeactivated(); });
    }
    // The flag records that a request was made, so that OnNavigatedFrom releases exactly what this
    // visit requested.
    if (KVSettings::KeepDisplayOnGet()) {
        m_DisplayRequest->RequestActive();
        m_DisplayRequested = true;
    }
    // The dialog is shown only while the count is exactly 5, not at 4 or at 6.
    if (KVSettings::SuccessfulConnectionCountGet() == 5)
        KVUiManager::GetInstance().ShowRatingDialog();
    // The page's Loading and Loaded come after the entry, as posted steps; a step of a visit that has
    // already ended (navigations back to back) does nothing.
    const uint64_t visit = ++m_Visit;
    QMetaObject::invokeMethod(
        this,
        [this, visit] {
            // A newer visit, an exit from the page or a hidden page skips the step. For example,
            // after two navigations in a row, the first visit's step sees m_Visit already at 2.
            if (visit != m_Visit || !m_NavigatedIn || !isVisible())
                return;
            emit Loading();
            // The toggle's visibility follows the server of this visit, not the first one.
            emit PropertyChanged(QStringLiteral("AudioSupported"));
            // Runs right after Loading, so the bindings are already initialised when the page
            // state moves on.
            OnPanelLoaded();
        },
        Qt::QueuedConnection);
}

// The panel's size is read here, after layout has run, so that the renderer starts at the real
// panel size.
void KVPageDisplay::OnPanelLoaded() {
    m_Renderer->WindowSizeSet(
        JXSize{static_cast<float>(ui.SwapChain->width()), static_cast<float>(ui.SwapChain->height())});
    // Only a page that is still idle announces itself as shown; other states are left as they are.
    if (m_RemoteControlledState == KV_RC_PAGE_IDLE)
        RemoteControlledPageShown();
}

void KVPageDisplay::OnNavigatedFrom() {
    m_NavigatedIn = false;
    // Left before the posted Loaded step ran: the entry already went to full screen.
    if (m_RemoteControlledState == KV_RC_PAGE_IDLE)
        PrivateFullScreenModeSet(false);
    // Runs on every exit, whatever the remote-control state is.
    RemoteControlledPageLeft();
    // A tip belongs to the visit it was opened in; left open it would offer its action on the next one.
    m_StartTip->IsOpenSet(false);
    m_StopTip->IsOpenSet(false);
    PrivateKeyHubRelease();
    // The request made on entry, even if the setting changed meanwhile (another instance may change it).
    if (m_DisplayRequested) {
        m_DisplayRequest->RequestRelease();
        m_DisplayRequested = false;
    }
}

// Prepares the processor and starts its thread, then follows the panel's size and scale. A failed
// start is only logged; the handlers are still connected.
void KVPageDisplay::PageActivate() {
    m_Processor.StartPrepare();
    if (!m_ThreadTaskLoopedFrameBufferProcessor.Start(&m_Processor))
        KVLog(KV_LOG_ERROR,
              "KVPageDisplay::OnNavigatedTo m_ThreadTaskLoopedFrameBufferProcessor.Start failed!\n");
    // Both tokens are kept so that PageDeactivate can disconnect exactly these connections.
    m_SizeChangedToken =
        connect(ui.SwapChain, &KVSwapChainPanel::SizeChanged, this, &KVPageDisplay::OnPanelSizeChanged);
    m_ScaleChangedToken = connect(ui.SwapChain, &KVSwapChainPanel::CompositionScaleChanged, this,
                                  &KVPageDisplay::OnPanelCompositionScaleChanged);
}

// Returns the state to idle, disconnects the size and scale handlers, leaves full screen and ends
// the processor's thread. The wait means the thread has stopped before this returns.
void KVPageDisplay::PageDeactivate() {
    m_RemoteControlledState = KV_RC_PAGE_IDLE;
    // The size handler goes before full screen is left: a resize delivered at once would otherwise store
    // "not full screen", and the next entry would no longer restore it.
    disconnect(m_SizeChangedToken);
    disconnect(m_ScaleChangedToken);
    PrivateFullScreenModeSet(false);
    m_Processor.RequestExit();
    m_ThreadTaskLoopedFrameBufferProcessor.Wait(JX_INFINITE);
}

// Every resize also stores whether the view is actually in full-screen mode, so leaving full
// screen by any means updates the setting and, through PropertyChanged, the toggle.
// IsFullScreenSet ignores values that are unchanged.
void KVPageDisplay::OnPanelSizeChanged(QSizeF size) {
    IsFullScreenSet(m_ApplicationView->IsFullScreenMode());
    m_Renderer->WindowSizeSet(JXSize{static_cast<float>(size.width()), static_cast<float>(size.height())});
}

// The panel's device pixel ratio is passed for both axes.
void KVPageDisplay::OnPanelCompositionScaleChanged() {
    const float scale = static_cast<float>(ui.SwapChain->devicePixelRatioF());
    m_Renderer->CompositionScaleSet(scale, scale);
}

// Key down and system key down map to isUp 0, and the matching key up events map to 1; any other
// event type is ignored. IndexOf gives a key's position in its combination and a negative value
// for other keys, which are skipped. For example, Enter gives index 1 in the full-screen detector,
// and a letter key gives a negative index there.
void KVPageDisplay::OnAcceleratorKey(uint32_t eventType, uint16_t virtualKey) {
    uint32_t isUp = 0;
    if (eventType == KV_KEY_EVENT_KEY_DOWN || eventType == KV_KEY_EVENT_SYSTEM_KEY_DOWN)
        isUp = 0;
    else if (eventType == KV_KEY_EVENT_KEY_UP || eventType == KV_KEY_EVENT_SYSTEM_KEY_UP)
        isUp = 1;
    else
        return;
    // Each detector is held for its own call: completing a combination may replace or delete it.
    if (const std::shared_ptr<KVKeyComboDetector> combo = m_FullScreenKeyCombo) {
        const int index = combo->IndexOf(virtualKey);
        if (index >= 0)
            combo->OnKey(static_cast<uint8_t>(index), isUp);
    }
    if (const std::shared_ptr<KVKeyComboDetector> end = m_RemoteControl.EndKeyComboGet()) {
        const int index = end->IndexOf(virtualKey);
        if (index >= 0)
            end->OnKey(static_cast<uint8_t>(index), isUp);
    }
}

void KVPageDisplay::OnWindowDeactivated() {
    // Keys let go in another window never come up here: a combination half held would complete later
    // with keys that are no longer down.
    m_FullScreenKeyCombo->Reset();
    if (const std::shared_ptr<KVKeyComboDetector> end = m_RemoteControl.EndKeyComboGet())
        end->Reset();
}

// Removes both hub handlers registered in OnNavigatedTo and clears the hub and its tokens. After
// the first call the hub is null, so the destructor's call after OnNavigatedFrom removes nothing.
void KVPageDisplay::PrivateKeyHubRelease() {
    if (auto* hub = static_cast<KVKeyHub*>(m_AcceleratorKeyHub.data())) {
        hub->Remove(m_AcceleratorKeyToken);
        hub->Remove(m_WindowDeactivatedToken);
    }
    m_AcceleratorKeyHub = nullptr;
    m_AcceleratorKeyToken = 0;
    m_WindowDeactivatedToken = 0;
}

// --- Remote-controlled states -------------------------------------------------------------------

void KVPageDisplay::RemoteControlStartEnable() {
    // While a start is allowed, the toolbar overlay takes mouse input again and the pointer
    // handlers are installed on the panel.
    m_RemoteControlledState = KV_RC_PAGE_START_ENABLED;
    ui.panelToolbarOverlay->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    PrivateScreenControllerEnable(true);
}

// Removes the pointer handlers and collapses the toolbar; the state is left as it is.
void KVPageDisplay::RemoteControlStartDisable() {
    PrivateScreenControllerEnable(false);
}

void KVPageDisplay::RemoteControlStart() {
    // While remote control is active, the toolbar overlay lets input through and the start tip is
    // closed.
    m_RemoteControlledState = KV_RC_PAGE_ACTIVE;
    ui.panelToolbarOverlay->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    RemoteControlActivate(m_RemoteControl);
    m_StartTip->IsOpenSet(false);
}

// The parameter is not used; the stop tip opens unless its hide setting is set.
void KVPageDisplay::RemoteControlStop(uint32_t) {
    RemoteControlStopSilent();
    if (!KVSettings::RemoteControlStopTipHideGet())
        m_StopTip->IsOpenSet(true);
}

// Ends remote control without showing the stop tip.
void KVPageDisplay::RemoteControlStopSilent() {
    RemoteControlDeactivate(m_RemoteControl);
}

void KVPageDisplay::OnRemoteControlEnded() {
    RemoteControlledEnded();
}

// The existing handlers are always removed first and their tokens set to 0, so enabling twice does
// not register them twice, and disabling also collapses the toolbar. One-finger taps toggle the
// toolbar and three-finger taps request a start. The lambdas capture the screen controller by
// reference, which holds because the destructor removes the handlers before the members are
// destroyed.
void KVPageDisplay::PrivateScreenControllerEnable(bool on) {
    KVInputSurface* surface = KVInputSurface::For(ui.SwapChain);
    for (uint64_t& token : m_PointerTokens) {
        surface->Remove(token);
        token = 0;
    }
    if (!on) {
        PrivateToolbarShow(false);
        return;
    }
    m_ScreenController.ButtonFlagsClear();
    m_ScreenController.TapActionSet(1, [this](const KVTappedEventArgs& a) { OnOneFingerTap(a); });
    m_ScreenController.TapActionSet(3, [this](const KVTappedEventArgs& a) { OnThreeFingerTap(a); });
    KVScreenController& sc = m_ScreenController;
    m_PointerTokens[0] =
        surface->Add(KVPointerEvent::Pressed, [&sc](KVPointerEventArgs& a) { sc.OnPointerPressed(a); });
    m_PointerTokens[1] =
        surface->Add(KVPointerEvent::Moved, [this](KVPointerEventArgs& a) { OnPanelPointerMoved(a); });
    m_PointerTokens[2] =
        surface->Add(KVPointerEvent::Released, [&sc](KVPointerEventArgs& a) { sc.OnPointerReleased(a); });
    m_PointerTokens[3] = surface->Add(KVPointerEvent::WheelChanged,
                                      [&sc](KVPointerEventArgs& a) { sc.OnPointerWheelChanged(a); });
    m_PointerTokens[4] =
        surface->Add(KVPointerEvent::Canceled, [&sc](KVPointerEventArgs& a) { sc.OnPointerCanceled(a); });
    m_PointerTokens[5] = surface->Add(KVPointerEvent::CaptureLost,
                                      [&sc](KVPointerEventArgs& a) { sc.OnPointerCaptureLost(a); });
    m_PointerTokens[6] =
        surface->Add(KVPointerEvent::Tapped, [this](KVPointerEventArgs& a) { OnPanelTapped(a); });
}

// Every move reaches the screen controller. Only a mouse or pen hovering with no button pressed
// controls the toolbar: its position is mapped into the window, and the toolbar opens within
// kToolbarHoverEdge of the top and closes below it. For example, y 25 opens the toolbar and y 60
// closes it.
void KVPageDisplay::OnPanelPointerMoved(KVPointerEventArgs& args) {
    m_ScreenController.OnPointerMoved(args);
    const KVPointerPoint& point = args.Point;
    if (point.DeviceType != KVPointerDeviceType::Mouse && point.DeviceType != KVPointerDeviceType::Pen)
        return;
    if (point.IsLeftButtonPressed || point.IsRightButtonPressed || point.IsMiddleButtonPressed)
        return;
    const QPointF inWindow = ui.SwapChain->mapTo(window(), QPointF(point.Position.X, point.Position.Y));
    PrivateToolbarShow(inWindow.y() <= kToolbarHoverEdge);
}

// Touch taps are not handled here; they reach the page through the screen controller's finger-tap
// actions.
void KVPageDisplay::OnPanelTapped(KVPointerEventArgs& args) {
    const KVPointerPoint& point = args.Point;
    if (point.DeviceType != KVPointerDeviceType::Pen && point.DeviceType != KVPointerDeviceType::Mouse)
        return;
    if (m_ClickSeries->LastPressContinuesMarked())
        return;
    PrivateRemoteControlStartRequest(QPointF(point.Position.X, point.Position.Y));
}

// One finger flips the toolbar between open and closed.
void KVPageDisplay::OnOneFingerTap(const KVTappedEventArgs&) {
    PrivateToolbarShow(!m_ToolbarShown);
}

void KVPageDisplay::OnThreeFingerTap(const KVTappedEventArgs& args) {
    PrivateRemoteControlStartRequest(QPointF(args.X, args.Y));
}

// Maps the panel position into the page and then onto the canvas. For example, if the panel sits
// 48 pixels below a canvas placed at the page origin, a tap at (100, 20) puts the marker at (100,
// 68). If the start tip is not hidden, the tip opens with the hint and records this visit;
// otherwise the start is requested at once, but only when a start is currently allowed. The
// toolbar closes in every case.
void KVPageDisplay::PrivateRemoteControlStartRequest(QPointF position) {
    // The marker lives on the canvas over the panel; the tips follow it.
    const QPointF onCanvas = ui.canvasTap->mapFrom(this, ui.SwapChain->mapTo(this, position));
    SwapChain_TapXSet(onCanvas.x());
    SwapChain_TapYSet(onCanvas.y());
    if (!KVSettings::RemoteControlStartTipHideGet()) {
        // No fixed buffer: the combination text comes from a settings file a user may edit by hand.
        const QString hint =
            QStringLiteral(
                "Very important!!!!!!!!!!!!!\nTOUCHSCREEN TAP %1 fingers or \nKEYBOARD PRESS %2 to exit "
                "remote control!!")
                .arg(QString::number(3),
                     QString::fromStdString(KVSettings::RemoteControlEndKeyComboTextGet()));
        // The hint's first placeholder receives "3" and the second receives the end-combination
        // text from settings.
        m_RemoteControlHint->setText(hint);
        m_StartTip->IsOpenSet(false);
        // The tip is closed first so that an already open tip is opened again for the new tap.
        m_StartTip->IsOpenSet(true);
        m_StartTipVisit = m_Visit;
    } else if (m_RemoteControlledState == KV_RC_PAGE_START_ENABLED) {
        RemoteControlledStartRequested();
    }
    PrivateToolbarShow(false);
}

void KVPageDisplay::OnStartTipActionButtonClick() {
    // An action click counts only during the visit that opened the tip and only while a start is
    // allowed.
    if (!m_NavigatedIn || m_StartTipVisit != m_Visit)
        return;
    if (m_RemoteControlledState == KV_RC_PAGE_START_ENABLED)
        RemoteControlledStartRequested();
}

void KVPageDisplay::OnStartTipClosing() {
    TipSwitchStore(m_StartTipHide, &KVSettings::RemoteControlStartTipHide);
}

void KVPageDisplay::OnStopTipClosing() {
    TipSwitchStore(m_StopTipHide, &KVSettings::RemoteControlStopTipHide);
}

void KVPageDisplay::HandleCallback(int32_t message, uint64_t wParam, int64_t lParam) {
    // Hands the message and its two parameters to the UI manager's display route, unchanged.
    KVUiManager::DisplayRouteHandle(message, wParam, lParam);
}

// --- Bindable members ----------------------------------------------------------------------------

bool KVPageDisplay::IsFullScreen() const {
    // Full-screen state as stored in settings, not as read from the view; OnPanelSizeChanged keeps
    // the two in step.
    return KVSettings::FullscreenGet();
}

void KVPageDisplay::IsFullScreenSet(bool value) {
    // Equal values neither write the setting nor emit, so the call OnPanelSizeChanged makes on
    // every resize stays quiet.
    if (value == KVSettings::FullscreenGet())
        return;
    KVSettings::Fullscreen(value);
    emit PropertyChanged(QStringLiteral("IsFullScreen"));
}

bool KVPageDisplay::KeyboardOutputEnabled() const {
    return KVSettings::KeyboardEnabledGet();
}

void KVPageDisplay::KeyboardOutputEnabledSet(bool value) {
    // No PropertyChanged is emitted; this is called from the toggle's write-back, so the toggle
    // already shows the value. The pen setter works the same way.
    KVSettings::KeyboardEnabled(value);
}

bool KVPageDisplay::PenOutputEnabled() const {
    return KVSettings::PenEnabledGet();
}

void KVPageDisplay::PenOutputEnabledSet(bool value) {
    KVSettings::PenEnabled(value);
}

bool KVPageDisplay::AudioOutputEnabled() const {
    return KVSettings::AudioOutputEnabledGet();
}

void KVPageDisplay::AudioOutputEnabledSet(bool value) {
    // Enabling while audio streaming is already active returns before the setting is stored.
    // Otherwise the client connects to the current server with this instance's id and a password
    // looked up under the decimal text of the 32-bit address. Disabling always disconnects, and
    // both of these paths then store the value.
    KVNetClient& client = KVNetClient::GetInstance();
    if (value) {
        if (KVSettings::AudioStreamingIsActiveGet())
            return;
        const uint32_t ip = ServerAddressGet();
        KVSecret password;
        (void)KVUtilIpKeyGet(std::to_string(ip), password);
        client.AudioConnect(ip, KVFstm::GetInstance().InstanceIdGet(), password);
    } else {
        client.AudioDisconnect();
    }
    KVSettings::AudioOutputEnabled(value);
}

bool KVPageDisplay::AudioSupported() const {
    // flags starts at 0, so a failed lookup reports no audio support and the binding hides the
    // audio toggle.
    uint32_t flags = 0;
    (void)KVUiManager::GetInstance().ServerFlagsGet(ServerAddressGet(), flags);
    return (flags & KV_SERVER_FLAG_AUDIO) != 0;
}

uint32_t KVPageDisplay::ServerAddressGet() {
    // The address comes from the receiver's socket stream, so it names the server that is
    // connected at the moment of the call.
    return KVTaskLoopedNetReceiver::GetInstance().NetSocketStreamGet().RemoteAddress().Get().Ip;
}

void KVPageDisplay::SwapChain_TapXSet(double value) {
    // Setting an equal coordinate emits nothing, so a tap on the same column leaves the marker's X
    // alone; the Y setter works the same way.
    if (value == m_TapX)
        return;
    m_TapX = value;
    emit PropertyChanged(QStringLiteral("SwapChain_TapX"));
}

void KVPageDisplay::SwapChain_TapYSet(double value) {
    if (value == m_TapY)
        return;
    m_TapY = value;
    emit PropertyChanged(QStringLiteral("SwapChain_TapY"));
}

// --- Toolbar -------------------------------------------------------------------------------------

void KVPageDisplay::PrivateSettingsApply() {
    // Collapses the toolbar and pushes every stored setting into the overlay. The setChecked calls
    // may fire toggled, but before the bindings are initialised the write-backs ignore them.
    PrivateToolbarShow(false);
    PrivateStatisticsShow(KVSettings::StatisticsEnabledGet());
    PrivateFullScreenModeSet(KVSettings::FullscreenGet());
    PrivateMouseOutputShow(KVSettings::MouseOutputGet());
    PrivateTouchOutputShow(KVSettings::TouchOutputGet());
    ui.toggleButtonPen->setChecked(KVSettings::PenEnabledGet());
    ui.toggleButtonKeyboard->setChecked(KVSettings::KeyboardEnabledGet());
    ui.toggleButtonAudio->setChecked(KVSettings::AudioOutputEnabledGet());
}

void KVPageDisplay::leaveEvent(QEvent* event) {
    // Base handling first; the toolbar then closes only if the pointer really left the page.
    QWidget::leaveEvent(event);
    PrivateToolbarHideIfLeft();
}

void KVPageDisplay::PrivateToolbarHideIfLeft() {
    // The window also hears a leave when the pointer goes onto a window of this application over the page
    // (a button's tip) or a menu takes it; an open menu decides when it closes.
    if (QApplication::activePopupWidget() == nullptr && !rect().contains(mapFromGlobal(QCursor::pos())))
        PrivateToolbarShow(false);
}

void KVPageDisplay::PrivateToolbarShow(bool show) {
    // The toolbar's own height: inside a closed overlay its laid-out height is 0.
    ui.panelToolbarOverlay->setFixedHeight(show ? ui.panelToolbar->sizeHint().height() : 0);
    m_ToolbarShown = show;
}

void KVPageDisplay::PrivateFullScreenModeSet(bool on) {
    // If the view refuses full screen, the function returns and the button's check state, tooltip
    // and icon stay as they were. Leaving full screen always updates all three.
    if (on) {
        m_ApplicationView->FullScreenSystemOverlayModeSet(KV_FULL_SCREEN_SYSTEM_OVERLAY_MINIMAL);
        if (!m_ApplicationView->TryEnterFullScreenMode())
            return;
        ui.toggleButtonFullScreen->setChecked(true);
        ui.toggleButtonFullScreen->setToolTip(kExitFullScreen);
        ui.toggleButtonFullScreen->setIcon(KVOverlayIcon(QStringLiteral("view-restore")));
        return;
    }
    m_ApplicationView->ExitFullScreenMode();
    ui.toggleButtonFullScreen->setChecked(false);
    ui.toggleButtonFullScreen->setToolTip(kEnterFullScreen);
    ui.toggleButtonFullScreen->setIcon(KVOverlayIcon(QStringLiteral("view-fullscreen")));
}

void KVPageDisplay::PrivateStatisticsShow(bool show) {
    // Statistics are followed only while the panel is shown, and the destructor stops following
    // them.
    if (show)
        m_Statistics->Follow(m_StatisticsSources);
    else
        m_Statistics->FollowStop();
    ui.panelStatisticsHost->setVisible(show);
    ui.panelStatistics->setVisible(show);
    ui.toggleButtonStatistics->setChecked(show);
    ui.toggleButtonStatistics->setToolTip(show ? kHideStatistics : kShowStatistics);
}

void KVPageDisplay::OnFullScreenKeyCombo() {
    OnFullScreenClick();
}

void KVPageDisplay::OnFullScreenClick() {
    // Flips the stored setting, which emits for the bindings, and then applies the mode to the
    // view. The key combination comes here as well.
    const bool value = !KVSettings::FullscreenGet();
    IsFullScreenSet(value);
    PrivateFullScreenModeSet(value);
}

void KVPageDisplay::OnStatisticsClick() {
    // Flips and stores the setting, then shows or hides the panel to match.
    const bool value = !KVSettings::StatisticsEnabledGet();
    KVSettings::StatisticsEnabledSet(value);
    PrivateStatisticsShow(value);
}

void KVPageDisplay::OnViewResetClick() {
    m_Renderer->ViewReset();
}

void KVPageDisplay::OnDisconnectClick() {
    // Disconnecting goes through the state machine as a menu event with no payload; the page does
    // nothing else here.
    KVFstm::GetInstance().ProcessEvent(KV_FSTM_EVENT_MENU_DISCONNECT_SERVER, nullptr);
}

void KVPageDisplay::OnTouchOutputMenuClick(uint8_t mode) {
    // The mode is stored first and then shown. The mouse handler below follows the same order.
    KVSettings::TouchOutput(mode);
    PrivateTouchOutputShow(mode);
}

void KVPageDisplay::OnMouseOutputMenuClick(uint8_t mode) {
    KVSettings::MouseOutput(mode);
    PrivateMouseOutputShow(mode);
}

void KVPageDisplay::PrivateTouchOutputShow(uint8_t mode) {
    // The icon and the checked menu item both follow the mode; an unknown mode leaves the icon
    // empty and no item checked.
    ui.iconTouchOutput->GlyphSet(TouchOutputGlyph(mode));
    for (QAction* action : m_TouchOutputMenu->actions())
        action->setChecked(action->data().toUInt() == mode);
}

void KVPageDisplay::PrivateMouseOutputShow(uint8_t mode) {
    ui.iconMouseOutput->GlyphSet(MouseOutputGlyph(mode));
    for (QAction* action : m_MouseOutputMenu->actions())
        action->setChecked(action->data().toUInt() == mode);
}

QString KVPageDisplay::TouchOutputGlyph(uint8_t mode) {
    // Touch is the own glyph and mouse the other one; MouseOutputGlyph swaps them.
    return GlyphOf(kGlyphTouch, kGlyphMouse, mode);
}

QString KVPageDisplay::MouseOutputGlyph(uint8_t mode) {
    return GlyphOf(kGlyphMouse, kGlyphTouch, mode);
}

void KVPageDisplay::ApplicationViewSet(std::unique_ptr<KVApplicationView> view) {
    // The new view replaces the previous one, which the unique_ptr destroys; later full-screen
    // calls go to the new view.
    m_ApplicationView = std::move(view);
}

void KVPageDisplay::DisplayRequestSet(std::unique_ptr<KVDisplayRequest> request) {
    // The new request replaces the previous one, which the unique_ptr destroys; later requests and
    // releases go to the new object.
    m_DisplayRequest = std::move(request);
}
