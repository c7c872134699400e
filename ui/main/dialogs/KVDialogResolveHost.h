// The waiting dialog of host-name auto-connect: resolves the name on the thread pool, again and again
// until it resolves or the user cancels, and closes itself once it has. The caller then reads
// IpAddressValid and IpAddress. Created by the connect page only (no default constructor).
#pragma once

#include "ui/main/dialogs/KVDialogChecking.h"

#include "ui_KVDialogResolveHost.h"

class QPushButton;

class KVDialogResolveHost : public KVDialogCheckingOf<QString> {
    Q_OBJECT
    Q_PROPERTY(QString IpAddress READ IpAddress WRITE IpAddressSet)
    Q_PROPERTY(bool IpAddressValid READ IpAddressValid)

public:
    // Pause between failed lookups, so a name that fails at once neither spins nor floods the log.
    static constexpr int KV_RETRY_PAUSE_MS = 1000;

    explicit KVDialogResolveHost(const QString& hostName, QWidget* parent = nullptr);
    ~KVDialogResolveHost() override;

    bool IpAddressValid() const { return ResultValidGet(); }
    // The first IPv4 address of the name; throws std::bad_optional_access while IpAddressValid is false.
    QString IpAddress() const { return ResultGet(); }
    void IpAddressSet(const QString& value) { ResultSet(value); }

    const Ui::KVDialogResolveHost& Elements() const { return ui; }
    QPushButton* buttonCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void InitializeComponent();
    void Connect();
    void OnOpened();
    void ButtonCancel_Click();

    Ui::KVDialogResolveHost ui;
    bool m_MarkupConnected = false;
    bool m_Opened = false;
    const QString m_HostName;
};
