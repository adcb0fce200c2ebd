/*
 * Shows one public account and carries out its page actions. Page events and module signals meet
 * in this object: Fill builds a complete card from the account's current data, sends it, and then
 * asks for a token, whose reply supplies the address of the embedded page. A history request uses
 * the same token path, with a flag in the request context telling OnToken which page to open. The
 * administrators' ids gathered by Fill decide which vCard changes lead to another fill. Actions
 * that leave the card close it through a short timer.
 */
#include "Presenter/Info/InfoPublicAccount.h"

#include <json/json.h>

#include <algorithm>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Notify.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/PublicAccountInfo.h"
#include "Module/Service/UserSessionRecords.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Info/IInfoView.h"
#include "Presenter/Info/InfoCardParts.h"
#include "Presenter/Main/MainPresenter.h"
#include "base/StringHelper.h"
#include "common/Utility/JsonHelper.h"

namespace {

constexpr const char16_t* kAccountTokenKey = u"client.oauth.userIdentify";
// Which page a token was asked for (the context's user word).
struct PageContext : AsyContext {
    // Derived from AsyContext so that the flag travels with the request and comes back in the
    // reply. Two requests of different kinds can therefore be under way together without a shared
    // member being overwritten.
    explicit PageContext(bool history) : AsyContext(nullptr), history(history) {}
    bool history;
};


}  // namespace

// A module that is not available leaves its pointer null; the card still works, and what depends
// on that module is skipped or shown with default values.
InfoPublicAccount::InfoPublicAccount(IInfoView* view, const CString& accountId) : m_view(view), m_accountId(accountId) {
    m_accounts = GetModule<ICtrl_PublicAccount>();
    m_avatars = GetModule<IAvatarCtrl>();
    m_notify = GetModule<ICtrl_Notify>();
    m_session = GetModule<ICtrl_UserSession>();
    m_org = GetModule<IOrgCtrl>();
    m_timer = GetModule<ITimer>();
    m_view->ReadySignal.Connect(this, &InfoPublicAccount::OnCreated);
    m_view->EventSignal.Connect(this, &InfoPublicAccount::OnEvent);
    if (m_accounts) {
        m_accounts->AccountCreated.Connect(this, &InfoPublicAccount::OnAccountChanged);
        m_accounts->AccountUpdated.Connect(this, &InfoPublicAccount::OnAccountChanged);
        m_accounts->AccountDeleted.Connect(this, &InfoPublicAccount::OnAccountDeleted);
    }
    if (m_avatars) m_avatars->AvatarChanged.Connect(this, &InfoPublicAccount::OnAvatarChanged);
    if (m_org) m_org->VCardChanged.Connect(this, &InfoPublicAccount::OnVCardChanged);
    LivePresenterSet::Add(this);
}

InfoPublicAccount::~InfoPublicAccount() {
    LivePresenterSet::Remove(this);
    // Modules can be gone before the card part, so each stored pointer is checked with IsLoaded
    // before it is used here. A timer id of -1 means that none is running.
    if (m_closeTimer > 0 && InfoCardParts::IsLoaded(m_timer)) m_timer->KillTimer(m_closeTimer);
    if (InfoCardParts::IsLoaded(m_accounts)) {
        m_accounts->AccountCreated.Disconnect(this, &InfoPublicAccount::OnAccountChanged);
        m_accounts->AccountUpdated.Disconnect(this, &InfoPublicAccount::OnAccountChanged);
        m_accounts->AccountDeleted.Disconnect(this, &InfoPublicAccount::OnAccountDeleted);
    }
    if (InfoCardParts::IsLoaded(m_avatars)) m_avatars->AvatarChanged.Disconnect(this, &InfoPublicAccount::OnAvatarChanged);
    if (InfoCardParts::IsLoaded(m_org)) m_org->VCardChanged.Disconnect(this, &InfoPublicAccount::OnVCardChanged);
    Detach();
}

void InfoPublicAccount::Detach() {
    if (!m_view) return;
    m_view->ReadySignal.Disconnect(this, &InfoPublicAccount::OnCreated);
    m_view->EventSignal.Disconnect(this, &InfoPublicAccount::OnEvent);
    m_view = nullptr;
}

