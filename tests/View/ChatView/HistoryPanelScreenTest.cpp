// The history side panel on screen: the panel of a conversation view with the real history page in
// WebKit (a window of the test's own X server), the chat presenter's history part behind it over a
// message controller whose store reads the test answers, and a recording chat window as the frame.
// Each call reaches the page's function with exactly the arguments the window built; the page's
// events come back as the window's events; hostile texts stay text; the three tabs in each language
// are compared with their reference pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/Storage_/IStorage_Im.h"
#include "Presenter/Base/MessageFragments.h"
#include "Presenter/Chat/ChatHistory.h"
#include "Presenter/Chat/testing/RecordingChatView.h"
#include "View/Browser/SCefWebView.h"
#include "View/ChatView/ChatHistoryPanel.h"
#include "base/StringHelper.h"
#include "common/Utility/HtmlListBuilder.h"
#include "common/Utility/JsString.h"
#include "platform/cef/Cef.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/WallClock.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

namespace history_panel_screen_test {

using namespace SOUI;

constexpr const char16_t* kBob = u"bob@kx.test";
const std::string kSource = KX_SOURCE_DIR;

// Store reads wait until the test answers them.
class PanelImCtrl : public RecordingImFilesCtrl {
public:
    struct Read {
        CString type;
        int offset = 0, limit = 0;
        MsgsFn done;
        AsyContext* context = nullptr;
    };
    std::vector<std::pair<DayCountsFn, int>> counts;
    std::vector<Read> reads;
    ~PanelImCtrl() override {
        for (Read& r : reads) delete r.context;
    }
    void Release() override { ModuleSingleton<PanelImCtrl>::Destroy(); }
    void CountImDate(const CString&, int, DayCountsFn done, int user) override { counts.push_back({done, user}); }
    void GetLocalMsg(const CString&, const Poco::LocalDateTime&, MsgsFn done, const CString& type, int offset, int limit, bool,
                     AsyContext* context) override {
        reads.push_back({type, offset, limit, done, context});
    }
    void AnswerCount(const std::vector<MsgDayCount>& days) {
        ASSERT_FALSE(counts.empty());
        auto c = counts.front();
        counts.erase(counts.begin());
        c.first(c.second, days);
    }
    void AnswerRead(std::vector<ImMsg> msgs) {
        ASSERT_FALSE(reads.empty());
        Read r = reads.front();
        reads.erase(reads.begin());
        r.done(r.context, msgs);
        delete r.context;
    }
};

Poco::LocalDateTime Day(int month, int day, int hour = 10, int minute = 0) { return Poco::LocalDateTime(2026, month, day, hour, minute); }

ImMsg Msg(const CString& id, const Poco::LocalDateTime& time, const CString& from, std::vector<ImItem> items) {
    ImMsg msg;
    msg.Id = id;
    msg.From = from;
    msg.To = from == kBob ? CString(u"me@kx.test") : CString(kBob);
    msg.SessionId = kBob;
    msg.DateTime = time;
    msg.CItems = std::move(items);
    return msg;
}
ImMsg Text(const CString& id, const Poco::LocalDateTime& time, const CString& text, bool mine = false) {
    return Msg(id, time, mine ? u"me@kx.test" : kBob, {{{u"Type", u"Text"}, {u"Text", text}}});
}

// The chat window as the frame is to the panel: it records and hands the history calls on.
class PanelFrame : public RecordingChatView {
public:
    ChatHistoryPanel* panel = nullptr;
    void OpenHistory(const CString& id) override {
        RecordingChatView::OpenHistory(id);
        if (panel) panel->Open();
    }
    void InitHistory(const HistoryViewData& data) override {
        RecordingChatView::InitHistory(data);
        if (panel) panel->InitHistory(data);
    }
    void UpdateHistoryAllIm(const HistoryDayPage& page) override {
        RecordingChatView::UpdateHistoryAllIm(page);
        if (panel) panel->UpdateHistoryAllIm(page);
    }
    void AddHistoryImages(const HistoryImages& images) override {
        RecordingChatView::AddHistoryImages(images);
        if (panel) panel->AddHistoryImages(images);
    }
    void AddHistoryFiles(const HistoryFiles& files) override {
        RecordingChatView::AddHistoryFiles(files);
        if (panel) panel->AddHistoryFiles(files);
    }
    void LocateHistoryMessage(const CString& id, const CString& messageId) override {
        RecordingChatView::LocateHistoryMessage(id, messageId);
        if (panel) panel->LocateHistoryMessage(messageId);
    }
};

// "\uXXXX" escapes of a fragment read back as the page's string literal reads them.
std::string Decode(const CString& fragment) {
    std::u16string out;
    const std::u16string in = fragment.Str();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == u'\\' && i + 5 < in.size() && in[i + 1] == u'u') {
            out += static_cast<char16_t>(std::stoi(StringHelper::CStringToUtf8(CString(in.substr(i + 2, 4))), nullptr, 16));
            i += 5;
        } else {
            out += in[i];
        }
    }
    return StringHelper::CStringToUtf8(CString(out));
}

