#include "ui/main/dialogs/KVDialogEncryptionKeyInput.h"

#include "core/uibridge/KVUiManager.h"
#include "core/util/KVUtilIpKey.h"

#include <QPushButton>

#include <openssl/crypto.h>

namespace {

// The typed text as a secret; the conversion's own copies are wiped.
KVSecret SecretOf(QString text) {
    QByteArray utf8 = text.toUtf8();
    KVSecret secret(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    OPENSSL_cleanse(utf8.data(), static_cast<size_t>(utf8.size()));
    OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    return secret;
}

} // namespace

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
    const KVSecret text = SecretOf(ui.passwordBoxKey->text().remove(QChar(u' ')));
    CheckRun(
        [text](KVDialogCheckState& state) {
            const KVSecret upper = KVUtilStringToUpper(text.View());
            OnKeyChecked(state, KVUtilStringHexValidate(upper.View()),
                         QString::fromUtf8(upper.c_str(), static_cast<qsizetype>(upper.size())));
        },
        [this] { Hide(); });
}

void KVDialogEncryptionKeyInput::ButtonCancel_Click() {
    Cancel();
}
