#pragma once
// Web applications and web pages of the client in windows of the browser host, one window per page key.
// User-interface thread only.
#include <functional>

#include "base/CString.h"

// What a caller asks a browser window for; the presenter keeps a copy.
struct BrowserInfo {
    CString key;  // one window per key: an application id, a page name, a URL or empty
    CString title;
    CString url;
    int bIsMax = 0;
    int bIsTopMost = 0;
    // Carried along; nothing acts on them.
    int reserved1 = 1;
    int reserved2 = 0;
    int reserved3 = 1;
};

class BrowserPresenter {
public:
    using OpenFn = std::function<void(const BrowserInfo& info)>;

    // Brings the window of `info.key` to the front, else opens one for it.
    static void OpenBrowserPage(const BrowserInfo& info);
    // An empty function puts the browser windows back.
    static void SetOpenForTesting(OpenFn open);
};
