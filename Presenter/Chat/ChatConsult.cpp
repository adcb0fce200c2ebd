/*
 * Fills the right panel of consult, visitor, company and application conversations with web pages.
 * The three classes listen to the same view event and share FollowTab, which picks out the session
 * types a class handles and keeps its list of open ids. The first two then ask a module for what
 * the page address needs and load the page when the answer comes, provided the session is still
 * listed. The third hands the session to the view at once, with no request in between.
 */
#include "Presenter/Chat/ChatConsult.h"

#include <algorithm>
#include <string>

#include "Module/Service/Ctrl_/ICtrl_ExternalService.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/UserSessionRecords.h"
#include "Presenter/Base/ClientPages.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Chat/IChatView.h"
#include "Presenter/Info/InfoPresenter.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "common/Utility/JsonHelper.h"

namespace {

constexpr const char* kConsultTag = "ChatConsult";
// These are values of CommonCall::GetSessionType; they decide which class takes a conversation, so
// no type may be given to two classes.
constexpr int kConsultSession = 3;
constexpr int kCompanySession = 5;
constexpr int kAppSession = 6;
constexpr int kVisitorSession = 7;

bool IsListed(const std::vector<CString>& ids, const CString& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// Removes one entry only, so a session that was listed twice stays listed until its second
// destruction.
void Unlist(std::vector<CString>& ids, const CString& id) {
    auto it = std::find(ids.begin(), ids.end(), id);
    if (it != ids.end()) ids.erase(it);
}

// The result includes the surrounding quotes, and the writer escapes special characters, so it can
// be placed straight into a larger JSON text.
std::string JsonText(const CString& text) { return JsonHelper::WriteCompact(Json::Value(StringHelper::CStringToUtf8(text))); }

// Lists or unlists the session of a tab event (1 or 2) when its session type is one of the part's;
// returns the session id of an insertion, empty otherwise.
CString FollowTab(std::vector<CString>& ids, int code, void* argument, std::initializer_list<int> types) {
    // The code must be checked before the argument is read: other events carry other types behind
    // the same pointer, and the cast below would misread them.
    if (code != ChatViewEvent::kSessionAdded && code != ChatViewEvent::kSessionDestroyed) return CString();
    const CString& id = *static_cast<const CString*>(argument);
    const int type = CommonCall::GetSessionType(id);
    if (std::find(types.begin(), types.end(), type) == types.end()) return CString();
    if (code == ChatViewEvent::kSessionDestroyed) {
        Unlist(ids, id);
        return CString();
    }
    ids.push_back(id);
    return id;
}

}  // namespace

// ---- ChatConsult

ChatConsult::ChatConsult(IChatView* view) : m_view(view) {
    m_userSession = GetModule<ICtrl_UserSession>();
    m_view->Event.Connect(this, &ChatConsult::OnViewEvent);
    // Being in the live set is what lets a late completion find out that this object is gone, so
    // the destructor has to take it out again.
    LivePresenterSet::Add(this);
}

ChatConsult::~ChatConsult() {
    m_view->Event.Disconnect(this, &ChatConsult::OnViewEvent);
    LivePresenterSet::Remove(this);
}

void ChatConsult::OnViewEvent(int code, void* argument) {
    const CString id = FollowTab(m_openIds, code, argument, {kConsultSession});
    if (!id.IsEmpty()) OpenConsultPage(id);
}

// A session id "acc~vis" gives "acc" as publicAccountJID and "vis" as visitorJID, after the two
// fixed members.
CString ChatConsult::VisitorDetailProperties(const CString& sessionId) {
    // written by hand: the key order is part of what the page reads; the ids go through the JSON writer
    const std::string json = "{\"service\":\"ext.publicAccount.visitor\",\"actionKey\":\"showDetail\",\"publicAccountJID\":" +
                             JsonText(CommonCall::GetConsultIdHead(sessionId)) +
                             ",\"visitorJID\":" + JsonText(CommonCall::GetConsultIdTail(sessionId)) + "}";
    return StringHelper::Utf8ToCString(json.c_str());
}

void ChatConsult::OpenConsultPage(const CString& sessionId) {
    // Without a connection the request is dropped, not queued; the page is asked for again only
    // when the session is next inserted.
    if (!m_userSession || !m_userSession->IsConnected()) return;
    // the page's address is made once the identity is there
    m_userSession->GetSystemProperty({kIdentifyKey}, CString(), VisitorDetailProperties(sessionId), CString(),
                                     PresenterCompletion(this, &ChatConsult::OnGetUserIdentify),
                                     LivePresenterSet::Stamp(new StrContext(nullptr, sessionId), this));
}

void ChatConsult::OnGetUserIdentify(AsyContext* context, void* data) {
    const CString& sessionId = static_cast<StrContext*>(context)->m_str;
    const auto* reply = static_cast<const SystemPropertyReply*>(data);
    // The reply may arrive after the tab was closed, and only the first property is looked at. If
    // it is not the identity that was asked for, no page is loaded.
    if (!IsListed(m_openIds, sessionId) || !reply || reply->properties.empty() ||
        reply->properties.front().first != kIdentifyKey)
        return;
    CString url = CommonCall::BuildPagesUrl(reply->tag2, reply->properties.front().second);
    CommonCall::SetUrlLanguage(url);
    // the address carries the identity: it is not logged
    KLOG_INFO(kConsultTag, u"on got token,id:%s", sessionId);
    m_view->LoadWebPage(sessionId, url);
}

// ---- ChatVisitor

ChatVisitor::ChatVisitor(IChatView* view) : m_view(view) {
    m_links = GetModule<ICtrl_ExternalService>();
    m_view->Event.Connect(this, &ChatVisitor::OnViewEvent);
    LivePresenterSet::Add(this);
}

ChatVisitor::~ChatVisitor() {
    m_view->Event.Disconnect(this, &ChatVisitor::OnViewEvent);
    LivePresenterSet::Remove(this);
}

void ChatVisitor::OnViewEvent(int code, void* argument) {
    // This event carries a user id, not a session id, so it is handled before the session list is
    // touched.
    if (code == ChatViewEvent::kOpenContactItem) {
        ShowVisitorInfo(*static_cast<const CString*>(argument));
        return;
    }
    const CString id = FollowTab(m_openIds, code, argument, {kVisitorSession});
    if (!id.IsEmpty()) OpenVisitorPage(id);
}

void ChatVisitor::OpenVisitorPage(const CString& sessionId) {
    if (!m_links) return;
    m_links->GetVisitorDetailLink(sessionId, PresenterCompletion(this, &ChatVisitor::OnVisitorLink),
                                  LivePresenterSet::Stamp(new IdContext(nullptr, sessionId), this));
}

void ChatVisitor::OnVisitorLink(AsyContext* context, void* data) {
    const CString& sessionId = static_cast<IdContext*>(context)->m_id;
    const auto* link = static_cast<const ExternalLinkResult*>(data);
    // A status other than 0 counts as failure and leaves the panel as it is, as does a session
    // that closed in the meantime.
    if (!link || link->Status != 0 || !IsListed(m_openIds, sessionId)) return;
    CString url = link->Url;
    CommonCall::SetUrlLanguage(url);
    m_view->LoadWebPage(sessionId, url);
}

void ChatVisitor::ShowVisitorInfo(const CString& userId) {
    if (userId.IsEmpty()) return;
    // The card needs a full address, so the current user's domain is appended: "u1" in domain "d"
    // becomes "u1@d". An empty id would leave only "@d", hence the check above.
    InfoPresenter::ShowInfo(userId + u"@" + CurrentUserOrEmpty().domain, 0);
}

// ---- ChatAppSession

ChatAppSession::ChatAppSession(IChatView* view) : m_view(view) { m_view->Event.Connect(this, &ChatAppSession::OnViewEvent); }

ChatAppSession::~ChatAppSession() { m_view->Event.Disconnect(this, &ChatAppSession::OnViewEvent); }

void ChatAppSession::OnViewEvent(int code, void* argument) {
    const CString id = FollowTab(m_openIds, code, argument, {kCompanySession, kAppSession});
    if (!id.IsEmpty()) m_view->InitWebSession({id, {}});
}