// The JSON writer supplies the quotes and escapes of the id, so the text before it ends at the
// colon. With "vcard" and the id a"b the last pair reads "publicAccountJID":"a\"b". The action key
// is inserted as it stands and must need no escaping. The language is set once the address is
// complete.
CString InfoPublicAccount::PageUrl(const char* actionKey, const CString& accountId, const CString& token) {
    // written by hand: the key order is part of what the page reads; the id goes through the JSON writer
    const std::string properties = std::string("{\"service\":\"ext.publicAccount\",\"actionKey\":\"") + actionKey +
                                   "\",\"publicAccountJID\":" +
                                   JsonHelper::WriteCompact(Json::Value(StringHelper::CStringToUtf8(accountId))) + "}";
    CString url = CommonCall::BuildPagesUrl(StringHelper::Utf8ToCString(properties.c_str()), token);
    CommonCall::SetUrlLanguage(url);
    return url;
}

void InfoPublicAccount::OnEvent(int code, void* argument) {
    if (!m_view) return;
    // This cast is meaningful only for codes that carry a text. kPublicNotify carries an int and
    // reads the raw argument instead, so a new case must first settle which type it receives.
    const CString* text = static_cast<const CString*>(argument);
    switch (code) {
        case IInfoView::kPageLoaded: Fill(); break;
        case IInfoView::kCallNumber:
            if (text) MainPresenter::CallNumber(m_accountId, *text);
            break;
        case IInfoView::kWriteMail:
            if (text) CommonCall::SendMailTo(*text);
            break;
        case IInfoView::kOpenUrl:
            if (text) InfoCardParts::OpenLink(*text);
            break;
        case IInfoView::kSendMessage:
            ChatPresenter::OpenChatSession(m_accountId);
            // The window is not closed directly because this code runs inside the view's own event
            // signal; the timer lets that emission return first.
            CloseSoon();
            break;
        case IInfoView::kCall:
            MainPresenter::CallNumber(m_accountId, CommonCall::GetPublicAccountCallNum(m_accountId));
            CloseSoon();
            break;
        case IInfoView::kPublicNotify:
            if (argument && m_notify) {
                const int flag = *static_cast<const int*>(argument);
                // Both sides are reduced to muted or not, and the type is written only if they
                // differ. With an account that is not muted, flag 1 compares true with true and
                // writes nothing, while flag 0 differs and calls SetType with 0.
                if ((m_notify->GetType(m_accountId) != ICtrl_Notify::kMuted) != (flag != 0))
                    m_notify->SetType(m_accountId, flag);
            }
            break;
        case IInfoView::kSubscribe:
            if (m_accounts) m_accounts->Subscribe(m_accountId);
            break;
        case IInfoView::kUnsubscribe:
            if (m_accounts) m_accounts->UnSubscribe(m_accountId);
            break;
        case IInfoView::kPublicHistory: AskToken(true); break;
        default: break;
    }
}

// Each call replaces the whole card instead of patching single fields, so it can run for any
// change and in any order, and returns at once after Detach.
void InfoPublicAccount::Fill() {
    if (!m_view) return;
    InfoCard card;
    card.kind = InfoCard::kPublicAccount;
    InfoPublicPart& p = card.publicAccount;
    p.name = CommonCall::GetPublicAccountName(m_accountId);
    // A substring test: an id that contains the customer service id anywhere shows the account's
    // description as its sign. Other accounts show their company's name, or no sign when they have
    // no company id.
    if (m_accountId.Find(CommonCall::GetCustomerServiceJid()) >= 0) {
        p.sign = CommonCall::GetPublicAccountDescription(m_accountId);
    } else {
        const CString tenementId = CommonCall::GetPublicAccountTenementId(m_accountId);
        if (!tenementId.IsEmpty()) p.sign = CommonCall::GetTenementName(tenementId);
    }
    p.notify = m_notify && m_notify->GetType(m_accountId) != ICtrl_Notify::kMuted;
    PublicAccountInfo account;
    // Without the module or the record, the subscription and chat flags are 0 and no
    // administrators are listed; the name, picture and remaining flags come from calls that do not
    // use this record.
    const bool known = m_accounts && m_accounts->GetAccount(m_accountId, account);
    p.isSubscribe = known ? account.subscribeEnabled : 0;
    p.canChat = known ? account.isInteractive : 0;
    p.isAdmin = CommonCall::IsPublicAccountAdmin(m_accountId, CommonCall::GetCurrentUserId());
    p.subscribed = CommonCall::IsSubscribedPublicAccount(m_accountId);
    p.canMakeCall = !CommonCall::GetPublicAccountCallNum(m_accountId).IsEmpty();
    CommonAvatar::GetPublicAccountAvatar(m_accountId, p.avatar.avatar);
    if (known)
        for (const CString& admin : account.admins) {
            if (admin.IsEmpty()) continue;
            // The id list lives across fills, so an id is added only if it is new. The names are
            // built afresh: two administrators A and B give "A，B", with the separator placed only
            // before the second.
            if (std::find(m_adminIds.begin(), m_adminIds.end(), admin) == m_adminIds.end()) m_adminIds.push_back(admin);
            if (!p.admins.IsEmpty()) p.admins += u"，";
            p.admins += CommonCall::GetUserName(admin);
        }
    m_view->InitInfo(card);
    // Asked after the card has been sent, because the reply updates the address on a card that the
    // page must already have.
    AskToken(false);
}

