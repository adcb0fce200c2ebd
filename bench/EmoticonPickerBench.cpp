// The emoticon picker's first opening on an Xvfb of the run's own: the picker made by its presenter over
// the build's emoji and smileys, as the program makes it at start-up, its page filled while hidden and its
// pictures loaded; then the time from ShowPicker (the chat's click) to the page's first frame with every
// emoji of the first tab's first screenful drawn, against a bare WebKitWebView (its process running, as
// the picker's is) loading and drawing a page of that first screenful alone, in the same run. Each round
// opens a picker made anew.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Module/Emoticon/testing/InMemoryEmoticons.h"
#include "Module/Service/Config.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Emoticon/EmoticonPresenter.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/EmoticonDlg/EmoticonDlg.h"
#include "base/StringHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiWait.h"
#include "platform/cef/testing/BareWebView.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace SOUI;
namespace fs = std::filesystem;

constexpr int kTimeoutMs = 60000;

// The web processes this process started that still run.
int WebProcesses() {
    int count = 0;
    const std::string parent = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream status(entry.path() / "status");
        std::string line, name;
        bool ours = false;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) name = line;
            if (line.rfind("PPid:", 0) == 0) ours = line.substr(line.find_first_not_of(" \t", 5)) == parent;
        }
        count += ours && name.find("WebKitWebProces") != std::string::npos;
    }
    return count;
}

// What the page is like, posted as `post`('Waiting', ...): its size, whether it is hidden, its first
// tab's pictures.
std::string StateProbe(const std::string& post) {
    return post + "('Waiting', window.innerWidth + 'x' + window.innerHeight + (document.hidden ? ' hidden ' : ' shown ') + "
                  "document.querySelectorAll('.class_tab_item.current img').length + ' pictures');";
}

// Posts `post`('Drawn', n) once a frame has drawn the first tab's first screenful at the page's size
// (width x height), its n emoji each loaded: asked again at every frame until then.
std::string DrawnProbe(const std::string& post, SIZE size) {
    return "(function probe(frame) { requestAnimationFrame(function () { setTimeout(function () {"
           "  if (window.innerWidth < " + std::to_string(size.cx) + " || window.innerHeight < " +
           std::to_string(size.cy) + ") { probe(frame + 1); return; }"
           "  var panel = document.querySelector('.class_tab_item.current');"
           "  var box = document.getElementById('panels').getBoundingClientRect();"
           "  var cells = panel ? panel.children : [], shown = 0, ready = true;"
           "  for (var i = 0; i < cells.length; i++) {"
           "    var r = cells[i].getBoundingClientRect();"
           "    if (r.top >= box.bottom) break;"
           "    if (r.bottom <= box.top) continue;"
           "    var img = cells[i].querySelector('img');"
           "    if (!img || !img.complete || !img.naturalWidth) ready = false;"
           "    shown++;"
           "  }"
           "  if (shown && ready) " + post + "('Drawn', String(shown)); else probe(frame + 1);"
           "}, 0); }); })(0);";
}

struct World {
    bool ok = false;
    std::unique_ptr<AppEnvironment> env;
    std::unique_ptr<cef::BareWebView> bare;
    std::string web, staticPage;
    int probes = 0, drawn = 0, shown = 0;
    std::string waiting;  // the page as it was after a wait that its drawing did not end
    EmoticonDlg* picker = nullptr;

    // A picker made anew, its page filled and every picture loaded, and the web process of the one before
    // it ended; null when it did not come.
    EmoticonDlg* FreshPicker() {
        const int processes = WebProcesses();
        EmoticonPresenter::DestroyInstance();
        // the picker before it gone (its window goes at a later turn)
        for (int wait = 0; wait < kTimeoutMs / 100 && EmoticonDlg::LastForTesting(); ++wait) {
            int never = 0;
            kxbench::RunUntil(never, 0, 100);
        }
        EmoticonPresenter::GetInstance();
        picker = EmoticonDlg::LastForTesting();
        if (!picker || !picker->WebView()) return nullptr;
        picker->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) {
            auto* n = static_cast<EventWebViewNotify*>(e);
            if (n->name == u"Probe") ++probes;
            if (n->name == u"Waiting") waiting = U(PageArg(n->args, 0));
            if (n->name == u"Drawn") {
                shown = n->args.empty() ? 0 : std::atoi(U(n->args[0]).c_str());
                ++drawn;
            }
            if (n->name == u"Probe" || n->name == u"Drawn") kxbench::WakeUiWait();
            return false;
        });
        // asked again until it answers (a probe sent before the page loaded answers nothing)
        for (int i = 0; i < kTimeoutMs / 500; ++i) {
            const int before = probes;
            picker->WebView()->ExecuteJavaScript(
                u"if (window.kx && document.querySelector('#tabs > *') && Array.prototype.every.call(document.images, "
                u"function (i) { return i.complete; })) kx.post('Probe')");
            if (!kxbench::RunUntil(probes, before, 500)) continue;
            for (int wait = 0; wait < kTimeoutMs / 100 && WebProcesses() > std::max(processes, 1); ++wait) {
                int never = 0;
                kxbench::RunUntil(never, 0, 100);
            }
            return picker;
        }
        return nullptr;
    }
    // The page's size in the picker: the whole window's.
    SIZE PageSize() const {
        const RECT rc = picker->WebView()->GetClientRect();
        return SIZE{rc.right - rc.left, rc.bottom - rc.top};
    }
    // The picker shown and its first screenful drawn: the seconds; negative when it did not come. Without
    // a window manager the keyboard focus follows the pointer: it rests where the picker opens, which
    // would end the picking when the focus left it.
    double Open() {
        if (Display* input = XOpenDisplay(nullptr)) {
            XTestFakeMotionEvent(input, 0, 640, 600, CurrentTime);
            XSync(input, False);
            XCloseDisplay(input);
        }
        const int before = drawn;
        waiting.clear();
        const double seconds = kxbench::Seconds([&] {
            EmoticonPresenter::GetInstance()->ShowPicker([](const EmoticonPickResult&) {}, 640, 700);
            picker->WebView()->ExecuteJavaScript(StringHelper::Utf8ToWide(DrawnProbe("kx.post", PageSize()).c_str()));
            kxbench::RunUntil(drawn, before, kTimeoutMs);
        });
        if (drawn > before) return seconds;
        const int asked = probes;
        picker->WebView()->ExecuteJavaScript(StringHelper::Utf8ToWide((StateProbe("kx.post") + "kx.post('Probe');").c_str()));
        kxbench::RunUntil(probes, asked, 5000);
        return -1;
    }
};

