/*
 * Starts the Qt application, builds a window whose stacked root frame the UI manager fills through
 * a page factory, claims an instance file and puts the connection state machine into its
 * disconnected state with a launch event. KVAppMain fixes the order: surface format before
 * QApplication, icon theme, App, signal route, OnLaunched, exec, Teardown. SIGINT and SIGTERM
 * become bytes on a pipe that a socket notifier reads on the event loop, so they reach the same
 * OnClosed as closing the window. OnClosed silences network events, sends the disconnect event,
 * releases the instance file and quits the loop. Teardown then closes the shown page, shuts down
 * the network client and UI manager, and drops the window.
 */
#include "ui/main/app/App.h"

#include "core/fstm/KVFstm.h"
#include "core/log/KVLog.h"
#include "core/session/KVFstmConnectionActions.h"
#include "core/session/KVNetClient.h"
#include "core/session/KVNetEvents.h"
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiManager.h"
#include "core/util/KVUtilInitializeWSA.h"
#include "core/util/KVUtilInstanceId.h"
#include "engine/audio/KVAudioRenderer.h"
#include "engine/render/KVSwapChainPanel.h"
#include "ui/main/pages/KVPageConnect.h"
#include "ui/main/pages/KVPageDisplay.h"
#include "ui/main/pages/KVPageText.h"
#include "ui/settings/KVPageSettings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QScreen>
#include <QSocketNotifier>
#include <QStackedWidget>
#include <QSurfaceFormat>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Smallest width and height of the window, and also the floor when the start size is fitted to the
// screen.
constexpr int kMinimumSide = 500;

// Read end at [0], write end at [1], -1 while no pipe exists. It is global because a signal
// handler can reach no object.
int g_SignalPipe[2] = {-1, -1};

// Runs in signal context, so it only calls write and restores errno for the interrupted code.
void SignalToPipe(int) {
    const int saved = errno;
    const char byte = 1;
    // Async-signal-safe; a full pipe already holds a pending close request.
    (void)!::write(g_SignalPipe[1], &byte, 1);
    errno = saved;
}

// Any value other than the three named pages, settings included, gets the settings page.
std::unique_ptr<KVUiPage> PageCreate(KV_UI_PAGE page) {
    if (page == KV_UI_PAGE_CONNECT)
        return std::make_unique<KVPageConnect>();
    if (page == KV_UI_PAGE_TEXT)
        return std::make_unique<KVPageText>();
    if (page == KV_UI_PAGE_DISPLAY)
        return std::make_unique<KVPageDisplay>();
    return std::make_unique<KVPageSettings>();
}

} // namespace

KVMainWindow::KVMainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("korvantis"));
    setWindowIcon(QIcon::fromTheme("video-display"));
    setMinimumSize(kMinimumSide, kMinimumSide);
    // About 1024 x 720, or most of a small screen.
    QSize size(1024, 720);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize available = screen->availableSize();
        // For example, 1280x800 available gives 80% as 1024x640, which becomes the size. 600x500
        // gives 480x400, which expandedTo raises to 500x500.
        size = size.boundedTo(available * 8 / 10).expandedTo(QSize(kMinimumSide, kMinimumSide));
    }
    resize(size);
}

void KVMainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // With quit-on-last-window-closed turned off, this signal, routed to App::OnClosed, is what
    // ends the event loop.
    emit CloseRequested();
}

App::App() {
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationSuspended)
            OnSuspending();
        else if (state == Qt::ApplicationActive)
            OnResuming();
    });
}

App::~App() {
    Teardown();
}

