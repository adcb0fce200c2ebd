#include "Presenter/WebHandler.h"

#include <json/json.h>

#include "Module/File/IFileCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Image/ImagePresenter.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Main/MainPresenter.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "common/Utility/JsonHelper.h"
#include "common/Utility/VizHelper.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Shell.h"

namespace {

constexpr const char* kWebTag = "WebHandler";

WebHandler* g_testHandler = nullptr;

// The request's JSON object; an empty object when the text is not one.
Json::Value ReadObject(const CString& argument) {
    Json::Value root;
    if (!JsonHelper::Parse(StringHelper::CStringToUtf8(argument), root) || !root.isObject())
        return Json::Value(Json::objectValue);
    return root;
}

CString StringMember(const Json::Value& object, const char* name) {
    const Json::Value& value = object[name];
    return value.isString() ? StringHelper::Utf8ToCString(value.asCString()) : CString();
}

// Digits, "+", "*", "#" and the separators "-", " ", "(", ")"; at least one digit.
bool IsDialText(const CString& number) {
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

WebResult Failed() {
    WebResult result;
    result.result = false;
    return result;
}

}  // namespace

WebHandler* WebHandler::GetInstance() {
    static WebHandler* instance = new WebHandler;
    return g_testHandler ? g_testHandler : instance;
}

void WebHandler::SetInstanceForTesting(WebHandler* handler) { g_testHandler = handler; }

WebHandler::WebHandler()
    : m_fileCtrl(GetModule<IFileCtrl>()), m_update(GetModule<ICtrl_Update>()), m_im(GetModule<ICtrl_Im>()),
      m_timer(GetModule<ITimer>()) {}

WebReply WebHandler::WriteReply(const WebResult& result, const Json::Value* extra) {
    Json::Value root(Json::objectValue);
    if (extra) root = *extra;
    root["result"] = result.result ? "true" : "false";
    root["errCode"] = result.errCode;
    root["errMsg"] = StringHelper::CStringToUtf8(result.errMsg);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    std::string text = Json::writeString(writer, root);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    WebReply reply;
    reply.code = result.result ? 0 : -1;
    reply.json = StringHelper::Utf8ToCString(text.c_str());
    return reply;
}

CString WebHandler::SessionJid(const CString& id, const CString& type) {
    const CString domain = VizHelper::JidDomain(GetUserFolders().bareJid);
    CString jid;
    if (type == u"user") jid.Format(u"%s@%s", id, domain);
    else if (type == u"chatroom") jid.Format(u"%s@xqconference.%s", id, domain);
    else if (type == u"publicAccount") jid.Format(u"%s@dururodi.%s", id, domain);
    else if (type == u"localContact") jid.Format(u"%s@localContcats", id);
    else if (type == u"visitor") jid.Format(u"%s@xqvisitor.%s", id, domain);
    return jid;
}

void WebHandler::Send(ReplyFn reply, AsyContext* context, const WebResult& result, const Json::Value* extra) {
    if (!reply.empty()) {
        WebReply written = WriteReply(result, extra);
        reply(context, &written);
    }
    delete context;
}

void WebHandler::HandleRequest(const CString& name, const CString& argument, HWND owner, ReplyFn reply,
                               AsyContext* context) {
    if (name == u"OnOpenContact" || name == u"OnSelectSession" || name == u"OnShareUrl") {
        // The pickers open outside the caller's event: the page's call has returned by then.
        auto* delayed = new DelayContent(name, argument, owner, reply, context);
        if (!m_timer || !m_timer->SetTimer(1, TimerDelegate(this, &WebHandler::OnDelayTimer), 1, delayed)) {
            KLOG_WARN(kWebTag, u"no timer for %s", name);
            delete delayed;
            Send(reply, context, Failed());
        }
        return;
    }
    if (name == u"OnMakeCallToNumber") {
        Send(reply, context, MakeCall(argument) ? WebResult() : Failed());
    } else if (name == u"OnOpenMail") {
        Send(reply, context, CommonCall::SendMailTo(argument) ? WebResult() : Failed());
    } else if (name == u"OnOpenUrl") {
        Send(reply, context, OpenUrl(argument) ? WebResult() : Failed());
    } else if (name == u"OnOpenContactItem") {
        OpenContactItem(argument);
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
    } else if (name == u"OnOpenDialog" || name == u"OnChooseImg" || name == u"OnOpenFile" || name == u"OnOpenVideo") {
        // Conversations, images and files come with their windows.
        KLOG_WARN(kWebTag, u"%s is not available yet", name);
        Send(reply, context, Failed());
    } else {
        KLOG_INFO(kWebTag, u"unknown page request %s", name);
        delete context;
    }
}

void WebHandler::OnDelayTimer(AsyContext* data, TimerTick*) {
    auto* delayed = static_cast<DelayContent*>(data);
    AsyContext* context = delayed->context;
    delayed->context = nullptr;  // the operation's from now on
    RunDeferred(delayed->name, delayed->argument, delayed->owner, delayed->reply, context);
}

void WebHandler::RunDeferred(const CString& name, const CString&, HWND, ReplyFn reply, AsyContext* context) {
    // The contact and conversation pickers come with their windows.
    KLOG_WARN(kWebTag, u"%s is not available yet", name);
    Send(reply, context, Failed());
}

bool WebHandler::MakeCall(const CString& number) {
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
    if (StringMember(request, "showMode") == u"outer") {
        // Only web addresses leave for the system browser: a page may not start programs or open files.
        if (!StringHelper::IsWebAddress(url)) {
            KLOG_WARN(kWebTag, u"refused to open %s outside", url);
            return false;
        }
        std::intptr_t result = ShellExecuteW(nullptr, u"Open", url, u"", nullptr, SW_SHOW);
        if (result <= 32) {
            KLOG_WARN(kWebTag, u"could not open %s outside (%d)", url, static_cast<int>(result));
            return false;
        }
        return true;
    }
    BrowserInfo info;
    info.url = url;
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
    const Json::Value& index = request["index"];
    ImagePresenter::GetInstance()->ShowImageUrls(urls, index.isInt() ? index.asInt() : 0);
}

LanguageResult WebHandler::Language() {
    LanguageResult result;
    result.language = CommonCall::GetLanguageTag();
    return result;
}

EnvironmentResult WebHandler::Environment() const {
    EnvironmentResult result;
    const VersionInfo* info = m_update ? m_update->GetVersionInfo() : nullptr;
    if (info) result.version = info->shownVersion;
    result.clientType = u"tnWindows";
    return result;
}

void WebHandler::CopyText(const CString& text) {
    SOUI::ClipboardData data;
    data.text = text;
    SOUI::WindowSystem().SetClipboard(data);
}
