// test-labels: ui net
#include "core/settings/KVAutoConnectIpList.h"
#include "core/settings/KVSettings.h"
#include "tests/ui/main/pages/KVPageConnectTestFixture.h"

#include <QPushButton>
#include <QThreadPool>

#include <cctype>
#include <unistd.h>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

class KVPageConnectAutoConnectTest : public KVPageConnectTest {
protected:
    // The list is a singleton, so it is emptied around every test to keep one test's targets out
    // of the next.
    void SetUp() override { KVAutoConnectIpList::GetInstance().Clear(); }
    void TearDown() override {
        KVPageConnectTest::TearDown();
        KVAutoConnectIpList::GetInstance().Clear();
    }

    // Fills the singleton list, writes it to the settings and empties it again. The page must then
    // read the targets back from the settings, not find them in memory.
    static void ListSave(const std::vector<std::string>& addresses) {
        KVAutoConnectIpList& list = KVAutoConnectIpList::GetInstance();
        list.Clear();
        for (const std::string& address : addresses)
            list.Add(address);
        KVSettings::AutoConnectIpAddresList(list);
        list.Clear();
    }

    // Null when the page has no waiting dialog open.
    KVDialogAutoConnect* Waiting() const { return m_Page->AutoConnectDialogGet(); }
    std::string WaitingText() const { return Waiting()->Elements().textBlockMessage->text().toStdString(); }
};

TEST_F(KVPageConnectAutoConnectTest, AddressListConnectsToTheFirstTargetThatAnswersOnTheFirstShowOnly) {
    KVSettings::AutoConnect(1);
    ListSave({"127.0.0.2", "127.0.0.1"});
    PageCreate(false);
    m_Page->OnNavigatedTo();
    ASSERT_NE(Waiting(), nullptr);
    EXPECT_TRUE(Waiting()->isVisible());
    EXPECT_EQ(WaitingText(), "Searching korvantis server(s) \n127.0.0.2\n127.0.0.1\n");
    EXPECT_TRUE(m_Page->AutoConnectArmedGet());
    EXPECT_TRUE(m_Page->DiscoveryRunningGet());

    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return !m_Events.Get().empty(); }));
    EXPECT_EQ(m_Events.Get(), (std::vector<KVUiConnectEvents::Event>{{1, kLoopback, ""}}));
    // Connecting closes the waiting dialog and disarms auto-connect.
    EXPECT_EQ(Waiting(), nullptr);
    EXPECT_FALSE(m_Page->AutoConnectArmedGet());
    const std::vector<KVDiscoveryEntry> targets = Targets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].IpAddress, 0x7F000002u);
    EXPECT_EQ(targets[1].IpAddress, kLoopback);
    // Every target gets the responder's port and no flags.
    for (const KVDiscoveryEntry& target : targets) {
        EXPECT_EQ(target.Port, m_Responder->Port());
        EXPECT_EQ(target.Flags, 0u);
    }
    // Each name follows its lookup.
    EXPECT_TRUE(KVUiTestApp::WaitUntil([&] { return Targets()[1].Name == "127.0.0.1"; }));

    // Shown again (after a disconnect): no dialog, no new targets, no event.
    m_Page->OnNavigatedFrom();
    m_Page->OnNavigatedTo();
    KVUiTestApp::Flush();
    EXPECT_EQ(Waiting(), nullptr);
    EXPECT_FALSE(m_Page->AutoConnectArmedGet());
    EXPECT_EQ(Targets().size(), 2u);
    EXPECT_EQ(m_Events.Get().size(), 1u);
    EXPECT_TRUE(KVUiMessagesTake().empty());
}

// Name lookups that hang (a dead name server) hold up nothing: every target of the list is armed at once
// and the server that answers is connected; the names follow when the lookups return. Meanwhile the
// application's own thread pool, which the program waits for when it ends, holds none of them.
TEST_F(KVPageConnectAutoConnectTest, HangingNameLookupsHoldUpNoTarget) {
    KVSettings::AutoConnect(1);
    ListSave({"127.0.0.3", "127.0.0.2", "127.0.0.1"});
    // Reverse lookups block, so no target can get its name until Release.
    m_Resolvers.ReverseHangSet(true);
    PageCreate(false);
    m_Page->OnNavigatedTo();
    ASSERT_TRUE(m_Resolvers.WaitForBlocked(1, 15000));
    // All three targets exist with empty names while a lookup is still blocked.
    const std::vector<KVDiscoveryEntry> targets = Targets();
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[2].IpAddress, kLoopback);
    for (const KVDiscoveryEntry& target : targets)
        EXPECT_EQ(target.Name, "");
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return !m_Events.Get().empty(); }));
    EXPECT_EQ(m_Events.Get(), (std::vector<KVUiConnectEvents::Event>{{1, kLoopback, ""}}));
    // A zero wait that succeeds means the global pool is idle, so the blocked lookups run
    // elsewhere.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(0));

    // Once released, each target's name becomes its reverse-lookup answer, in list order.
    m_Resolvers.Release();
    EXPECT_TRUE(KVUiTestApp::WaitUntil([&] {
        const std::vector<KVDiscoveryEntry> named = Targets();
        return named[0].Name == "127.0.0.3" && named[1].Name == "127.0.0.2" && named[2].Name == "127.0.0.1";
    }));
}

