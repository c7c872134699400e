/*
 * Connects worker threads to the Qt widget tree through one manager that owns four pages built by
 * a page factory. A shared token, m_Armed, marks one armed period. Each post copies a weak view of
 * the token under m_PostLock and queues on the dispatcher, and runs only if the token still lives
 * when it reaches the UI thread. RootFrameSet hands that token to posters. Shutdown withdraws it,
 * detaches the page widgets and destroys the pages, so work queued earlier never touches them.
 */
#include "core/uibridge/KVUiManager.h"

#include "core/fstm/KVFstm.h"
#include "core/log/KVLog.h"
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiDispatcher.h"
#include "core/uibridge/KVUiMessages.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QString>
#include <QUrl>

#include <climits>
#include <utility>

namespace {

// Function-local static: PageFactorySet overwrites it, and each arming of the process bridge reads
// the value current then.
KVUiPageFactory& PageFactory() {
    static KVUiPageFactory factory;
    return factory;
}

// The explicit byte count converts the whole string, embedded null bytes included.
QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Returns openUrl's result, so a scheme with no handler gives false.
bool UriLaunchDefault(const std::string& uri) {
    return QDesktopServices::openUrl(QUrl(Text(uri)));
}

// A heap message box that deletes itself once closed.
QMessageBox* MessageBoxCreate(const std::string& content, const std::string& title, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(Text(title));
    // The content may carry a server's name: shown as written, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(Text(content));
    // A window manager cuts a title wider than its window: room for the title in a title bar's bold, and
    // beside it the window's icon and three buttons, each about two lines square. The box sizes itself to
    // its layout, so a strut in the layout widens it.
    QFont font = box->font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    // The strut spans row 0 with zero height, so it widens the box without making it taller. For a
    // title 200 pixels wide and a line height of 16 it asks for 328 pixels. A layout that is not a
    // grid gets no strut.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(metrics.horizontalAdvance(box->windowTitle()) + 8 * metrics.height(), 0,
                                      QSizePolicy::Fixed, QSizePolicy::Minimum),
                      0, 0, 1, grid->columnCount());
    return box;
}

} // namespace

// The tag constructor makes this bridge read the factory installed at the moment of the first
// call.
KVUiManager& KVUiManager::GetInstance() {
    static KVUiManager instance{InstalledFactory{}};
    return instance;
}

void KVUiManager::PageFactorySet(KVUiPageFactory factory) {
    PageFactory() = std::move(factory);
}

KVUiManager::KVUiManager(const KVUiPageFactory& factory)
    : m_Dispatcher(KVUiDispatcher::GetInstance()), m_PageFactoryInstalled(false), m_PageFactory(factory),
      m_UriLauncher(UriLaunchDefault) {
    PrivateArm("KVUiManager::KVUiManager");
}

KVUiManager::KVUiManager(InstalledFactory)
    : m_Dispatcher(KVUiDispatcher::GetInstance()), m_PageFactoryInstalled(true),
      m_UriLauncher(UriLaunchDefault) {
    PrivateArm("KVUiManager::KVUiManager");
}

// Pages still present once the application has gone cannot be destroyed as widgets. So the tokens
// are cleared to stop queued work, and the pages are released undeleted. Otherwise the full
// Shutdown runs.
KVUiManager::~KVUiManager() {
    bool pagesLeft = false;
    for (const auto& page : m_Pages)
        pagesLeft = pagesLeft || page != nullptr;
    if (!pagesLeft || QCoreApplication::instance() != nullptr) {
        Shutdown();
        return;
    }
    // Widgets must not be destroyed once the application has gone; at process exit leaking them is the
    // lesser harm.
    KVLog(KV_LOG_ERROR, "KVUiManager::~KVUiManager failed! Shutdown was not called\n");
    {
        std::lock_guard<std::mutex> lock(m_PostLock);
        m_PostArmed.reset();
    }
    m_Armed.reset();
    for (auto& page : m_Pages)
        (void)page.release();
}

