#include "platform/win32/Window.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win32/Thread.h"
#include "platform/win32/WindowImpl.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/RunLoop.h"

namespace {

constexpr UINT kMsgRecord = WM_USER + 1;

// Records every message it gets, with the thread it ran on.
class RecordingWindow : public win32::WindowImpl {
public:
    struct Seen {
        UINT msg;
        WPARAM wParam;
        DWORD thread;
    };
    std::vector<Seen> seen;
    LRESULT answer = 0;

protected:
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT& result) override {
        if (msg == kMsgRecord || msg == WM_TIMER) {
            seen.push_back({msg, wParam, GetCurrentThreadId()});
            result = answer;
            return true;
        }
        return false;
    }
};

// A thread that owns one RecordingWindow and runs its loop until WM_QUIT.
struct LoopThread {
    RecordingWindow* window = nullptr;
    HANDLE thread = nullptr;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD tid = 0;

    static DWORD Run(LPVOID p) {
        auto* self = static_cast<LoopThread*>(p);
        RecordingWindow w;
        w.answer = 42;
        w.Create(GetDesktopWindow(), u"worker", WS_CHILD);
        self->window = &w;
        SetEvent(self->ready);
        win32::RunMessageLoop();
        return 7;
    }
    void Start() {
        thread = CreateThread(nullptr, 0, &LoopThread::Run, this, 0, &tid);
        WaitForSingleObject(ready, INFINITE);
    }
    void Stop() {
        PostThreadMessageW(tid, WM_QUIT, 0, 0);
        EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    }
    ~LoopThread() {
        CloseHandle(thread);
        CloseHandle(ready);
    }
};

TEST(WindowTest, PostedMessagesRunInOrderOnTheOwnerThread) {
    RecordingWindow w;
    ASSERT_TRUE(w.Create(GetDesktopWindow(), u"t", WS_CHILD));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(PostMessageW(w.m_hWnd, kMsgRecord, i, 0));
    EXPECT_EQ(win32::PumpPendingMessages(), 5);
    ASSERT_EQ(w.seen.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(w.seen[i].wParam, static_cast<WPARAM>(i));
        EXPECT_EQ(w.seen[i].thread, GetCurrentThreadId());
    }
}

