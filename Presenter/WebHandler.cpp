/*
 * Runs the named requests of web pages and answers them with JSON text. HandleRequest picks the
 * operation by name: quick ones run at once and end in Send, while the three that show a picker
 * wait for a timer and continue in OnDelayTimer and RunDeferred. A picker request is parsed into a
 * record, turned into picker settings, shown modally, and its chosen addresses are translated back
 * into the page's ids. OnOpenDialog may wait as well, for one more look at a conversation the
 * client does not know yet. The caller's context travels along each path and is deleted where that
 * path ends.
 */
#include "Presenter/WebHandler.h"

#include <json/json.h>

#include <algorithm>
#include <limits>

#include "Module/File/IFileCtrl.h"
#include "Module/Group/IGroupCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/Companies.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/Pickers.h"
#include "Presenter/Base/UserTexts.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Image/ImagePresenter.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Main/MainPresenter.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "common/Utility/JsonHelper.h"
#include "common/Utility/VizHelper.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Shell.h"

namespace {

constexpr const char* kWebTag = "WebHandler";

// Not owned. While it is set, GetInstance returns it in place of the real handler, so a test must
// set it back to null before its handler goes away, or later callers get a dangling pointer.
WebHandler* g_testHandler = nullptr;

// The request's JSON object; an empty object when the text is not one.
Json::Value ReadObject(const CString& argument) {
    // Callers need no check of their own: bad JSON, or valid JSON such as an array or a number,
    // reads as an object in which each member is missing.
    Json::Value root;
    if (!JsonHelper::Parse(StringHelper::CStringToUtf8(argument), root) || !root.isObject())
        return Json::Value(Json::objectValue);
    return root;
}

// Needs an object or a null value, because looking up a name in a JSON array or number is an error
// in jsoncpp. A missing member reads as null and gives an empty string; so does a member of
// another type: the number 5 does not become "5".
CString StringMember(const Json::Value& object, const char* name) {
    const Json::Value& value = object[name];
    return value.isString() ? StringHelper::Utf8ToCString(value.asCString()) : CString();
}

// Digits, "+", "*", "#" and the separators "-", " ", "(", ")"; at least one digit.
bool IsDialText(const CString& number) {
    // The flag turns away text made of separators alone: "+49 (30) 12" passes, while "+-()" and
    // the empty string hold no digit and fail.
    bool digit = false;
    for (char16_t c : number.View()) {
        if (c >= u'0' && c <= u'9') {
            digit = true;
            continue;
        }
        if (c != u'+' && c != u'*' && c != u'#' && c != u'-' && c != u' ' && c != u'(' && c != u')') return false;
    }
    return digit;
}

// A failure without details: the page gets code -1, but errCode stays 0 and errMsg stays empty, so
// the "result" member is what tells it apart from a success.
WebResult Failed() {
    WebResult result;
    result.result = false;
    return result;
}

// The message shown to the page says that the user cancelled the selection. The error code lets a
// page tell a cancel from Failed, which carries code 0.
WebResult Cancelled() {
    WebResult result;
    result.result = false;
    result.errCode = WebHandler::kCancelled;
    result.errMsg = u"用户取消选择";
    return result;
}

// Members that are present and not null, of the kinds the pages send.
bool BoolMember(const Json::Value& object, const char* name, bool& out) {
    // Whole numbers count as flags too, 0 as false and others as true. On a false return `out` is
    // untouched, which is how the parameter records keep their defaults when callers ignore the
    // return value.
    const Json::Value& value = object[name];
    if (!value.isBool() && !value.isIntegral()) return false;
    out = value.asBool();
    return true;
}

bool IntMember(const Json::Value& object, const char* name, int& out) {
    const Json::Value& value = object[name];
    // A number outside the int range, such as 2147483648, or a text such as "5" is refused here
    // and `out` keeps its value; asInt would fail on the former.
    if (!value.isInt()) return false;
    out = value.asInt();
    return true;
}

// An entry without a numeric order counts as 0, so it sorts ahead of those with a positive order
// and behind those with a negative one.
double OrderMember(const Json::Value& object) {
    const Json::Value& value = object["order"];
    return value.isNumeric() ? value.asDouble() : 0;
}

// The array member, or an empty array for anything else.
const Json::Value& ArrayMember(const Json::Value& object, const char* name) {
    // Static because a reference to it is returned. In the other case the reference points into
    // `object`, which therefore has to outlive the caller's loop.
    static const Json::Value empty(Json::arrayValue);
    const Json::Value& value = object[name];
    return value.isArray() ? value : empty;
}

template <class T>
void SortByOrder(std::vector<T>& list) {
    // The stable sort keeps entries of equal order in the page's sequence: A(2), B(1), C(1)
    // becomes B, C, A. A plain sort could swap B and C.
    std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.order < b.order; });
}


}  // namespace

