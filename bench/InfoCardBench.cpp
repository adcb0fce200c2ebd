// The information card and the themes on an Xvfb of the run's own:
// - InfoPresenter::ShowInfo of a number to its card filled and drawn (the window made, info.html loaded, its
//   load event raised, the card part's call run and the page's next frame drawn), against a bare
//   WebKitWebView of the card's size loading info.html and running the same call to its next frame drawn;
//   the same for the card of a person in five companies (the in-memory directory's).
// - A theme change (the three kinds in turn) sent to the main window, the chat window and five cards and
//   each of them repainted (a picture read on a thread of its own first), against one card given the same
//   theme and repainted (its picture read on the UI thread); the UI thread's longest gap meanwhile.
// - The card of a group of 1,000 members from ShowInfo to the filled page drawn, against the bare page
//   running the same call; then 500 of its members' avatar changes arriving at once: from the first tile
//   sent to the page to its next frame drawn, against the bare page running the same 500 tile updates,
//   with the UI thread's longest gap from the first change to that frame (the card waits its 300 ms for
//   the batch meanwhile).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Module/Avatar/testing/RecordingAvatarCtrl.h"
#include "Module/Group/GroupInfo.h"
#include "Module/Group/testing/InMemoryGroupCtrl.h"
#include "Module/Org/testing/InMemoryOrgCtrl.h"
#include "Module/Service/Config.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Info/IInfoView.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Set/ThemePresenter.h"
#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/ChatView/ChatFrame.h"
#include "View/InfoView/InfoDlg.h"
#include "View/Main/MainDlg.h"
#include "View/PageWindow/WindowTheme.h"
#include "base/StringHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RoundStats.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiGapWatch.h"
#include "bench/UiWait.h"
#include "common/Utility/FileUrl.h"
#include "common/Utility/HtmlListBuilder.h"
#include "common/Utility/JsString.h"
#include "common/Utility/JsonHelper.h"
#include "platform/cef/testing/BareWebView.h"
#include "tests/support/AppEnvironment.h"

