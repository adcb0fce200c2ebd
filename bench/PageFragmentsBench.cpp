// The list fragments of stored messages against plain string concatenation of the same HTML (the same
// elements and texts, written as they are, without escaping or formatting), in the same run:
// - a chat history list of 1,000 messages of mixed kinds (texts, pictures, files, voice clips);
// - a message manager page of 100 of them;
// - 1,000 rows of the main page's conversation list (the texts escaped on both sides);
// - the 1,000-message history fragment shown in a WebKitGTK page (on an Xvfb of the run's own): the time
//   from running its page call to the page's first paint after it, against the plain fragment.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Presenter/Base/MessageFragments.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/HtmlListBuilder.h"
#include "View/Browser/SCefWebView.h"
#include "base/StringHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiWait.h"
#include "platform/cef/Cef.h"
#include "platform/soui/MessageLoop.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"
#include "platform/win32/Window.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using namespace SOUI;

// None of the texts holds a quote, an ampersand or an angle bracket, so writing them unescaped in
// PlainHistory still gives valid HTML. A text with such a character would make the two sides'
// output differ.
const std::vector<CString> kTexts = {u"明天上午十点在三楼会议室开会，请准时参加", u"please check the file before the review",
                                     u"收到，谢谢", u"The numbers for Q3 are in the shared folder, see page 4"};

// The remainder of i by 4 picks the kind, so 1,000 messages hold 250 of each. The last kind is a
// voice clip followed by a text in one message, which makes 1,250 items in all.
std::vector<ImItem> Content(int i) {
    switch (i % 4) {
        case 0: return {ImItem({{u"Type", u"Text"}, {u"Text", kTexts[i % kTexts.size()]}})};
        // The file name's letter follows i: message 29 is a picture, 29 % 26 is 3, and the path
        // ends in pd.png.
        case 1: return {ImItem({{u"Type", u"Image"}, {u"Path", u"/home/u/.kx/images/p" + CString(std::u16string(1, u'a' + i % 26)) + u".png"}, {u"Id", u"img"}})};
        // PlainHistory has the docx icon's file name written into its literal, so another Icon
        // here needs the same change there.
        case 2: return {ImItem({{u"Type", u"File"}, {u"Icon", u"docx"}, {u"Name", u"季度报告 final.docx"}})};
        default: return {ImItem({{u"Type", u"Voice"}, {u"VoiceLength", u"12"}, {u"State", u""}}),
                         ImItem({{u"Type", u"Text"}, {u"Text", kTexts[(i + 1) % kTexts.size()]}})};
    }
}

// Numbers starting at 100000 keep the ids equally long: message 7 gets 6f1c2a7e-100007. Every
// third message, from the first on, is marked as the user's own and takes the other name colour.
std::vector<HistoryItem> HistoryMessages(int n) {
    std::vector<HistoryItem> out;
    for (int i = 0; i < n; ++i) {
        const std::string id = "6f1c2a7e-" + std::to_string(100000 + i);
        // Widening the id char by char is correct only because it is pure ASCII.
        out.push_back({CString(std::u16string(id.begin(), id.end())), CString(), 0, u"张伟", u"2026-03-05 10:00:00", {},
                       Content(i), i % 3 == 0});
    }
    return out;
}

