// test-labels: ui
#include "support/KVTestLog.h"
#include "support/KVTestTempDir.h"
#include "support/KVTestWatchdog.h"
#include "support/KVUiTestApp.h"
#include "ui/main/widgets/KVDisplayRequest.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

// These are the name and object path at which the fake screen saver is registered on the test bus.
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

// A private session bus for one test, so no desktop's screen saver is ever touched.
class KVTestBus {
public:
    // Starts a dbus-daemon listening in a temporary directory; any failure leaves the address
    // empty, and the fixture turns that into a skip.
    KVTestBus() {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            return;
        const QString config = QString::fromStdString(m_Dir.Path()) + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // The config listens only in the temporary directory, uses EXTERNAL auth, and allows any
        // send, own or eavesdrop, so the fake can claim the screen saver name.
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=");
        file.write(m_Dir.Path().c_str());
        file.write("</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                   "eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        // --print-address=1 makes the daemon write its bus address as a line on stdout, which is
        // read below.
        m_Daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        // Waits until a whole line is buffered, or until 10 s pass with no new output.
        while (m_Daemon.waitForReadyRead(10000) && !m_Daemon.canReadLine()) {
        }
        if (m_Daemon.canReadLine())
            m_Address = QString::fromUtf8(m_Daemon.readLine()).trimmed();
    }
    // Kills the daemon and waits for it, so it does not outlive the test.
    ~KVTestBus() {
        m_Daemon.kill();
        m_Daemon.waitForFinished(10000);
    }

    // Empty when no bus could be started.
    const QString& Address() const { return m_Address; }

private:
    // Declared before the daemon, so the directory exists when the config is written and is
    // destroyed after the daemon.
    KVTestTempDir m_Dir;
    QProcess m_Daemon;
    QString m_Address;
};

// The screen saver's two calls, counted; Inhibit replies can be held back to come late.
class KVFakeScreenSaver : public QDBusVirtualObject {
public:
    // Inhibit records the application name and queues the message, replying at once unless
    // HoldReplies is set; UnInhibit records the cookie and sends an empty reply. Any other member
    // returns false, leaving the message unhandled, and the lock guards against concurrent calls.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (message.member() == QLatin1String("Inhibit")) {
            Inhibits.push_back(message.arguments().value(0).toString());
            m_Held.push_back(message);
            if (!HoldReplies)
                PrivateReplyAll(connection);
        } else if (message.member() == QLatin1String("UnInhibit")) {
            UnInhibits.push_back(message.arguments().value(0).toUInt());
            connection.send(message.createReply());
        } else {
            return false;
        }
        return true;
    }
    QString introspect(const QString&) const override { return QString(); }

    // Sends every held Inhibit reply now, handing out cookies in arrival order.
    void ReplyHeld(const QDBusConnection& connection) {
        std::lock_guard<std::mutex> lock(m_Lock);
        PrivateReplyAll(connection);
    }
    // This and UnInhibitCookies copy under the lock, since handleMessage appends concurrently.
    size_t InhibitCount() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return Inhibits.size();
    }
    std::vector<uint32_t> UnInhibitCookies() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return UnInhibits;
    }

    bool HoldReplies = false;
    // The first cookie is 4711 and each reply takes the next, so two replies carry 4711 and 4712.
    uint32_t NextCookie = 4711;
    std::vector<QString> Inhibits;    // the application names
    std::vector<uint32_t> UnInhibits; // the cookies

private:
    // The caller holds m_Lock; the list is cleared afterwards so no message is answered twice.
    void PrivateReplyAll(const QDBusConnection& connection) {
        for (const QDBusMessage& held : m_Held)
            connection.send(held.createReply(QVariant::fromValue(NextCookie++)));
        m_Held.clear();
    }

    mutable std::mutex m_Lock;
    std::vector<QDBusMessage> m_Held;
};

// Each test gets its own daemon plus a named connection that acts as the screen saver; without
// dbus-daemon the test is skipped.
class KVDisplayRequestBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (m_Bus.Address().isEmpty())
            GTEST_SKIP() << "dbus-daemon is not available";
        m_Connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_Bus.Address(), QStringLiteral("fake screen saver")));
        ASSERT_TRUE(m_Connection->isConnected());
    }
    // The handle is released before the named connection is closed.
    void TearDown() override {
        m_Connection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake screen saver"));
    }

    // Claims the service name and registers the fake at its path; tests call this when they
    // choose, so one can first run with no screen saver present.
    void Serve() {
        ASSERT_TRUE(m_Connection->registerService(kService));
        ASSERT_TRUE(m_Connection->registerVirtualObject(kPath, &m_Saver));
    }

    KVTestBus m_Bus;
    std::unique_ptr<QDBusConnection> m_Connection;
    KVFakeScreenSaver m_Saver;
};