void KVUiManager::PrivateArm(const char* method) {
    // A fresh token each time, so weak copies held by earlier queued work stay expired.
    m_Armed = std::make_shared<char>(0);
    const KVUiPageFactory& factory = m_PageFactoryInstalled ? PageFactory() : m_PageFactory;
    // With no factory the new token is still set, but the pages stay as they were: empty after
    // Shutdown.
    if (!factory) {
        KVLog(KV_LOG_ERROR, "%s failed! No page factory\n", method);
        return;
    }
    for (int32_t page = 0; page < KV_UI_PAGE_COUNT; ++page) {
        m_Pages[page] = factory(static_cast<KV_UI_PAGE>(page));
        if (!m_Pages[page] || m_Pages[page]->WidgetGet() == nullptr)
            KVLog(KV_LOG_ERROR, "%s failed! Page %d\n", method, page);
    }
}

void KVUiManager::RootFrameSet(QStackedWidget* frame) {
    // The constructors already arm, so this arms again only after Shutdown cleared the token.
    if (frame != nullptr && !m_Armed)
        PrivateArm("KVUiManager::RootFrameSet");
    m_RootFrame = frame;
    std::lock_guard<std::mutex> lock(m_PostLock);
    // A null frame stops new posts but keeps m_Armed, so work already queued still runs.
    if (frame != nullptr)
        m_PostArmed = m_Armed;
    else
        m_PostArmed.reset();
}

QStackedWidget* KVUiManager::RootFrameGet() const {
    return m_RootFrame;
}

void KVUiManager::Shutdown() {
    {
        // Posters are cut off first and then the token is dropped. No new work is queued, and
        // every queued item finds the token expired.
        std::lock_guard<std::mutex> lock(m_PostLock);
        m_PostArmed.reset();
    }
    m_Armed.reset();
    m_ServerFlags = nullptr;
    m_UriLauncher = UriLaunchDefault;
    // The frame would otherwise destroy the page widgets a second time.
    if (QStackedWidget* frame = m_RootFrame) {
        for (const auto& page : m_Pages) {
            QWidget* widget = page ? page->WidgetGet() : nullptr;
            if (widget != nullptr && frame->indexOf(widget) >= 0) {
                frame->removeWidget(widget);
                widget->setParent(nullptr);
            }
        }
    }
    m_RootFrame = nullptr;
    m_PagePrevious = nullptr;
    for (auto it = m_Pages.rbegin(); it != m_Pages.rend(); ++it)
        it->reset();
}

KVUiPage* KVUiManager::PageGet(KV_UI_PAGE page) const {
    if (page < 0 || page >= KV_UI_PAGE_COUNT)
        return nullptr;
    return m_Pages[page].get();
}

void KVUiManager::NavigateToPage(KVUiPage* page) {
    // The page is checked against the owned slots before posting. The raw pointer in the work is
    // used only while the token lives, and Shutdown drops the token before destroying the pages.
    if (page == nullptr || !PrivatePageIsOurs(page)) {
        KVLog(KV_LOG_ERROR, "KVUiManager::NavigateToPage failed! Unknown page\n");
        return;
    }
    PrivatePost("NavigateToPage", [this, page]() { PrivateNavigate(page); });
}

void KVUiManager::ShowMessageDialog(const std::string& content, const std::string& title) {
    PrivatePost("ShowMessageDialog", [this, content, title]() { PrivateMessageDialogShow(content, title); });
}

void KVUiManager::ShowRatingDialog() {
    PrivatePost("ShowRatingDialog", [this]() { PrivateRatingDialogShow(); });
}

void KVUiManager::DispatchTextMessage(int32_t message, uint64_t wParam, int64_t lParam) {
    (void)wParam;
    // The text page is looked up when the work runs, so a page missing then drops the message.
    PrivatePost("DispatchTextMessage", [this, message, lParam]() {
        if (KVUiPage* page = m_Pages[KV_UI_PAGE_TEXT].get())
            page->HandleCallback(message, 0, lParam);
    });
}

