/*
 * Runs the connect page: while shown, a discovery thread fills a list that is mirrored into a view
 * model, which builds a tree of server and address rows through per-row binding objects. Invoking
 * an address row, or discovering a saved auto-connect target, sends a connect event with
 * m_ConnectParameter to the state machine. OnNavigatedTo picks the auto-connect mode on the first
 * show only, then PrivateNavigatedToFinish opens the waiting dialog and starts discovery;
 * OnNavigatedFrom stops it. m_Navigation and m_Shown drop dialog continuations that arrive after
 * the page moved on, and a weak lifetime token drops name lookups that finish after the page is
 * gone.
 */
#include "ui/main/pages/KVPageConnect.h"

#include "core/fstm/KVFstm.h"
#include "core/log/KVLog.h"
#include "core/settings/KVAutoConnectIpList.h"
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiDispatcher.h"
#include "core/uibridge/KVUiForegroundCallback.h"
#include "core/uibridge/KVUiManager.h"
#include "core/uibridge/KVUiMessages.h"
#include "core/util/KVUtilNetwork.h"
#include "ui/main/dialogs/KVDialogAutoConnect.h"
#include "ui/main/dialogs/KVDialogIpAddressInput.h"
#include "ui/main/dialogs/KVDialogResolveHost.h"
#include "ui/main/viewmodels/KVViewConnectionConverters.h"
#include "ui/main/viewmodels/KVViewModelConnection.h"
#include "ui/main/widgets/KVLookupPool.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QThreadPool>

#include <atomic>

#ifndef KV_VERSION_TEXT
// Fallback for builds that do not define the version, used only by AboutTextGet.
#define KV_VERSION_TEXT "0.0.0.0"
#endif

namespace {

// 0 means no override. It is read when a page is built, for its discovery task, and whenever
// targets are added.
std::atomic<uint16_t> g_DiscoveryPortOverride{0};

// For example, an override of 0 gives KV_DISCOVERY_PORT, and an override of 5000 gives 5000.
uint16_t DiscoveryPortGet() {
    const uint16_t port = g_DiscoveryPortOverride.load();
    return port != 0 ? port : KV_DISCOVERY_PORT;
}

// A server row's OS text, drawn after the name in a quieter colour.
constexpr int KV_ROLE_OS_TEXT = Qt::UserRole + 1;

// Draws a row the standard way, then writes the OS text of server rows to the right of the label.
class KVConnectionTreeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Widens the hint by two spaces plus the OS text, so a column sized to its contents has room
    // for it, and adds half a line of height; a 16 px font adds 8 px.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString os = index.data(KV_ROLE_OS_TEXT).toString();
        if (!os.isEmpty())
            size.rwidth() += option.fontMetrics.horizontalAdvance(QStringLiteral("  ") + os);
        // Rows with room to breathe, at any scale.
        size.rheight() += option.fontMetrics.height() / 2;
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        // The standard item (background, selection, icon, label) is drawn first, with the widget's
        // style or the application's style when there is no widget.
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        const QString os = index.data(KV_ROLE_OS_TEXT).toString();
        if (os.isEmpty())
            return;
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        // The label is measured with the item's own font (demi-bold on server rows), the gap and
        // OS text with the view's font; with margin 3, label 60 px and gap 8 px, the OS text
        // starts 71 px into the text rectangle.
        const int used = margin + QFontMetrics(opt.font).horizontalAdvance(opt.text) +
                         option.fontMetrics.horizontalAdvance(QStringLiteral("  "));
        const QRect osRect = textRect.adjusted(used, 0, -margin, 0);
        // Skipped when at most three average characters would fit, e.g. 21 px at 7 px per
        // character, since eliding leaves almost nothing.
        if (osRect.width() <= option.fontMetrics.averageCharWidth() * 3)
            return;
        // save and restore keep this font and pen from leaking into the rows painted next.
        painter->save();
        painter->setFont(option.font);
        const bool selected = (opt.state & QStyle::State_Selected) != 0;
        // On selected rows the highlighted-text colour keeps the OS text readable over the
        // selection.
        painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
        painter->drawText(osRect, Qt::AlignLeft | Qt::AlignVCenter,
                          option.fontMetrics.elidedText(os, Qt::ElideRight, osRect.width()));
        painter->restore();
    }
};

} // namespace

