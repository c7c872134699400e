// What the tests that launch the whole application in their own process give it to find, all on loopback:
// an instance folder of its own (the application tests running beside count theirs), a settings file of
// its own, name lookups and an adapter list that reach no name server and no other host, a discovery
// responder and a fake server at ports of their own, and the client aimed at both. Declare it before the
// application, so the application has gone before this is undone; Start() in the set-up. Header only: it
// reaches into the UI, which the support library does not link.
#pragma once

#include "core/net/KVNetSocketStream.h"
#include "core/session/KVNetEvents.h"
#include "support/KVFakeDiscoveryResponder.h"
#include "support/KVFakeServer.h"
#include "support/KVTestAdapters.h"
#include "support/KVTestGl.h"
#include "support/KVTestResolvers.h"
#include "support/KVTestSettings.h"
#include "support/KVTestTempDir.h"
#include "ui/main/pages/KVPageConnect.h"

#include <cstdlib>
#include <optional>
#include <string>

class KVTestAppSurroundings {
public:
    // server: the fake server's options; its port is always a free one of its own.
    explicit KVTestAppSurroundings(const KVFakeServerOptions& server = {}) : m_Server(OwnPort(server)) {
        if (const char* data = std::getenv("XDG_DATA_HOME"))
            m_DataBefore = data;
        ::setenv("XDG_DATA_HOME", m_Data.Path().c_str(), 1);
    }
    ~KVTestAppSurroundings() {
        KVNetSocketStream::PortOverrideSet(0);
        KVPageConnect::DiscoveryPortOverrideSet(0);
        m_Server.Stop();
        // Closing the application silenced the session's events.
        KVNetEventSinkSet({});
        KVTestGlModulesKeep();
        if (m_DataBefore)
            ::setenv("XDG_DATA_HOME", m_DataBefore->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    KVTestAppSurroundings(const KVTestAppSurroundings&) = delete;
    KVTestAppSurroundings& operator=(const KVTestAppSurroundings&) = delete;

    // Starts the responder (with the answers set so far; one server named "FakeServer" at first) and the
    // server, and aims discovery and connects at them; false when either could not start.
    [[nodiscard]] bool Start() {
        if (!m_Responder.Start() || !m_Server.Start())
            return false;
        KVPageConnect::DiscoveryPortOverrideSet(m_Responder.Port());
        KVNetSocketStream::PortOverrideSet(m_Server.Port());
        return true;
    }

    KVFakeServer& Server() { return m_Server; }
    KVFakeDiscoveryResponder& Responder() { return m_Responder; }
    KVTestSettings& Settings() { return m_Settings; }
    KVTestResolvers& Resolvers() { return m_Resolvers; }

private:
    static KVFakeServerOptions OwnPort(KVFakeServerOptions options) {
        options.Port = 0;
        return options;
    }

    KVTestTempDir m_Data;
    std::optional<std::string> m_DataBefore;
    KVTestSettings m_Settings;
    KVTestResolvers m_Resolvers;
    KVTestAdapters m_Adapters{{KVTestAdapter("lo", "127.0.0.1", 8)}};
    KVFakeDiscoveryResponder m_Responder{0, true};
    KVFakeServer m_Server;
};
