// My files over 5,000 file messages in the message store, on an Xvfb of the run's own:
// - the click (MyFilePresenter::Open) to both lists drawn (the window made, myfile.html loaded, the store's
//   answer to GetAllFileMsg read into the periods, the first pages' calls run and the page's next frame
//   drawn), against the same GetAllFileMsg answered alone by the same store in the same run;
// - a search keystroke (the page's input event with the text) to its results drawn, against the same
//   results' call, built beforehand, run in the same page to its next frame drawn.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/Storage_/Storage_Im.h"
#include "Presenter/MyFile/MyFilePresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/MyFile/MyFileDlg.h"
#include "base/StringHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiWait.h"
#include "Presenter/Base/MessageFragments.h"
#include "tests/support/AppEnvironment.h"

namespace {

using namespace SOUI;

constexpr int kFiles = 5000;
constexpr int kConversations = 20;
constexpr unsigned kTimeoutMs = 30000;
constexpr const char16_t* kMe = u"alice@kx.test";
// The page's next frame drawn, reported through the page's binding.
constexpr const char16_t* kDrawnScript =
    u"requestAnimationFrame(function(){setTimeout(function(){kx.post('Drawn');},0);});";

int g_drawn = 0;

// The window, asking for the page's next frame after each list or result call.
class TimedMyFileDlg : public CMyFileDlg {
public:
    static std::vector<MyFileItem> lastFound;
    void InitMyFileInfo(const std::vector<MyFileItem>& received, const std::vector<MyFileItem>& sent, int receivedPages,
                        int receivedPage, int sentPages, int sentPage) override {
        CMyFileDlg::InitMyFileInfo(received, sent, receivedPages, receivedPage, sentPages, sentPage);
        RunScript(kDrawnScript);
    }
    void InitMyFileSearch(const std::vector<MyFileItem>& found) override {
        lastFound = found;
        CMyFileDlg::InitMyFileSearch(found);
        RunScript(kDrawnScript);
    }
};
std::vector<MyFileItem> TimedMyFileDlg::lastFound;

// The message controller's file list is the store's answer; the rest is the recording double's.
class StoreFilesCtrl : public RecordingImFilesCtrl {
public:
    void GetAllFileMsg(SearchFn done, AsyContext* context) override {
        GetModule<IStorage_Im>()->GetAllFileMsg(done, context);
    }
};

struct World {
    bool ok = false;
    std::unique_ptr<AppEnvironment> env;
};

// 5,000 file messages in 20 conversations over the last year, half sent, half received; the newest
// about a minute apart. Names "report-<n>.docx", "photo-<n>.jpg" and "notes <n>.txt" in turn.
std::vector<ImMsg> FileMessages() {
    const Poco::LocalDateTime now;
    std::vector<ImMsg> msgs;
    for (int i = 0; i < kFiles; ++i) {
        ImMsg msg;
        const std::string n = std::to_string(i);
        msg.Id = StringHelper::Utf8ToCString(("file-" + n).c_str());
        msg.SessionId = StringHelper::Utf8ToCString(("user" + std::to_string(i % kConversations) + "@kx.test").c_str());
        msg.From = i % 2 ? msg.SessionId : CString(kMe);
        msg.To = i % 2 ? CString(kMe) : msg.SessionId;
        // the first 1,000 within the week, the rest spread over the year
        const std::int64_t minutes = i < 1000 ? i * 7 : 10080 + (i - 1000) * 127;
        msg.DateTime = now - Poco::Timespan(minutes * 60 * Poco::Timespan::SECONDS);
        const char* names[] = {"report-", "photo-", "notes "};
        const char* ends[] = {".docx", ".jpg", ".txt"};
        const std::string name = names[i % 3] + n + ends[i % 3];
        msg.CItems.push_back(ImItem{{u"Type", u"File"},
                                    {u"Id", StringHelper::Utf8ToCString(("item-" + n).c_str())},
                                    {u"Name", StringHelper::Utf8ToCString(name.c_str())},
                                    {u"Size", u"204800"},
                                    {u"FileId", StringHelper::Utf8ToCString(("fid-" + n).c_str())}});
        msgs.push_back(std::move(msg));
    }
    return msgs;
}

World* Setup() {
    static World* world = [] {
        auto* w = new World;
        if (!kxbench::StartGtkOnXvfb("1280x1024x24")) return w;
        w->env = std::make_unique<AppEnvironment>();
        std::filesystem::create_directories(w->env->dir / "App/res");
        for (const char* dir : {"icon", "web", "image", "theme"})
            std::filesystem::copy(std::string(KX_SOURCE_DIR "/res/") + dir, w->env->dir / ("App/res/" + std::string(dir)),
                                  std::filesystem::copy_options::recursive);
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IStorage_Im, CStorage_Im>();
        RegisterModuleOf<ICtrl_Im, StoreFilesCtrl>();
        w->env->LoadModules<AppEnvironment::Threads::Real>();
        std::filesystem::create_directories(w->env->dir / "home/user");
        GetUserFolders().userFolder = StringHelper::Utf8ToWide((w->env->dir / "home/user/").c_str());
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        GetUserFolders().dbKey = u"bench-key";
        GetUserConfig()->SetPath(StringHelper::Utf8ToWide((w->env->dir / "home/user/config.ini").c_str()));
        UIApplication::GetInstance()->Init();
        RegisterView<IMyFileView, TimedMyFileDlg>();
        ThemePresenter::GetInstance()->LoadBuildinThemes();
        // the store opened here, as at sign-in, and filled on its own thread
        int filled = 0;
        bool stored = false;
        const bool opened = ModuleSingleton<CStorage_Im>::s_instance->Open() == 1;
        DispatchTask(
            GetModule<ITrdDispatch>(), LogicalThread::Store, std::make_unique<AsyContext>(),
            [&stored](AsyContext&) {
                stored = ModuleSingleton<CStorage_Im>::s_instance->SetMsgs(FileMessages(), false);
            },
            LogicalThread::UI,
            [&filled](AsyContext&) {
                ++filled;
                kxbench::WakeUiWait();
            });
        kxbench::AtRunEnd([w] {
            delete MyFilePresenter::Instance();
            ThemePresenter::DestroyInstance();
            ViewRegistry::Instance().Reset();
            UIApplication::GetInstance()->Uninit();
            UIApplication::DestroyInstance();
            delete w;
        });
        w->ok = opened && kxbench::RunUntil(filled, 0, 120000) && stored;
        return w;
    }();
    return world;
}

// Lets a closed window and its presenter go (their timers).
void Drain() {
    int never = 0;
    kxbench::RunUntil(never, 0, 100);
}

// The open window, counting its page's "Drawn" reports.
TimedMyFileDlg* OpenedWindow() {
    MyFilePresenter* presenter = MyFilePresenter::Instance();
    auto* dlg = presenter ? dynamic_cast<TimedMyFileDlg*>(presenter->GetView()) : nullptr;
    if (!dlg || !dlg->WebView()) return nullptr;
    dlg->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [](EventArgs* e) {
        if (static_cast<EventWebViewNotify*>(e)->name != u"Drawn") return false;
        ++g_drawn;
        kxbench::WakeUiWait();
        return true;
    });
    return dlg;
}

