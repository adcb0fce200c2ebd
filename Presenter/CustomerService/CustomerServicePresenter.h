#pragma once
// The visitor search of a customer-service public account: one presenter and one window per account.
// The window shows the server's client page for the account once the user's identity arrived; from it
// the agent opens conversations in the chat window. A second Open brings the account's window to the
// front; closing the window or logging out ends the presenter. User-interface thread only.
#include <functional>
#include <map>

#include "base/AsyContext.h"
#include "base/CString.h"

class ICustomerServiceView;
class ICtrl_UserSession;

class CustomerServicePresenter {
public:
    using OpenFn = std::function<void(const CString& accountId)>;

    // Opens the visitor search of the account `accountId`, or brings its open window to the front.
    static void Open(const CString& accountId);
    // Ends the account's presenter (and window), when there is one.
    static void Remove(const CString& accountId);
    static bool IsOpen(const CString& accountId);
    // A recorder in place of Open (callers' tests); an empty function puts the real one back.
    static void SetOpenForTesting(OpenFn open);

    // The conversation a page's request names: "type" (a number or a text) 1 chat room, 2 user, 3 public
    // account, 4 visitor, with "id" and the user's domain; empty for anything else. `messageId` gets
    // "messageId".
    static CString ConversationOf(const CString& json, CString& messageId);

    virtual ~CustomerServicePresenter();

private:
    explicit CustomerServicePresenter(const CString& accountId);
    void OnViewCreated();
    void OnViewClosed();
    void OnViewEvent(int code, const CString& argument);
    void OnLoggedOut(int reason);
    void DoneGetUserIdentify(AsyContext* context, void* reply);

    ICustomerServiceView* m_view = nullptr;
    ICtrl_UserSession* m_sessionCtrl = nullptr;
    CString m_accountJid;
};
