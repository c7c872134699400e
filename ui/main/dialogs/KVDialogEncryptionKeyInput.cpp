#include "ui/main/dialogs/KVDialogEncryptionKeyInput.h"

#include "core/uibridge/KVUiManager.h"
#include "core/util/KVUtilIpKey.h"

#include <QLineEdit>
#include <QPushButton>

#include <openssl/crypto.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

// Wipes all of a string's buffer: characters deleted from the text stay in it on either side. While
// another holder shares the buffer, data() would only detach a fresh copy to wipe.
template <typename Text>
void BufferWipe(Text& text) {
    if (!text.isDetached())
        return;
    auto& buffer = text.data_ptr();
    OPENSSL_cleanse(buffer.data() - buffer.freeSpaceAtBegin(),
                    static_cast<size_t>(text.capacity()) * sizeof(*buffer.data()));
}

// The typed password without its spaces, taken out of the box. A password box wipes its text when it is
// destroyed, not when it is emptied: once emptied, it has let go of the buffer, and the copy here, the
// buffer's only holder then, wipes it in place.
KVSecret KeyTake(QLineEdit& box) {
    QString typed = box.text();
    box.clear();
    KVSecret key;
    if (typed.isEmpty())
        return key;
    QByteArray utf8 = typed.toUtf8();
    // A space is one byte in UTF-8, and never a part of another character.
    std::string_view rest(utf8.constData(), static_cast<size_t>(utf8.size()));
    while (!rest.empty()) {
        const size_t space = std::min(rest.find(' '), rest.size());
        key.Append(rest.substr(0, space));
        rest.remove_prefix(std::min(space + 1, rest.size()));
    }
    BufferWipe(utf8);
    BufferWipe(typed);
    return key;
}

} // namespace

KVDialogEncryptionKeyInput::KVDialogEncryptionKeyInput(QWidget* parent) : KVDialogCheckingOf(parent) {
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
    // A password typed and then cancelled is dropped too.
    connect(this, &QDialog::finished, this, [this] { KeyTake(*ui.passwordBoxKey); });
}

void KVDialogEncryptionKeyInput::OnKeyChecked(State& state, bool valid, KVSecret key) {
    state.UnlessCancelled([&](std::optional<KVSecret>& result) {
        if (valid)
            result = std::move(key);
        else
            KVUiManager::GetInstance().ShowMessageDialog("Invalid password!", "Error");
    });
}

void KVDialogEncryptionKeyInput::ButtonConnect_Click() {
    if (CheckRunningGet())
        return;
    CheckRun(
        [text = KeyTake(*ui.passwordBoxKey)](State& state) {
            KVSecret upper = KVUtilStringToUpper(text.View());
            const bool valid = KVUtilStringHexValidate(upper.View());
            OnKeyChecked(state, valid, std::move(upper));
        },
        [this] { Hide(); });
}

void KVDialogEncryptionKeyInput::ButtonCancel_Click() {
    Cancel();
}
