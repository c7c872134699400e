/*
 * Looks up a host name in the background, retrying until the name resolves or the user cancels,
 * and hides the dialog once done. The constructor builds the markup once, and the first showEvent
 * starts the lookup through OnOpened. OnOpened hands CheckRun a worker loop and a callback that
 * hides the dialog. The worker stores the address as the optional result only if not cancelled.
 * The Cancel button calls Cancel.
 */
#include "ui/main/dialogs/KVDialogResolveHost.h"

#include "core/log/KVLog.h"
#include "core/util/KVUtilNetwork.h"

#include <QPushButton>

KVDialogResolveHost::KVDialogResolveHost(const QString& hostName, QWidget* parent)
    : KVDialogCheckingOf(parent), m_HostName(hostName) {
    InitializeComponent();
    setWindowTitle(QStringLiteral("Hostname resolution"));
    ui.textBlockMessage->setText(QStringLiteral("Searching network name ") + m_HostName);
    KVDialogHeightFit(this);
}

KVDialogResolveHost::~KVDialogResolveHost() {
    KVLog(KV_LOG_ERROR, " ~KVDialogResolveHost()!\n");
}

void KVDialogResolveHost::InitializeComponent() {
    // Guard so a second call does not run setupUi or connect the Cancel button again.
    if (m_MarkupConnected)
        return;
    ui.setupUi(this);
    buttonCancel =
        KVDialogButtonAdd(ui.buttonBox, tr("Cancel"), QDialogButtonBox::RejectRole, "buttonCancel");
    BusyWidgetsSet(ui.progressRing, {});
    Connect();
    m_MarkupConnected = true;
}

void KVDialogResolveHost::Connect() {
    connect(buttonCancel, &QPushButton::clicked, this, &KVDialogResolveHost::ButtonCancel_Click);
}

void KVDialogResolveHost::showEvent(QShowEvent* event) {
    KVDialogChecking::showEvent(event);
    // Qt sends a show event on every show, so m_Opened keeps the lookup to the first one.
    if (m_Opened)
        return;
    m_Opened = true;
    OnOpened();
}

void KVDialogResolveHost::OnOpened() {
    // The worker gets its own std::string copy, so it never reads the dialog's QString from the
    // worker thread.
    const std::string name = m_HostName.toStdString();
    CheckRun(
        [name](State& state) {
            while (!state.CancelledGet()) {
                std::string address;
                if (KVUtilNetHostLookupByName(name, &address)) {
                    // Success writes the result only if the dialog was not cancelled meanwhile,
                    // then returns, which ends the loop.
                    state.UnlessCancelled(
                        [&](std::optional<QString>& result) { result = QString::fromStdString(address); });
                    return;
                }
                state.PauseUnlessCancelled(KV_RETRY_PAUSE_MS);
            }
        },
        [this] { Hide(); });
}

void KVDialogResolveHost::ButtonCancel_Click() {
    Cancel();
}