namespace {

using namespace SOUI;

constexpr unsigned kTimeoutMs = 20000;
constexpr const char16_t* kNumber = u"8002";
// The page's next frame drawn, reported through the page's binding.
constexpr const char16_t* kDrawnScript =
    u"requestAnimationFrame(function(){setTimeout(function(){kx.post('Drawn');},0);});";

constexpr const char16_t* kBob = u"bob@kx.test";
constexpr const char16_t* kBigRoom = u"everyone@xqconference.kx.test";
constexpr int kRoomMembers = 1000;
constexpr int kAvatarChanges = 500;

CString MemberId(int i) {
    CString id;
    id.Format(u"m%04d@kx.test", i);
    return id;
}

// A room of 1,000 members owned by the first, each with a vCard of a name of his own.
void AddRoomOfThousand() {
    InMemoryOrgCtrl* org = ModuleSingleton<InMemoryOrgCtrl>::s_instance;
    InMemoryGroupCtrl* groups = ModuleSingleton<InMemoryGroupCtrl>::s_instance;
    if (!org || !groups) return;
    GroupInfo room;
    room.Id = kBigRoom;
    room.Subject = u"Everyone";
    room.Admin = MemberId(0);
    for (int i = 0; i < kRoomMembers; ++i) {
        room.Users.push_back(MemberId(i));
        VCard member;
        member.Id = MemberId(i);
        member.Version = u"1";
        CString name;
        name.Format(u"Member %d", i);
        member.SetName(name);
        org->AddVCard(std::move(member));
    }
    groups->AddGroup(std::move(room));
}

// The card window counting the member tiles it sends to its page: when the awaited count is reached, the
// page's next frame is asked for.
class CountingInfoDlg : public CInfoDlg {
public:
    void UpdateGroupMember(const GroupMemberItem& member, int ownerFlag) override {
        if (s_updates++ == 0) s_first = std::chrono::steady_clock::now();
        CInfoDlg::UpdateGroupMember(member, ownerFlag);
        if (s_updates == s_awaited) RunScript(kDrawnScript);
    }
    static void Await(int count) {
        s_updates = 0;
        s_awaited = count;
    }
    static inline int s_updates = 0;
    static inline int s_awaited = -1;
    static inline std::chrono::steady_clock::time_point s_first;
};

// bob in five companies, each with his department, position, telephone and work e-mail.
void AddPersonOfFiveCompanies() {
    InMemoryOrgCtrl* org = ModuleSingleton<InMemoryOrgCtrl>::s_instance;
    if (!org) return;
    VCard bob;
    bob.Id = kBob;
    bob.Version = u"1";
    bob.SetName(u"Bob");
    bob.SetMobile(u"13800000002");
    bob.AddAttr(u"email", u"", u"bob@kx.test");
    for (int t = 1; t <= 5; ++t) {
        CString id;
        id.Format(u"t%d", t);
        CString name;
        name.Format(u"Company %d", t);
        org->AddTenement(id, t == 1).Name = name;
        for (const auto& [key, value] : std::initializer_list<std::pair<const char16_t*, CString>>{
                 {u"org", name}, {u"orgunit", u"R&D"}, {u"position", u"Engineer"}, {u"telephone", u"8002"},
                 {u"workEmail", u"bob@kx.test"}})
            bob.AddAttr(key, id, value);
    }
    org->AddVCard(std::move(bob));
}

struct World {
    bool ok = false;
    std::unique_ptr<AppEnvironment> env;
    std::string page;
    int drawn = 0;
};

World* Setup() {
    static World* world = [] {
        auto* w = new World;
        if (!kxbench::StartGtkOnXvfb("1280x1024x24")) return w;
        w->env = std::make_unique<AppEnvironment>();
        std::filesystem::create_directories(w->env->dir / "App/res");
        for (const char* dir : {"icon", "web", "image", "theme"})
            std::filesystem::copy(std::string(KX_SOURCE_DIR "/res/") + dir, w->env->dir / ("App/res/" + std::string(dir)),
                                  std::filesystem::copy_options::recursive);
        w->page = w->env->dir / "App/res/web/info.html";
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IOrgCtrl, InMemoryOrgCtrl>();
        RegisterModuleOf<IGroupCtrl, InMemoryGroupCtrl>();
        RegisterModuleOf<IAvatarCtrl, RecordingAvatarCtrl>();
        w->env->LoadModules<AppEnvironment::Threads::Manual>();
        AddPersonOfFiveCompanies();
        AddRoomOfThousand();
        std::filesystem::create_directories(w->env->dir / "home/user");
        GetUserFolders().userFolder = StringHelper::Utf8ToWide((w->env->dir / "home/user/").c_str());
        GetUserConfig()->SetPath(StringHelper::Utf8ToWide((w->env->dir / "home/user/config.ini").c_str()));
        UIApplication::GetInstance()->Init();
        RegisterView<IInfoView, CountingInfoDlg>();
        ThemePresenter::GetInstance()->LoadBuildinThemes();
        kxbench::AtRunEnd([w] {
            ThemePresenter::DestroyInstance();
            ViewRegistry::Instance().Reset();
            UIApplication::GetInstance()->Uninit();
            UIApplication::DestroyInstance();
            delete w;
        });
        w->ok = true;
        return w;
    }();
    return world;
}

// Counts the "Drawn" reports of a window's page.
void CountDrawn(World* w, SCefWebView* web) {
    web->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [w](EventArgs* e) {
        if (static_cast<EventWebViewNotify*>(e)->name != u"Drawn") return false;
        ++w->drawn;
        kxbench::WakeUiWait();
        return true;
    });
}

// Asks for the next frame once the card part has filled the page (connected after it).
struct DrawnProbe {
    CInfoDlg* dlg;
    void OnEvent(int code, void*) {
        if (code == IInfoView::kPageLoaded) dlg->RunScript(kDrawnScript);
    }
};

// Lets the closed cards' presenters and windows go (their timers).
void Drain() {
    int never = 0;
    kxbench::RunUntil(never, 0, 100);
}

