#pragma once
// Windows reachable from other processes of the same user (the window part of this layer only): each
// process that published a window serves one Unix socket, "<pid>.sock" in the user's runtime folder
// "kestrix-windows", which lists its published windows and delivers WM_COPYDATA to them. Another
// process finds them by title and class and holds a proxy handle per remote window.
//
// Every wait is bounded: a connection has kConnectTimeoutMs to be taken and an answer its own time;
// the listener serves its peers side by side (a silent or slow one holds only its own connection, for
// kServeTimeoutMs), and hands WM_COPYDATA to the window's thread as SendMessageTimeoutW does, so a busy
// or hung window thread delays no list and no other process. A process that is there but does not
// answer in time is told apart from none: the caller can say so instead of starting anew.
#include <string>
#include <vector>

#include "platform/win32/SanitizerSlowdown.h"
#include "platform/win32/Win32Types.h"

namespace win32::remote {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kServeTimeoutMs = 2000;  // a peer's time to send its request
// SendMessageW's bound on the hand-over of WM_COPYDATA to another process's window (longer in sanitized
// builds, whose window threads run slower).
constexpr DWORD kHandOverTimeoutMs = 10000 * kSanitizerSlowdown;

// Serving side. Publish starts the process's listener when it is the first; false when no socket
// could be had. Withdraw is harmless for a window never published; the listener ends with the last.
bool Publish(HWND hwnd);
void Withdraw(HWND hwnd);
// WM_COPYDATA of other processes waiting now for the window threads of this one.
int HandOversWaiting();

// Asking side. Find asks every other process of the user (oldest first) and gives a proxy handle of the
// first window that matches (null arguments match anything); null with ERROR_TIMEOUT when none matched
// and a process that is there did not answer in time, else null with ERROR_FILE_NOT_FOUND.
HWND Find(const char16_t* className, const char16_t* title);
std::vector<HWND> Enumerate();
bool IsProxy(HWND hwnd);
// The title the proxy was found with.
bool Title(HWND proxy, std::u16string& title);
// WM_COPYDATA (lParam a COPYDATASTRUCT of at most kMaxCopyDataBytes) reaches the remote window and its
// result comes back, when the window's thread takes it within `timeoutMs` (up to a minute): *delivered
// set. Otherwise 0 with ERROR_TIMEOUT (the process is there but its window's thread did not take it, or
// it did not answer), or ERROR_INVALID_WINDOW_HANDLE (no such window), or ERROR_ACCESS_DENIED (any other
// message or a bad COPYDATASTRUCT).
LRESULT Send(HWND proxy, UINT msg, WPARAM wParam, LPARAM lParam, DWORD timeoutMs, bool* delivered);

}  // namespace win32::remote