// Two active requests share a single Inhibit, and UnInhibit with its cookie goes out only when the
// last one is released; destroying an active request also releases it.
TEST_F(KVDisplayRequestBusTest, OneInhibitForTheActiveRequestsAndItsCookieBackAfterTheLastRelease) {
    Serve();
    auto request = KVDisplayRequest::CreateOnBus(m_Bus.Address());
    request->RequestActive();
    request->RequestActive();
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Saver.InhibitCount() == 1; }));
    request->RequestRelease();
    KVUiTestApp::Flush();
    EXPECT_TRUE(m_Saver.UnInhibitCookies().empty()) << "one request is still active";
    request->RequestRelease();
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return !m_Saver.UnInhibitCookies().empty(); }));
    // The cookie from the first reply, 4711, is the one handed back.
    EXPECT_EQ(m_Saver.UnInhibitCookies(), std::vector<uint32_t>{4711});

    // A release with none active is ignored: the next request inhibits again.
    request->RequestRelease();
    request->RequestActive();
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Saver.InhibitCount() == 2; }));
    request.reset(); // an active request ends with its object
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Saver.UnInhibitCookies().size() == 2; }));
    // The second Inhibit received 4712, which is returned when the request is destroyed.
    EXPECT_EQ(m_Saver.UnInhibitCookies(), (std::vector<uint32_t>{4711, 4712}));
    EXPECT_EQ(m_Saver.Inhibits, (std::vector<QString>{"korvantis", "korvantis"}));
}

// With replies held, a request released or destroyed before its cookie arrives must still
// UnInhibit with that cookie once it comes.
TEST_F(KVDisplayRequestBusTest, ACookieThatComesAfterTheReleaseIsGivenBack) {
    Serve();
    m_Saver.HoldReplies = true;
    for (const char* how : {"released", "destroyed"}) {
        const size_t before = m_Saver.UnInhibitCookies().size();
        auto request = KVDisplayRequest::CreateOnBus(m_Bus.Address());
        request->RequestActive();
        ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Saver.InhibitCount() == before + 1; })) << how;
        if (std::string(how) == "released")
            request->RequestRelease();
        else
            request.reset();
        KVUiTestApp::Flush();
        EXPECT_EQ(m_Saver.UnInhibitCookies().size(), before) << how << ": no cookie yet";
        // This is read before ReplyHeld, which assigns it to the single held Inhibit.
        const uint32_t cookie = m_Saver.NextCookie;
        m_Saver.ReplyHeld(*m_Connection);
        ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Saver.UnInhibitCookies().size() == before + 1; }))
            << how;
        EXPECT_EQ(m_Saver.UnInhibitCookies().back(), cookie) << how;
    }
}

// Calls to a bus with no screen saver must not block and must log the failure at most once; a
// request made after the service appears inhibits normally.
TEST_F(KVDisplayRequestBusTest, WithoutAScreenSaverNothingHappensAndItIsLoggedOnceAtMost) {
    KVTestLog log;
    {
        KVTestWatchdog watchdog("requests on a bus without the service", 30000);
        auto request = KVDisplayRequest::CreateOnBus(m_Bus.Address());
        for (int round = 0; round < 3; ++round) {
            request->RequestActive();
            KVUiTestApp::Flush();
            request->RequestRelease();
        }
        // The error replies come back and change nothing.
        KVUiTestApp::Flush();
    }
    // Once the service appears, requests inhibit.
    Serve();
    // A fresh request after Serve shows that earlier failures do not stop later requests.
    auto request = KVDisplayRequest::CreateOnBus(m_Bus.Address());
    request->RequestActive();
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Saver.InhibitCount() == 1; }));
    // The count covers the whole test, including the request made after serving.
    int lines = 0;
    for (const std::string& m : log.Messages())
        lines += m.find("screen saver cannot be inhibited") != std::string::npos;
    EXPECT_LE(lines, 1);
}

// Covers both the default session bus and an explicit address that does not exist; unbalanced
// calls must neither hang nor log more than once.
TEST(KVDisplayRequest, WithoutASessionBusRequestsDoNothingAndDoNotHang) {
    // Pointed at nothing rather than unset, so a developer's own session bus is never found instead.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvantis-test-bus");
    KVTestLog log;
    KVTestWatchdog watchdog("requests without a session bus", 30000);
    std::unique_ptr<KVDisplayRequest> requests[] = {
        KVDisplayRequest::Create(),
        KVDisplayRequest::CreateOnBus(QStringLiteral("unix:path=/nonexistent/other"))};
    // Each round activates twice and releases three times, so the extra release finds none active.
    for (auto& request : requests) {
        for (int round = 0; round < 2; ++round) {
            request->RequestActive();
            request->RequestActive();
            request->RequestRelease();
            request->RequestRelease();
            request->RequestRelease();
        }
        KVUiTestApp::Flush();
    }
    int lines = 0;
    for (const std::string& m : log.Messages())
        lines += m.find("screen saver cannot be inhibited") != std::string::npos;
    EXPECT_LE(lines, 1);
}

} // namespace