// Shows the hint panel exactly while the tree is empty (ConnectionsEmpty false).
class KVPageConnect_obj1_Bindings {
public:
    KVPageConnect_obj1_Bindings(KVViewModelConnection* model, QWidget* panelNoServers)
        : m_Model(model), m_Panel(panelNoServers) {
        // An empty name counts as "every property", so the panel gets its first state here.
        Update(QString());
        // With the panel as context, the connection ends when the panel is destroyed.
        QObject::connect(model, &KVViewModelConnection::PropertyChanged, panelNoServers,
                         [this](const QString& name) { Update(name); });
    }

private:
    void Update(const QString& name) {
        if (name.isEmpty() || name == QLatin1String("ConnectionsEmpty"))
            m_Panel->setVisible(!m_Model->ConnectionsEmpty());
    }

    KVViewModelConnection* m_Model;
    QWidget* m_Panel;
};

// An address row: its text once, its colour whenever the address's health colour changes.
class KVPageConnect_obj3_Bindings : public KVDataTemplateComponent {
public:
    KVPageConnect_obj3_Bindings(KVTreeViewNode* node, const KVViewConnectionIpConverter* converter)
        : m_Node(node) {
        // Rows whose content is not an address item get no binding: m_Item stays null and no
        // connection is made, so Update never runs.
        m_Item = qobject_cast<KVViewConnectionItem*>(node->Content());
        if (m_Item == nullptr)
            return;
        const QString address = converter->Convert(QVariant::fromValue(m_Item->IpAddress())).toString();
        node->setText(0, address);
        node->setToolTip(0, QObject::tr("Double-click or press Enter to connect to %1").arg(address));
        Update(QString());
        // This connection has no context object, so it lives until the destructor disconnects it;
        // otherwise a later change would call into a deleted binding.
        m_Connection = QObject::connect(m_Item, &KVViewConnectionItem::PropertyChanged,
                                        [this](const QString& name) { Update(name); });
    }
    ~KVPageConnect_obj3_Bindings() override { QObject::disconnect(m_Connection); }

private:
    void Update(const QString& name) {
        if (!name.isEmpty() && name != QLatin1String("HealthColor"))
            return;
        // Only a set brush changes the colour; otherwise the row keeps its current foreground.
        if (const KVBrush& brush = m_Item->HealthColor())
            m_Node->setForeground(0, *brush);
    }

    KVTreeViewNode* m_Node;
    KVViewConnectionItem* m_Item = nullptr;
    QMetaObject::Connection m_Connection;
};

// A server row: icon, name and OS text, set once.
class KVPageConnect_obj7_Bindings : public KVDataTemplateComponent {
public:
    // Sets everything once and keeps no connection, so later changes to the server do not reach
    // the row.
    KVPageConnect_obj7_Bindings(KVTreeViewNode* node, const KVViewConnectionImageSelector* selector) {
        const auto* server = qobject_cast<const KVViewConnectionNode*>(node->Content());
        if (server == nullptr)
            return;
        node->setIcon(0, selector->Convert(QVariant::fromValue(server->Flags())).value<QIcon>());
        node->setText(0, server->Label());
        node->setData(0, KV_ROLE_OS_TEXT, server->OsText());
        // A node that is not yet in a tree keeps its default font.
        if (QTreeWidget* tree = node->treeWidget()) {
            QFont font = tree->font();
            font.setWeight(QFont::DemiBold);
            node->setFont(0, font);
        }
        if ((server->Flags() & KV_SERVER_FLAG_ENCRYPTION) != 0)
            node->setToolTip(0, QObject::tr("This server requires an encrypted connection"));
    }
};

