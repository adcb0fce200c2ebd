// The chat window's figures on an Xvfb of the run's own, against GTK's own toplevel window (a text view in
// a scrolled window) doing the nearest job in the same run: OpenChatSession to the chat window first
// drawn (cold: no presenter, no window) against the bare window made, shown and first drawn; a further
// OpenChatSession to its new tab drawn (warm) against the bare window asked to draw again and drawn; and
// the UI thread's longest gap while 20 conversations are opened one after the other, each drawn before
// the next, against the longest gap while the bare window is drawn 20 times. The conversation's road:
// a conversation of 10,000 stored messages opened to its last page drawn, against the read of that page
// alone from the same message list (the benchmark's message controller keeps the messages in memory);
// Enter in the input to the sent message drawn in the history, against the bare window redrawn; and the
// resident memory that each of 10 more open tabs adds, against each of 10 more bare windows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Chat/ChatIm.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Chat/IChatView.h"
#include "UI/UIApplication.h"
#include "View/ChatView/ChatFrame.h"
#include "View/ChatView/ChatView.h"
#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "base/IniSettings.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiGapWatch.h"
#include "bench/UiLoop.h"
#include "platform/soui/MessageLoop.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/testing/TextViewReference.h"
#include "platform/win32/Window.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using namespace SOUI;

constexpr int kTimeoutMs = 20000;
constexpr int kOpens = 20;

bool RunUntil(const std::function<bool()>& done) { return kxbench::RunUntil(done, kTimeoutMs); }


constexpr int kStoredMessages = 10000;
constexpr const char16_t* kBig = u"big@kx.test";
constexpr const char16_t* kMe = u"me@kx.test";

// The message controller of the run: the conversation kBig holds kStoredMessages messages, one a minute,
// read as the store reads them (a page before a time, newest first; or all from a time on); a sent
// message is handed to the chat window as the main window hands it.
class BenchImCtrl : public RecordingImFilesCtrl {
public:
    std::vector<ImMsg> stored;
    int sent = 0;
    void Release() override { ModuleSingleton<BenchImCtrl>::Destroy(); }
    static std::vector<ImMsg> Page(const std::vector<ImMsg>& all, const Poco::LocalDateTime& time, int limit, bool before) {
        std::vector<ImMsg> out;
        if (before) {
            auto end = std::lower_bound(all.begin(), all.end(), time, [](const ImMsg& m, const Poco::LocalDateTime& t) { return m.DateTime < t; });
            for (auto it = end; it != all.begin() && static_cast<int>(out.size()) < limit;) out.push_back(*--it);
        } else {
            for (const ImMsg& m : all)
                if (!(m.DateTime < time)) out.push_back(m);
        }
        return out;
    }
    void GetLocalMsg(const CString& id, const Poco::LocalDateTime& time, MsgsFn done, const CString&, int, int limit, bool before,
                     AsyContext* context) override {
        done(context, id == kBig ? Page(stored, time, limit, before) : std::vector<ImMsg>());
        delete context;
    }
    void SendIm(const ImMsg& msg) override {
        ImMsg out = msg;
        out.Id = StringHelper::Utf8ToCString(("sent-" + std::to_string(++sent)).c_str());
        out.From = kMe;
        out.To = msg.SessionId;
        out.DateTime = TimeHelper::Now();
        if (ChatPresenter::Instance()) ChatPresenter::Instance()->OnSessionMessage(out.SessionId, out, 1);
    }
};

BenchImCtrl& Im() { return *ModuleSingleton<BenchImCtrl>::s_instance; }