// ShowInfo of `id` to its card filled and drawn, against a bare WebKitWebView of the card's size loading
// info.html and running `calls` (the card part's calls as the page gets them) to its next frame drawn.
void ShowInfoAgainstBare(benchmark::State& state, World* w, const CString& id, const std::string& calls) {
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            DrawnProbe probe{nullptr};
            const int before = w->drawn;
            double seconds = kxbench::Seconds([&] {
                InfoPresenter* presenter = InfoPresenter::ShowInfo(id, 1);
                auto* dlg = presenter ? dynamic_cast<CInfoDlg*>(presenter->GetView()) : nullptr;
                if (!dlg || !dlg->WebView()) {
                    ok = false;
                    return;
                }
                probe.dlg = dlg;
                dlg->EventSignal.Connect(&probe, &DrawnProbe::OnEvent);
                CountDrawn(w, dlg->WebView());
                ok = kxbench::RunUntil(w->drawn, before, kTimeoutMs) && ok;
            });
            if (InfoPresenter* presenter = InfoPresenter::Find(id)) {
                presenter->GetView()->EventSignal.Disconnect(&probe, &DrawnProbe::OnEvent);
                presenter->GetView()->CloseView();
            }
            Drain();
            return seconds;
        },
        [&]() -> double {
            std::unique_ptr<cef::BareWebView> bare;
            const std::string script =
                calls + ";requestAnimationFrame(function(){setTimeout(function(){webkit.messageHandlers.kx.postMessage('Ping');},0);});";
            double seconds = kxbench::Seconds([&] {
                bare = std::make_unique<cef::BareWebView>(438, 544);
                ok = bare->Load("file://" + w->page, kTimeoutMs) &&
                     bare->RoundTrip(script, "webkit.messageHandlers.kx.postMessage('Pong')", kTimeoutMs) && ok;
            });
            return seconds;
        });
    if (!ok) state.SkipWithError("a card or the page did not finish");
}

void BM_ShowInfoToCardDrawn(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    // the call the card part makes, as the bare page gets it
    const std::string calls = StringHelper::CStringToUtf8(JsString::Call(
        u"InitNumberInfo", {u"{\"headsrc\":\"file://" +
                            StringHelper::Utf8ToWide((w->env->dir / "App/res/image/head_default.png").c_str()) +
                            u"\",\"number\":\"8002\"}"}));
    ShowInfoAgainstBare(state, w, kNumber, calls);
}
BENCHMARK(BM_ShowInfoToCardDrawn)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// The card of a person in five companies (each with its department, position, telephone and e-mail
// lines), from the click to the filled page drawn; the bare page gets the same card's call.
void BM_PersonCardOfFiveCompaniesDrawn(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    InfoCard card;
    card.kind = InfoCard::kPerson;
    card.person.name = u"Bob";
    InfoContactItem mobile{InfoContactItem::kPhone, 0, u"Mobile", u"", u"13800000002", u"13800000002"};
    InfoContactItem email{InfoContactItem::kEmail, 0, u"E-mail", u"", u"bob@kx.test", u"bob@kx.test"};
    card.person.contactItems = {mobile, email};
    for (int t = 1; t <= 5; ++t) {
        InfoCompanyBlock block;
        block.id.Format(u"t%d", t);
        block.name.Format(u"Company %d", t);
        block.items = {{InfoContactItem::kDepartment, 0, u"Department", u"", u"R&D", u"R&D"},
                       {InfoContactItem::kText, 0, u"Position", u"", u"Engineer", u"Engineer", 0, 0, 1, 1},
                       {InfoContactItem::kPhone, 0, u"Telephone", u"", u"8002", u"8002"},
                       {InfoContactItem::kEmail, 0, u"Work e-mail", u"", u"bob@kx.test", u"bob@kx.test"}};
        card.person.companyBlocks.push_back(block);
    }
    const CString info = JsonHelper::TextObject({{"headsrc", u""}, {"name", u"Bob"}, {"sign", u""}, {"isfriend", u"false"},
                                                 {"ismyself", u"false"}, {"deleted", u"false"}, {"onlinestate", u"NONE"},
                                                 {"enableFriend", u"false"}, {"gender", u"3"}, {"clientEnabled", u"1"}});
    const std::string calls = StringHelper::CStringToUtf8(
        JsString::CallWithFragment(u"InitMyInfo", {info}, HtmlListBuilder::MakePersonDetailList(card)));
    ShowInfoAgainstBare(state, w, kBob, calls);
}
BENCHMARK(BM_PersonCardOfFiveCompaniesDrawn)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// A member's tile as the card part makes it.
GroupMemberItem Tile(const CString& id) {
    GroupMemberItem item;
    item.id = id;
    CommonAvatar::GetUserAvatar(id, item.avatar.avatar);
    item.name = CommonCall::GetUserName(id);
    return item;
}