// The task takes the discovery port now, so an override set later does not change this page. The
// callback is wrapped to run on the UI thread.
KVPageConnect::KVPageConnect(QWidget* parent)
    : QWidget(parent), m_DiscoveryTask(DiscoveryPortGet()),
      m_DiscoveryCallback(make_foreground_callback(this, &KVPageConnect::OnDiscoveryCallback)),
      m_UriLauncher([](const QUrl& uri) { return QDesktopServices::openUrl(uri); }) {
    InitializeComponent();
    // The view model needs the tree, so it is made after the markup exists; the bindings need the
    // model.
    m_ViewModel = std::make_unique<KVViewModelConnection>(ui.treeViewServers);
    m_Bindings = std::make_unique<KVPageConnect_obj1_Bindings>(m_ViewModel.get(), ui.panelNoServers);
}

KVPageConnect::~KVPageConnect() {
    // The lifetime ends first: queued name lookups and their posted continuations check it before
    // touching the page.
    LifetimeEnd();
    // Discovery stops before members go, so the thread no longer calls back into the page.
    PrivateDiscoveryStop();
    // QPointer members are null once their dialog is gone, and deleting null does nothing.
    delete m_PendingAutoConnectDialog;
    delete m_ResolveHostDialog;
    delete m_ServerAddDialog;
    m_Bindings.reset();
    // The rows' bindings use the converters and the selector.
    ui.treeViewServers->clear();
}

