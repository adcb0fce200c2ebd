/*
 * Answers the search box of the main window. A keyword and a kind (0 to 3) go to the search
 * module, and its reply gives the view only a list of result ids. The view then names the ids it
 * shows, and their items are built from session and message data and kept in a cache. Later
 * signals about cards, groups, accounts, applications and avatars patch the cached items and send
 * the view just those. Results are keyed by message id for kinds 2 and 3 and by session id
 * otherwise, so most steps translate an id to its session first. The cloud search runs apart from
 * this: it fetches the user's identity and hands the view a page address.
 */
#include "Presenter/Main/MainSearch.h"

#include <json/json.h>

#include <cstdlib>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Group/GroupInfo.h"
#include "Module/Group/IGroupCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Search/ISearchCtrl.h"
#include "Module/Service/AppInfo.h"
#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/PublicAccountInfo.h"
#include "Module/Service/UserSessionRecords.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/ContextMenus.h"
#include "Presenter/Base/FileEntries.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/MainApply.h"
#include "Presenter/Main/MainConversations.h"
#include "Presenter/Main/MainWindows.h"
#include "UI/UIApplication.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/JsonHelper.h"

namespace {

constexpr const char* kSearchTag = "MainSearch";
constexpr const char16_t* kIdentifyKey = u"client.oauth.userIdentify";
// These are values of CommonCall::GetSessionType. ShowMenu writes the same numbers out as its
// cases.
constexpr int kSearchGroupType = 1;
constexpr int kSearchAppType = 6;
constexpr int kSearchLocalType = 9;

CString TrSearch(const char16_t* key, const char16_t* context) { return UIApplication::TranslateOrKey(key, context); }

// The first item alone decides: a message that starts with text and carries a file after it counts
// as a text message. Callers may read CItems.front() once this returns true.
bool IsFileItem(const ImMsg& msg) {
    if (msg.CItems.empty()) return false;
    const CString& type = msg.CItems.front().GetType();
    return type == u"File" || type == u"Folder";
}

// For these kinds the result ids are message ids and m_messages holds the messages; for the others
// an id is the session itself.
bool IsMessageKind(int kind) { return kind == 2 || kind == 3; }

}  // namespace

// Links the signals for the object's whole life; the destructor takes the same links away.
MainSearch::MainSearch(IMainView* view) : m_view(view) {
    Connect(true);
    LivePresenterSet::Add(this);
}

MainSearch::~MainSearch() {
    Connect(false);
    LivePresenterSet::Remove(this);
    // The context belongs to the running request, so it is only marked as cancelled here and not
    // deleted.
    if (m_pending) m_pending->m_cancel = 1;
}

// Links or unlinks by the same list, so a signal added here is also released in the destructor; a
// link left behind would call a deleted object. Modules that are not there are skipped.
void MainSearch::Connect(bool on) {
    if (m_view) m_view->Event.Link(on, this, &MainSearch::OnViewEvent);
    if (auto* org = GetModule<IOrgCtrl>()) org->VCardChanged.Link(on, this, &MainSearch::OnVCardChanged);
    if (auto* groups = GetModule<IGroupCtrl>()) groups->GroupRemoved.Link(on, this, &MainSearch::OnGroupRemoved);
    if (auto* accounts = GetModule<ICtrl_PublicAccount>()) accounts->AccountUpdated.Link(on, this, &MainSearch::OnAccountChanged);
    if (auto* apps = GetModule<ICtrl_Application>()) {
        apps->AppsUpdated.Link(on, this, &MainSearch::OnAppsUpdated);
        apps->AppUrlReady.Link(on, this, &MainSearch::OnAppUrlReady);
    }
    if (auto* avatars = GetModule<IAvatarCtrl>()) avatars->AvatarChanged.Link(on, this, &MainSearch::OnAvatarChanged);
    if (auto* session = GetModule<ICtrl_UserSession>()) session->LogoutSignal.Link(on, this, &MainSearch::OnLogout);
}

// The user's searches end with his session: a late answer (a search, the search page's identity) finds
// nothing to fill, and the next user's page starts empty.
void MainSearch::OnLogout(int) {
    if (m_pending) m_pending->m_cancel = 1;
    m_pending = nullptr;
    // m_cancel reaches only the search held in m_pending. The context of CloudSearch is stamped
    // but kept nowhere, so renewing the stamp is what covers it.
    LivePresenterSet::Renew(this);
    m_keyword.Empty();
    m_kind = 0;
    m_messageTexts.clear();
    m_messages.clear();
    m_items.clear();
    m_resultIds.clear();
    m_lateIds.clear();
}

