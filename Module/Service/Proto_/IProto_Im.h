#pragma once
// The message service as the message controller sees it: chat messages sent with the service's delivery
// receipts and resends, read receipts, the service's pushes, the message archive, deletion and recall,
// the customer-service history, custom messages between clients, link cards and the offline-storage
// query.
//
// Thread 2 only: every operation is called there, and every completion and signal runs there. A
// completion (CallbackMap::Callback) runs exactly once with the caller's context and a pointer to the
// record named beside the operation (valid only during the call; its first field is the code, 0 success,
// -1 failure); the context is deleted right after. Signal arguments live only during the emission.
//
// Pushes and receipts count only when they come from the message service of the user's domain
// ("xqmessage.<domain>") or from the user's own account; the customer-service binding change only from
// the public-account service ("dururodi.<domain>") or the own account. Others are logged and dropped.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "Module/Component/ImEvent.h"
#include "Module/Component/ImMsg.h"
#include "Module/Component/ImXqRichParser.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"
#include "base/TimeHelper.h"

namespace FTRAN {
class ChatMsgFile;
}

// ---- records of pushes

// One archive named in a deletion or a recall.
struct ArchiveRef {
    static constexpr int kOther = 0;
    static constexpr int kMessage = 1;             // "message"
    static constexpr int kOfflineFile = 2;         // "offlineFile"
    static constexpr int kChatRoomSharedFile = 3;  // "chatRoomSharedFile"

    CString SessionId;
    CString MsgId;
    int Kind = kOther;
    int DelLocalFile = 0;  // the local copy of the file goes too
};

// A recall: who recalled, and what.
struct RecallPush {
    CString Operator;  // bare JID
    std::vector<ArchiveRef> Refs;
};

// The read state of one of the user's own messages.
struct MarkReadItem {
    CString Id;
    int UnRead = 0;  // recipients that have not read it
    CString With;
    Poco::LocalDateTime Timestamp = TimeHelper::kEpoch;  // the epoch when the push gave none
};

// A change of the agent a public account's customer is bound to.
struct SupportAssociateBinding {
    CString Operator;  // bare JID
    CString PublicAccount, SupportAssociateFrom, SupportAssociateTo, Asker, BindVersion;
};

// A custom message of another client.
struct CustomMsgPush {
    CString From;  // as the stanza names it
    CString Data;
};

// ---- sending

// The outcome of a chat message.
struct ImSendResult {
    int Code = -1;  // 0: the service's receipt arrived; -1: not sent, or given up after three sends
    // The receipt's stamp, or when it has none the receipt's arrival in server time; on failure the time
    // of failing (server time).
    Poco::LocalDateTime Time;
    int UnreadCount = -1;  // the receipt's "unRead": recipients that have not read it; -1 unknown
    ImMsg Msg;             // the message as it was sent
};

// A read receipt: by message ids (Kind 0), or a whole conversation up to its last message.
struct ReadReceiptRequest {
    static constexpr int kByIds = 0;
    static constexpr int kByConversation = 1;

    int Kind = kByIds;
    std::vector<CString> Ids;
    CString SessionId;
    CString LastMsgId;
    Poco::LocalDateTime LastTime;
};

// ---- archive queries

struct ArchiveQuery {
    static constexpr int kInbound = 1;
    static constexpr int kOutbound = 2;
    static constexpr int kBoth = 3;  // so is any other value

    Poco::LocalDateTime StartTime;
    Poco::LocalDateTime EndTime;
    CString With;
    bool IsASC = false;
    int StartIndex = 0;
    int MaxNumber = 20;
    int InOrOutBound = kBoth;
    bool OnlyUnProcessed = false;
    bool IsContentInclude = true;
    bool PullDeleted = false;
    bool OnlyMsg = false;
};

// All conversations since a time; later pages by the key of the page before.
struct RecentArchiveQuery {
    Poco::LocalDateTime StartTime = TimeHelper::kEpoch;  // not sent while it is the epoch
    CString QueryContext;                                // the key; when set, the time is not sent
};

struct ArchivesByIdQuery {
    bool IncludeContent = false;
    std::vector<CString> Ids;
};

// One conversation, newest first; later pages by the key of the page before.
struct HistoryQuery {
    CString QueryContext;
    CString With;
    bool IsQueryCount = false;
};

// ---- answers

struct SupportMessagesResult {
    int Code = -1;
    std::vector<ImMsg> Msgs;  // one per message of the answer, also those no parser took
    CString Asker;            // as asked
};

struct SupportAssociateAnswer {
    int Code = -1;
    CString Asker;  // as asked
    CString Jid, Version;
};

struct RecentArchiveResult {
    int Code = -1;
    CString QueryContext;  // the key of the next page; empty on the last
    std::vector<ImEvent> Events;
};

struct ArchiveQueryResult {
    int Code = -1;
    int Count = 0;  // all archives the query matches
    std::vector<ImEvent> Events;
};

