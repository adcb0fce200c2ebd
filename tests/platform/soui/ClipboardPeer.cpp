// Another program on the test's X server, for the screen tests of the clipboard: it copies from a rich
// edit of its own, offers a picture and files, or pastes and prints what arrived, as the first argument
// says. It prints "ready" once it owns what it offers and runs until its standard input closes; "paste"
// lines on its standard input make it paste.
#include <glib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/StringHelper.h"
#include "platform/soui/MessageLoop.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/SRichEdit.h"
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

gboolean OnInput(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* line = nullptr;
    GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        PostQuitMessage(0);
        return G_SOURCE_REMOVE;
    }
    if (line && std::string(line) == "paste\n") {
        WindowSystem().RequestClipboard([](const ClipboardData& d) {
            Print("text=" + StringHelper::CStringToUtf8(d.text));
            Print("html=" + d.html);
            Print("rich=" + StringHelper::CStringToUtf8(d.richContent));
            Print("pasted");
        });
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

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
    }
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnInput, nullptr);
    Print("ready");
    SMessageLoop loop;
    loop.Run();
    g_io_channel_unref(input);
    app.reset();
    SetWindowSystemForTesting(nullptr);
    return 0;
}
