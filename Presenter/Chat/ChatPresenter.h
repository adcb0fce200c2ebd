#pragma once
// The chat window's presenter as other windows reach it. Until the chat window is part of the client,
// OpenChatSession only logs what it was asked; tests put a recorder in its place.
// User-interface thread only.
#include <functional>

#include "base/CString.h"

class ChatPresenter {
public:
    using OpenFn = std::function<void(const CString& sessionId, const CString& msgId)>;

    // Opens a tab for the conversation or activates its tab, handing it the message id (may be empty).
    static void OpenChatSession(const CString& sessionId, const CString& msgId);
    // An empty function puts the window back.
    static void SetOpenChatSessionForTesting(OpenFn open);
};
