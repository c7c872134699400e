/*
 * Settings page for auto-connect. Three radio buttons choose the mode, stored as 0, 1 or 2. The
 * host-name box is written back when it loses focus. An address list is built from four octet
 * boxes. The list lives in a shared vector loaded from the auto-connect list singleton, and each
 * VectorChanged signal of that vector rebuilds the singleton, stores it and updates the list's
 * focus policy. Wrong octets are explained by a teaching tip through the error box. The bindings
 * class fills the controls from the store before any write-back is connected.
 */
#include "ui/settings/KVPageSettingsConnection.h"

#include "core/settings/KVAutoConnectIpList.h"
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiManager.h"
#include "core/util/KVUtilNetwork.h"
#include "ui/main/widgets/KVTeachingTip.h"
#include "ui/settings/KVFocusRowDelegate.h"
#include "ui/settings/KVSettingsInput.h"
#include "ui/settings/KVUiLabelledElementModel.h"

#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QSignalBlocker>

#include <set>

namespace {

constexpr char kAutoConnectErrorTitle[] = "Error: Auto - connect";

// Whether the text is an octet; if not, why not and what would be one.
bool OctetCheck(const QString& text, QString& message, QString& suggestion) {
    uint32_t value = 0;
    if (!ParseUnsigned(text, value)) {
        message = QStringLiteral("Empty value!");
        suggestion = QStringLiteral("0");
        return false;
    }
    if (value > 255) {
        message = QStringLiteral("The value can't exceed ") + QString::number(255) + QStringLiteral("!");
        suggestion = QStringLiteral("255");
        return false;
    }
    return true;
}

} // namespace

// The controls take their values in a fixed order (the mode getters enable and disable controls as they
// go) with the buttons silent; only then are the write-backs connected, so opening the page stores nothing.
class KVPageSettingsConnection_obj1_Bindings {
public:
    // The radio buttons are handed their states in the order host name, IP, off, so both enable
    // helpers have run before the Off getter is asked.
    KVPageSettingsConnection_obj1_Bindings(KVPageSettingsConnection* page,
                                           const Ui::KVPageSettingsConnection& ui) {
        {
            const QSignalBlocker toHostName(ui.radioButtonAutoConnectToHostName);
            const QSignalBlocker toIp(ui.radioButtonAutoConnectToIp);
            const QSignalBlocker off(ui.radioButtonAutoConnectOff);
            if (page->AutoConnect_ToHostName())
                ui.radioButtonAutoConnectToHostName->setChecked(true);
            ui.textBoxHostName->setText(page->TextBoxHostName());
            if (page->AutoConnect_ToIp())
                ui.radioButtonAutoConnectToIp->setChecked(true);
            // The model is parented to the list view, so the view deletes it.
            ui.listViewIpAddresses->setModel(
                new KVUiLabelledElementModel(page->IpAddressItems(), ui.listViewIpAddresses));
            if (page->AutoConnect_Off())
                ui.radioButtonAutoConnectOff->setChecked(true);
        }

        // Each handler forwards both directions of its toggle, so the mode losing its mark runs
        // its setter with false and, for the IP and host-name modes, disables its controls.
        QObject::connect(ui.radioButtonAutoConnectToHostName, &QRadioButton::toggled, page,
                         [page](bool on) { page->AutoConnect_ToHostName(on); });
        QObject::connect(ui.radioButtonAutoConnectToIp, &QRadioButton::toggled, page,
                         [page](bool on) { page->AutoConnect_ToIp(on); });
        QObject::connect(ui.radioButtonAutoConnectOff, &QRadioButton::toggled, page,
                         [page](bool on) { page->AutoConnect_Off(on); });
        // Every focus loss writes the name back, changed or not (see the page's event filter).
        ui.textBoxHostName->installEventFilter(page);
    }
};

