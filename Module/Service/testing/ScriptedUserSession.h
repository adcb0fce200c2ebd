#pragma once
// A session controller whose state the test sets: signed in or not, connected or not. It emits its
// signals when the test says (SignIn, Drop), runs no login and no task queue (RegTask hands out ids
// and records the tasks, EndTask records the ids: the test runs the tasks), sends nothing and answers
// no request but the system-property ones the test answers (AnswerSystemProperty). For modules that
// only ask whether the user is signed in and follow the connection. The session requests a login makes are recorded in
// `requests` ("SetServerAddress a 1 c 3", "Login alice secret", "Logout 0 0").
#include <string>
#include <utility>
#include <vector>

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

    int RegTask(unsigned level, TaskFn task, std::intptr_t) override {
        tasks.push_back({level, task});
        return ++m_lastTask;
    }
    void UnregTask(int) override {}
    void EndTask(int id) override { endedTasks.push_back(id); }
    int IsLoginTaskRun() override { return loginTaskRun; }
    void SetServerAddress(const CString& innerHost, int innerPort, const CString& outerHost, int outerPort) override;
    // At once: the scripted session searches nothing.
    void WhenServerAddressSearched(std::function<void()> searched) override {
        if (searched) searched();
    }
    void Login(const CString& account, const CString& password) override;
    void Logout(int reason, int forget) override;
    void Reconnect() override {}
    void Disconnect(int reason) override { Drop(reason); }
    int IsLogin() override { return m_login; }
    int IsConnected() override { return m_connected; }
    int GetConnCode() override { return 0; }
    int GetDiscCode() override { return discCode; }
    CString GetStreamErrorText() override { return streamError[0]; }
    CString GetStreamErrorTextEn() override { return streamError[1]; }
    CString GetStreamErrorTextTw() override { return streamError[2]; }
    CString GetStreamErrorType() override { return CString(); }
    int IsSupportAssociateBusy(const CString&) override { return 0; }
    void SetSupportAssociateState(int, const CString&) override {}
    void GetSupportAssociateState() override {}
    void GetCustomerServiceState() override {}
    void SetCustomerServiceState(int value) override { serviceStates.push_back(value); }
    int GetCustomerServiceStateValue() override { return customerService; }
    // Completions of requests are dropped with their contexts.
    void GetPrivacySipConfig(ReplyFn, AsyContext* context) override { delete context; }
    // Kept until AnswerSystemProperty; the reply carries the request's tags.
    void GetSystemProperty(const std::vector<CString>& keys, const CString& tag1, const CString& tag2, const CString& tag3,
                           ReplyFn completion, AsyContext* context) override;
    // Answers the oldest waiting system-property request with `properties`; false when none waits.
    bool AnswerSystemProperty(int code, PropertyList properties);
    void EndOwnTask1() override {}
    void EndOwnTask2() override { ++ownTask2Ended; }
    int ownTask2Ended = 0;  // EndOwnTask2 calls
    std::vector<std::pair<unsigned, TaskFn>> tasks;  // registered, in order (ids from 1): level, task
    std::vector<int> endedTasks;                     // EndTask ids, in order

    std::vector<std::string> requests;
    int discCode = 24;
    int customerService = kServiceUnknown;  // GetCustomerServiceStateValue
    std::vector<int> serviceStates;          // SetCustomerServiceState calls
    CString streamError[3];  // Chinese, English, Traditional Chinese
    int loginTaskRun = 1;
    struct PendingProperty {
        std::vector<CString> keys;
        CString tags[3];
        ReplyFn completion;
        AsyContext* context = nullptr;
    };
    std::vector<PendingProperty> propertyRequests;
    ~ScriptedUserSession() override;

private:
    int m_login = 0;
    int m_connected = 0;
    int m_lastTask = 0;
};
