#include "ui/main/dialogs/KVDialogIpAddressInput.h"

#include "core/uibridge/KVUiManager.h"
#include "core/util/KVUtilNetwork.h"

#include <QPushButton>

KVDialogIpAddressInput::KVDialogIpAddressInput(QWidget* parent) : KVDialogCheckingOf(parent) {
    InitializeComponent();
    setWindowTitle(QStringLiteral("Add server manually"));
    KVDialogHeightFit(this);
}

void KVDialogIpAddressInput::InitializeComponent() {
    if (m_MarkupConnected)
        return;
    ui.setupUi(this);
    buttonCancel =
        KVDialogButtonAdd(ui.buttonBox, tr("Cancel"), QDialogButtonBox::RejectRole, "buttonCancel");
    buttonAdd = KVDialogButtonAdd(ui.buttonBox, tr("Add"), QDialogButtonBox::AcceptRole, "buttonAdd");
    buttonAdd->setDefault(true);
    const auto placeholder = [this] {
        ui.textBoxAddress->setPlaceholderText(ui.radioButtonIpAddress->isChecked() ? tr("e.g. 192.168.0.10")
                                                                                   : tr("e.g. office-pc"));
    };
    placeholder();
    connect(ui.radioButtonIpAddress, &QRadioButton::toggled, this, placeholder);
    BusyWidgetsSet(ui.progressRing,
                   {buttonAdd, ui.textBoxAddress, ui.radioButtonIpAddress, ui.radioButtonHostName});
    ui.textBoxAddress->setFocus();
    Connect();
    m_MarkupConnected = true;
}

void KVDialogIpAddressInput::Connect() {
    connect(buttonAdd, &QPushButton::clicked, this, &KVDialogIpAddressInput::ButtonAdd_Click);
    connect(buttonCancel, &QPushButton::clicked, this, &KVDialogIpAddressInput::ButtonCancel_Click);
}

void KVDialogIpAddressInput::OnAddressChecked(State& state, bool good, const QString& address) {
    // No reverse lookup: its answer (a name, none, or no name server at all) says nothing about whether a
    // server can be reached there, and without DNS it would refuse every address. 0.0.0.0, typed or
    // resolved, is no server: on Linux it reaches this machine.
    const uint32_t ip = good ? KVUtilNetIpTextToAddress(address.toStdString()) : 0;
    const bool local = ip != 0 && KVUtilNetIpAddressIsLocal(ip);
    state.UnlessCancelled([&](std::optional<QString>& result) {
        if (ip == 0)
            KVUiManager::GetInstance().ShowMessageDialog("Invalid address!", "Error");
        else if (local)
            KVUiManager::GetInstance().ShowMessageDialog("Invalid address: Local host!", "Error");
        else
            result = address;
    });
}

void KVDialogIpAddressInput::ButtonAdd_Click() {
    if (CheckRunningGet())
        return;
    const QString entry = ui.textBoxAddress->text().remove(QChar(u' '));
    const bool isAddress = ui.radioButtonIpAddress->isChecked();
    CheckRun(
        [entry, isAddress](State& state) {
            // A typed address goes to the check as it is; a name, once resolved.
            QString address = entry;
            bool good = true;
            if (!isAddress) {
                std::string resolved;
                good = KVUtilNetHostLookupByName(entry.toStdString(), &resolved);
                address = QString::fromStdString(resolved);
            }
            OnAddressChecked(state, good, address);
        },
        [this] { Hide(); });
}

void KVDialogIpAddressInput::ButtonCancel_Click() {
    Cancel();
}