World* Setup() {
    static World* world = [] {
        auto* w = new World;
        if (!kxbench::StartGtkOnXvfb("1280x1024x24")) return w;
        kxbench::AtRunEnd([w] {
            EmoticonPresenter::DestroyInstance();
            w->bare.reset();
            ViewRegistry::Instance().Reset();
            if (UIApplication::Exists()) {
                UIApplication::GetInstance()->Uninit();
                UIApplication::DestroyInstance();
            }
            delete w;
        });
        w->env = std::make_unique<AppEnvironment>();
        AppEnvironment& env = *w->env;
        fs::create_directories(env.dir / "App/res");
        for (const char* dir : {"icon", "web", "image"})
            fs::copy(std::string(KX_SOURCE_DIR "/res/") + dir, env.dir / ("App/res/" + std::string(dir)),
                     fs::copy_options::recursive);
        fs::create_directory_symlink(KX_BINARY_DIR "/res/smiley", env.dir / "App/res/smiley");
        w->web = env.dir / "App/res/web";
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<IEmoticonCtrl, InMemoryEmoticons>();
        env.LoadModules<AppEnvironment::Threads::Real>();
        GetUserConfig()->SetPath(W(env.dir / "user.ini"));
        UIApplication::GetInstance()->Init();
        RegisterView<IEmoticonView, EmoticonDlg>();
        EmoticonDlg* picker = w->FreshPicker();
        if (!picker) return w;

        // the reference: the page with the first tab's first screenful alone (as many emoji as the picker
        // shows), in a bare view of the picker's size
        if (w->Open() < 0 || w->shown <= 0) return w;
        const SIZE size = w->PageSize();
        // the picker's own first screenful and tab bar, as its page holds them
        std::vector<SStringW> parts;
        int got = 0;
        const int sub = picker->WebView()->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [&parts, &got](EventArgs* e) {
            auto* n = static_cast<EventWebViewNotify*>(e);
            if (n->name == u"FirstScreen") {
                parts = n->args;
                ++got;
                kxbench::WakeUiWait();
            }
            return false;
        });
        picker->WebView()->ExecuteJavaScript(StringHelper::Utf8ToWide(
            ("var p = document.querySelector('.class_tab_item.current').cloneNode(true);"
             "while (p.children.length > " + std::to_string(w->shown) + ") p.lastElementChild.remove();"
             "kx.post('FirstScreen', p.outerHTML, document.getElementById('tabs').innerHTML);").c_str()));
        kxbench::RunUntil(got, 0, kTimeoutMs);
        picker->WebView()->UnsubscribeEvent(sub);
        if (parts.size() < 2) return w;
        picker->HideEmoticons();
        std::ifstream pageFile(w->web + "/emoticon.html");
        std::stringstream page;
        page << pageFile.rdbuf();
        std::string html = page.str();
        html.replace(html.find("<head>"), 6, "<head><base href=\"file://" + w->web + "/\">");
        html.replace(html.find("<div id=\"panels\"></div>"), 24, "<div id=\"panels\">" + U(parts[0]) + "</div>");
        html.replace(html.find("<ul id=\"tabs\"></ul>"), 19, "<ul id=\"tabs\">" + U(parts[1]) + "</ul>");
        w->staticPage = env.dir / "first-screen.html";
        std::ofstream(w->staticPage) << html;
        w->bare = std::make_unique<cef::BareWebView>(size.cx, size.cy);
        w->ok = w->bare->Load("file://" + w->staticPage, kTimeoutMs);
        return w;
    }();
    return world;
}

void BM_EmoticonPickerFirstOpening(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK, WebKit or the picker did not start");
        return;
    }
    const char* failed = nullptr;
    int shown = 0;
    const std::string post = "(function (name) { window.webkit.messageHandlers.kx.postMessage(name === 'Drawn' ? 'Ping' : name); })";
    kxbench::SideBySide(
        state, 1,
        [&] {
            if (!w->FreshPicker()) failed = "a new picker's page was not filled";
        },
        [&] {
            const double seconds = w->Open();
            if (seconds < 0) {
                failed = "the picker did not draw";
                std::fprintf(stderr, "the picker's page after the wait: %s\n", w->waiting.c_str());
            }
            shown = w->shown;
            return seconds < 0 ? 0 : seconds;
        },
        [&] {
            return kxbench::Seconds([&] {
                if (!w->bare->Load("file://" + w->staticPage, kTimeoutMs) ||
                    !w->bare->RoundTrip(DrawnProbe(post, w->PageSize()), "window.webkit.messageHandlers.kx.postMessage('Pong')",
                                        kTimeoutMs))
                    failed = "the bare view's page did not draw";
            });
        });
    state.counters["emoji_shown"] = shown;
    if (failed) state.SkipWithError(failed);
}
BENCHMARK(BM_EmoticonPickerFirstOpening)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