// A text as JSON.stringify writes it.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

class HistoryPanelScreenTest : public ::testing::Test {
public:
    void OnEvent(int code, void* argument) {
        events.push_back(code);
        if (code == ChatViewEvent::kHistoryDay) days.push_back(static_cast<HistoryDayEvent*>(argument)->day);
    }
    std::vector<Poco::LocalDateTime> days;

protected:
    void SetUp() override {
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ICtrl_Im, PanelImCtrl>();
        env.LoadModules<AppEnvironment::Threads::None>();
        GetUserFolders().bareJid = u"me@kx.test";
        // the program's web folder is the source's
        std::filesystem::create_directories(env.dir / "App/res");
        std::filesystem::create_directory_symlink(kSource + "/res/web", env.dir / "App/res/web");
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        SetWindowSystemForTesting(system.get());
        app = souitest::MakeApp();
        app->RegisterWindowClass<SCefWebView>();
        CefSettings settings;
        settings.on_screen = true;
        settings.web_folder = StringHelper::Utf8ToWide((env.dir / "App/res/web/").c_str());
        settings.picture_folders = {StringHelper::Utf8ToWide((kSource + "/tests/View/ChatView/pictures").c_str())};
        settings.data_path = StringHelper::Utf8ToWide((env.dir / "profile").c_str());
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr));
    }
    void TearDown() override {
        HtmlListBuilder::SetTranslator(nullptr);
        part.reset();
        panel.reset();
        host.reset();
        cef_shutdown();
        app.reset();
        SetWindowSystemForTesting(nullptr);
        system.reset();
    }

    // The view: the history check box and the panel's layout as the program ships it.
    void MakeView(int languageIndex) {
        pugi::xml_document layout;
        ASSERT_TRUE(layout.load_file((kSource + "/UI/res/layout/ChatViewHistoryLayout.xml").c_str()));
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(R"(<SOUI title="History" width="380" height="600" resizable="0">
  <root colorBkgnd="#FFFFFF"><check name="ChkShowHistory" pos="0,0,@10,@10"/></root></SOUI>)"));
        pugi::xml_node panelNode = doc.child("SOUI").child("root").append_copy(layout.child("SOUI").first_child());
        panelNode.attribute("pos").set_value("0,0,-0,-0");
        host = std::make_unique<SHostWnd>();
        ASSERT_NE(host->CreateFromXml(doc.child("SOUI"), nullptr, 20, 20), nullptr);
        host->ShowWindow(SW_SHOW);
        ASSERT_TRUE(LoopUntil([&] { return host->IsWindowVisible() && host->GetPaintCount() > 0; }));
        panel = std::make_unique<ChatHistoryPanel>(host->GetRoot(), &frame, kBob, languageIndex);
        panel->Init();
        panel->RecordScripts(true);
        frame.panel = panel.get();
        part = std::make_unique<ChatHistory>(&frame);
        frame.Event.Connect(this, &HistoryPanelScreenTest::OnEvent);
        panel->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) {
            auto* n = static_cast<EventWebViewNotify*>(e);
            notes.push_back({n->name, n->args});
            return true;
        });
    }

    // Opens the panel as the check box's click does and waits for the page's first event.
    void OpenPanel() {
        panel->Open();
        ASSERT_TRUE(LoopUntil([&] { return Count(u"OnPageLoaded") >= 1; }, 30000)) << Dump();
        // every page function reports its call (name and arguments) before it runs
        Run(u"['InitHistory','UpdateHistoryAllIm','AddHistoryImages','AddHistoryFiles','ReplaceById','InitLocationAllIm',"
            u"'LocalHistoryMsg','ShowSearchContent','SearchContentEmpty','ShowHistoryCalendar'].forEach(function(n){"
            u"var f=window[n];window[n]=function(){history.Called(n,JSON.stringify([].slice.call(arguments)));"
            u"return f.apply(this,arguments);};});window.onerror=function(m){history.ScriptError(String(m));};");
    }
    // Runs a probe in the page and waits for its answer.
    std::string Ask(const CString& expression) {
        const std::size_t before = notes.size();
        const int id = ++asks;
        CString number;
        number.Format(u"%d", id);
        panel->WebView()->ExecuteJavaScript(u"history.Answer('" + number + u"', String(" + expression + u"))");
        std::string value;
        LoopUntil([&] {
            for (std::size_t i = before; i < notes.size(); ++i)
                if (notes[i].first == u"Answer" && notes[i].second.size() >= 2 && notes[i].second[0] == number) {
                    value = U(notes[i].second[1]);
                    return true;
                }
            return false;
        }, 20000);
        return value;
    }
    void Run(const CString& script) { Ask(u"(function(){" + script + u"})()"); }
    int Count(const char16_t* name) const {
        int c = 0;
        for (const auto& n : notes) c += n.first == name;
        return c;
    }
    // The arguments of the last call of a page function, as JSON.
    std::string LastCall(const char* name) const {
        for (auto it = notes.rbegin(); it != notes.rend(); ++it)
            if (it->first == u"Called" && it->second.size() >= 2 && U(it->second[0]) == name) return U(it->second[1]);
        return std::string();
    }
    std::string Dump() const {
        std::string out;
        for (const auto& n : notes) {
            out += U(n.first);
            for (const auto& a : n.second) out += " [" + U(a).substr(0, 120) + "]";
            out += "\n";
        }
        return out;
    }
    PanelImCtrl& Im() { return *ModuleSingleton<PanelImCtrl>::s_instance; }
    bool Enabled(const char16_t* name) { return !host->GetRoot()->FindChildByName(name)->IsDisabled(true); }
    void Click(const char16_t* name) { host->GetRoot()->FindChildByName(name)->FireCommand(); }
    // A picture of the window once the page has drawn what came before (its next frames besides): a shot
    // taken again at once would keep the UI thread from the page's frames.
    IBitmap* Shot() {
        const int before = Count(u"Drawn");
        panel->WebView()->ExecuteJavaScript(souitest::PageDrawnScript(u"history.Drawn()"));
        LoopUntil([&] { return Count(u"Drawn") > before; }, 20000);
        return host->CaptureWindow();
    }

    AppEnvironment env;
    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    std::unique_ptr<SApplication> app;
    std::unique_ptr<SHostWnd> host;
    PanelFrame frame;
    std::unique_ptr<ChatHistoryPanel> panel;
    std::unique_ptr<ChatHistory> part;
    std::vector<std::pair<CString, std::vector<CString>>> notes;
    std::vector<int> events;
    int asks = 0;
};