TEST_F(KVPageConnectAutoConnectTest, EmptyListWaitsUntilTheUserClosesTheDialog) {
    KVSettings::AutoConnect(1);
    ListSave({});
    PageCreate(true);
    m_Page->OnNavigatedTo();
    ASSERT_NE(Waiting(), nullptr);
    EXPECT_EQ(WaitingText(), "Searching korvantis server(s) \n");
    // A server answers the broadcast; it is no target.
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return Row("FakeServer") != nullptr; }));
    // A forced list-changed callback: a server found by broadcast is no target and leaves the
    // dialog open.
    m_Page->OnDiscoveryCallback(KV_MSG_DISCOVERY_LIST_CHANGED, 0, 0);
    ASSERT_NE(Waiting(), nullptr);
    EXPECT_TRUE(Waiting()->isVisible());
    // Closing the waiting dialog disarms auto-connect without any connect event.
    Waiting()->buttonClose->click();
    KVUiTestApp::Flush();
    EXPECT_EQ(Waiting(), nullptr);
    EXPECT_FALSE(m_Page->AutoConnectArmedGet());
    EXPECT_TRUE(m_Events.Get().empty());
}

TEST_F(KVPageConnectAutoConnectTest, AClosedWaitingDialogMeansNoAutoConnectLater) {
    KVSettings::AutoConnect(1);
    ListSave({"127.0.0.1"});
    // The responder starts with no answers, so nothing can be found before the dialog is closed.
    PageCreate(false, {});
    m_Page->OnNavigatedTo();
    ASSERT_NE(Waiting(), nullptr);
    Waiting()->buttonClose->click();
    EXPECT_FALSE(m_Page->AutoConnectArmedGet());
    m_Responder->SetAnswers({KVFakeDiscoveryAnswer()});
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return Row("FakeServer") != nullptr; }));
    // The server appears only after the close; being disarmed, the page does not connect.
    m_Page->OnDiscoveryCallback(KV_MSG_DISCOVERY_LIST_CHANGED, 0, 0);
    EXPECT_TRUE(m_Events.Get().empty());
    EXPECT_TRUE(KVUiMessagesTake().empty());
}

TEST_F(KVPageConnectAutoConnectTest, AnEncryptedServerIsRefusedAndEndsAutoConnect) {
    KVSettings::AutoConnect(1);
    ListSave({"127.0.0.1"});
    KVFakeDiscoveryAnswer locked;
    // An answer flagged as encrypted is refused with a message. That closes the waiting dialog and
    // ends auto-connect.
    locked.Flags = KV_SERVER_FLAG_ENCRYPTION;
    PageCreate(false, {locked});
    m_Page->OnNavigatedTo();
    ASSERT_NE(Waiting(), nullptr);
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return Waiting() == nullptr; }));
    EXPECT_FALSE(m_Page->AutoConnectArmedGet());
    EXPECT_EQ(KVUiMessagesTake(),
              (std::vector<KVUiMessage>{
                  {"Unable to connect", "Encrypted connection not supported yet (soon to come)"}}));
    EXPECT_TRUE(m_Events.Get().empty());
}

TEST_F(KVPageConnectAutoConnectTest, ATargetThatIsNoAddressIsListedButNeverConnects) {
    KVSettings::AutoConnect(1);
    ListSave({"server.invalid"});
    PageCreate(true);
    m_Page->OnNavigatedTo();
    ASSERT_NE(Waiting(), nullptr);
    EXPECT_EQ(WaitingText(), "Searching korvantis server(s) \nserver.invalid\n");
    ASSERT_TRUE(
        KVUiTestApp::WaitUntil([&] { return Targets().size() == 1 && Row("FakeServer") != nullptr; }));
    // A target that is no address stays listed with address 0 and no name, and the waiting dialog
    // remains open.
    EXPECT_EQ(Targets()[0].IpAddress, 0u);
    EXPECT_EQ(Targets()[0].Name, "");
    m_Page->OnDiscoveryCallback(KV_MSG_DISCOVERY_LIST_CHANGED, 0, 0);
    EXPECT_NE(Waiting(), nullptr);
    EXPECT_TRUE(m_Events.Get().empty());
}

