// The launched application opened to its settings page, for the tests that use the settings as a user
// does: the fake server and discovery on loopback, and the tips and message boxes shown meanwhile.
#pragma once

#include "core/uibridge/KVUiManager.h"
#include "engine/render/KVSwapChainPanel.h"
#include "support/KVTestAppSurroundings.h"
#include "support/KVUiTestApp.h"
#include "ui/main/app/App.h"
#include "ui/main/pages/KVPageConnect.h"
#include "ui/main/widgets/KVTeachingTip.h"
#include "ui/settings/KVPageSettings.h"

#include <QListView>
#include <QMessageBox>
#include <QStackedWidget>
#include <QSurfaceFormat>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The display page's panel needs this format before the application object exists.
inline const bool kKVPageSettingsE2eGlFormat = [] {
    QSurfaceFormat::setDefaultFormat(KVSwapChainPanel::SurfaceFormat());
    return true;
}();

inline bool WaitUntil(const std::function<bool()>& done) {
    return KVUiTestApp::WaitUntil(done, 15000);
}

// The names of the tips and message boxes shown while it exists, also of those that go with their window
// right after.
class KVShownRecorder : public QObject {
public:
    KVShownRecorder() { qApp->installEventFilter(this); }
    ~KVShownRecorder() override { qApp->removeEventFilter(this); }

    const std::vector<std::string>& Get() const { return m_Shown; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A tip is shown to its parent also while its window is hidden.
        if ((event->type() == QEvent::ShowToParent && qobject_cast<KVTeachingTip*>(watched) != nullptr) ||
            (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched) != nullptr))
            m_Shown.push_back(watched->objectName().toStdString());
        return QObject::eventFilter(watched, event);
    }

private:
    std::vector<std::string> m_Shown;
};

class KVPageSettingsE2e : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Surroundings.Start()); }

    // The settings page, opened from the connect page's menu.
    static KVPageSettings* SettingsOpen(App& app, KVPageConnect* connect) {
        auto* page = dynamic_cast<KVPageSettings*>(KVUiManager::GetInstance().PageGet(KV_UI_PAGE_SETTINGS));
        EXPECT_NE(page, nullptr);
        EXPECT_TRUE(connect->Elements().menuItemSettings->isEnabled());
        connect->Elements().menuItemSettings->trigger();
        EXPECT_TRUE(WaitUntil([&] { return app.RootFrameGet()->currentWidget() == page; }));
        // Keys and focus need the window active, which a loaded X server reports a while after it shows.
        QWidget* window = app.RootFrameGet()->window();
        window->activateWindow();
        EXPECT_TRUE(WaitUntil([&] { return window->isActiveWindow(); }));
        return page;
    }

    static KVPageConnect* ConnectPage() {
        return dynamic_cast<KVPageConnect*>(KVUiManager::GetInstance().PageGet(KV_UI_PAGE_CONNECT));
    }

    // Launches the program and opens the settings page; null where either fails.
    static KVPageSettings* LaunchedToSettings(App& app) {
        if (!app.OnLaunched())
            return nullptr;
        KVUiTestApp::Flush();
        KVPageConnect* connect = ConnectPage();
        EXPECT_NE(connect, nullptr);
        return connect == nullptr ? nullptr : SettingsOpen(app, connect);
    }

    // Clicks the entry as a user does and returns its sub-page.
    static QWidget* EntryClick(KVPageSettings* settings, uint32_t entry) {
        QListView* list = settings->NavigationList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(static_cast<int>(entry), 0)).center());
        KVUiTestApp::Flush();
        return settings->Elements().frameSettings->ContentGet();
    }
    template <typename Page>
    static Page* EntryOpen(KVPageSettings* settings, uint32_t entry) {
        return qobject_cast<Page*>(EntryClick(settings, entry));
    }

    KVTestAppSurroundings m_Surroundings;
    KVFakeServer& m_Server = m_Surroundings.Server();
};
