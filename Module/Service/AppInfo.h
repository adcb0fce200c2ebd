#pragma once
// The work-bench applications of the signed-in user's companies, their notice states and the lists that
// hold them: plain values, copied freely. The application protocol fills them from the application
// service's replies and pushes; the application controller keeps them in memory only (nothing is
// stored: they are fetched again after every sign-in and reconnection).
#include <Poco/LocalDateTime.h>

#include <list>
#include <map>
#include <vector>

#include "base/CString.h"

// An entry an application adds to conversations (session extension) or to messages (message extension).
struct AppExtItem {
    CString appJid;  // the owning application
    CString id;
    CString name;
    CString order;
    CString url;
    int availableOnWindows = 0;  // 1 when the item's client types name "windows" (case-sensitive)
};

struct AppInfo {
    CString jid;  // the key of every index and the id of the application's avatar
    CString saasAppId;
    CString tenementId;  // in the list replies an empty one becomes the signed-in user's JID
    CString tenementName;
    CString name;
    std::vector<CString> nameSpellings;  // full pinyin of the name, every polyphone combination
    std::vector<CString> nameInitials;   // the initials of the same spellings
    CString desc;
    CString icon;  // the icon's URL
    CString url;   // the entry URL
    CString color;
    CString showMode = u"inner";  // "outer": opens in the system browser
    int maxWnd = 0;
    Poco::LocalDateTime modificationDate;
    int availableOnWindows = 1;
    CString isNew = u"false";  // only the full-information reply sets it
    CString order;
    int isChatStyle = 1;     // 0 for the message style "notification"
    int destopShortcut = 0;  // the service's spelling
    std::list<AppExtItem> sessionExt;
    std::list<AppExtItem> msgExt;
};

// The notice state of one application.
struct AppNotice {
    CString appId;
    CString isNotify = u"false";
    CString label = u"0";  // a count, kept as the service's text
    CString isNew = u"false";
};

struct AppNoticeChange {
    CString appId;
    CString isNotify;
    CString label;
};

struct AppNewState {
    CString appId;
    CString isNew;
};

// An application URL carrying the user's identity, for the caller that asked with `tag`.
struct AppOpenUrl {
    CString appId;
    CString url;
    CString tag;
};

// Keys compare ordinally on the UTF-16 code units.
struct AppLists {
    std::map<CString, AppInfo> apps;                         // jid -> application
    std::map<CString, std::vector<AppInfo>> appsByTenement;  // tenementId -> copies of the applications
    std::map<CString, AppNotice> notices;                    // appId -> notice state
};

// getApps and getAllAppInfos: code 0 when the reply is a result holding the request's element, else -1
// with empty lists.
struct AppListsResult {
    int code = -1;
    AppLists lists;
};

struct AppNoticesResult {
    int code = -1;
    std::map<CString, AppNotice> notices;
};

struct AppNewStatesResult {
    int code = -1;
    std::vector<AppNewState> states;  // in reply order
};

// A silent (background) request of an application URL: result 0 when a JSON object was read.
struct SilentResult {
    int result = -1;
    int code = 0;
    CString message;
    CString messageZhTw;
    CString messageEnUs;
    CString command;
};
