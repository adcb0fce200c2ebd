#pragma once
// The work-bench applications as presenters ask about them: names (language packs first, "未知应用"
// last), icons, addresses, the way they open, whether one has news, and each company's applications in
// their order. Reads copies of the application controller's data; user-interface thread, no state.
#include <vector>

#include "Module/Service/AppInfo.h"
#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "base/AsyContext.h"
#include "base/CString.h"

struct ImMsg;

namespace CommonApply {

// The pack's name of the id, else that of its saasAppId, else the record's name, else "未知应用".
CString GetAppName(const CString& appId);
CString GetAppIcon(const CString& appId);
CString GetAppUrl(const CString& appId);
// The application opens in the system browser: its open mode is exactly "outer".
bool IsOuterApp(const CString& appId);
// A copy of the record; false when the id is unknown.
bool GetAppInfo(const CString& appId, AppInfo& out);
// The chat-style flag; 1 for an unknown application.
int IsAppChatStyle(const CString& appId);
CString GetAppTenementId(const CString& appId);
// An application available on this client whose notice or new state is exactly "true".
bool HasNewAppNotice();
// The available applications without a company, or of one company, in order: the integer value of the
// order text first (leading digits, 0 without), equal order texts by id; order texts that differ but
// give the same number keep the order in which they first appear. True when the list is not empty.
bool GetAppsWithoutTenement(std::vector<AppInfo>& out);
bool GetAppsOfTenement(const CString& tenementId, std::vector<AppInfo>& out);

// ---- extension items and links (AppLinks.cpp)
// Appends the available session (message) extension items of every application, applications by id,
// and sorts the whole list by the application order rule on the items' order texts, then their ids.
bool GetSessionExtItems(std::vector<AppExtItem>& items);
bool GetMsgExtItems(std::vector<AppExtItem>& items);
// The first session extension item of the application with that id, available or not.
bool FindSessionExtItem(const CString& appId, const CString& itemId, AppExtItem& out);
CString GetSessionExtItemName(const AppExtItem& item);
// The session extension item behind a conversation's application tab (application id, entry id).
bool FindAppTab(const CString& appId, const CString& entryId, AppExtItem& out);
CString GetMsgExtItemName(const AppExtItem& item);

// The messages (the conversation) as the item's JSON in its URL's "qrnExt" parameter, then OpenAppLink.
void SendImsToMsgExtItem(const AppExtItem& item, const std::vector<ImMsg>& msgs, CString& error,
                         ICtrl_Application::SilentFn done, AsyContext* context);
void SendSessionToSessionExtItem(const AppExtItem& item, const CString& sessionId, CString& error,
                                 ICtrl_Application::SilentFn done, AsyContext* context);
// A conversation's application tab: the conversation handed to the tab's item (SendSessionToSessionExtItem).
void OpenAppTab(const AppExtItem& item, const CString& sessionId, CString& error, ICtrl_Application::SilentFn done,
                AsyContext* context);
// Compact JSON: {"itemType":"msgExt", the session, the one message's members or "items"}.
CString ImsToJson(const std::vector<ImMsg>& msgs);
CString SessionToJson(const CString& sessionId);
// One line for a message: the first article's title, the text, or a bracketed kind.
CString GetImSummary(const ImMsg& msg);

// Internal links ("qrn://", case-sensitive): true when the link is one (served, or refused with `error`).
bool HandleNativeLink(const CString& url, CString& error);
// Opens an application's link: internal links, links that want the user's identity ("#chat_redirect"),
// background requests ("openMode=background": `done` and `context` go to the silent request), the
// system browser for outer applications, else a browser window of the client; only web addresses open in
// a window or the system browser. The context is deleted when no silent request takes it.
void OpenAppLink(const CString& appId, const CString& url, CString& error, ICtrl_Application::SilentFn done,
                 AsyContext* context);
void OpenAppUrl(const CString& appId, const CString& url, ICtrl_Application::SilentFn done, AsyContext* context);

}  // namespace CommonApply