WebHandler* WebHandler::GetInstance() {
    // Allocated and never deleted, so no destructor of the handler runs at process exit. The
    // static is initialised before the test pointer is looked at, so the real handler is made by
    // the first call even when a test handler is in place.
    static WebHandler* instance = new WebHandler;
    return g_testHandler ? g_testHandler : instance;
}

void WebHandler::SetInstanceForTesting(WebHandler* handler) { g_testHandler = handler; }

// The modules are looked up once, here, and not again. A module that is missing at this moment
// stays null for the handler's lifetime, which is why the timer, update and messaging pointers are
// tested before use.
WebHandler::WebHandler()
    : m_fileCtrl(GetModule<IFileCtrl>()), m_update(GetModule<ICtrl_Update>()), m_im(GetModule<ICtrl_Im>()),
      m_timer(GetModule<ITimer>()) {}

WebReply WebHandler::WriteReply(const WebResult& result, const Json::Value* extra) {
    Json::Value root(Json::objectValue);
    // The extra members are copied in first and the envelope is written over them, so an extra
    // member named "result", "errCode" or "errMsg" cannot displace the real one.
    if (extra) root = *extra;
    // The page gets the words "true" and "false" as strings, not JSON booleans. A plain failure
    // reads {"errCode":0,"errMsg":"","result":"false"} and has reply code -1.
    root["result"] = result.result ? "true" : "false";
    root["errCode"] = result.errCode;
    root["errMsg"] = StringHelper::CStringToUtf8(result.errMsg);
    WebReply reply;
    reply.code = result.result ? 0 : -1;
    reply.json = StringHelper::Utf8ToCString(JsonHelper::WriteCompact(root).c_str());
    return reply;
}

CString WebHandler::SessionJid(const CString& id, const CString& type) {
    CString jid;
    if (type != u"app") CommonCall::MakeJid(id, type, jid);  // the pages name no application conversations
    return jid;
}

// Ends a request: the reply runs first because it receives the context, which is deleted straight
// after. Callers must not touch the context once this returns. The WebReply is a local, so the
// receiver has to copy what it wants to keep. With an empty delegate the context is still deleted.
void WebHandler::Send(ReplyFn reply, AsyContext* context, const WebResult& result, const Json::Value* extra) {
    if (!reply.empty()) {
        WebReply written = WriteReply(result, extra);
        reply(context, &written);
    }
    delete context;
}