TEST_F(KVPageConnectAutoConnectTest, HostNameIsResolvedFirstThenConnected) {
    // Mode 2 reads the host name instead of the address list.
    KVSettings::AutoConnect(2);
    KVSettings::AutoConnectHostName("display-host");
    m_Resolvers.NameAdd("display-host", "127.0.0.1");
    PageCreate(false);
    m_Page->OnNavigatedTo();
    ASSERT_NE(m_Page->ResolveHostDialogGet(), nullptr);
    EXPECT_EQ(m_Page->ResolveHostDialogGet()->Elements().textBlockMessage->text(),
              "Searching network name display-host");
    // Discovery waits for the name.
    EXPECT_FALSE(m_Page->DiscoveryRunningGet());
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return !m_Events.Get().empty(); }));
    EXPECT_EQ(m_Events.Get(), (std::vector<KVUiConnectEvents::Event>{{1, kLoopback, ""}}));
    EXPECT_EQ(m_Page->ResolveHostDialogGet(), nullptr);
    EXPECT_EQ(Waiting(), nullptr);
    EXPECT_TRUE(m_Page->DiscoveryRunningGet());
    ASSERT_EQ(Targets().size(), 1u);
    EXPECT_EQ(Targets()[0].IpAddress, kLoopback);
    EXPECT_EQ(Targets()[0].Port, m_Responder->Port());
}

TEST_F(KVPageConnectAutoConnectTest, AHostNameThatNeverResolvesIsCancelledAtOnce) {
    KVSettings::AutoConnect(2);
    KVSettings::AutoConnectHostName("dead-host");
    // The lookup hangs, so only Cancel can end the resolving dialog.
    m_Resolvers.NameHangSet("dead-host");
    PageCreate(true);
    m_Page->OnNavigatedTo();
    KVDialogResolveHost* resolving = m_Page->ResolveHostDialogGet();
    ASSERT_NE(resolving, nullptr);
    ASSERT_TRUE(m_Resolvers.WaitForBlocked(1, 15000));
    EXPECT_TRUE(resolving->isVisible());
    resolving->buttonCancel->click();
    KVUiTestApp::Flush();
    EXPECT_EQ(m_Page->ResolveHostDialogGet(), nullptr);
    EXPECT_EQ(Waiting(), nullptr);
    EXPECT_FALSE(m_Page->AutoConnectArmedGet());
    // Nothing is armed, and discovery starts as usual.
    EXPECT_TRUE(m_Page->DiscoveryRunningGet());
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return Row("FakeServer") != nullptr; }));
    EXPECT_TRUE(m_Events.Get().empty());
    EXPECT_TRUE(KVUiMessagesTake().empty());
}

TEST_F(KVPageConnectAutoConnectTest, AnEmptyOrLocalHostNameIsRefused) {
    char host[256] = {};
    // The buffer is zeroed and one byte shorter is passed, so the name always stays terminated.
    ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
    std::string local = host;
    // Swapping the case of every letter checks that the local name is recognised whatever its
    // case.
    for (char& c : local)
        c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c)
                                                                          : std::toupper(c));
    KVSettings::AutoConnect(2);
    struct Case {
        std::string host;
        const char* message;
    };
    const Case cases[] = {{"", "Empty host name"}, {local, "Invalid host name: Local host!"}};
    for (const Case& c : cases) {
        KVSettings::AutoConnectHostName(c.host);
        PageCreate(true);
        m_Page->OnNavigatedTo();
        EXPECT_EQ(KVUiMessagesTake(), (std::vector<KVUiMessage>{{"Auto - connect failed!", c.message}}));
        EXPECT_EQ(m_Page->ResolveHostDialogGet(), nullptr);
        EXPECT_EQ(Waiting(), nullptr);
        EXPECT_TRUE(m_Page->DiscoveryRunningGet());
        // Torn down inside the loop so the next case builds a fresh page.
        KVPageConnectTest::TearDown();
    }
}

TEST_F(KVPageConnectAutoConnectTest, OtherModesAndUnreadableValuesDoNothing) {
    for (const char* file :
         {R"({"AutoConnectType": 0})", R"({"AutoConnectType": 3})", R"({"AutoConnectType": 255})",
          R"({"AutoConnectType": -1})", R"({"AutoConnectType": "1"})", R"({"AutoConnectType": 1.5})"}) {
        m_Settings.WriteFile(std::string(file).insert(1, R"("AutomaticConnectIpList": "127.0.0.1|", )"));
        PageCreate(true);
        m_Page->OnNavigatedTo();
        KVUiTestApp::Flush();
        EXPECT_EQ(Waiting(), nullptr) << file;
        EXPECT_EQ(m_Page->ResolveHostDialogGet(), nullptr) << file;
        EXPECT_TRUE(Targets().empty()) << file;
        EXPECT_TRUE(m_Page->DiscoveryRunningGet()) << file;
        EXPECT_TRUE(KVUiMessagesTake().empty()) << file;
        KVPageConnectTest::TearDown();
    }
}

} // namespace
