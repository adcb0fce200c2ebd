// Extension items of the applications and the ways an application's link opens.
#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <map>

#include "Module/Component/ImMsg.h"
#include "Module/Service/ConfigRecords.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/CommonApply.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/EmoticonSet.h"
#include "Presenter/Base/LangTexts.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "UI/UIApplication.h"
#include "base/Base64.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "common/Utility/JsonHelper.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/Shell.h"

namespace {

// Collects the extension items that applications declare, packs messages or a session into JSON
// for them, and opens application links. A send travels from the JSON text through SendToItem,
// which puts it in the link's query, to OpenAppLink. That function settles native links itself,
// asks for a user identity when the link carries the redirect marker, and passes the rest to
// OpenAppUrl, which makes a silent request or opens the system browser or a browser page. The
// caller's context moves along this path with its ownership: a branch that does not hand it on
// deletes it.
constexpr const char* kLinkTag = "CommonApply";
constexpr const char16_t* kNativePrefix = u"qrn://";
constexpr const char16_t* kCreateConference = u"qrn://native/conference/create";
constexpr int kAppSessionType = 6;

// Keeps a link while the user's identity is being asked for. The texts are held by value because
// the reply may come after the caller's own strings are gone.
struct GetUserIdentifyContext : AsyContext {
    GetUserIdentifyContext(CString appId, CString url, ICtrl_Application::SilentFn done, AsyContext* context)
        : AsyContext(nullptr), appId(std::move(appId)), url(std::move(url)), done(done), context(context) {}
    CString appId;
    CString url;
    ICtrl_Application::SilentFn done;
    AsyContext* context;  // the caller's, handed on
};

// Items of every application (by id) that the list of `which` holds, available on this client, sorted by
// the order rule of the applications: the number of the order text, the text's first appearance, the id.
bool ExtItems(std::list<AppExtItem> AppInfo::*which, std::vector<AppExtItem>& items) {
    // New items are appended and `items` is not cleared first, so entries the caller already had
    // there are sorted together with them.
    ICtrl_Application* apps = GetModule<ICtrl_Application>();
    if (apps) {
        for (const auto& [appId, app] : apps->GetAllApps())
            for (const AppExtItem& item : app.*which)
                if (item.availableOnWindows) items.push_back(item);
    }
    if (items.size() > 1) {
        std::map<CString, std::size_t> firstSeen;
        // The rank is the map's size before insertion, and a repeated text keeps its first rank.
        // Order texts "2", "x", "2", "y" give "2" rank 0, "x" rank 1 and "y" rank 2. The map must
        // be complete before the sort, since the comparison reads it while items move.
        for (const AppExtItem& item : items) firstSeen.emplace(item.order, firstSeen.size());
        std::stable_sort(items.begin(), items.end(), [&](const AppExtItem& a, const AppExtItem& b) {
            const std::int64_t na = StringHelper::CStringToInt64(a.order), nb = StringHelper::CStringToInt64(b.order);
            if (na != nb) return na < nb;
            // Reached when two texts yield the same number; different texts are then kept in
            // separate groups, so ids are compared only within one text.
            const std::size_t ra = firstSeen[a.order], rb = firstSeen[b.order];
            if (ra != rb) return ra < rb;
            return a.id < b.id;
        });
    }
    // True even without an application service; an empty list is not a failure here.
    return true;
}


std::string Utf8(const CString& text) { return StringHelper::CStringToUtf8(text); }

void PutSession(Json::Value& root, const CString& sessionId) {
    CString id, kind;
    CommonCall::ParseJid(sessionId, id, kind);
    root["sessionId"] = Utf8(id);
    root["sessionType"] = Utf8(kind);
}

// Writes into whichever object it is given: the root for a single message, an array entry for
// several.
void PutMessage(Json::Value& entry, const ImMsg& msg) {
    entry["msgId"] = Utf8(msg.Id);
    const int at = msg.From.Find(u'@');
    const bool room = CommonCall::GetSessionType(msg.From) == 1;
    // The sender is the part before the '@': "u12@host" has it at 3 and gives "u12", while an id
    // without one is written whole. A sender id of session type 1 gives an empty text.
    entry["sender"] = room ? std::string() : Utf8(at < 0 ? msg.From : msg.From.Left(at));
    entry["msgContent"] = Utf8(CommonApply::GetImSummary(msg));
    // Microseconds are cut to whole milliseconds: 1700000000123456 becomes 1700000000123, which a
    // double still holds exactly.
    const std::int64_t millis = msg.DateTime.utc().timestamp().epochMicroseconds() / 1000;
    entry["msgTimestamp"] = static_cast<double>(millis);
}

void SendToItem(const AppExtItem& item, const CString& json, CString& error, ICtrl_Application::SilentFn done,
                AsyContext* context) {
    // Named so that the buffer outlives the encoding call, which reads it through a raw pointer.
    const std::string bytes = Utf8(json);
    CString encoded;
    Base64::EncodeUrlSafeW(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), encoded);
    // A copy, because the parameter is set in place and the item belongs to the caller.
    CString url = item.url;
    UrlHelper::SetQueryParam(url, u"qrnExt", encoded);
    CommonApply::OpenAppLink(item.appJid, url, error, done, context);
}