KVPageSettingsConnection::KVPageSettingsConnection(QWidget* parent) : QWidget(parent) {
    // Must come first: setupUi creates the octet boxes gathered next, and m_ErrorTip is created
    // there too, which the connects below need.
    InitializeComponent();
    m_OctetTextBoxes = {ui.textBoxOctet1, ui.textBoxOctet2, ui.textBoxOctet3, ui.textBoxOctet4};
    m_IpAddressItems = std::make_shared<KVUiLabelledElementVector>();
    LoadIpList();
    // After the load, so loading stores nothing.
    connect(m_IpAddressItems.get(), &KVUiLabelledElementVector::VectorChanged, this,
            &KVPageSettingsConnection::SaveIpList);
    connect(m_IpAddressItems.get(), &KVUiLabelledElementVector::VectorChanged, this,
            &KVPageSettingsConnection::IpListFocusUpdate);
    connect(m_ErrorTip, &KVTeachingTip::ActionButtonClick, this,
            &KVPageSettingsConnection::OnErrorTipActionButtonClick);
    connect(m_ErrorTip, &KVTeachingTip::Closing, this, &KVPageSettingsConnection::OnErrorTipClosing);

    for (QLineEdit* box : m_OctetTextBoxes) {
        // textEdited fires only on user edits, so FilterDigits runs on typing but not on the
        // program's own setText calls; textChanged below fires on both.
        connect(box, &QLineEdit::textEdited, this, [box] { FilterDigits(box); });
        // The tip at the box says what is wrong with its octet: no more once it holds one.
        connect(box, &QLineEdit::textChanged, this, [this, box](const QString& text) {
            QString message;
            QString suggestion;
            // Only a valid octet mends; emptying the boxes with ClearOctets gives text that fails
            // the check, so clearing alone does not mend a tip.
            if (OctetCheck(text, message, suggestion))
                m_ErrorBox.Mended(m_ErrorTip, box);
        });
    }
    connect(ui.buttonAddIpAddress, &QPushButton::clicked, this, &KVPageSettingsConnection::OnAddIpAddress);
    connect(ui.buttonRemoveIpAddresses, &QPushButton::clicked, this,
            &KVPageSettingsConnection::OnRemoveIpAddresses);

    // The bindings read the store and enable the mode's controls, which needs the opacity effect
    // and the octet boxes set up above.
    m_Bindings = std::make_unique<KVPageSettingsConnection_obj1_Bindings>(this, ui);
    // VectorChanged was not connected during the load, so the focus policy for the loaded list is
    // set here.
    IpListFocusUpdate();
}

KVPageSettingsConnection::~KVPageSettingsConnection() = default;

void KVPageSettingsConnection::InitializeComponent() {
    // A second call returns here, so setupUi and the tip are never built twice.
    if (m_MarkupConnected)
        return;
    ui.setupUi(this);
    // The one rule of the error look: a property that is set and cleared, never a saved colour to restore.
    setStyleSheet(KVSettingsErrorBox::StyleSheetGet());

    QFont caption = ui.textBlockIpAddresses->font();
    caption.setBold(true);
    ui.textBlockIpAddresses->setFont(caption);
    // 16 px above the group with the form's spacing.
    ui.textBlockIpAddresses->setContentsMargins(0, 8, 0, 0);
    // SetIpControlsEnabled casts this effect back to dim the caption, so it must be set before any
    // enable call.
    ui.textBlockIpAddresses->setGraphicsEffect(new QGraphicsOpacityEffect(ui.textBlockIpAddresses));

    ui.listViewIpAddresses->setItemDelegate(new KVFocusRowDelegate(ui.listViewIpAddresses));

    // Room for four digits: the boxes stay narrow and aligned.
    for (QLineEdit* box : {ui.textBoxOctet1, ui.textBoxOctet2, ui.textBoxOctet3, ui.textBoxOctet4}) {
        const QMargins margins = box->textMargins() + box->contentsMargins();
        // The width is that of "0000" in the box's font, plus the text and contents margins on
        // both sides, plus 12 pixels.
        box->setFixedWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + margins.left() +
                           margins.right() + 12);
    }

    m_ErrorTip = new KVTeachingTip(this, KV_TIP_PAGE);
    m_ErrorTip->setObjectName("teachingTipError");
    m_ErrorTip->ActionButtonContentSet(tr("Use suggested value"));
    m_MarkupConnected = true;
}

bool KVPageSettingsConnection::AutoConnect_Off() const {
    // Mode 0 is off, 1 the address list, 2 the host name, as the three setters write them.
    return KVSettings::AutoConnectGet() == 0;
}

