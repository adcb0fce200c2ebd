// The history side panel on an Xvfb of the run's own: opening the panel of a conversation whose newest
// day holds 500 messages (the check box ticked, the browser made, history.html loaded, its load event
// raised, the chat presenter's history part answered by an in-memory store, the page call run and the
// page's next frame drawn), against the same page with the same 500 messages written into it loaded
// alone in a bare WebKitWebView (to its load's end), in the same run. As in the program, whose emoticon
// picker is made at start-up and kept, the picker's page is there first: the panel's page opens in its
// web process, as the bare view's page opens in the bare view's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/Storage_/IStorage_Im.h"
#include "Presenter/Base/MessageFragments.h"
#include "Presenter/Base/MessageItems.h"
#include "Presenter/Chat/ChatHistory.h"
#include "Presenter/Chat/IChatView.h"
#include "View/Browser/SCefWebView.h"
#include "View/ChatView/ChatHistoryPanel.h"
#include "base/StringHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiWait.h"
#include "common/Utility/HtmlListBuilder.h"
#include "platform/cef/Cef.h"
#include "platform/cef/testing/BareWebView.h"
#include "platform/soui/MessageLoop.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"
#include "platform/win32/Window.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using namespace SOUI;

// Sets the size of the generated day, the count the store reports and the number of messages a
// drawing must show to be accepted, so these stay equal when it changes.
constexpr int kMessages = 500;
constexpr int kTimeoutMs = 20000;
constexpr const char16_t* kBob = u"bob@kx.test";

// Message i gets the id "m" plus i and a time 7 seconds after that of i - 1, so no two share an id
// or a time. The last one, i = 499, falls 3,493 seconds after 08:00, at 08:58:13, which keeps the
// whole list within a single day. A much larger count or step would spill into the next day.
std::vector<ImMsg> DayOfMessages() {
    static const char16_t* texts[] = {u"好的，下午三点见。", u"Meeting notes are in the shared folder.",
                                      u"Could you send me the latest budget sheet before the review tomorrow morning?",
                                      u"收到", u"The build passed on all three platforms; I will tag the release after lunch."};
    std::vector<ImMsg> out;
    for (int i = kMessages - 1; i >= 0; --i) {  // newest first
        ImMsg msg;
        msg.Id = StringHelper::Utf8ToCString(("m" + std::to_string(i)).c_str());
        // Both ends are chosen by the same test, so they are always opposite: i = 0, 3, 6 go from
        // me to Bob, the two between each pair go from Bob to me. The session stays Bob's in
        // either direction.
        msg.From = i % 3 ? CString(kBob) : CString(u"me@kx.test");
        msg.To = i % 3 ? CString(u"me@kx.test") : CString(kBob);
        msg.SessionId = kBob;
        msg.DateTime = Poco::LocalDateTime(2026, 12, 14, 8, 0);
        msg.DateTime += Poco::Timespan(0, 0, 0, i * 7, 0);
        msg.CItems = {{{u"Type", u"Text"}, {u"Text", texts[i % 5]}}};
        out.push_back(msg);
    }
    return out;
}

// The store: one day of 500 messages, no pictures, no files; every read answered at once.
class DayStore : public RecordingImFilesCtrl {
public:
    void Release() override { ModuleSingleton<DayStore>::Destroy(); }
    // Only kind 0 has a day to report. Other kinds get an empty list, but the callback still runs,
    // so the caller has an answer in every case, with its user value handed back unchanged.
    void CountImDate(const CString&, int kind, DayCountsFn done, int user) override {
        std::vector<MsgDayCount> days;
        if (kind == 0) days.push_back({Poco::LocalDateTime(2026, 12, 14, 8, 0), kMessages});
        done(user, days);
    }
    // Ignores the date and the numeric limits: an empty type gets the full day, any other type an
    // empty page. The day is built on the first read and copied on later ones. This method owns
    // the context and deletes it after the callback, which still receives it, so the callback must
    // not keep or delete the pointer.
    void GetLocalMsg(const CString&, const Poco::LocalDateTime&, MsgsFn done, const CString& type, int, int, bool,
                     AsyContext* context) override {
        static const std::vector<ImMsg> day = DayOfMessages();
        std::vector<ImMsg> page = type.IsEmpty() ? day : std::vector<ImMsg>();
        done(context, page);
        delete context;
    }
};


