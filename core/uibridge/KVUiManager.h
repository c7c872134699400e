// The one way from the rest of the system to the user interface, built on Qt Widgets: the root frame (a
// QStackedWidget the application puts in its main window), the four main pages, page switches, message
// and rating dialogs, and messages from any thread. Every operation posts its work to the UI thread and
// returns at once; the work runs there in posting order. Dialogs are shown with open(), never exec(): a
// nested event loop would deliver queued state-machine events inside a state-machine action.
#pragma once

#include "core/uibridge/KVUiLifetime.h"
#include "core/uibridge/KVUiPage.h"

#include <QPointer>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class KVUiDispatcher;
class QStackedWidget;

// The store's review link; Linux has no store, so opening it fails and nothing else happens.
inline constexpr const char* KV_UI_STORE_REVIEW_URI = "ms-windows-store://review/?PFN=";
inline constexpr const char* KV_UI_PACKAGE_FAMILY_NAME = "korvantis";

class KVUiManager {
public:
    // The process's bridge, made on the first call (on the UI thread, after PageFactorySet), which
    // creates the four pages.
    static KVUiManager& GetInstance();
    // Installed by the application before the first GetInstance.
    static void PageFactorySet(KVUiPageFactory factory);

    // UI thread: creates the four pages through the factory, in the order connect, text, display,
    // settings.
    explicit KVUiManager(const KVUiPageFactory& factory);
    ~KVUiManager();
    KVUiManager(const KVUiManager&) = delete;
    KVUiManager& operator=(const KVUiManager&) = delete;

    // UI thread, by the launch before anything is posted; posts made before it are logged and dropped.
    void RootFrameSet(QStackedWidget* frame);
    QStackedWidget* RootFrameGet() const;

    // UI thread, at the end of main() after the workers have stopped and before the root frame and the
    // application go: drops the queued work, takes the pages out of the frame and destroys them. Later
    // posts are logged and dropped.
    void Shutdown();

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
    // KV_MSG_FSTM_EVENT goes to the state machine, KV_MSG_RESOLUTION_CHANGED to the display page, any other
    // code is logged as not handled.
    void DispatchDisplayMessage(int32_t message, uint64_t wParam, int64_t lParam);

    // UI thread: the rating dialog's two commands, by label.
    void OnRatingCommandInvoked(const std::string& label);

    // UI thread: how the store link is opened; QDesktopServices by default. Returns false when it failed.
    using UriLauncher = std::function<bool(const std::string& uri)>;
    void UriLauncherSet(UriLauncher launcher);

private:
    void PrivatePost(const char* method, std::function<void()> work);
    void PrivateNavigate(KVUiPage* page);
    void PrivateDisplayMessageHandle(int32_t message, uint64_t wParam, int64_t lParam);
    void PrivateMessageDialogShow(const std::string& content, const std::string& title);
    void PrivateRatingDialogShow();
    bool PrivatePageIsOurs(const KVUiPage* page) const;
    KVUiPage* PrivatePageOfWidget(const QWidget* widget) const;

    KVUiDispatcher& m_Dispatcher;
    // Written on the UI thread only; workers read m_RootFrameStored to decide whether to post.
    std::atomic<bool> m_RootFrameStored{false};
    QPointer<QStackedWidget> m_RootFrame;
    std::array<std::unique_ptr<KVUiPage>, KV_UI_PAGE_COUNT> m_Pages;
    KVUiPage* m_PagePrevious = nullptr;
    UriLauncher m_UriLauncher;
    // Queued work checks it on the UI thread, so work left over from before Shutdown does nothing.
    KVUiLifetime m_Lifetime;
};

// UI thread: shows a dialog with the title, the content and a single Close button, returns at once and
// calls onClosed once the dialog has closed.
void ShowMessageAsync(const std::string& content, const std::string& title,
                      std::function<void()> onClosed = {});
