// The web view's figures against a bare WebKitWebView doing the same job in the same run (on an Xvfb of
// the run's own): the time from LoadUrl of a local page to its load-end notification, and a binding round
// trip page -> program -> page (the program starts it with a script, the page calls "Ping", the program
// answers with exeCallback, the page calls "Pong"), and the same round trip through the page request handler
// (the page asks "OnGetLanguage" with a callback id, a window forwards it to WebHandler as the main window
// does, the reply goes back through exeCallback under that id); and the memory an open view takes, this process and
// the engine's helper processes together; the peak memory of the web process and of this process while a
// page shows a 12,000 x 12,000 picture from the network, against the same page with a 6,000 x 6,000 one.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <memory>
#include <string>

#include "Presenter/WebHandler.h"
#include "View/Browser/SCefWebView.h"
#include "common/Utility/JsString.h"
#include "base/StringHelper.h"
#include "bench/RoundStats.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiWait.h"
#include "platform/cef/Cef.h"
#include "platform/cef/testing/BareWebView.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/MessageLoop.h"
#include "platform/win32/Window.h"
#include "tests/server/FileService.h"
#include "tests/support/LargePicture.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using kxbench::Median;

using namespace SOUI;

constexpr int kTimeoutMs = 10000;

// Both sides run the same page; it reaches whichever door it has.
const char* kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
function send(name) { if (window.test) test[name](); else webkit.messageHandlers.kx.postMessage(name); }
function exeCallback(result) { send("Pong"); }
</script></head><body style="background:#3366cc"></body></html>)";


// Forwards the page's requests to the request handler and answers through exeCallback under the
// request's callback id, as the main window does.
struct Forwarder {
    struct Id : AsyContext {
        explicit Id(CString id) : id(std::move(id)) {}
        CString id;
    };
    void Forward(const SStringW& name, const std::vector<SStringW>& args) {
        WebHandler::GetInstance()->HandleRequest(name, args.empty() ? CString() : args[0], nullptr,
                                                 WebHandler::ReplyFn(this, &Forwarder::OnReply),
                                                 new Id(args.size() > 1 ? args[1] : CString()));
    }
    void OnReply(AsyContext* context, WebReply* reply) {
        view->ExecuteJavaScript(JsString::Call(u"exeCallback", {reply->json, static_cast<Id*>(context)->id}));
    }
    SCefWebView* view = nullptr;
};

struct Client {
    std::unique_ptr<SApplication> app;
    pugi::xml_document doc;
    std::unique_ptr<SHostWnd> host;
    SCefWebView* view = nullptr;
    Forwarder forwarder;
    int loads = 0, pongs = 0, images = 0;
    std::u16string image;  // what the last picture showed as
};

struct World {
    bool ok = false;
    TempDir temp;
    std::string page;
    Client client;
    std::unique_ptr<cef::BareWebView> bare;
};