// The same HTML as the history list, the texts written as they are.
std::u16string PlainHistory(const std::vector<HistoryItem>& messages) {
    std::u16string out;
    for (const HistoryItem& m : messages) {
        std::u16string body;
        // A file's double-click handler belongs on the message's outer div, not in its body. The
        // items are therefore walked first, and the opening tag is written once it is known
        // whether one of them is a file. The reset for each message keeps the handler off the next
        // one.
        const char16_t* extra = u"";
        for (const ImItem& it : m.items) {
            const CString& type = it.GetType();
            if (type == u"Text") {
                body += it.GetText().Str();
            } else if (type == u"Image") {
                body += u"<img forward=\"true\" src=\"file://";
                body += it.GetField(u"Path").Str();
                body += u"\" im_id=\"" + m.msgId.Str() + u"\" image_id=\"" + it.GetId().Str() +
                        u"\" ondblclick=\"HistoryDbClickImg(this)\"/>";
            } else if (type == u"File") {
                extra = u"ondblclick=\"HistoryDbClickFile(this)\"";
                body += u"<img forward=\"true\" src=\"img/file/doc_docx.png\" class=\"img_fileicon\"/><div class=\"div_filename\">";
                body += it.GetField(u"Name").Str() + u"</div>";
            } else if (type == u"Voice") {
                // Content gives voice items no id of their own, so the clip is identified by its
                // message's id.
                body += u"<div class=\"div_voice\" voice_id=\"" + m.msgId.Str() +
                        u"\" onclick=\"HistoryClickVoice(this)\">\t\t\t\t\t\t\t\t\t<div class=\"div_time\">" +
                        it.GetField(u"VoiceLength").Str() +
                        u"\"</div>\t\t\t\t\t\t\t\t\t<div class=\"div_img\"><img src=\"img/voice/voice.png\"/></div>\t\t\t\t\t\t\t\t</div>";
            }
        }
        // The tabs inside the literals are part of the HTML being matched and count towards the
        // work, so they are not layout to tidy up.
        out += u"<div class=\"div_msg\" id=\"ALLMSG---" + m.msgId.Str() +
               u"\" onclick=\"OnHistoryAllMsgItemClick(this)\" oncontextmenu=\"ShowHistoryAllMsgMenu(this)\" ";
        out += extra;
        out += u">\t\t\t\t\t\t\t\t\t<div class=\"div_title\">\t\t\t\t\t\t\t\t\t\t<div class=\"div_name\"><span style=\"color:";
        out += m.isSelf ? u"#42b475" : u"#007aff";
        out += u";\">" + m.label.Str() + u" " + m.time.Str() +
               u"</span></div>\t\t\t\t\t\t\t\t\t\t<div class=\"div_time\"></div>\t\t\t\t\t\t\t\t\t</div>\t\t\t\t\t\t\t\t\t<div "
               u"class=\"div_body\">" + body + u"</div>\t\t\t\t\t\t\t\t</div>";
    }
    return out;
}

// The messages are made before the rounds, so only building the HTML is compared. Both sides add
// their length to sink, which keeps the compiler from dropping strings nobody reads.
void BM_HistoryListOf1000(benchmark::State& state) {
    const std::vector<HistoryItem> messages = HistoryMessages(1000);
    std::size_t sink = 0;
    kxbench::SideBySide(
        state, 1000, [&] { sink += HtmlListBuilder::MakeHistoryMsgList(messages).GetLength(); },
        [&] { sink += PlainHistory(messages).size(); });
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_HistoryListOf1000)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_MessageManagerPageOf100(benchmark::State& state) {
    ImMgrList page;
    std::vector<HistoryItem> same = HistoryMessages(100);
    for (const HistoryItem& m : same)
        page.messages.push_back({m.msgId, static_cast<std::uint8_t>(m.isSelf), {}, m.label, m.time, m.items});
    // The reference reads this same path back from the page, so both sides write equal avatar
    // texts.
    for (ManagerItem& m : page.messages) m.avatar.avatar.path = u"/home/u/.kx/head/zhangwei.png";
    std::size_t sink = 0;
    kxbench::SideBySide(
        state, 100, [&] { sink += HtmlListBuilder::MakeImMgrList(page).GetLength(); },
        [&] {
            // the manager's entries differ from the history's by their avatar and handler names only
            std::u16string out = PlainHistory(same);
            // The avatars are appended after the whole list instead of inside their entries. That
            // is enough here, since only the amount of text built matters and the result is never
            // shown.
            for (const ManagerItem& m : page.messages) out += u"<img src=\"file://" + m.avatar.avatar.path.Str() + u"\" class=\"headIcon\">";
            sink += out.size();
        });
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_MessageManagerPageOf100)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// 1,000 conversation rows of the main page's list (what its row updates send), against plain concatenation
// of the same HTML, the same texts escaped alike.
std::vector<ConvListItem> ConversationRows(int n) {
    std::vector<ConvListItem> rows(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        ConvListItem& r = rows[static_cast<std::size_t>(i)];
        const std::u16string k = StringHelper::Utf8ToWide(std::to_string(i));
        r.id = u"user" + k + u"@kx-t1.kx.test";
        r.avatar.avatar.path = u"/home/u/.kx/head/user" + k + u".png";
        r.avatar.avatar.kind = i % 3;
        r.title = u"张伟 " + k;
        r.text = kTexts[static_cast<std::size_t>(i) % kTexts.size()];
        // Only the first digit of the row number is used, so the time keeps its shape: row 345
        // shows Today 10:03 and row 28 shows 12-02.
        r.time = i % 2 ? u"Today 10:0" + k.substr(0, 1) : u"12-0" + k.substr(0, 1);
        // This reaches all three forms of the badge: row 7 has none, row 135 shows 5, and row 100
        // has 100 unread and shows dots.
        r.unread = i % 5 == 0 ? i % 130 : 0;
        r.mentioned = i % 40 == 0;
        r.top = i < 3;
        r.certified = i % 17 == 0;
    }
    return rows;
}