TEST(WindowTest, PostsToGoneWindowsAndThreadsFail) {
    RecordingWindow w;
    HWND hwnd = w.Create(GetDesktopWindow(), u"t", WS_CHILD);
    ASSERT_TRUE(PostMessageW(hwnd, kMsgRecord, 1, 0));
    w.DestroyWindow();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessageW(hwnd, kMsgRecord, 2, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    win32::PumpPendingMessages();  // the message posted before destruction goes nowhere
    EXPECT_TRUE(w.seen.empty());

    LoopThread t;
    t.Start();
    HWND theirs = t.window->m_hWnd;
    ASSERT_TRUE(PostMessageW(theirs, kMsgRecord, 0, 0));  // known to this thread from now on
    t.Stop();
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t.thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(PostMessageW(theirs, kMsgRecord, 0, 0));
    EXPECT_FALSE(PostThreadMessageW(t.tid, kMsgRecord, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

// Messages still waiting when their window goes (or their thread ends) reach the handler of their id,
// once, on the thread that destroyed the window or ended; they are no longer in the queue.
TEST(WindowTest, WaitingMessagesOfAGoneWindowReachTheirDroppedHandler) {
    static std::vector<std::pair<WPARAM, DWORD>> dropped;
    static std::mutex droppedMutex;
    dropped.clear();
    constexpr UINT kMsgCarried = WM_USER + 2;
    win32::SetDroppedMessageHandler(kMsgCarried, [](const MSG& m) {
        std::lock_guard<std::mutex> lock(droppedMutex);
        dropped.emplace_back(m.wParam, GetCurrentThreadId());
    });
    RecordingWindow kept, gone;
    kept.Create(GetDesktopWindow(), u"kept", WS_CHILD);
    HWND hwnd = gone.Create(GetDesktopWindow(), u"gone", WS_CHILD);
    ASSERT_TRUE(PostMessageW(kept.m_hWnd, kMsgRecord, 1, 0));
    for (WPARAM i = 10; i < 13; ++i) ASSERT_TRUE(PostMessageW(hwnd, kMsgCarried, i, 0));
    ASSERT_TRUE(PostMessageW(hwnd, kMsgRecord, 2, 0));  // no handler for its id: it simply goes
    ASSERT_TRUE(PostMessageW(kept.m_hWnd, kMsgRecord, 3, 0));
    // the first message is taken, the rest are in the thread's hands when the window goes
    MSG first;
    ASSERT_TRUE(PeekMessageW(&first, nullptr, 0, 0, PM_REMOVE));
    DispatchMessageW(&first);
    gone.DestroyWindow();
    EXPECT_EQ(dropped, (std::vector<std::pair<WPARAM, DWORD>>{
                           {10, GetCurrentThreadId()}, {11, GetCurrentThreadId()}, {12, GetCurrentThreadId()}}));
    EXPECT_FALSE(PostMessageW(hwnd, kMsgCarried, 13, 0));
    EXPECT_EQ(win32::PumpPendingMessages(), 1);
    ASSERT_EQ(kept.seen.size(), 2u);
    EXPECT_EQ(kept.seen[1].wParam, 3u);
    EXPECT_EQ(dropped.size(), 3u);

    // a thread that ends, without pumping, with messages waiting for its window
    dropped.clear();
    struct Owner {
        HWND hwnd = nullptr;
        DWORD tid = 0;
        HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    } owner;
    HANDLE th = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* o = static_cast<Owner*>(p);
            WNDCLASSW wc{};
            wc.lpfnWndProc = &DefWindowProcW;
            wc.lpszClassName = u"DroppedTestOwner";
            RegisterClassW(&wc);
            o->hwnd = CreateWindowExW(0, u"DroppedTestOwner", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
            o->tid = GetCurrentThreadId();
            SetEvent(o->created);
            WaitForSingleObject(o->end, INFINITE);
            return 0;  // the window is left to the thread's end
        },
        &owner, 0, nullptr);
    WaitForSingleObject(owner.created, INFINITE);
    ASSERT_NE(owner.hwnd, nullptr);
    for (WPARAM i = 20; i < 22; ++i) ASSERT_TRUE(PostMessageW(owner.hwnd, kMsgCarried, i, 0));
    SetEvent(owner.end);
    EXPECT_EQ(WaitForSingleObject(th, 10000), WAIT_OBJECT_0);
    CloseHandle(th);
    CloseHandle(owner.created);
    CloseHandle(owner.end);
    {
        std::lock_guard<std::mutex> lock(droppedMutex);
        EXPECT_EQ(dropped, (std::vector<std::pair<WPARAM, DWORD>>{{20, owner.tid}, {21, owner.tid}}));
    }
    EXPECT_FALSE(PostMessageW(owner.hwnd, kMsgCarried, 22, 0));
    win32::SetDroppedMessageHandler(kMsgCarried, nullptr);
}

// A window procedure and the posts to a window follow changes made by any thread in between.
TEST(WindowTest, ChangesToAWindowAreSeenByTheNextMessage) {
    RecordingWindow w;
    HWND hwnd = w.Create(GetDesktopWindow(), u"t", WS_CHILD);
    ASSERT_TRUE(PostMessageW(hwnd, kMsgRecord, 1, 0));
    EXPECT_EQ(win32::PumpPendingMessages(), 1);
    // another thread cuts the window off from its object: the next message gets default processing
    HANDLE th = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            SetWindowLongPtrW(static_cast<HWND>(p), GWLP_USERDATA, 0);
            return 0;
        },
        hwnd, 0, nullptr);
    WaitForSingleObject(th, INFINITE);
    CloseHandle(th);
    ASSERT_TRUE(PostMessageW(hwnd, kMsgRecord, 2, 0));
    EXPECT_EQ(win32::PumpPendingMessages(), 1);
    ASSERT_EQ(w.seen.size(), 1u);
    // and back, from this thread
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(static_cast<win32::WindowImpl*>(&w)));
    ASSERT_TRUE(PostMessageW(hwnd, kMsgRecord, 3, 0));
    EXPECT_EQ(win32::PumpPendingMessages(), 1);
    ASSERT_EQ(w.seen.size(), 2u);
    EXPECT_EQ(w.seen[1].wParam, 3u);
}

