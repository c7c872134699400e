// The password dialog: the password of a server that requires an encrypted connection, checked on the
// thread pool with the server-password key check. It closes after every check; the caller then reads
// EncryptionKeyValid and EncryptionKey. No page shows it; it is created by its class name only. The
// password is never logged or shown in clear, and lives in a KVSecret from the password box on: the box
// is emptied as the check starts, and when the dialog closes.
#pragma once

#include "platform/KVSecret.h"
#include "ui/main/dialogs/KVDialogChecking.h"

#include "ui_KVDialogEncryptionKeyInput.h"

class QPushButton;

class KVDialogEncryptionKeyInput : public KVDialogCheckingOf<KVSecret> {
    Q_OBJECT
    Q_PROPERTY(KVSecret EncryptionKey READ EncryptionKey WRITE EncryptionKeySet)
    Q_PROPERTY(bool EncryptionKeyValid READ EncryptionKeyValid)

public:
    explicit KVDialogEncryptionKeyInput(QWidget* parent = nullptr);

    bool EncryptionKeyValid() const { return ResultValidGet(); }
    // The accepted password, upper case without spaces; throws std::bad_optional_access while
    // EncryptionKeyValid is false.
    KVSecret EncryptionKey() const { return ResultGet(); }
    void EncryptionKeySet(const KVSecret& value) { ResultSet(value); }

    const Ui::KVDialogEncryptionKeyInput& Elements() const { return ui; }
    QPushButton* buttonCancel = nullptr;
    QPushButton* buttonConnect = nullptr;

    // Thread pool: stores the key unless cancelled; a bad one gets the message dialog.
    static void OnKeyChecked(State& state, bool valid, KVSecret key);

private:
    void InitializeComponent();
    void Connect();
    void ButtonConnect_Click();
    void ButtonCancel_Click();

    Ui::KVDialogEncryptionKeyInput ui;
    bool m_MarkupConnected = false;
};
