// test-labels: ui
#include "support/KVUiTestApp.h"
#include "ui/main/dialogs/KVDialogAutoConnect.h"
#include "ui/main/dialogs/KVDialogEncryptionKeyInput.h"
#include "ui/main/dialogs/KVDialogIpAddressInput.h"
#include "ui/main/dialogs/KVDialogResolveHost.h"

#include <QLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Every dialog keeps the window margins of the rest of the application.
TEST(KVDialogLayout, MarginsAreTheApplications) {
    // Builds each dialog without a parent through a factory and checks that its top layout exists
    // and has margins of 12 on every side. SCOPED_TRACE names the dialog in any failure, and the
    // four values are printed so a mismatch shows which side differs.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> make;
    };
    const Case cases[] = {
        {"auto-connect", [] { return std::make_unique<KVDialogAutoConnect>(QStringList{"192.168.0.10"}); }},
        {"password", [] { return std::make_unique<KVDialogEncryptionKeyInput>(); }},
        {"add server", [] { return std::make_unique<KVDialogIpAddressInput>(); }},
        {"resolve host",
         [] { return std::make_unique<KVDialogResolveHost>(QStringLiteral("display-host")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> dialog = c.make();
        ASSERT_NE(dialog->layout(), nullptr);
        const QMargins m = dialog->layout()->contentsMargins();
        EXPECT_EQ(m, QMargins(12, 12, 12, 12))
            << m.left() << " " << m.top() << " " << m.right() << " " << m.bottom();
    }
}

} // namespace
