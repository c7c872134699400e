// The bridge for UI tests that show pages or dialogs outside the application: the process's KVUiManager
// with placeholder pages (a real status page and settings page) and a root frame, so message dialogs and
// page switches happen for real; plus bounded waits, the message dialogs on screen, and a recorder of
// connect events.
#pragma once

#include "core/fstm/KVFstm.h"
#include "core/fstm/KVFstmActions.h"
#include "core/session/KVConnectParameter.h"
#include "core/uibridge/KVUiManager.h"
#include "support/KVUiTestApp.h"
#include "ui/main/pages/KVPageEmpty.h"
#include "ui/main/pages/KVPageText.h"
#include "ui/settings/KVPageSettings.h"

#include <QApplication>
#include <QMessageBox>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

class KVUiTestManager : public ::testing::Environment {
public:
    void SetUp() override {
        KVUiManager::PageFactorySet([](KV_UI_PAGE page) -> std::unique_ptr<KVUiPage> {
            if (page == KV_UI_PAGE_TEXT)
                return std::make_unique<KVPageText>();
            if (page == KV_UI_PAGE_SETTINGS)
                return std::make_unique<KVPageSettings>();
            return std::make_unique<KVPageEmpty>();
        });
        s_Frame = new QStackedWidget();
        s_Frame->resize(800, 600);
        KVUiManager::GetInstance().RootFrameSet(s_Frame);
    }
    void TearDown() override {
        KVUiTestApp::Flush();
        KVUiManager::GetInstance().Shutdown();
        delete s_Frame;
        s_Frame = nullptr;
    }

    static QStackedWidget* FrameGet() { return s_Frame; }

private:
    static inline QStackedWidget* s_Frame = nullptr;
};

inline ::testing::Environment* const kKVUiTestManager =
    ::testing::AddGlobalTestEnvironment(new KVUiTestManager);

struct KVUiMessage {
    std::string Title;
    std::string Text;
    bool operator==(const KVUiMessage&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const KVUiMessage& m) {
    return out << "[" << m.Title << ": " << m.Text << "]";
}

// The dialogs of that object name shown now, oldest first; closes them when asked.
inline std::vector<KVUiMessage> KVUiDialogsTake(const char* objectName, bool close) {
    KVUiTestApp::Flush();
    std::vector<KVUiMessage> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || box->objectName() != QLatin1String(objectName) || !box->isVisible())
            continue;
        shown.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
        if (close)
            box->close();
    }
    KVUiTestApp::Flush();
    return shown;
}

// The bridge's message dialogs.
inline std::vector<KVUiMessage> KVUiMessagesTake(bool close = true) {
    return KVUiDialogsTake("KVUiMessageDialog", close);
}

// The dialogs of ShowMessageAsync, closed as they are taken.
inline std::vector<KVUiMessage> KVUiContentDialogsTake() {
    return KVUiDialogsTake("KVUiContentDialog", true);
}

// Records the connect (0) and auto-connect (1) events the state machine takes in DISCONNECTED; nothing
// else runs. Restores an empty machine when it goes.
class KVUiConnectEvents {
public:
    struct Event {
        int32_t Code;
        uint32_t IpAddress;
        std::string Key;
        bool operator==(const Event&) const = default;
    };

    KVUiConnectEvents() {
        KVFstmActions actions;
        actions.KVFstmEvent_State00_OnMenuConnectServer = [this](KVFstmArg arg) { Add(0, arg); };
        actions.KVFstmEvent_State00_OnMenuAutoConnectServer = [this](KVFstmArg arg) { Add(1, arg); };
        KVFstm::GetInstance().ActionsSet(actions);
        KVFstm::GetInstance().StateSet(KV_FSTM_STATE_DISCONNECTED);
    }
    ~KVUiConnectEvents() {
        KVFstm::GetInstance().ActionsSet({});
        KVFstm::GetInstance().StateSet(KV_FSTM_STATE_DISCONNECTED);
    }
    // The machine goes back to DISCONNECTED after each event (once the event loop runs), so the next one
    // is taken too.
    const std::vector<Event>& Get() const { return m_Events; }

private:
    void Add(int32_t event, const KVFstmArg& arg) {
        const auto* parameter = static_cast<const KVConnectParameter*>(arg.Payload);
        m_Events.push_back(
            {event, parameter != nullptr ? parameter->IpAddress : 0xFFFFFFFF,
             parameter != nullptr ? std::string(parameter->Key.View()) : std::string("<none>")});
        QMetaObject::invokeMethod(
            qApp, [] { KVFstm::GetInstance().StateSet(KV_FSTM_STATE_DISCONNECTED); }, Qt::QueuedConnection);
    }

    std::vector<Event> m_Events;
};

inline std::ostream& operator<<(std::ostream& out, const KVUiConnectEvents::Event& e) {
    return out << "{" << e.Code << ", " << std::hex << e.IpAddress << std::dec << ", \"" << e.Key << "\"}";
}