void KVPageSettingsConnection::AutoConnect_Off(bool value) {
    if (value)
        KVSettings::AutoConnect(0);
    KVAutoConnectIpList::GetInstance().Clear();
}

bool KVPageSettingsConnection::AutoConnect_ToIp() {
    const bool on = KVSettings::AutoConnectGet() == 1;
    // Enabling or disabling the address controls here means that asking the getter is enough to
    // bring the controls in line with the store.
    SetIpControlsEnabled(on);
    return on;
}

void KVPageSettingsConnection::AutoConnect_ToIp(bool value) {
    if (value)
        KVSettings::AutoConnect(1);
    SetIpControlsEnabled(value);
}

bool KVPageSettingsConnection::AutoConnect_ToHostName() {
    const bool on = KVSettings::AutoConnectGet() == 2;
    SetHostNameControlsEnabled(on);
    return on;
}

void KVPageSettingsConnection::AutoConnect_ToHostName(bool value) {
    if (value)
        KVSettings::AutoConnect(2);
    SetHostNameControlsEnabled(value);
    KVAutoConnectIpList::GetInstance().Clear();
}

QString KVPageSettingsConnection::TextBoxHostName() const {
    return QString::fromStdString(KVSettings::AutoConnectHostNameGet());
}

void KVPageSettingsConnection::TextBoxHostName(const QString& name) {
    const std::string text = name.toStdString();
    // The name is stored either way; only the message depends on the page still being shown.
    if (KVUtilNetHostNameIsLocal(text) && !m_PageLeft)
        ShowMessageAsync(this, "Invalid host name: Local host!", kAutoConnectErrorTitle);
    KVSettings::AutoConnectHostName(text);
}

void KVPageSettingsConnection::OnNavigatedFrom() {
    // Once set, wrong octets and local host names are rejected or stored without a tip or message.
    m_PageLeft = true;
    m_ErrorTip->IsOpenSet(false);
}

bool KVPageSettingsConnection::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui.textBoxHostName && event->type() == QEvent::FocusOut) {
        // A dialog or another window taking the focus is no edit ending: writing back then would show the
        // local-host message again, which takes the focus again.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            TextBoxHostName(ui.textBoxHostName->text());
    }
    return QWidget::eventFilter(watched, event);
}

bool KVPageSettingsConnection::ValidateOctet(int i, QString& text) {
    // i runs from 0 to 3; the caller's loop keeps it inside the array.
    QLineEdit* box = m_OctetTextBoxes[static_cast<size_t>(i)];
    const QString typed = box->text();
    QString message;
    QString suggestion;
    if (OctetCheck(typed, message, suggestion)) {
        // As typed: leading zeros stay in the stored text.
        text = typed;
        return true;
    }
    // After leaving the page the failure is silent: no tip opens on a page no longer shown.
    if (m_PageLeft)
        return false;
    m_ErrorBox.Show(m_ErrorTip, box, QStringLiteral("Wrong values for the IP address"), message, suggestion);
    return false;
}

// Stops at the first wrong octet, so at most one tip opens, at the leftmost wrong box, and text is
// left untouched. Example: "192", "168", "", "1" opens the tip at the third box with "Empty
// value!" and suggestion 0.
bool KVPageSettingsConnection::ComposeIpAddress(QString& text) {
    QStringList octets;
    for (int i = 0; i < static_cast<int>(m_OctetTextBoxes.size()); ++i) {
        QString octet;
        if (!ValidateOctet(i, octet))
            return false;
        octets.append(octet);
    }
    text = octets.join(QLatin1Char('.'));
    return true;
}

