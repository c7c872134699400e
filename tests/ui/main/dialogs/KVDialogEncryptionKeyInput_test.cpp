// test-labels: ui
#include "support/KVTestFreedBlocks.h"
#include "support/KVTestLog.h"
#include "tests/ui/main/KVUiTestManager.h"
#include "ui/main/dialogs/KVDialogEncryptionKeyInput.h"
#include "ui/main/widgets/KVLookupPool.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace {

// Checks the password dialog's key input end to end: each case types an entry, presses Connect and
// waits for the dialog to finish. It then reads whether the key was accepted, its normalised form,
// the error shown and that neither the entry nor the key reached the log. KVPoolHold parks the
// lookup pool's only thread, so a check queued by Connect stays waiting until the test releases
// it. That lets a later test cancel before the check runs. Other tests cover the three ways to
// cancel and that deleted characters are wiped before their memory is freed.
TEST(KVDialogEncryptionKeyInput, EntriesAreNormalisedAndChecked) {
    struct Case {
        const char* entry;
        const char* accepted; // null: refused with the message
    };
    // Accepted entries lose their spaces and are upper-cased: "12 ab" gives "12AB". The
    // eight-character "abcdef12" passes but nine digits are refused, as are an empty entry, a
    // non-hex letter, a dash and a non-ASCII character.
    const Case cases[] = {
        {"12 ab", "12AB"},
        {"abcdef12", "ABCDEF12"},
        {" 0 ", "0"},
        {"", nullptr},
        {"123456789", nullptr},
        {"12G4", nullptr},
        {"12-4", nullptr},
        {"\xC3\xA4"
         "1",
         nullptr},
    };
    for (const Case& c : cases) {
        // Made before the dialog so it captures everything the case writes, from construction to
        // destruction.
        KVTestLog log;
        // A fresh dialog for each case, so the disabled controls and stored key of one case cannot
        // carry into the next.
        KVDialogEncryptionKeyInput dialog(KVUiTestManager::FrameGet());
        EXPECT_EQ(dialog.windowTitle(), "Password Input");
        EXPECT_EQ(dialog.Elements().passwordBoxKey->echoMode(), QLineEdit::Password);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.open();
        dialog.Elements().passwordBoxKey->setText(QString::fromUtf8(c.entry));
        // Right after the click the check has not reported back yet, so both the button and the
        // box must already be disabled.
        dialog.buttonConnect->click();
        EXPECT_FALSE(dialog.buttonConnect->isEnabled()) << c.entry;
        EXPECT_FALSE(dialog.Elements().passwordBoxKey->isEnabled()) << c.entry;
        // ASSERT, because a dialog that never finishes would make every later check of this case
        // meaningless.
        ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return finished.count() == 1; })) << c.entry;
        EXPECT_EQ(dialog.EncryptionKeyValid(), c.accepted != nullptr) << c.entry;
        if (c.accepted != nullptr) {
            EXPECT_EQ(dialog.EncryptionKey().View(), c.accepted) << c.entry;
            // The key is also published as a Qt property holding a KVSecret, and it must match the
            // getter.
            EXPECT_EQ(dialog.property("EncryptionKey").value<KVSecret>().View(), c.accepted) << c.entry;
        }
        // The box keeps no copy of what was typed.
        EXPECT_TRUE(dialog.Elements().passwordBoxKey->text().isEmpty()) << c.entry;
        std::vector<KVUiMessage> want;
        if (c.accepted == nullptr)
            want.push_back({"Error", "Invalid password!"});
        // Taking the messages drains them, so each case sees only its own; an accepted key expects
        // an empty list.
        EXPECT_EQ(KVUiMessagesTake(), want) << c.entry;
        // The password is never written anywhere.
        for (const std::string& line : log.Messages()) {
            if (c.accepted != nullptr) {
                EXPECT_EQ(line.find(c.accepted), std::string::npos) << line;
            }
            // Entries of two characters or fewer are not searched for. The empty entry would
            // always be found, because find of an empty string returns 0.
            if (std::string(c.entry).size() > 2) {
                EXPECT_EQ(line.find(c.entry), std::string::npos) << line;
            }
        }
    }
}

// Holds the lookup pool to one busy thread, so a check waits until Release.
class KVPoolHold {
public:
    // Saves the pool's thread limit, cuts it to one and starts a task that blocks until Release.
    // The constructor returns only once that task has set m_Busy, so anything queued afterwards
    // must wait behind it.
    KVPoolHold() : m_Threads(KVLookupPoolGet()->maxThreadCount()) {
        KVLookupPoolGet()->setMaxThreadCount(1);
        KVLookupPoolGet()->start([this] {
            std::unique_lock<std::mutex> lock(m_Lock);
            m_Busy = true;
            m_Changed.notify_all();
            // The wait drops the lock while blocked, which lets Release take it and set
            // m_Released.
            m_Changed.wait(lock, [this] { return m_Released; });
        });
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return m_Busy; });
    }
    // Releases in case the test did not, then restores the saved limit so later tests get the pool
    // back as it was. A second Release after an explicit one is harmless.
    ~KVPoolHold() {
        Release();
        KVLookupPoolGet()->setMaxThreadCount(m_Threads);
    }
    // Returns once everything queued meanwhile has run.
    void Release() {
        {
            // The flag is set under the lock, so the task cannot check it and then miss the
            // notify.
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Released = true;
            m_Changed.notify_all();
        }
        // Blocks until the held task and every task queued behind it have finished.
        KVLookupPoolGet()->waitForDone();
    }