// Each branch must give up `context` exactly once, by Send, by passing it to an operation that
// takes it over, or by deleting it. A new branch that forgets this leaks it, and one that does it
// twice corrupts memory. Some requests carry JSON in `argument`, others plain text, such as the
// number to call or the text to copy.
void WebHandler::HandleRequest(const CString& name, const CString& argument, HWND owner, ReplyFn reply,
                               AsyContext* context) {
    if (name == u"OnOpenContact" || name == u"OnSelectSession" || name == u"OnShareUrl") {
        // The pickers open outside the caller's event: the page's call has returned by then.
        auto* delayed = new DelayContent(name, argument, owner, reply, context);
        // Once the timer is set, the record belongs to the timer service. When it cannot be set,
        // the record is deleted here; that leaves the context alone, as the record does not own
        // it, so the failure can still be sent with it.
        if (!m_timer || !m_timer->SetTimer(1, TimerDelegate(this, &WebHandler::OnDelayTimer), 1, delayed)) {
            KLOG_WARN(kWebTag, u"no timer for %s", name);
            delete delayed;
            Send(reply, context, Failed());
        }
        return;
    }
    if (name == u"OnMakeCallToNumber") {
        // Success means that the text passed the check and was handed to the main window, not that
        // the call was connected.
        Send(reply, context, MakeCall(argument) ? WebResult() : Failed());
    } else if (name == u"OnOpenMail") {
        Send(reply, context, CommonCall::SendMailTo(argument) ? WebResult() : Failed());
    } else if (name == u"OnOpenUrl") {
        Send(reply, context, OpenUrl(argument) ? WebResult() : Failed());
    } else if (name == u"OnOpenContactItem") {
        OpenContactItem(argument);
        // The answer is a success whatever the id was; an empty id opens nothing and is reported
        // the same way.
        Send(reply, context, WebResult());
    } else if (name == u"OnGetLanguage") {
        LanguageResult result = Language();
        Json::Value extra(Json::objectValue);
        extra["language"] = StringHelper::CStringToUtf8(result.language);
        Send(reply, context, result, &extra);
    } else if (name == u"OnPreviewImg") {
        PreviewImages(argument);
        Send(reply, context, WebResult());
    } else if (name == u"OnGetEnvironment") {
        EnvironmentResult result = Environment();
        Json::Value extra(Json::objectValue);
        extra["version"] = StringHelper::CStringToUtf8(result.version);
        extra["clientType"] = StringHelper::CStringToUtf8(result.clientType);
        if (!result.apiList.empty()) {
            Json::Value& list = extra["apiList"] = Json::Value(Json::arrayValue);
            for (const CString& api : result.apiList) list.append(StringHelper::CStringToUtf8(api));
        }
        Send(reply, context, result, &extra);
    } else if (name == u"OnCopyUrl") {
        CopyText(argument);
        Send(reply, context, WebResult());
    } else if (name == u"OnOpenDialog") {
        OnOpenDialog(argument, owner, reply, context);
    } else if (name == u"OnChooseImg") {
        OnChooseImg(argument, reply, context);
    } else if (name == u"OnOpenFile") {
        const CString url = StringMember(ReadObject(argument), "url");
        Download(url, u"." + DownloadExtension(url), reply, context);
    } else if (name == u"OnOpenVideo") {
        const Json::Value request = ReadObject(argument);
        // Reduced to letters and digits before it becomes part of a file name: "MOV" and ".mov"
        // both give ".mov", and a request without a usable extType gives ".mp4".
        CString extension = LettersAndDigits(StringMember(request, "extType"));
        extension.MakeLower();
        Download(StringMember(request, "url"), u"." + (extension.IsEmpty() ? CString(u"mp4") : extension), reply,
                 context);
    } else {
        KLOG_INFO(kWebTag, u"unknown page request %s", name);
        delete context;
    }
}

void WebHandler::OnDelayTimer(AsyContext* data, TimerTick*) {
    // The cast relies on HandleRequest passing a DelayContent together with this delegate; no
    // other record may be registered with it.
    auto* delayed = static_cast<DelayContent*>(data);
    AsyContext* context = delayed->context;
    delayed->context = nullptr;  // the operation's from now on
    // The picker runs a loop of its own, in which this timer's removal tick deletes `delayed`: the
    // request is copied out of it first.
    const CString name = delayed->name;
    const CString argument = delayed->argument;
    // The owner window and the reply delegate are passed by value, so they too survive the
    // deletion of the record. The name and the argument go by reference and need the local copies.
    RunDeferred(name, argument, delayed->owner, delayed->reply, context);
}

// The last branch takes whatever is not one of the first two names, so it counts on HandleRequest
// deferring just these three. A further deferred name needs a branch of its own here, or it would
// be run as a share.
void WebHandler::RunDeferred(const CString& name, const CString& argument, HWND owner, ReplyFn reply,
                             AsyContext* context) {
    if (name == u"OnSelectSession") OnSelectSession(argument, owner, reply, context);
    else if (name == u"OnOpenContact") OnOpenContact(argument, owner, reply, context);
    else OnShareUrl(argument, owner, reply, context);
}

CString WebHandler::DialogJid(int type, const CString& id) {
    // A request without a usable type keeps the record's 0, which falls to the default and so ends
    // as a failed request in OnOpenDialog.
    switch (type) {
    case 1: return SessionJid(id, u"chatroom");
    case 2: return SessionJid(id, u"user");
    case 3: return SessionJid(id, u"publicAccount");
    case 4: return SessionJid(id, u"visitor");
    default: return CString();
    }
}

void WebHandler::JidToSession(const CString& jid, CString& id, CString& type) {
    CommonCall::ParseJid(jid, id, type);
    if (type == u"app") type = u"user";
}

