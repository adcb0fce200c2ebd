#pragma once
// The session controller: login and logout through AccountLogin, the XMPP door's connection reports
// turned into the session's events, reconnection on request, the login task queue, and the customer-
// service states the server reports. User-interface thread only.
#include <map>
#include <memory>

#include "Module/Service/Ctrl_/LoginTaskQueue.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IModule.h"
#include "Module/Service/VizRecords.h"

class AccountLogin;
class IApp;
class IConfigCtrl;
class IData_UserSession;
class IProto_UserSession;
class IVizClient;
class TiXmlElement;

class CCtrl_UserSession : public ICtrl_UserSession, public ModuleImpl<CCtrl_UserSession> {
public:
    static constexpr int kIqTimeoutMs = 20000;
    static constexpr int kIqSends = 3;

    CCtrl_UserSession();
    ~CCtrl_UserSession() override;

    // ICtrl_UserSession
    int RegTask(unsigned level, TaskFn task, std::intptr_t argument) override;
    void UnregTask(int id) override;
    void EndTask(int id) override;
    int IsLoginTaskRun() override { return m_loginRun; }
    void SetServerAddress(const CString& innerHost, int innerPort, const CString& outerHost, int outerPort) override;
    void WhenServerAddressSearched(std::function<void()> searched) override;
    void Login(const CString& account, const CString& password) override;
    void Logout(int reason, int forget) override;
    void Reconnect() override;
    void Disconnect(int reason) override;
    int IsLogin() override { return m_signedOut ? 0 : 1; }
    int IsConnected() override;
    int GetConnCode() override { return m_connCode; }
    int GetDiscCode() override { return m_discCode; }
    CString GetStreamErrorText() override { return m_errorText; }
    CString GetStreamErrorTextEn() override { return m_errorTextEn; }
    CString GetStreamErrorTextTw() override { return m_errorTextTw; }
    CString GetStreamErrorType() override;
    int IsSupportAssociateBusy(const CString& publicAccountJid) override;
    void SetSupportAssociateState(int available, const CString& publicAccountJid) override;
    void GetSupportAssociateState() override;
    void GetCustomerServiceState() override;
    void SetCustomerServiceState(int available) override;
    int GetCustomerServiceStateValue() override { return m_customerService; }
    void GetPrivacySipConfig(ReplyFn completion, AsyContext* context) override;
    void GetSystemProperty(const std::vector<CString>& keys, const CString& tag1, const CString& tag2,
                           const CString& tag3, ReplyFn completion, AsyContext* context) override;
    void EndOwnTask1() override { EndTask(m_pwdTask); }
    void EndOwnTask2() override { EndTask(m_mobileTask); }

    // IModule: finds its modules, follows the XMPP door and the exit, registers its own three tasks.
    void Load() override;

    // The disconnect reason of a library code and stream error code (when no override was given).
    static int DisconnectReason(int libraryCode, int streamError);
    // Where a user's data and log go: the bare JID with "@" as "#", and no path separator.
    static CString FolderNameOf(const CString& bareJid);

    // For tests.
    AccountLogin* GetAccountLogin() { return m_login.get(); }
    const LoginTaskQueue& Queue() const { return m_queue; }

private:
    void OnExit();
    void OnConnect(const CString& fullJid);
    void OnDisConnect(int libraryCode);
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);
    void OnLoginResult(int code);
    void SetCurrentUserInfo();
    void StartQueue(int loginRun);
    void ReportSupportAssociate(const SupportAssociateState& state);
    void ReportCustomerService(int state);

    // The own login tasks and their replies; a reply of an earlier run of the queue is void.
    void CheckPwdTask(std::intptr_t, int*);
    void CheckMobileTask(std::intptr_t, int*);
    void QueryServiceStatesTask(std::intptr_t, int*);
    void OnForcePwd(AsyContext* context, void* reply);
    void OnForceBind(AsyContext* context, void* reply);
    void OnSupportAssociateReply(AsyContext* context, void* result);
    void OnCustomerServiceReply(AsyContext* context, void* reply);
    AsyContext* RunContext() const;
    bool IsCurrentRun(AsyContext* context) const;

    IApp* m_app = nullptr;
    IProto_UserSession* m_proto = nullptr;
    IData_UserSession* m_data = nullptr;
    IVizClient* m_viz = nullptr;
    IConfigCtrl* m_config = nullptr;

    int m_signedOut = 1;
    int m_connCode = 0;
    int m_discCode = 0;
    CString m_errorAppCondition, m_errorText, m_errorTextEn, m_errorTextTw;
    int m_reasonOverride = 0;
    int m_logoutReason = 0;
    int m_logoutPending = 0;
    int m_userLogin = 0;
    LoginTaskQueue m_queue;
    int m_loginRun = 0;
    std::intptr_t m_runNumber = 0;  // counts the runs of the queue
    std::unique_ptr<AccountLogin> m_login;
    std::map<CString, int> m_supportAssociates;  // public-account JID → available
    int m_customerService = kServiceUnknown;
    int m_pwdTask = -1;
    int m_serviceTask = -1;
    int m_mobileTask = -1;
};