void KVPageConnect::InitializeComponent() {
    // Guard so a second call does not build the markup or connect signals again.
    if (m_MarkupConnected)
        return;
    ui.setupUi(this);

    QFont title = ui.textBlockTitle->font();
    title.setWeight(QFont::DemiBold);
    // pointSizeF is -1 when the font is sized in pixels; then only the weight changes. For
    // example, 10 pt becomes 12 pt.
    if (title.pointSizeF() > 0)
        title.setPointSizeF(title.pointSizeF() * 1.2);
    ui.textBlockTitle->setFont(title);
    ui.textBlockTitle->setContentsMargins(4, 0, 0, 0);

    const struct {
        QToolButton* button;
        const char* icon;
    } buttons[] = {
        {ui.buttonSortAscending, "view-sort-ascending"},
        {ui.buttonSortDescending, "view-sort-descending"},
        {ui.buttonServerAdd, "list-add"},
        {ui.buttonInfo, "help-about"},
        {ui.buttonMenu, "application-menu"},
    };
    for (const auto& b : buttons) {
        b.button->setIcon(QIcon::fromTheme(b.icon));
        // A size the theme draws natively, also at twice the scale.
        b.button->setIconSize(QSize(22, 22));
    }
    // The sort buttons show the order chosen last; there is no way back to discovery order.
    ui.buttonSortAscending->setCheckable(true);
    ui.buttonSortDescending->setCheckable(true);
    ui.buttonSortAscending->setAutoExclusive(true);
    ui.buttonSortDescending->setAutoExclusive(true);
    // The button texts match the information text, which names the "+" and "i" buttons.
    ui.buttonServerAdd->setText(QStringLiteral("+"));
    ui.buttonInfo->setText(QStringLiteral("i"));

    const struct {
        QAction* action;
        const char* icon;
    } actions[] = {
        {ui.menuItemSettings, "configure"},        {ui.menuItemDocumentation, "help-contents"},
        {ui.menuItemSupportForum, "system-users"}, {ui.menuItemPrivacyPolicy, "document-encrypted"},
        {ui.menuItemAbout, "help-about"},          {ui.menuItemExit, "application-exit"},
    };
    for (const auto& a : actions)
        a.action->setIcon(QIcon::fromTheme(a.icon));
    // Designer cannot give a tool button its menu.
    m_Menu = new QMenu(this);
    m_Menu->setObjectName("menuMain");
    m_Menu->addAction(ui.menuItemSettings);
    m_Menu->addSeparator();
    m_Menu->addAction(ui.menuItemDocumentation);
    m_Menu->addAction(ui.menuItemSupportForum);
    m_Menu->addAction(ui.menuItemPrivacyPolicy);
    m_Menu->addAction(ui.menuItemAbout);
    m_Menu->addSeparator();
    m_Menu->addAction(ui.menuItemExit);
    // Lets eventFilter see the menu's Show event.
    m_Menu->installEventFilter(this);
    ui.buttonMenu->setMenu(m_Menu);
    ui.buttonMenu->setPopupMode(QToolButton::InstantPopup);
    // Hides the drop-down arrow, so the button shows its icon alone.
    ui.buttonMenu->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));

    // Parented to the tree, so it is deleted with it.
    ui.treeViewServers->setItemDelegate(new KVConnectionTreeDelegate(ui.treeViewServers));
    ui.treeViewServers->setIconSize(QSize(24, 24));
    ui.treeViewServers->setAccessibleName(tr("Servers"));
    // These three objects are owned by the page, while the row templates keep raw pointers to
    // them; the destructor clears the tree for that reason.
    m_ConnectionItemIpConverter = std::make_unique<KVViewConnectionIpConverter>();
    m_ConnectionImageSelector = std::make_unique<KVViewConnectionImageSelector>();
    m_ItemTemplateSelector = std::make_unique<KVConnectionTreeViewItemSelector>();
    m_ItemTemplateSelector->ConnectionNodeDataTemplateSet(
        [selector = m_ConnectionImageSelector.get()](KVTreeViewNode* node) {
            return std::make_unique<KVPageConnect_obj7_Bindings>(node, selector);
        });
    m_ItemTemplateSelector->ConnectionItemDataTemplateSet(
        [converter = m_ConnectionItemIpConverter.get()](KVTreeViewNode* node) {
            return std::make_unique<KVPageConnect_obj3_Bindings>(node, converter);
        });
    ui.treeViewServers->ItemTemplateSelectorSet(m_ItemTemplateSelector.get());

    // Twice the style's large icon size, e.g. 32 px gives a 64 px image.
    const int hint = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this) * 2;
    ui.imageNoServers->setPixmap(QIcon(KVViewConnectionImageSelector::UriGet(0)).pixmap(QSize(hint, hint)));
    QFont hintTitle = ui.textBlockNoServersTitle->font();
    hintTitle.setWeight(QFont::DemiBold);
    ui.textBlockNoServersTitle->setFont(hintTitle);
    // Fixed at about 46 average characters, so the hint text wraps at a readable width.
    ui.textBlockNoServers->setFixedWidth(ui.textBlockNoServers->fontMetrics().averageCharWidth() * 46);
    QPalette quiet = ui.textBlockNoServers->palette();
    // Body text in the placeholder colour, quieter than the title.
    quiet.setColor(QPalette::WindowText, quiet.color(QPalette::PlaceholderText));
    ui.textBlockNoServers->setPalette(quiet);

    Connect();
    m_MarkupConnected = true;
}

void KVPageConnect::Connect() {
    connect(ui.treeViewServers, &KVTreeView::ItemInvoked, this, &KVPageConnect::OnTreeItemInvoked);
    connect(ui.buttonInfo, &QToolButton::clicked, this, &KVPageConnect::OnInfoClick);
    connect(ui.buttonServerAdd, &QToolButton::clicked, this, &KVPageConnect::OnServerAddClick);
    connect(ui.buttonSortDescending, &QToolButton::clicked, this, &KVPageConnect::OnSortDescendingClick);
    connect(ui.buttonSortAscending, &QToolButton::clicked, this, &KVPageConnect::OnSortAscendingClick);
    connect(ui.menuItemSettings, &QAction::triggered, this, &KVPageConnect::OnSettingsClick);
    connect(ui.menuItemDocumentation, &QAction::triggered, this, &KVPageConnect::OnDocumentationClick);
    connect(ui.menuItemSupportForum, &QAction::triggered, this, &KVPageConnect::OnSupportForumClick);
    connect(ui.menuItemPrivacyPolicy, &QAction::triggered, this, &KVPageConnect::OnPrivacyPolicyClick);
    connect(ui.menuItemAbout, &QAction::triggered, this, &KVPageConnect::OnAboutClick);
    connect(ui.menuItemExit, &QAction::triggered, this, &KVPageConnect::OnExitClick);
}