bool WebHandler::ParseOpenDialog(const CString& argument, OpenDialogParam& param) {
    Json::Value request;
    if (!JsonHelper::Parse(StringHelper::CStringToUtf8(argument), request) || !request.isObject()) return false;
    const Json::Value& type = request["type"];
    // Pages may send the type as a number or as text, so 2 and "2" mean the same. Any other kind
    // of value leaves param.type as it was.
    if (type.isInt()) {
        param.type = type.asInt();
    } else if (type.isString()) {
        const std::int64_t value = StringHelper::CStringToInt64(StringHelper::Utf8ToCString(type.asCString()));
        // Clamped rather than just cast, since a cast would wrap: 4294967297 would turn into 1 and
        // pass for a chat room. Clamped, it becomes the largest int, for which DialogJid gives no
        // address.
        param.type = static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                               std::numeric_limits<int>::max()));
    }
    // Checked before the read because StringMember would return an empty text for a missing member
    // and overwrite what the record holds.
    if (request["id"].isString()) param.id = StringMember(request, "id");
    if (request["messageId"].isString()) param.messageId = StringMember(request, "messageId");
    return true;
}

// Looks in the place that fits the type: the group list for a room, the directory card for a user
// or visitor, the public accounts for type 3. A missing module counts as not known, so the request
// goes through the retry and then fails.
bool WebHandler::IsDialogKnown(int type, const CString& jid, bool firstAttempt) {
    switch (type) {
    case 1: {
        IGroupCtrl* groups = GetModule<IGroupCtrl>();
        return groups && groups->FindGroup(jid);
    }
    case 2:
    case 4: {
        // The first attempt also asks the server, so that the card may be there for the second.
        IOrgCtrl* org = GetModule<IOrgCtrl>();
        return org && org->GetVCard(jid, firstAttempt);
    }
    case 3: return CommonCall::HasPublicAccount(jid);
    default: return true;
    }
}

void WebHandler::OnOpenDialog(const CString& argument, HWND owner, ReplyFn reply, AsyContext* context) {
    OpenDialogParam param;
    // The return value can be ignored: on unreadable text the record keeps type 0, the address
    // comes out empty and the page is told of the failure just below.
    ParseOpenDialog(argument, param);
    const CString jid = DialogJid(param.type, param.id);
    if (jid.IsEmpty()) {
        Send(reply, context, Failed());
        return;
    }
    if (IsDialogKnown(param.type, jid, true)) {
        ChatPresenter::OpenChatSession(jid, param.messageId);
        Send(reply, context, WebResult());
        return;
    }
    // The client may learn of the conversation in a moment (a room just made, a card on its way).
    auto* delayed = new DelayOpenDialogContext(owner, param.type, param.id, param.messageId, reply, context);
    // As with the pickers, the timer service takes the record over only when the timer was set.
    // Otherwise it is deleted here and the local `context` is still valid for the reply.
    if (!m_timer ||
        !m_timer->SetTimer(500, TimerDelegate(this, &WebHandler::OnOpenDialogRetry), 1, delayed)) {
        delete delayed;
        Send(reply, context, Failed());
    }
}

void WebHandler::OnOpenDialogRetry(AsyContext* data, TimerTick*) {
    auto* delayed = static_cast<DelayOpenDialogContext*>(data);
    AsyContext* context = delayed->context;
    delayed->context = nullptr;  // the reply's from now on; the timer service deletes the record
    // Worked out again from the stored type and id, which gave a non-empty address before this
    // timer was set, so no check for an empty one is needed.
    const CString jid = DialogJid(delayed->type, delayed->id);
    // The last attempt: it does not ask the server again and sets no further timer, so a
    // conversation that is still unknown gives the page a failure.
    if (!IsDialogKnown(delayed->type, jid, false)) {
        Send(delayed->reply, context, Failed());
        return;
    }
    ChatPresenter::OpenChatSession(jid, delayed->messageId);
    Send(delayed->reply, context, WebResult());
}

bool WebHandler::ParseSelectSession(const CString& argument, SelectSessionParam& param) {
    Json::Value request;
    if (!JsonHelper::Parse(StringHelper::CStringToUtf8(argument), request) || !request.isObject()) return false;
    // The results of BoolMember and IntMember are ignored on purpose of the defaults: a missing
    // "multiple", "limit" or "unselect" leaves false, 9999 and true in place.
    BoolMember(request, "multiple", param.multiple);
    param.title = StringMember(request, "title");
    for (const Json::Value& type : ArrayMember(request, "sessionType"))
        if (type.isString()) param.sessionTypes.push_back(StringHelper::Utf8ToCString(type.asCString()));
    IntMember(request, "limit", param.limit);
    for (const Json::Value& entry : ArrayMember(request, "selected")) {
        if (!entry.isObject()) continue;
        param.selected.push_back({StringMember(entry, "sessionId"), StringMember(entry, "sessionType")});
    }
    BoolMember(request, "unselect", param.unselect);
    param.tenementId = StringMember(request, "tenementId");
    // Applies when the page named no type as text. A list holding just an unknown word is not
    // empty, so it gets no default, and FillSessionPicker then allows no kind at all.
    if (param.sessionTypes.empty()) param.sessionTypes = {u"user", u"chatroom"};
    return true;
}

