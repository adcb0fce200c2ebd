// The friends manager on an Xvfb of the run's own: its window showing, 50 requests given (their ids, then
// their entries with names, times and states) to the list drawn; against a bare list view of 50 plain
// text rows in a window of its own, given its rows to drawn, in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Config.h"
#include "Module/Service/Data_UserSession.h"
#include "UI/UIApplication.h"
#include "View/FriendMgrView/FriendMgrView.h"
#include "base/StringHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiLoop.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/SListView.h"
#include "platform/win32/Window.h"
#include "tests/support/AppEnvironment.h"

namespace {

using namespace SOUI;

// Both sides use this count: the entries given to the manager, the rows of the bare list and the
// number of items passed to SideBySide. Changing it keeps the two lists equal.
constexpr int kRequests = 50;
constexpr int kTimeoutMs = 20000;

bool RunUntil(const std::function<bool()>& done) { return kxbench::RunUntil(done, kTimeoutMs); }

// The rows of the bare list: one text each.
class PlainRows : public SAdapterBase {
public:
    int getCount() override { return kRequests; }
    void getView(int position, SWindow* item, pugi::xml_node xmlTemplate) override {
        // An item without children is new and gets the template's controls built once. An item
        // that already has them only gets its text replaced, so the template is not added twice.
        if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
        if (SWindow* text = item->FindChildByName(u"LblText"))
            text->SetWindowText(StringHelper::Utf8ToCString(("Request " + std::to_string(position)).c_str()));
    }
};

struct World {
    bool ok = false;
    std::unique_ptr<AppEnvironment> env;
};

// The static local makes the setup run once per process. Later calls get the same World, a failed
// one included, so callers must check ok before they use env.
World* Setup() {
    static World* world = [] {
        auto* w = new World;
        if (!kxbench::StartGtkOnXvfb("1280x900x24")) return w;
        w->env = std::make_unique<AppEnvironment>();
        std::filesystem::create_directories(w->env->dir / "App/res");
        // Both modules are registered before LoadModules, and the user config is given its path
        // before UIApplication starts.
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        w->env->LoadModules<AppEnvironment::Threads::None>();
        GetUserConfig()->SetPath(StringHelper::Utf8ToCString(std::string(w->env->dir / "user.ini").c_str()));
        UIApplication::GetInstance()->Init();
        // The UI is shut down and destroyed first, because deleting w also ends the environment
        // with the loaded modules.
        kxbench::AtRunEnd([w] {
            UIApplication::GetInstance()->Uninit();
            UIApplication::DestroyInstance();
            delete w;
        });
        w->ok = true;
        return w;
    }();
    return world;
}

std::vector<FriendItem> Requests() {
    std::vector<FriendItem> items;
    for (int i = 0; i < kRequests; ++i) {
        FriendItem f;
        f.userId = StringHelper::Utf8ToCString(("friend" + std::to_string(i) + "@kx.test").c_str());
        f.name = StringHelper::Utf8ToCString(("请求者 " + std::to_string(i)).c_str());
        f.description = u"10:24";
        // Cycles through the states 0, 1 and 2: of 50 entries, 17 get 0, 17 get 1 and 16 get 2.
        f.state = i % 3;
        items.push_back(std::move(f));
    }
    return items;
}

void BM_FriendsManagers50RequestsDrawn(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb or GTK did not start");
        return;
    }
    const std::vector<FriendItem> items = Requests();
    std::vector<CString> ids;
    for (const FriendItem& f : items) ids.push_back(f.userId);
    // Collects the result of all rounds. The waits stand left of "&& ok", so they still run after
    // an earlier failure.
    bool ok = true;
    FriendMgrView* view = nullptr;
    std::unique_ptr<SHostWnd> host;
    pugi::xml_document doc;
    doc.load_string(
        "<SOUI width=\"560\" height=\"520\"><root colorBkgnd=\"#FFFFFF\">"
        "<listview name=\"List\" pos=\"0,0,-0,-0\"><template itemHeight=\"60dp\">"
        "<text name=\"LblText\" pos=\"70dp,10dp,-24dp,-10dp\" font=\"size:13dp\" colorText=\"#333333\" dotted=\"1\"/>"
        "</template></listview></root></SOUI>");
    // Each round first makes both windows, then times each side on its own window. Each side
    // closes only that window, so neither depends on the other having run first.
    kxbench::SideBySide(
        state, kRequests,
        [&] {
            // both windows made and shown before the clocks run
            view = new FriendMgrView;
            view->CreateView(2, 100);
            view->SelectPage(0);
            view->ShowWindow(SW_SHOWNOACTIVATE);
            host = std::make_unique<SHostWnd>();
            ok = host->CreateFromXml(doc.child("SOUI")) != nullptr && ok;
            host->ShowWindow(SW_SHOWNOACTIVATE);
            // Waits for a first paint of both windows, so that the initial drawing does not count
            // as the drawing of the rows.
            ok = RunUntil([&] { return view->GetPaintCount() > 0 && host->GetPaintCount() > 0; }) && ok;
        },
        [&]() -> double {
            // Taken before the rows are given: with 3 paints so far, the wait below ends at the
            // 4th.
            const int painted = view->GetPaintCount();
            const double seconds = kxbench::Seconds([&] {
                view->SetFriendIds(ids);
                view->UpdateFriends(items);
                ok = RunUntil([&] { return view->GetPaintCount() > painted; }) && ok;
            });
            // A paint alone does not prove that the rows arrived, so the adapter's count is
            // checked too, after the clock has stopped.
            ok = ok && view->Adapter() && view->Adapter()->getCount() == kRequests;
            // Closing the window and handling its remaining messages stay outside the measured
            // seconds.
            view->CloseView();
            win32::PumpPendingMessages();
            return seconds;
        },
        [&]() -> double {
            auto* list = host->FindChildByName2<SListView>(u"List");
            if (!list) {
                ok = false;
                return 0;
            }
            const int painted = host->GetPaintCount();
            const double seconds = kxbench::Seconds([&] {
                auto* rows = new PlainRows;
                list->SetAdapter(rows);
                // Gives up the reference held since new, after the list has taken the adapter;
                // releasing it earlier could destroy the rows before they are drawn.
                rows->Release();
                ok = RunUntil([&] { return host->GetPaintCount() > painted; }) && ok;
            });
            host->DestroyWindow();
            host.reset();
            win32::PumpPendingMessages();
            return seconds;
        });
    if (!ok) state.SkipWithError("a list was not drawn");
}
// Manual time makes the benchmark report the measured seconds, not the making and closing of
// windows in each round.
BENCHMARK(BM_FriendsManagers50RequestsDrawn)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