std::int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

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
        std::filesystem::copy(std::string(KX_SOURCE_DIR "/res/icon"), w->env->dir / "App/res/icon",
                              std::filesystem::copy_options::recursive);
        RegisterModuleOf<IConfig, CConfig>();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ICtrl_Im, BenchImCtrl>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        w->env->LoadModules<AppEnvironment::Threads::None>();
        ModuleSingleton<ScriptedUserSession>::s_instance->SignIn();
        GetUserFolders().bareJid = kMe;
        Poco::LocalDateTime first = TimeHelper::Now() - Poco::Timespan(kStoredMessages / 60 / 24 + 2, 0, 0, 0, 0);
        for (int i = 0; i < kStoredMessages; ++i) {
            ImMsg m;
            m.Id = StringHelper::Utf8ToCString(("m" + std::to_string(i)).c_str());
            m.From = i % 3 ? CString(kBig) : CString(kMe);
            m.To = i % 3 ? CString(kMe) : CString(kBig);
            m.SessionId = kBig;
            m.DateTime = first + Poco::Timespan(0, 0, i, 0, 0);
            m.CItems = {{{u"Type", u"Text"}, {u"Text", StringHelper::Utf8ToCString(("message " + std::to_string(i) + " 你好").c_str())}}};
            Im().stored.push_back(m);
        }
        GetUserConfig()->SetPath(StringHelper::Utf8ToCString(std::string(w->env->dir / "user.ini").c_str()));
        UIApplication::GetInstance()->Init();
        RegisterView<IChatView, ChatFrame>();
        kxbench::AtRunEnd([w] {
            if (ChatPresenter::Instance()) ChatPresenter::Instance()->CloseAllSessions();
            RunUntil([] { return ChatFrame::Instance() == nullptr; });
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

CString Id(int i) { return StringHelper::Utf8ToCString(("user" + std::to_string(i) + "@kx.test").c_str()); }

// Opens the conversation and waits until the chat window has drawn since: the seconds it took, or -1.
double OpenDrawn(const CString& id) {
    ChatFrame* before = ChatFrame::Instance();
    const int painted = before ? before->GetPaintCount() : 0;
    bool drawn = false;
    const double s = kxbench::Seconds([&] {
        ChatPresenter::OpenChatSession(id);
        drawn = RunUntil([&] {
            ChatFrame* f = ChatFrame::Instance();
            return f && f->GetPaintCount() > (f == before ? painted : 0);
        });
    });
    return drawn ? s : -1;
}

void CloseChat() {
    if (ChatPresenter::Instance()) ChatPresenter::Instance()->CloseAllSessions();
    RunUntil([] { return ChatFrame::Instance() == nullptr; });
}

const RECT kReferenceRect{100, 100, 1072, 692};  // the chat window's size

// The bare window made and first drawn: the seconds it took, or -1.
double ReferenceShownDrawn(std::unique_ptr<TextViewReference>& ref, std::unique_ptr<PaintClock>& clock, int n) {
    const SStringW title = StringHelper::Utf8ToCString(("reference " + std::to_string(n)).c_str());
    bool drawn = false;
    const double s = kxbench::Seconds([&] {
        ref = std::make_unique<TextViewReference>(kReferenceRect, title, u"鲍勃", u"Noto Sans CJK SC", 14);
        clock = std::make_unique<PaintClock>(title);
        drawn = clock->Attached() && RunUntil([&] { return clock->Frames() > 0; });
    });
    return drawn ? s : -1;
}

double ReferenceRedrawn(TextViewReference& ref, PaintClock& clock) {
    const int frames = clock.Frames();
    bool drawn = false;
    const double s = kxbench::Seconds([&] {
        ref.Redraw();
        drawn = RunUntil([&] { return clock.Frames() > frames; });
    });
    return drawn ? s : -1;
}

void BM_ChatWindowOpenToFirstDrawnCold(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb or GTK did not start");
        return;
    }
    bool ok = true;
    int n = 0;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            const double s = OpenDrawn(Id(0));
            CloseChat();
            ok = ok && s >= 0;
            return s;
        },
        [&]() -> double {
            std::unique_ptr<TextViewReference> ref;
            std::unique_ptr<PaintClock> clock;
            const double s = ReferenceShownDrawn(ref, clock, ++n);
            clock.reset();
            ref.reset();
            RunUntil([] { return false; });  // nothing: lets the window go (bounded by the first check)
            ok = ok && s >= 0;
            return s;
        });
    if (!ok) state.SkipWithError("a window was not drawn");
}
BENCHMARK(BM_ChatWindowOpenToFirstDrawnCold)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_ChatWindowOpenToNewTabDrawnWarm(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb or GTK did not start");
        return;
    }
    std::unique_ptr<TextViewReference> ref;
    std::unique_ptr<PaintClock> clock;
    if (OpenDrawn(Id(0)) < 0 || ReferenceShownDrawn(ref, clock, 1000) < 0) {
        state.SkipWithError("a window was not drawn");
        return;
    }
    bool ok = true;
    int next = 1;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            const double s = OpenDrawn(Id(next++));
            ok = ok && s >= 0;
            return s;
        },
        [&]() -> double {
            const double s = ReferenceRedrawn(*ref, *clock);
            ok = ok && s >= 0;
            return s;
        });
    CloseChat();
    if (!ok) state.SkipWithError("a window was not drawn");
}
BENCHMARK(BM_ChatWindowOpenToNewTabDrawnWarm)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_ChatWindowUiGapWhile20ConversationsOpen(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb or GTK did not start");
        return;
    }
    std::unique_ptr<TextViewReference> ref;
    std::unique_ptr<PaintClock> clock;
    if (ReferenceShownDrawn(ref, clock, 2000) < 0) {
        state.SkipWithError("the reference was not drawn");
        return;
    }
    double gap = 0, referenceGap = 0;
    bool ok = true;
    for (auto _ : state) {
        {
            kxbench::GapWatch watch;
            for (int i = 0; i < kOpens; ++i) ok = OpenDrawn(Id(100 + i)) >= 0 && ok;
            gap = std::max(gap, watch.longestMs);
        }
        CloseChat();
        {
            kxbench::GapWatch watch;
            for (int i = 0; i < kOpens; ++i) ok = ReferenceRedrawn(*ref, *clock) >= 0 && ok;
            referenceGap = std::max(referenceGap, watch.longestMs);
        }
    }
    state.counters["ui_gap_ms"] = gap;
    state.counters["reference_gap_ms"] = referenceGap;
    state.counters["ratio"] = referenceGap > 0 ? gap / referenceGap : 0;
    if (!ok) state.SkipWithError("a window was not drawn");
}
BENCHMARK(BM_ChatWindowUiGapWhile20ConversationsOpen)->Iterations(3)->Unit(benchmark::kMillisecond);

