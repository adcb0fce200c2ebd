// libFuzzer target: any byte string as a page's request to the client: the first byte picks the request
// name, the rest is its argument (UTF-8). The request's effects go to recorders (browser windows, image
// viewer, information window, calls, the shell's launcher, the mail programs, the headless clipboard). Beyond the sanitizers
// it checks that every request replies at most once, the reply is one JSON object whose "result" matches
// its code, and the context is deleted exactly once. The readers of the picker and conversation requests
// also read the argument directly (their requests wait for a timer): the picker's tree must come out
// sorted and its preselected addresses fixed only as asked.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Image/ImagePresenter.h"
#include "Presenter/Image/testing/RecordingImagePresenter.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/WebHandler.h"
#include "base/StringHelper.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/Shell.h"
#include "platform/win32/testing/RecordingMail.h"

namespace {

const char16_t* const kNames[] = {u"OnOpenContact",      u"OnSelectSession", u"OnShareUrl",     u"OnOpenDialog",
                                  u"OnMakeCallToNumber", u"OnOpenMail",      u"OnOpenUrl",      u"OnOpenContactItem",
                                  u"OnGetLanguage",      u"OnChooseImg",     u"OnPreviewImg",   u"OnOpenFile",
                                  u"OnGetEnvironment",   u"OnOpenVideo",     u"OnCopyUrl",      u"OnUnknown"};

int g_deleted = 0;
int g_replies = 0;

struct FuzzContext : AsyContext {
    FuzzContext() : AsyContext(nullptr) {}
    ~FuzzContext() override { ++g_deleted; }
};

struct Receiver {
    void OnReply(AsyContext*, WebReply* reply) {
        ++g_replies;
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::string errors;
        const std::string text = StringHelper::CStringToUtf8(reply->json);
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject()) std::abort();
        if (root["result"].asString() != (reply->code == 0 ? "true" : "false")) std::abort();
    }
};

win32::RecordingMail& Mail();

void SetUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    static std::unique_ptr<SOUI::IWindowSystem> windows = SOUI::CreateHeadlessWindowSystem();
    SOUI::SetWindowSystemForTesting(windows.get());
    static RecordingImagePresenter images;
    ImagePresenter::SetInstanceForTesting(&images);
    BrowserPresenter::SetOpenForTesting([](const BrowserInfo&) {});
    InfoPresenter::SetShowInfoForTesting([](const CString&, int) {});
    MainPresenter::SetCallForTesting([](const CString&, const CString&) {});
    win32::SetDefaultProgramLauncherForTesting([](const std::string&) -> std::intptr_t { return 42; });
    Mail();
    // the session records, which the client always has: a signed-in user's address
    RegisterModuleOf<IData_UserSession, CData_UserSession>();
    GetUserFolders().bareJid = u"me@kx.test";
}

win32::RecordingMail& Mail() {
    static win32::RecordingMail mail;
    return mail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    SetUpOnce();
    static WebHandler handler;  // no timer: the picker requests answer at once
    static Receiver receiver;
    const CString name = kNames[data[0] % (sizeof(kNames) / sizeof(kNames[0]))];
    const std::string argument(reinterpret_cast<const char*>(data + 1), size - 1);
    g_deleted = 0;
    g_replies = 0;
    Mail().composed.clear();
    handler.HandleRequest(name, StringHelper::Utf8ToCString(argument.c_str()), nullptr,
                          WebHandler::ReplyFn(&receiver, &Receiver::OnReply), new FuzzContext);
    if (g_deleted != 1 || g_replies > 1) std::abort();

    const CString text = StringHelper::Utf8ToCString(argument.c_str());
    OpenDialogParam dialog;
    WebHandler::ParseOpenDialog(text, dialog);
    WebHandler::DialogJid(dialog.type, dialog.id);
    SelectSessionParam sessions;
    SelectParam sessionPicker;
    WebHandler::ParseSelectSession(text, sessions);
    WebHandler::FillSessionPicker(sessions, sessionPicker);
    if (!sessions.unselect && sessionPicker.fixedIds != sessionPicker.selectedIds) std::abort();
    OpenContactParam contacts;
    SelectParam contactPicker;
    WebHandler::ParseOpenContact(text, contacts);
    WebHandler::FillContactPicker(contacts, contactPicker);
    auto sorted = [](const auto& list) {
        for (size_t i = 1; i < list.size(); ++i)
            if (list[i].order < list[i - 1].order) return false;
        return true;
    };
    if (!sorted(contactPicker.extDepts)) std::abort();
    for (const SelectParam::Node& node : contactPicker.extDepts) {
        if (!sorted(node.subNodes)) std::abort();
        for (const SelectParam::SubNode& group : node.subNodes)
            if (!sorted(group.members)) std::abort();
    }
    return 0;
}
