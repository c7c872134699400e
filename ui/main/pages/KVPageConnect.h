// The start page: while shown it runs server discovery and lists the servers found as a tree of names
// and addresses; invoking an address connects. "+" adds a server by address or host name; a menu leads
// to the settings, three web pages, the about text and the end of the program. On its first show in a
// process it also sets up auto-connect to the saved addresses or host name.
#pragma once

#include "core/discovery/KVListDiscovery.h"
#include "core/discovery/KVTaskLoopedNetDiscoveryMain.h"
#include "core/session/KVConnectParameter.h"
#include "core/threads/JXThreadTaskLoop.h"
#include "core/uibridge/KVUiLifetime.h"
#include "core/uibridge/KVUiPage.h"
#include "ui/main/dialogs/KVDialogAutoConnect.h"
#include "ui/main/dialogs/KVDialogIpAddressInput.h"
#include "ui/main/dialogs/KVDialogResolveHost.h"
#include "ui/main/viewmodels/KVViewModelConnection.h"

#include "ui_KVPageConnect.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class KVConnectionTreeViewItemSelector;
class KVPageConnect_obj1_Bindings;
class KVViewConnectionImageSelector;
class KVViewConnectionIpConverter;
class QMenu;
class QTreeWidgetItem;

class KVPageConnect : public QWidget, public KVUiPage, public KVUiLifetime {
    Q_OBJECT
    Q_PROPERTY(KVViewModelConnection* ViewModel READ ViewModel CONSTANT)

public:
    explicit KVPageConnect(QWidget* parent = nullptr);
    ~KVPageConnect() override;

    KVViewModelConnection* ViewModel() const { return m_ViewModel.get(); }

    // KVUiPage. Every show runs the navigation operation: on the first show of the page the auto-connect
    // setup, then discovery starts (for host-name auto-connect once the name is resolved).
    QWidget* WidgetGet() override { return this; }
    void OnNavigatedTo() override;
    // Stops discovery; blocks until the discovery thread has ended.
    void OnNavigatedFrom() override;

    // The discovery task's callback, on the UI thread.
    void OnDiscoveryCallback(int message, uint64_t w, int64_t l);

protected:
    // Keeps the main menu inside the window when it opens.
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Tests only, before a page is made: the discovery port (also of the targets the page adds) in
    // place of the servers' port; 0 restores it.
    static void DiscoveryPortOverrideSet(uint16_t port);
    // How a web link is opened; QDesktopServices by default. False when it failed.
    using UriLauncher = std::function<bool(const QUrl& uri)>;
    void UriLauncherSet(UriLauncher launcher);

    static QString InformationTextGet();
    static QString AboutTextGet();

    const Ui::KVPageConnect& Elements() const { return ui; }
    QMenu* MenuGet() const { return m_Menu; }
    KVListDiscovery& DiscoveryListGet() { return m_DiscoveryTask.ListGet(); }
    bool DiscoveryRunningGet() const { return m_DiscoveryRunning; }
    bool AutoConnectArmedGet() const { return m_AutoConnectArmed; }
    KVDialogAutoConnect* AutoConnectDialogGet() const { return m_PendingAutoConnectDialog; }
    KVDialogResolveHost* ResolveHostDialogGet() const { return m_ResolveHostDialog; }
    KVDialogIpAddressInput* ServerAddDialogGet() const { return m_ServerAddDialog; }

private:
    void InitializeComponent();
    void Connect();

    void OnTreeItemInvoked(QTreeWidgetItem* item);
    void OnInfoClick();
    void OnServerAddClick();
    void OnSortAscendingClick();
    void OnSortDescendingClick();
    void OnSettingsClick();
    void OnDocumentationClick();
    void OnSupportForumClick();
    void OnPrivacyPolicyClick();
    void OnAboutClick();
    void OnExitClick();
    void OnAutoConnectDialogCompleted();

    void PrivateDiscoveryStart();
    void PrivateDiscoveryStop();
    void PrivateDiscoveryListChangedAsync();
    void PrivateTreeItemInvokedAsync(QTreeWidgetItem* item);
    void PrivateServerAddAsync();
    void PrivateServerConnect(KVConnectParameter parameter);
    void PrivateAboutShow();
    void PrivateWebPageLaunch(const char* path);
    // The target texts of the saved address list (mode 1).
    QStringList PrivateAutoConnectListTargets();
    // Mode 2: true while the host-name dialog is open; the navigation goes on when it closes.
    bool PrivateAutoConnectHostNameStart(uint64_t navigation);
    // Steps after the setup: the waiting dialog when armed, then discovery.
    void PrivateNavigatedToFinish(const QStringList& targets);
    void PrivateAutoConnectMatch(const std::vector<KVDiscoveryEntry>& snapshot);
    // Looks the names of the addresses up on the thread pool (a dead name server must not freeze the
    // window) and adds each address as a unicast target, in order, on the UI thread.
    void PrivateUnicastTargetsAdd(const QStringList& addresses);

    Ui::KVPageConnect ui;
    bool m_MarkupConnected = false;
    QMenu* m_Menu = nullptr;
    std::unique_ptr<KVViewConnectionIpConverter> m_ConnectionItemIpConverter;
    std::unique_ptr<KVViewConnectionImageSelector> m_ConnectionImageSelector;
    std::unique_ptr<KVConnectionTreeViewItemSelector> m_ItemTemplateSelector;
    std::unique_ptr<KVViewModelConnection> m_ViewModel;
    std::unique_ptr<KVPageConnect_obj1_Bindings> m_Bindings;

    // The task outlives its thread (members go in reverse order).
    KVTaskLoopedNetDiscoveryMain m_DiscoveryTask;
    JXThreadTaskLoop m_DiscoveryThread;
    KVListDiscovery::Callback m_DiscoveryCallback;
    bool m_DiscoveryRunning = false;

    bool m_FirstShow = true;
    bool m_AutoConnectArmed = false;
    QPointer<KVDialogAutoConnect> m_PendingAutoConnectDialog;
    QPointer<KVDialogResolveHost> m_ResolveHostDialog;
    QPointer<KVDialogIpAddressInput> m_ServerAddDialog;
    // Counts shows, so a continuation of an earlier show does nothing.
    uint64_t m_Navigation = 0;
    bool m_Shown = false;
    // The event's payload stays valid after the event, as the state machine keeps the pointer.
    KVConnectParameter m_ConnectParameter;
    UriLauncher m_UriLauncher;
};
