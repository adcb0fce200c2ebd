#pragma once
// The newest unconfirmed urgent notice: loaded after each login and reconnection, replaced by newer
// pushes, removed when it is confirmed, forgotten at logout. Windows read it when NoticesLoaded or
// NoticeArrived comes, confirm it, and close it on NoticeConfirmed.
// User-interface thread only: every operation is called there and every signal is emitted there.
#include "Module/Notice/UrgentNotice.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class INoticeCtrl {
public:
    using ReplyFn = CallbackMap::Callback;

    // The notices were read after a login or reconnection.
    Signal<> NoticesLoaded;
    // A newer notice was pushed and is now the stored one.
    Signal<const UrgentNotice&> NoticeArrived;
    // The server said the notice of this id was confirmed, whether or not it was stored here.
    Signal<const CString&> NoticeConfirmed;

    // Copies the stored notice into `out`: true when there is one with a creation time. Otherwise `out`
    // is an empty notice (no time) and the answer false.
    virtual bool GetUrgentNotice(UrgentNotice& out) = 0;
    // Forgets the stored notice of that id, if any.
    virtual void RemoveUrgentNotice(const CString& noticeId) = 0;
    // Confirms the notice to the server (INoticeProto::CheckUrgentNotice); the notice stays stored until
    // the server's confirmation push or the logout.
    virtual void CheckUrgentNotice(const CString& noticeId, ReplyFn completion, AsyContext* context) = 0;

protected:
    virtual ~INoticeCtrl() = default;
};