// Returns false if socket setup fails or no instance file can be claimed; KVAppMain then skips
// exec.
bool App::OnLaunched() {
    if (!KVUtilInitializeWSA())
        return false;
    // A crash while audio streamed must not leave audio switched off for good.
    KVSettings::AudioStreamingIsActive(false);
    KVNetClient::GetInstance().AudioOutputSet(std::make_shared<KVAudioRenderer>());

    // On failure the partly opened handle is closed and set to -1, so the later close in Teardown
    // receives -1.
    if (!KVUtilInstanceIdFileOpen(&m_InstanceFile, &m_InstanceId, &m_InstanceNumber)) {
        KVUtilInstanceIdFileClose(m_InstanceFile);
        m_InstanceFile = -1;
        std::fprintf(stderr, "korvantis: cannot claim an instance file in %s; is the folder writable?\n",
                     KVUtilInstanceIdFolder().c_str());
        return false;
    }

    m_Window = std::make_unique<KVMainWindow>();
    connect(m_Window.get(), &KVMainWindow::CloseRequested, this, &App::OnClosed);
    auto* layout = new QVBoxLayout(m_Window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_RootFrame = new QStackedWidget(m_Window.get());
    layout->addWidget(m_RootFrame);

    // Pages come from PageCreate and are shown in m_RootFrame.
    KVUiManager::PageFactorySet(&PageCreate);
    KVUiManager::GetInstance().RootFrameSet(m_RootFrame);
    m_Window->show();
    m_Window->raise();
    m_Window->activateWindow();

    KVFstm& fstm = KVFstm::GetInstance();
    fstm.ActionsSet(KVFstmConnectionActionsGet());
    fstm.InstanceIdSet(m_InstanceId);
    // After StateSet, the disconnected row's Enter is run directly with KV_FSTM_EVENT_LAUNCH,
    // taking the machine's payload and instance id. If there is no row, this is skipped.
    fstm.StateSet(KV_FSTM_STATE_DISCONNECTED);
    if (const KVFstmStateRow* row = fstm.StateRowGet(KV_FSTM_STATE_DISCONNECTED))
        row->Enter(KVFstmArg{fstm.PayloadGet(), fstm.InstanceIdGet()}, 0, KV_FSTM_EVENT_LAUNCH);
    return true;
}

void App::OnClosed() {
    // Both the window's close and a signal can call this; only the first call acts.
    if (m_Closed)
        return;
    m_Closed = true;
    KVLog(KV_LOG_TRACE, "App::OnClosed\n");
    // Closing the links makes the receiver report its end; in DISCONNECTED that report means
    // "reconnect", which a closing program must not do.
    KVNetEventSinkSet([](int32_t) {});
    KVFstm::GetInstance().ProcessEvent(KV_FSTM_EVENT_SERVER_DISCONNECTED_RECONNECT_OFF, nullptr);
    KVUtilInstanceIdFileClose(m_InstanceFile);
    m_InstanceFile = -1;
    // Ends exec in KVAppMain, which then runs Teardown.
    QCoreApplication::quit();
}

void App::OnSuspending() {
    KVLog(KV_LOG_TRACE, "App::OnSuspending\n");
}

void App::OnResuming() {
    KVLog(KV_LOG_TRACE, "App::OnResuming\n");
}

// Runs from KVAppMain and again from the destructor. Resetting m_Window makes the second pass skip
// the block, and the instance handle is already -1 by then.
void App::Teardown() {
    if (m_Window) {
        KVUiManager& ui = KVUiManager::GetInstance();
        // The shown page stops what it runs (discovery, the frame processor).
        if (QWidget* current = m_RootFrame != nullptr ? m_RootFrame->currentWidget() : nullptr) {
            for (int32_t i = 0; i < KV_UI_PAGE_COUNT; ++i) {
                KVUiPage* page = ui.PageGet(static_cast<KV_UI_PAGE>(i));
                if (page != nullptr && page->WidgetGet() == current)
                    page->OnClosing();
            }
        }
        KVNetClient::GetInstance().Shutdown();
        ui.Shutdown();
        m_RootFrame = nullptr;
        m_Window.reset();
    }
    KVUtilInstanceIdFileClose(m_InstanceFile);
    m_InstanceFile = -1;
}

KVAppSignalRoute::KVAppSignalRoute(App& app) {
    // Non-blocking ends so the drain loop stops at empty and the handler's write never blocks. On
    // failure no notifier or handler is installed.
    if (::pipe2(g_SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_Notifier = std::make_unique<QSocketNotifier>(g_SignalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_Notifier.get(), &QSocketNotifier::activated, &app, [&app] {
        char buffer[16];
        // Draining every byte turns several queued signals into one OnClosed per wake-up and stops
        // the notifier firing again for old bytes.
        while (::read(g_SignalPipe[0], buffer, sizeof(buffer)) > 0) {
        }
        app.OnClosed();
    });
    struct sigaction action {};
    action.sa_handler = &SignalToPipe;
    sigemptyset(&action.sa_mask);
    // Calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &m_PreviousInt);
    ::sigaction(SIGTERM, &action, &m_PreviousTerm);
}

// Handlers are restored before the pipe closes, so a late signal cannot write to a closed
// descriptor.
KVAppSignalRoute::~KVAppSignalRoute() {
    if (!m_Notifier)
        return;
    ::sigaction(SIGINT, &m_PreviousInt, nullptr);
    ::sigaction(SIGTERM, &m_PreviousTerm, nullptr);
    m_Notifier.reset();
    ::close(g_SignalPipe[0]);
    ::close(g_SignalPipe[1]);
    g_SignalPipe[0] = g_SignalPipe[1] = -1;
}

void KVAppIconThemeSetUp() {
    // The user's folders first, then the system's, as the desktop specifications order them.
    QStringList folders;
    const QString home = QDir::homePath();
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // XDG_DATA_HOME, or ~/.local/share when it is unset, then ~/.icons, then each XDG_DATA_DIRS
    // entry with its default list, each with /icons appended.
    folders << (dataHome.isEmpty() ? home + QStringLiteral("/.local/share")
                                   : QString::fromLocal8Bit(dataHome)) +
                   QStringLiteral("/icons");
    folders << home + QStringLiteral("/.icons");
    QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QByteArrayLiteral("/usr/local/share:/usr/share");
    for (const QByteArray& dir : dataDirs.split(':'))
        if (!dir.isEmpty())
            folders << QString::fromLocal8Bit(dir) + QStringLiteral("/icons");
    QStringList paths = QIcon::themeSearchPaths();
    // Only existing folders not already listed are added, after Qt's own paths.
    for (const QString& folder : folders)
        if (!paths.contains(folder) && QFileInfo(folder).isDir())
            paths << folder;
    QIcon::setThemeSearchPaths(paths);
    // Without a desktop theme, the fallback's variant that stands out on the palette's window colour.
    const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    const QString fallback = dark ? QStringLiteral("breeze-dark") : QStringLiteral("breeze");
    // The theme is replaced only when none is set or it is hicolor; the fallback is always set.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(fallback);
    QIcon::setFallbackThemeName(fallback);
}

int KVAppMain(int argc, char** argv) {
    // The OpenGL panel draws with OpenGL 3.3 core; the windows that compose it use the same format. A raster
    // panel's window makes no context, so the format changes nothing there.
    QSurfaceFormat::setDefaultFormat(KVSwapChainPanel::SurfaceFormat());
    QApplication application(argc, argv);
    // Quitting goes only through OnClosed, so closing the window does not end the loop by itself.
    QApplication::setQuitOnLastWindowClosed(false);
    KVAppIconThemeSetUp();

    App app;
    // Created after app, so it is destroyed first while its lambda still refers to a live app.
    KVAppSignalRoute signalRoute(app);
    if (!signalRoute.IsValid()) {
        std::fprintf(stderr, "korvantis: cannot set up signal handling: %s\n", std::strerror(errno));
        return 1;
    }

    // Stays 1 when launch fails; Teardown runs in either case.
    int code = 1;
    if (app.OnLaunched())
        code = QApplication::exec();
    app.Teardown();
    return code;
}
