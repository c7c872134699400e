// test-labels: ui
#include "support/KVTestLog.h"
#include "support/KVTestResolvers.h"
#include "tests/ui/main/KVUiTestManager.h"
#include "ui/main/dialogs/KVDialogAutoConnect.h"
#include "ui/main/dialogs/KVDialogResolveHost.h"
#include "ui/main/widgets/KVLookupPool.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks the host-name resolving dialog and the auto-connect waiting dialog against injected
// resolvers. The resolve dialog starts its lookup when opened, retries a failing name and closes
// itself once the name resolves. Cancel closes it at once and ends the retries. The auto-connect
// dialog lists its targets one per line and closes through its button, logging its destructor.
TEST(KVDialogResolveHost, ClosesItselfOnceTheNameResolves) {
    KVTestResolvers resolvers;
    resolvers.NameAdd("office-pc", "192.0.2.7");
    KVDialogResolveHost dialog("office-pc", KVUiTestManager::FrameGet());
    EXPECT_EQ(dialog.windowTitle(), "Hostname resolution");
    EXPECT_EQ(dialog.Elements().textBlockMessage->text(), "Searching network name office-pc");
    EXPECT_FALSE(dialog.IpAddressValid());
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.open();
    EXPECT_TRUE(dialog.Elements().progressRing->isVisible());
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_TRUE(dialog.IpAddressValid());
    EXPECT_EQ(dialog.IpAddress(), "192.0.2.7");
    // One forward call: a name that resolves at once is looked up only once.
    EXPECT_EQ(resolvers.ForwardCallsGet("office-pc"), 1);
}

TEST(KVDialogResolveHost, RetriesAFailingNameUntilItResolves) {
    KVTestResolvers resolvers;
    KVDialogResolveHost dialog("late-pc", KVUiTestManager::FrameGet());
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.open();
    // One failed attempt (the lookup itself tries twice), then the name appears.
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return resolvers.ForwardCallsGet("late-pc") >= 2; }));
    // A failed attempt does not finish the dialog; it keeps retrying.
    EXPECT_EQ(finished.count(), 0);
    resolvers.NameAdd("late-pc", "192.0.2.9");
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return finished.count() == 1; }));
    ASSERT_TRUE(dialog.IpAddressValid());
    EXPECT_EQ(dialog.IpAddress(), "192.0.2.9");
}

TEST(KVDialogResolveHost, CancelWhileTheLookupHangsClosesAtOnceAndEndsTheRetries) {
    KVTestResolvers resolvers;
    resolvers.NameHangSet("dead-dns");
    KVTestLog log;
    auto dialog = std::make_unique<KVDialogResolveHost>("dead-dns", KVUiTestManager::FrameGet());
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    dialog->open();
    ASSERT_TRUE(resolvers.WaitForBlocked(1, 15000));
    dialog->buttonCancel->click();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->IpAddressValid());
    dialog.reset();
    // The destructor's log line shows the dialog is gone although its lookup still hangs.
    EXPECT_TRUE(log.Contains(" ~KVDialogResolveHost()!\n"));
    // Released, the hanging lookup fails; the lookup's own second try is the last one.
    resolvers.Release();
    ASSERT_TRUE(KVLookupPoolGet()->waitForDone(15000));
    // Two calls are the hung attempt's two tries; no retry starts after the cancel.
    EXPECT_EQ(resolvers.ForwardCallsGet("dead-dns"), 2);
}

TEST(KVDialogAutoConnect, ListsTheTargetsAndItsButtonClosesIt) {
    struct Case {
        QStringList targets;
        const char* text;
    };
    // With no targets only the heading line remains. Targets are shown verbatim, even text that is
    // no address.
    const Case cases[] = {
        {{}, "Searching korvantis server(s) \n"},
        {{"192.168.0.10", "192.168.0.11"}, "Searching korvantis server(s) \n192.168.0.10\n192.168.0.11\n"},
        {{"not an address"}, "Searching korvantis server(s) \nnot an address\n"},
    };
    for (const Case& c : cases) {
        KVTestLog log;
        auto dialog = std::make_unique<KVDialogAutoConnect>(c.targets, KVUiTestManager::FrameGet());
        EXPECT_EQ(dialog->Elements().textBlockMessage->text().toStdString(), c.text);
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        dialog->open();
        dialog->buttonClose->click();
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(dialog->isVisible());
        dialog.reset();
        // The destructor's line is the only thing the dialog logs.
        EXPECT_EQ(log.Messages(), std::vector<std::string>{"KVDialogAutoConnect::~KVDialogAutoConnect\n"});
    }
}

} // namespace
