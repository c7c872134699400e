// A connect page on its own, with real discovery on an injected loopback adapter against the fake
// responder, injected resolvers, a fresh settings file, captured web links and recorded connect events.
#pragma once

#include "core/discovery/KVDiscoveryAnswer.h"
#include "core/uibridge/KVUiMessages.h"
#include "support/KVFakeDiscoveryResponder.h"
#include "support/KVTestAdapters.h"
#include "support/KVTestResolvers.h"
#include "support/KVTestSettings.h"
#include "tests/ui/main/KVUiTestManager.h"
#include "ui/main/pages/KVPageConnect.h"
#include "ui/main/widgets/KVLookupPool.h"
#include "ui/main/widgets/KVTreeView.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class KVPageConnectTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_Page) {
            m_Page->OnNavigatedFrom();
            m_Page.reset();
        }
        KVPageConnect::DiscoveryPortOverrideSet(0);
        m_Resolvers.Release();
        KVLookupPoolGet()->waitForDone(15000);
        KVUiMessagesTake();
        if (m_Responder)
            m_Responder->Stop();
    }

    // The responder hears the adapter's broadcasts, or unicasts to 127.0.0.1 only. The page's discovery
    // is aimed at it.
    void PageCreate(bool hearsBroadcasts = true, std::vector<KVFakeDiscoveryAnswer> answers = {{}}) {
        m_Responder = std::make_unique<KVFakeDiscoveryResponder>(0, hearsBroadcasts);
        m_Responder->SetAnswers(answers);
        ASSERT_TRUE(m_Responder->Start());
        KVPageConnect::DiscoveryPortOverrideSet(m_Responder->Port());
        m_Page = std::make_unique<KVPageConnect>();
        m_Page->UriLauncherSet([this](const QUrl& uri) {
            m_Links.push_back(uri.toString().toStdString());
            return true;
        });
        m_Page->resize(800, 600);
        m_Page->show();
        KVUiTestApp::Flush();
    }

    QTreeWidget* Tree() const { return m_Page->Elements().treeViewServers; }

    // Names of the server rows, in tree order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int i = 0; i < Tree()->topLevelItemCount(); ++i)
            names.push_back(Tree()->topLevelItem(i)->text(0).toStdString());
        return names;
    }

    QTreeWidgetItem* Row(const std::string& name) const {
        for (int i = 0; i < Tree()->topLevelItemCount(); ++i)
            if (Tree()->topLevelItem(i)->text(0).toStdString() == name)
                return Tree()->topLevelItem(i);
        return nullptr;
    }

    // Answers as if each server had answered discovery, without the network, then the list change.
    void Discovered(const std::vector<std::pair<KVDiscoveryAnswer, uint32_t>>& answers) {
        for (const auto& [answer, ip] : answers)
            m_Page->DiscoveryListGet().AnswerApply(answer, ip);
        m_Page->OnDiscoveryCallback(KV_MSG_DISCOVERY_LIST_CHANGED, 0, 0);
    }

    std::vector<KVDiscoveryEntry> Targets() const {
        std::vector<KVDiscoveryEntry> targets;
        KVDiscoveryEntry target;
        for (uint32_t i = 0; m_Page->DiscoveryListGet().UnicastTargetGetAt(i, target); ++i)
            targets.push_back(target);
        return targets;
    }

    KVTestSettings m_Settings;
    KVTestResolvers m_Resolvers;
    KVTestAdapters m_Adapters{{KVTestAdapter("lo", "127.0.0.1", 8)}};
    KVUiConnectEvents m_Events;
    std::unique_ptr<KVFakeDiscoveryResponder> m_Responder;
    std::unique_ptr<KVPageConnect> m_Page;
    std::vector<std::string> m_Links;
};

inline KVDiscoveryAnswer KVAnswer(const std::string& name, uint32_t flags = 0, uint32_t osCode = 8) {
    KVDiscoveryAnswer answer;
    answer.ServerName = name;
    answer.Port = 28252;
    answer.Flags = flags;
    answer.OsCode = osCode;
    return answer;
}
