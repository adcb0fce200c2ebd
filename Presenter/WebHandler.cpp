#include "Presenter/WebHandler.h"

#include "base/Logger.h"

namespace {
WebHandler* g_testHandler = nullptr;
}

WebHandler* WebHandler::GetInstance() {
    static WebHandler* instance = new WebHandler;
    return g_testHandler ? g_testHandler : instance;
}

void WebHandler::SetInstanceForTesting(WebHandler* handler) { g_testHandler = handler; }

void WebHandler::HandleRequest(const CString& name, const CString&, HWND, ReplyFn, AsyContext* context) {
    KLOG_INFO("WebHandler", u"page request %s is not handled", name);
    delete context;
}