TEST(WindowTest, QueueRefusesPostsBeyondQuota) {
    RecordingWindow w;
    w.Create(GetDesktopWindow(), u"t", WS_CHILD);
    for (std::size_t i = 0; i < kPostedMessageQuota; ++i) ASSERT_TRUE(PostMessageW(w.m_hWnd, kMsgRecord, i, 0));
    EXPECT_FALSE(PostMessageW(w.m_hWnd, kMsgRecord, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    win32::PumpPendingMessages();
    EXPECT_EQ(w.seen.size(), kPostedMessageQuota);
}

TEST(WindowTest, CrossThreadSendRunsOnOwnerAndReturnsItsResult) {
    LoopThread t;
    t.Start();
    EXPECT_EQ(SendMessageW(t.window->m_hWnd, kMsgRecord, 9, 0), 42);
    ASSERT_EQ(t.window->seen.size(), 1u);  // safe: the send has completed
    EXPECT_EQ(t.window->seen[0].thread, t.tid);
    EXPECT_NE(t.tid, GetCurrentThreadId());
    // WM_CLOSE by default destroys the window on its own thread
    HWND hwnd = t.window->m_hWnd;
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    t.Stop();
}

// Two threads that send to each other's windows at once must both get through.
class EchoWindow : public win32::WindowImpl {
public:
    HWND peer = nullptr;
    std::atomic<int> handled{0};

protected:
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT& result) override {
        if (msg != kMsgRecord) return false;
        ++handled;
        result = wParam != 0 && peer ? SendMessageW(peer, kMsgRecord, 0, 0) + 1 : 1;
        return true;
    }
};

TEST(WindowTest, NestedSendsBetweenTwoThreadsDoNotDeadlock) {
    EchoWindow mine;
    mine.Create(GetDesktopWindow(), u"mine", WS_CHILD);
    struct Ctx {
        EchoWindow* window = nullptr;
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    } ctx;
    HANDLE th = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* c = static_cast<Ctx*>(p);
            EchoWindow theirs;
            theirs.Create(GetDesktopWindow(), u"theirs", WS_CHILD);
            c->window = &theirs;
            SetEvent(c->ready);
            win32::RunMessageLoop();
            return 0;
        },
        &ctx, 0, nullptr);
    WaitForSingleObject(ctx.ready, INFINITE);
    ctx.window->peer = mine.m_hWnd;
    // theirs answers by sending back to us while we wait for it
    EXPECT_EQ(SendMessageW(ctx.window->m_hWnd, kMsgRecord, 1, 0), 2);
    EXPECT_EQ(mine.handled.load(), 1);
    PostThreadMessageW(GetWindowThreadProcessId(ctx.window->m_hWnd, nullptr), WM_QUIT, 0, 0);
    WaitForSingleObject(th, 10000);
    CloseHandle(th);
    CloseHandle(ctx.ready);
}

TEST(WindowTest, QuitEndsTheLoopAfterPostedMessages) {
    RecordingWindow w;
    w.Create(GetDesktopWindow(), u"t", WS_CHILD);
    PostQuitMessage(3);
    PostMessageW(w.m_hWnd, kMsgRecord, 1, 0);
    EXPECT_EQ(win32::RunMessageLoop(), 3);
    EXPECT_EQ(w.seen.size(), 1u);
}

TEST(WindowTest, TimersFireOnTheManualClockAndDieWithTheWindow) {
    win32::ManualTickSource clock;
    RecordingWindow w;
    w.Create(GetDesktopWindow(), u"t", WS_CHILD);
    EXPECT_EQ(SetTimer(w.m_hWnd, 5, 100, nullptr), 5u);
    EXPECT_EQ(SetTimer(w.m_hWnd, 6, 250, nullptr), 6u);
    win32::PumpPendingMessages();
    EXPECT_TRUE(w.seen.empty());
    clock.Advance(100);
    win32::PumpPendingMessages();
    ASSERT_EQ(w.seen.size(), 1u);
    EXPECT_EQ(w.seen[0].wParam, 5u);
    // missed intervals collapse into one WM_TIMER
    clock.Advance(1000);
    win32::PumpPendingMessages();
    EXPECT_EQ(w.seen.size(), 3u);
    EXPECT_TRUE(KillTimer(w.m_hWnd, 5));
    EXPECT_FALSE(KillTimer(w.m_hWnd, 5));
    clock.Advance(1000);
    win32::PumpPendingMessages();
    EXPECT_EQ(w.seen.size(), 4u);
    EXPECT_EQ(w.seen.back().wParam, 6u);
    HWND hwnd = w.m_hWnd;
    w.DestroyWindow();
    EXPECT_FALSE(KillTimer(hwnd, 6));
    clock.Advance(1000);
    EXPECT_EQ(win32::PumpPendingMessages(), 0);
}