World* Setup() {
    static World* world = [] {
        auto* w = new World;
        if (!kxbench::StartGtkOnXvfb("1024x768x24")) return w;
        // the views, the engine and the window system go before the X server
        kxbench::AtRunEnd([w] {
            w->bare.reset();
            w->client.host.reset();
            cef_shutdown();
            w->client.app.reset();
            delete w;
        });
        w->page = w->temp.path() + "/page.html";
        std::ofstream(w->page) << kPage;
        CefSettings settings;
        settings.on_screen = true;
        if (!CefInitialize(CefMainArgs(), settings, nullptr)) return w;
        Client& c = w->client;
        c.app = std::make_unique<SApplication>(nullptr, nullptr, u"BENCH", std::make_unique<SObjectDefaultRegister>());
        c.app->RegisterWindowClass<SCefWebView>();
        c.doc.load_string(R"(<SOUI width="320" height="240"><root><cef name="web" pos="0,0,-0,-0"/></root></SOUI>)");
        c.host = std::make_unique<SHostWnd>();
        if (!c.host->CreateFromXml(c.doc.child("SOUI"), nullptr, 10, 10)) return w;
        c.host->ShowWindow(SW_SHOW);
        c.view = c.host->FindChildByName2<SCefWebView>(u"web");
        if (!c.view || !c.view->CreateBrowser()) return w;
        c.view->SetPageName(u"test");
        c.forwarder.view = c.view;
        c.view->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [w](EventArgs* e) {
            auto* n = static_cast<EventWebViewNotify*>(e);
            if (n->name == u"OnLoadEnd") ++w->client.loads;
            else if (n->name == u"Ping") w->client.view->ExecuteJavaScript(u"exeCallback('answer')");
            else if (n->name == u"OnGetLanguage") w->client.forwarder.Forward(n->name, n->args);
            else if (n->name == u"Pong") ++w->client.pongs;
            else if (n->name == u"Image" && !n->args.empty()) {
                w->client.image = n->args[0].Str();
                ++w->client.images;
            }
            if (n->name != u"Ping" && n->name != u"OnGetLanguage") kxbench::WakeUiWait();
            return true;
        });
        w->bare = std::make_unique<cef::BareWebView>(320, 240);
        w->ok = true;
        return w;
    }();
    return world;
}

bool ClientLoad(World* w) {
    int before = w->client.loads;
    w->client.view->LoadUrl(StringHelper::Utf8ToWide(w->page.c_str()));
    return kxbench::RunUntil(w->client.loads, before, kTimeoutMs);
}

void BM_WebViewLoadLocalPage(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    bool ok = true;
    kxbench::SideBySide(
        state, 1, [&] { ok = ClientLoad(w) && ok; },
        [&] { ok = w->bare->Load("file://" + w->page, kTimeoutMs) && ok; });
    if (!ok) state.SkipWithError("a load did not finish");
}
BENCHMARK(BM_WebViewLoadLocalPage)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_WebViewBindingRoundTrip(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok || !ClientLoad(w) || !w->bare->Load("file://" + w->page, kTimeoutMs)) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&] {
            int before = w->client.pongs;
            w->client.view->ExecuteJavaScript(u"send('Ping')");
            ok = kxbench::RunUntil(w->client.pongs, before, kTimeoutMs) && ok;
        },
        [&] { ok = w->bare->RoundTrip("send('Ping')", "exeCallback('answer')", kTimeoutMs) && ok; });
    if (!ok) state.SkipWithError("a round trip did not come back");
}
BENCHMARK(BM_WebViewBindingRoundTrip)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// Medians of each side's rounds, and their ratio.

void BM_WebViewRequestRoundTrip(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok || !ClientLoad(w) || !w->bare->Load("file://" + w->page, kTimeoutMs)) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    bool ok = true;
    std::vector<double> client, reference;
    kxbench::SideBySide(
        state, 1,
        [&] {
            const double s = kxbench::Seconds([&] {
                int before = w->client.pongs;
                w->client.view->ExecuteJavaScript(u"test.OnGetLanguage('', 'cb-1')");
                ok = kxbench::RunUntil(w->client.pongs, before, kTimeoutMs) && ok;
            });
            client.push_back(s);
            return s;
        },
        [&] {
            const double s = kxbench::Seconds(
                [&] { ok = w->bare->RoundTrip("send('Ping')", "exeCallback('answer')", kTimeoutMs) && ok; });
            reference.push_back(s);
            return s;
        });
    if (!ok) state.SkipWithError("a round trip did not come back");
    const double cm = Median(client), rm = Median(reference);
    state.counters["client_median_ns"] = cm * 1e9;
    state.counters["reference_median_ns"] = rm * 1e9;
    state.counters["median_ratio"] = rm > 0 ? cm / rm : 0;
}
BENCHMARK(BM_WebViewRequestRoundTrip)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// Resident KiB of this process and its children (the engine's web and network processes).
long long ResidentKiB() {
    auto rss = [](const std::string& pid, long long& ppid) {
        std::ifstream status("/proc/" + pid + "/status");
        std::string line;
        long long kib = 0;
        ppid = -1;
        while (std::getline(status, line)) {
            std::istringstream in(line);
            std::string key;
            in >> key;
            if (key == "VmRSS:") in >> kib;
            else if (key == "PPid:") in >> ppid;
        }
        return kib;
    };
    long long self = ::getpid(), ppid = 0, total = rss(std::to_string(self), ppid);
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
            long long kib = rss(e->d_name, ppid);
            if (ppid == self) total += kib;
        }
        closedir(d);
    }
    return total;
}

