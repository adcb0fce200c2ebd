#pragma once
// The system message box. The Linux backend has no window to show: it writes the caption and text to
// standard error and answers with the box's first button (IDOK for MB_OK). It is safe to call from a
// signal handler (no allocation, no locks) when no hook is set; tests set a hook to see and answer it.
#include "platform/win32/Win32Types.h"

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;

constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type);

namespace win32 {
using MessageBoxHook = int (*)(HWND owner, const char16_t* text, const char16_t* caption, UINT type);
// Replaces the backend (null restores it); returns the previous hook.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);
}  // namespace win32