void KVPageSettingsConnection::OnAddIpAddress() {
    QString text;
    if (!ComposeIpAddress(text))
        return;
    // Every octet is right now: a tip left from an earlier try would point at a box that has none.
    m_ErrorTip->IsOpenSet(false);
    // The local check runs on the parsed address; on a match the boxes are cleared and nothing is
    // added.
    if (KVUtilNetIpAddressIsLocal(KVUtilNetIpTextToAddress(text.toStdString()))) {
        ShowMessageAsync(this, "Invalid address: Local host!", kAutoConnectErrorTitle);
        ClearOctets();
        return;
    }
    // Duplicates are found by comparing label text, so an address already listed adds nothing, and
    // the boxes are cleared as after an add.
    for (uint32_t i = 0; i < m_IpAddressItems->Size(); ++i) {
        if (m_IpAddressItems->GetAt(i)->Label() == text) {
            ClearOctets();
            return;
        }
    }
    // Only the label holds the address; the item's other text is empty and its index 0 is not read
    // on this page.
    m_IpAddressItems->Append(std::make_shared<KVUiLabelledElement>(QString(), text, 0));
    ClearOctets();
}

void KVPageSettingsConnection::OnRemoveIpAddresses() {
    const QModelIndexList selected = ui.listViewIpAddresses->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    // The selection is turned into labels and matched by text, so the view's rows and the vector's
    // positions need not line up.
    std::set<QString> labels;
    for (const QModelIndex& index : selected)
        labels.insert(index.data(Qt::DisplayRole).toString());
    uint32_t i = 0;
    // The index advances only when nothing is removed, so the item that moved into place i is
    // checked too. Example: A, B, C with A and C selected: A goes at 0, B stays and i becomes 1, C
    // goes at 1.
    while (i < m_IpAddressItems->Size()) {
        if (labels.count(m_IpAddressItems->GetAt(i)->Label()) != 0)
            m_IpAddressItems->RemoveAt(i);
        else
            ++i;
    }
}

void KVPageSettingsConnection::ClearOctets() {
    for (QLineEdit* box : m_OctetTextBoxes)
        box->setText(QString());
}

void KVPageSettingsConnection::SetIpControlsEnabled(bool enabled) {
    SetControlEnabled(ui.listViewIpAddresses, enabled);
    SetControlEnabled(ui.buttonAddIpAddress, enabled);
    SetControlEnabled(ui.buttonRemoveIpAddresses, enabled);
    for (QLineEdit* box : {ui.textBoxOctet1, ui.textBoxOctet2, ui.textBoxOctet3, ui.textBoxOctet4})
        SetControlEnabled(box, enabled);
    static_cast<QGraphicsOpacityEffect*>(ui.textBlockIpAddresses->graphicsEffect())
        ->setOpacity(enabled ? 1.0 : 0.5);
}

void KVPageSettingsConnection::SetHostNameControlsEnabled(bool enabled) {
    SetControlEnabled(ui.textBoxHostName, enabled);
}

void KVPageSettingsConnection::LoadIpList() {
    KVAutoConnectIpList& list = KVAutoConnectIpList::GetInstance();
    // Cleared first, so loading does not add to entries the singleton already holds.
    list.Clear();
    list.Load();
    // Walking the cursor to the end leaves it at the first item again.
    std::string address;
    // Addresses are appended in the singleton's order.
    while (list.Next(address))
        m_IpAddressItems->Append(
            std::make_shared<KVUiLabelledElement>(QString(), QString::fromStdString(address), 0));
}

void KVPageSettingsConnection::IpListFocusUpdate() {
    // An empty list has nothing to act on, and nothing to show the focus on.
    ui.listViewIpAddresses->setFocusPolicy(m_IpAddressItems->Size() > 0 ? Qt::StrongFocus : Qt::NoFocus);
}

void KVPageSettingsConnection::SaveIpList() {
    KVAutoConnectIpList& list = KVAutoConnectIpList::GetInstance();
    // The singleton is rebuilt from the page's vector and then stored whole, so the stored order
    // is the displayed order.
    list.Clear();
    for (uint32_t i = 0; i < m_IpAddressItems->Size(); ++i)
        list.Add(m_IpAddressItems->GetAt(i)->Label().toStdString());
    KVSettings::AutoConnectIpAddresList(list);
}

void KVPageSettingsConnection::OnErrorTipActionButtonClick() {
    // The tip's action button is labelled "Use suggested value"; what is done with the suggestion
    // is left to the error box.
    m_ErrorBox.SuggestionUse(m_ErrorTip);
}

void KVPageSettingsConnection::OnErrorTipClosing() {
    // The error box is told that the tip is closing.
    m_ErrorBox.Closed();
}
