// test-labels: ui
#include "support/KVTestAdapters.h"
#include "support/KVTestResolvers.h"
#include "tests/ui/main/KVUiTestManager.h"
#include "ui/main/dialogs/KVDialogIpAddressInput.h"
#include "ui/main/widgets/KVLookupPool.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

#include <netdb.h>

namespace {

// Checks the add-server dialog against injected name resolvers and a single injected adapter, so
// answers and "this machine" are fixed. The fixture registers three names and opens a dialog in
// SetUp. Open replaces the dialog and its finished-signal spy for each case. Tests enter text
// under the address or host-name choice, start the check and wait for the dialog to finish. They
// then read the accepted address or the error message, including after a cancel or destruction
// during a hanging lookup. TearDown destroys the dialog before releasing any hanging lookup and
// waiting for the pool, so no lookup outlives the test.
class KVDialogIpAddressInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Resolvers.NameAdd("server1", "192.0.2.7");
        m_Resolvers.NameAdd("myself", "10.9.0.1");
        m_Resolvers.NameAdd("nowhere", "0.0.0.0");
        Open();
    }
    void TearDown() override {
        // Dialog first, then release: a lookup freed by Release finds no dialog to report to. The
        // wait of up to 15 s lets it end before the next test, and the leftover messages are
        // drained.
        m_Dialog.reset();
        m_Resolvers.Release();
        KVLookupPoolGet()->waitForDone(15000);
        KVUiMessagesTake();
    }

    // Assigning new pointers destroys the previous dialog and spy, so each case starts from a
    // finished count of zero.
    void Open() {
        m_Dialog = std::make_unique<KVDialogIpAddressInput>(KVUiTestManager::FrameGet());
        m_Finished = std::make_unique<QSignalSpy>(m_Dialog.get(), &QDialog::finished);
        m_Dialog->open();
    }

    // The address flag picks the radio button, which decides how the text is judged.
    void Enter(const QString& text, bool address) {
        (address ? m_Dialog->Elements().radioButtonIpAddress : m_Dialog->Elements().radioButtonHostName)
            ->setChecked(true);
        m_Dialog->Elements().textBoxAddress->setText(text);
    }

    // One address of this machine's (injected) adapters.
    KVTestAdapters m_Adapters{{KVTestAdapter("eth0", "10.9.0.1", 24)}};
    KVTestResolvers m_Resolvers;
    std::unique_ptr<KVDialogIpAddressInput> m_Dialog;
    std::unique_ptr<QSignalSpy> m_Finished;
};

TEST_F(KVDialogIpAddressInputTest, EveryCheckClosesTheDialog) {
    struct Case {
        const char* entry;
        bool address;         // the address choice, else the host-name choice
        const char* accepted; // null: refused
        const char* message;  // null: none
    };
    const Case cases[] = {
        {" 192. 168. 0. 10 ", true, "192.168.0.10", nullptr},
        {"192.168.001.20", true, "192.168.001.20", nullptr},
        {"127.0.0.1", true, "127.0.0.1", nullptr},
        {"192.168.0", true, nullptr, "Invalid address!"},
        {"", true, nullptr, "Invalid address!"},
        {"0.0.0.0", true, nullptr, "Invalid address!"},
        {"server1", true, nullptr, "Invalid address!"},
        {"10.9.0.1", true, nullptr, "Invalid address: Local host!"},
        {"server 1", false, "192.0.2.7", nullptr},
        {"nohost", false, nullptr, "Invalid address!"},
        {"myself", false, nullptr, "Invalid address: Local host!"},
        {"nowhere", false, nullptr, "Invalid address!"},
    };
    for (const Case& c : cases) {
        Open();
        Enter(QString::fromUtf8(c.entry), c.address);
        m_Dialog->buttonAdd->click();
        // Busy until the check's end reaches the UI thread; Cancel stays usable.
        EXPECT_TRUE(m_Dialog->CheckRunningGet()) << c.entry;
        EXPECT_FALSE(m_Dialog->buttonAdd->isEnabled()) << c.entry;
        EXPECT_FALSE(m_Dialog->Elements().textBoxAddress->isEnabled()) << c.entry;
        EXPECT_TRUE(m_Dialog->Elements().progressRing->isVisibleTo(m_Dialog.get())) << c.entry;
        EXPECT_TRUE(m_Dialog->buttonCancel->isEnabled()) << c.entry;

        ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Finished->count() == 1; })) << c.entry;
        EXPECT_FALSE(m_Dialog->isVisible()) << c.entry;
        // The finished result is 0 in every case, accepted ones included, so the outcome can only
        // be read through IpAddressValid.
        EXPECT_EQ(m_Finished->at(0).at(0).toInt(), 0) << c.entry;
        EXPECT_FALSE(m_Dialog->Elements().progressRing->isVisibleTo(m_Dialog.get())) << c.entry;
        EXPECT_EQ(m_Dialog->IpAddressValid(), c.accepted != nullptr) << c.entry;
        if (c.accepted != nullptr)
            EXPECT_EQ(m_Dialog->IpAddress().toStdString(), c.accepted) << c.entry;
        else
            EXPECT_THROW((void)m_Dialog->IpAddress(), std::bad_optional_access) << c.entry;
        std::vector<KVUiMessage> want;
        if (c.message != nullptr)
            want.push_back({"Error", c.message});
        EXPECT_EQ(KVUiMessagesTake(), want) << c.entry;
    }
}

