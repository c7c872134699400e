/*
 * Builds the auto-connect waiting dialog: the form and its Close button, then the message listing
 * each target, then a height fitted to that text. Close rejects the dialog.
 */
#include "ui/main/dialogs/KVDialogAutoConnect.h"

#include "core/log/KVLog.h"
#include "ui/main/dialogs/KVDialogChecking.h"

#include <QPushButton>

// The form must exist before the label is filled, and the height is fitted last so it matches the
// final text.
KVDialogAutoConnect::KVDialogAutoConnect(QStringList targets, QWidget* parent) : QDialog(parent) {
    InitializeComponent();
    setWindowTitle(tr("Auto-connect"));
    ui.textBlockMessage->setText(MessageTextGet(targets));
    KVDialogHeightFit(this);
}

KVDialogAutoConnect::~KVDialogAutoConnect() {
    KVLog(KV_LOG_ALL, "KVDialogAutoConnect::~KVDialogAutoConnect\n");
}

QString KVDialogAutoConnect::MessageTextGet(const QStringList& targets) {
    QString text = QStringLiteral("Searching korvantis server(s) \n");
    for (const QString& target : targets)
        text += target + QLatin1Char('\n');
    return text;
}

void KVDialogAutoConnect::InitializeComponent() {
    if (m_MarkupConnected)
        return;
    ui.setupUi(this);
    buttonClose = KVDialogButtonAdd(ui.buttonBox, tr("Close"), QDialogButtonBox::RejectRole, "buttonClose");
    KVDialogBusyBarSetUp(ui.progressRing);
    Connect();
    m_MarkupConnected = true;
}

void KVDialogAutoConnect::Connect() {
    connect(buttonClose, &QPushButton::clicked, this, &KVDialogAutoConnect::ButtonClose_Click);
}

void KVDialogAutoConnect::ButtonClose_Click() {
    reject();
}
