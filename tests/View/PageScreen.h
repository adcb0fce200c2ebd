#pragma once
// What the screen tests of page windows share: a question to a page answered through the page binding,
// "drawn" (the page's pictures and animations done, then a fresh paint of the window), a comparison with a
// reference picture of tests/View/references/, and the pointer moved and pressed through XTEST.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "View/Browser/SCefWebView.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/Text.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace SOUI {

// The page of the web view runs `script`, which ends with kx.post(<probe>, <text>); the text, or empty
// after the wait. A question asked again while the page is slow may be answered twice: each question's
// posts carry a mark of their own as their last argument, so that no later question takes an earlier
// one's late answer.
inline std::string AskPage(SCefWebView* web, const SStringW& script, const SStringW& probe = u"Probe") {
    static int questions = 0;
    const SStringW mark = W("ask-" + std::to_string(++questions));
    std::string answer;
    bool got = false;
    const int cookie = web->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [&](EventArgs* e) {
        auto* note = static_cast<EventWebViewNotify*>(e);
        if (note->name != probe) return false;
        // (the frame's name follows the page's arguments)
        if (std::find(note->args.begin(), note->args.end(), mark) == note->args.end()) return true;  // an earlier question's
        answer = U(note->args[0]);
        got = true;
        return true;
    });
    // the script sees a `kx` whose posts of the probe carry the mark (its callbacks too)
    const SStringW marked = u"if (window.kx) { (function (page) { var kx = Object.create(page); kx.post = function (name) {"
                            u" var args = Array.prototype.slice.call(arguments); if (name === '" + probe + u"') args.push('" + mark +
                            u"'); page.post.apply(page, args); }; " + script + u" })(window.kx); }";
    for (int i = 0; i < 30 && !got; ++i) {
        web->ExecuteJavaScript(marked);
        LoopUntil([&] { return got; }, 1000);
    }
    web->UnsubscribeEvent(cookie);
    return answer;
}

// The page has drawn what it was given, its pictures too, and the window has painted after that.
inline ::testing::AssertionResult PageDrawn(Display* input, SHostWnd& window, SCefWebView* web) {
    if (AskPage(web, souitest::PageDrawnScript(u"kx.post('Probe', 'drawn')")) != "drawn")
        return ::testing::AssertionFailure() << "not drawn";
    XSync(input, False);
    const int painted = window.GetPaintCount();
    window.InvalidateRect(MakeRect(0, 0, 1, 1));
    if (!LoopUntil([&] { return window.GetPaintCount() > painted; }, 5000)) return ::testing::AssertionFailure() << "no paint";
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult WindowShows(SHostWnd& window, const std::string& reference) {
    return souitest::ComesToMatchReference([&] { return window.CaptureWindow(); }, "View/references/" + reference,
                                           [](const std::function<bool()>& done, int ms) { return LoopUntil(done, ms); }, 30000);
}

inline void PointerTo(Display* input, int x, int y) {
    XTestFakeMotionEvent(input, 0, x, y, CurrentTime);
    XFlush(input);
    LoopUntil([] { return false; }, 30);  // the page takes each step as one mouse move
}

inline void PointerButton(Display* input, bool down) {
    XTestFakeButtonEvent(input, 1, down ? True : False, CurrentTime);
    XFlush(input);
    LoopUntil([] { return false; }, 30);
}

}  // namespace SOUI
