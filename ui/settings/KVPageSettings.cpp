#include "ui/settings/KVPageSettings.h"

#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiManager.h"
#include "core/util/KVUtilNetwork.h"
#include "ui/main/widgets/KVTeachingTip.h"
#include "ui/settings/KVFocusRowDelegate.h"
#include "ui/settings/KVUiLabelledElementModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QIcon>
#include <QItemSelectionModel>

#include <array>

namespace {

constexpr int kEntryIconSize = 22;

// The sub-pages of entries 0 to 4.
constexpr std::array<const char*, 5> kSubPages = {
    "korvantisAppUWP.KVPageSettingsCompression", "korvantisAppUWP.KVPageSettingsDisplay",
    "korvantisAppUWP.KVPageSettingsAudio",       "korvantisAppUWP.KVPageSettingsRemote",
    "korvantisAppUWP.KVPageSettingsConnection",
};

// Rows with room to breathe, at any scale.
class KVNavigationDelegate : public KVFocusRowDelegate {
public:
    using KVFocusRowDelegate::KVFocusRowDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = KVFocusRowDelegate::sizeHint(option, index);
        size.rheight() += option.fontMetrics.height() * 2 / 3;
        return size;
    }
};

uint32_t ItemIndexOf(const QModelIndex& index) {
    return index.data(KVUiLabelledElementModel::KV_ROLE_ITEM_INDEX).toUInt();
}

void Bold(QLabel* label) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
}

} // namespace

// The heading names the entry selected, which is always the entry whose sub-page is shown.
class KVPageSettings_obj1_Bindings {
public:
    KVPageSettings_obj1_Bindings(QListView* list, QLabel* header) : m_List(list), m_Header(header) {
        Update();
        QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, header,
                         [this] { Update(); });
    }

private:
    void Update() {
        const QModelIndexList selected = m_List->selectionModel()->selectedIndexes();
        m_Header->setText(selected.isEmpty() ? QString() : selected.first().data(Qt::DisplayRole).toString());
    }

    QListView* m_List;
    QLabel* m_Header;
};

KVPageSettings::KVPageSettings(QWidget* parent) : QWidget(parent) {
    InitializeComponent();
    m_Items = std::make_shared<KVUiLabelledElementVector>();
    const struct {
        char16_t glyph;
        const char* label;
    } entries[] = {
        {u'\uE835', "Compression"},    {u'\uE1D9', "Display"},    {u'\uE767', "Audio"},
        {u'\uE8AF', "Remote control"}, {u'\uED5C', "Connection"}, {u'\uED10', "Reset settings"},
    };
    uint32_t index = 0;
    for (const auto& entry : entries)
        m_Items->Append(std::make_shared<KVUiLabelledElement>(QString(QChar(entry.glyph)),
                                                              QString::fromLatin1(entry.label), index++));

    m_ItemsModel = new KVUiLabelledElementModel(m_Items, this);
    m_ItemsModel->IconSizeSet(kEntryIconSize);
    ui.NavigationList->setModel(m_ItemsModel);
    ui.NavigationList->ActionRowSet(KV_SETTINGS_ENTRY_RESET);
    m_Bindings = std::make_unique<KVPageSettings_obj1_Bindings>(ui.NavigationList, ui.textBlockHeader);
    Connect();

    connect(m_ResetTip, &KVTeachingTip::ActionButtonClick, this, &KVPageSettings::OnResetTipAction);
    connect(m_ResetTip, &KVTeachingTip::Closing, this, &KVPageSettings::OnResetTipClosing);
}

KVPageSettings::~KVPageSettings() = default;

