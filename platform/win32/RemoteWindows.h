#pragma once
// Windows reachable from other processes of the same user (the window part of this layer only): each
// process that published a window serves one Unix socket, "<pid>.sock" in the user's runtime folder
// "kestrix-windows", which lists its published windows and delivers WM_COPYDATA to them. Another
// process finds them by title and class and holds a proxy handle per remote window.
#include <string>
#include <vector>

#include "platform/win32/Win32Types.h"

namespace win32::remote {

// Serving side. Publish starts the process's listener when it is the first; false when no socket
// could be had. Withdraw is harmless for a window never published; the listener ends with the last.
bool Publish(HWND hwnd);
void Withdraw(HWND hwnd);

// Asking side. Find asks every other process of the user (oldest first) and gives a proxy handle of the
// first window that matches (null arguments match anything), or null.
HWND Find(const char16_t* className, const char16_t* title);
std::vector<HWND> Enumerate();
bool IsProxy(HWND hwnd);
// The title the proxy was found with.
bool Title(HWND proxy, std::u16string& title);
// WM_COPYDATA (lParam a COPYDATASTRUCT of at most kMaxCopyDataBytes) reaches the remote window and its
// result comes back; 0 for any other message, a refused or lost connection, or no answer within 5 s.
LRESULT Send(HWND proxy, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace win32::remote
