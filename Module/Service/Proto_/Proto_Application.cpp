/*
 * Turns calls about work-bench applications into XMPP requests, and turns the replies and pushes
 * into records. A request goes through Send, which ties the caller's completion in m_replies to a
 * carrier with the request's number and kind; OnReply switches on that kind, parses the answer and
 * hands the result to Take. Pushes enter through OnMessage and leave as signals, using the same
 * element readers as the replies. Silent requests are separate: an HTTP GET on a temporary thread
 * that uses neither the XMPP client nor m_replies. Load must run first, because it finds the
 * modules the requests depend on.
 */
#include "Module/Service/Proto_/Proto_Application.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/IHz2Py.h"
#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/HttpHelper.h"
#include "common/Utility/JsonHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kProtoApplicationTag = CProto_Application::kTag;

using XmlHelper::Attribute;
using XmlHelper::ChildText;
using XmlHelper::ForEachChild;

std::list<AppExtItem> ReadExtItems(const TiXmlElement& app, const char* name, const CString& jid) {
    std::list<AppExtItem> items;
    ForEachChild(app.FirstChildElement(name), "item", [&](const TiXmlElement& e) {
        AppExtItem item;
        item.appJid = jid;
        item.id = Attribute(&e, "id");
        item.name = Attribute(&e, "name");
        item.order = Attribute(&e, "order");
        item.url = Attribute(&e, "url");
        // A substring test on the attribute's text, so a list such as "mac,windows" gives 1. A
        // missing attribute gives 0, whereas an application without its availableClientType
        // element keeps the record's default.
        item.availableOnWindows = Attribute(&e, "availableClientType").Find(u"windows") >= 0 ? 1 : 0;
        items.push_back(std::move(item));
    });
    return items;
}

// The notice of an app element: its jid and the texts of its first notice child (empty without one).
AppNoticeChange ReadNoticeChange(const TiXmlElement& app) {
    const TiXmlElement* notice = app.FirstChildElement("notice");
    return AppNoticeChange{Attribute(&app, "jid"), ChildText(notice, "isNotify"), ChildText(notice, "label")};
}

CString JidItems(const std::vector<CString>& jids) {
    CString items;
    ProtoHelper::AppendItems(u"app", u"jid", jids, items);
    return items;
}

// Only these three are followed. Another status outside 2xx, such as 307, ends a silent request
// without its body being read.
bool IsRedirect(int status) { return status == 301 || status == 302 || status == 303; }

}  // namespace

// Travels with the request and comes back to OnReply. The number, kept in the base's m_user, finds
// the completion in m_replies; the kind tells which parser fits, so one handler serves all four
// requests.
class CProto_Application::ReplyContext : public AsyContext {
public:
    ReplyContext(int requestId, Reply kind) : m_kind(kind) { m_user = requestId; }
    Reply m_kind;
};

CProto_Application::~CProto_Application() {
    // The client may have been destroyed before this module. The kept pointer is therefore only
    // compared with what the registry holds now, and used when both are the same object.
    if (m_viz && GetExistingModule<IVizClient>() == m_viz)
        m_viz->MessageReceived.Disconnect(this, &CProto_Application::OnMessage);
}

void CProto_Application::Load() {
    m_viz = GetModule<IVizClient>();
    if (m_viz) {
        m_viz->MessageReceived.Connect(this, &CProto_Application::OnMessage);
    } else {
        KLOG_ERROR(kProtoApplicationTag, u"no XMPP client: application requests cannot be sent");
    }
    // Looked up even when there is no XMPP client, since silent requests go over HTTP and need
    // only the dispatcher.
    m_avatars = GetModule<IAvatarCtrl>();
    m_dispatch = GetModule<ITrdDispatch>();
}

// ---- requests

void CProto_Application::Send(Reply kind, const CString& type, const CString& body, ReplyFn done,
                              AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const CString iq = VizHelper::FormatIq(type, VizDefine::kServiceApp, CurrentUserOrEmpty().domain, VizDefine::kNsApp, body);
    // The carrier is built by the lambda because the request number is not known before MappedIq
    // assigns it. OnReply casts its context back to ReplyContext, so no other context type may be
    // passed here.
    MappedIq::Send(m_viz, m_replies, done, context, iq, IVizClient::ReplyFn(this, &CProto_Application::OnReply),
                   kTimeoutMs, kSends, [kind](int id) { return new ReplyContext(id, kind); });
}