void KVPageSettings::InitializeComponent() {
    if (m_MarkupConnected)
        return;
    ui.setupUi(this);
    // The focus as plain on every control as in a list (see KVFocusRowDelegate): the style's own mark on a
    // switch or a flat button is faint enough to pass for none. The frame is always there, so nothing moves.
    setStyleSheet(QStringLiteral(
        "QCheckBox, QRadioButton, QSlider { border: 2px solid transparent; border-radius: 4px; padding: 1px;"
        " outline: none; }"
        "QCheckBox:focus, QRadioButton:focus, QSlider:focus { border-color: palette(highlight); }"
        "QToolButton#buttonBack { border: 2px solid transparent; border-radius: 4px; padding: 2px;"
        " outline: none; }"
        "QToolButton#buttonBack:hover { background: palette(midlight); }"
        "QToolButton#buttonBack:focus { border-color: palette(highlight); }"));

    ui.buttonBack->setIcon(QIcon::fromTheme("go-previous"));
    ui.buttonBack->setIconSize(QSize(22, 22));
    Bold(ui.textBlockTitle);
    Bold(ui.textBlockHeader);
    ui.NavigationList->setIconSize(QSize(kEntryIconSize, kEntryIconSize));
    ui.NavigationList->setItemDelegate(new KVNavigationDelegate(ui.NavigationList));

    m_ResetTipTarget = new QWidget(ui.NavigationList->viewport());
    m_ResetTipTarget->setObjectName("resetTipTarget");
    m_ResetTipTarget->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ResetTipTarget->hide();

    m_ResetTip = new KVTeachingTip(this, KV_TIP_PAGE);
    m_ResetTip->setObjectName("teachingTipResetWarning");
    m_ResetTip->TitleSet(tr("Reset all settings?"));
    m_ResetTip->SubtitleSet(tr("Every setting returns to its default, and saved server passwords and "
                               "auto-connect targets are removed. This cannot be undone."));
    m_ResetTip->ActionButtonContentSet(tr("Reset"));
    m_ResetTipSwitch = new QCheckBox(tr("Don't show this warning again"));
    m_ResetTipSwitch->setObjectName("toggleSwitchResetWarningHide");
    m_ResetTip->ContentSet(m_ResetTipSwitch);

    m_MarkupConnected = true;
}

void KVPageSettings::Connect() {
    QItemSelectionModel* selection = ui.NavigationList->selectionModel();
    connect(selection, &QItemSelectionModel::currentChanged, this,
            &KVPageSettings::OnNavigationSelectionChanged);
    // The selection always marks the entry shown: a Ctrl+click takes it away without choosing another.
    connect(selection, &QItemSelectionModel::selectionChanged, this, [this, selection] {
        if (selection->currentIndex().isValid() && !selection->hasSelection())
            selection->select(m_ItemsModel->index(static_cast<int>(m_SelectedIndex)),
                              QItemSelectionModel::ClearAndSelect);
    });
    connect(ui.NavigationList, &KVNavigationList::ActionActivated, this, &KVPageSettings::OnResetActivated);
    connect(ui.buttonBack, &QToolButton::clicked, this, &KVPageSettings::OnBackClick);
}

void KVPageSettings::OnNavigatedTo() {
    m_SelectedIndex = KV_SETTINGS_ENTRY_COMPRESSION;
    // One sub-page is built: the explicit navigation below, not the selection change as well.
    m_Entering = true;
    ui.NavigationList->setCurrentIndex(m_ItemsModel->index(0));
    m_Entering = false;
    ui.frameSettings->Navigate(kSubPages[KV_SETTINGS_ENTRY_COMPRESSION]);
}

void KVPageSettings::OnNavigatedFrom() {
    // Before the check, which reads what the box stores.
    PrivateFocusCommit();
    m_ResetTip->IsOpenSet(false);
    ValidateAutoConnectOnLeave();
}

void KVPageSettings::OnClosing() {
    if (auto* subPage = dynamic_cast<KVFramePage*>(ui.frameSettings->ContentGet()))
        subPage->OnNavigatedFrom();
    PrivateFocusCommit();
    m_ResetTip->IsOpenSet(false);
}