// kBig opened (cold: no window) to its last page drawn, against reading that page from the same list.
void BM_ChatConversationOf10000OpenToLastPageDrawn(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb or GTK did not start");
        return;
    }
    bool ok = true;
    std::size_t read = 0;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            const double s = OpenDrawn(kBig);
            ChatView* view = ChatFrame::Instance() ? ChatFrame::Instance()->FindSessionView(kBig) : nullptr;
            ok = ok && s >= 0 && view && view->RecordEdit() && view->RecordEdit()->GetContentCount() > 0;
            CloseChat();
            return s;
        },
        [&]() -> double {
            return kxbench::Seconds([&] {
                read += BenchImCtrl::Page(Im().stored, TimeHelper::Now(), ChatIm::kFirstHistory, true).size();
                read += BenchImCtrl::Page(Im().stored, TimeHelper::Now(), -1, false).size();
            });
        });
    benchmark::DoNotOptimize(read);
    if (!ok) state.SkipWithError("the page was not drawn");
}
BENCHMARK(BM_ChatConversationOf10000OpenToLastPageDrawn)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Enter in the input of an open conversation to the sent message drawn in its history, against the bare
// window redrawn.
void BM_ChatEnterToMessageDrawn(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb or GTK did not start");
        return;
    }
    std::unique_ptr<TextViewReference> ref;
    std::unique_ptr<PaintClock> clock;
    if (OpenDrawn(kBig) < 0 || ReferenceShownDrawn(ref, clock, 3000) < 0) {
        state.SkipWithError("a window was not drawn");
        return;
    }
    ChatView* view = ChatFrame::Instance()->FindSessionView(kBig);
    SImRichEdit* input = view ? view->InputEdit() : nullptr;
    if (!input) {
        state.SkipWithError("no input");
        return;
    }
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            view->InsertEdit({{{u"Type", u"Text"}, {u"Text", u"hello 你好 🎉"}}});
            const int sent = Im().sent;
            const UINT blocks = view->RecordEdit()->GetContentCount();
            ChatFrame* frame = ChatFrame::Instance();
            const int painted = frame->GetPaintCount();
            bool drawn = false;
            const double s = kxbench::Seconds([&] {
                EventKeyDown key(input);
                key.nChar = VK_RETURN;
                input->FireEvent(key);
                drawn = RunUntil([&] { return frame->GetPaintCount() > painted; });
            });
            ok = ok && drawn && Im().sent == sent + 1 && view->RecordEdit()->GetContentCount() > blocks;
            return s;
        },
        [&]() -> double { return ReferenceRedrawn(*ref, *clock); });
    CloseChat();
    if (!ok) state.SkipWithError("the message was not drawn");
}
BENCHMARK(BM_ChatEnterToMessageDrawn)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The resident memory that each of 10 more open tabs adds (each with its page drawn), against each of 10
// more bare windows.
void BM_ChatResidentMemoryPerTab(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb or GTK did not start");
        return;
    }
    double perTab = 0, perWindow = 0;
    bool ok = true;
    for (auto _ : state) {
        ok = OpenDrawn(kBig) >= 0 && ok;
        const std::int64_t before = ResidentBytes();
        for (int i = 0; i < 10; ++i) ok = OpenDrawn(Id(300 + i)) >= 0 && ok;
        // half a second for what the opens left to do (pictures, the tabs' read marks)
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        RunUntil([settle] { return std::chrono::steady_clock::now() >= settle; });
        perTab = static_cast<double>(ResidentBytes() - before) / 10;
        CloseChat();
        std::vector<std::unique_ptr<TextViewReference>> refs(10);
        std::vector<std::unique_ptr<PaintClock>> clocks(10);
        const std::int64_t refBefore = ResidentBytes();
        for (int i = 0; i < 10; ++i) ok = ReferenceShownDrawn(refs[i], clocks[i], 4000 + i) >= 0 && ok;
        perWindow = static_cast<double>(ResidentBytes() - refBefore) / 10;
        clocks.clear();
        refs.clear();
    }
    state.counters["tab_mib"] = perTab / 1048576;
    state.counters["reference_window_mib"] = perWindow / 1048576;
    state.counters["ratio"] = perWindow > 0 ? perTab / perWindow : 0;
    if (!ok) state.SkipWithError("a window was not drawn");
}
BENCHMARK(BM_ChatResidentMemoryPerTab)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
