#pragma once
// The multi-select window of a conversation's messages: opened on one message, owned by the chat window.
// Until the window is part of the client it logs what it was asked; tests put a recorder in its place.
// User-interface thread only.
#include <functional>

#include "base/CString.h"
#include "platform/win32/Win32Types.h"

class MultiSelectPresenter {
public:
    using ShowFn = std::function<void(HWND owner, const CString& sessionId, const CString& messageId)>;
    // Opens the window for the conversation with the message selected.
    static void Show(HWND owner, const CString& sessionId, const CString& messageId);
    // An empty function puts the window back.
    static void SetShowForTesting(ShowFn show);
};
