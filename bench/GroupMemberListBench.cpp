// The group view's member list on an Xvfb of the run's own: the UI thread's longest gap while a room of
// 2,000 members fills its list (every shown row asks for its member's details, answered at once as the
// group part answers, with name, position, presence and the owner mark) and scrolls it from top to bottom
// a page at a time, each page drawn before the next; against the longest gap while a bare list view of
// 2,000 plain text rows in a window of its own fills and scrolls the same way in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Module/Service/Config.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Chat/IChatView.h"
#include "UI/UIApplication.h"
#include "View/ChatView/ChatFrame.h"
#include "View/ChatView/GroupChatView.h"
#include "base/StringHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RunEnd.h"
#include "bench/UiGapWatch.h"
#include "bench/UiLoop.h"
#include "platform/soui/MessageLoop.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/SListView.h"
#include "platform/win32/Window.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using namespace SOUI;

constexpr int kMembers = 2000;
constexpr int kTimeoutMs = 20000;
constexpr const char16_t* kRoom = u"room@xqconference.kx.test";

bool RunUntil(const std::function<bool()>& done) { return kxbench::RunUntil(done, kTimeoutMs); }

std::vector<CString> MemberIds() {
    std::vector<CString> ids;
    for (int i = 0; i < kMembers; ++i) ids.push_back(StringHelper::Utf8ToCString(("member" + std::to_string(i) + "@kx.test").c_str()));
    return ids;
}

// The rows of the bare list: one text each.
class PlainRows : public SAdapterBase {
public:
    int getCount() override { return kMembers; }
    void getView(int position, SWindow* item, pugi::xml_node xmlTemplate) override {
        if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
        if (SWindow* text = item->FindChildByName(u"LblText"))
            text->SetWindowText(StringHelper::Utf8ToCString(("Member " + std::to_string(position)).c_str()));
    }
};

// Answers the rows' requests as the group part does: whole items, at once.
struct RowAnswers {
    ChatFrame* frame = nullptr;
    int asked = 0;
    void OnEvent(int code, void* argument) {
        if (code != ChatViewEvent::kMemberRows || !frame) return;
        auto* rows = static_cast<ChatMemberIdList*>(argument);
        ChatGroupMemberItems items{rows->groupId, {}};
        for (const CString& id : rows->ids) {
            ++asked;
            ChatGroupMemberItem item;
            item.id = id;
            item.name = u"成员 " + id.Left(id.Find(u'@'));
            item.position = u"Engineer";
            item.presence = asked % 3 ? 2 : 4;
            item.owner = asked == 1 ? 1 : 0;
            items.items.push_back(std::move(item));
        }
        frame->UpdateGroupMembers(items);
    }
};

struct World {
    bool ok = false;
    std::unique_ptr<AppEnvironment> env;
};

World* Setup() {
    static World* world = [] {
        auto* w = new World;
        if (!kxbench::StartGtkOnXvfb("1280x900x24")) return w;
        w->env = std::make_unique<AppEnvironment>();
        std::filesystem::create_directories(w->env->dir / "App/res");
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        w->env->LoadModules<AppEnvironment::Threads::None>();
        GetUserConfig()->SetPath(StringHelper::Utf8ToCString(std::string(w->env->dir / "user.ini").c_str()));
        UIApplication::GetInstance()->Init();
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

// Scrolls the list a page at a time to its end, each page drawn; false when a page was not drawn.
bool ScrollThrough(SListView* list, SHostWnd* host) {
    const int perPage = std::max(1, static_cast<int>(RectHeight(list->GetWindowRect())) / std::max(1, list->GetItemHeight()));
    for (int row = perPage; row < kMembers; row += perPage) {
        const int painted = host->GetPaintCount();
        list->EnsureVisible(std::min(row + perPage - 1, kMembers - 1));
        if (!RunUntil([&] { return host->GetPaintCount() > painted; })) return false;
    }
    return true;
}

// The group view: the member list filled, drawn and scrolled; the longest gap in ms, or -1.
double GroupGap() {
    auto* frame = new ChatFrame;
    RowAnswers answers{frame};
    frame->Event.Connect(&answers, &RowAnswers::OnEvent);
    frame->CreateView(2, 100);
    frame->AddSessionView({kRoom, 1});
    RunUntil([&] { return frame->GetPaintCount() > 0; });
    auto* view = dynamic_cast<GroupChatView*>(frame->FindSessionView(kRoom));
    double gap = -1;
    if (view && view->MemberList()) {
        const std::vector<CString> ids = MemberIds();
        kxbench::GapWatch watch;
        const int painted = frame->GetPaintCount();
        frame->InitGroupMembers({kRoom, {ImMessageRecord{0, 0, ids, {}, {}}}});
        const bool ok = RunUntil([&] { return frame->GetPaintCount() > painted && answers.asked > 0; }) &&
                        ScrollThrough(view->MemberList(), frame);
        gap = ok ? watch.longestMs : -1;
    }
    frame->Event.Disconnect(&answers, &RowAnswers::OnEvent);
    frame->CloseView();
    RunUntil([] { return ChatFrame::Instance() == nullptr; });
    return gap;
}

// The bare list of plain rows in a window of its own, the same size as the member list.
double ReferenceGap() {
    pugi::xml_document doc;
    doc.load_string(
        "<SOUI width=\"200\" height=\"560\"><root colorBkgnd=\"#FFFFFF\">"
        "<listview name=\"List\" pos=\"0,0,-0,-0\"><template itemHeight=\"25dp\">"
        "<text name=\"LblText\" pos=\"34dp,0,-24dp,-0\" font=\"size:12dp\" colorText=\"#333333\" dotted=\"1\"/>"
        "</template></listview></root></SOUI>");
    auto host = std::make_unique<SHostWnd>();
    if (!host->CreateFromXml(doc.child("SOUI"))) return -1;
    host->ShowWindow(SW_SHOWNOACTIVATE);
    RunUntil([&] { return host->GetPaintCount() > 0; });
    auto* list = host->FindChildByName2<SListView>(u"List");
    double gap = -1;
    if (list) {
        auto* rows = new PlainRows;
        kxbench::GapWatch watch;
        const int painted = host->GetPaintCount();
        list->SetAdapter(rows);
        rows->Release();
        const bool ok = RunUntil([&] { return host->GetPaintCount() > painted; }) && ScrollThrough(list, host.get());
        gap = ok ? watch.longestMs : -1;
    }
    host->DestroyWindow();
    win32::PumpPendingMessages();
    return gap;
}

void BM_GroupMemberListUiGapWhile2000MembersFillAndScroll(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb or GTK did not start");
        return;
    }
    double gap = 0, referenceGap = 0;
    bool ok = true;
    int round = 0;
    for (auto _ : state) {
        // alternate which side goes first
        const bool groupFirst = round++ % 2 == 0;
        double g = -1, r = -1;
        if (groupFirst) g = GroupGap();
        r = ReferenceGap();
        if (!groupFirst) g = GroupGap();
        ok = ok && g >= 0 && r >= 0;
        gap = std::max(gap, g);
        referenceGap = std::max(referenceGap, r);
    }
    state.counters["ui_gap_ms"] = gap;
    state.counters["reference_gap_ms"] = referenceGap;
    state.counters["ratio"] = referenceGap > 0 ? gap / referenceGap : 0;
    if (!ok) state.SkipWithError("a list was not drawn");
}
BENCHMARK(BM_GroupMemberListUiGapWhile2000MembersFillAndScroll)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