// The store's answer to GetAllFileMsg on the UI thread.
struct FileListAnswer {
    int answered = 0;
    std::size_t count = 0;
    void OnAnswer(AsyContext*, ImMsgsResult* result) {
        count = result && result->Msgs ? result->Msgs->size() : 0;
        ++answered;
        kxbench::WakeUiWait();
    }
};

void BM_MyFilesOf5000ToBothListsDrawn(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK, WebKit or the store did not start");
        return;
    }
    bool ok = true;
    kxbench::SideBySide(
        state, 1, kxbench::NoPrepare{},
        [&]() -> double {
            const int before = g_drawn;
            const double seconds = kxbench::Seconds([&] {
                MyFilePresenter::Open();
                ok = OpenedWindow() && kxbench::RunUntil(g_drawn, before, kTimeoutMs) && ok;
            });
            delete MyFilePresenter::Instance();
            Drain();
            return seconds;
        },
        [&]() -> double {
            FileListAnswer answer;
            const double seconds = kxbench::Seconds([&] {
                GetModule<IStorage_Im>()->GetAllFileMsg(
                    IStorage_Im::Callback<ImMsgsResult>(&answer, &FileListAnswer::OnAnswer), nullptr);
                ok = kxbench::RunUntil(answer.answered, 0, kTimeoutMs) && ok;
            });
            ok = ok && answer.count == static_cast<std::size_t>(kFiles);
            return seconds;
        });
    if (!ok) state.SkipWithError("the lists were not drawn or the store did not answer");
}
BENCHMARK(BM_MyFilesOf5000ToBothListsDrawn)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_MyFilesSearchKeystrokeToResultsDrawn(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK, WebKit or the store did not start");
        return;
    }
    const int before = g_drawn;
    MyFilePresenter::Open();
    TimedMyFileDlg* dlg = OpenedWindow();
    if (!dlg || !kxbench::RunUntil(g_drawn, before, kTimeoutMs)) {
        state.SkipWithError("the lists were not drawn");
        return;
    }
    bool ok = true;
    int round = 0;
    std::string text;
    SStringW prebuilt;
    // the search box given `typed` as a keystroke does (its input event); its answer is drawn once
    auto type = [&](const std::string& typed) {
        const int drawn = g_drawn;
        dlg->RunScript(u"var s=document.getElementById('mf-search');s.value='" + StringHelper::Utf8ToCString(typed.c_str()) +
                       u"';s.dispatchEvent(new Event('input'));");
        ok = kxbench::RunUntil(g_drawn, drawn, kTimeoutMs) && ok;
    };
    kxbench::SideBySide(
        state, 1,
        [&] {
            // each round a new text: "report-1" ... "report-9" (up to 100 hits each); the reference's call
            // holds the results the client finds for it, built beforehand
            text = "report-" + std::to_string(round % 9 + 1);
            ++round;
            type(text);
            ok = !TimedMyFileDlg::lastFound.empty() && ok;
            prebuilt = u"document.getElementById('mf-lists').hidden=true;document.getElementById('mf-results').hidden=false;"
                       u"InitMyFileSearch('" +
                       HtmlListBuilder::MakeMyFileList(TimedMyFileDlg::lastFound, CMyFileDlg::Tr(u"receivedFrom"),
                                                       CMyFileDlg::Tr(u"sendTo")) +
                       u"');" + kDrawnScript;
            type("");  // the lists back before the clocks run
        },
        [&]() -> double {
            const double seconds = kxbench::Seconds([&] { type(text); });
            type("");
            return seconds;
        },
        [&]() -> double {
            const int drawn = g_drawn;
            const double seconds = kxbench::Seconds([&] {
                dlg->RunScript(prebuilt);
                ok = kxbench::RunUntil(g_drawn, drawn, kTimeoutMs) && ok;
            });
            type("");
            return seconds;
        });
    delete MyFilePresenter::Instance();
    Drain();
    if (!ok) state.SkipWithError("a search's results were not drawn");
}
BENCHMARK(BM_MyFilesSearchKeystrokeToResultsDrawn)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