void WebHandler::FillSessionPicker(const SelectSessionParam& request, SelectParam& picker) {
    picker.mode = SelectMode::SelectContacts;
    picker.showConfirm = 0;
    // Every kind is switched off first and the loop switches on those the page asked for, so the
    // result does not depend on the picker's own defaults. Unknown words are passed over.
    picker.allowMembers = picker.allowGroups = picker.allowPublicAccounts = 0;
    picker.allowLocalContacts = picker.allowVisitors = 0;
    for (const CString& type : request.sessionTypes) {
        if (type == u"user") picker.allowMembers = 1;
        else if (type == u"chatroom") picker.allowGroups = 1;
        else if (type == u"publicAccount") picker.allowPublicAccounts = 1;
        else if (type == u"localContact") picker.allowLocalContacts = 1;
        else if (type == u"visitor") picker.allowVisitors = 1;
    }
    picker.allowExtDepts = 0;
    picker.title = request.title;
    picker.tenementScope = request.tenementId;
    // Without "multiple" the limit is ignored: a limit of 5 allows 5 choices with multiple true
    // and 1 with multiple false. With multiple and no limit given it is 9999.
    picker.maxCount = request.multiple ? request.limit : 1;
    for (const SelectSessionParam::Selected& entry : request.selected) {
        const CString jid = SessionJid(entry.sessionId, entry.sessionType);
        picker.selectedIds.push_back(jid);
        // An entry that may not be unselected is put in both lists: preselected in one, fixed in
        // the other.
        if (!request.unselect) picker.fixedIds.push_back(jid);
    }
}

WebReply WebHandler::WriteSessionReply(const SelectSessionResult& result) {
    Json::Value extra(Json::objectValue);
    // The "session" member is left out altogether when nothing was chosen, so after a cancel the
    // page sees the envelope alone.
    if (!result.sessions.empty()) {
        Json::Value& list = extra["session"] = Json::Value(Json::arrayValue);
        for (const SelectSessionResult::Session& session : result.sessions) {
            Json::Value entry(Json::objectValue);
            entry["icon"] = StringHelper::CStringToUtf8(session.icon);
            entry["name"] = StringHelper::CStringToUtf8(session.name);
            entry["sessionId"] = StringHelper::CStringToUtf8(session.sessionId);
            entry["sessionType"] = StringHelper::CStringToUtf8(session.sessionType);
            list.append(entry);
        }
    }
    return WriteReply(result, &extra);
}

void WebHandler::OnSelectSession(const CString& argument, HWND owner, ReplyFn reply, AsyContext* context) {
    SelectSessionParam request;
    ParseSelectSession(argument, request);
    SelectParam picker;
    FillSessionPicker(request, picker);
    SelectSessionResult result;
    // The picker record works both ways: it carries the settings in, and after a confirmed dialog
    // selectedIds holds the choice.
    if (SelectPresenter::ShowModal(owner, picker) == 0) {
        // Assigns through the base type so that just the envelope members are replaced; the
        // session list stays empty.
        static_cast<WebResult&>(result) = Cancelled();
    } else {
        for (const CString& jid : picker.selectedIds) {
            SelectSessionResult::Session session;
            JidToSession(jid, session.sessionId, session.sessionType);
            session.icon = CommonCall::GetSessionIcon(jid);
            session.name = CommonCall::GetSessionName(jid);
            result.sessions.push_back(session);
        }
    }
    // Send is not used because the text comes from WriteSessionReply. The same order has to be
    // kept by hand: reply first, then delete the context.
    WebReply written = WriteSessionReply(result);
    if (!reply.empty()) reply(context, &written);
    delete context;
}

