#pragma once
// The message controller as the other modules call it: what they ask of a conversation's stored and
// unread messages. User-interface thread only.
#include <cstdint>

#include "base/CString.h"
#include "base/FastDelegate.h"

class ICtrl_Im {
public:
    // Called with the caller's value once the deletion has run.
    using DoneFn = fastdelegate::FastDelegate<void(std::intptr_t userData)>;

    // Marks the conversation's cached unread messages read (byIds: only those read one by one).
    virtual void ReadSessionMsgs(const CString& sessionId, bool byIds) = 0;
    // Deletes a stored message of the conversation, or with an empty msgId its whole stored history, on
    // the stores' thread; then done(userData) on this thread when done is set.
    virtual void DelMsg(const CString& sessionId, const CString& msgId, DoneFn done, std::intptr_t userData) = 0;

protected:
    virtual ~ICtrl_Im() = default;
};