void CProto_Application::GetApps(ReplyFn done, AsyContext* context) {
    Send(Reply::Apps, u"get", u"\t\t\t\t\t\t  <getApps type='all'></getApps>  \t\t\t\t\t\t", done, context);
}

void CProto_Application::GetAllAppInfos(ReplyFn done, AsyContext* context) {
    Send(Reply::AllAppInfos, u"get", u"<getAllAppInfos/>", done, context);
}

void CProto_Application::GetAppNotices(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) {
    Send(Reply::Notices, u"get", FormatW(u"<getAppNotices>%s</getAppNotices>", JidItems(jids)), done, context);
}

void CProto_Application::GetAppNewStates(const std::vector<CString>& jids, ReplyFn done, AsyContext* context) {
    Send(Reply::NewStates, u"get", FormatW(u"<getAppNewStates>%s</getAppNewStates>", JidItems(jids)), done, context);
}

void CProto_Application::ReadApps(const std::vector<CString>& jids) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // The number is drawn before the client is checked, so the counter moves on even when nothing
    // is sent. No completion is registered: the caller learns neither of success nor of failure.
    const int id = RequestCounter::Next();
    if (!m_viz) return;
    m_viz->SendIqNoReply(VizHelper::FormatIq(u"set", VizDefine::kServiceApp, CurrentUserOrEmpty().domain, VizDefine::kNsApp,
                                             FormatW(u"<readApps>%s</readApps>", JidItems(jids))),
                         id);
}

// ---- replies

AppInfo CProto_Application::ReadApp(const TiXmlElement& e, AppNotice* notice) {
    AppInfo a;
    a.jid = Attribute(&e, "jid");
    a.saasAppId = ChildText(&e, "saasAppId");
    a.tenementId = ChildText(&e, "tenementId");
    a.tenementName = ChildText(&e, "tenementName");
    a.name = ChildText(&e, "name");
    if (IHz2Py* pinyin = GetModule<IHz2Py>())
        pinyin->GetStringSpellings(a.name.GetString(), a.nameSpellings, a.nameInitials, IHz2Py::kDefaultOption);
    a.desc = ChildText(&e, "desc");
    a.icon = ChildText(&e, "icon");
    a.url = ChildText(&e, "url");
    a.color = ChildText(&e, "color");
    const CString winShowMode = ChildText(&e, "winShowMode");
    const CString showMode = ChildText(&e, "showMode");
    // winShowMode wins over showMode. When both are empty the record keeps its default, so an
    // empty text is never stored over it.
    if (!winShowMode.IsEmpty()) {
        a.showMode = winShowMode;
    } else if (!showMode.IsEmpty()) {
        a.showMode = showMode;
    }
    a.maxWnd = ChildText(&e, "maxWnd") == u"true" ? 1 : 0;
    a.order = ChildText(&e, "order");
    a.modificationDate = VizHelper::ServerTimeChild(&e, "modificationDate");
    // Only the full-information reply passes a notice, so only there is isNew read. This has to
    // come before the notice is filled below, which copies a.isNew.
    if (notice) {
        const CString isNew = ChildText(&e, "isNew");
        if (!isNew.IsEmpty()) a.isNew = isNew;
    }
    const TiXmlElement* clientTypes = e.FirstChildElement("availableClientType");
    // Here the client types are child elements. Only a list that is present and lacks windows
    // switches the application off; without a list the default stands.
    if (clientTypes && !clientTypes->FirstChildElement("windows")) a.availableOnWindows = 0;
    // Any text other than exactly "notification", a missing element included, counts as chat
    // style.
    a.isChatStyle = ChildText(&e, "msgStyle") == u"notification" ? 0 : 1;
    a.destopShortcut = XmlHelper::GetChildBoolInt(&e, "destopShortcut", 0);
    a.sessionExt = ReadExtItems(e, "sessionExt", a.jid);
    a.msgExt = ReadExtItems(e, "msgExt", a.jid);
    if (notice) {
        const AppNoticeChange change = ReadNoticeChange(e);
        *notice = AppNotice{a.jid, change.isNotify, change.label, a.isNew};
    }
    return a;
}