// Posted messages and a due timer are merged by time: those posted before the timer came due (or at
// that very tick) go first, those posted after it wait behind it; posted messages keep their order.
TEST(WindowTest, ADueTimerGoesBeforeMessagesPostedAfterItCameDue) {
    struct Case {
        std::vector<int> postedAt;  // ms after SetTimer(10 ms), in order
        int pumpAt;
        const char* order;          // the posted messages by their time, T for WM_TIMER
    };
    const Case cases[] = {
        {{0, 5}, 20, "0 5 T"},
        {{10}, 20, "10 T"},
        {{11}, 11, "T 11"},
        {{5, 12, 15}, 20, "5 T 12 15"},
        {{3, 25, 26}, 30, "3 T 25 26"},  // one WM_TIMER for the missed intervals, still before the later posts
    };
    for (const Case& c : cases) {
        win32::ManualTickSource clock;
        RecordingWindow w;
        w.Create(GetDesktopWindow(), u"t", WS_CHILD);
        ASSERT_EQ(SetTimer(w.m_hWnd, 1, 10, nullptr), 1u);
        int now = 0;
        for (int at : c.postedAt) {
            clock.Advance(at - now);
            now = at;
            PostMessageW(w.m_hWnd, kMsgRecord, at, 0);
        }
        clock.Advance(c.pumpAt - now);
        win32::PumpPendingMessages();
        std::string order;
        for (const auto& s : w.seen)
            order += (order.empty() ? "" : " ") + (s.msg == WM_TIMER ? std::string("T") : std::to_string(s.wParam));
        EXPECT_EQ(order, c.order) << "pumped at " << c.pumpAt;
    }
}

// A window that posts itself a message for each it handles, until told to stop.
class StreamWindow : public win32::WindowImpl {
public:
    int handled = 0;
    bool stop = false;
    std::function<void()> onMessage;

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT& result) override {
        if (msg != kMsgRecord) return false;
        ++handled;
        if (onMessage) onMessage();
        if (!stop) PostMessageW(hwnd, kMsgRecord, 0, 0);
        result = 0;
        return true;
    }
};

// A steady stream of posted messages (each handler posts the next) does not hold a due timer back, on
// the manual clock and on the real one.
TEST(WindowTest, AStreamOfPostedMessagesDoesNotHoldBackADueTimer) {
    {
        win32::ManualTickSource clock;
        StreamWindow w;
        w.Create(GetDesktopWindow(), u"t", WS_CHILD);
        RecordingWindow timed;
        timed.Create(GetDesktopWindow(), u"timed", WS_CHILD);
        ASSERT_EQ(SetTimer(timed.m_hWnd, 1, 10, nullptr), 1u);
        w.onMessage = [&] { clock.Advance(1); };  // each message takes a millisecond
        PostMessageW(w.m_hWnd, kMsgRecord, 0, 0);
        MSG msg;
        while (timed.seen.size() < 3 && w.handled < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        ASSERT_EQ(timed.seen.size(), 3u);
        // ticks at 11, 21 and 31 ms: behind the message posted at each due time, ahead of the next
        EXPECT_EQ(w.handled, 31);
    }
    {
        // the real clock: the stream stops at the first WM_TIMER, or after 10 s when the timer never came
        StreamWindow w;
        w.Create(GetDesktopWindow(), u"t", WS_CHILD);
        const DWORD start = GetTickCount();
        bool ticked = false;
        const UINT_PTR id = SetTimer(nullptr, 0, 10, nullptr);
        ASSERT_NE(id, 0u);
        w.onMessage = [&] {
            if (GetTickCount() - start > 10000) w.stop = true;
        };
        PostMessageW(w.m_hWnd, kMsgRecord, 0, 0);
        MSG msg;
        while (!ticked && !w.stop && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_TIMER && msg.wParam == id) ticked = true;
            else DispatchMessageW(&msg);
        }
        KillTimer(nullptr, id);
        EXPECT_TRUE(ticked);
        EXPECT_FALSE(w.stop) << "the timer came only after " << w.handled << " messages";
        w.stop = true;
        win32::PumpPendingMessages();
    }
}

