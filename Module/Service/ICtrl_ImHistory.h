#pragma once
// What other modules ask of the message controller: a conversation's unread messages marked read and its
// stored messages deleted. The message controller (Module/Service/Ctrl_/ICtrl_Im.h) is registered under
// this interface too. User-interface thread only.
#include "base/CString.h"
#include "base/FastDelegate.h"

class ICtrl_ImHistory {
public:
    // Called with the caller's value once the work has run.
    using DoneFn = fastdelegate::FastDelegate<void(int userData)>;

    // Marks the conversation's cached unread messages read (byIds: only those read one by one).
    virtual void ReadSessionMsgs(const CString& sessionId, bool byIds) = 0;
    // Deletes a stored message of the conversation, or with an empty msgId its whole stored history, on
    // the stores' thread; then done(userData) on this thread when done is set.
    virtual void DelMsg(const CString& sessionId, const CString& msgId, DoneFn done, int userData) = 0;

protected:
    virtual ~ICtrl_ImHistory() = default;
};
