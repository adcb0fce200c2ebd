#pragma once
// The session's modules in table order over the doubles of the layers below: the recording XMPP client
// (the test plays the server's XMPP side), the scripted JSON-RPC client (getServerAddrConfig and the
// general configuration), the scripted HTTP transport (the probe and the account query), the manual
// dispatcher and a manual clock for the retry pauses.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Module/AccountLogin.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/testing/RecordingVizClient.h"
#include "Module/testing/ScriptedJsonRpc.h"
#include "common/Utility/testing/ScriptedHttp.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/SessionModules.h"
#include "tests/support/Text.h"

class SessionFixture : public ::testing::Test {
protected:
    static constexpr const char* kRpcUrl = "https://rpc.kx.test:8443/plugins/eimplugin/jsonrpc";
    static constexpr const char* kAlice = R"({"result":{"username":"alice","name":"Alice","status":"1"}})";
    static constexpr const char* kConfig =
        R"({"result":{"eimfs.baseUrl":"http://files.kx.test","eimfs.baseUrlSafe":"https://files.kx.test",)"
        R"("xmpp.login.ip":"kx.test","xmpp.login.port":5222,"viz.http.port":8080,"remoteAssistProxy.ip":"10.0.0.9",)"
        R"("remoteAssistProxy.serverPort":7001,"remoteAssistProxy.clientPort":7002,)"
        R"("adjustUrlList":[{"srcUrl":"http://in/","dstUrl":"https://out/"}]}})";

    void SetUp() override {
        env.StartLog();  // the login moves the log into the program folder; the environment ends it
        RegisterSessionModules<RecordingVizClient, ScriptedJsonRpc>();
        RegisterMoreModules();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        viz = ModuleSingleton<RecordingVizClient>::s_instance;
        rpc = ModuleSingleton<ScriptedJsonRpc>::s_instance;
        controller = ModuleSingleton<CCtrl_UserSession>::s_instance;
        session = GetModule<ICtrl_UserSession>();
        config = GetModule<IConfigCtrl>();
        app = GetModule<IApp>();
        session->LoginSignal.Connect(this, &SessionFixture::OnLogin);
        session->LoginFailed.Connect(this, &SessionFixture::OnLoginFailed);
        session->LogoutSignal.Connect(this, &SessionFixture::OnLogout);
        session->Disconnected.Connect(this, &SessionFixture::OnDisconnected);
        session->ConnectSignal.Connect(this, &SessionFixture::OnConnected);
        app->ExitReady.Connect(this, &SessionFixture::OnExitReady);
        rpc->ScriptPost("utils.client.getServerAddrConfig", 0, kConfig);
        rpc->ScriptPost("utils.client.getGeneralConfig", 0,
                        R"({"result":{"properties":[{"name":"watermark.enable","value":"true"}]}})");
        Serve(kAlice);
        session->SetServerAddress(u"rpc.kx.test", 8443, u"", 0);
        RunLookups();
    }
    // The modules under test besides the session's, registered after them (so loaded after them).
    virtual void RegisterMoreModules() {}
    void TearDown() override {
        ModuleRegistry::Instance().ShutdownAll();
        http.reset();
    }

    // The HTTPS side: the probe and then the account query get these answers (the last one stays).
    void Serve(const std::string& account, int accountStatus = 200) {
        http.reset();
        http = std::make_unique<ScriptedHttp>();
        http->Script(kRpcUrl, {200, ""});
        http->Script(kRpcUrl, {accountStatus, account});
    }
    void ServeNobody() {
        http.reset();
        http = std::make_unique<ScriptedHttp>();
        http->ScriptUnreachable(kRpcUrl);
    }

    // The id of the waiting IQ whose text holds "<op"; 0 when none.
    int Pending(const std::string& op) const {
        for (int id : viz->PendingIds()) {
            for (const auto& row : viz->SentTable()) {
                if (row.id == id && row.kind == RecordingVizClient::Kind::Iq &&
                    row.text.find("<" + op) != std::string::npos)
                    return id;
            }
        }
        return 0;
    }
    bool AnswerResult(const std::string& op, const std::string& payload) {
        const int id = Pending(op);
        return id && viz->AnswerResult(id, payload);
    }
    int CountSent(const std::string& op) const {
        return static_cast<int>(std::count_if(viz->SentTable().begin(), viz->SentTable().end(), [&](const auto& row) {
            return row.text.find("<" + op) != std::string::npos;
        }));
    }
    // Answers the level-0 questions of a login run as a server without forced steps.
    void AnswerLevelZero() {
        AnswerResult("getSystemProperties",
                     "<getSystemProperties><property key='client.secretKey' value='k'/></getSystemProperties>");
        AnswerResult("isForcePwdChange", "<isForcePwdChange><isForce>false</isForce><text/></isForcePwdChange>");
        AnswerResult("isForceBindMobile", "<isForceBindMobile><isForce>false</isForce></isForceBindMobile>");
        rpc->RunReplies();
    }

    // The account login's HTTPS steps (the address search, the account query) on their temporary
    // thread, then their answers on thread 2, until none is left.
    void RunLookups() {
        ManualDispatcher& d = env.Dispatcher();
        while (d.RunAll(LogicalThread::Temporary) + d.RunAll(LogicalThread::UI) > 0) {
        }
    }
    // A user-started login up to the XMPP sign-in (the configuration answered).
    void StartLogin(const CString& account = u"alice", const CString& password = u"alice-pw") {
        session->Login(account, password);
        RunLookups();
        rpc->RunReplies();
    }
    // A reconnection up to the XMPP sign-in.
    void Reconnect() {
        session->Reconnect();
        RunLookups();
        rpc->RunReplies();
    }
    void SignIn() {
        const std::size_t signIns = viz->Logins().size();
        const int signals = logins;
        StartLogin();
        ASSERT_EQ(viz->Logins().size(), signIns + 1);
        viz->Connect(u"alice@kx.test/kx");
        ASSERT_EQ(logins, signals + 1);
    }
    // Drops the signed-in user's connection, reconnects and answers the level-0 questions of the
    // reconnection's run.
    void ReconnectAndAnswerLevelZero() {
        viz->Disconnect(7);
        Reconnect();
        viz->Connect(u"alice@kx.test/kx");
        AnswerResult("isForceBindMobile", "<isForceBindMobile><isForce>false</isForce></isForceBindMobile>");
        AnswerResult("getSystemProperties", "<getSystemProperties/>");
        rpc->RunReplies();
    }
    void Advance(int ms) {
        clock.Advance(ms);
        win32::PumpPendingMessages();
    }

    void OnLogin() { ++logins; }
    void OnLoginFailed(int code) { failures.push_back(code); }
    void OnLogout(int reason) { events.push_back("logout " + std::to_string(reason)); }
    void OnDisconnected(int reason) {
        events.push_back("disconnected " + std::to_string(reason));
        streamTypes.push_back(U(session->GetStreamErrorType()));
    }
    void OnConnected() { events.push_back("connected"); }
    void OnExitReady() { ++exitReady; }

    win32::ManualTickSource clock;
    AppEnvironment env;
    std::unique_ptr<ScriptedHttp> http;
    RecordingVizClient* viz = nullptr;
    ScriptedJsonRpc* rpc = nullptr;
    CCtrl_UserSession* controller = nullptr;
    ICtrl_UserSession* session = nullptr;
    IConfigCtrl* config = nullptr;
    IApp* app = nullptr;
    int logins = 0;
    int exitReady = 0;
    std::vector<int> failures;
    std::vector<std::string> events;
    std::vector<std::string> streamTypes;
};