// Reads the preselected users and a tree of three levels: items, their groups, and the groups'
// children. Entries of the wrong kind are skipped, and the rest of the tree is still read.
bool WebHandler::ParseOpenContact(const CString& argument, OpenContactParam& param) {
    Json::Value request;
    if (!JsonHelper::Parse(StringHelper::CStringToUtf8(argument), request) || !request.isObject()) return false;
    for (const Json::Value& user : ArrayMember(request, "user"))
        if (user.isObject() && user["id"].isString()) param.userIds.push_back(StringMember(user, "id"));
    param.tenementId = StringMember(request, "tenementId");
    IntMember(request, "limit", param.limit);
    BoolMember(request, "unselect", param.unselect);
    param.type = StringMember(request, "type");
    for (const Json::Value& item : ArrayMember(request, "items")) {
        if (!item.isObject()) continue;
        SelectParam::Node node{StringMember(item, "id"), StringMember(item, "name"), OrderMember(item), {}};
        for (const Json::Value& group : ArrayMember(item, "groups")) {
            if (!group.isObject()) continue;
            SelectParam::SubNode sub{StringMember(group, "id"), StringMember(group, "name"), OrderMember(group), {}};
            for (const Json::Value& child : ArrayMember(group, "children")) {
                if (!child.isObject()) continue;
                sub.members.push_back({StringMember(child, "id"), StringMember(child, "name"), OrderMember(child)});
            }
            // Each list is sorted before its parent is moved into the next level up, because `sub`
            // and `node` are empty shells after the move.
            SortByOrder(sub.members);
            node.subNodes.push_back(std::move(sub));
        }
        SortByOrder(node.subNodes);
        param.items.push_back(std::move(node));
    }
    SortByOrder(param.items);
    return true;
}

void WebHandler::FillContactPicker(const OpenContactParam& request, SelectParam& picker) {
    picker.mode = SelectMode::SelectContacts;
    picker.showConfirm = 0;
    picker.allowMembers = 1;
    picker.allowGroups = picker.allowPublicAccounts = picker.allowLocalContacts = picker.allowVisitors = 0;
    picker.allowExtDepts = 1;
    picker.tenementScope = request.tenementId;
    // The type "single" wins over the limit: with a limit of 5 it still allows one choice. Any
    // other type, or none, uses the limit.
    picker.maxCount = request.type == u"single" ? 1 : request.limit;
    for (const CString& id : request.userIds) {
        const CString jid = SessionJid(id, u"user");
        picker.selectedIds.push_back(jid);
        if (!request.unselect) picker.fixedIds.push_back(jid);
    }
    // A copy, since the request is const. The loop then turns the children's page ids into user
    // addresses, the same form as selectedIds; the ids of items and groups stay as the page sent
    // them.
    picker.extDepts = request.items;
    for (SelectParam::Node& node : picker.extDepts)
        for (SelectParam::SubNode& group : node.subNodes)
            for (SelectParam::ExtMember& child : group.members) child.id = SessionJid(child.id, u"user");
}

// Unlike the other replies this is a bare array without "result" or "errCode", and its code stays
// 0. With nobody chosen the page gets "[]".
WebReply WebHandler::WriteContactReply(const OpenContactResult& result) {
    Json::Value list(Json::arrayValue);
    for (const OpenContactResult::User& user : result.users) {
        Json::Value entry(Json::objectValue);
        entry["avatar"] = StringHelper::CStringToUtf8(user.avatar);
        entry["id"] = StringHelper::CStringToUtf8(user.id);
        entry["name"] = StringHelper::CStringToUtf8(user.name);
        list.append(entry);
    }
    WebReply reply;
    reply.json = StringHelper::Utf8ToCString(JsonHelper::WriteCompact(list).c_str());
    return reply;
}

void WebHandler::OnOpenContact(const CString& argument, HWND owner, ReplyFn reply, AsyContext* context) {
    OpenContactParam request;
    ParseOpenContact(argument, request);
    SelectParam picker;
    FillContactPicker(request, picker);
    if (SelectPresenter::ShowModal(owner, picker) == 0) {
        delete context;  // the page hears nothing of a cancelled contact picker
        return;
    }
    OpenContactResult result;
    for (const CString& jid : picker.selectedIds) {
        OpenContactResult::User user;
        CString type;
        // The type word is needed for the call but not passed on, as the contact reply has no
        // member for it.
        JidToSession(jid, user.id, type);
        user.name = CommonCall::GetUserName(jid);
        user.avatar = CommonCall::GetUserAvatarAttr(jid);
        VizHelper::ResolveFileUrl(user.avatar, CString());
        result.users.push_back(user);
    }
    WebReply written = WriteContactReply(result);
    if (!reply.empty()) reply(context, &written);
    delete context;
}

