#pragma once
// Named requests of the client's pages ("OnGetLanguage", "OnOpenUrl", ...), run for the window that
// forwards them. Until the request handler is part of the client no request is run: each is dropped
// with its context and answered by nothing. User-interface thread only.
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"
#include "platform/win32/Win32Types.h"

// The answer to a page request: code 0 or -1 and the JSON text for the page's callback.
struct WebReply {
    int code = 0;
    CString json;
};

class WebHandler {
public:
    using ReplyFn = fastdelegate::FastDelegate<void(AsyContext* context, WebReply* reply)>;

    static WebHandler* GetInstance();
    // Null puts the process's own back. Not owned.
    static void SetInstanceForTesting(WebHandler* handler);

    // The handler owns `context` from the call on: it is deleted right after `reply` ran, or without a
    // reply when the request sends none. `reply` runs at most once.
    virtual void HandleRequest(const CString& name, const CString& argument, HWND owner, ReplyFn reply,
                               AsyContext* context);

protected:
    virtual ~WebHandler() = default;
};