// The frame hands the history calls to the panel, then asks the page for its next drawn frame.
class Frame : public IChatView {
public:
    // Set in Setup once the panel exists, because the panel's constructor takes this frame first.
    // InitHistory uses it without a null check, so it must be set before any history arrives.
    ChatHistoryPanel* panel = nullptr;
    void CreateView(int, int) override {}
    void CloseView() override {}
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData&, int) override {}
    int ShowNotice(const NoticeRecord&) override { return 0; }
    void ShowClosingPrompt() override {}
    void CloseActivateTab() override {}
    void AddSessionView(const SessionViewInfo&) override {}
    void RemoveSessionView(const CString&) override {}
    void UpdateTabs(const std::vector<TabInfo>&) override {}
    void SetTaskbarState(const TaskbarState&) override {}
    void ActivateSession(const CString&) override {}
    void UpdateTitle(const TitleInfo&) override {}
    void EnableTitle(const CString&, bool) override {}
    void SetSubTitle(const CString&, const CString&) override {}
    void ShowMessages(const ChatMessagePage&) override {}
    void AddMoreMessages(const ChatMoreMessages&) override {}
    void AddNewMessages(const ChatMessageList&) override {}
    void UpdateMessage(const ChatMessageUpdate&) override {}
    void DeleteMessages(const ChatMessageList&) override {}
    void ShowToastTip(const CString&, const CString&) override {}
    void GetEditContent(EditContent&) override {}
    void ClearInput(const CString&) override {}
    void InsertEdit(const CString&, const std::vector<ImItem>&) override {}
    void SetEditStyle(const CString&, const std::vector<ImItem>&) override {}
    void ShowInputPanel(const ChatInputState&) override {}
    void UpdateSendState(const CString&, const CString&, int) override {}
    void UpdateVoiceRecState(const CString&, int) override {}
    void SetRemoteCtrlState(const CString&, int) override {}
    void ShowFileDialog(const FileDialogRequest&) override {}
    void ReportSyncProgress(const CString&, int, double) override {}
    void InitHistory(const HistoryViewData& data) override {
        panel->InitHistory(data);
        // An animation frame callback runs before that frame is painted, so the report is put off
        // by a zero timeout set inside it and comes after the drawing work. It carries the number
        // of message elements in the page as text, which arrives as the "Drawn" notification that
        // Setup subscribes to.
        panel->WebView()->ExecuteJavaScript(u"requestAnimationFrame(function(){setTimeout(function(){history.Drawn(String("
                                            u"document.querySelectorAll('.div_msg').length));},0);});");
    }
};

struct World {
    // Stays false on every early return from Setup, which is how the benchmark learns that it has
    // to skip.
    bool ok = false;
    std::unique_ptr<AppEnvironment> env;
    std::unique_ptr<SApplication> app;
    pugi::xml_document doc;
    std::unique_ptr<SHostWnd> host;
    Frame frame;
    std::unique_ptr<ChatHistoryPanel> panel;
    std::unique_ptr<ChatHistory> part;
    std::unique_ptr<cef::BareWebView> bare;
    std::string staticPage;
    // Counts "Drawn" notifications and never goes back; a wait compares it with a value taken
    // earlier.
    int drawn = 0;
    int shown = 0;  // messages the last drawing held
    int pickerLoads = 0;
};

