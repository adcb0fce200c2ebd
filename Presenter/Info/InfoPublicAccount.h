#pragma once
// The card part of a public account (kind 6): filled from the account's record when the page has loaded
// and whenever the account, its avatar or an administrator's vCard changes; the account's server page is
// embedded with a fresh token after every fill. The actions: chat, call the account's number, mail, a
// link, the notification, subscribing and unsubscribing, and the message-history page in the browser
// host (one page per account, navigated again when asked again). The card closes when the account goes.
// User-interface thread only.
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"

class IInfoView;
class ICtrl_PublicAccount;
class IAvatarCtrl;
class ICtrl_Notify;
class ICtrl_UserSession;
class IOrgCtrl;
class ITimer;
class VCard;
struct PublicAccountInfo;
struct TimerTick;

class InfoPublicAccount {
public:
    InfoPublicAccount(IInfoView* view, const CString& accountId);
    ~InfoPublicAccount();
    // The window is gone: the part lets go of it and answers nothing more.
    void Detach();

    // The account's server pages: its vCard ("vcard") and its history ("historyMsg"), with the token and
    // the language.
    static CString PageUrl(const char* actionKey, const CString& accountId, const CString& token);

private:
    void OnCreated() {}
    void OnEvent(int code, void* argument);
    void Fill();
    void AskToken(bool history);
    void OnToken(AsyContext* context, void* reply);

    void OnAccountChanged(const PublicAccountInfo& account);
    void OnAccountDeleted(const PublicAccountInfo& account);
    void OnAvatarChanged(const CString& id);
    void OnVCardChanged(const VCard* oldCard, const VCard* newCard);
    void CloseSoon();
    void OnCloseTimer(AsyContext* context, TimerTick* tick);

    IInfoView* m_view;
    int m_closeTimer = -1;
    ICtrl_PublicAccount* m_accounts = nullptr;
    IAvatarCtrl* m_avatars = nullptr;
    ICtrl_Notify* m_notify = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IOrgCtrl* m_org = nullptr;
    ITimer* m_timer = nullptr;
    CString m_accountId;
    std::vector<CString> m_adminIds;
};