// The code fixes the type behind `argument`: SearchArgs, a vector of ids or a single id. The casts
// are unchecked and the pointer is dereferenced, so whoever raises one of these events must pass
// the matching, non-null object.
void MainSearch::OnViewEvent(int code, void* argument) {
    switch (code) {
    case MainViewEvent::SearchTextChanged: {
        const auto& args = *static_cast<const MainViewEvent::SearchArgs*>(argument);
        Search(args.keyword, args.kind);
        break;
    }
    case MainViewEvent::SearchMore: {
        const auto& args = *static_cast<const MainViewEvent::SearchArgs*>(argument);
        CloudSearch(args.keyword, args.kind);
        break;
    }
    case MainViewEvent::SearchPageShown: ShowPage(*static_cast<const std::vector<CString>*>(argument)); break;
    case MainViewEvent::SearchResultRightClicked: ShowMenu(*static_cast<const CString*>(argument)); break;
    case MainViewEvent::SearchResultOpened: Open(*static_cast<const CString*>(argument)); break;
    default: break;
    }
}

// Starts a new search and drops everything of the previous one first, since the caches are keyed
// by ids whose meaning depends on the kind. An empty keyword clears the list at once and sends no
// request.
void MainSearch::Search(const CString& keyword, int kind) {
    if (m_pending) m_pending->m_cancel = 1;  // its request still owns it
    m_pending = nullptr;
    m_messageTexts.clear();
    m_messages.clear();
    m_items.clear();
    m_resultIds.clear();
    m_keyword = keyword;
    m_kind = kind;
    if (keyword.IsEmpty()) {
        m_view->InitSearchList({}, kind, keyword);
        return;
    }
    ISearchCtrl* search = GetModule<ISearchCtrl>();
    if (!search || kind < 0 || kind > 3) return;
    // The request takes over the context; m_pending merely points to it so that the next search, a
    // logout or the destructor can cancel it.
    m_pending = LivePresenterSet::Stamp(new CancelContext, this);
    // Kinds 0 and 1 look for contacts and differ only in scope; kinds 2 and 3 look for messages
    // and differ only in range.
    if (kind <= 1) {
        SearchRequest request;
        request.Keyword = keyword;
        request.Stages = SearchRequest::kOrg | SearchRequest::kRooms | SearchRequest::kAccounts | SearchRequest::kLocal;
        request.Scope = kind == 0 ? 3 : SearchRequest::kRecent;
        search->SearchContacts(request, PresenterCompletion(this, &MainSearch::OnContacts), m_pending);
    } else {
        SearchImRequest request;
        request.Keyword = keyword;
        request.Range = kind == 3 ? 2 : 0;
        search->SearchIm(request, PresenterCompletion(this, &MainSearch::OnMessages), m_pending);
    }
}

void MainSearch::OnContacts(AsyContext* context, SearchContactsReply* reply) {
    // Compared first, so that the reply of an older search cannot clear the pointer to a newer
    // one. After its reply the context must not be touched through m_pending again.
    if (context == m_pending) m_pending = nullptr;
    ImMessageRecord group;
    if (reply)
        for (const SearchContactResult& r : reply->Results) group.ids.push_back(r.Id);
    m_resultIds.insert(group.ids.begin(), group.ids.end());
    KLOG_INFO(kSearchTag, u"%d found (kind %d)", static_cast<int>(group.ids.size()), m_kind);
    m_view->InitSearchList({group}, m_kind, m_keyword);
}

// Keeps each message beside its id, because the items are made later, when the view asks for a
// page. System notifications are left out of the list and the maps. A null reply shows an empty
// list.
void MainSearch::OnMessages(AsyContext* context, SearchImReply* reply) {
    if (context == m_pending) m_pending = nullptr;
    ImMessageRecord group;
    group.kind = 1;
    if (reply) {
        for (const SearchImResult& r : reply->Results) {
            const ImMsg& msg = r.Message;
            if (msg.MsgType == ImMsg::kMsgSystemNotify) continue;
            group.ids.push_back(msg.Id);
            m_resultIds.insert(msg.Id);
            // The bare summary is stored; FillMessageDesc puts the sender in front each time, so a
            // renamed sender can be shown without searching again.
            m_messageTexts[msg.Id] = msg.GetSummaryText();
            m_messages[msg.Id] = msg;
        }
    }
    KLOG_INFO(kSearchTag, u"%d found (kind %d)", static_cast<int>(group.ids.size()), m_kind);
    m_view->InitSearchList({group}, m_kind, m_keyword);
}