void KVUiManager::DispatchDisplayMessage(int32_t message, uint64_t wParam, int64_t lParam) {
    PrivatePost("DispatchDisplayMessage",
                [this, message, wParam, lParam]() { PrivateDisplayMessageHandle(message, wParam, lParam); });
}

void KVUiManager::OnRatingCommandInvoked(const std::string& label) {
    // Only the exact label "Rate Now" opens the link; any other label, "Later" among them, resets
    // the count.
    if (label == "Rate Now") {
        const std::string uri = std::string(KV_UI_STORE_REVIEW_URI) + KV_UI_PACKAGE_FAMILY_NAME;
        // The launcher's result is ignored, so the count rises even when the link could not be
        // opened.
        if (m_UriLauncher)
            (void)m_UriLauncher(uri);
        KVSettings::SuccessfulConnectionCountIncrement();
        return;
    }
    KVSettings::SuccessfulConnectionCountReset();
}

void KVUiManager::UriLauncherSet(UriLauncher launcher) {
    m_UriLauncher = std::move(launcher);
}

void KVUiManager::ServerFlagsSourceSet(KVUiServerFlags* source) {
    m_ServerFlags = source;
}

bool KVUiManager::ServerFlagsGet(uint32_t ip, uint32_t& flags) const {
    // Off the UI thread it returns false before touching flags, the same result as having no
    // source.
    if (!m_Dispatcher.IsUiThread()) {
        KVLog(KV_LOG_ERROR, "KVUiManager::ServerFlagsGet failed! Not on the UI thread\n");
        return false;
    }
    return m_ServerFlags != nullptr && m_ServerFlags->ServerFlagsGet(ip, flags);
}

void KVUiManager::PrivatePost(const char* method, std::function<void()> work) {
    // Copied under the lock, so a concurrent Shutdown or RootFrameSet is seen wholly before or
    // wholly after.
    std::weak_ptr<const void> armed;
    {
        std::lock_guard<std::mutex> lock(m_PostLock);
        armed = m_PostArmed;
    }
    if (armed.expired()) {
        KVLog(KV_LOG_ERROR, "KVUiManager::%s failed! No root frame\n", method);
        return;
    }
    // Checked again on the UI thread, because Shutdown may run after this work was queued.
    m_Dispatcher.Post([armed = std::move(armed), work = std::move(work)]() {
        if (!armed.expired())
            work();
    });
}

void KVUiManager::PrivateNavigate(KVUiPage* page) {
    QStackedWidget* frame = m_RootFrame;
    if (frame == nullptr) {
        KVLog(KV_LOG_ERROR, "KVUiManager::NavigateToPage failed! No root frame\n");
        return;
    }
    // A current widget that belongs to no page gives no previous page. Navigating to the page
    // already shown calls its OnNavigatedFrom, then its OnNavigatedTo.
    KVUiPage* previous = frame->count() > 0 ? PrivatePageOfWidget(frame->currentWidget()) : nullptr;
    m_PagePrevious = previous;
    if (previous != nullptr)
        previous->OnNavigatedFrom();
    QWidget* widget = page->WidgetGet();
    // The first visit adds the page's widget and the frame becomes its parent, which is why
    // Shutdown takes the widgets out before deleting the pages.
    if (frame->indexOf(widget) < 0)
        frame->addWidget(widget);
    frame->setCurrentWidget(widget);
    page->OnNavigatedTo();
}

void KVUiManager::PrivateDisplayMessageHandle(int32_t message, uint64_t wParam, int64_t lParam) {
    if (KVUiPage* page = m_Pages[KV_UI_PAGE_DISPLAY].get()) {
        page->HandleCallback(message, wParam, lParam);
        return;
    }
    DisplayRouteHandle(message, wParam, lParam);
}