void InfoPublicAccount::AskToken(bool history) {
    // Without a session there is no token: the card stays without its embedded page, and a history
    // request opens nothing.
    if (!m_session) return;
    m_session->GetSystemProperty({kAccountTokenKey}, CString(), CString(), CString(),
                                 PresenterCompletion(this, &InfoPublicAccount::OnToken),
                                 LivePresenterSet::Stamp(new PageContext(history), this));
}

void InfoPublicAccount::OnToken(AsyContext* context, void* reply) {
    const auto* answer = static_cast<const SystemPropertyReply*>(reply);
    // The reply may arrive after the window closed, or be null or empty. front() needs at least
    // one property, and its key must be the one asked for before its value is taken as the token.
    if (!m_view || !answer || answer->properties.empty() || answer->properties.front().first != kAccountTokenKey) return;
    const CString& token = answer->properties.front().second;
    // The cast relies on AskToken being the one place that names this handler, as it passes a
    // PageContext each time.
    if (!static_cast<PageContext*>(context)->history) {
        m_view->UpdatePublicExtInfoUrl(PageUrl("vcard", m_accountId, token));
        return;
    }
    BrowserInfo page;
    // The account id is the page's key, so opening and the following update address the same
    // browser page. Without the update, a page already open under this key could stay on an
    // address with an older token.
    page.key = m_accountId;
    page.url = PageUrl("historyMsg", m_accountId, token);
    BrowserPresenter::OpenBrowserPage(page);
    // a history page open already shows the new address
    BrowserPresenter::UpdateToUrl(page.key, page.url);
}

void InfoPublicAccount::OnAccountChanged(const PublicAccountInfo& account) {
    if (account.jid == m_accountId) Fill();
}

void InfoPublicAccount::OnAccountDeleted(const PublicAccountInfo& account) {
    // Unlike the page's own actions, this comes from the account module and not from the view's
    // event signal, so the window is closed without the timer.
    if (account.jid == m_accountId && m_view) m_view->CloseView();
}

void InfoPublicAccount::OnAvatarChanged(const CString& id) {
    if (id == m_accountId) Fill();
}

void InfoPublicAccount::OnVCardChanged(const VCard* oldCard, const VCard* newCard) {
    // Either card may be null; the new one is preferred, and the old one still identifies the
    // person when there is no new one.
    const VCard* card = newCard ? newCard : oldCard;
    if (card && std::find(m_adminIds.begin(), m_adminIds.end(), card->Id) != m_adminIds.end()) Fill();
}

void InfoPublicAccount::CloseSoon() {
    // The running timer's id is handed over too, so a second action before the timer fires
    // restarts it and does not add another.
    InfoCardParts::Restart(m_timer, m_closeTimer, 1, this, &InfoPublicAccount::OnCloseTimer);
}

void InfoPublicAccount::OnCloseTimer(AsyContext*, TimerTick*) {
    // The one-shot timer is finished; with the id cleared the destructor does not try to kill it.
    m_closeTimer = -1;
    if (m_view) m_view->CloseView();
}
