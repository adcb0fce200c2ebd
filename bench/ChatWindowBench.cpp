// The chat window's figures on an Xvfb of the run's own, against GTK's own toplevel window (a text view in
// a scrolled window) doing the nearest job in the same run: OpenChatSession to the chat window first
// drawn (cold: no presenter, no window) against the bare window made, shown and first drawn; a further
// OpenChatSession to its new tab drawn (warm) against the bare window asked to draw again and drawn; and
// the UI thread's longest gap while 20 conversations are opened one after the other, each drawn before
// the next, against the longest gap while the bare window is drawn 20 times. The conversation's road:
// a conversation of 10,000 stored messages opened to its last page drawn, against the read of that page
// alone from the same message list (the benchmark's message controller keeps the messages in memory);
// Enter in the input to the sent message drawn in the history, against the bare window redrawn; the
// resident memory that each of 10 more open tabs adds, against each of 10 more bare windows; and a history
// of 100 mixed messages with emoji scrolled from its end to its top a wheel notch at a time, each step to
// its frame drawn: the longest and the median frame, against the bare window holding the same texts
// (its emoji drawn by the font) scrolled by the same steps. A file card's update from its transfer's
// progress signal (the message controller's change) to the card drawn, against a text message's block
// of the same history redrawn; a picture's double click in the history to the image viewer drawn, against
// the viewer opened on the same picture directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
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
#include "Presenter/Image/ImagePresenter.h"
#include "UI/UIApplication.h"
#include "View/ChatView/ChatFrame.h"
#include "View/ChatView/ChatView.h"
#include "View/ExtendedControls/imre/RichEditFileOle.h"
#include "View/ExtendedControls/imre/RichEditImageOle.h"
#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "View/ImageView/ImageView.h"
#include "base/IniSettings.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "bench/GtkOnXvfb.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/UiGapWatch.h"
#include "bench/UiLoop.h"
#include "platform/soui/Controls.h"
#include "platform/soui/MessageLoop.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/testing/TextViewReference.h"
#include "platform/win32/Window.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/GifBytes.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using namespace SOUI;

constexpr int kTimeoutMs = 20000;
constexpr int kOpens = 20;

bool RunUntil(const std::function<bool()>& done) { return kxbench::RunUntil(done, kTimeoutMs); }


constexpr int kStoredMessages = 10000;
constexpr const char16_t* kBig = u"big@kx.test";
constexpr const char16_t* kMe = u"me@kx.test";
// the conversation of the scrolling figure
constexpr const char16_t* kMixed = u"mixed@kx.test";
constexpr int kMixedCount = 100;