void KVUiManager::DisplayRouteHandle(int32_t message, uint64_t wParam, int64_t lParam) {
    switch (message) {
    case KV_MSG_FSTM_EVENT: {
        // An event that does not fit is passed as one the machine rejects, never truncated into a valid one.
        const int32_t event = wParam <= static_cast<uint64_t>(INT32_MAX) ? static_cast<int32_t>(wParam) : -1;
        KVFstm::GetInstance().ProcessEvent(event, reinterpret_cast<void*>(static_cast<intptr_t>(lParam)));
        break;
    }
    case KV_MSG_RESOLUTION_CHANGED:
        break;
    default:
        KVLog(KV_LOG_ERROR, "KVPageDisplay::HandleCallback the message=%d is not handled!\n", message);
        break;
    }
}

void KVUiManager::PrivateMessageDialogShow(const std::string& content, const std::string& title) {
    // The parent is the frame's top-level window, or none once the frame is gone. open() returns
    // at once, and the box deletes itself when closed.
    QMessageBox* box = MessageBoxCreate(content, title, m_RootFrame ? m_RootFrame->window() : nullptr);
    box->setObjectName(QStringLiteral("KVUiMessageDialog"));
    box->addButton(QStringLiteral("Close"), QMessageBox::AcceptRole);
    box->open();
}

void KVUiManager::PrivateRatingDialogShow() {
    QMessageBox* box =
        MessageBoxCreate("Do you want to support our developer team? Then please leave a rating in the "
                         "Microsoft Store.",
                         "Do you like korvantis?", m_RootFrame ? m_RootFrame->window() : nullptr);
    box->setObjectName(QStringLiteral("KVUiRatingDialog"));
    // Both are plain commands: closing the box any other way invokes neither.
    QPushButton* later = box->addButton(QStringLiteral("Later"), QMessageBox::ActionRole);
    QPushButton* rateNow = box->addButton(QStringLiteral("Rate Now"), QMessageBox::ActionRole);
    box->setDefaultButton(rateNow);
    // The token current when the box opens guards both buttons, so a click after Shutdown or a
    // later arming does nothing. With the box as context, the connections end with it.
    const std::weak_ptr<const void> lifetime = m_Armed;
    QObject::connect(later, &QPushButton::clicked, box, [this, lifetime]() {
        if (!lifetime.expired())
            OnRatingCommandInvoked("Later");
    });
    QObject::connect(rateNow, &QPushButton::clicked, box, [this, lifetime]() {
        if (!lifetime.expired())
            OnRatingCommandInvoked("Rate Now");
    });
    box->open();
}

bool KVUiManager::PrivatePageIsOurs(const KVUiPage* page) const {
    // A null page would match an empty slot, which is why NavigateToPage rejects null first.
    for (const auto& ours : m_Pages)
        if (ours.get() == page)
            return true;
    return false;
}

KVUiPage* KVUiManager::PrivatePageOfWidget(const QWidget* widget) const {
    if (widget == nullptr)
        return nullptr;
    for (const auto& page : m_Pages)
        if (page && page->WidgetGet() == widget)
            return page.get();
    return nullptr;
}

void ShowMessageAsync(QWidget* owner, const std::string& content, const std::string& title,
                      std::function<void()> onClosed) {
    // Off the UI thread nothing is shown and onClosed is never called.
    if (!KVUiDispatcher::GetInstance().IsUiThread()) {
        KVLog(KV_LOG_ERROR, "ShowMessageAsync failed! Not on the UI thread\n");
        return;
    }
    // Over the window, as a dialog of it: it opens where the user looks and blocks the window until closed.
    QMessageBox* box = MessageBoxCreate(content, title, owner != nullptr ? owner->window() : nullptr);
    box->setObjectName(QStringLiteral("KVUiContentDialog"));
    box->addButton(QStringLiteral("Close"), QMessageBox::AcceptRole);
    if (onClosed)
        QObject::connect(box, &QDialog::finished, box, [onClosed = std::move(onClosed)](int) { onClosed(); });
    box->open();
}
