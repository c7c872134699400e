// The one way from the rest of the system to the user interface, built on Qt Widgets: the root frame (a
// QStackedWidget the application puts in its main window), the four main pages, page switches, message
// and rating dialogs, messages from any thread, and the connect page's server-flags query. Every posting
// operation posts its work to the UI thread and returns at once; the work runs there in posting order.
// Dialogs are shown with open(), never exec(): a nested event loop would deliver queued state-machine
// events inside a state-machine action.
#pragma once

#include "core/uibridge/KVUiPage.h"
#include "core/uibridge/KVUiServerFlags.h"

#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class KVUiDispatcher;
class QStackedWidget;
class QWidget;

// The store's review link; Linux has no store, so opening it fails and nothing else happens.
inline constexpr const char* KV_UI_STORE_REVIEW_URI = "ms-windows-store://review/?PFN=";
inline constexpr const char* KV_UI_PACKAGE_FAMILY_NAME = "korvantis";

class KVUiManager {
public:
    // The process's bridge, made on the first call (on the UI thread, after PageFactorySet), which
    // creates the four pages through the factory installed then.
    static KVUiManager& GetInstance();
    // Installed by the application before the first GetInstance; the process's bridge also uses the one
    // installed at the time it is armed again (RootFrameSet after Shutdown).
    static void PageFactorySet(KVUiPageFactory factory);

    // UI thread: creates the four pages through the factory, in the order connect, text, display,
    // settings. The factory is kept for arming the bridge again.
    explicit KVUiManager(const KVUiPageFactory& factory);
    ~KVUiManager();
    KVUiManager(const KVUiManager&) = delete;
    KVUiManager& operator=(const KVUiManager&) = delete;

    // UI thread, by the launch before anything is posted; posts made before it are logged and dropped.
    // After Shutdown a frame arms the bridge again, completely: the four pages are created anew through
    // the factory, and only work posted from then on runs.
    void RootFrameSet(QStackedWidget* frame);
    QStackedWidget* RootFrameGet() const;

    // UI thread, at the end of main() after the workers have stopped and before the root frame and the
    // application go: drops the queued work, takes the pages out of the frame and destroys them, and
    // forgets the frame, the server-flags source and any launcher set. Later posts are logged and dropped
    // until RootFrameSet arms the bridge again.
    void Shutdown();

    // Null while the bridge is shut down.
    KVUiPage* PageGet(KV_UI_PAGE page) const;
    // UI thread: the page shown before the most recent switch; null before the frame showed a page.
    KVUiPage* PagePreviousGet() const { return m_PagePrevious; }

    // Any thread. The switch leaves the old page (OnNavigatedFrom), shows the new one and enters it
    // (OnNavigatedTo), also when it is the page already shown.
    void NavigateToPage(KVUiPage* page);
    // A message dialog with a single Close button.
    void ShowMessageDialog(const std::string& content, const std::string& title);
    void ShowRatingDialog();
    // To the status page's HandleCallback, with 0 in place of wParam.
    void DispatchTextMessage(int32_t message, uint64_t wParam, int64_t lParam);
    // To the display page's HandleCallback.
    void DispatchDisplayMessage(int32_t message, uint64_t wParam, int64_t lParam);
    // What the display route does with a message, UI thread: 0x8001 drives the state machine, 0x800B
    // changes nothing, anything else is logged. The display page's handler, and the bridge's own until
    // that page exists.
    static void DisplayRouteHandle(int32_t message, uint64_t wParam, int64_t lParam);

    // UI thread: the rating dialog's two commands, by label.
    void OnRatingCommandInvoked(const std::string& label);

    // UI thread: how the store link is opened; QDesktopServices by default. Returns false when it failed.
    using UriLauncher = std::function<bool(const std::string& uri)>;
    void UriLauncherSet(UriLauncher launcher);

    // UI thread: the connect page installs its server tree here (null removes it); the bridge does not own
    // it. Shutdown removes it with the pages.
    void ServerFlagsSourceSet(KVUiServerFlags* source);
    // UI thread (the audio link, the display page): the server's flags by address (host order), as
    // KVUiServerFlags::ServerFlagsGet. With no source installed, or off the UI thread, no address is
    // found: false, flags untouched.
    bool ServerFlagsGet(uint32_t ip, uint32_t& flags) const;

private:
    struct InstalledFactory {};
    explicit KVUiManager(InstalledFactory);

    void PrivateArm(const char* method);
    void PrivatePost(const char* method, std::function<void()> work);
    void PrivateNavigate(KVUiPage* page);
    void PrivateDisplayMessageHandle(int32_t message, uint64_t wParam, int64_t lParam);
    void PrivateMessageDialogShow(const std::string& content, const std::string& title);
    void PrivateRatingDialogShow();
    bool PrivatePageIsOurs(const KVUiPage* page) const;
    KVUiPage* PrivatePageOfWidget(const QWidget* widget) const;

    KVUiDispatcher& m_Dispatcher;
    // The process's bridge uses the factory installed with PageFactorySet, others their own.
    const bool m_PageFactoryInstalled;
    const KVUiPageFactory m_PageFactory;
    // UI thread: held from arming to Shutdown. Queued work holds it weakly and checks it on the UI thread,
    // so work left over from before Shutdown does nothing, also after the bridge was armed again.
    std::shared_ptr<const void> m_Armed;
    // Any thread reads it to decide whether to post: m_Armed while a root frame is stored, else empty.
    mutable std::mutex m_PostLock;
    std::weak_ptr<const void> m_PostArmed;
    QPointer<QStackedWidget> m_RootFrame;
    std::array<std::unique_ptr<KVUiPage>, KV_UI_PAGE_COUNT> m_Pages;
    KVUiPage* m_PagePrevious = nullptr;
    UriLauncher m_UriLauncher;
    KVUiServerFlags* m_ServerFlags = nullptr;
};

// UI thread: shows a dialog with the title, the content and a single Close button, returns at once and
// calls onClosed once the dialog has closed. The dialog belongs to owner's window, over it and blocking it
// until closed; without an owner it is a window of its own.
void ShowMessageAsync(QWidget* owner, const std::string& content, const std::string& title,
                      std::function<void()> onClosed = {});