World* Setup() {
    // The lambda runs once, on the first call; later calls get the same World, including one whose
    // setup stopped half way.
    static World* world = [] {
        auto* w = new World;
        if (!kxbench::StartGtkOnXvfb("1024x768x24")) return w;
        // Registered before the rest is made, so it also covers a setup that stops early:
        // resetting an empty pointer does nothing. The order runs from user to used: the history
        // part and the panel go before the host window whose root the panel was given, and the
        // browser layer is shut down once the views are gone.
        kxbench::AtRunEnd([w] {
            w->bare.reset();
            w->part.reset();
            w->panel.reset();
            w->host.reset();
            cef_shutdown();
            w->app.reset();
            delete w;
        });
        w->env = std::make_unique<AppEnvironment>();
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ICtrl_Im, DayStore>();
        w->env->LoadModules<AppEnvironment::Threads::None>();
        // The same id that the generated messages use for my side of the conversation.
        GetUserFolders().bareJid = u"me@kx.test";
        const std::string web = std::string(KX_SOURCE_DIR) + "/res/web";
        std::filesystem::create_directories(w->env->dir / "App/res");
        std::filesystem::create_directory_symlink(web, w->env->dir / "App/res/web");
        CefSettings settings;
        settings.on_screen = true;
        settings.web_folder = StringHelper::Utf8ToWide((w->env->dir / "App/res/web/").c_str());
        if (!CefInitialize(CefMainArgs(), settings, nullptr)) return w;
        w->app = std::make_unique<SApplication>(nullptr, nullptr, u"BENCH", std::make_unique<SObjectDefaultRegister>());
        w->app->RegisterWindowClass<SCefWebView>();
        std::ifstream layoutFile(std::string(KX_SOURCE_DIR) + "/UI/res/layout/ChatViewHistoryLayout.xml");
        std::stringstream layoutText;
        layoutText << layoutFile.rdbuf();
        pugi::xml_document layout;
        layout.load_string(layoutText.str().c_str());
        w->doc.load_string(R"(<SOUI width="380" height="600"><root><check name="ChkShowHistory" pos="0,0,@10,@10"/>)"
                           R"(<cef name="PickerPage" pos="0,0,@10,@10" sharedProcess="1" visible="0"/></root></SOUI>)");
        pugi::xml_node node = w->doc.child("SOUI").child("root").append_copy(layout.child("SOUI").first_child());
        // Replaces the position from the program's layout so that the panel fills this window. The
        // copied node must already have a "pos" attribute, since pugixml ignores a value set on a
        // missing one.
        node.attribute("pos").set_value("0,0,-0,-0");
        w->host = std::make_unique<SHostWnd>();
        if (!w->host->CreateFromXml(w->doc.child("SOUI"), nullptr, 10, 10)) return w;
        w->host->ShowWindow(SW_SHOW);
        // the emoticon picker's page, loaded as the program loads it at start-up
        auto* picker = w->host->GetRoot()->FindChildByName2<SCefWebView>(u"PickerPage");
        if (!picker || !picker->CreateBrowser()) return w;
        // Subscribed before LoadUrl, so the end of the load cannot be missed. The handler raises
        // the counter first and then wakes the wait below, which looks at that counter.
        picker->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [w](EventArgs* e) {
            if (static_cast<EventWebViewNotify*>(e)->name == u"OnLoadEnd") {
                ++w->pickerLoads;
                kxbench::WakeUiWait();
            }
            return true;
        });
        picker->SetPageName(u"emoticon");
        picker->LoadUrl(StringHelper::Utf8ToWide((web + "/emoticon.html").c_str()));
        if (!kxbench::RunUntil(w->pickerLoads, 0, kTimeoutMs)) return w;
        w->panel = std::make_unique<ChatHistoryPanel>(w->host->GetRoot(), &w->frame, kBob, 0);
        w->panel->Init();
        w->frame.panel = w->panel.get();
        w->part = std::make_unique<ChatHistory>(&w->frame);
        w->panel->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [w](EventArgs* e) {
            auto* n = static_cast<EventWebViewNotify*>(e);
            if (n->name == u"Drawn") {
                // The count is stored before the drawn counter goes up, so whoever sees the new
                // counter value reads the matching count. A notification without arguments gives
                // 0, which fails the comparison with 500.
                w->shown = n->args.empty() ? 0 : std::atoi(StringHelper::CStringToUtf8(CString(n->args[0])).c_str());
                ++w->drawn;
                kxbench::WakeUiWait();
            }
            return true;
        });
        // the reference: the page with the same list written into it, alone in a bare view
        std::vector<HistoryItem> items;
        const std::vector<ImMsg> day = DayOfMessages();
        // Walks the day backwards because it is stored newest first: the page's list starts with
        // m0 at 08:00:00 and ends with m499.
        for (auto it = day.rbegin(); it != day.rend(); ++it) {
            HistoryItem item;
            CommonCall::ImToHistoryItem(*it, item);
            items.push_back(item);
        }
        const CString list = HtmlListBuilder::MakeHistoryMsgList(items);
        std::ifstream pageFile(web + "/history.html");
        std::stringstream page;
        page << pageFile.rdbuf();
        std::string html = page.str();
        // The finished page is saved in the run's own folder, so the base address keeps its
        // relative links pointing at the web folder. The tag must appear in the page exactly as
        // written here: a failed find would make replace throw std::out_of_range.
        html.replace(html.find("<head>"), 6, "<head><base href=\"file://" + web + "/\">");
        // Placed at the end of the body, so the elements and scripts above it have been parsed
        // when the call runs. The date is the day of the generated messages.
        html.replace(html.find("</body>"), 7,
                     "<script>InitHistory('" + StringHelper::CStringToUtf8(list) + "', '', '', '2026-12-14');</script></body>");
        w->staticPage = std::string(w->env->dir / "static.html");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the bare view loads it.
        std::ofstream(w->staticPage) << html;
        w->bare = std::make_unique<cef::BareWebView>(380, 560);
        w->ok = true;
        return w;
    }();
    return world;
}

// One flag gathers the outcome of both sides over all rounds, and the run is marked as skipped at
// the end if any round failed.
void BM_HistoryPanelOpenDayOf500(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    SWindow* check = w->host->GetRoot()->FindChildByName(u"ChkShowHistory");
    bool ok = true;
    kxbench::SideBySide(
        state, kMessages,
        [&] {
            // closed outside the timing
            if (check->IsChecked()) {
                check->SetCheck(false);
                check->FireCommand();
            }
        },
        [&] {
            return kxbench::Seconds([&] {
                // Taken before the panel opens, because the store answers within the call and the
                // drawing must be counted against the earlier value.
                const int before = w->drawn;
                w->panel->Open();
                // The old flag stands last on purpose: the wait then runs in every round, even
                // after a failure, and a failure once noted is kept. Put first, it would cut the
                // wait short and time an unfinished opening.
                ok = kxbench::RunUntil(w->drawn, before, kTimeoutMs) && w->shown == kMessages && ok;
            });
        },
        [&] { ok = w->bare->Load("file://" + w->staticPage, kTimeoutMs) && ok; });
    if (!ok) state.SkipWithError("the panel or the page did not finish");
}
// Manual time makes the reported figure the one handed over for each round, so closing the panel
// between rounds stays out of it.
BENCHMARK(BM_HistoryPanelOpenDayOf500)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
