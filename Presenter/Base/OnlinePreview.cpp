/*
 * Opens a browser window for a file's preview and fills in its address afterwards.
 * OpenOnlinePreview creates the window under a key, packs the page's properties as JSON and asks
 * the configuration module for the user's identity; OnUserIdentify then builds the address and
 * sends it to the same key. That key is the link between the two halves.
 */
#include "Presenter/Base/OnlinePreview.h"

#include <json/json.h>

#include <string>

#include "Module/Service/ConfigRecords.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/UiLocale.h"
#include "Presenter/Base/ClientPages.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "base/AsyContext.h"
#include "base/StringHelper.h"
#include "common/Utility/JsonHelper.h"
#include "common/Utility/VizHelper.h"

namespace {

// The preview window's key and the page's properties while the identity is asked for.
struct StrUrlContext : AsyContext {
    StrUrlContext(CString key, CString properties)
        : AsyContext(nullptr), key(std::move(key)), properties(std::move(properties)) {}
    CString key;
    CString properties;
};

std::string Utf8(const CString& text) { return StringHelper::CStringToUtf8(text); }

// The identity goes into the address and the address to the window; neither is logged.
void OnUserIdentify(AsyContext* data, void* answer) {
    auto* asked = static_cast<StrUrlContext*>(data);
    const auto* reply = static_cast<const UserIdentifyReply*>(answer);
    // A null or failed answer leaves the identity empty, yet the address is still built and sent
    // to the window.
    const CString identity = reply && reply->code == 0 ? reply->value : CString();
    CString url = CommonCall::BuildPagesUrl(asked->properties, identity);
    VizHelper::AdjustUrl(url);
    BrowserPresenter::UpdateToUrl(asked->key, url);
}

}  // namespace

namespace CommonCall {

void OpenOnlinePreview(const CString& messageId, const CString& fileId, const CString& fileName) {
    const CString key = messageId + u"_" + fileId;
    BrowserInfo page;
    page.key = key;
    // The window comes first because both later updates, the offline one below and the one in
    // OnUserIdentify, find it by this key; message "m1" and file "f2" give "m1_f2".
    BrowserPresenter::OpenBrowserPage(page);

    ICtrl_UserSession* session = GetModule<ICtrl_UserSession>();
    if (!session || !session->IsConnected()) {
        BrowserPresenter::UpdateToUrl(key, GetAppPaths().webFolder + UiLocale::PageFile(u"error", GetLanguageIndex()));
        return;
    }
    Json::Value file(Json::objectValue);
    file["service"] = "ext.online.device";
    file["actionKey"] = "onlinePreview";
    file["messageId"] = Utf8(messageId);
    file["fileId"] = Utf8(fileId);
    file["fileName"] = Utf8(fileName);
    const std::string json = JsonHelper::WriteCompact(file);
    auto* asked = new StrUrlContext(key, StringHelper::Utf8ToCString(json.c_str()));
    if (IConfigCtrl* config = GetModule<IConfigCtrl>()) {
        config->GetUserIdentify(IConfigCtrl::ReplyFn(&OnUserIdentify), asked);
        return;
    }
    // No module takes the context here, so the handler runs directly with a default reply and the
    // context is deleted by hand; on the path above it is handed over and not touched again.
    UserIdentifyReply none;
    OnUserIdentify(asked, &none);
    delete asked;
}

}  // namespace CommonCall
