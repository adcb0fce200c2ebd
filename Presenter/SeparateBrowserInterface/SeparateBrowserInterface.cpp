/*
 * Turns each window operation into one JSON message pushed to the pipe, and each JSON message from
 * the host back into a map change, a close or an event on the link. CreateView comes first,
 * because it sets the serviceId and the language that later operations send and enters the link in
 * the map that incoming messages are looked up in. CheckBrowserHost drives the process side: when
 * the host is gone it empties both maps and starts another. The maps and the host record are
 * shared process-wide without a lock, so all of this belongs on one thread.
 */
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"

#include <json/json.h>

#include <vector>

#include "Module/Service/IConfig.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/SeparateBrowserInterface/NamePipeServer.h"
#include "UI/UIApplication.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "common/Utility/JsString.h"
#include "common/Utility/JsonHelper.h"
#include "platform/win32/Files.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"

namespace {

const char* const kHostTag = "BrowserHost";
const char16_t* const kHostProgram = u"Tessiv";
constexpr std::size_t kModulePathUnits = 4096;

// The handle is owned here and stays open after the host ends, until the next StartBrowserHost
// closes it, so the exit code can still be read. A null handle means that no host was started.
struct HostProcess {
    HANDLE handle = nullptr;
    DWORD processId = 0;
    bool startFailureLogged = false;
};

HostProcess& Host() {
    static HostProcess host;
    return host;
}

CString HostText(const std::string& utf8) { return StringHelper::Utf8ToCString(utf8.c_str()); }
std::string HostBytes(const CString& text) { return StringHelper::CStringToUtf8(text); }

// One message: the members given, "type" and "serviceId", as a JSON object in key order, one member a
// line, ending with a line break; UTF-8.
void WriteToHost(const char* type, const std::string& serviceId, Json::Value message = Json::Value(Json::objectValue)) {
    // Set after the caller's members, so a member of the same name in the message would be
    // overwritten. The message is a by-value copy, and the caller's object stays as it was.
    message["type"] = type;
    message["serviceId"] = serviceId;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "   ";
    writer["emitUTF8"] = true;
    const std::string text = Json::writeString(writer, message) + "\n";
    CNamePipeServer::Instance().PushMessage(text.data(), text.size());
}

// A string member of a received message; empty when absent or not a string.
CString ReceivedText(const Json::Value& message, const char* name) {
    // The const lookup yields a null value for an absent member and adds nothing. It needs an
    // object, which DispatchBrowserHostMessage has checked before it asks.
    const Json::Value& value = message[name];
    return value.isString() ? HostText(value.asString()) : CString();
}

// One row per page request, in one of three shapes: no member names (the argument is an empty
// text), one name (a CString) or two names (a BrowserHostPair).
struct HostRoute {
    const char* type;
    int code;
    const char* first;   // the member of the CString argument, or the pair's first
    const char* second;  // the pair's second; null for a CString argument
};

// Event codes and arguments of the host's page requests.
const HostRoute kHostRoutes[] = {
    {"exitWebApp", 0, nullptr, nullptr},
    {"OnOpenContact", 1, "json", "callbackId"},
    {"OnMakeCallToNumber", 2, "callNumber", nullptr},
    {"OnOpenContactItem", 3, "userId", nullptr},
    {"OnOpenDialog", 4, "id", nullptr},
    {"OnOpenMail", 5, "email", nullptr},
    {"OnChooseImg", 6, "callbackId", "json"},
    {"OnSelectSession", 7, "json", "callbackId"},
    {"OnOpenUrl", 8, "json", nullptr},
    {"OnGetLanguage", 9, "callBackId", nullptr},
    {"shareUrl", 11, "url", nullptr},
    {"OnOpenFile", 12, "callBackId", "json"},
    {"OnPreviewImg", 13, "callBackId", "json"},
    {"OnOpenVideo", 14, "json", nullptr},
    {"OnRpc", 15, "json", nullptr},
};

// Erasing an absent key does nothing, so a second close of the same serviceId does no harm here.
void ForgetServiceId(const std::string& serviceId) {
    BrowserViewMap().erase(serviceId);
    BrowserWindowHandleMap().erase(serviceId);
}

}  // namespace

