#pragma once
// The urgent notices' requests and pushes (namespace "xq:x:notice" of the message service).
// User-interface thread only: requests are made there, completions and signals come there.
#include "Module/Notice/UrgentNotice.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class INoticeProto {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller's context, reply*); the context is deleted after it

    // The message service pushed a new notice.
    Signal<const UrgentNotice&> NoticePushed;
    // The message service pushed that a notice was confirmed (on any of the user's devices): its id.
    Signal<const CString&> NoticeConfirmed;

    // The user's unconfirmed notices, newest first; the completion gets an UrgentNoticeList*.
    virtual void GetUrgentNotices(ReplyFn completion, AsyContext* context) = 0;
    // Confirms a notice; the completion gets an int* code (0 success, -1 failure).
    virtual void CheckUrgentNotice(const CString& noticeId, ReplyFn completion, AsyContext* context) = 0;

protected:
    virtual ~INoticeProto() = default;
};
