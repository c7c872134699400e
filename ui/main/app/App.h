// The application object: the launch (sockets, instance id, window, pages, state machine), the close
// request, and the ordered teardown after the event loop, which Linux needs because nothing kills
// worker threads at exit.
#pragma once

#include <QObject>
#include <QWidget>

#include <csignal>
#include <memory>
#include <string>

class QSocketNotifier;
class QStackedWidget;

// UI thread, once the application exists: the icon theme, with the desktop's own when it has one, else
// breeze (breeze-dark on a dark palette), and the system's icon folders on the search path, which some
// platforms (the offscreen one) leave off.
void KVAppIconThemeSetUp();

// The main window; its close request is the application's.
class KVMainWindow : public QWidget {
    Q_OBJECT

public:
    explicit KVMainWindow(QWidget* parent = nullptr);

signals:
    void CloseRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
};

class App : public QObject {
    Q_OBJECT

public:
    App();
    ~App() override;

    // UI thread, once. False when the launch failed: the process then ends with an error and no window.
    bool OnLaunched();
    // The window's close request, also taken by SIGINT and SIGTERM. Runs once.
    void OnClosed();
    void OnSuspending();
    void OnResuming();
    // After the event loop, before the QApplication goes: closes the current page, joins every worker
    // and destroys the pages and the window.
    void Teardown();

    bool ClosedGet() const { return m_Closed; }
    KVMainWindow* WindowGet() const { return m_Window.get(); }
    QStackedWidget* RootFrameGet() const { return m_RootFrame; }
    const std::string& InstanceIdGet() const { return m_InstanceId; }

private:
    int m_InstanceFile = -1;
    std::string m_InstanceId;
    uint32_t m_InstanceNumber = 0;
    bool m_Closed = false;
    std::unique_ptr<KVMainWindow> m_Window;
    QStackedWidget* m_RootFrame = nullptr;
};

// Routes SIGINT and SIGTERM to the app's close request through a pipe, so the close runs on the UI
// thread like the window's own. One at a time; the previous handlers come back when it goes.
class KVAppSignalRoute {
public:
    explicit KVAppSignalRoute(App& app);
    ~KVAppSignalRoute();
    KVAppSignalRoute(const KVAppSignalRoute&) = delete;
    KVAppSignalRoute& operator=(const KVAppSignalRoute&) = delete;
    bool IsValid() const { return m_Notifier != nullptr; }

private:
    std::unique_ptr<QSocketNotifier> m_Notifier;
    struct sigaction m_PreviousInt {};
    struct sigaction m_PreviousTerm {};
};

// The whole program: QApplication, App, the signal route to the close request, the event loop and the
// teardown. Returns the process's exit code.
int KVAppMain(int argc, char** argv);