// The pointers are raw, so a link has to leave the map before it is destroyed; the destructor of
// CSeparateBrowserInterface sees to that.
std::map<std::string, ISeparateBrowserInterface*>& BrowserViewMap() {
    static std::map<std::string, ISeparateBrowserInterface*> links;
    return links;
}

std::map<std::string, int>& BrowserWindowHandleMap() {
    static std::map<std::string, int> handles;
    return handles;
}

// ---- the link

CSeparateBrowserInterface::~CSeparateBrowserInterface() {
    // Searches by pointer, not by key: CreateView may have found another link under the same
    // serviceId, and that entry has to stay.
    auto& links = BrowserViewMap();
    for (auto it = links.begin(); it != links.end();) it = it->second == this ? links.erase(it) : std::next(it);
}

void CSeparateBrowserInterface::CreateView(int languageIndex, const CString& pageKey) {
    KLOG_INFO("CreateView", u"CreateView:%s", pageKey);
    m_serviceId = HostBytes(pageKey);
    BrowserViewMap().emplace(m_serviceId, this);
    // An index other than 1 or 2 falls back to zh-CN, so 0 and 5 give the same text here, while
    // the host is still sent the index as it came.
    m_language = languageIndex == 2 ? u"en-US" : languageIndex == 1 ? u"zh-TW" : u"zh-CN";
    Json::Value message(Json::objectValue);
    message["language"] = languageIndex;
    WriteToHost("CreateView", m_serviceId, message);
}

void CSeparateBrowserInterface::CloseView() {
    KLOG_INFO("CloseView", u"CloseView:%s", HostText(m_serviceId));
    // The entries go before the host is told, so whatever it still sends for this serviceId finds
    // no link. This also runs when the host itself reports CloseView, and it is then sent one in
    // return.
    ForgetServiceId(m_serviceId);
    WriteToHost("CloseView", m_serviceId);
}

void CSeparateBrowserInterface::InitBrowserInfo(const CString& title, const CString& startUrl, int maximised,
                                                int topMost) {
    KLOG_INFO("InitBrowserInfo", u"InitBrowserInfo:%s", HostText(m_serviceId));
    // SetQueryParam edits its text in place, so it works on a copy. The language comes from
    // CreateView, which has to run first.
    CString url = startUrl;
    UrlHelper::SetQueryParam(url, u"_lang", m_language);
    Json::Value message(Json::objectValue);
    message["title"] = HostBytes(title);
    message["defaultUrl"] = HostBytes(url);
    message["bIsMax"] = maximised;
    message["bIsTopMost"] = topMost;
    // The member is sent only to switch the bridge off; its absence means on.
    if (!m_pageBridge) message["bNoBridge"] = 1;
    WriteToHost("InitBrowserInfo", m_serviceId, message);
}

void CSeparateBrowserInterface::ActiveWindow() {
    KLOG_INFO("ActiveWindow", u"ActiveWindow:%s", HostText(m_serviceId));
    WriteToHost("ActiveWindow", m_serviceId);
}

void CSeparateBrowserInterface::UpdateToUrl(const CString& url) {
    KLOG_INFO("UpdateToUrl", u"UpdateToUrl:%s", HostText(m_serviceId));
    CString withLanguage = url;
    UrlHelper::SetQueryParam(withLanguage, u"_lang", m_language);
    Json::Value message(Json::objectValue);
    message["url"] = HostBytes(withLanguage);
    WriteToHost("UpdateToUrl", m_serviceId, message);
}

CString BrowserResultTipText(int kind) {
    struct ResultTip {
        const char16_t* context;
        const char16_t* key;
    };
    static const ResultTip kResultTips[] = {
        {u"MainViewCtx", u"callNumberIsNull"}, {u"ModuleCtx", u"networkError"}, {u"ModuleCtx", u"canNotCallYourself"},
        {u"ModuleCtx", u"callingNow"},         {u"ModuleCtx", u"audioDeviceFail"}, {u"ModuleCtx", u"callFail"},
        {u"MainViewCtx", u"callAssistant"},
    };
    // Kinds 0 to 6 index the table; -1 and 7 both give the empty text, on which ShowResultTips
    // sends nothing.
    if (kind < 0 || kind >= static_cast<int>(std::size(kResultTips))) return CString();
    return UIApplication::TranslateOrKey(kResultTips[kind].key, kResultTips[kind].context);
}

