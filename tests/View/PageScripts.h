#pragma once
// Page calls as a page reads them (the scripts a headless page ran, their string literals decoded as
// JavaScript decodes them, a JSON text read back), and the user at a window's next message box.
#include <gtest/gtest.h>

#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include "View/Main/XQMessageBox.h"
#include "base/CString.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/testing/LoopUntil.h"
#include "common/Utility/JsonHelper.h"
#include "platform/win32/Window.h"
#include "tests/support/Text.h"

namespace SOUI {

// A text that must reach the page as it is: quotes, a backslash, line breaks, the end of a script
// element and Chinese.
inline const CString kHostile = u"O'Neil \"Z\" \\ 张三</script>\r\nnext";

// The single-quoted string literals of a script, decoded as JavaScript decodes them.
inline std::vector<std::string> Literals(const std::u16string& script) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] != u'\'') continue;
        std::u16string text;
        for (++i; i < script.size() && script[i] != u'\''; ++i) {
            char16_t c = script[i];
            if (c == u'\\' && i + 1 < script.size()) {
                c = script[++i];
                if (c == u'n') c = u'\n';
                else if (c == u'r') c = u'\r';
                else if (c == u't') c = u'\t';
                else if (c == u'u') {
                    c = static_cast<char16_t>(std::stoi(std::string(script.begin() + i + 1, script.begin() + i + 5), nullptr, 16));
                    i += 4;
                }
            }
            text += c;
        }
        out.push_back(U(CString(text)));
    }
    return out;
}

inline Json::Value ReadJson(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(JsonHelper::Parse(text, value)) << text;
    return value;
}

// The scripts the page ran in its main frame since the last look.
inline std::vector<std::u16string> TakeScripts(cef::HeadlessBrowser& page) {
    std::vector<std::u16string> out;
    for (const auto& op : page.Operations())
        if (op.rfind(u"ExecuteJavaScript ", 0) == 0) out.push_back(op.substr(18));
    page.ClearOperations();
    return out;
}

// Plays the user at the next box: presses `button`; returns the box's text.
inline std::string AnswerNextBox(const char16_t* button) {
    std::string text;
    bool pressed = false;
    RepeatUntil([&] {
        XQMessageBox* box = XQMessageBox::Newest();
        if (!box || !box->IsModal()) return false;
        text = U(box->m_Text);
        box->FindChildByName(button)->FireCommand();
        pressed = true;
        return true;
    });
    EXPECT_TRUE(LoopUntil([&] { return pressed && XQMessageBox::Newest() == nullptr; }));
    EXPECT_TRUE(LoopUntilDueTimersRan());
    return text;
}

// Plays the user at the next box, one its job must close: looks for its Cancel, sends it WM_CLOSE and
// Esc, then runs `close` as the job would.
struct DismissTry {
    bool cancelShown = true;  // the box had a Cancel to press
    bool stayed = false;      // it was still open after WM_CLOSE and Esc
};
inline DismissTry TryToDismissNextBox(const std::function<void()>& close) {
    DismissTry tried;
    int step = 0;
    RepeatUntil([&] {
        XQMessageBox* box = XQMessageBox::Newest();
        if (!box || !box->IsModal()) return false;
        if (step++ == 0) {
            SWindow* cancel = box->FindChildByName(u"Cancel");
            tried.cancelShown = cancel && cancel->IsVisible();
            SendMessageW(box->m_hWnd, WM_CLOSE, 0, 0);
            SendMessageW(box->m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0);
            return false;
        }
        tried.stayed = true;
        close();
        return true;
    });
    EXPECT_TRUE(LoopUntil([&] { return step > 1 && XQMessageBox::Newest() == nullptr; }));
    return tried;
}

}  // namespace SOUI