private:
    // The limit found at construction, put back by the destructor.
    const int m_Threads;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    // Set by the held task and by Release; both are guarded by m_Lock and announced through
    // m_Changed.
    bool m_Busy = false;
    bool m_Released = false;
};

// A password typed and then cancelled, by the button, Escape or the window's close button.
TEST(KVDialogEncryptionKeyInput, CancelEmptiesThePasswordBox) {
    // The Cancel button, Escape in the password box, and close() standing for the window's close
    // button.
    const std::function<void(KVDialogEncryptionKeyInput&)> cancels[] = {
        [](KVDialogEncryptionKeyInput& dialog) { dialog.buttonCancel->click(); },
        [](KVDialogEncryptionKeyInput& dialog) {
            QTest::keyClick(dialog.Elements().passwordBoxKey, Qt::Key_Escape);
        },
        [](KVDialogEncryptionKeyInput& dialog) { dialog.close(); },
    };
    for (const auto& cancel : cancels) {
        KVDialogEncryptionKeyInput dialog(KVUiTestManager::FrameGet());
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.open();
        // keyClicks sends real key events, as a user would, unlike the setText used in the first
        // test.
        QTest::keyClicks(dialog.Elements().passwordBoxKey, "12ab");
        // Confirms the text is there, so an empty box afterwards can only come from the cancel.
        ASSERT_EQ(dialog.Elements().passwordBoxKey->text(), "12ab");
        cancel(dialog);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_TRUE(dialog.Elements().passwordBoxKey->text().isEmpty());
        EXPECT_FALSE(dialog.EncryptionKeyValid());
    }
}

// Characters deleted from the box stay in its buffer past the end of the text, until the buffer goes.
TEST(KVDialogEncryptionKeyInput, DeletedCharactersGoBackToTheHeapWiped) {
    // The buffer past the text once "DEADBEEF" is deleted: the terminator over its first character, then
    // the rest. Only this shape counts, as the box's accessibility event frees a copy of the deleted text
    // of its own, which the dialog cannot reach.
    static constexpr char16_t kLeft[] = u"\0EADBEEF";
    // A view over the array's raw bytes without its terminator. sizeof(kLeft) is 9 UTF-16 units,
    // or 18 bytes; minus 2 leaves the 16 bytes of the eight units the watch looks for.
    const std::string_view left(reinterpret_cast<const char*>(kLeft), sizeof(kLeft) - sizeof(char16_t));
    // Both ways of ending the dialog, Connect and Escape, must leave no deleted characters behind.
    const std::function<void(KVDialogEncryptionKeyInput&)> ends[] = {
        [](KVDialogEncryptionKeyInput& dialog) { dialog.buttonConnect->click(); },
        [](KVDialogEncryptionKeyInput& dialog) {
            QTest::keyClick(dialog.Elements().passwordBoxKey, Qt::Key_Escape);
        },
    };
    for (const auto& end : ends) {
        // Optional, so the watch can be armed partway through and still outlive the dialog's
        // scope.
        std::optional<KVTestFreedBlockWatch> watch;
        {
            // The dialog lives in an inner scope so it, and the box's buffer, are destroyed before
            // the watch stops.
            KVDialogEncryptionKeyInput dialog(KVUiTestManager::FrameGet());
            QSignalSpy finished(&dialog, &QDialog::finished);
            dialog.open();
            QLineEdit* box = dialog.Elements().passwordBoxKey;
            QTest::keyClicks(box, "C0FFEE42DEADBEEF");
            ASSERT_EQ(box->text().size(), 16);
            // Armed once typed: the text the keys were typed from goes back unwiped.
            watch.emplace(left);
            // Eight Shift+Left presses select the last eight characters, "DEADBEEF". Delete then
            // leaves "C0FFEE42".
            for (int i = 0; i < 8; ++i)
                QTest::keyClick(box, Qt::Key_Left, Qt::ShiftModifier);
            ASSERT_EQ(box->selectionLength(), 8);
            QTest::keyClick(box, Qt::Key_Delete);
            ASSERT_EQ(box->text().size(), 8);
            end(dialog);
            ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return finished.count() == 1; }));
        }
        // Stop ends the watch; a non-zero result is reported as deleted characters returned to the
        // heap unwiped.
        EXPECT_EQ(watch->Stop(), 0) << "deleted characters went back to the heap unwiped";
    }
}

// "ab" is a valid key and "nothex" an invalid one. With the pool held, neither check can run
// before Cancel.
TEST(KVDialogEncryptionKeyInput, CancelDropsACheckStillWaitingForThePool) {
    for (const char* entry : {"ab", "nothex"}) {
        KVPoolHold hold;
        KVDialogEncryptionKeyInput dialog(KVUiTestManager::FrameGet());
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.open();
        dialog.Elements().passwordBoxKey->setText(entry);
        dialog.buttonConnect->click();
        // Cancel while the Connect check is still queued behind the held thread; the dialog
        // finishes at once.
        dialog.buttonCancel->click();
        EXPECT_EQ(finished.count(), 1) << entry;
        // Lets the queued check run. Flush then delivers whatever it posts back to the UI thread.
        hold.Release();
        KVUiTestApp::Flush();
        // The late result changes nothing: no key, no second finish and no error, even for the
        // invalid entry.
        EXPECT_FALSE(dialog.EncryptionKeyValid()) << entry;
        EXPECT_TRUE(dialog.Elements().passwordBoxKey->text().isEmpty()) << entry;
        EXPECT_EQ(finished.count(), 1) << entry;
        EXPECT_TRUE(KVUiMessagesTake().empty()) << entry;
    }
}

} // namespace