void WebHandler::OnShareUrl(const CString& url, HWND owner, ReplyFn reply, AsyContext* context) {
    SelectForwardParam picker = CommonCall::ForwardPicker();
    if (SelectPresenter::ShowModal(owner, picker) == 0) {
        // A cancel is no success: the page hears it as it does from the conversation picker.
        Send(reply, context, Cancelled());
        return;
    }
    // Confirming with nothing selected shares nothing and is still answered as a success; a cancel
    // alone gives an error.
    if (!picker.selectedIds.empty()) {
        if (picker.mergeForward)
            for (const CString& jid : picker.selectedIds) ChatPresenter::OpenChatSession(jid, CString());
        if (m_im) {
            ShareUrlRequest request;
            request.Url = url;
            request.Targets = picker.selectedIds;
            // Passes an empty reply and no context, so the outcome is not waited for. The success
            // sent below means that the share was started, not that it arrived.
            m_im->GetUrlInfo(request, ICtrl_Im::ReplyFn(), nullptr);
        }
    }
    Send(reply, context, WebResult());
}

bool WebHandler::MakeCall(const CString& number) {
    // The text comes from a page, so it is checked before it reaches the dialler. What passes is
    // handed on unchanged, separators included.
    if (!IsDialText(number)) {
        KLOG_WARN(kWebTag, u"refused to call \"%s\": not a number", number);
        return false;
    }
    MainPresenter::CallNumber(CString(), number);
    return true;
}

bool WebHandler::OpenUrl(const CString& argument) {
    const Json::Value request = ReadObject(argument);
    const CString url = StringMember(request, "url");
    // Only web addresses open, in a window of the client or the system browser: a page may not start
    // programs, open files or run script in another window.
    if (!UrlHelper::IsWebUrl(url)) {
        KLOG_WARN(kWebTag, u"refused to open %s", url);
        return false;
    }
    // Just the exact word "outer" chooses the system browser; a missing or different showMode
    // opens the address in a window of the client.
    if (StringMember(request, "showMode") == u"outer") {
        std::intptr_t result = ShellExecuteW(nullptr, u"Open", url, u"", nullptr, SW_SHOW);
        // ShellExecute reports success with a value above 32; 32 and below are error codes, for
        // example 2 for a file not found.
        if (result <= 32) {
            KLOG_WARN(kWebTag, u"could not open %s outside (%d)", url, static_cast<int>(result));
            return false;
        }
        return true;
    }
    BrowserInfo info;
    info.url = url;
    info.requestedByPage = true;
    BrowserPresenter::OpenBrowserPage(info);
    return true;
}

void WebHandler::OpenContactItem(const CString& id) {
    if (id.IsEmpty()) return;
    // Foreground attachment is a Windows matter: the desktop gives the new window the focus here.
    InfoPresenter::ShowInfo(SessionJid(id, u"user"), 0);
}

void WebHandler::PreviewImages(const CString& argument) {
    const Json::Value request = ReadObject(argument);
    std::vector<CString> urls;
    const Json::Value& list = request["url"];
    if (list.isArray()) {
        for (const Json::Value& url : list)
            if (url.isString()) urls.push_back(StringHelper::Utf8ToCString(url.asCString()));
    }
    // A missing index, or one that is not a whole number, starts at the first picture.
    const Json::Value& index = request["index"];
    ImagePresenter::GetInstance()->OpenWebImages(urls, index.isInt() ? index.asInt() : 0);
}

LanguageResult WebHandler::Language() {
    LanguageResult result;
    result.language = CommonCall::GetLanguageTag();
    return result;
}

EnvironmentResult WebHandler::Environment() const {
    EnvironmentResult result;
    // Without the update module or its version record the version stays empty, and the request
    // still succeeds with the client type filled in.
    const VersionInfo* info = m_update ? m_update->GetVersionInfo() : nullptr;
    if (info) result.version = info->shownVersion;
    result.clientType = u"tnWindows";
    return result;
}

// Copies the argument as it stands: it is not read as JSON, nor checked to be an address, though
// the request is named for a URL.
void WebHandler::CopyText(const CString& text) {
    SOUI::ClipboardData data;
    data.text = text;
    SOUI::WindowSystem().SetClipboard(data);
}