void CProto_Application::ReadLists(const TiXmlElement* list, bool full, AppLists& lists) {
    const CString me = CurrentUserOrEmpty().bareJid;
    ForEachChild(list, "app", [&](const TiXmlElement& e) {
        AppNotice notice;
        AppInfo a = ReadApp(e, full ? &notice : nullptr);
        // Called for each element, before repeated jids are dropped: with two elements of one jid,
        // the second icon is handed over as well, though only the first record stays.
        if (m_avatars) m_avatars->SetAvatar(a.jid, a.icon);
        // An application without a tenant is filed under the user's own JID. This must happen
        // before the record is stored, because the grouping below reads tenementId from the stored
        // copy.
        if (a.tenementId.IsEmpty()) a.tenementId = me;
        if (full) lists.notices.emplace(notice.appId, std::move(notice));
        lists.apps.emplace(a.jid, std::move(a));  // the first of equal jids stays
    });
    // Grouping runs over the finished map, not inside the loop above, so that a repeated jid is
    // listed once. If jid A comes first with tenant T1 and again with T2, A appears under T1 only.
    for (const auto& [jid, app] : lists.apps) lists.appsByTenement[app.tenementId].push_back(app);
}

void CProto_Application::OnReply(AsyContext* context, void* argument) {
    // No case below stops on an error code: the code goes into the result together with whatever
    // could be read, and Take is called either way so that the completion gets its answer. Each
    // result is a local, so a completion must copy what it wants to keep.
    const auto* carrier = static_cast<ReplyContext*>(context);
    const IqResult& reply = *static_cast<IqResult*>(argument);
    const int id = MappedIq::RequestId(carrier);
    switch (carrier->m_kind) {
        case Reply::Apps:
        case Reply::AllAppInfos: {
            const bool full = carrier->m_kind == Reply::AllAppInfos;
            AppListsResult result;
            const TiXmlElement* list = VizHelper::GetIqResult(reply, full ? "/getAllAppInfos" : "/getApps", result.code);
            ReadLists(list, full, result.lists);
            m_replies.Take(id, &result);
            break;
        }
        case Reply::Notices: {
            AppNoticesResult result;
            const TiXmlElement* list = VizHelper::GetIqResult(reply, "/getAppNotices", result.code);
            ForEachChild(list, "app", [&](const TiXmlElement& e) {
                const AppNoticeChange change = ReadNoticeChange(e);
                // The notice element holds no new-state, so the last field is a fixed "false".
                // States are asked for separately, through GetAppNewStates.
                result.notices.emplace(change.appId, AppNotice{change.appId, change.isNotify, change.label, u"false"});
            });
            m_replies.Take(id, &result);
            break;
        }
        case Reply::NewStates: {
            AppNewStatesResult result;
            const TiXmlElement* list = VizHelper::GetIqResult(reply, "/getAppNewStates", result.code);
            ForEachChild(list, "app", [&](const TiXmlElement& e) {
                result.states.push_back(AppNewState{Attribute(&e, "jid"), ChildText(&e, "isNew")});
            });
            m_replies.Take(id, &result);
            break;
        }
    }
}

// ---- pushes

std::vector<AppInfo> CProto_Application::ReadPushedApps(const TiXmlElement& event) {
    std::vector<AppInfo> apps;
    ForEachChild(&event, "app", [&](const TiXmlElement& e) {
        // Read without a notice, so isNew keeps its default. An empty tenementId also stays empty
        // here, while ReadLists would fill in the user's JID; receivers of the signals must expect
        // that.
        apps.push_back(ReadApp(e));
        if (m_avatars) m_avatars->SetAvatar(apps.back().jid, apps.back().icon);
    });
    return apps;
}

