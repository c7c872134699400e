// test-labels: ui e2e
// The application as a person starts and stops it: the real program in a child process, and the launch
// and close in this process where the test must drive a connection.
#include "core/fstm/KVFstm.h"
#include "core/session/KVConnectParameter.h"
#include "core/session/KVNetClient.h"
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiManager.h"
#include "core/util/KVUtilInstanceId.h"
#include "support/KVTestAppSurroundings.h"
#include "support/KVTestTempDir.h"
#include "support/KVTestTime.h"
#include "support/KVUiTestApp.h"
#include "ui/main/app/App.h"

#include <QIcon>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kWaitMs = 15000;

template <typename F>
bool WaitUntil(F done, int timeoutMs = kWaitMs) {
    return KVUiTestApp::WaitUntil(done, timeoutMs);
}

// True while another open file holds the instance file's lock.
bool InstanceHeld(const std::string& folder, int number) {
    const std::string path = folder + "/korvantis/Instance_" + std::to_string(number);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// The client shows the connect page, whose discovery broadcasts on every adapter: it runs in a network
// namespace of its own, which has a loopback adapter only (and that one down), so nothing leaves it.
constexpr const char* kUnshare = "/usr/bin/unshare";

bool PrivateNetworkAvailable() {
    static const bool available = [] {
        pid_t pid = -1;
        char* argv[] = {const_cast<char*>(kUnshare), const_cast<char*>("-rn"), const_cast<char*>("true"),
                        nullptr};
        if (posix_spawn(&pid, kUnshare, nullptr, nullptr, argv, environ) != 0)
            return false;
        int status = 0;
        return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return available;
}

// The client program with its own data and settings folders and stderr in a file.
class Client {
public:
    Client(const std::string& dataHome, const std::string& configHome, const std::string& errFile) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("XDG_DATA_HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
                entry.rfind("QT_QPA_PLATFORM=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("XDG_DATA_HOME=" + dataHome);
        env.push_back("XDG_CONFIG_HOME=" + configHome);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // unshare execs the client in place: the pid and the signals are the client's.
        char* argv[] = {const_cast<char*>(kUnshare), const_cast<char*>("-rn"),
                        const_cast<char*>(KV_APP_BINARY), nullptr};
        if (posix_spawn(&m_Pid, kUnshare, &actions, nullptr, argv, envp.data()) != 0)
            m_Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Client() {
        if (m_Pid > 0 && !m_Exited) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }
    bool Started() const { return m_Pid > 0; }
    void Signal(int signal) const { ::kill(m_Pid, signal); }
    // The exit status, or -1 when it did not end in time (it is then killed).
    int WaitExit(int timeoutMs) {
        int status = 0;
        if (!KVTestPollUntil([&] { return ::waitpid(m_Pid, &status, WNOHANG) != 0; }, timeoutMs, 5))
            return -1;
        m_Exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_Pid = -1;
    bool m_Exited = false;
};

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Under a platform that leaves the system's icon folders off the search path (the offscreen one the tests
// run on), the theme's icons still come: no blank buttons.
TEST(KVAppIcons, ThemeIconsAreFoundOnEveryPlatform) {
    KVAppIconThemeSetUp();
    EXPECT_TRUE(QIcon::themeSearchPaths().contains(QStringLiteral("/usr/share/icons")))
        << QIcon::themeSearchPaths().join(' ').toStdString();
    for (const char* name : {"network-disconnect", "application-menu", "list-add"})
        EXPECT_FALSE(QIcon::fromTheme(QString::fromLatin1(name)).isNull()) << name;
}

TEST(KVAppProcess, TwoCopiesClaimTwoInstancesAndEachEndsCleanlyOnItsSignal) {
    if (!PrivateNetworkAvailable())
        GTEST_SKIP()
            << "no private network namespace here; the client would broadcast on this machine's adapters";
    KVTestTempDir home;
    const std::string data = home.Path() + "/data";
    const std::string config = home.Path() + "/config";
    Client first(data, config, home.Path() + "/first.err");
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitUntil([&] { return InstanceHeld(data, 0); }));
    Client second(data, config, home.Path() + "/second.err");
    ASSERT_TRUE(WaitUntil([&] { return InstanceHeld(data, 1); }));

    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(kWaitMs), 0) << FileText(home.Path() + "/first.err");
    EXPECT_FALSE(InstanceHeld(data, 0));
    EXPECT_TRUE(InstanceHeld(data, 1));

    second.Signal(SIGINT);
    EXPECT_EQ(second.WaitExit(kWaitMs), 0) << FileText(home.Path() + "/second.err");
    EXPECT_FALSE(InstanceHeld(data, 1));
}

TEST(KVAppProcess, LaunchWithoutAnInstanceFileEndsWithAnError) {
    if (!PrivateNetworkAvailable())
        GTEST_SKIP()
            << "no private network namespace here; the client would broadcast on this machine's adapters";
    KVTestTempDir home;
    // A file where the data folder should be: no instance file can be made.
    const std::string data = home.Path() + "/data";
    std::ofstream(data) << "not a folder";
    Client client(data, home.Path() + "/config", home.Path() + "/client.err");
    ASSERT_TRUE(client.Started());
    const int code = client.WaitExit(kWaitMs);
    EXPECT_NE(code, -1) << "the client hung";
    EXPECT_NE(code, 0);
    EXPECT_NE(FileText(home.Path() + "/client.err").find("cannot claim an instance file"), std::string::npos);
}

// In this process: the launch, a connection to a server, and SIGTERM taking the window's close path.
TEST(KVAppLaunch, FirstPageDisconnectedThenSigtermClosesTheLinkAndReleasesEverything) {
    KVTestAppSurroundings surroundings;
    // The connect page's discovery stays on loopback, aimed at a port that answers nothing.
    surroundings.Responder().SetAnswers({});
    ASSERT_TRUE(surroundings.Start());
    KVFakeServer& server = surroundings.Server();

    // Left by a run that ended while audio streamed; it would keep audio off for good.
    KVSettings::AudioStreamingIsActive(true);

    App app;
    KVAppSignalRoute route(app);
    ASSERT_TRUE(route.IsValid());
    ASSERT_TRUE(app.OnLaunched());
    KVUiTestApp::Flush();
    EXPECT_FALSE(KVSettings::AudioStreamingIsActiveGet());
    EXPECT_NE(KVNetClient::GetInstance().AudioOutputGet(), nullptr);

    KVUiManager& ui = KVUiManager::GetInstance();
    ASSERT_NE(app.RootFrameGet(), nullptr);
    EXPECT_EQ(app.RootFrameGet()->currentWidget(), ui.PageGet(KV_UI_PAGE_CONNECT)->WidgetGet());
    EXPECT_EQ(KVFstm::GetInstance().StateGet(), KV_FSTM_STATE_DISCONNECTED);
    EXPECT_GE(app.WindowGet()->minimumWidth(), 500);
    EXPECT_GE(app.WindowGet()->minimumHeight(), 500);
    EXPECT_GT(app.WindowGet()->width(), 500);
    EXPECT_TRUE(InstanceHeld(KVUtilInstanceIdFolder() + "/..", 0) ||
                InstanceHeld(KVUtilInstanceIdFolder() + "/..", 1));

    KVConnectParameter parameter{0x7F000001, ""};
    KVFstm::GetInstance().ProcessEvent(KV_FSTM_EVENT_MENU_CONNECT_SERVER, &parameter);
    std::shared_ptr<KVFakeConnection> link = server.WaitForConnection(kWaitMs);
    ASSERT_TRUE(link);
    // The connect request leaves from the UI thread, which must keep running meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return link->PacketCount(0) == 1; }));
    ASSERT_TRUE(link->SendVisibility(0));
    ASSERT_TRUE(WaitUntil([] {
        return KVFstm::GetInstance().StateGet() == KV_FSTM_STATE_CONNECTED_DISPLAY_OFF;
    })) << KVFstm::GetInstance().StateGet();
    EXPECT_EQ(app.RootFrameGet()->currentWidget(), ui.PageGet(KV_UI_PAGE_TEXT)->WidgetGet());

    ::raise(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return app.ClosedGet(); }));
    EXPECT_TRUE(WaitUntil([&] { return link->PeerClosed(); }));
    // The link's end, reported after the close, starts no reconnect (the UI thread keeps running a while
    // to take the report).
    WaitUntil([] { return false; }, 500);
    EXPECT_FALSE(server.WaitForConnection(100));
    EXPECT_EQ(KVFstm::GetInstance().StateGet(), KV_FSTM_STATE_DISCONNECTED);
    app.Teardown();
    EXPECT_EQ(app.WindowGet(), nullptr);
    EXPECT_FALSE(InstanceHeld(KVUtilInstanceIdFolder() + "/..", 0));
}

} // namespace
