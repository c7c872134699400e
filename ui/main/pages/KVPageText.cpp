/*
 * Runs the status page. The constructor builds the widgets once and ties the remote control's end
 * callback to the shared life cycle. Navigating in and out calls the KVRemoteControlledPage
 * callers, which in turn call this page's seven operations. While the state machine reports a
 * connected server with its display off, a double tap on the remote area records where it landed,
 * and the bindings object moves a zero-size marker there for the start tip to point at. Remote
 * control then starts at once if the user chose that, or else the start tip opens; closing either
 * tip stores its switch in the settings.
 */
#include "ui/main/pages/KVPageText.h"

#include "core/fstm/KVFstm.h"
#include "core/log/KVLog.h"
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiMessages.h"
#include "ui/main/widgets/KVTeachingTip.h"

#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QPointer>

// Keeps the tap marker where the last accepted double tap was, and points the start tip at it.
class KVPageText_obj1_Bindings {
public:
    // The constructor calls Update with an empty name, which sets both axes. The marker therefore
    // starts at the page's current tap, 0, 0 on a new page, before the tip is aimed at it.
    KVPageText_obj1_Bindings(KVPageText* page, QLabel* dummy, KVTeachingTip* startTip)
        : m_Page(page), m_Dummy(dummy) {
        Update(QString());
        startTip->TargetSet(dummy);
        // The marker is the connection's context, so the connection ends when the marker is
        // destroyed. Each later change moves only the axis it names.
        QObject::connect(page, &KVPageText::PropertyChanged, dummy,
                         [this](const QString& name) { Update(name); });
    }

private:
    // Coordinates are truncated to whole pixels: a tap at 12.7, 30.2 puts the marker at 12, 30.
    void Update(const QString& name) {
        QPoint pos = m_Dummy->pos();
        if (name.isEmpty() || name == QLatin1String("RemoteArea_TapX"))
            pos.setX(static_cast<int>(m_Page->RemoteArea_TapX()));
        if (name.isEmpty() || name == QLatin1String("RemoteArea_TapY"))
            pos.setY(static_cast<int>(m_Page->RemoteArea_TapY()));
        m_Dummy->move(pos);
    }

    KVPageText* m_Page;
    QLabel* m_Dummy;
};

// InitializeComponent must run first, because the remote control is initialised on ui.RemoteArea,
// which setupUi creates.
KVPageText::KVPageText(QWidget* parent) : QWidget(parent) {
    InitializeComponent();
    m_RemoteControl.Initialize(ui.RemoteArea, nullptr);
    // The end callback may fire after the page is gone; the guarded pointer then makes it do
    // nothing.
    QPointer<KVPageText> self(this);
    m_RemoteControl.EndCallback.Subscribe([self] {
        if (self)
            self->OnRemoteControlEnded();
    });
    connect(m_StartTip, &KVTeachingTip::Closing, this, &KVPageText::OnStartTipClosing);
    connect(m_StopTip, &KVTeachingTip::Closing, this, &KVPageText::OnStopTipClosing);
}

// The destructor body runs before any member is destroyed, so the callback is unsubscribed while
// m_RemoteControl and the widgets still exist.
KVPageText::~KVPageText() {
    m_RemoteControl.EndCallback.Unsubscribe();
}