bool KVPageConnect::eventFilter(QObject* watched, QEvent* event) {
    // For example, with the window at global x 100 and 800 px wide, its right edge is 899; with a
    // 9 px right margin the menu's right edge is moved to 890 if it lies further right.
    if (watched == m_Menu && event->type() == QEvent::Show) {
        // The button sits at the window's right edge and its menu opens at the button's left: it would
        // hang past the edge. Right-aligned with the window's content instead, never past its left.
        const QRect inWindow(window()->mapToGlobal(QPoint(0, 0)), window()->size());
        QRect menu = m_Menu->geometry();
        const int right = inWindow.right() - layout()->contentsMargins().right();
        if (menu.right() > right)
            menu.moveRight(right);
        // A menu wider than the window is pinned to the window's left edge, which takes priority
        // over the right edge.
        if (menu.left() < inWindow.left())
            menu.moveLeft(inWindow.left());
        m_Menu->move(menu.topLeft());
    }
    // The event is passed on, not consumed, so the menu still shows, at the moved position.
    return QWidget::eventFilter(watched, event);
}

void KVPageConnect::DiscoveryPortOverrideSet(uint16_t port) {
    // Only stored: a page built later reads it, as does each later call that adds targets.
    g_DiscoveryPortOverride.store(port);
}

void KVPageConnect::UriLauncherSet(UriLauncher launcher) {
    // An empty launcher turns web links into no-ops.
    m_UriLauncher = std::move(launcher);
}

QString KVPageConnect::InformationTextGet() {
    return QStringLiteral(
        "Please click on one discovered primary machine server address in order to connect.\n\n"
        "If you don't see the server you want, enter the IP address manually by clicking on "
        "the \"+\"-button which is left to the \"i\"-button.");
}

QString KVPageConnect::AboutTextGet() {
    // The version is joined to the text by literal concatenation at compile time.
    return QStringLiteral("Linux app v" KV_VERSION_TEXT "\n\nCopyright \u00A9 the korvantis authors.");
}

void KVPageConnect::OnNavigatedTo() {
    // Each show gets a new number, so a host-name dialog from an earlier show finds a mismatch and
    // stops.
    ++m_Navigation;
    m_Shown = true;
    // Not in the constructor: the bridge builds this page inside its own construction.
    KVUiManager::GetInstance().ServerFlagsSourceSet(m_ViewModel.get());
    // Arming is reset on every show, while the auto-connect setup runs only on the first show,
    // since m_FirstShow is never set back.
    m_AutoConnectArmed = false;
    QStringList targets;
    if (m_FirstShow) {
        m_FirstShow = false;
        switch (KVSettings::AutoConnectGet()) {
        case 1:
            m_AutoConnectArmed = true;
            targets = PrivateAutoConnectListTargets();
            break;
        case 2:
            // If the dialog opened, the rest of the navigation runs from its finished handler; an
            // empty or local name shows a message and falls through with no targets.
            if (PrivateAutoConnectHostNameStart(m_Navigation))
                return;
            break;
        default:
            break;
        }
    }
    PrivateNavigatedToFinish(targets);
}

void KVPageConnect::OnNavigatedFrom() {
    m_Shown = false;
    PrivateDiscoveryStop();
}

// Discovery starts whether or not auto-connect is armed; open() shows the waiting dialog
// window-modal without blocking.
void KVPageConnect::PrivateNavigatedToFinish(const QStringList& targets) {
    if (m_AutoConnectArmed) {
        auto* dialog = new KVDialogAutoConnect(targets, window());
        dialog->setObjectName("KVDialogAutoConnect");
        connect(dialog, &QDialog::finished, this, &KVPageConnect::OnAutoConnectDialogCompleted);
        m_PendingAutoConnectDialog = dialog;
        dialog->open();
    }
    PrivateDiscoveryStart();
}

