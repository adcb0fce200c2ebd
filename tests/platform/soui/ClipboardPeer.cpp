// Another program on the test's X server, for the screen tests of the clipboard: it copies from a rich
// edit of its own, offers a picture and files or a picture alone, or pastes and prints what arrived, as
// the first argument says. It prints "ready" once it owns what it offers and runs until its standard input
// closes; "paste" lines on its standard input make it paste.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "base/StringHelper.h"
#include "platform/soui/MessageLoop.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/SRichEdit.h"
#include "platform/win32/Window.h"
#include "platform/win32/WindowImpl.h"
#include "tests/platform/soui/UiTestSupport.h"

namespace {

using namespace SOUI;

// The program's own content for a copy: text, HTML and the private format.
class CopyCallback : public IRichEditCallback {
public:
    bool QueryInsertObject(IRichObject*) override { return true; }
    DataAccept QueryAcceptData(const ClipboardData&, UINT, bool) override { return DataAccept::InsertAsText; }
    bool GetClipboardData(const CHARRANGE& range, UINT, ClipboardData& out) override {
        out.text = m_edit->GetTextServices()->GetTextRange(range.cpMin, range.cpMax);
        out.html = "<b>" + StringHelper::CStringToUtf8(out.text) + "</b>";
        out.richContent = u"<RichEditContent><text><![CDATA[" + out.text + u"]]></text></RichEditContent>";
        return true;
    }
    SRichEdit* m_edit = nullptr;
};

void Print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The lines of the standard input, read on a thread of their own and handled on the UI thread.
class InputWindow : public win32::WindowImpl {
public:
    InputWindow() { Create(nullptr, u"peer input", WS_POPUP); }
    ~InputWindow() override { DestroyWindow(); }
    static constexpr UINT kPaste = WM_APP, kEnd = WM_APP + 1;

protected:
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM, LRESULT& result) override {
        result = 0;
        if (msg == kEnd) {
            PostQuitMessage(0);
            return true;
        }
        if (msg != kPaste) return false;
        WindowSystem().RequestClipboard([](const ClipboardData& d) {
            Print("text=" + StringHelper::CStringToUtf8(d.text));
            Print("html=" + d.html);
            Print("rich=" + StringHelper::CStringToUtf8(d.richContent));
            Print("pasted");
        });
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    std::unique_ptr<IWindowSystem> system = CreateGtkWindowSystem();
    if (!system) return 2;
    SetWindowSystemForTesting(system.get());
    auto app = souitest::MakeApp();
    SHostWnd host;
    CopyCallback callback;
    if (mode == "copy") {
        pugi::xml_document doc;
        doc.load_string(R"(<SOUI title="peer" width="200" height="80"><root><richedit name="re" pos="0,0,-0,-0"/></root></SOUI>)");
        host.CreateFromXml(doc.child("SOUI"));
        auto* edit = host.FindChildByName2<SRichEdit>(u"re");
        callback.m_edit = edit;
        edit->SetCallback(&callback);
        edit->SetWindowText(u"剪贴 copy <b>");
        edit->SendMessage(EM_SETSEL, 0, -1);
        edit->SendMessage(WM_COPY);
    } else if (mode == "offer") {
        ClipboardData data;
        data.image.Attach(new SBitmap(4, 3));
        for (int i = 0; i < 12; ++i) data.image->Pixels()[i] = 0xFF000000u | (0x151515u * static_cast<unsigned>(i));
        data.files = {u"/tmp/甲 乙.png", u"/tmp/b.txt"};
        WindowSystem().SetClipboard(data);
    } else if (mode == "picture") {
        // a picture alone, as a capture tool leaves it: blue with a yellow square in its middle
        ClipboardData data;
        data.image.Attach(new SBitmap(160, 100));
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 160; ++x)
                data.image->Pixels()[y * 160 + x] = x >= 55 && x < 105 && y >= 25 && y < 75 ? 0xFFFFC400u : 0xFF1E5AD2u;
        WindowSystem().SetClipboard(data);
    }
    InputWindow window;
    HWND hwnd = window.m_hWnd;
    std::thread reader([hwnd] {
        std::string line;
        while (std::getline(std::cin, line))
            if (line == "paste") PostMessageW(hwnd, InputWindow::kPaste, 0, 0);
        PostMessageW(hwnd, InputWindow::kEnd, 0, 0);
    });
    Print("ready");
    SMessageLoop loop;
    loop.Run();
    reader.join();
    app.reset();
    SetWindowSystemForTesting(nullptr);
    return 0;
}
