#pragma once
// The work-bench applications as presenters ask about them: names (language packs first, "未知应用"
// last), icons, addresses, the way they open, whether one has news, and each company's applications in
// their order. Reads copies of the application controller's data; user-interface thread, no state.
#include <vector>

#include "Module/Service/AppInfo.h"
#include "base/CString.h"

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

}  // namespace CommonApply