// The big room's card call as the bare page gets it: the same tiles in the card's order, the same flags.
std::string GroupCardCall() {
    InfoCard card;
    card.kind = InfoCard::kGroup;
    InfoGroupPart& g = card.group;
    std::vector<CString> ids;
    CommonCall::GetGroupMembers(kBigRoom, ids);
    for (const CString& id : ids) g.members.push_back(Tile(id));
    g.add = 1;
    CommonAvatar::GetGroupAvatar(kBigRoom, g.avatar.avatar);
    const CString info = JsonHelper::TextObject({{"headsrc", FilePathToUrl(g.avatar.avatar.path)},
                                                 {"name", CommonCall::GetGroupName(kBigRoom)}, {"sign", u""},
                                                 {"notify", u"false"}, {"conf", u"true"}, {"add", u"true"},
                                                 {"incontact", u"false"}, {"companyGroup", u"false"},
                                                 {"hasAdmin", u"true"}, {"certifiedGroup", u"false"}});
    return StringHelper::CStringToUtf8(
        JsString::CallWithFragment(u"InitMemberGroupInfo", {info}, HtmlListBuilder::MakeGroupMemberList(card)));
}

// The card of a room of 1,000 members, from ShowInfo to the filled page drawn.
void BM_GroupCardOfThousandMembersDrawn(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    ShowInfoAgainstBare(state, w, kBigRoom, GroupCardCall());
}
BENCHMARK(BM_GroupCardOfThousandMembersDrawn)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// 500 of the big room's members change their avatars at once while its card is open: the card batches
// them for 300 ms and sends each tile again. Timed from the first tile sent to the page's next frame
// drawn, against the bare page (holding the same card) running the same 500 tile updates to its next
// frame (GLib's loop of its own: no gap of the UI thread to watch there); the UI thread's longest gap from
// the first change to the card's frame.
void BM_GroupCardTakesFiveHundredAvatarChanges(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    const std::string ping =
        ";requestAnimationFrame(function(){setTimeout(function(){webkit.messageHandlers.kx.postMessage('Ping');},0);});";
    const std::string pong = "webkit.messageHandlers.kx.postMessage('Pong')";
    // the card open and drawn, the bare page holding the same card
    DrawnProbe probe{nullptr};
    const int opened = w->drawn;
    InfoPresenter* presenter = InfoPresenter::ShowInfo(kBigRoom, 0);
    auto* dlg = presenter ? dynamic_cast<CInfoDlg*>(presenter->GetView()) : nullptr;
    if (!dlg || !dlg->WebView()) {
        state.SkipWithError("no card");
        return;
    }
    probe.dlg = dlg;
    dlg->EventSignal.Connect(&probe, &DrawnProbe::OnEvent);
    CountDrawn(w, dlg->WebView());
    bool ok = kxbench::RunUntil(w->drawn, opened, kTimeoutMs);
    cef::BareWebView bare(438, 544);
    ok = ok && bare.Load("file://" + w->page, kTimeoutMs) && bare.RoundTrip(GroupCardCall() + ping, pong, kTimeoutMs);
    RecordingAvatarCtrl* avatars = ModuleSingleton<RecordingAvatarCtrl>::s_instance;
    int round = 0, referenceRound = 0;
    std::vector<double> gaps, gapCpu, arrivals, bursts;
    kxbench::SideBySide(
        state, kAvatarChanges,
        [&]() -> double {
            const int first = (round++ % 2) * kAvatarChanges;  // one half of the members, then the other
            CountingInfoDlg::Await(kAvatarChanges);
            const int before = w->drawn;
            kxbench::GapWatch watch;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kAvatarChanges; ++i) avatars->AvatarChanged.Emit(MemberId(first + i));
            bursts.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            ok = kxbench::RunUntil(w->drawn, before, kTimeoutMs) && CountingInfoDlg::s_updates == kAvatarChanges && ok;
            const auto end = std::chrono::steady_clock::now();
            gaps.push_back(watch.longestMs);
            gapCpu.push_back(watch.longestCpuMs);
            arrivals.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            return std::chrono::duration<double>(end - CountingInfoDlg::s_first).count();
        },
        [&]() -> double {
            const int first = (referenceRound++ % 2) * kAvatarChanges;
            std::string script;
            for (int i = 0; i < kAvatarChanges; ++i) {
                const CString id = MemberId(first + i);
                script += StringHelper::CStringToUtf8(
                              JsString::CallWithFragment(u"UpdateGroupMember", {id}, HtmlListBuilder::MakeGroupMemberItem(Tile(id)))) +
                          ";";
            }
            return kxbench::Seconds([&] { ok = bare.RoundTrip(script + ping, pong, kTimeoutMs) && ok; });
        });
    state.counters["ui_gap_ms"] = kxbench::Median(gaps);
    state.counters["ui_gap_max_ms"] = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    // the UI thread's processor time within its longest gap (the rest of the gap it waited)
    state.counters["ui_gap_cpu_ms"] = kxbench::Median(gapCpu);
    state.counters["change_to_drawn_ms"] = kxbench::Median(arrivals);
    // the 500 changes themselves reaching the card (signalled one after another on the UI thread)
    state.counters["changes_ms"] = kxbench::Median(bursts);
    dlg->EventSignal.Disconnect(&probe, &DrawnProbe::OnEvent);
    dlg->CloseView();
    Drain();
    if (!ok) state.SkipWithError("the card or the page did not finish");
}
BENCHMARK(BM_GroupCardTakesFiveHundredAvatarChanges)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Runs until every window has painted after the counts it had; `turn`, when set, runs in each turn.
bool RunUntilPainted(const std::vector<SHostWnd*>& windows, const std::vector<int>& before,
                     const std::function<void()>& turn = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    auto painted = [&] {
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (windows[i]->GetPaintCount() <= before[i]) return false;
        return true;
    };
    while (!painted() && std::chrono::steady_clock::now() < end) {
        if (turn) turn();
        int never = 0;
        kxbench::RunUntil(never, 0, 1);
    }
    return painted();
}