// Builds the items of the ids the view is about to show, reusing cached ones: scrolling back to a
// page makes nothing anew.
void MainSearch::ShowPage(const std::vector<CString>& ids) {
    // Cards and pictures asked for while the page is made may arrive before it is sent (the store answers
    // in between): they are held back and refresh their items after it.
    m_building = true;
    SearchResultRecord results{m_keyword, m_kind, {}};
    for (const CString& id : ids) {
        auto cached = m_items.find(id);
        if (cached == m_items.end()) cached = m_items.emplace(id, MakeItem(id)).first;
        results.items.push_back(cached->second);
    }
    KLOG_INFO(kSearchTag, u"%d shown", static_cast<int>(results.items.size()));
    m_view->UpdateSearchList(results);
    // Must be reset before the Update below, which would otherwise put the ids back into m_lateIds
    // and send nothing.
    m_building = false;
    std::vector<CString> late(m_lateIds.begin(), m_lateIds.end());
    m_lateIds.clear();
    // Only the ids were held back, not what had changed about them, so all three parts are
    // refreshed.
    if (!late.empty()) Update(late, kName | kAvatar | kDesc);
}

// Gives the conversation of a message result. An id that is no known message is returned
// unchanged, as it already is a session id.
CString MainSearch::SessionOf(const CString& id) const {
    auto msg = m_messages.find(id);
    return msg == m_messages.end() ? id : msg->second.SessionId;
}

void MainSearch::FillSessionFields(SearchListItem& item, const CString& session) const {
    item.name = CommonCall::GetSessionName(session);
    item.label = CommonCall::GetSessionPositionText(session);
    item.desc = CommonCall::GetSessionDeptText(session);
    TwoStringRecord avatar;
    CommonCall::GetSessionAvatar(session, avatar);
    item.avatarPath = avatar.avatar.path;
    item.avatarKind = avatar.avatar.kind;
    item.certified = 0;
    if (CommonCall::GetSessionType(session) == kSearchGroupType) {
        IGroupCtrl* groups = GetModule<IGroupCtrl>();
        const GroupInfo* group = groups ? groups->FindGroup(session) : nullptr;
        // A group the module does not know counts as not certified.
        item.certified = group && group->IsCertified ? 1 : 0;
    }
}

// A file message: "To"/"From", the conversation and the size; another message: its text, in a group
// after who said it.
void MainSearch::FillMessageDesc(SearchListItem& item, const ImMsg& msg) const {
    if (IsFileItem(msg)) {
        const ImItem& file = msg.CItems.front();
        const CString way = CommonCall::IsCurrentUser(msg.From) ? TrSearch(u"sendTo", u"MyFileViewCtx")
                                                                : TrSearch(u"receivedFrom", u"MyFileViewCtx");
        const CString& size = GetItemSize(file);
        // The size is kept as text: "2048" gives 2048 bytes, and an empty text gives 0.
        const std::uint64_t bytes = size.IsEmpty() ? 0 : std::strtoull(StringHelper::CStringToUtf8(size).c_str(), nullptr, 10);
        item.desc = way + CommonCall::GetSessionName(msg.SessionId) + u" " + HtmlHelper::FormatFileSize(bytes);
        return;
    }
    auto text = m_messageTexts.find(msg.Id);
    item.desc = text == m_messageTexts.end() ? CString() : text->second;
    // Outside groups the conversation's name already tells who is writing, so the text stands
    // alone.
    if (CommonCall::GetSessionType(msg.SessionId) != kSearchGroupType) return;
    // In a group an empty sender marks a notice and a sender that is itself a group marks a
    // bulletin; otherwise the user's name and a full-width colon come before the text.
    if (msg.From.IsEmpty()) item.desc = TrSearch(u"Notice", u"MainWindowCtx") + item.desc;
    else if (CommonCall::GetSessionType(msg.From) == kSearchGroupType) item.desc = TrSearch(u"bulletine", u"MainWindowCtx") + item.desc;
    else item.desc = CommonCall::GetUserName(msg.From) + u"\uFF1A" + item.desc;
}