const CString kHostile = u"'\"</div>\\\r\n<img src=x onerror=history.Pwned()></script>`${1}`";

// What one conversation's history holds: three days, pictures on nine days, files.
struct Fixture {
    std::vector<MsgDayCount> days{{Day(12, 14), 3}, {Day(12, 10), 2}, {Day(11, 3), 1}};  // newest first
    std::vector<MsgDayCount> imageDays;
    std::vector<ImMsg> newest{Text(u"n3", Day(12, 14, 11, 5), u"好的，下午三点见。", true),
                              Text(u"n2", Day(12, 14, 10, 42), kHostile),
                              Text(u"n1", Day(12, 14, 9, 30), u"Meeting notes are in the shared folder.")};
    std::vector<ImMsg> images, files;
    Fixture() {
        for (int d = 0; d < 9; ++d) imageDays.push_back({Day(12, 13 - d), d < 7 ? d % 3 + 1 : 1});
        const char* pictures[] = {"sky", "dusk", "note", "lake"};
        for (int d = 0; d < 7; ++d)
            for (int k = 0; k <= d % 3; ++k) {
                const std::string picture = kSource + "/tests/View/ChatView/pictures/" + pictures[(d + k) % 4] + ".png";
                const std::string id = std::to_string(d) + "-" + std::to_string(k);
                images.push_back(Msg(W("i" + id), Day(12, 13 - d, 10 - k), kBob,
                                     {{{u"Type", u"Image"}, {u"Id", W("p" + id)}, {u"LocalPath", W(picture)}}}));
            }
        const char16_t* names[] = {u"report.pdf", u"budget.xlsx", u"slides.pptx", u"photo.jpg", u"notes.txt", u"archive.zip",
                                   u"design.docx"};
        for (int f = 0; f < 7; ++f)
            files.push_back(Msg(W("f" + std::to_string(f)), Day(12, 12 - f), f % 2 ? CString(u"me@kx.test") : CString(kBob),
                                {{{u"Type", u"File"}, {u"Id", W("fi" + std::to_string(f))}, {u"Name", names[f]},
                                  {u"Size", W(std::to_string(1000 * (f + 1) * (f + 3)))}}}));
    }
};

