#pragma once
// The message controller as the presenters see it: sending, receiving, read states and unread counts,
// the local history with its searches, and the signals that tell what happened.
//
// User-interface thread (2) only: every operation is called there and every completion and signal runs
// there. Signal arguments live only during the emission. Completions whose last argument is a caller
// context (AsyContext*) get it back and the controller deletes it right after; those with a user value
// get the value back unchanged. An empty completion asks for no answer.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "Module/Component/ImEvent.h"
#include "Module/Component/ImMsg.h"
#include "Module/Service/ICtrl_ImHistory.h"
#include "Module/Service/Proto_/IProto_Im.h"
#include "Module/Service/Storage_/IStorage_Im.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"
#include "base/Signal.h"

// What became read in one conversation: UnreadCount is what stays unread there (0 when the whole
// conversation was read, and then Ids is empty).
struct SessionReadInfo {
    CString SessionId;
    int UnreadCount = 0;
    std::vector<CString> Ids;
};

// The read detail of a sent message as a window shows it.
struct MsgReadDetailView {
    bool Shown = false;
    int UnreadCount = 0;
};

class ICtrl_Im : public ICtrl_ImHistory {
public:
    using ICtrl_ImHistory::DoneFn;
    using OneMsgFn = fastdelegate::FastDelegate<void(int userData, const ImMsg& msg)>;
    using DayCountsFn = fastdelegate::FastDelegate<void(int userData, const std::vector<MsgDayCount>& counts)>;
    using MsgsFn = fastdelegate::FastDelegate<void(AsyContext* context, const std::vector<ImMsg>& msgs)>;
    using SearchFn = ICtrl_ImHistory::SearchFn;

    // ---- signals, in the order the presenters know them
    Signal<> Reset;                                           // a login or reconnection reset the controller
    Signal<const std::vector<ImEvent>&> ImsArrived;           // a batch (synchronised, or the unread at login)
    Signal<> SyncDone;                                        // the synchronisation after a login ended
    Signal<const ImMsg&, int> ImArrived;                      // a live message; the int is its Handled flag
    Signal<const ImMsg&> ImSending;                           // handed to sending, after it was saved
    Signal<const ImSendState&> SendStateChanged;              // 2 sending, 1 failed, 0 delivered
    Signal<const std::vector<SessionReadInfo>&> MsgsRead;
    Signal<const CString&, const CString&, const CString&> UserIdentified;  // key, url, extra
    Signal<const ArchiveRef&> ImDeleted;
    Signal<const SupportAssociateBinding&> SupportAssociateChanged;
    Signal<const CString&, const CString&> RecallFailed;      // conversation, text
    Signal<const CString&, const CString&, const ImMsg&> ImRecalled;  // conversation, message id, message
    Signal<const std::vector<MsgReadDetail>&> ReadDetailChanged;
    Signal<const SupportMessagesResult&> SupportMsgs;
    Signal<const CustomMsgPush&> CustomMsgArrived;
    Signal<const ImMsg&> ImChanged;                           // a stored message changed
    Signal<const ImMsg&> ImUpdated;                           // for subscribers of ImChanged's payload; never fired
    Signal<const ImMsg&> FolderSendFailed;                    // a folder's upload could not get its address
    Signal<> StoreTooLarge;                                   // the store holds more than 499999 messages

    // ---- sending
    // Splits a composed message so that every file-like item travels alone, then completes, stores and
    // sends each part.
    virtual void SendIm(const ImMsg& msg) = 0;
    // Sends a stored message again; false when it is not stored.
    virtual bool Resend(const CString& msgId, const CString& sessionId, bool markSending) = 0;
    virtual void SendFileParts(ImMsg& msg) = 0;
    // Sends the message unless its first item is file-like (that one goes once its upload ended).
    virtual void SendToServer(const ImMsg& msg) = 0;
    // Completes, stores and sends the message as it is.
    virtual void SendImDirect(const ImMsg& msg) = 0;

    // ---- read states and unread counts
    // ReadSessionMsgs, DelMsg and SendReadReceipt: ICtrl_ImHistory.
    virtual void ApplyReadStates(const std::vector<CString>& ids) = 0;
    virtual void GetUnprocMsg(std::vector<ImMsg>& msgs) = 0;
    virtual bool GetSessionUnreadIms(const CString& sessionId, std::vector<ImMsg>& msgs) = 0;
    virtual bool GetUnreadCaches(std::vector<ImMsg>& msgs) = 0;
    virtual bool GetEarliestUnreadTime(const CString& sessionId, Poco::LocalDateTime& time) = 0;
    virtual int GetUnreadCount(const CString& sessionId) = 0;
    virtual void GetMsgReadDetail(const CString& msgId, MsgReadDetailView& detail) = 0;
    virtual void QueryArchivesById(const CString& msgId) = 0;
    virtual bool MarkMsgsRead(const CString& msgId) = 0;
    virtual void AddUnreadIm(const ImMsg& msg) = 0;

    // ---- local history, search and deletion
    virtual void ClearAllMsgs(DoneFn done, int userData) = 0;
    // The store's searches, passed through (the store answers on thread 2 and owns nothing of the context
    // after its callback: the callback does).
    virtual void SearchIm(const CString& keyword, const CString& sessionId, SearchFn done, int value, int limit,
                          AsyContext* context) = 0;
    virtual void SearchIm2(const CString& keyword, int limit, SearchFn done, AsyContext* context) = 0;
    // One page: `before` the `limit` messages older than `time` after `offset`, newest first; otherwise
    // those from `time` on, oldest first. Their file parts are completed first.
    virtual void GetLocalMsg(const CString& sessionId, const Poco::LocalDateTime& time, MsgsFn done,
                             const CString& itemType, int offset, int limit, bool before, AsyContext* context) = 0;
    virtual void SaveMsg(const ImMsg& msg, bool notify, DoneFn done, int userData) = 0;
    // A missing message is handed over empty.
    virtual void GetOneMsg(const CString& sessionId, const CString& msgId, OneMsgFn done, int userData) = 0;
    virtual void GetAllTypeMsg(const CString& sessionId, const CString& itemType, MsgsFn done, AsyContext* context) = 0;
    virtual void CountImDate(const CString& sessionId, int kind, DayCountsFn done, int userData) = 0;
    // SearchAllIm: ICtrl_ImHistory.
    virtual void SearchSessionIm(const SessionSearchQuery& query, SearchFn done, AsyContext* context) = 0;
    virtual void GetAllFileMsg(SearchFn done, AsyContext* context) = 0;

    // ---- receiving and the synchronisation time
    virtual void ReceiveIm(const ImMsg& msg) = 0;
    virtual void UpdateMsgTimestamp(const Poco::LocalDateTime& time) = 0;
    virtual void SaveMsgTimestamp(const Poco::LocalDateTime& time) = 0;

protected:
    virtual ~ICtrl_Im() = default;
};