void CSeparateBrowserInterface::ShowResultTips(int kind) {
    const CString text = BrowserResultTipText(kind);
    if (text.IsEmpty()) return;
    KLOG_INFO("ShowResultTips", u"ShowResultTips result:%d", kind);
    Json::Value message(Json::objectValue);
    // The host gets the finished call text with the translated tip in it, not the kind number.
    message["json"] = HostBytes(JsString::Call(u"ShowResultTips", {text}));
    WriteToHost("ShowResultTips", m_serviceId, message);
}

int CSeparateBrowserInterface::GetWindowHandle() {
    KLOG_INFO("GetWindowHandle", u"GetWindowHandle:%s", HostText(m_serviceId));
    auto& handles = BrowserWindowHandleMap();
    // Uses find, because operator[] would add an entry of 0 for a serviceId that has no handle
    // yet.
    auto it = handles.find(m_serviceId);
    return it == handles.end() ? 0 : it->second;
}

void CSeparateBrowserInterface::ExeCallbackList(const CString& replyJson, const CString& callbackId) {
    Json::Value message(Json::objectValue);
    message["json"] = HostBytes(JsString::Call(u"exeCallback", {replyJson, callbackId}));
    WriteToHost("ExeCallbackList", m_serviceId, message);
}

void CSeparateBrowserInterface::SetLoginState(const int& state) {
    KLOG_INFO("SetLoginState", u"SetLoginState");
    Json::Value message(Json::objectValue);
    message["state"] = state;
    WriteToHost("SetLoginState", m_serviceId, message);
}

void CSeparateBrowserInterface::SetWatermarkText(const CString& text) {
    Json::Value message(Json::objectValue);
    message["text"] = HostBytes(text);
    WriteToHost("SetWatermarkText", m_serviceId, message);
}

void CSeparateBrowserInterface::ShowTotastTips(int code) {
    Json::Value message(Json::objectValue);
    message["code"] = code;
    WriteToHost("ShowTotastTips", m_serviceId, message);
}

void CSeparateBrowserInterface::SetWatermarkVisible(const int& visible) {
    Json::Value message(Json::objectValue);
    message["visible"] = visible;
    WriteToHost("SetWatermarkVisible", m_serviceId, message);
}

// ---- the host

void StartBrowserHost() {
    CNamePipeServer& link = CNamePipeServer::Instance();
    std::vector<char16_t> module(kModulePathUnits);
    GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    CString program(module.data());
    // The larger position is the last separator of either sort. For "C:\App\Client.exe" that is 6,
    // so Left(7) keeps the folder with its separator and the program name is added. With no
    // separator, -1 + 1 keeps nothing and the bare name remains.
    program = program.Left(std::max(program.ReverseFind(u'/'), program.ReverseFind(u'\\')) + 1) + kHostProgram;

    HostProcess& host = Host();
    if (host.handle) CloseHandle(host.handle);  // an ended host was reaped when its exit code was read
    // Cleared before anything can fail, so after a failed start CheckBrowserHost finds no handle
    // and tries again, and BrowserHostProcessId gives 0.
    host.handle = nullptr;
    host.processId = 0;
    auto failed = [&](DWORD error) {
        // Comes before the early return, so connections are refused after each failure, also one
        // that is no longer logged.
        link.SetPeer(0);
        if (host.startFailureLogged) return;
        KLOG_ERROR(kHostTag, u"the browser host %s could not be started (err:%d); trying again every second", program,
                   static_cast<int>(error));
        host.startFailureLogged = true;
    };
    // Without the program the pipes stay down: a retry each second is a look-up, not two threads ended
    // and started on this thread.
    if (!PathFileExistsW(program)) {
        link.Stop();
        failed(ERROR_FILE_NOT_FOUND);
        return;
    }
    // The pipes are made before the process, so the host finds them when it starts to run.
    link.CreateServerNamePipe();

    IConfig* config = GetModule<IConfig>();
    const CString version = config ? config->GetStringResource()->GetString(u"Version", CString()) : CString();
    // The host needs this process's id to find the pipes: for 1234 they are QRNBrowserPipe1234 and
    // QRNBrowserPipe1234_1. Without a config module the version is empty.
    const std::vector<std::u16string> arguments = {
        FormatW(u"/pid=%d", static_cast<int>(GetCurrentProcessId())),
        FormatW(u"/version=%s", version),
    };
    // Has to come before CreateProcessW: the host may connect before SetPeer names it, and that
    // connection then waits for the decision.
    link.ExpectPeer();
    PROCESS_INFORMATION started;
    if (CreateProcessW(program, arguments, nullptr, &started)) {
        // The process handle is kept for the exit code; the thread handle has no use here and
        // would leak.
        CloseHandle(started.hThread);
        host.handle = started.hProcess;
        host.processId = started.dwProcessId;
        host.startFailureLogged = false;
        link.SetPeer(started.dwProcessId);
        return;
    }
    // The error is read before the lambda runs, since SetPeer inside it could change the thread's
    // last error.
    failed(GetLastError());
}

