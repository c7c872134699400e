// The launched application on an X server of the test program's own (KVTestMainOnOwnXServer), the fake
// discovery responder and server on loopback, and the user's hands: real key, button and pointer events
// made by the X server's test extension. Xlib's names clash with Qt's: include this header after every Qt
// header.
#pragma once

#include "core/fstm/KVFstm.h"
#include "core/session/KVConnectParameter.h"
#include "core/settings/KVSettings.h"
#include "core/uibridge/KVUiManager.h"
#include "engine/render/KVSwapChainPanel.h"
#include "support/KVTestAppSurroundings.h"
#include "support/KVTestXServer.h"
#include "support/KVUiTestApp.h"
#include "ui/main/app/App.h"
#include "ui/main/pages/KVPageConnect.h"
#include "ui/main/pages/KVPageDisplay.h"

#include <QStackedWidget>
#include <QSurfaceFormat>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/KVTestXUser.h"

// The panel's context needs this format before the application object exists.
inline const bool kKVPageDisplayUserGlFormat = [] {
    QSurfaceFormat::setDefaultFormat(KVSwapChainPanel::SurfaceFormat());
    return true;
}();

class KVPageDisplayUserTest : public ::testing::Test {
protected:
    static constexpr int kWaitMs = 15000;

    template <typename F>
    static bool WaitUntil(F done) {
        return KVUiTestApp::WaitUntil(done, kWaitMs);
    }

    void SetUp() override {
        ASSERT_TRUE(m_User.Valid());
        ASSERT_TRUE(m_Surroundings.Start());
        KVSettings::Fullscreen(false);
    }

    void TearDown() override {
        m_User.ReleaseAll();
        m_App.Teardown();
    }

    // The application on its connect page, its window shown.
    void AppLaunch() {
        ASSERT_TRUE(m_App.OnLaunched());
        KVUiTestApp::Flush();
        m_Display = dynamic_cast<KVPageDisplay*>(KVUiManager::GetInstance().PageGet(KV_UI_PAGE_DISPLAY));
        ASSERT_NE(m_Display, nullptr);
        QWindow* window = m_App.WindowGet()->windowHandle();
        ASSERT_TRUE(WaitUntil([&] { return window->isExposed(); }));
    }

    // Connected: the display page shown, ready for a start request.
    void DisplayConnect() {
        KVFstm::GetInstance().ProcessEvent(KV_FSTM_EVENT_MENU_CONNECT_SERVER, &m_Target);
        m_Link = m_Server.WaitForConnection(kWaitMs);
        ASSERT_TRUE(m_Link);
        ASSERT_TRUE(WaitUntil(
            [] { return KVFstm::GetInstance().StateGet() == KV_FSTM_STATE_CONNECTED_DISPLAY_OFF; }));
        ASSERT_TRUE(m_Link->SendVisibility(1));
        ASSERT_TRUE(WaitUntil([&] {
            return DisplayShown() && m_Display->RemoteControlledStateGet() == KV_RC_PAGE_START_ENABLED;
        }));
    }

    bool DisplayShown() const { return m_App.RootFrameGet()->currentWidget() == m_Display; }

    // A point of the picture's panel, on the screen.
    QPoint PanelAt(QPoint at) const { return m_Display->Elements().SwapChain->mapToGlobal(at); }
    QPoint PanelCentre() const { return PanelAt(m_Display->Elements().SwapChain->rect().center()); }

    KVTestXUser m_User;
    KVTestAppSurroundings m_Surroundings;
    KVFakeServer& m_Server = m_Surroundings.Server();
    App m_App;
    std::shared_ptr<KVFakeConnection> m_Link;
    KVPageDisplay* m_Display = nullptr;
    KVConnectParameter m_Target{0x7F000001, KVSecret()};
};
