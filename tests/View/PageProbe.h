#pragma once
// What the screen tests of page windows ask a page on screen: a probe script's answer, and whether the
// page has drawn what it was given (its pictures too) and the window painted after that.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "View/Browser/SCefWebView.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/Text.h"

namespace viewtest {

// The page of the web view runs `script`, which ends with kx.post('Probe', <text>); the text, or empty
// after the wait.
inline std::string AskPage(SOUI::SCefWebView* web, const SOUI::SStringW& script) {
    using namespace SOUI;
    std::string answer;
    bool got = false;
    const int cookie = web->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [&](EventArgs* e) {
        auto* note = static_cast<EventWebViewNotify*>(e);
        if (note->name != u"Probe") return false;
        answer = note->args.empty() ? std::string() : U(note->args[0]);
        got = true;
        return true;
    });
    for (int i = 0; i < 30 && !got; ++i) {
        web->ExecuteJavaScript(u"if (window.kx) { " + script + u" }");
        LoopUntil([&] { return got; }, 1000);
    }
    web->UnsubscribeEvent(cookie);
    return answer;
}

// The page has drawn what it was given, its pictures too, and the window has painted after that;
// `sync` waits for the test's X connection (XSync).
inline ::testing::AssertionResult PageDrawn(SOUI::SHostWnd& window, SOUI::SCefWebView* web, const std::function<void()>& sync) {
    using namespace SOUI;
    if (AskPage(web, souitest::PageDrawnScript(u"kx.post('Probe', 'drawn')")) != "drawn")
        return ::testing::AssertionFailure() << "not drawn";
    if (sync) sync();
    const int painted = window.GetPaintCount();
    window.InvalidateRect(MakeRect(0, 0, 1, 1));
    if (!LoopUntil([&] { return window.GetPaintCount() > painted; }, 5000)) return ::testing::AssertionFailure() << "no paint";
    return ::testing::AssertionSuccess();
}

}  // namespace viewtest
