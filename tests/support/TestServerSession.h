#pragma once
// The sign-in road against the test company server, for end-to-end tests and benchmarks: starts the
// server in a folder of the environment, trusts its certificate, takes the real XMPP library and registers
// the session's modules over the real bridge and JSON-RPC client. The caller registers its own modules
// after them and loads. When it goes, the module table is shut down and emptied before the server stops.
// Declared after the environment, and last in a fixture, so that it goes first, while the members that
// the modules' signals reach still exist.
//
//   AppEnvironment env;
//   TestServerSession road(env);
//   ASSERT_TRUE(road.Start(&error)) << error;
//   RegisterModuleOf<IDbManager, DbManager>();
//   env.LoadModules();
//
// StartServer leaves out the session's modules, for a caller that puts its own over the real bridge.
#include <Poco/Net/NetSSL.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Module/GlooxApi.h"
#include "Module/JsonRpc.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/TlsTrust.h"
#include "platform/parvim/Parvim.h"
#include "tests/server/TestServer.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/SessionModules.h"

class TestServerSession {
public:
    explicit TestServerSession(AppEnvironment& env) : m_env(env) {}
    ~TestServerSession() {
        ModuleRegistry::Instance().ShutdownAll();  // ends the bridge's session while the server still runs
        ModuleRegistry::Instance().Reset();
        server.reset();
        if (!m_started) return;
        SetTlsTrust(TlsTrust{});
        Poco::Net::uninitializeSSL();
    }
    TestServerSession(const TestServerSession&) = delete;
    TestServerSession& operator=(const TestServerSession&) = delete;

    bool Start(std::string* error) {
        if (!StartServer(error)) return false;
        RegisterSessionModules<GlooxApi, CJsonRpc>();
        return true;
    }
    bool StartServer(std::string* error) {
        Poco::Net::initializeSSL();
        m_started = true;
        std::filesystem::create_directories(m_env.dir / "server");
        server = std::make_unique<kxtest::TestServer>(m_env.dir / "server");
        if (!server->Start(error)) return false;
        SetTlsTrust(TlsTrust{server->Certificate().caFile, true});
        parvim::SetLibraryForTesting(nullptr);  // the real library
        return true;
    }

    std::unique_ptr<kxtest::TestServer> server;

private:
    AppEnvironment& m_env;
    bool m_started = false;
};