TEST(WindowTest, TimersOfAnotherThreadsWindowAreRefused) {
    LoopThread t;
    t.Start();
    EXPECT_EQ(SetTimer(t.window->m_hWnd, 1, 100, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DestroyWindow(t.window->m_hWnd));
    t.Stop();
}

TEST(WindowTest, RegisteredMessagesAndFindWindow) {
    UINT a = RegisterWindowMessageW(u"namepipe data comming");
    EXPECT_GE(a, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageW(u"namepipe data comming"), a);
    EXPECT_NE(RegisterWindowMessageW(u"TaskbarCreated"), a);
    RecordingWindow w;
    w.Create(GetDesktopWindow(), u"find me", WS_CHILD);
    EXPECT_EQ(FindWindowW(nullptr, u"find me"), w.m_hWnd);
    EXPECT_EQ(FindWindowW(nullptr, u"not here"), nullptr);
}

TEST(WindowTest, RunLoopUntilWaitsForAnotherThread) {
    std::atomic<bool> flag{false};
    DWORD me = GetCurrentThreadId();
    struct Args {
        std::atomic<bool>* flag;
        DWORD target;
    } args{&flag, me};
    HANDLE th = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* a = static_cast<Args*>(p);
            a->flag->store(true);
            PostThreadMessageW(a->target, WM_NULL, 0, 0);
            return 0;
        },
        &args, 0, nullptr);
    EXPECT_TRUE(win32::RunLoopUntil([&] { return flag.load(); }));
    WaitForSingleObject(th, INFINITE);
    CloseHandle(th);
}

}  // namespace

TEST(WindowTest, MsgWaitForFdReportsTheSocketQueuedMessagesAndTimeOut) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    win32::PumpPendingMessages();  // leftovers of earlier tests on this thread
    EXPECT_EQ(win32::MsgWaitForFd(p[0], 0), WAIT_TIMEOUT);
    EXPECT_EQ(win32::MsgWaitForFd(-1, 0), WAIT_TIMEOUT);
    ASSERT_EQ(::write(p[1], "x", 1), 1);
    EXPECT_EQ(win32::MsgWaitForFd(p[0], INFINITE), WAIT_OBJECT_0);
    char c;
    ASSERT_EQ(::read(p[0], &c, 1), 1);
    // a message already queued wins over the time-out, and stays queued for the loop
    PostThreadMessageW(GetCurrentThreadId(), kMsgRecord, 0, 0);
    EXPECT_EQ(win32::MsgWaitForFd(p[0], 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(win32::PumpPendingMessages(), 1);
    // a peer that hangs up counts as readable
    ::close(p[1]);
    EXPECT_EQ(win32::MsgWaitForFd(p[0], INFINITE), WAIT_OBJECT_0);
    ::close(p[0]);
}

TEST(WindowTest, MsgWaitForFdWakesForPostsSendsAndTimersOfOtherThreads) {
    win32::ManualTickSource clock;
    RecordingWindow w;
    w.Create(GetDesktopWindow(), u"waiter", WS_CHILD);
    ASSERT_EQ(SetTimer(w.m_hWnd, 9, 100, nullptr), 9u);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    struct Args {
        DWORD target;
        HWND window;
        win32::ManualTickSource* clock;
    } args{GetCurrentThreadId(), w.m_hWnd, &clock};
    HANDLE th = CreateThread(
        nullptr, 0,
        [](LPVOID v) -> DWORD {
            auto* a = static_cast<Args*>(v);
            PostMessageW(a->window, kMsgRecord, 1, 0);
            SendMessageW(a->window, kMsgRecord, 2, 0);  // returns once the waiter has served it
            a->clock->Advance(100);
            return 0;
        },
        &args, 0, nullptr);
    // The waiter sees no socket traffic, only its queue, and never waits the full bound.
    while (w.seen.size() < 3) {
        ASSERT_EQ(win32::MsgWaitForFd(p[0], 10000), WAIT_OBJECT_0 + 1);
        win32::PumpPendingMessages();
    }
    // sent messages are served before posted ones, so only the set of the first two is fixed
    EXPECT_EQ(w.seen[0].wParam + w.seen[1].wParam, 3u);
    EXPECT_EQ(w.seen[2].msg, WM_TIMER);
    EXPECT_EQ(WaitForSingleObject(th, 10000), WAIT_OBJECT_0);
    CloseHandle(th);
    ::close(p[0]);
    ::close(p[1]);
}