void OnCreateConferenceTimer(AsyContext*, TimerTick*) { CommonCall::OpenConferencePicker(); }

// Serves both as the reply to the identity request and as a direct call from OpenAppLink with an
// object on the stack, so it must not delete `data`. A missing reply or a nonzero code still opens
// the link, with an empty identity.
void OnUserIdentify(AsyContext* data, void* answer) {
    auto* asked = static_cast<GetUserIdentifyContext*>(data);
    const auto* reply = static_cast<const UserIdentifyReply*>(answer);
    CString identity;
    if (reply && reply->code == 0) identity = reply->value;
    else KLOG_WARN(kLinkTag, u"no identity for a link of %s: opened without it", asked->appId);
    CString url = asked->url;
    // The marker has served its purpose once the identity is asked for. The link goes on to
    // OpenAppUrl, not back to OpenAppLink, so no second request starts.
    url.Replace(u"#chat_redirect", u"");
    UrlHelper::SetQueryParam(url, u"userIdentify", identity);
    AsyContext* context = asked->context;
    // Ownership passes to OpenAppUrl, which may delete the context, so no pointer to it is left
    // behind.
    asked->context = nullptr;
    CommonApply::OpenAppUrl(asked->appId, url, asked->done, context);
}

}  // namespace

namespace CommonApply {

bool GetSessionExtItems(std::vector<AppExtItem>& items) { return ExtItems(&AppInfo::sessionExt, items); }
bool GetMsgExtItems(std::vector<AppExtItem>& items) { return ExtItems(&AppInfo::msgExt, items); }

// Compares the application id stored in the item, not the key of the map, and takes the first
// match. Unlike the item lists it does not look at availableOnWindows. `out` stays untouched when
// nothing matches.
bool FindSessionExtItem(const CString& appId, const CString& itemId, AppExtItem& out) {
    ICtrl_Application* apps = GetModule<ICtrl_Application>();
    if (!apps) return false;
    for (const auto& [jid, app] : apps->GetAllApps())
        for (const AppExtItem& item : app.sessionExt)
            if (item.appJid == appId && item.id == itemId) {
                out = item;
                return true;
            }
    return false;
}

bool FindAppTab(const CString& appId, const CString& entryId, AppExtItem& out) {
    return FindSessionExtItem(appId, entryId, out);
}

// A translation found by the item's id wins; the name the application supplied is the fallback.
CString GetSessionExtItemName(const AppExtItem& item) {
    const CString name = CommonCall::TrSessionExtItemName(item.id);
    return name.IsEmpty() ? item.name : name;
}

CString GetMsgExtItemName(const AppExtItem& item) {
    const CString name = CommonCall::TrMsgExtItemName(item.id);
    return name.IsEmpty() ? item.name : name;
}

// One message puts its fields directly in the root, while two or more go into an "items" array, so
// a receiver has to handle both shapes. An empty list gives an empty text, not an empty object.
CString ImsToJson(const std::vector<ImMsg>& msgs) {
    Json::Value root(Json::objectValue);
    if (msgs.empty()) return CString();
    root["itemType"] = "msgExt";
    // The session is read from the first message alone; the list is expected to come from one
    // session.
    PutSession(root, msgs.front().SessionId);
    if (msgs.size() == 1) {
        PutMessage(root, msgs.front());
    } else {
        Json::Value& items = root["items"] = Json::Value(Json::arrayValue);
        for (const ImMsg& msg : msgs) {
            Json::Value entry(Json::objectValue);
            PutMessage(entry, msg);
            items.append(entry);
        }
    }
    return StringHelper::Utf8ToCString(JsonHelper::WriteCompact(root).c_str());
}

CString SessionToJson(const CString& sessionId) {
    Json::Value root(Json::objectValue);
    root["itemType"] = "sessionExt";
    PutSession(root, sessionId);
    return StringHelper::Utf8ToCString(JsonHelper::WriteCompact(root).c_str());
}

// News entries take precedence over content items, and only the first entry or item is summarised.
// A type not listed here gives an empty text.
CString GetImSummary(const ImMsg& msg) {
    if (!msg.NewsItems.empty()) {
        const ImNews& news = msg.NewsItems.front();
        return news.Items.empty() ? CString() : news.Items.front().GetTitle();
    }
    if (msg.CItems.empty()) return CString();
    const ImItem& item = msg.CItems.front();
    const CString& type = item.GetType();
    if (type == u"Text") {
        CString text = item.GetText();
        EmoticonSet::CodesToNames(text);
        EmoticonSet::EmojiToPreview(text);
        return text;
    }
    if (type == u"Emoticon" || type == u"File") return item.GetText();
    if (type == u"Voice") return u"[语音]";
    if (type == u"Image") return u"[图片]";
    if (type == u"shortvideo") return u"[视频]";
    if (type == u"News") return item.GetTitle();
    CString summary;
    // A name "Vote" with the title "Lunch" gives "[Vote]Lunch".
    if (type == u"Function") summary.Format(u"[%s]%s", item.GetField(u"Name"), item.GetTitle());
    else if (type == u"RedPacket") summary.Format(u"[红包]%s", item.GetTitle());
    return summary;
}

void SendImsToMsgExtItem(const AppExtItem& item, const std::vector<ImMsg>& msgs, CString& error,
                         ICtrl_Application::SilentFn done, AsyContext* context) {
    if (msgs.empty()) {
        // This function owns the context from the call on, so it is freed here; `done` is not
        // called and `error` is left as it was.
        delete context;
        return;
    }
    SendToItem(item, ImsToJson(msgs), error, done, context);
}

void SendSessionToSessionExtItem(const AppExtItem& item, const CString& sessionId, CString& error,
                                 ICtrl_Application::SilentFn done, AsyContext* context) {
    SendToItem(item, SessionToJson(sessionId), error, done, context);
}

void OpenAppTab(const AppExtItem& item, const CString& sessionId, CString& error, ICtrl_Application::SilentFn done,
                AsyContext* context) {
    SendSessionToSessionExtItem(item, sessionId, error, done, context);
}

// True means the link is settled and must not be opened elsewhere, even when the outcome is an
// error text; false leaves `error` alone.
bool HandleNativeLink(const CString& url, CString& error) {
    // 6 is the length of kNativePrefix and has to change together with it.
    if (url.Left(6) != kNativePrefix) return false;
    if (url == kCreateConference) {
        // Opened once the caller's event is over: the picker is modal.
        ITimer* timer = GetModule<ITimer>();
        if (timer) timer->SetTimer(1, TimerDelegate(&OnCreateConferenceTimer), 1, nullptr);
        return true;
    }
    error = UIApplication::TranslateOrKey(u"qrn_native_not_found", u"QrnCtx");
    return true;
}

// Takes ownership of `context`. `error` is written for native links alone; later failures do not
// reach it.
void OpenAppLink(const CString& appId, const CString& url, CString& error, ICtrl_Application::SilentFn done,
                 AsyContext* context) {
    if (HandleNativeLink(url, error)) {
        delete context;
        return;
    }
    // Such a link opens from OnUserIdentify, possibly after this function has returned.
    if (url.Find(u"#chat_redirect") >= 0) {
        IConfigCtrl* config = GetModule<IConfigCtrl>();
        if (config) {
            config->GetUserIdentify(IConfigCtrl::ReplyFn(&OnUserIdentify),
                                    new GetUserIdentifyContext(appId, url, done, context));
            return;
        }
        UserIdentifyReply none;
        // Without a configuration service the same handler runs at once on a local object, so the
        // marker is removed and the context handed on in the same way.
        GetUserIdentifyContext asked(appId, url, done, context);
        OnUserIdentify(&asked, &none);
        return;
    }
    OpenAppUrl(appId, url, done, context);
}

void OpenAppUrl(const CString& appId, const CString& url, ICtrl_Application::SilentFn done, AsyContext* context) {
    CString adjusted = url;
    VizHelper::AdjustUrl(adjusted);
    // The mode is looked for in the link as given, while the request uses the adjusted one.
    if (url.Find(u"openMode=background") >= 0) {
        ICtrl_Application* apps = GetModule<ICtrl_Application>();
        if (apps) apps->SilentRequest(adjusted, done, context);
        else delete context;
        return;
    }
    delete context;  // only a silent request takes it
    // Windows and the system browser get web addresses only: a link may not start programs, open files
    // or run script.
    if (!UrlHelper::IsWebUrl(adjusted)) {
        KLOG_WARN(kLinkTag, u"refused to open a link of %s: not a web address", appId);
        return;
    }
    int maximized = 0;
    // The display settings are looked up for application sessions only; other ids open a browser
    // page that is not maximized.
    if (CommonCall::GetSessionType(appId) == kAppSessionType) {
        ICtrl_Application* apps = GetModule<ICtrl_Application>();
        // Without the service a default record stands in, and its values decide the display.
        const AppInfo app = apps ? apps->GetApp(appId) : AppInfo();
        if (app.showMode == u"outer") {
            ShellExecuteW(nullptr, u"open", adjusted, u"", nullptr, SW_SHOW);
            return;
        }
        maximized = app.maxWnd;
    }
    BrowserInfo info;
    info.key = appId;
    info.url = adjusted;
    info.bIsMax = maximized;
    BrowserPresenter::OpenBrowserPage(info);
}

}  // namespace CommonApply