QStringList KVPageConnect::PrivateAutoConnectListTargets() {
    KVAutoConnectIpList& list = KVAutoConnectIpList::GetInstance();
    // Load, then Next until it reports false, yields each saved address text in order.
    list.Load();
    QStringList targets;
    std::string text;
    while (list.Next(text))
        targets.append(QString::fromStdString(text));
    // Registered as unicast targets of the discovery list before the dialog lists them.
    PrivateUnicastTargetsAdd(targets);
    return targets;
}

bool KVPageConnect::PrivateAutoConnectHostNameStart(uint64_t navigation) {
    const std::string host = KVSettings::AutoConnectHostNameGet();
    if (host.empty()) {
        KVUiManager::GetInstance().ShowMessageDialog("Empty host name", "Auto - connect failed!");
        return false;
    }
    if (KVUtilNetHostNameIsLocal(host)) {
        KVUiManager::GetInstance().ShowMessageDialog("Invalid host name: Local host!",
                                                     "Auto - connect failed!");
        return false;
    }
    auto* dialog = new KVDialogResolveHost(QString::fromStdString(host), window());
    dialog->setObjectName("KVDialogResolveHost");
    m_ResolveHostDialog = dialog;
    // Called on cancel as well as on success; deleteLater defers the deletion to the event loop,
    // so reading the dialog's result afterwards in this handler is still allowed.
    connect(dialog, &QDialog::finished, this, [this, dialog, navigation] {
        dialog->deleteLater();
        m_ResolveHostDialog = nullptr;
        // The page was left, or shown again, while the name was being resolved.
        if (navigation != m_Navigation || !m_Shown)
            return;
        QStringList targets;
        // A cancelled or failed lookup starts discovery without auto-connect.
        if (dialog->IpAddressValid()) {
            m_AutoConnectArmed = true;
            targets.append(dialog->IpAddress());
            PrivateUnicastTargetsAdd(targets);
        }
        PrivateNavigatedToFinish(targets);
    });
    dialog->open();
    return true;
}

void KVPageConnect::OnAutoConnectDialogCompleted() {
    // When the match below closed the dialog, it has already nulled the pointer, so this only
    // disarms.
    m_AutoConnectArmed = false;
    if (m_PendingAutoConnectDialog)
        m_PendingAutoConnectDialog->deleteLater();
    m_PendingAutoConnectDialog = nullptr;
}

void KVPageConnect::PrivateAutoConnectMatch(const std::vector<KVDiscoveryEntry>& snapshot) {
    // Nothing to match unless armed with the waiting dialog open.
    if (!m_AutoConnectArmed || !m_PendingAutoConnectDialog)
        return;
    const KVListDiscovery& list = m_DiscoveryTask.ListGet();
    // Entries are scanned in snapshot order and each is checked against every target until one
    // matches; with targets X and Y and a snapshot of Z then Y, the Y entry connects.
    for (const KVDiscoveryEntry& entry : snapshot) {
        bool match = false;
        KVDiscoveryEntry target;
        for (uint32_t i = 0; !match && list.UnicastTargetGetAt(i, target); ++i)
            // A target that is no address (0) never connects.
            match = target.IpAddress != 0 && target.IpAddress == entry.IpAddress;
        if (!match)
            continue;
        KVDialogAutoConnect* dialog = m_PendingAutoConnectDialog;
        // Nulled before reject(), which emits finished at once, so the completion handler does not
        // touch this dialog.
        m_PendingAutoConnectDialog = nullptr;
        dialog->reject();
        dialog->deleteLater();
        m_AutoConnectArmed = false;
        // A matching encrypted server disarms auto-connect and shows a message; later entries are
        // not tried.
        if ((entry.Flags & KV_SERVER_FLAG_ENCRYPTION) != 0) {
            KVUiManager::GetInstance().ShowMessageDialog(
                "Encrypted connection not supported yet (soon to come)", "Unable to connect");
            return;
        }
        m_ConnectParameter = KVConnectParameter{entry.IpAddress, KVSecret()};
        KVFstm::GetInstance().ProcessEvent(KV_FSTM_EVENT_MENU_AUTO_CONNECT_SERVER, &m_ConnectParameter);
        return;
    }
}