void AnswerLoad(PanelImCtrl& im, const Fixture& h) {
    im.AnswerCount(h.days);
    im.AnswerCount(h.imageDays);
    im.AnswerRead(h.newest);
    ASSERT_FALSE(im.reads.empty());
    EXPECT_EQ(im.reads.front().limit, 13);  // the pictures of the newest seven days
    im.AnswerRead(h.images);
    im.AnswerRead(h.files);
}

// The page gets each list exactly as the window built it, the day buttons follow the day shown, the
// bar's buttons and the calendar ask for other days, the page's "View More" for older pictures; a
// hostile text is shown as text.
TEST_F(HistoryPanelScreenTest, TheHistoryReachesThePageAndThePageAsksForMore) {
    MakeView(2);
    OpenPanel();
    EXPECT_EQ(std::count(events.begin(), events.end(), ChatViewEvent::kHistoryLoaded), 1);
    const Fixture h;
    AnswerLoad(Im(), h);
    ASSERT_EQ(frame.histories.size(), 1u);
    ASSERT_TRUE(LoopUntil([&] { return !LastCall("InitHistory").empty(); }, 20000)) << Dump();
    // exactly the builders' fragments and the day list
    HistoryPageData data;
    data.days = frame.histories[0].days;
    data.messages = frame.histories[0].dayPage.items;
    data.images = frame.histories[0].images.page;
    data.files = frame.histories[0].files.page;
    const HtmlListBuilder::HistoryLists lists = HtmlListBuilder::MakeHistoryLists(data);
    EXPECT_EQ(LastCall("InitHistory"), "[" + Json(Decode(lists.messages)) + "," + Json(Decode(lists.images)) + "," +
                                           Json(Decode(lists.files)) + "," + Json("2026-11-3,2026-12-10,2026-12-14") + "]");
    EXPECT_EQ(Ask(u"document.querySelectorAll('#hs-day-list .div_msg').length"), "3");
    EXPECT_EQ(Ask(u"document.getElementById('ALLMSG---n2').querySelector('.div_body').textContent"),
              U(CString(u"'\"</div>\\<img src=x onerror=history.Pwned()></script>`${1}`")));
    EXPECT_EQ(Ask(u"document.getElementById('div_history_image_more') !== null"), "true");
    EXPECT_EQ(Ask(u"document.querySelectorAll('#hs-file-list .div_file_infos').length"), "7");
    EXPECT_TRUE(LoopUntil([&] { return Ask(u"document.querySelectorAll('#hs-image-list img.loaded').length") == "13"; }, 20000));
    EXPECT_EQ(Ask(u"document.getElementById('div_history_file_more') !== null"), "true");
    EXPECT_EQ(Count(u"Pwned"), 0);
    EXPECT_EQ(Count(u"ScriptError"), 0) << Dump();
    // the newest day shown: next and last off, first and previous on
    EXPECT_TRUE(Enabled(u"BtnHistoryFirstPage"));
    EXPECT_TRUE(Enabled(u"BtnHistoryPrevPage"));
    EXPECT_FALSE(Enabled(u"BtnHistoryNextPage"));
    EXPECT_FALSE(Enabled(u"BtnHistoryLastPage"));

    // "Previous": the day before, read at its offset
    Click(u"BtnHistoryPrevPage");
    ASSERT_EQ(Im().reads.size(), 1u);
    EXPECT_EQ(Im().reads[0].offset, 3);
    EXPECT_EQ(Im().reads[0].limit, 2);
    Im().AnswerRead({Text(u"d2", Day(12, 10, 16), u"second"), Text(u"d1", Day(12, 10, 8), u"first")});
    ASSERT_TRUE(LoopUntil([&] { return !LastCall("UpdateHistoryAllIm").empty(); }, 20000));
    EXPECT_EQ(Ask(u"document.querySelectorAll('#hs-day-list .div_msg').length"), "2");
    EXPECT_TRUE(Enabled(u"BtnHistoryNextPage"));
    // the calendar: the first day with messages
    Run(u"ShowHistoryCalendar(); document.getElementById('hs-cal-prev').click();"
        u"document.querySelector('.hs-cal-day[data-day=\"2026-11-3\"]').click();");
    ASSERT_TRUE(LoopUntil([&] { return Count(u"OnCalendarSelected") == 1; }, 20000)) << Dump();
    ASSERT_EQ(Im().reads.size(), 1u);
    EXPECT_EQ(Im().reads[0].offset, 5);
    Im().AnswerRead({Text(u"o1", Day(11, 3, 9), u"oldest")});
    ASSERT_TRUE(LoopUntil([&] { return !Enabled(u"BtnHistoryPrevPage"); }, 20000));
    EXPECT_FALSE(Enabled(u"BtnHistoryFirstPage"));
    // "Previous" on the first day: the first day again
    Click(u"BtnHistoryPrevPage");
    ASSERT_EQ(Im().reads.size(), 1u);
    EXPECT_EQ(Im().reads[0].offset, 5);
    Im().AnswerRead({Text(u"o1", Day(11, 3, 9), u"oldest")});

    // older pictures: the page's button, the next two days
    Run(u"document.getElementById('div_history_image_more').click();");
    ASSERT_TRUE(LoopUntil([&] { return Count(u"OnHistoryMoreImages") == 1; }, 20000));
    ASSERT_EQ(Im().reads.size(), 1u);
    EXPECT_EQ(Im().reads[0].type, CString(u"Image"));
    EXPECT_EQ(Im().reads[0].offset, 13);
    EXPECT_EQ(Im().reads[0].limit, 2);
    Im().AnswerRead({Msg(u"i8", Day(12, 5), kBob, {{{u"Type", u"Image"}, {u"Id", u"p8"}}})});
    ASSERT_TRUE(LoopUntil([&] { return !LastCall("AddHistoryImages").empty(); }, 20000));
    EXPECT_EQ(Ask(u"document.getElementById('div_history_image_more') === null"), "true");
    EXPECT_EQ(Ask(u"document.querySelectorAll('#hs-image-list .div_image').length"), "14");
    // a right click on a file: the menu request with the file's key
    Run(u"document.getElementById('FILE---f2').dispatchEvent(new MouseEvent('contextmenu', {bubbles: true}));");
    ASSERT_TRUE(LoopUntil([&] { return !frame.menus.empty(); }, 20000)) << Dump();
    EXPECT_EQ(frame.menus[0].targetId, CString(u"bob@kx.test:f2"));
    EXPECT_EQ(Count(u"ScriptError"), 0) << Dump();
}