// A contact result takes its fields from the session. A message result shows the file's name and
// icon, or else the conversation's name and avatar, with the description and time of the message.
// An unknown message, or one without content, gives an item with nothing but its id.
SearchListItem MainSearch::MakeItem(const CString& id) const {
    SearchListItem item;
    item.id = id;
    if (!IsMessageKind(m_kind)) {
        FillSessionFields(item, id);
        return item;
    }
    auto found = m_messages.find(id);
    if (found == m_messages.end()) return item;
    const ImMsg& msg = found->second;
    if (msg.CItems.empty() && msg.NewsItems.empty()) return item;
    if (IsFileItem(msg)) {
        const ImItem& file = msg.CItems.front();
        item.name = GetItemName(file);
        item.avatarPath = CommonCall::GetFileIconPath(file);
    } else {
        FillSessionFields(item, msg.SessionId);
    }
    FillMessageDesc(item, msg);
    // FillSessionFields has put the session's position text here, which message results do not
    // show.
    item.label.Empty();
    item.sideText = CommonCall::FormatImTime(msg.DateTime, 2);
    return item;
}

// Refreshes the parts named by `mask` in items already made. Ids without a cached item are
// skipped: they are built with current data when their page is shown.
void MainSearch::Update(const std::vector<CString>& ids, int mask) {
    if (m_building) {
        m_lateIds.insert(ids.begin(), ids.end());
        return;
    }
    std::vector<SearchListItem> changed;
    for (const CString& id : ids) {
        auto cached = m_items.find(id);
        if (cached == m_items.end()) continue;
        SearchListItem& item = cached->second;
        const CString session = SessionOf(id);
        auto msg = m_messages.find(id);
        // A file result carries the file's own name and icon, so changes to the conversation's
        // name or avatar must not overwrite them.
        const bool file = msg != m_messages.end() && IsFileItem(msg->second);
        if (mask & kName) {
            if (!file) item.name = CommonCall::GetSessionName(session);
            // In message results the description holds the message text and the label stays empty,
            // so only contact results get these two.
            if (!IsMessageKind(m_kind)) {
                item.label = CommonCall::GetSessionPositionText(session);
                item.desc = CommonCall::GetSessionDeptText(session);
            }
            item.certified = 0;
            if (CommonCall::GetSessionType(session) == kSearchGroupType) {
                IGroupCtrl* groups = GetModule<IGroupCtrl>();
                const GroupInfo* group = groups ? groups->FindGroup(session) : nullptr;
                item.certified = group && group->IsCertified ? 1 : 0;
            }
        }
        if ((mask & kAvatar) && !file) {
            TwoStringRecord avatar;
            CommonCall::GetSessionAvatar(session, avatar);
            item.avatarPath = avatar.avatar.path;
            item.avatarKind = avatar.avatar.kind;
        }
        if (mask & kDesc) {
            if (msg != m_messages.end() && IsMessageKind(m_kind)) FillMessageDesc(item, msg->second);
            else if (auto text = m_messageTexts.find(id); text != m_messageTexts.end()) item.desc = text->second;
        }
        changed.push_back(item);
    }
    if (!changed.empty()) m_view->UpdateSearchList({m_keyword, m_kind, std::move(changed)});
}

// The message results that show X: as their sender (the description) or their conversation.
void MainSearch::RefreshMessagesOf(const CString& id) {
    std::map<int, std::vector<CString>> byMask;
    for (const auto& [msgId, msg] : m_messages) {
        const bool file = IsFileItem(msg);
        int mask = 0;
        if (msg.From == id && !file) mask |= kDesc;
        if (msg.SessionId == id) mask |= file ? kDesc : kName | kAvatar;
        if (mask) byMask[mask].push_back(msgId);
    }
    for (const auto& [mask, ids] : byMask) Update(ids, mask);
}

void MainSearch::OnVCardChanged(const VCard* old, const VCard* card) {
    if (!card) return;
    // The avatar is fetched again only when the name or gender differs or there is no old card to
    // compare with; other card changes refresh the texts alone.
    const bool looks = !old || CommonCall::GetVCardName(*old) != CommonCall::GetVCardName(*card) ||
                       CommonCall::GetVCardGender(*old) != CommonCall::GetVCardGender(*card);
    Update({card->Id}, looks ? kName | kAvatar : kName);
    RefreshMessagesOf(card->Id);
}

// kName also works out the certified mark again, along with the name.
void MainSearch::OnGroupRemoved(const CString* id) {
    if (!id) return;
    Update({*id}, kName);
    RefreshMessagesOf(*id);
}

void MainSearch::OnAccountChanged(const PublicAccountInfo& account) {
    Update({account.jid}, kName);
    RefreshMessagesOf(account.jid);
}

void MainSearch::OnAppsUpdated(const std::vector<AppInfo>& apps) {
    std::vector<CString> ids;
    for (const AppInfo& app : apps) ids.push_back(app.jid);
    Update(ids, kName);
}