// The message controller of the run: the conversation kBig holds kStoredMessages messages, one a minute,
// read as the store reads them (a page before a time, newest first; or all from a time on); a sent
// message is handed to the chat window as the main window hands it.
class BenchImCtrl : public RecordingImFilesCtrl {
public:
    std::vector<ImMsg> stored;
    int sent = 0;
    int mixedReads = 0;  // pages of kMixed read (the presenter reads the unread ones, then those before)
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
        if (id == kMixed) ++mixedReads;
        std::vector<ImMsg> page = id == kBig ? Page(stored, time, limit, before) : std::vector<ImMsg>();
        done(context, page);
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
        RegisterView<IImageView, ImageView>();
        kxbench::AtRunEnd([w] {
            if (ChatPresenter::Instance()) ChatPresenter::Instance()->CloseAllSessions();
            RunUntil([] { return ChatFrame::Instance() == nullptr; });
            ImagePresenter::DestroyInstance();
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

// 100 mixed messages: short and long lines of Chinese and English, emoji within the text and alone, some
// sent; the same as plain text for the reference, each message's name line and text on lines of their own.

std::vector<ChatItem> MixedItems(std::u16string& plain) {
    struct Emoji {
        const char* code;
        const char16_t* text;
    };
    static const Emoji kEmoji[] = {{"1F600", u"😀"}, {"1F389", u"🎉"}, {"1F44D", u"👍"},
                                   {"2764", u"❤"},   {"1F602", u"😂"}, {"1F914", u"🤔"}};
    static const char* const kWords[] = {"会议改到下午三点", "the build is green again", "请看一下附件里的报告",
                                         "lunch at noon?", "我们明天再讨论这个问题吧", "sounds good to me"};
    std::vector<ChatItem> items;
    const Poco::LocalDateTime first = TimeHelper::Now() - Poco::Timespan(0, 2, 0, 0, 0);
    for (int i = 0; i < kMixedCount; ++i) {
        ChatItem item;
        item.msgId = StringHelper::Utf8ToCString(("x" + std::to_string(i)).c_str());
        item.label = u"鲍勃";
        item.isReceived = i % 3 ? 1 : 0;
        item.dateTime = first + Poco::Timespan(0, 0, i, 0, 0);
        const std::string code = kEmoji[i % 6].code;
        const std::string path = KX_BINARY_DIR "/res/smiley/emoji/U+" + code + ".png";
        const CString emojiText = kEmoji[i % 6].text;
        const ImItem emoji{{u"Type", u"Smiley"}, {u"SmileyType", u"EmojiSmiley"}, {u"Path", StringHelper::Utf8ToCString(path.c_str())},
                           {u"UserData", StringHelper::Utf8ToCString(("emoji-" + code).c_str())}, {u"Text", emojiText}};
        std::string text;
        for (int w = 0; w <= (i % 7 == 0 ? 8 : i % 3); ++w) text += std::string(w ? " " : "") + kWords[(i + w) % 6];
        const CString words = StringHelper::Utf8ToCString(text.c_str());
        if (i % 10 == 5) {
            item.items = {emoji};  // an emoji alone
        } else {
            item.items = {{{u"Type", u"Text"}, {u"Text", words}}, emoji};
            if (i % 2) item.items.push_back({{u"Type", u"Text"}, {u"Text", u" ok"}});
        }
        plain += u"鲍勃\n";
        for (const ImItem& part : item.items) plain += std::u16string(part.GetField(u"Text").View());
        plain += u"\n";
        items.push_back(std::move(item));
    }
    return items;
}

// One step to the next frame drawn (`frames` counts them): its time and the UI thread's own processor time
// in it, in ms; false when it was not drawn.
struct Step {
    double wallMs = 0, cpuMs = 0;
};
bool StepToFrame(const std::function<bool()>& step, const std::function<int()>& frames, Step& out) {
    const int before = frames();
    bool drawn = false;
    const double cpu = kxbench::GapWatch::ThreadCpuMs();
    out.wallMs = kxbench::Seconds([&] {
        if (!step()) return;
        drawn = RunUntil([&] { return frames() > before; });
    }) * 1000;
    out.cpuMs = kxbench::GapWatch::ThreadCpuMs() - cpu;
    return drawn;
}

void BM_ChatScrollHundredMixedMessagesLongestFrame(benchmark::State& state) {
    World* w = Setup();
    if (!w->ok) {
        state.SkipWithError("Xvfb or GTK did not start");
        return;
    }
    std::u16string plain;
    const std::vector<ChatItem> items = MixedItems(plain);
    std::unique_ptr<TextViewReference> ref;
    std::unique_ptr<PaintClock> clock;
    if (OpenDrawn(kMixed) < 0) {
        state.SkipWithError("the chat window was not drawn");
        return;
    }
    ChatFrame* frame = ChatFrame::Instance();
    ChatView* view = frame->FindSessionView(kMixed);
    SImRichEdit* history = view ? view->RecordEdit() : nullptr;
    if (!history) {
        state.SkipWithError("no history");
        return;
    }
    // the conversation's own (empty) pages come in first, read again as its tab settles: until no more
    // has been read for a second; then the 100, whose emoji pictures load on a worker: a second for them
    auto pause = [] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        RunUntil([until] { return std::chrono::steady_clock::now() >= until; });
    };
    for (int reads = -1, guard = 0; reads != Im().mixedReads && guard < 20; ++guard) {
        reads = Im().mixedReads;
        pause();
    }
    ChatMessagePage page;
    page.id = kMixed;
    page.current = items;
    page.moreHistory = 1;
    frame->ShowMessages(page);
    pause();
    if (static_cast<int>(history->GetContentCount()) < kMixedCount * 9 / 10) {  // the view keeps 100 blocks
        state.SkipWithError("the messages were not shown");
        return;
    }
    {
        const SStringW title = u"reference scroll";
        ref = std::make_unique<TextViewReference>(kReferenceRect, title, SStringW(plain), u"Noto Sans CJK SC", 14);
        clock = std::make_unique<PaintClock>(title);
        if (!clock->Attached() || !RunUntil([&] { return clock->Frames() > 0; })) {
            state.SkipWithError("the reference was not drawn");
            return;
        }
    }
    const RECT box = history->GetClientRect();
    const POINT centre{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    bool ok = true;
    for (auto _ : state) {
        history->ScrollToBottom();
        ref->ScrollToEnd();
        kxbench::RunUntil([] { return false; }, 300);  // both drawn at their ends
        Step step;
        for (int guard = 0; guard < 1000 && history->GetScrollInfo().pos > 0; ++guard) {
            const bool drawn = StepToFrame([&] { return history->OnMouseWheel(0, WHEEL_DELTA, centre); },
                                           [&] { return frame->GetPaintCount(); }, step);
            ok = ok && drawn;
            ours.push_back(step.wallMs);
            oursCpu.push_back(step.cpuMs);
        }
        for (int guard = 0; guard < 1000; ++guard) {
            bool moved = true;
            const bool drawn = StepToFrame([&] { return moved = ref->ScrollBy(-ScaleValue(history->GetScrollSpeed(), 100)); },
                                           [&] { return clock->Frames(); }, step);
            if (!moved) break;
            ok = ok && drawn;
            theirs.push_back(step.wallMs);
            theirsCpu.push_back(step.cpuMs);
        }
    }
    auto longest = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    // a step's time holds the wait for the window's next frame (60 a second); its processor time is the work
    state.counters["steps"] = static_cast<double>(ours.size());
    state.counters["longest_frame_ms"] = longest(ours);
    state.counters["median_frame_ms"] = median(ours);
    state.counters["longest_frame_cpu_ms"] = longest(oursCpu);
    state.counters["median_frame_cpu_ms"] = median(oursCpu);
    state.counters["reference_longest_ms"] = longest(theirs);
    state.counters["reference_median_ms"] = median(theirs);
    state.counters["reference_longest_cpu_ms"] = longest(theirsCpu);
    state.counters["reference_median_cpu_ms"] = median(theirsCpu);
    state.counters["ratio"] = longest(theirs) > 0 ? longest(ours) / longest(theirs) : 0;
    state.counters["ratio_cpu"] = longest(theirsCpu) > 0 ? longest(oursCpu) / longest(theirsCpu) : 0;
    state.counters["goal_ms"] = 16;
    clock.reset();
    ref.reset();
    CloseChat();
    if (!ok) state.SkipWithError("a step was not drawn");
}
BENCHMARK(BM_ChatScrollHundredMixedMessagesLongestFrame)->Iterations(3)->Unit(benchmark::kMillisecond);

// The run's world and kBig's conversation open and drawn; false, the benchmark skipped, when either is not.
bool OpenBig(benchmark::State& state) {
    if (!Setup()->ok) {
        state.SkipWithError("Xvfb or GTK did not start");
        return false;
    }
    if (OpenDrawn(kBig) < 0) {
        state.SkipWithError("the chat window was not drawn");
        return false;
    }
    return true;
}

// A message of kBig that arrives while its conversation is open, shown as the main window hands it over.
ChatView* ShowArrived(const ImMsg& message) {
    ChatPresenter::Instance()->OnSessionMessage(kBig, message, 1);
    ChatView* view = ChatFrame::Instance() ? ChatFrame::Instance()->FindSessionView(kBig) : nullptr;
    return view && view->RecordEdit() && view->RecordEdit()->FindContentById(message.Id) ? view : nullptr;
}

ImMsg ArrivedMessage(const char16_t* id, ImItem item) {
    ImMsg m;
    m.Id = id;
    m.From = kBig;
    m.To = kMe;
    m.SessionId = kBig;
    m.DateTime = TimeHelper::Now();
    m.CItems = {std::move(item)};
    return m;
}

// Into the frame's next paint: the seconds from `step` to it, or -1.
double ToNextPaint(const std::function<void()>& step) {
    ChatFrame* frame = ChatFrame::Instance();
    const int painted = frame->GetPaintCount();
    bool drawn = false;
    const double s = kxbench::Seconds([&] {
        step();
        drawn = RunUntil([&] { return frame->GetPaintCount() > painted; });
    });
    return drawn ? s : -1;
}

// A file received while its conversation is open: each step of its download's progress, as the message
// controller announces it (ImChanged, what the file controller's progress becomes), to the card drawn with
// the new bytes; against the block of a text message of the same history invalidated and drawn again.
void BM_ChatFileCardProgressToDrawn(benchmark::State& state) {
    if (!OpenBig(state)) return;
    ImFileInfo& record = Im().files[u"bench-file"];
    record.State = 3;
    record.TotalSize = 100000000;
    record.Speed = 2000000;
    const ImMsg file = ArrivedMessage(u"bench-file-message", {{u"Type", u"File"}, {u"Id", u"bench-file"}, {u"Name", u"plan.pdf"},
                                                              {u"Size", u"100000000"}});
    ChatView* view = ShowArrived(file);
    RichEditContent* block = view ? view->RecordEdit()->FindContentById(file.Id) : nullptr;
    auto* card = block ? dynamic_cast<RichEditFileOle*>(block->FindChildByName(u"FileOle")) : nullptr;
    RichEditContent* text = view ? view->RecordEdit()->GetContent(view->RecordEdit()->GetContentCount() - 3) : nullptr;
    if (!card || !text) {
        state.SkipWithError("the card or a text block is not shown");
        return;
    }
    auto* bar = card->GetOleWindow()->FindChildByName2<SProgress>(u"Progress");
    // the card in sight, drawn
    view->RecordEdit()->ScrollToBottom();
    if (!RunUntil([&] { return !card->IsDirty(); })) {
        state.SkipWithError("the card was not drawn");
        return;
    }
    bool ok = bar != nullptr;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            record.TransferSize = (record.TransferSize + 997000) % record.TotalSize;
            const int value = bar->GetValue();
            const double s = ToNextPaint([&] { Im().ImChanged.Emit(file); });
            ok = ok && s >= 0 && bar->GetValue() != value;
            return s;
        },
        [&]() -> double {
            const double s = ToNextPaint([&] { view->RecordEdit()->InvalidateRect(text->GetRect()); });
            ok = ok && s >= 0;
            return s;
        });
    state.counters["goal_ratio"] = 2;
    CloseChat();
    if (!ok) state.SkipWithError("the card did not follow the progress");
}
BENCHMARK(BM_ChatFileCardProgressToDrawn)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// A picture of the history double-clicked to the image viewer drawn (the object, the history's event,
// the message part, the viewer's presenter and window), against the viewer opened on the same picture
// directly.
void BM_ChatPictureDoubleClickToViewerDrawn(benchmark::State& state) {
    if (!OpenBig(state)) return;
    const std::filesystem::path picture = Setup()->env->dir / "bench-picture.gif";
    std::ofstream(picture, std::ios::binary) << kxtest::GifBytes(320, 240, {{"blue", 0}});
    ImFileInfo done;
    done.State = 4;
    done.Path = StringHelper::Utf8ToCString(picture.c_str());
    Im().files[u"bench-picture"] = Im().thumbnails[u"bench-picture"] = done;
    const ImMsg message = ArrivedMessage(u"bench-picture-message", {{u"Type", u"Image"}, {u"Id", u"bench-picture"}});
    ChatView* view = ShowArrived(message);
    RichEditContent* block = view ? view->RecordEdit()->FindContentById(message.Id) : nullptr;
    auto* image = block ? dynamic_cast<RichEditImageOle*>(block->FindChildById(u"bench-picture")) : nullptr;
    if (!image) {
        state.SkipWithError("the picture is not shown");
        return;
    }
    // the viewer's window made and drawn after `open`: the seconds it took, or -1; the viewer closed again
    auto viewerDrawn = [&](const std::function<void()>& open) {
        bool drawn = false;
        const double s = kxbench::Seconds([&] {
            open();
            drawn = RunUntil([&] {
                ImageView* viewer = ImageView::LastForTesting();
                return viewer && viewer->GetPaintCount() > 0;
            });
        });
        ImagePresenter::DestroyInstance();
        RunUntil([] { return ImageView::LastForTesting() == nullptr; });  // the window gone
        return drawn ? s : -1;
    };
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&]() -> double {
            const double s = viewerDrawn([&] {
                bool handled = false;
                image->ProcessMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, 0, handled);
            });
            ok = ok && s >= 0;
            return s;
        },
        [&]() -> double {
            const double s = viewerDrawn([] { ImagePresenter::GetInstance()->OpenSessionImage(kBig, u"bench-picture"); });
            ok = ok && s >= 0;
            return s;
        });
    state.counters["goal_ratio"] = 1.2;
    CloseChat();
    if (!ok) state.SkipWithError("the viewer was not drawn");
}
BENCHMARK(BM_ChatPictureDoubleClickToViewerDrawn)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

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
