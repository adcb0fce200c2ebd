// The chat window's figures on an Xvfb of the run's own, against GTK's own toplevel window (a text view in
// a scrolled window) doing the nearest job in the same run: OpenChatSession to the chat window first
// drawn (cold: no presenter, no window) against the bare window made, shown and first drawn; a further
// OpenChatSession to its new tab drawn (warm) against the bare window asked to draw again and drawn; and
// the UI thread's longest gap while 20 conversations are opened one after the other, each drawn before
// the next, against the longest gap while the bare window is drawn 20 times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Module/Service/Config.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Chat/IChatView.h"
#include "UI/UIApplication.h"
#include "View/ChatView/ChatFrame.h"
#include "base/IniSettings.h"
#include "base/StringHelper.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiGapWatch.h"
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

SMessageLoop* g_waiting = nullptr;
std::function<bool()>* g_done = nullptr;

void Check(HWND, UINT, UINT_PTR, DWORD) {
    if (g_waiting && g_done && (*g_done)()) g_waiting->Quit();
}

// Runs the UI thread's loop until `done` (looked at every millisecond) or the time is up.
bool RunUntil(std::function<bool()> done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    std::function<bool()> bounded = [&] { return done() || std::chrono::steady_clock::now() >= end; };
    if (bounded()) return done();
    SMessageLoop loop;
    g_waiting = &loop;
    g_done = &bounded;
    UINT_PTR timer = SetTimer(nullptr, 0, 1, &Check);
    loop.Run();
    KillTimer(nullptr, timer);
    g_waiting = nullptr;
    g_done = nullptr;
    return done();
}


struct World {
    bool ok = false;
    std::unique_ptr<AppEnvironment> env;
};

World* Setup() {
    static World* world = [] {
        auto* w = new World;
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        auto* xvfb = new kxtest::XvfbDisplay("1280x900x24");
        kxbench::AtRunEnd([xvfb] { delete xvfb; });
        if (!xvfb->Ok()) return w;
        IWindowSystem* gtk = CreateGtkWindowSystem().release();
        if (!gtk) return w;
        SetWindowSystemForTesting(gtk);
        w->env = std::make_unique<AppEnvironment>();
        std::filesystem::create_directories(w->env->dir / "App/res");
        std::filesystem::copy(std::string(KX_SOURCE_DIR "/res/icon"), w->env->dir / "App/res/icon",
                              std::filesystem::copy_options::recursive);
        RegisterModuleOf<IConfig, CConfig>();
        w->env->LoadModules<AppEnvironment::Threads::None>();
        GetUserConfig()->SetPath(StringHelper::Utf8ToCString(std::string(w->env->dir / "user.ini").c_str()));
        UIApplication::GetInstance()->Init();
        RegisterView<IChatView, ChatFrame>();
        kxbench::AtRunEnd([w, gtk] {
            if (ChatPresenter::Instance()) ChatPresenter::Instance()->CloseAllSessions();
            RunUntil([] { return ChatFrame::Instance() == nullptr; });
            ViewRegistry::Instance().Reset();
            UIApplication::GetInstance()->Uninit();
            UIApplication::DestroyInstance();
            SetWindowSystemForTesting(nullptr);
            delete gtk;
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

}  // namespace