// Where no name server answers (an isolated network, a direct cable) reverse lookups fail at once with
// EAI_AGAIN, or hang until they time out: an address is judged by its text alone, and the check waits for
// no lookup.
TEST_F(KVDialogIpAddressInputTest, AnAddressIsJudgedByItsTextWhateverTheReverseLookupDoes) {
    // A failure of 0 means the reverse lookup hangs rather than failing.
    struct Lookup {
        const char* name;
        int failure; // 0: hangs
    };
    const Lookup lookups[] = {
        {"EAI_AGAIN", EAI_AGAIN}, {"EAI_FAIL", EAI_FAIL}, {"EAI_NONAME", EAI_NONAME}, {"hanging", 0}};
    struct Case {
        const char* entry;
        const char* accepted; // null: refused
        const char* message;  // null: none
    };
    const Case cases[] = {
        {"10.9.0.77", "10.9.0.77", nullptr},
        {"010.009.000.077", "010.009.000.077", nullptr},
        {"10.9.0.1", nullptr, "Invalid address: Local host!"},
        {"10.9.0", nullptr, "Invalid address!"},
    };
    for (const Lookup& lookup : lookups) {
        m_Resolvers.ReverseFailureSet(lookup.failure);
        m_Resolvers.ReverseHangSet(lookup.failure == 0);
        for (const Case& c : cases) {
            Open();
            Enter(c.entry, true);
            // Return in the address box starts the check just as the Add button does.
            QTest::keyClick(m_Dialog->Elements().textBoxAddress, Qt::Key_Return);
            ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return m_Finished->count() == 1; }))
                << lookup.name << " " << c.entry;
            EXPECT_EQ(m_Dialog->IpAddressValid(), c.accepted != nullptr) << lookup.name << " " << c.entry;
            // Guarded so that a wrong validity result is reported once, not followed by an
            // exception from IpAddress.
            if (c.accepted != nullptr && m_Dialog->IpAddressValid()) {
                EXPECT_EQ(m_Dialog->IpAddress().toStdString(), c.accepted) << lookup.name;
            }
            std::vector<KVUiMessage> want;
            if (c.message != nullptr)
                want.push_back({"Error", c.message});
            EXPECT_EQ(KVUiMessagesTake(), want) << lookup.name << " " << c.entry;
        }
    }
}

TEST_F(KVDialogIpAddressInputTest, CancelDropsTheResultOfACheckStillRunning) {
    // The forward lookup of "slow" blocks until Release.
    m_Resolvers.NameHangSet("slow");
    Enter("slow", false);
    m_Dialog->buttonAdd->click();
    // Waits until the lookup is really blocked, so the cancel lands while it is running.
    ASSERT_TRUE(m_Resolvers.WaitForBlocked(1, 15000));
    // The window goes on while the lookup hangs: the cancel closes the dialog at once.
    m_Dialog->buttonCancel->click();
    EXPECT_EQ(m_Finished->count(), 1);
    EXPECT_FALSE(m_Dialog->isVisible());
    // The name then resolves: too late.
    m_Resolvers.NameAdd("slow", "192.0.2.8");
    m_Resolvers.Release();
    ASSERT_TRUE(KVLookupPoolGet()->waitForDone(15000));
    KVUiTestApp::Flush();
    EXPECT_FALSE(m_Dialog->IpAddressValid());
    EXPECT_EQ(m_Finished->count(), 1);
    // Exactly one forward call: the cancel started no retry.
    EXPECT_EQ(m_Resolvers.ForwardCallsGet("slow"), 1);
    EXPECT_TRUE(KVUiMessagesTake().empty());
}

TEST_F(KVDialogIpAddressInputTest, EscapeCancelsAndAFailureAfterTheDialogWentShowsNothing) {
    m_Resolvers.NameHangSet("slow");
    Enter("slow", false);
    m_Dialog->buttonAdd->click();
    ASSERT_TRUE(m_Resolvers.WaitForBlocked(1, 15000));
    // Escape is sent to the dialog itself, not to the address box.
    QTest::keyClick(m_Dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(m_Finished->count(), 1);
    // The caller drops the dialog before the lookup returns, and it then fails.
    m_Dialog.reset();
    m_Resolvers.Release();
    ASSERT_TRUE(KVLookupPoolGet()->waitForDone(15000));
    EXPECT_TRUE(KVUiMessagesTake().empty());
}

TEST(KVDialogIpAddressInputReal, LocalhostResolvesToLoopbackAndIsAccepted) {
    KVDialogIpAddressInput dialog(KVUiTestManager::FrameGet());
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.open();
    dialog.Elements().radioButtonHostName->setChecked(true);
    dialog.Elements().textBoxAddress->setText("localhost");
    QTest::keyClick(dialog.Elements().textBoxAddress, Qt::Key_Return);
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return finished.count() == 1; }));
    ASSERT_TRUE(dialog.IpAddressValid());
    EXPECT_EQ(dialog.IpAddress(), "127.0.0.1");
    EXPECT_EQ(dialog.windowTitle(), "Add server manually");
    EXPECT_TRUE(KVUiMessagesTake().empty());
}

} // namespace
