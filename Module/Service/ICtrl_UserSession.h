#pragma once
// The signed-in user as the rest of the program sees it: login, logout, reconnection and disconnection
// with their events, the stream error of the last disconnection, and the login task queue that every
// module fills with the work to do after a login and after each reconnection, level by level.
//
// User-interface thread only: every operation is called there and every signal is emitted there. Tasks
// are called on the thread that starts or ends their level, which is that thread too.
//
// The login task queue: RegTask adds a task at a level (modules register while they load); after each
// login (IsLoginTaskRun() == 1) and after each connection of a reconnection (0) the queue calls every
// task of the lowest level, and starts the next level once every task of the level before has called
// EndTask. A disconnection resets the run; EndTask of an interrupted run is ignored. Task ids are never
// reused.
#include <cstdint>
#include <functional>
#include <vector>

#include "Module/Service/UserSessionRecords.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/FastDelegate.h"
#include "base/Signal.h"

class ICtrl_UserSession {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, reply record*)
    // A login task: called with its registration argument and a pointer to an int (set to 0, not read).
    using TaskFn = fastdelegate::FastDelegate<void(std::intptr_t argument, int* reserved)>;

    // Result codes of a login (LoginFailed), as the account login reports them.
    enum LoginResult {
        kLoginOk = 0,
        kLoginTlsOrClosed = 1,   // TLS failure, or the connection was closed by the client
        kLoginConfigFailed = 2,  // the server address configuration failed or the sign-in could not start
        kLoginNetworkError = 3,  // no server answered, or the sign-in gave up on network errors
        kLoginNoAccount = 4,     // the account does not exist
        kLoginRefused = 7,       // the server refused the connection
        kLoginAuthFailed = 8,    // wrong account or password
        kLoginNoAnswer = 10,     // the account query gave no usable answer
        kLoginStreamError = 11,
        kLoginUserNotFound = 12,
        kLoginAlreadySignedIn = 13,  // the account is signed in by another client on this computer
    };
    // Logout reasons the program uses; any int passes through to LogoutSignal.
    static constexpr int kLogoutForExit = 3;      // the program exits: exit number 10 follows the logout
    static constexpr int kLogoutStoreFailed = 4;  // a local store could not be opened
    // Disconnect reasons (Disconnected) when no override was given to Disconnect, by what ended the
    // session: 1 and 2 are losses the tray reconnects after; the stream errors below it reports.
    static constexpr int kDisconnectByClient = 0;
    static constexpr int kDisconnectOther = 1;  // any other end, a connection time-out among them
    static constexpr int kDisconnectNetwork = 2;
    static constexpr int kDisconnectNotAuthorized = 3;  // stream error not-authorized
    static constexpr int kDisconnectConflict = 4;       // stream error conflict: signed in elsewhere
    static constexpr int kDisconnectPolicy = 11;        // stream error policy-violation
    // The stream errors (GetDiscCode) the program tells apart, in the XMPP library's numbering.
    static constexpr int kStreamErrorConflict = 2;
    static constexpr int kStreamErrorNotAuthorized = 12;
    static constexpr int kStreamErrorPolicyViolation = 13;
    static constexpr int kStreamErrorNone = 24;  // the session did not end with a stream error
    // Customer-service states.
    static constexpr int kServiceBusy = 0;
    static constexpr int kServiceNormal = 1;
    static constexpr int kServiceUnknown = 2;

    // A user-started login succeeded; the current user record is filled.
    Signal<> LoginSignal;
    // Login started a login.
    Signal<> LoginStarted;
    // A user-started login failed: its result code (LoginResult).
    Signal<int> LoginFailed;
    // A logout completed: its reason.
    Signal<int> LogoutSignal;
    // The XMPP door reported a connection.
    Signal<> ConnectSignal;
    // The connection of a signed-in user was lost or closed, or a reconnection could not start (1): the
    // reason. Handlers may read the stream error texts during the emission.
    Signal<int> Disconnected;
    // A support-associate state arrived (reply or push).
    Signal<const SupportAssociateState&> SupportAssociateStateChanged;
    // The user's customer-service state arrived (reply or push): kServiceBusy, kServiceNormal, kServiceUnknown.
    Signal<int> CustomerServiceStateChanged;
    // The server requires a password change (its text); the queue stays at level 0 until EndOwnTask1.
    Signal<const CString&> ForcePasswordChange;
    // The server requires binding a mobile number (its text in the user's language); the queue stays at
    // level 0 until EndOwnTask2.
    Signal<const CString&> ForceBindMobile;

    // ---- the login task queue
    virtual int RegTask(unsigned level, TaskFn task, std::intptr_t argument) = 0;
    // Takes the task out whatever its state; a running level whose last open task goes moves on.
    virtual void UnregTask(int id) = 0;
    virtual void EndTask(int id) = 0;
    // 1 while the run was started by a login, 0 by a reconnection's connection.
    virtual int IsLoginTaskRun() = 0;

    // ---- the session
    // The inner and outer service addresses (an empty host leaves its pair out); probes them on a worker
    // thread, after a search or a login's requests under way (WhenServerAddressSearched tells the end).
    virtual void SetServerAddress(const CString& innerHost, int innerPort, const CString& outerHost, int outerPort) = 0;
    // Runs `searched` on this thread once the address searches asked for so far have ended (at once when
    // none runs): the run address is then the one that answered.
    virtual void WhenServerAddressSearched(std::function<void()> searched) = 0;
    // Starts a login when nobody is signed in; the outcome is LoginSignal or LoginFailed.
    virtual void Login(const CString& account, const CString& password) = 0;
    // Signs out (LogoutSignal follows: at once when not connected, else after the disconnection). A
    // non-zero `forget` clears the saved auto-login and remember-password settings. Stops a running
    // login or reconnection.
    virtual void Logout(int reason, int forget) = 0;
    // Reconnects a signed-in user whose connection is down; the program asks, the controller never does
    // by itself.
    virtual void Reconnect() = 0;
    // Closes the connection; the next Disconnected carries `reason`.
    virtual void Disconnect(int reason) = 0;
    virtual int IsLogin() = 0;
    virtual int IsConnected() = 0;

    // ---- the last disconnection (the texts only while its events are emitted)
    virtual int GetConnCode() = 0;  // the library's reason code
    virtual int GetDiscCode() = 0;  // the stream error code (kStreamError…)
    virtual CString GetStreamErrorText() = 0;
    virtual CString GetStreamErrorTextEn() = 0;
    virtual CString GetStreamErrorTextTw() = 0;
    // The "type" attribute of the first element of the stream error's application condition.
    virtual CString GetStreamErrorType() = 0;

    // ---- customer service
    // 1 when the last state of that public account's associate was "busy".
    virtual int IsSupportAssociateBusy(const CString& publicAccountJid) = 0;
    virtual void SetSupportAssociateState(int available, const CString& publicAccountJid) = 0;
    // Asks the server; SupportAssociateStateChanged follows a usable reply.
    virtual void GetSupportAssociateState() = 0;
    // Asks the server; CustomerServiceStateChanged follows every reply.
    virtual void GetCustomerServiceState() = 0;
    virtual void SetCustomerServiceState(int available) = 0;
    virtual int GetCustomerServiceStateValue() = 0;

    // ---- requests passed to the session protocol unchanged
    // Reply: PrivacySipConfig.
    virtual void GetPrivacySipConfig(ReplyFn completion, AsyContext* context) = 0;
    // Reply: SystemPropertyReply carrying the three texts back.
    virtual void GetSystemProperty(const std::vector<CString>& keys, const CString& tag1, const CString& tag2,
                                   const CString& tag3, ReplyFn completion, AsyContext* context) = 0;

    // The user finished the forced password change / the mobile binding.
    virtual void EndOwnTask1() = 0;
    virtual void EndOwnTask2() = 0;

protected:
    virtual ~ICtrl_UserSession() = default;
};