void KVPageText::InitializeComponent() {
    // A second call returns at once, so widgets and connections are never made twice.
    if (m_MarkupConnected)
        return;
    ui.setupUi(this);

    QFont status = ui.textBlockStatus->font();
    // A font set in pixels reports a point size of -1. In that case the pixel size is scaled with
    // integer arithmetic, so 20 px becomes 28.
    if (status.pointSizeF() > 0)
        status.setPointSizeF(status.pointSizeF() * 1.4);
    else
        status.setPixelSize(status.pixelSize() * 14 / 10);
    ui.textBlockStatus->setFont(status);
    ui.textBlockStatus->setContentsMargins(24, 24, 24, 8);
    ui.buttonDisconnect->setIcon(QIcon::fromTheme("network-disconnect"));
    // The button stays hidden until the pointer enters the overlay.
    ui.buttonDisconnect->hide();

    // Zero-size marker of the last double tap; the start tip points at it.
    m_DummyTextBlock = new QLabel(ui.RemoteArea);
    m_DummyTextBlock->setObjectName("dummyTextBlock");
    m_DummyTextBlock->setFixedSize(0, 0);

    m_StartTip = new KVTeachingTip(ui.RemoteArea);
    m_StartTip->setObjectName("teachingTipRemoteControlStart");
    m_StartTip->TitleSet(tr("Remote control"));
    m_StartTip->SubtitleSet(
        tr("The server's display is off. Start remote control to send this device's mouse, "
           "keyboard, touch and pen input to the server."));
    m_StartTip->ActionButtonContentSet(tr("Start remote control"));
    m_StartTipHide = new QCheckBox(tr("Start at once next time"));
    m_StartTipHide->setObjectName("toggleSwitchStartTipHide");
    m_StartTip->ContentSet(m_StartTipHide);

    m_StopTip = new KVTeachingTip(ui.RemoteArea);
    m_StopTip->setObjectName("teachingTipRemoteControlStop");
    m_StopTip->TitleSet(tr("Remote control ended"));
    m_StopTip->SubtitleSet(tr("Your input stays on this device. Double-tap to start remote control again."));
    m_StopTipHide = new QCheckBox(tr("Don't show this again"));
    m_StopTipHide->setObjectName("toggleSwitchStopTipHide");
    m_StopTip->ContentSet(m_StopTipHide);

    // The bindings are made after the marker and the start tip, because they move the one and aim
    // the other.
    m_Bindings = std::make_unique<KVPageText_obj1_Bindings>(this, m_DummyTextBlock, m_StartTip);
    Connect();
    m_MarkupConnected = true;
}

void KVPageText::Connect() {
    connect(ui.panelOverlay, &KVHoverPanel::PointerEntered, this, &KVPageText::OnOverlayPointerEntered);
    connect(ui.panelOverlay, &KVHoverPanel::PointerExited, this, &KVPageText::OnOverlayPointerExited);
    connect(ui.buttonDisconnect, &QPushButton::clicked, this, &KVPageText::OnDisconnectClick);
    connect(m_StartTip, &KVTeachingTip::ActionButtonClick, this, &KVPageText::OnStartTipActionButtonClick);
}

void KVPageText::RemoteArea_TapXSet(double value) {
    // An unchanged value emits nothing, so the bindings react only to a new tap position.
    if (value == m_TapX)
        return;
    m_TapX = value;
    emit PropertyChanged(QStringLiteral("RemoteArea_TapX"));
}

void KVPageText::RemoteArea_TapYSet(double value) {
    if (value == m_TapY)
        return;
    m_TapY = value;
    emit PropertyChanged(QStringLiteral("RemoteArea_TapY"));
}

void KVPageText::OnNavigatedTo() {
    RemoteControlledPageShown();
}

void KVPageText::OnNavigatedFrom() {
    RemoteControlledPageLeft();
    // A tip belongs to the visit it was opened in; left open it would offer its action on the next one.
    m_StartTip->IsOpenSet(false);
    m_StopTip->IsOpenSet(false);
}

void KVPageText::HandleCallback(int32_t message, uint64_t wParam, int64_t lParam) {
    // A state-machine event, in which wParam is the event number.
    if (message == KV_MSG_FSTM_EVENT) {
        // The text route carries no payload pointer, so none is passed on.
        (void)lParam;
        KVFstm::GetInstance().ProcessEvent(static_cast<int32_t>(wParam), nullptr);
        return;
    }
    // Any other message is a status line. A message with no text is logged and leaves the status
    // as it was.
    std::optional<std::string> text = KVUiMessageStatusText(message, lParam);
    if (!text) {
        KVLog(KV_LOG_ERROR, "KVPageText::HandleCallback the message=%d is not handled!\n", message);
        return;
    }
    ui.textBlockStatus->setText(QString::fromStdString(*text));
}

void KVPageText::PageActivate() {}