void BM_WebViewMemoryPerView(benchmark::State& state) {
    World* w = Setup();
    // both engines' shared processes (network, first web process) are up before either side is counted
    if (!w->ok || !ClientLoad(w) || !w->bare->Load("file://" + w->page, kTimeoutMs)) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    constexpr int kViews = 4;
    for (auto _ : state) {
        // the reference first: helper processes of closed views may still be ending afterwards
        long long before = ResidentKiB();
        std::vector<std::unique_ptr<cef::BareWebView>> bare;
        for (int i = 0; i < kViews; ++i) {
            bare.push_back(std::make_unique<cef::BareWebView>(320, 240));
            bare.back()->Load("file://" + w->page, kTimeoutMs);
        }
        long long reference = ResidentKiB() - before;
        before = ResidentKiB();
        std::vector<std::unique_ptr<pugi::xml_document>> docs;
        std::vector<std::unique_ptr<SHostWnd>> hosts;
        int loads = 0;
        for (int i = 0; i < kViews; ++i) {
            docs.push_back(std::make_unique<pugi::xml_document>());
            docs.back()->load_string(R"(<SOUI width="320" height="240"><root><cef name="web" pos="0,0,-0,-0"/></root></SOUI>)");
            hosts.push_back(std::make_unique<SHostWnd>());
            hosts.back()->CreateFromXml(docs.back()->child("SOUI"), nullptr, 10, 10);
            hosts.back()->ShowWindow(SW_SHOW);
            auto* view = hosts.back()->FindChildByName2<SCefWebView>(u"web");
            view->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [&loads](EventArgs* e) {
                if (static_cast<EventWebViewNotify*>(e)->name == u"OnLoadEnd") ++loads;
                kxbench::WakeUiWait();
                return true;
            });
            view->CreateBrowser();
            view->SetPageName(u"test");
            int was = loads;
            view->LoadUrl(StringHelper::Utf8ToWide(w->page.c_str()));
            kxbench::RunUntil(loads, was, kTimeoutMs);
        }
        long long client = ResidentKiB() - before;
        state.counters["client_KiB_per_view"] = static_cast<double>(client) / kViews;
        state.counters["reference_KiB_per_view"] = static_cast<double>(reference) / kViews;
        state.counters["ratio"] = reference > 0 ? static_cast<double>(client) / reference : 0;
    }
}
BENCHMARK(BM_WebViewMemoryPerView)->Iterations(1)->Unit(benchmark::kMillisecond);

// The engine's web processes: this process's children running WebKit's web process.
std::vector<std::string> WebProcesses() {
    std::vector<std::string> out;
    const std::string self = std::to_string(::getpid());
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
            std::ifstream status(std::string("/proc/") + e->d_name + "/status");
            std::string line, name, parent;
            while (std::getline(status, line)) {
                if (line.rfind("Name:", 0) == 0) name = line.substr(5);
                else if (line.rfind("PPid:", 0) == 0) parent = line.substr(5);
            }
            if (name.find("WebKitWebProces") != std::string::npos && !parent.empty() && std::stol(parent) == std::stol(self))
                out.push_back(e->d_name);
        }
        closedir(d);
    }
    return out;
}