// Each page call's text reaches the page function unchanged, however hostile; the day list and a key.
TEST_F(HistoryPanelScreenTest, EachCallReachesItsFunctionWithItsExactArguments) {
    MakeView(0);
    OpenPanel();
    HistoryViewData data;
    data.id = kBob;
    data.days = {Poco::LocalDateTime(2017, 3, 9), Poco::LocalDateTime(2024, 12, 31)};
    HistoryItem item{u"m'1", CString(), 0, kHostile, u"2024-12-31 10:00:00", {}, {{{u"Type", u"Text"}, {u"Text", kHostile}}}, 0};
    data.dayPage = {kBob, data.days[1], {item}};
    panel->InitHistory(data);
    ASSERT_TRUE(LoopUntil([&] { return !LastCall("InitHistory").empty(); }, 20000)) << Dump();
    const std::string init = LastCall("InitHistory");
    EXPECT_NE(init.find("\"2017-3-9,2024-12-31\"]"), std::string::npos) << init;
    EXPECT_EQ(Ask(u"document.getElementById('ALLMSG---m\\'1') !== null"), "true");
    EXPECT_EQ(Count(u"Pwned"), 0);
    panel->LocateHistoryMessage(u"m'1");
    ASSERT_TRUE(LoopUntil([&] { return !LastCall("LocalHistoryMsg").empty(); }, 20000));
    EXPECT_EQ(LastCall("LocalHistoryMsg"), "[\"ALLMSG---m'1\"]");
    panel->ShowSearchContent({kBob, {u"x", {}}});
    ASSERT_TRUE(LoopUntil([&] { return !LastCall("ShowSearchContent").empty(); }, 20000));
    EXPECT_EQ(LastCall("ShowSearchContent").substr(0, 6), "[\"0\",\"");
    EXPECT_EQ(Ask(u"document.querySelector('#hs-search-list .class_search_empty') !== null"), "true");
    // the page's closing of the search: the day shown again
    events.clear();
    Run(u"document.getElementById('hs-search-close').click();");
    ASSERT_TRUE(LoopUntil([&] { return Count(u"OnCloseSearchState") == 1; }, 20000));
    EXPECT_EQ(events, std::vector<int>{ChatViewEvent::kHistoryDay});
    // page events: a calendar day as text, a day that does not exist, a menu whose key or flags are wrong
    events.clear();
    panel->OnPageEvent(u"OnCalendarSelected", {u"2017-3-9"});
    panel->OnPageEvent(u"OnCalendarSelected", {u"2017-2-30"});
    panel->OnPageEvent(u"OnCalendarSelected", {u"2017-3"});
    panel->OnPageEvent(u"OnShowHistoryMenu", {u"NOKEY---m1", u"true", u"true"});
    panel->OnPageEvent(u"OnShowHistoryMenu", {u"ALLMSG---m1", u"", u"true"});
    ASSERT_EQ(events, std::vector<int>{ChatViewEvent::kHistoryDay});
    EXPECT_EQ(days.back(), Poco::LocalDateTime(2017, 3, 9));
    // "Previous" on the first day: the first day again
    panel->UpdateHistoryAllIm({kBob, Poco::LocalDateTime(2017, 3, 9, 12, 0), {}});
    panel->Navigate(ChatHistoryPanel::kPrevious);
    EXPECT_EQ(days.back(), Poco::LocalDateTime(2017, 3, 9));
    EXPECT_EQ(Count(u"ScriptError"), 0) << Dump();
}