struct ArchivesByIdResult {
    int Code = -1;
    std::vector<ImEvent> Events;
};

struct HistoryArchiveResult {
    int Code = -1;
    CString QueryContext;
    int Count = 0;
    std::vector<ImEvent> Events;
};

// Code 0 when the service answered: Ok 1 for a result, Ok 0 with its text for an error. Code -1 and
// Ok 0 when no answer came (a time-out or a lost connection): the message was not recalled.
struct RecallResult {
    int Code = -1;
    int Ok = 0;
    CString SessionId, MsgId;  // as asked
    CString ErrorText;
};

struct UrlInfoResult {
    int Code = -1;
    CString Title, Desc, Url, PicUrl;
};

class IProto_Im {
public:
    using ReplyFn = CallbackMap::Callback;  // (caller context, answer record*)

    // "processed" from the service: messages read on another device, by id or by conversation.
    Signal<const std::vector<CString>&, const std::vector<CString>&> ReadStatePushed;  // ids, conversations
    // A chat message that a parser took.
    Signal<const ImMsg*> ImReceived;
    // A message the user sent from another device ("userSendMsgSynchronize").
    Signal<const ImEvent*> ImSynced;
    Signal<const SupportAssociateBinding*> SupportAssociateChanged;
    // Archives the service deleted ("delArchive").
    Signal<const std::vector<ArchiveRef>*> ImsDeleted;
    // A recall ("cancelArchive"); each SessionId is the conversation as the user sees it.
    Signal<const RecallPush*> ImsCanceled;
    // Read states of the user's own messages ("markRead").
    Signal<const std::vector<MarkReadItem>*> MarkReadPushed;
    Signal<const CustomMsgPush*> CustomMsgReceived;

    // Sends a chat message (the custom dialect when its first item is custom, else the rich one) and
    // waits for the service's receipt for its id, sending it again (marked as a resend) after 16 and
    // 32 s without one and giving up at 48 s. While nobody is signed in nothing is resent or given up;
    // the first second after the sign-in catches up. The completion gets ImSendResult. False when the message could not go out: an empty id, an id still pending,
    // nothing to write, or no XMPP door; the completion has then run already with code -1.
    virtual bool SendIm(const ImMsg& msg, ReplyFn done, AsyContext* context) = 0;
    // Whether a message of this id was sent and still waits for its receipt (its sends go on, across a
    // reconnection too, until the receipt comes or it is given up).
    virtual bool IsSending(const CString& msgId) const = 0;
    // A read receipt to the service. The completion gets an int: 0 when the service's receipt came,
    // -1 after more than 20 s without it or when the connection is lost first.
    virtual void SendProcessed(const ReadReceiptRequest& request, ReplyFn done, AsyContext* context) = 0;
    // Asks the server about offline storage; nothing reads the answer.
    virtual void QueryOfflineInfo() = 0;
    // The customer-service history of a public account's customer. SupportMessagesResult.
    virtual void QuerySupportMessages(const CString& publicAccount, const CString& asker, ReplyFn done,
                                      AsyContext* context) = 0;
    // The agent a customer is bound to now. SupportAssociateAnswer.
    virtual void GetCurrentSupportAssociate(const CString& asker, ReplyFn done, AsyContext* context) = 0;
    // Deletes archives on the server (kinds 1 to 3; others are left out). Nothing reports the outcome.
    virtual void DelArchive(const std::vector<ArchiveRef>& refs) = 0;
    virtual void QueryRecentArchive(const RecentArchiveQuery& query, ReplyFn done, AsyContext* context) = 0;  // RecentArchiveResult
    virtual void QueryArchive(const ArchiveQuery& query, ReplyFn done, AsyContext* context) = 0;  // ArchiveQueryResult
    // The file message of an archived chat file: one "File" item, read already (no request).
    virtual void MakeFileMsg(const FTRAN::ChatMsgFile& file, ImMsg& msg) = 0;
    // Recalls a message. RecallResult.
    virtual void CancelArchive(const ArchiveRef& ref, ReplyFn done, AsyContext* context) = 0;
    // A custom message to another client, sent at once; nothing is reported.
    virtual void SendCustomMsg(const CString& to, const CString& data) = 0;
    virtual void QueryArchivesById(const ArchivesByIdQuery& query, ReplyFn done, AsyContext* context) = 0;  // ArchivesByIdResult
    // The card of a web link. UrlInfoResult.
    virtual void GetUrlInfo(const CString& url, ReplyFn done, AsyContext* context) = 0;
    virtual void QueryHistoryArchive(const HistoryQuery& query, ReplyFn done, AsyContext* context) = 0;  // HistoryArchiveResult

    // The user interface's language and translator, for the received messages: which language variant
    // of a rich text is read, and the text of a red packet. Without it they are read as by a Simplified
    // Chinese client and a red packet's text is its translation key.
    virtual void SetLocale(ImLocale locale) = 0;

protected:
    virtual ~IProto_Im() = default;
};
