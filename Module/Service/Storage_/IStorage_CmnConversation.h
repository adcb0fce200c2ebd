#pragma once
// The frequent chat rooms' store. Nothing of that list is kept on disk (the controller fetches it again at
// every sign-in), so the store offers nothing: its file "CmnConv.db" (StoreFile::kCmnConv) is never opened.

class IStorage_CmnConversation {
protected:
    virtual ~IStorage_CmnConversation() = default;
};