void KVPageSettings::PrivateFocusCommit() {
    // The box the user was typing in: it has the focus, or gets it back when the window is active again.
    QWidget* box = focusWidget();
    if (box == nullptr)
        return;
    if (box->hasFocus()) {
        box->clearFocus();
        return;
    }
    // The window lost the focus (to a dialog, to another program, to its own closing), which commits
    // nothing: the box is left now.
    QFocusEvent left(QEvent::FocusOut, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(box, &left);
}

void KVPageSettings::OnNavigationSelectionChanged(const QModelIndex& current, const QModelIndex&) {
    // Also a deselection with nothing chosen in its place.
    if (!current.isValid())
        return;
    const uint32_t index = ItemIndexOf(current);
    if (index == KV_SETTINGS_ENTRY_RESET) {
        // The cursor on the reset entry changes nothing: the entry shown stays selected and shown. Only the
        // warning, when it is not switched off, opens to say what activating the entry would do.
        if (!m_Entering && !KVSettings::HideResetWarningGet())
            PrivateResetTipOpen(current);
        return;
    }
    if (index >= kSubPages.size())
        return;
    const bool shown = index == m_SelectedIndex && ui.frameSettings->ContentGet() != nullptr &&
                       ui.frameSettings->SourcePageTypeGet() == kSubPages[index];
    m_SelectedIndex = index;
    m_PreviousItem = m_ItemsModel->ItemAt(current.row());
    if (m_Entering)
        return;
    // Back from the reset entry to the entry shown: its sub-page, and what the user typed there, stay.
    if (!shown)
        ui.frameSettings->Navigate(kSubPages[index]);
    // Choosing another entry while the warning is open answers it: nothing is reset.
    m_ResetTip->IsOpenSet(false);
}

void KVPageSettings::OnResetActivated(const QModelIndex& entry) {
    if (!KVSettings::HideResetWarningGet()) {
        if (!m_ResetTip->IsOpenGet())
            PrivateResetTipOpen(entry);
        return;
    }
    PrivateReset(true);
    PrivateSelect(m_PreviousItem);
}

void KVPageSettings::PrivateReset(bool hideWarning) {
    KVSettings::Reset();
    KVSettings::HideResetWarning(hideWarning);
    // The entry shown is built again from what the store holds now.
    ui.frameSettings->Navigate(kSubPages[m_SelectedIndex]);
}

void KVPageSettings::PrivateResetTipOpen(const QModelIndex& entry) {
    m_ResetTipTarget->setGeometry(ui.NavigationList->visualRect(entry));
    m_ResetTip->TargetSet(m_ResetTipTarget);
    m_ResetTip->IsOpenSet(true);
}

void KVPageSettings::OnResetTipAction() {
    PrivateReset(m_ResetTipSwitch->isChecked());
    m_ResetTip->IsOpenSet(false);
}

void KVPageSettings::OnResetTipClosing() {
    PrivateSelect(m_PreviousItem);
    m_ResetTipSwitch->setChecked(false);
}

void KVPageSettings::PrivateSelect(const KVUiLabelledElementPtr& item) {
    uint32_t row = 0;
    if (!item || !m_Items->IndexOf(item, row))
        row = 0;
    ui.NavigationList->setCurrentIndex(m_ItemsModel->index(static_cast<int>(row)));
}

void KVPageSettings::ValidateAutoConnectOnLeave() {
    if (m_SelectedIndex != KV_SETTINGS_ENTRY_CONNECTION)
        return;
    const uint8_t type = KVSettings::AutoConnectGet();
    if (type == 2) {
        const std::string host = KVSettings::AutoConnectHostNameGet();
        if (host.empty() || KVUtilNetHostNameIsLocal(host)) {
            KVSettings::AutoConnectHostName("");
            KVSettings::AutoConnect(0);
            ShowMessageAsync(this, "Invalid host name!\nAuto - connect feature has been set to Off.",
                             "Error: Auto - connect");
        }
    } else if (type == 1) {
        if (KVSettings::AutoConnectIpAddresListGet().empty()) {
            KVSettings::AutoConnect(0);
            ShowMessageAsync(this, "Invalid IP address(es)!\nAuto - connect feature has been set to Off.",
                             "Error: Auto - connect");
        }
    }
}

void KVPageSettings::OnBackClick() {
    KVUiManager& manager = KVUiManager::GetInstance();
    if (KVUiPage* previous = manager.PagePreviousGet())
        manager.NavigateToPage(previous);
}