int CheckBrowserHost() {
    // Stays 0 without a handle, so a host that was never started, or failed to start, counts as
    // ended.
    DWORD code = 0;
    if (Host().handle) GetExitCodeProcess(Host().handle, &code);
    if (code == STILL_ACTIVE) return 1;
    // The links themselves live on, but get no more events until CreateView enters them again, and
    // GetWindowHandle gives 0 until the new host reports.
    ClearBrowserHostMaps();
    StartBrowserHost();
    return 0;
}

void ClearBrowserHostMaps() {
    BrowserViewMap().clear();
    BrowserWindowHandleMap().clear();
}

unsigned long BrowserHostProcessId() { return Host().processId; }

// The result speaks of the message's form only: an unknown type or a serviceId without a link also
// gives 1. The buffer needs no terminator, since size sets its length.
int DispatchBrowserHostMessage(const char* buffer, std::size_t size) {
    Json::Value message;
    if (!buffer || !JsonHelper::Parse(std::string(buffer, size), message) || !message.isObject()) return 0;
    const Json::Value& typeValue = message["type"];
    const Json::Value& serviceIdValue = message["serviceId"];
    if (!typeValue.isString() || !serviceIdValue.isString()) return 0;
    const std::string type = typeValue.asString();
    const std::string serviceId = serviceIdValue.asString();
    auto& links = BrowserViewMap();

    if (type == "CloseView") {
        // CloseView erases this entry, so the iterator must not be used after the call.
        if (auto it = links.find(serviceId); it != links.end()) it->second->CloseView();
        return 1;
    }
    if (type == "WindowHandle") {
        const Json::Value& value = message["value"];
        // Stored whether or not a link exists. A value that is not an int becomes 0, which reads
        // the same as no handle reported.
        BrowserWindowHandleMap()[serviceId] = value.isInt() ? value.asInt() : 0;
        return 1;
    }
    for (const HostRoute& route : kHostRoutes) {
        if (type != route.type) continue;
        auto it = links.find(serviceId);
        if (it == links.end()) break;
        ISeparateBrowserInterface* link = it->second;
        if (route.second) {
            // The order differs by request: OnOpenContact gives (json, callbackId), OnChooseImg
            // (callbackId, json). The listener sees only a void*, so it has to choose the cast by
            // code: a pair for 1, 6, 7, 12 and 13, a CString for the rest.
            BrowserHostPair argument(ReceivedText(message, route.first), ReceivedText(message, route.second));
            link->EventSignal.Emit(route.code, &argument);
        } else {
            CString argument = route.first ? ReceivedText(message, route.first) : CString();
            // A request without members, exitWebApp, still passes a pointer to an empty text, not
            // null.
            link->EventSignal.Emit(route.code, &argument);
        }
        break;
    }
    return 1;
}