void CProto_Application::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    if (head->eventNs != VizDefine::kNsApp) return;
    CString name;
    const TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
    if (!event) return;
    // Only the account's application service speaks for the applications.
    if (!VizHelper::IsFromService(*head, VizDefine::kServiceApp, CurrentUserOrEmpty().domain)) {
        KLOG_ERROR(kProtoApplicationTag, u"%s push from %s ignored: not the application service", name, head->fromBare);
        return;
    }
    if (name == u"createApp" || name == u"updateApp") {
        const std::vector<AppInfo> apps = ReadPushedApps(*event);
        // Receivers of the create and update signals can rely on at least one application in the
        // list.
        if (apps.empty()) return;
        (name == u"createApp" ? CreateAppEvent : UpdateAppEvent).Emit(apps);
    } else if (name == u"deleteApp") {
        std::vector<CString> jids;
        ForEachChild(event, "app", [&](const TiXmlElement& e) { jids.push_back(Attribute(&e, "jid")); });
        if (!jids.empty()) DeleteAppEvent.Emit(jids);
    } else if (name == u"updateNotice") {
        // Only the first app element counts for this event and for updateNewState, unlike the list
        // events above. Without a jid the change has no target and is dropped.
        const TiXmlElement* app = event->FirstChildElement("app");
        if (!app) return;
        const AppNoticeChange change = ReadNoticeChange(*app);
        if (!change.appId.IsEmpty()) UpdateNoticeEvent.Emit(change);
    } else if (name == u"updateNewState") {
        const TiXmlElement* app = event->FirstChildElement("app");
        if (!app) return;
        const AppNewState state{Attribute(app, "jid"), ChildText(app, "isNew")};
        if (!state.appId.IsEmpty()) UpdateNewStateEvent.Emit(state);
    }
}

// ---- silent requests

bool CProto_Application::ReadSilentAnswer(const std::string& body, SilentResult& result) {
    Json::Value root;
    // Returns before anything is written, so the caller's result is untouched when the body is not
    // a JSON object.
    if (!JsonHelper::Parse(body, root) || !root.isObject()) return false;
    auto text = [&](const char* member) {
        const Json::Value& v = root[member];
        return v.isString() ? StringHelper::Utf8ToCString(v.asCString()) : CString();
    };
    const Json::Value& code = root["code"];
    // A code that is missing or written as a string, such as "200", reads as 0.
    result.code = code.isInt() ? code.asInt() : 0;
    result.message = text("message");
    result.messageZhTw = text("message_zh-TW");
    result.messageEnUs = text("message_en-US");
    result.command = text("command");
    result.result = 0;
    return true;
}

void CProto_Application::RunSilentRequest(const CString& firstUrl, SilentResult& result) {
    // The early returns below leave the result as it is reset here; only ReadSilentAnswer fills
    // it.
    result = SilentResult{};
    // The scheme in lower case ("HTTPS" is TLS too); the rest of the URL goes as the caller wrote it.
    std::string url = StringHelper::CStringToUtf8(firstUrl);
    const std::size_t colon = url.find(':');
    if (colon != std::string::npos) {
        std::transform(url.begin(), url.begin() + colon, url.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    for (int redirects = 0;; ++redirects) {
        CString body;
        Poco::Net::HTTPResponse response;
        // Decided anew on each round, so a redirect from http to https changes to the TLS call.
        const bool tls = url.compare(0, 6, "https:") == 0;
        const CString target = StringHelper::Utf8ToCString(url.c_str());
        if (!(tls ? HttpHelper::SendGets(target, body, response) : HttpHelper::SendGet(target, body, response))) return;
        const int status = response.getStatus();
        if (status >= 200 && status <= 299) {
            ReadSilentAnswer(StringHelper::CStringToUtf8(body), result);
            return;
        }
        if (!IsRedirect(status)) return;
        // Checked before the next hop, so the limit counts redirects followed, not requests sent.
        // With a limit of 3, four requests may go out, and a redirect in the fourth answer ends
        // the loop.
        if (redirects == kMaxSilentRedirects) {
            KLOG_ERROR(kProtoApplicationTag, u"silent request: more than %d redirects", kMaxSilentRedirects);
            return;
        }
        const std::string next = UrlHelper::NextRedirectUrl(url, response.get("Location", ""));
        if (next.empty()) {
            KLOG_ERROR(kProtoApplicationTag, u"silent request: redirect not followed from %s",
                       StringHelper::Utf8ToCString(HttpHelper::LoggableUrl(url).c_str()));
            return;
        }
        url = next;
    }
}

void CProto_Application::SilentRequest(const CString& url, SilentFn done, AsyContext* context) {
    // Answered on the calling thread: a thread the dispatcher does not know cannot be answered.
    ITrdDispatch* dispatch = m_dispatch && m_dispatch->GetCurrentTrdId() ? m_dispatch : nullptr;
    // The URL is captured by value because the work runs on another thread and may outlast the
    // caller's string.
    if (!DispatchRequest<SilentResult>(dispatch, LogicalThread::Temporary, done, context,
                                       [url](SilentResult& result) { RunSilentRequest(url, result); })) {
        KLOG_ERROR(kProtoApplicationTag, u"silent request not started");
    }
}
