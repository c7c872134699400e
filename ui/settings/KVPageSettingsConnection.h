// The auto-connect settings: off, to a server of an address list, or to a host name; the host name; the
// address list, edited through four octet boxes and an add and a remove button. Every change is stored at
// once; the connect page reads the store when it first opens.
#pragma once

#include "ui/settings/KVFrame.h"
#include "ui/settings/KVSettingsInput.h"
#include "ui/settings/KVUiLabelledElement.h"

#include "ui_KVPageSettingsConnection.h"

#include <QWidget>

#include <array>
#include <memory>

class KVPageSettingsConnection_obj1_Bindings;
class KVTeachingTip;
class QLineEdit;

class KVPageSettingsConnection : public QWidget, public KVFramePage {
    Q_OBJECT
    Q_PROPERTY(KVUiLabelledElementVector* IpAddressItems READ IpAddressItemsObject CONSTANT)
    Q_PROPERTY(bool AutoConnect_Off READ AutoConnect_Off WRITE AutoConnect_Off)
    Q_PROPERTY(bool AutoConnect_ToIp READ AutoConnect_ToIp WRITE AutoConnect_ToIp)
    Q_PROPERTY(bool AutoConnect_ToHostName READ AutoConnect_ToHostName WRITE AutoConnect_ToHostName)
    Q_PROPERTY(QString TextBoxHostName READ TextBoxHostName WRITE TextBoxHostName)

public:
    explicit KVPageSettingsConnection(QWidget* parent = nullptr);
    ~KVPageSettingsConnection() override;

    // The addresses as listed; every change of it is stored.
    const KVUiLabelledElementVectorPtr& IpAddressItems() const { return m_IpAddressItems; }

    // The modes. A setter stores its mode only when it receives true; the one losing its mark receives false.
    bool AutoConnect_Off() const;
    void AutoConnect_Off(bool value);
    // The two getters also enable their mode's controls to match.
    bool AutoConnect_ToIp();
    void AutoConnect_ToIp(bool value);
    bool AutoConnect_ToHostName();
    void AutoConnect_ToHostName(bool value);

    QString TextBoxHostName() const;
    // Stores the name; this machine's own name is stored too, after a message while the page is shown.
    void TextBoxHostName(const QString& name);

    // KVFramePage. Leaving closes the tip; once left, a wrong octet opens none and a local host name
    // raises no message.
    void OnNavigatedFrom() override;

    const Ui::KVPageSettingsConnection& Elements() const { return ui; }
    KVTeachingTip* ErrorTipGet() const { return m_ErrorTip; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KVUiLabelledElementVector* IpAddressItemsObject() const { return m_IpAddressItems.get(); }

    void InitializeComponent();

    bool ValidateOctet(int i, QString& text);
    bool ComposeIpAddress(QString& text);
    void OnAddIpAddress();
    void OnRemoveIpAddresses();
    void ClearOctets();
    void SetIpControlsEnabled(bool enabled);
    void SetHostNameControlsEnabled(bool enabled);
    void LoadIpList();
    void SaveIpList();
    void IpListFocusUpdate();
    void OnErrorTipActionButtonClick();
    void OnErrorTipClosing();

    Ui::KVPageSettingsConnection ui;
    bool m_MarkupConnected = false;
    std::unique_ptr<KVPageSettingsConnection_obj1_Bindings> m_Bindings;
    KVTeachingTip* m_ErrorTip = nullptr;
    KVUiLabelledElementVectorPtr m_IpAddressItems;
    std::array<QLineEdit*, 4> m_OctetTextBoxes{};
    KVSettingsErrorBox m_ErrorBox;
    bool m_PageLeft = false;
};