void MainSearch::OnAvatarChanged(const CString& id) {
    Update({id}, kAvatar);
    RefreshMessagesOf(id);
}

// The menu is built for the session, and the view receives the session id with it, even when a
// message was clicked. Session types without a case, such as applications (6), get no menu.
void MainSearch::ShowMenu(const CString& id) {
    if (!m_resultIds.count(id)) return;  // not a result of the search shown
    const CString session = SessionOf(id);
    SessionKey key(session);
    ContextMenuRequest menu;
    switch (CommonCall::GetSessionType(session)) {
    case 0:
    case 7: CommonCall::BuildUserMenu(key, menu); break;
    case 1: CommonCall::BuildGroupMenu(key, menu); break;
    case 2: CommonCall::BuildPublicAccountMenu(key, menu); break;
    case 3: CommonCall::BuildConsultMenu(key, menu); break;
    case 9: CommonCall::BuildLocalContactMenu(key, menu); break;
    default: return;
    }
    if (!menu.items.empty()) m_view->ShowItemMenu(menu.cursor.x, menu.cursor.y, session, menu.Commands());
}

// The session type is decided before the search kind, so a message found in a local contact's or
// an application's session opens that session's own target. Other message results open the message
// manager with the keyword, and contact results open the conversation.
void MainSearch::Open(const CString& id) {
    const CString session = SessionOf(id);
    switch (CommonCall::GetSessionType(session)) {
    case kSearchLocalType: InfoPresenter::ShowInfo(session, 0); return;
    case kSearchAppType: MainConversations::OpenConversation(session, kAppTag); return;
    default: break;
    }
    if (IsMessageKind(m_kind) && !m_keyword.IsEmpty()) {
        if (m_messages.count(id)) MainWindows::Get().ShowImMgr(session, m_keyword);
        return;
    }
    MainConversations::OpenConversation(session, CString());
}

void MainSearch::OnAppUrlReady(const AppOpenUrl& url) { MainConversations::OpenApplicationUrl(url, kAppTag); }

// Builds the JSON the search page receives. Text a"b with kind 2 gives
// {"service":"ext.utils","actionKey":"search","searchKey":"a\"b","scope":"message"}; the JSON
// writer adds the quotes and escapes around the text.
CString MainSearch::CloudProperties(const CString& text, int kind) {
    const char* scope = "";
    if (kind == 0 || kind == 1 || kind == 4) scope = "entity";
    else if (kind == 2) scope = "message";
    else if (kind == 3) scope = "file";
    // written by hand: the key order is part of what the page reads
    const std::string json = std::string("{\"service\":\"ext.utils\",\"actionKey\":\"search\",\"searchKey\":") +
                             JsonHelper::WriteCompact(Json::Value(StringHelper::CStringToUtf8(text))) +
                             ",\"scope\":\"" + scope + "\"}";
    return StringHelper::Utf8ToCString(json.c_str());
}

// Needs a connected session, else the view shows a tip instead. The search properties travel with
// the request as its first tag and come back in the reply as tag1, so nothing has to be remembered
// here meanwhile.
void MainSearch::CloudSearch(const CString& text, int kind) {
    ICtrl_UserSession* session = GetModule<ICtrl_UserSession>();
    if (!session || !session->IsConnected()) {
        m_view->ShowResultTips(0);
        return;
    }
    // the page's address is made once the identity is there
    session->GetSystemProperty({kIdentifyKey}, CloudProperties(text, kind), CString(), CString(),
                               PresenterCompletion(this, &MainSearch::OnUserIdentify),
                               LivePresenterSet::Stamp(new AsyContext, this));
}

void MainSearch::OnUserIdentify(AsyContext*, void* data) {
    const auto* reply = static_cast<const SystemPropertyReply*>(data);
    // A missing reply, or one that does not start with the requested property, ends the cloud
    // search without changing the view.
    if (!reply || reply->properties.empty() || reply->properties.front().first != kIdentifyKey) return;
    CString url = CommonCall::BuildPagesUrl(reply->tag1, reply->properties.front().second);
    // Only a web address may reach the view's page; anything else is dropped with a warning that
    // leaves the address out.
    if (!UrlHelper::IsWebUrl(url)) {
        KLOG_WARN(kSearchTag, u"the search page's address is not a web address");
        return;
    }
    CommonCall::SetUrlLanguage(url);
    // the address carries the token: it is not logged
    KLOG_INFO(kSearchTag, u"on got token");
    m_view->InitCloudSearch(url);
}
