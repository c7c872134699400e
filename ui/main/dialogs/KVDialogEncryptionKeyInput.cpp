#include "ui/main/dialogs/KVDialogEncryptionKeyInput.h"

#include "core/uibridge/KVUiManager.h"
#include "core/util/KVUtilIpKey.h"

#include <QPushButton>

KVDialogEncryptionKeyInput::KVDialogEncryptionKeyInput(QWidget* parent) : KVDialogChecking(parent) {
    InitializeComponent();
    setWindowTitle(QStringLiteral("Password Input"));
    KVDialogHeightFit(this);
}

void KVDialogEncryptionKeyInput::InitializeComponent() {
    if (m_MarkupConnected)
        return;
    ui.setupUi(this);
    buttonCancel =
        KVDialogButtonAdd(ui.buttonBox, tr("Cancel"), QDialogButtonBox::RejectRole, "buttonCancel");
    buttonConnect =
        KVDialogButtonAdd(ui.buttonBox, tr("Connect"), QDialogButtonBox::AcceptRole, "buttonConnect");
    buttonConnect->setDefault(true);
    ui.passwordBoxKey->setPlaceholderText(tr("Password"));
    BusyWidgetsSet(ui.progressRing, {buttonConnect, ui.passwordBoxKey});
    ui.passwordBoxKey->setFocus();
    Connect();
    m_MarkupConnected = true;
}

void KVDialogEncryptionKeyInput::Connect() {
    connect(buttonConnect, &QPushButton::clicked, this, &KVDialogEncryptionKeyInput::ButtonConnect_Click);
    connect(buttonCancel, &QPushButton::clicked, this, &KVDialogEncryptionKeyInput::ButtonCancel_Click);
}

void KVDialogEncryptionKeyInput::OnKeyChecked(KVDialogCheckState& state, bool valid, const QString& key) {
    state.UnlessCancelled([&](std::optional<QString>& result) {
        if (valid)
            result = key;
        else
            KVUiManager::GetInstance().ShowMessageDialog("Invalid password!", "Error");
    });
}

void KVDialogEncryptionKeyInput::ButtonConnect_Click() {
    if (CheckRunningGet())
        return;
    const std::string text = ui.passwordBoxKey->text().remove(QChar(u' ')).toStdString();
    CheckRun(
        [text](KVDialogCheckState& state) {
            const std::string upper = KVUtilStringToUpper(text);
            OnKeyChecked(state, KVUtilStringHexValidate(upper), QString::fromStdString(upper));
        },
        [this] { Hide(); });
}

void KVDialogEncryptionKeyInput::ButtonCancel_Click() {
    Cancel();
}
