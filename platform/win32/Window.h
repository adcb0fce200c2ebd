#pragma once
// Windows as message targets: each window belongs to the thread that created it, whose message loop
// runs its window procedure. Nothing is drawn. Posted messages wait in the owner thread's queue;
// SendMessage to another thread's window blocks until that thread has handled it (while the sender
// keeps answering messages sent to itself); WM_TIMER goes before the posts made after its timer was due.
#include <string>

#include "platform/win32/Win32Types.h"

ATOM RegisterClassW(const WNDCLASSW* wc);
BOOL UnregisterClassW(const char16_t* className, HINSTANCE instance);

HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Only the owner thread may destroy a window; its timers go with it.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// The parent (owner) the window was made with; null for a top-level window.
HWND GetParent(HWND hwnd);
HWND GetDesktopWindow();
// A window of this process first (the oldest match); else one that another process of this user made
// reachable (ChangeWindowMessageFilterEx), as a handle that only carries WM_COPYDATA to it.
HWND FindWindowW(const char16_t* className, const char16_t* windowName);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
// The top-level windows of this process, then those other processes of this user made reachable;
// stops when `proc` returns FALSE.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM data);
BOOL SetWindowTextW(HWND hwnd, const char16_t* text);
// Copies the title (cut to `size` - 1 units) and returns its length.
int GetWindowTextW(HWND hwnd, char16_t* text, int size);

// The text or bytes of WM_COPYDATA (lParam points to it; it lives during the call only).
struct COPYDATASTRUCT {
    ULONG_PTR dwData = 0;
    DWORD cbData = 0;
    const void* lpData = nullptr;
};
// What WM_COPYDATA may carry between processes.
constexpr DWORD kMaxCopyDataBytes = 64 * 1024;

constexpr DWORD MSGFLT_RESET = 0;
constexpr DWORD MSGFLT_ALLOW = 1;
constexpr DWORD MSGFLT_DISALLOW = 2;
// MSGFLT_ALLOW for WM_COPYDATA lets other processes of the same user find this window by its title and
// class (FindWindowW, EnumWindows) and send it WM_COPYDATA, through a Unix socket of this process in
// the user's runtime folder (a 0700 folder of the user's own): connections of other users are refused,
// what arrives is bounded (kMaxCopyDataBytes) and reaches the window on its thread with wParam 0 and a
// COPYDATASTRUCT of its own. MSGFLT_RESET or MSGFLT_DISALLOW withdraws it; destroying the window too.
// Other messages stay within the process. `extra` must be null.
BOOL ChangeWindowMessageFilterEx(HWND hwnd, UINT message, DWORD action, void* extra);
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
UINT RegisterWindowMessageW(const char16_t* name);

inline HWND const HWND_BROADCAST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(0xFFFF));
// HWND_BROADCAST posts to every top-level window of this process.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// To another process's window (a proxy) the hand-over is bounded as SendMessageTimeoutW with
// win32::remote::kHandOverTimeoutMs.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
// As SendMessageW, but a window whose thread has not taken the message within `timeoutMs` never gets
// it: 0 and ERROR_TIMEOUT. A message taken in time is waited for to its end. Nonzero on success, with the
// window's answer in *result (when given). The flags are accepted as on Windows; the sender always keeps
// answering what is sent to it. Another process's window gets the bound for the whole hand-over.
LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result);
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// 1 for a message, 0 for WM_QUIT, -1 on error. Messages sent by other threads are handled inside.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
// Blocks until the queue holds something (messages sent by other threads are handled inside).
BOOL WaitMessage();
LRESULT DispatchMessageW(const MSG* msg);

// A window timer of the calling thread's window (or a thread timer when hwnd is null).
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

inline BOOL PostMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return PostMessageW(h, m, w, l); }
inline LRESULT SendMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return SendMessageW(h, m, w, l); }
inline BOOL GetMessage(MSG* m, HWND h, UINT a, UINT b) { return GetMessageW(m, h, a, b); }
inline BOOL PeekMessage(MSG* m, HWND h, UINT a, UINT b, UINT r) { return PeekMessageW(m, h, a, b, r); }
inline LRESULT DispatchMessage(const MSG* m) { return DispatchMessageW(m); }

namespace win32 {
// Runs the calling thread's message loop until WM_QUIT; returns its exit code.
int RunMessageLoop();
// Handles every message that is ready now (sent, posted, due timers) and returns how many it handled.
int PumpPendingMessages();
// Waits until `fd` is readable (WAIT_OBJECT_0), the calling thread has something to handle: a sent or
// posted message, the quit request or a due timer (WAIT_OBJECT_0 + 1), or the time-out passes
// (WAIT_TIMEOUT). The Linux counterpart of MsgWaitForMultipleObjects for a loop that serves a socket and
// its thread's queue; fd -1 waits for messages alone. Hang-up and errors on fd count as readable.
DWORD MsgWaitForFd(int fd, DWORD timeoutMs);
// For a loop that waits in poll() (GLib's main loop on the UI thread): true when the calling thread has
// something to handle now (a sent or posted message, the quit request, a due timer); else `waitMs` is
// the time to its next timer (-1: none, or the test clock that only moves when told).
bool HasPendingWork(int& waitMs);
// HasPendingWork for the look just before the poll: when nothing is to be handled, posts write
// QueueWakeFd() from then until the thread's next HasPendingWork (the one after the poll).
bool PrepareToPoll(int& waitMs);
// An event descriptor that becomes readable when the calling thread's queue is woken while it is
// armed by PrepareToPoll or a wait (made on first call, owned by the queue). The poller drains it when
// poll() finds it readable, before it looks at HasPendingWork again.
int QueueWakeFd();
// Called when a thread ends: its windows are destroyed and its queue removed, so posts to it fail.
void TearDownCurrentThread();

// A posted message that reaches no window procedure: its window was destroyed while it waited (the
// window's waiting messages go with it, and later posts to it fail), or its thread ended. The handler
// of the message's id is called once for it, on the thread that destroyed the window or that ended,
// with no lock held: a message that carries something to free (a task) hands it back this way. One
// handler per message id; null removes it.
using DroppedMessageHandler = void (*)(const MSG& msg);
void SetDroppedMessageHandler(UINT msg, DroppedMessageHandler handler);

// The class a window of this process was made with; false for other handles.
bool WindowClassName(HWND hwnd, std::u16string& name);
}  // namespace win32