// Only the state goes back to idle, since PageActivate starts nothing on this page.
void KVPageText::PageDeactivate() {
    m_RemoteControlledState = KV_RC_PAGE_IDLE;
}

// The overlay takes mouse events again, so hovering over it can show the disconnect button.
void KVPageText::RemoteControlStartEnable() {
    m_RemoteControlledState = KV_RC_PAGE_START_ENABLED;
    ui.panelOverlay->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // This runs again after every ended session; the empty-token check keeps the double-tap
    // connection to a single one.
    if (!m_DoubleTapToken)
        m_DoubleTapToken =
            connect(ui.RemoteArea, &KVRemoteArea::DoubleTapped, this, &KVPageText::OnRemoteAreaDoubleTapped);
}

void KVPageText::RemoteControlStartDisable() {
    // This is called just before RemoteControlStart, so no double tap is handled during remote
    // control.
    disconnect(m_DoubleTapToken);
    m_DoubleTapToken = {};
}

// The overlay is made transparent to the mouse so that pointer input reaches the remote area
// beneath it, and the disconnect button it shows is hidden.
void KVPageText::RemoteControlStart() {
    m_RemoteControlledState = KV_RC_PAGE_ACTIVE;
    ui.panelOverlay->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    ui.buttonDisconnect->hide();
    RemoteControlActivate(m_RemoteControl);
    m_StartTip->IsOpenSet(false);
}

// The reason is not used. The stop tip opens unless its switch was stored as hidden.
void KVPageText::RemoteControlStop(uint32_t) {
    RemoteControlStopSilent();
    if (!KVSettings::RemoteControlStopTipHideGet())
        m_StopTip->IsOpenSet(true);
}

// Used on leaving the page: the remote control is deactivated and no tip is shown.
void KVPageText::RemoteControlStopSilent() {
    RemoteControlDeactivate(m_RemoteControl);
}

void KVPageText::OnRemoteAreaDoubleTapped(QPointF position) {
    // Taps in any other state are ignored, so the stored tap position always belongs to an
    // accepted tap.
    if (KVFstm::GetInstance().StateGet() != KV_FSTM_STATE_CONNECTED_DISPLAY_OFF)
        return;
    // Both coordinates are set before the tip opens, so the marker has already moved when the tip
    // is aimed at it.
    RemoteArea_TapXSet(position.x());
    RemoteArea_TapYSet(position.y());
    // With the start tip hidden by setting, remote control starts without asking.
    if (KVSettings::RemoteControlStartTipHideGet()) {
        RemoteControlledStartRequested();
        return;
    }
    // Closing first means that a tip which is already open is opened anew at the moved marker.
    m_StartTip->IsOpenSet(false);
    m_StartTip->IsOpenSet(true);
}

void KVPageText::OnStartTipActionButtonClick() {
    // The tip was opened for a server whose display is off; in any other state there is no link to control.
    if (KVFstm::GetInstance().StateGet() != KV_FSTM_STATE_CONNECTED_DISPLAY_OFF)
        return;
    // This does nothing unless the page is start-enabled.
    RemoteControlledStartRequested();
}

// Through the shared life cycle, this moves the page from active back to start-enabled and may
// show the stop tip.
void KVPageText::OnRemoteControlEnded() {
    RemoteControlledEnded();
}

// Runs on every close of the tip: the switch's state is stored and the switch is cleared.
void KVPageText::OnStartTipClosing() {
    TipSwitchStore(m_StartTipHide, &KVSettings::RemoteControlStartTipHide);
}

void KVPageText::OnStopTipClosing() {
    TipSwitchStore(m_StopTipHide, &KVSettings::RemoteControlStopTipHide);
}

void KVPageText::OnDisconnectClick() {
    // Sent straight to the state machine with no payload.
    KVFstm::GetInstance().ProcessEvent(KV_FSTM_EVENT_MENU_DISCONNECT_SERVER, nullptr);
}

void KVPageText::OnOverlayPointerEntered() {
    ui.buttonDisconnect->show();
}

void KVPageText::OnOverlayPointerExited() {
    ui.buttonDisconnect->hide();
}