void KVPageConnect::PrivateUnicastTargetsAdd(const QStringList& addresses) {
    // An empty list starts no lookup task.
    if (addresses.isEmpty())
        return;
    const uint16_t port = DiscoveryPortGet();
    std::vector<std::string> texts;
    for (const QString& address : addresses) {
        std::string text = address.toStdString();
        // Armed at once: a slow name lookup must not hold up the target or the ones after it.
        m_DiscoveryTask.ListGet().UnicastTargetAdd(
            KVDiscoveryEntry(std::string(), KVUtilNetIpTextToAddress(text), port, 0, 0));
        texts.push_back(std::move(text));
    }
    std::weak_ptr<const void> lifetime = LifetimeWeakGet();
    // One pool task looks the names up in order and stops as soon as the page is gone.
    KVLookupPoolGet()->start([this, lifetime, texts = std::move(texts)] {
        for (const std::string& text : texts) {
            if (lifetime.expired())
                return;
            const std::string name = KVUtilNetHostLookupByIp(text);
            // A failed lookup leaves that target unnamed and goes on with the next.
            if (name.empty())
                continue;
            const uint32_t ip = KVUtilNetIpTextToAddress(text);
            // The name is set on the UI thread, checked again for the page's lifetime, since the
            // page may go between the lookup and the call.
            KVUiDispatcher::GetInstance().Post([this, lifetime, ip, name] {
                if (!lifetime.expired())
                    m_DiscoveryTask.ListGet().UnicastTargetNameSet(ip, name);
            });
        }
    });
}

void KVPageConnect::PrivateDiscoveryStart() {
    // Shown twice without being left: the thread already runs, and a failed second start must not
    // make the page forget to stop it.
    if (m_DiscoveryRunning)
        return;
    // The callback is set before the thread starts, so the first list changes are reported.
    m_DiscoveryTask.ListGet().CallbackSet(m_DiscoveryCallback);
    // Clears the exit request left by the last stop; otherwise a restarted loop would end at once.
    m_DiscoveryTask.ExitFlagClear();
    // A failed start leaves this false, so a stop does nothing and the next show tries again.
    m_DiscoveryRunning = m_DiscoveryThread.Start(&m_DiscoveryTask);
}

void KVPageConnect::PrivateDiscoveryStop() {
    if (!m_DiscoveryRunning)
        return;
    m_DiscoveryTask.RequestExit();
    // Waits without a timeout, so the UI thread blocks until the loop has ended.
    m_DiscoveryThread.Wait(JX_INFINITE);
    m_DiscoveryRunning = false;
}

void KVPageConnect::OnDiscoveryCallback(int message, uint64_t, int64_t) {
    // Other messages are ignored, as are the two parameters.
    if (message == KV_MSG_DISCOVERY_LIST_CHANGED)
        PrivateDiscoveryListChangedAsync();
}

void KVPageConnect::PrivateDiscoveryListChangedAsync() {
    KVListDiscovery& list = m_DiscoveryTask.ListGet();
    // The tree is updated from the same snapshot before auto-connect matching, so a matched server
    // is shown as well.
    list.SnapshotUpdate();
    m_ViewModel->Update(list.SnapshotGet());
    PrivateAutoConnectMatch(list.SnapshotGet());
}

void KVPageConnect::OnTreeItemInvoked(QTreeWidgetItem* item) {
    PrivateTreeItemInvokedAsync(item);
}

