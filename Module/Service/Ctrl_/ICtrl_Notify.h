#pragma once
// Per-conversation notification types: a conversation is muted, follows the user's default type, or has
// a type of its own. Windows ask for a conversation's effective type and treat 0 as muted.
// User-interface thread only: every operation is called there and every signal is emitted there.
#include "base/CString.h"
#include "base/Signal.h"

class ICtrl_Notify {
public:
    static constexpr int kMuted = 0;
    static constexpr int kFollowDefault = 1;  // stored as it is; read as the default type
    static constexpr int kBuiltInDefault = 2;

    // The user's default type changed (the new type).
    Signal<int> DefaultTypeChanged;
    // A conversation's type was stored: the conversation id and its effective type.
    Signal<const CString&, int> TypeChanged;

    // Keeps the type in the user's settings; nothing when it is the default already.
    virtual void SetDefaultType(int type) = 0;
    virtual int GetDefaultType() = 0;
    // Stores the conversation's type; once the store has written it the type applies and TypeChanged
    // follows. Nothing when the conversation has that type already; a failed write changes nothing.
    virtual void SetType(const CString& id, int type) = 0;
    // The conversation's type; the default type when it has none or follows the default.
    virtual int GetType(const CString& id) = 0;

protected:
    virtual ~ICtrl_Notify() = default;
};
