// The main window's search while typing, over the test company server's 20,000 members: alice signs in,
// the organisation controller fills Org.db and the search controller searches it. Each keystroke of
// "zhangs" goes from the page's event (SearchTextChanged) through the search part and the controller to
// the first page of results as the page receives it (the skeleton list, the page's answer with the ids it
// shows, the 20 items made and turned into the page's fragments), against the search controller alone
// answering the same keystroke in the same run. Prints the time per keystroke and the ratio
// (part / controller alone).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "Module/Avatar/testing/RecordingAvatarCtrl.h"
#include "Module/Org/OrgCtrl.h"
#include "Module/Search/Search.h"
#include "Module/Search/SearchCtrl.h"
#include "Presenter/Main/MainSearch.h"
#include "Presenter/Main/testing/RecordingMainView.h"
#include "bench/SideBySide.h"
#include "common/Utility/HtmlListBuilder.h"
#include "tests/Module/Org/OrgRoad.h"

namespace {

OrgRoad* g_road = nullptr;
double g_seconds[2] = {0, 0};  // ms per keystroke: the part, the controller alone
double g_ratio = 0;

// The main window as far as the search goes: the skeleton list answered with the first page's ids, the
// items turned into the page's fragments.
class PageView : public RecordingMainView {
public:
    void InitSearchList(const std::vector<ImMessageRecord>& groups, int, const CString&) override {
        std::vector<CString> page;
        for (const ImMessageRecord& g : groups)
            for (const CString& id : g.ids)
                if (page.size() < 20) page.push_back(id);
        found = groups.empty() ? 0 : groups.front().ids.size();
        if (!page.empty()) Event.Emit2(MainViewEvent::SearchPageShown, &page);
        else shown = true;
    }
    void UpdateSearchList(const SearchResultRecord& results) override {
        for (const SearchListItem& item : results.items) bytes += HtmlListBuilder::MakeSearchItem(item).GetLength();
        shown = true;
    }
    bool shown = false;
    std::size_t found = 0;
    std::size_t bytes = 0;
};

const char16_t* const kKeystrokes[] = {u"z", u"zh", u"zha", u"zhan", u"zhang", u"zhangs"};

void BM_ZhangsThroughThePartAgainstTheControllerAlone(benchmark::State& state) {
    PageView view;
    MainSearch part(&view);
    ISearchCtrl* search = GetModule<ISearchCtrl>();
    struct Got {
        bool done = false;
        void On(AsyContext*, SearchContactsReply*) { done = true; }
    } got;
    std::size_t found = 0;
    kxbench::SideBySide(
        state, static_cast<long>(std::size(kKeystrokes)),
        [&] {
            for (const char16_t* key : kKeystrokes) {
                view.shown = false;
                MainViewEvent::SearchArgs args{key, 0};
                view.Event.Emit2(MainViewEvent::SearchTextChanged, &args);
                g_road->Until([&] { return view.shown; });
                found += view.found;
            }
        },
        [&] {
            for (const char16_t* key : kKeystrokes) {
                got.done = false;
                SearchRequest request;
                request.Keyword = key;
                request.Stages = SearchRequest::kOrg | SearchRequest::kRooms | SearchRequest::kAccounts | SearchRequest::kLocal;
                request.Scope = 3;
                search->SearchContacts(request, ISearchCtrl::ContactsFn(&got, &Got::On), nullptr);
                g_road->Until([&] { return got.done; });
            }
        });
    g_seconds[0] = state.counters["client_ns"] / 1e6;
    g_seconds[1] = state.counters["reference_ns"] / 1e6;
    g_ratio = state.counters["ratio"];
    state.counters["found_per_keystroke"] =
        static_cast<double>(found) / static_cast<double>(state.iterations() * std::size(kKeystrokes));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        OrgRoad road;
        OrgCtrl* org = nullptr;
        int changed = 0;
        struct Count {
            int* n;
            void On(const OrgChangedArgs*) { ++*n; }
        } count{&changed};
        if (!road.Start([] {
                RegisterModuleOf<IAvatarCtrl, RecordingAvatarCtrl>();
                RegisterModuleOf<IOrgCtrl, OrgCtrl>();
                RegisterModuleOf<ISearch, CSearch>();
                RegisterModuleOf<ISearchCtrl, SearchCtrl>();
            }))
            return 1;
        org = ModuleSingleton<OrgCtrl>::s_instance;
        org->OrgChanged.Connect(&count, &Count::On);
        if (!road.SignIn() || !road.Until([&] { return changed >= 2; })) return 1;
        CSearch* candidates = ModuleSingleton<CSearch>::s_instance;
        std::vector<FilterMatch> none;  // the first search of the organisation reads its candidates
        candidates->SearchMembers(u"-", none, 1, SearchFlags::kName, ISearch::kSourceOrg, CString());
        if (!road.Until([&] { return candidates->OrgCandidates() >= 20000; })) return 1;
        org->OrgChanged.Disconnect(&count, &Count::On);
        g_road = &road;
        benchmark::RegisterBenchmark("BM_ZhangsThroughThePartAgainstTheControllerAlone",
                                     BM_ZhangsThroughThePartAgainstTheControllerAlone)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->MinTime(2);
        benchmark::RunSpecifiedBenchmarks();
        std::printf("\"zhangs\" per keystroke: page event to the first page %.3f ms, the search controller alone %.3f ms, "
                    "ratio %.2f\n",
                    g_seconds[0], g_seconds[1], g_ratio);
        g_road = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