void KVPageConnect::PrivateTreeItemInvokedAsync(QTreeWidgetItem* item) {
    // Only UserType items are tree nodes; server rows fail the cast below, so only address rows
    // connect.
    if (item == nullptr || item->type() != QTreeWidgetItem::UserType)
        return;
    const auto* address =
        qobject_cast<const KVViewConnectionItem*>(static_cast<KVTreeViewNode*>(item)->Content());
    if (address == nullptr)
        return;
    const uint32_t ip = address->IpAddress();
    uint32_t flags = 0;
    (void)m_ViewModel->ServerFlagsGet(ip, flags);
    if ((flags & KV_SERVER_FLAG_ENCRYPTION) != 0) {
        KVUiManager::GetInstance().ShowMessageDialog("Encrypted connection not supported yet (soon to come)",
                                                     "Unable to connect");
        return;
    }
    PrivateServerConnect(KVConnectParameter{ip, KVSecret()});
}

void KVPageConnect::PrivateServerConnect(KVConnectParameter parameter) {
    m_ConnectParameter = std::move(parameter);
    KVFstm::GetInstance().ProcessEvent(KV_FSTM_EVENT_MENU_CONNECT_SERVER, &m_ConnectParameter);
}

void KVPageConnect::OnInfoClick() {
    KVUiManager::GetInstance().ShowMessageDialog(InformationTextGet().toStdString(), "Information");
}

void KVPageConnect::OnServerAddClick() {
    PrivateServerAddAsync();
}

void KVPageConnect::PrivateServerAddAsync() {
    // One add dialog at a time: clicking again while it is open does nothing.
    if (m_ServerAddDialog)
        return;
    auto* dialog = new KVDialogIpAddressInput(window());
    dialog->setObjectName("KVDialogIpAddressInput");
    m_ServerAddDialog = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        dialog->deleteLater();
        m_ServerAddDialog = nullptr;
        if (!dialog->IpAddressValid())
            return;
        const QString text = dialog->IpAddress();
        const uint32_t ip = KVUtilNetIpTextToAddress(text.toStdString());
        uint32_t flags = 0;
        // An address the view model already knows is refused, whether it came from discovery or an
        // earlier add.
        if (m_ViewModel->ServerFlagsGet(ip, flags)) {
            KVUiManager::GetInstance().ShowMessageDialog("Entry already in the list", "Error");
            return;
        }
        PrivateUnicastTargetsAdd({text});
    });
    dialog->open();
}

void KVPageConnect::OnSortAscendingClick() {
    m_ViewModel->SortModeSet(KVViewModelConnection::KV_SORT_ASCENDING);
    m_ViewModel->Clear();
}

void KVPageConnect::OnSortDescendingClick() {
    m_ViewModel->SortModeSet(KVViewModelConnection::KV_SORT_DESCENDING);
    m_ViewModel->Clear();
}

void KVPageConnect::OnSettingsClick() {
    // Nothing happens when no settings page is registered.
    if (KVUiPage* page = KVUiManager::GetInstance().PageGet(KV_UI_PAGE_SETTINGS))
        KVUiManager::GetInstance().NavigateToPage(page);
}

void KVPageConnect::PrivateWebPageLaunch(const char* path) {
    QUrl uri;
    uri.setScheme(QStringLiteral("https"));
    uri.setHost(QString::fromStdString(KVSettings::WebSiteHostGet()));
    uri.setPath(QString::fromLatin1(path));
    if (m_UriLauncher)
        (void)m_UriLauncher(uri);
}

void KVPageConnect::OnDocumentationClick() {
    PrivateWebPageLaunch("/documentation/");
}

void KVPageConnect::OnSupportForumClick() {
    PrivateWebPageLaunch("/support-forum/");
}

void KVPageConnect::OnPrivacyPolicyClick() {
    PrivateWebPageLaunch("/privacy-policy/");
}

void KVPageConnect::OnAboutClick() {
    PrivateAboutShow();
}

void KVPageConnect::PrivateAboutShow() {
    KVUiManager::GetInstance().ShowMessageDialog(AboutTextGet().toStdString(), "korvantis ROSKET");
}

void KVPageConnect::OnExitClick() {
    // The window's close request is the application's close path.
    window()->close();
}