// The result must equal MakeConvItem's character for character, or BM_ConversationRowsOf1000 stops
// before timing. Id, title, time and text go through the client's own escaping function; the
// avatar path is written as it is.
std::u16string PlainConversationRow(const ConvListItem& r) {
    static const std::u16string tabs = u"\t\t\t\t\t\t\t\t\t";
    std::u16string unread;
    // 99 is still written as a number and 100 becomes dots. At zero the string stays empty and no
    // element is written.
    if (r.unread >= 100) unread = u"<em class=\"cls_unread\">...</em>";
    else if (r.unread > 0) unread = u"<em class=\"cls_unread\">" + StringHelper::Utf8ToWide(std::to_string(r.unread)) + u"</em>";
    // The parentheses around each choice are needed: + binds tighter than ?:, so without them the
    // text joined so far would become the condition.
    return u"<a href=\"javascript:void(0)\" class=\"" + HtmlHelper::EscapeJsonUnicode(r.id).Str() + u"\"" +
           (r.top ? u" style=\"background: #fbf7e3;\"" : u"") +
           u" ondblclick=\"onDbClickConv(this)\" oncontextmenu=\"onRClickConv(this)\">" + tabs + u"<img src=\"file://" +
           r.avatar.avatar.path.Str() + u"\" class=\"headIcon\" " + (r.avatar.avatar.kind == 0 ? u"style=\"border-radius:0px;\"" : u"") +
           u">" + tabs + u"<h4><div class=\"conv_title\">" +
           (r.certified ? u"<img src=\"img/info/icon_v.png\" id=\"id_certified_group_img\"/>" : u"") +
           HtmlHelper::EscapeJsonUnicode(r.title).Str() + u"</div><em>" + HtmlHelper::EscapeJsonUnicode(r.time).Str() +
           u"</em></h4>" + tabs + u"<p>" + (r.mentioned ? u"<span style=\"color:red;\">[@]</span>" : u"") +
           HtmlHelper::EscapeJsonUnicode(r.text).Str() + u"</p>" + unread + u"\t\t\t\t\t\t\t\t</a>";
}

void BM_ConversationRowsOf1000(benchmark::State& state) {
    const std::vector<ConvListItem> rows = ConversationRows(1000);
    // Checked outside the timed rounds, so that a ratio is reported only for equal output.
    // SkipWithError does not leave the function, hence the return.
    for (const ConvListItem& r : rows)
        if (HtmlListBuilder::MakeConvItem(r).Str() != PlainConversationRow(r)) {
            state.SkipWithError("the two sides' rows differ");
            return;
        }
    std::size_t sink = 0;
    kxbench::SideBySide(
        state, 1000, [&] { for (const ConvListItem& r : rows) sink += HtmlListBuilder::MakeConvItem(r).GetLength(); },
        [&] { for (const ConvListItem& r : rows) sink += PlainConversationRow(r).size(); });
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_ConversationRowsOf1000)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// ---- the fragment in a page

const char* kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
function Put(html) {
  document.getElementById("box").innerHTML = html;
  requestAnimationFrame(function () { requestAnimationFrame(function () { test.Painted(); }); });
}
</script></head><body><div id="box"></div></body></html>)";


// The view is borrowed from the host's window tree and is gone once host is reset. ok stays false
// until the page has loaded, so a start that broke off at any step can be recognised by it.
struct Page {
    bool ok = false;
    TempDir temp;
    std::unique_ptr<SApplication> app;
    pugi::xml_document doc;
    std::unique_ptr<SHostWnd> host;
    SCefWebView* view = nullptr;
    int loads = 0, paints = 0;

