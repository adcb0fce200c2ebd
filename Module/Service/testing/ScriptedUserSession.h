#pragma once
// A session controller whose state the test sets: signed in or not, connected or not. It emits its
// signals when the test says (SignIn, Drop), runs no login and no task queue (RegTask hands out ids
// and records nothing else), sends nothing and answers no request. For modules that only ask whether
// the user is signed in and follow the connection.
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IModule.h"

class ScriptedUserSession : public ICtrl_UserSession, public ModuleImpl<ScriptedUserSession> {
public:
    // Signed in and connected: ConnectSignal.
    void SignIn();
    // The connection is lost (the user stays signed in): Disconnected with `reason`.
    void Drop(int reason = kDisconnectNetwork);
    // Signed out: LogoutSignal with `reason`.
    void SignOut(int reason = 0);

    int RegTask(unsigned, TaskFn, std::intptr_t) override { return ++m_lastTask; }
    void UnregTask(int) override {}
    void EndTask(int) override {}
    int IsLoginTaskRun() override { return 1; }
    void SetServerAddress(const CString&, int, const CString&, int) override {}
    void Login(const CString&, const CString&) override {}
    void Logout(int reason, int) override { SignOut(reason); }
    void Reconnect() override {}
    void Disconnect(int reason) override { Drop(reason); }
    int IsLogin() override { return m_login; }
    int IsConnected() override { return m_connected; }
    int GetConnCode() override { return 0; }
    int GetDiscCode() override { return 24; }
    CString GetStreamErrorText() override { return CString(); }
    CString GetStreamErrorTextEn() override { return CString(); }
    CString GetStreamErrorTextTw() override { return CString(); }
    CString GetStreamErrorType() override { return CString(); }
    int IsSupportAssociateBusy(const CString&) override { return 0; }
    void SetSupportAssociateState(int, const CString&) override {}
    void GetSupportAssociateState() override {}
    void GetCustomerServiceState() override {}
    void SetCustomerServiceState(int) override {}
    int GetCustomerServiceStateValue() override { return kServiceUnknown; }
    // Completions of requests are dropped with their contexts.
    void GetPrivacySipConfig(ReplyFn, AsyContext* context) override { delete context; }
    void GetSystemProperty(const std::vector<CString>&, const CString&, const CString&, const CString&, ReplyFn,
                           AsyContext* context) override {
        delete context;
    }
    void EndOwnTask1() override {}
    void EndOwnTask2() override { ++ownTask2Ended; }
    int ownTask2Ended = 0;  // EndOwnTask2 calls

private:
    int m_login = 0;
    int m_connected = 0;
    int m_lastTask = 0;
};