std::vector<int> PaintCounts(const std::vector<SHostWnd*>& windows) {
    std::vector<int> counts;
    for (SHostWnd* window : windows) counts.push_back(window->GetPaintCount());
    return counts;
}

void BM_ThemeChangeRepaintsSevenWindows(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb, GTK or WebKit did not start");
        return;
    }
    ThemePresenter* themes = ThemePresenter::GetInstance();
    const std::string custom = w->env->dir / "App/res/theme/mint.png";
    // the main window, the chat window and five cards, shown and drawn
    auto* main = new CMainDlg;
    main->CreateView(0, 100);
    main->ShowWindow(SW_SHOW);
    auto* chat = new ChatFrame;
    chat->CreateView(0, 100);
    std::vector<IInfoView*> cards;
    std::vector<SHostWnd*> windows{main, chat};
    for (int i = 0; i < 5; ++i) {
        IInfoView* view = NewView<IInfoView>();
        view->CreateView(0, 100);
        cards.push_back(view);
        windows.push_back(dynamic_cast<CInfoDlg*>(view));
    }
    SHostWnd* one = windows.back();
    RunUntilPainted(windows, std::vector<int>(windows.size(), 0));
    Drain();
    // The run's dispatcher runs its queues when told: the picture a choice queues for the image thread is
    // read on a thread of the benchmark's own, and the answer taken on the UI thread in each of its turns,
    // as the process's dispatcher would. What earlier runs left queued goes first.
    ManualDispatcher& dispatcher = w->env->Dispatcher();
    dispatcher.RunUntilIdle();
    const auto answers = [&] { dispatcher.RunAll(LogicalThread::UI); };
    // the image thread: runs its queue each time a round asks, until told to end
    std::mutex imagesMutex;
    std::condition_variable imagesWake;
    int imagesAsked = 0, imagesDone = 0;
    bool imagesEnd = false;
    std::thread images([&] {
        std::unique_lock<std::mutex> lock(imagesMutex);
        for (;;) {
            imagesWake.wait(lock, [&] { return imagesEnd || imagesDone < imagesAsked; });
            if (imagesDone == imagesAsked) return;
            lock.unlock();
            dispatcher.RunAll(LogicalThread::Settings);
            lock.lock();
            ++imagesDone;
            imagesWake.notify_all();
        }
    });
    const auto readImages = [&] {
        std::lock_guard<std::mutex> lock(imagesMutex);
        ++imagesAsked;
        imagesWake.notify_all();
    };
    const auto imagesRead = [&] {
        std::unique_lock<std::mutex> lock(imagesMutex);
        imagesWake.wait(lock, [&] { return imagesDone == imagesAsked; });
    };
    int step = 0;
    auto choose = [&] {
        switch (step++ % 3) {
            case 0: themes->ApplyColorTheme({0x3F8CF5 + step, 0xF5E6D9}); break;
            case 1: themes->ApplyBuildinTheme(step % 2 ? u"dusk" : u"sky"); break;
            default: themes->SelectCustomTheme(StringHelper::Utf8ToWide(custom.c_str())); break;
        }
    };
    bool ok = true;
    std::vector<double> gaps, gapCpu, referenceGaps, sendCpu;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            kxbench::GapWatch watch;
            const std::vector<int> before = PaintCounts(windows);
            const double seconds = kxbench::Seconds([&] {
                const double cpu = kxbench::GapWatch::ThreadCpuMs();
                choose();
                sendCpu.push_back(kxbench::GapWatch::ThreadCpuMs() - cpu);
                readImages();
                ok = RunUntilPainted(windows, before, answers) && ok;
                imagesRead();
            });
            gaps.push_back(watch.longestMs);
            gapCpu.push_back(watch.longestCpuMs);
            return seconds;
        },
        [&]() -> double {
            kxbench::GapWatch watch;
            const std::vector<int> before = PaintCounts({one});
            ThemeData theme;
            theme.colors = {0x102030 + step, 0x405060};
            theme.image.imagePath = GetAppPaths().rootFolder + (step % 2 ? u"res/theme/dusk.png" : u"res/theme/sky.png");
            const int kind = step++ % 3 == 0 ? kThemeKindColor : kThemeKindImage;
            const double seconds = kxbench::Seconds([&] {
                ThemeMessageHandler::ClearThemeLoaded();
                ApplyWindowTheme(*one, theme, kind);
                ok = RunUntilPainted({one}, before) && ok;
            });
            referenceGaps.push_back(watch.longestMs);
            return seconds;
        });
    // each round's longest gap: their median, and the longest of all
    state.counters["ui_gap_ms"] = kxbench::Median(gaps);
    state.counters["ui_gap_max_ms"] = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    // the UI thread's processor time within its longest gap (the rest of the gap it waited)
    state.counters["ui_gap_cpu_ms"] = kxbench::Median(gapCpu);
    state.counters["reference_gap_ms"] = kxbench::Median(referenceGaps);
    // the choice itself (stored, then colours sent to the seven windows, a picture's read queued): the UI
    // thread's processor time
    state.counters["send_cpu_ms"] = kxbench::Median(sendCpu);
    {
        std::lock_guard<std::mutex> lock(imagesMutex);
        imagesEnd = true;
        imagesWake.notify_all();
    }
    images.join();
    for (IInfoView* card : cards) card->CloseView();
    chat->CloseView();
    main->CloseView();
    main->ReleaseView();
    Drain();
    if (!ok) state.SkipWithError("a window did not repaint");
}
BENCHMARK(BM_ThemeChangeRepaintsSevenWindows)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