    // The counter comes by reference because the event handler raises it during the wait. Callers
    // pass the value read before they started the action.
    bool RunUntil(const int& counter, int before) { return kxbench::RunUntil(counter, before, 20000); }
};

// The static runs the start-up once. Later calls get the same page, also when it failed, with no
// second try.
Page* OpenPage() {
    static Page* page = [] {
        auto* p = new Page;
        if (!kxbench::StartGtkOnXvfb("1024x768x24")) return p;
        // The order matters: the host goes first, taking the browser view with it, then the
        // browser library shuts down, then the application goes. Page is deleted last because it
        // owns them.
        kxbench::AtRunEnd([p] {
            p->host.reset();
            cef_shutdown();
            p->app.reset();
            delete p;
        });
        const std::string file = p->temp.path() + "/page.html";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // LoadUrl reads it.
        std::ofstream(file) << kPage;
        CefSettings settings;
        settings.on_screen = true;
        if (!CefInitialize(CefMainArgs(), settings, nullptr)) return p;
        p->app = std::make_unique<SApplication>(nullptr, nullptr, u"BENCH", std::make_unique<SObjectDefaultRegister>());
        // Must come before CreateFromXml, which needs the class to make the view from the layout's
        // cef element.
        p->app->RegisterWindowClass<SCefWebView>();
        p->doc.load_string(R"(<SOUI width="480" height="640"><root><cef name="web" pos="0,0,-0,-0"/></root></SOUI>)");
        p->host = std::make_unique<SHostWnd>();
        if (!p->host->CreateFromXml(p->doc.child("SOUI"), nullptr, 10, 10)) return p;
        p->host->ShowWindow(SW_SHOW);
        p->view = p->host->FindChildByName2<SCefWebView>(u"web");
        if (!p->view || !p->view->CreateBrowser()) return p;
        // The page's script calls test.Painted(), so this name and the one in kPage have to agree.
        p->view->SetPageName(u"test");
        // Subscribed before LoadUrl, so that the end of the load cannot be missed.
        p->view->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [p](EventArgs* e) {
            auto* n = static_cast<EventWebViewNotify*>(e);
            if (n->name == u"OnLoadEnd") ++p->loads;
            else if (n->name == u"Painted") ++p->paints;
            kxbench::WakeUiWait();
            return true;
        });
        p->view->LoadUrl(StringHelper::Utf8ToWide(file.c_str()));
        p->ok = p->RunUntil(p->loads, 0);
        return p;
    }();
    return page;
}

// The plain fragment as a page call: its own quotes and backslashes escaped for the string.
std::u16string PlainCall(const std::u16string& html) {
    // For example, it's becomes Put('it\'s'). Line breaks are not escaped and would end the
    // JavaScript string early, so the HTML must hold none; PlainHistory writes only tabs.
    std::u16string out = u"Put('";
    for (char16_t c : html) {
        if (c == u'\'' || c == u'\\') out += u'\\';
        out += c;
    }
    return out + u"')";
}

void BM_HistoryFragmentFirstPaint(benchmark::State& state) {
    Page* p = OpenPage();
    if (!p->ok) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    const std::vector<HistoryItem> messages = HistoryMessages(1000);
    // Both calls are composed before the rounds, which leaves only the page's work in the measured
    // time.
    const SStringW client = (u"Put('" + HtmlListBuilder::MakeHistoryMsgList(messages) + u"')").GetString();
    const SStringW reference = PlainCall(PlainHistory(messages)).c_str();
    bool ok = true;
    // Times one call up to its Painted event, which Put sends from the second of two nested
    // animation frames, after the frame with the new content. RunUntil stands left of && so that a
    // round still waits for its own paint after an earlier one failed.
    auto show = [&](const SStringW& call) {
        return kxbench::Seconds([&] {
            const int before = p->paints;
            p->view->ExecuteJavaScript(call);
            ok = p->RunUntil(p->paints, before) && ok;
        });
    };
    kxbench::SideBySide(state, 1, [&] { return show(client); }, [&] { return show(reference); });
    // The length counts UTF-16 units of two bytes, so 512 units make 1 KiB.
    state.counters["call_kib"] = static_cast<double>(client.GetLength()) * 2 / 1024;
    if (!ok) state.SkipWithError("a page did not paint");
}
BENCHMARK(BM_HistoryFragmentFirstPaint)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
