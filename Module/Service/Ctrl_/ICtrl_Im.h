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
#include "Module/Component/ImFileInfo.h"
#include "Module/Component/ImMsg.h"
#include "Module/Service/ICtrl_ImHistory.h"
#include "Module/Service/Proto_/IProto_Im.h"
#include "Module/Service/Storage_/IStorage_Im.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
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

// The end of a conversation's archive download.
struct ArchiveQueryEnd {
    static constexpr int kFinished = 0;
    static constexpr int kStopped = 1;  // the conversation was opened meanwhile (AddOpenSession)
    static constexpr int kFailed = 2;
    CString With;
    int Status = kFinished;
};

// How far a conversation's archive download came: Received of the server's Total.
struct ArchiveProgressInfo {
    CString With;
    int Total = 0;
    int Received = 0;
};

// Who serves an asker now; Changed is 0 when the controller knew this version of the binding already.
struct SupportAssociateResult {
    int Code = -1;
    int Changed = 0;
    CString Jid, Version;
};

// The end of a customer-service conversation's download.
struct SupportMsgsResult {
    CString SessionId;
    bool Ok = false;
};

// One text, a stored message or a shared link for several conversations.
struct TextImRequest {
    CString Text;
    std::vector<CString> Targets;
};
struct ForwardRequest {
    CString SessionId, MsgId;
    std::vector<CString> Targets;
};
struct ShareUrlRequest {
    CString Url;
    std::vector<CString> Targets;
};

class ICtrl_Im : public ICtrl_ImHistory {
public:
    using ICtrl_ImHistory::DoneFn;
    using OneMsgFn = fastdelegate::FastDelegate<void(int userData, const ImMsg& msg)>;
    using DayCountsFn = fastdelegate::FastDelegate<void(int userData, const std::vector<MsgDayCount>& counts)>;
    // The messages are the receiver's: it may move them away.
    using MsgsFn = fastdelegate::FastDelegate<void(AsyContext* context, std::vector<ImMsg>& msgs)>;
    using SearchFn = ICtrl_ImHistory::SearchFn;
    using ResultFn = fastdelegate::FastDelegate<void(AsyContext* context, int result)>;
    // (caller context, answer record*): SupportAssociateResult, UrlInfoResult.
    using ReplyFn = fastdelegate::FastDelegate<void(AsyContext* context, void* answer)>;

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
    Signal<const SupportMsgsResult&> SupportMsgs;
    Signal<const ArchiveQueryEnd&> ArchiveQueryEnded;
    Signal<const ArchiveProgressInfo&> ArchiveProgress;
    Signal<const CustomMsgPush&> CustomMsgArrived;
    Signal<const ImMsg&> ImChanged;                           // a stored message changed
    Signal<const ImMsg&> ImUpdated;                           // for subscribers of ImChanged's payload; never fired
    Signal<const ImMsg&> FolderSendFailed;                    // a folder's upload could not get its address
    Signal<> StoreTooLarge;                                   // the store holds more than 499999 messages
    // A conversation's stored messages changed beyond what the live signals told (a batch of a
    // synchronisation was stored): what shows it reads it again. Raised after the batch's writes were queued.
    Signal<const CString&> SessionReload;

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

    // Recalls one of the user's own delivered messages. The outcome comes as ImRecalled (a text is kept
    // for re-editing a while, with ImRecalled again when it is forgotten) or RecallFailed; a request
    // that gets no answer fails.
    virtual void Recall(const CString& sessionId, const CString& msgId) = 0;
    // Deletes the user's stored messages of a conversation on the server and locally; unknown ids are
    // logged and left. done(context, 0) once the deletions were handed on, -1 when an id was not stored.
    virtual void DelArchive(const CString& sessionId, const std::vector<CString>& msgIds, ResultFn done = ResultFn(),
                            AsyContext* context = nullptr) = 0;
    // Downloads a conversation's server archive page by page into the store: ArchiveProgress per page,
    // ArchiveQueryEnded at the end.
    virtual void QueryArchive(const CString& with) = 0;
    // The next archive page of the conversation is dropped and its download stopped.
    virtual void AddOpenSession(const CString& sessionId) = 0;
    // The history of a customer-service conversation ("account~customer", or an account), into the
    // store; SupportMsgs at the end.
    virtual void QuerySupportMessages(const CString& sessionId) = 0;
    // Who serves the asker now: done(context, SupportAssociateResult*).
    virtual void GetCurrentSupportAssociate(const CString& asker, ReplyFn done, AsyContext* context) = 0;
    // Adds the user's identity to a web link: UserIdentified(key, link, extra) once the server answered.
    virtual void GetUserIdentify(const CString& key, const CString& url, const CString& extra) = 0;
    virtual void SendCustomMsg(const CString& to, const CString& data) = 0;
    // One text message to each target: done(context, 0).
    virtual void SendTextIm(const TextImRequest& request, ResultFn done, AsyContext* context) = 0;
    // A copy of a stored message to each target: done(context, 0), or -1 when it is not stored.
    virtual void ForwardMsg(const ForwardRequest& request, ResultFn done, AsyContext* context) = 0;
    // A web link as a link card to each target: done(context, UrlInfoResult*) once sent.
    virtual void GetUrlInfo(const ShareUrlRequest& request, ReplyFn done, AsyContext* context) = 0;

    // The send state of a message (0 when the controller holds none for it).
    virtual int GetImSendState(const CString& msgId) = 0;
    // The text of a message recalled lately, for re-editing; empty when none.
    virtual CString GetCachedText(const CString& msgId) = 0;
    // The flag the activity list keeps for a message (1 or 2); 0 when none.
    virtual int GetSessionFlag(const CString& msgId) = 0;

    // ---- files of message items and the settings the windows read
    // The completions of the file operations get (the caller's context, a pointer to the result record
    // of the matching ImFileHandler operation); the context is deleted right after.
    using FileDoneFn = CallbackMap::Callback;
    // The transfer state of an item's file (or thumbnail); false, and `info` untouched, without a record.
    virtual bool GetFileInfo(const CString& itemId, bool thumbnail, ImFileInfo& info) = 0;
    // The same for the thumbnail, without FileId and Name.
    virtual bool GetThumbnailInfo(const CString& itemId, ImFileInfo& info) = 0;
    virtual void ReceiveFile(const CString& itemId, bool thumbnail, const CString& path, FileDoneFn done,
                             AsyContext* context) = 0;
    virtual void ReceiveThumbnail(const CString& itemId, const CString& path) = 0;
    // An own file message that never reached the file service shows as being sent again first.
    virtual void ResumeFile(const CString& itemId, bool thumbnail, FileDoneFn done, AsyContext* context) = 0;
    virtual void CancelFile(const CString& itemId, bool thumbnail, FileDoneFn done, AsyContext* context) = 0;
    virtual void ResetFile(const CString& itemId, bool thumbnail, FileDoneFn done, AsyContext* context) = 0;
    // Asks the sender of the item's file to send it over the local network (saved to `path`) or through
    // the file service.
    virtual void ToOnlineFile(const CString& itemId, const CString& path, FileDoneFn done, AsyContext* context) = 0;
    virtual void ToOfflineFile(const CString& itemId, FileDoneFn done, AsyContext* context) = 0;
    virtual bool GetImageConfig(ImageConfig& config) = 0;
    virtual int GetEmoticonCollectMaxCount() = 0;
    virtual bool IsEmoticonCollectEnabled() const = 0;

protected:
    virtual ~ICtrl_Im() = default;
};
