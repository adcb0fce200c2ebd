#pragma once
// Clipboard formats. Windows draws registered formats and registered window messages from one table,
// so equal names give equal numbers in both.
#include "platform/win32/Window.h"

inline UINT RegisterClipboardFormatW(const char16_t* name) { return RegisterWindowMessageW(name); }