// A field of /proc/<pid>/status in KiB.
long StatusOf(const std::string& pid, const std::string& field) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return 0;
}

// The peak memory (KiB, peaks started anew from the current memory) of this process and of its largest web
// process while the page shows the picture at `url`; false when it did not show.
bool PictureMemory(World* w, const std::string& url, long& clientKiB, long& webKiB) {
    std::vector<std::string> pids = WebProcesses();
    pids.push_back("self");
    for (const std::string& pid : pids) std::ofstream("/proc/" + pid + "/clear_refs") << "5";
    int was = w->client.images;
    w->client.view->ExecuteJavaScript(StringHelper::Utf8ToWide(("probe('" + url + "')").c_str()));
    for (int i = 0; i < 12 && w->client.images == was; ++i) kxbench::RunUntil(w->client.images, was, kTimeoutMs);
    if (w->client.images == was || w->client.image.find(u'x') == std::u16string::npos) return false;
    clientKiB = StatusOf("self", "VmHWM");
    webKiB = 0;
    for (const std::string& pid : pids)
        if (pid != "self") webKiB = std::max(webKiB, StatusOf(pid, "VmHWM"));
    return true;
}

void BM_WebViewLargePictureMemory(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    TempDir files;
    std::filesystem::create_directories(files / "served");
    kxtest::FileService service;
    std::string error;
    if (!service.Start(files / "served", "", "", 0, &error) ||
        !kxtest::MakeLargePicture(files / "6000.png", 6000, 6000, kxtest::LargeKind::Png) ||
        !kxtest::MakeLargePicture(files / "12000.png", 12000, 12000, kxtest::LargeKind::Png)) {
        state.SkipWithError("the pictures or their server are missing");
        return;
    }
    service.PutPublicFile("p6000", TempDir::Read(files / "6000.png"));
    service.PutPublicFile("p12000", TempDir::Read(files / "12000.png"));
    const std::string page = files / "picture.html";
    // the picture decoded and painted before it is reported
    std::ofstream(page) << "<html><body><script>function probe(src) { var im = new Image(); im.src = src;"
                           "im.decode().then(function () { document.body.appendChild(im);"
                           "requestAnimationFrame(function () { requestAnimationFrame(function () {"
                           "test.Image(im.naturalWidth + 'x' + im.naturalHeight); }); }); },"
                           "function () { test.Image('error'); }); }</script></body></html>";
    for (auto _ : state) {
        long client6000 = 0, web6000 = 0, client12000 = 0, web12000 = 0;
        int loads = w->client.loads;
        w->client.view->LoadUrl(StringHelper::Utf8ToWide(page.c_str()));
        kxbench::RunUntil(w->client.loads, loads, kTimeoutMs);
        bool ok = PictureMemory(w, service.DownloadUrl("p6000", ""), client6000, web6000);
        loads = w->client.loads;
        w->client.view->LoadUrl(StringHelper::Utf8ToWide(page.c_str()));
        kxbench::RunUntil(w->client.loads, loads, kTimeoutMs);
        ok = ok && PictureMemory(w, service.DownloadUrl("p12000", ""), client12000, web12000);
        if (!ok) {
            state.SkipWithError("a picture did not show");
            break;
        }
        state.counters["web_KiB_12000"] = static_cast<double>(web12000);
        state.counters["web_KiB_6000"] = static_cast<double>(web6000);
        state.counters["web_ratio"] = web6000 > 0 ? static_cast<double>(web12000) / web6000 : 0;
        state.counters["client_KiB_12000"] = static_cast<double>(client12000);
        state.counters["client_KiB_6000"] = static_cast<double>(client6000);
        state.counters["client_ratio"] = client6000 > 0 ? static_cast<double>(client12000) / client6000 : 0;
    }
    service.Stop();
}
BENCHMARK(BM_WebViewLargePictureMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
