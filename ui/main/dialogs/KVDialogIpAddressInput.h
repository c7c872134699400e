// The add-server dialog of the connect page's "+" button: an IPv4 address or a host name, checked on
// the thread pool; a bad entry or an address of this machine is reported in a message dialog. It
// closes after every check; the caller then reads IpAddressValid and IpAddress.
#pragma once

#include "ui/main/dialogs/KVDialogChecking.h"

#include "ui_KVDialogIpAddressInput.h"

#include <cstdint>

class QPushButton;

class KVDialogIpAddressInput : public KVDialogCheckingOf<QString> {
    Q_OBJECT
    Q_PROPERTY(QString IpAddress READ IpAddress WRITE IpAddressSet)
    Q_PROPERTY(bool IpAddressValid READ IpAddressValid)

public:
    explicit KVDialogIpAddressInput(QWidget* parent = nullptr);

    bool IpAddressValid() const { return ResultValidGet(); }
    // The accepted address text; throws std::bad_optional_access while IpAddressValid is false.
    QString IpAddress() const { return ResultGet(); }
    void IpAddressSet(const QString& value) { ResultSet(value); }

    const Ui::KVDialogIpAddressInput& Elements() const { return ui; }
    QPushButton* buttonCancel = nullptr;
    QPushButton* buttonAdd = nullptr;

    // Thread pool: stores the address unless cancelled, refused or local; else the message dialog. good is
    // false for a name that did not resolve; an address is then judged by its text alone: dotted (leading
    // zeros allowed) and not 0.0.0.0.
    static void OnAddressChecked(State& state, bool good, const QString& address);

private:
    void InitializeComponent();
    void Connect();
    void ButtonAdd_Click();
    void ButtonCancel_Click();

    Ui::KVDialogIpAddressInput ui;
    bool m_MarkupConnected = false;
};