TEST_F(HistoryPanelScreenTest, AConversationWithoutMessagesShowsEmptyTabs) {
    MakeView(0);
    OpenPanel();
    Im().AnswerCount({});
    Im().AnswerCount({});
    ASSERT_TRUE(LoopUntil([&] { return !LastCall("InitHistory").empty(); }, 20000)) << Dump();
    EXPECT_EQ(Ask(u"document.querySelectorAll('.div_im_none').length + ',' + document.querySelectorAll('.div_image_none').length"),
              "1,2");
    for (const char16_t* b : {u"BtnHistoryFirstPage", u"BtnHistoryPrevPage", u"BtnHistoryNextPage", u"BtnHistoryLastPage"})
        EXPECT_FALSE(Enabled(b)) << U(b);
}

// The three tabs in each language, as the references show them.
TEST_F(HistoryPanelScreenTest, TheThreeTabsInEachLanguageMatchTheirReferences) {
    // The fixture's newest day is today to the texts ("Today 09:30:00"), whatever day the test runs on.
    struct ServerDay {
        Poco::Timespan kept = GetAccountInfo().serverClockOffset;
        ServerDay() {
            GetAccountInfo().serverClockOffset =
                Poco::Timespan(Day(12, 14, 12).timestamp().epochMicroseconds() - win32::WallClockMicros());
        }
        ~ServerDay() { GetAccountInfo().serverClockOffset = kept; }
    } today;
    const char* languages[] = {"zh", "tw", "en"};
    for (int language = 0; language < 3; ++language) {
        SCOPED_TRACE(languages[language]);
        if (language > 0) {
            part.reset();
            panel.reset();
            host.reset();
            frame.Event.Disconnect(this, &HistoryPanelScreenTest::OnEvent);
            notes.clear();
        }
        static const std::map<std::string, std::vector<const char16_t*>> kTexts = {
            {"zh", {u"查看更多", u"暂无聊天记录", u"暂无文件"}},
            {"tw", {u"檢視更多", u"暫無聊天記錄", u"暫無檔案"}},
            {"en", {u"View More", u"No history", u"Martian have taken your documents away!"}}};
        const auto& texts = kTexts.at(languages[language]);
        HtmlListBuilder::SetTranslator([&texts](const CString& key, const CString&) {
            if (key == u"MoreImage" || key == u"MoreFiles") return CString(texts[0]);
            if (key == u"HistoryImNone") return CString(texts[1]);
            if (key == u"HistoryFileImageNone") return CString(texts[2]);
            return key;
        });
        MakeView(language);
        OpenPanel();
        Run(u"document.querySelector('.hs-tab-ink').style.transition='none';");
        AnswerLoad(Im(), Fixture());
        ASSERT_TRUE(LoopUntil([&] { return !LastCall("InitHistory").empty(); }, 20000)) << Dump();
        const char* tabs[] = {"day", "images", "files"};
        for (const char* tab : tabs) {
            Run(W(std::string("document.querySelector('.hs-tab[data-tab=\"") + tab + "\"]').click();"));
            EXPECT_TRUE(souitest::ComesToMatchReference(
                [&] { return Shot(); }, std::string("View/references/history_") + tab + "_" + languages[language],
                [](const std::function<bool()>& done, int ms) { return LoopUntil(done, ms); }, 30000));
        }
    }
}

}  // namespace history_panel_screen_test
