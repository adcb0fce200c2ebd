#pragma once
// The message store: the signed-in user's messages, one table per conversation, and the message
// controller's bookkeeping (read details, delayed, unfinished and failing read reports, send states,
// unread messages) in the account's encrypted "ImMsg.db".
//
// Synchronous operations run on the calling thread: on the user-interface thread (2) through the
// store's main connection, on the store's thread (3) through its work connection; they do nothing (and
// answer empty, false or 0) while that connection is closed. Asynchronous operations return at once;
// their work runs on thread 3 and `callback(context, &result)` runs once on the caller's thread (thread
// 2 for Search and Search2), with Code 0 when the work ran and -1 when the work connection was closed,
// SQLite failed or the dispatcher refused the task (then the callback runs before the call returns).
// After the callback the store deletes the caller's context, except for the five searches (Search,
// Search2, SearchAll, SearchSession, GetAllFileMsg), whose callback owns it. An empty callback with a
// null context asks for no answer.
#include <Poco/LocalDateTime.h>

#include <memory>
#include <functional>
#include <map>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Module/Service/ICtrl_ImHistory.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

// The controller's read detail of a sent message: how many recipients have not read it.
struct MsgReadDetail {
    CString Id;
    CString SessionId;
    int UnreadCount = 0;
    Poco::LocalDateTime DateTime;
};

// The send state of a message (2 being sent, 1 failed).
struct ImSendState {
    CString MsgId;
    CString SessionId;
    int State = 0;
};

struct UnreadImRecord {
    CString Id;
    CString Session;
    Poco::LocalDateTime Time;
};

struct FailReadRecord {
    CString MsgId;
    int Type = 0;
};

// The messages of one local day: the time of one of them and how many there are.
struct MsgDayCount {
    Poco::LocalDateTime Time;
    int Count = 0;
};

// Messages older than Before, limited to Ids when that is not empty, sparing ExceptIds.
struct OldImsFilter {
    Poco::LocalDateTime Before;
    std::vector<CString> Ids;
    std::vector<CString> ExceptIds;
};

// SearchAllQuery: Module/Service/ICtrl_ImHistory.h.

// How far the search index is built: conversations done of all; the searches use it once complete.
struct SearchIndexProgress {
    bool Complete = false;
    int Done = 0;
    int Total = 0;
};

struct SessionSearchQuery {
    CString Text;
    Poco::LocalDateTime End;    // inclusive
    Poco::LocalDateTime Start;  // inclusive
    int Kind = 0;
    CString Session;
    int Limit = 0;
    int Offset = 0;
};

// Result parts of the asynchronous operations: Code 0 success, -1 failure; reads keep what they read
// before a failure.
struct ImStoreResult {
    int Code = 0;
};
struct ImIdsResult : ImStoreResult {
    std::vector<CString> Ids;
};
struct ImReadDetailsResult : ImStoreResult {
    std::vector<MsgReadDetail> Details;
};
struct ImSendStatesResult : ImStoreResult {
    std::vector<ImSendState> States;
};
struct ImCountResult : ImStoreResult {
    int Total = 0;
};
// The vector is made with the request; the callback may keep it.
struct ImMsgsResult : ImStoreResult {
    std::shared_ptr<std::vector<ImMsg>> Msgs = std::make_shared<std::vector<ImMsg>>();
    // A paged search of every conversation (SearchAllQuery): the places of its hits, and how many.
    std::shared_ptr<const ImSearchHits> Hits;
    int Total = -1;
};

class IStorage_Im {
public:
    template <class Result>
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, Result*)>;

    // The newest match of each conversation, at most `limit` of them, in the order of the tables in the
    // file. `unused` and `unusedSession` are ignored. Answers on thread 2.
    virtual void Search(const CString& text, int limit, int unused, const CString& unusedSession,
                        Callback<ImMsgsResult> callback, AsyContext* context) = 0;
    virtual void Search2(const CString& text, int limit, Callback<ImMsgsResult> callback, AsyContext* context) = 0;

    // One page of a conversation: `older` gives the `count` messages before `time` after skipping
    // `offset`, newest first; otherwise those from `time` on, oldest first. A non-empty `itemType` keeps
    // the messages holding that item kind ("File" also MsgFile and Folder).
    virtual void GetMsgs(const CString& sessionId, const Poco::LocalDateTime& time, std::vector<ImMsg>& msgs,
                         const CString& itemType, int offset, int count, bool older) = 0;
    // Writes the messages in one transaction, creating the tables of new conversations; a stored
    // message is rewritten only with `updateExisting`. False (and nothing written) when any statement
    // failed. Messages of a conversation id that cannot name a table (the store's own table and index
    // names, SQLite's "sqlite_" names) are left out and logged.
    virtual bool SetMsgs(const std::vector<ImMsg>& msgs, bool updateExisting) = 0;
    // Writes or rewrites one message.
    virtual bool Set(const ImMsg& msg) = 0;
    // Runs `writes` (calls of this store, on the calling thread) in one transaction: each write that
    // fails is undone alone, the others stay. While it runs, the asynchronous writes asked on this
    // thread without a context run at once, inside it, and their callback (if any) is answered at once.
    // False when the transaction failed as a whole.
    virtual bool InOneTransaction(const std::function<void()>& writes) = 0;
    virtual bool GetMsgById(const CString& sessionId, const CString& msgId, ImMsg& msg) = 0;
    // The senders (From) of those of `msgIds` stored in the conversation, by message id: one read for
    // many ids (a page of the sync checks its copies at once).
    virtual std::map<CString, CString> GetSenders(const CString& sessionId, const std::vector<CString>& msgIds) = 0;
    // Deletes one message, or with an empty `msgId` the whole conversation and its table.
    virtual bool DelMsg(const CString& sessionId, const CString& msgId) = 0;

    virtual void GetFailReadMsgs(std::vector<FailReadRecord>& records) = 0;
    virtual bool ClearFailReadMsgs() = 0;
    // Appends the records (repeated records stay repeated).
    virtual bool AddFailReadMsgs(const std::vector<FailReadRecord>& records) = 0;

    // Empties the bookkeeping tables and removes every conversation.
    virtual void ClearAll() = 0;

    // 1 when the message is stored, 0 when not, -1 when it could not be read (connection closed, SQLite
    // failed).
    virtual int IsMsgExist(const CString& sessionId, const CString& msgId) = 0;
    // The messages holding that item kind ("File" also MsgFile), oldest first.
    virtual void GetMsgsByType(const CString& sessionId, const CString& itemType, std::vector<ImMsg>& msgs) = 0;
    // Messages per local calendar day, newest day first; kind 1 image messages, 2 file messages, other all.
    virtual void CountMsgsByDate(const CString& sessionId, int kind, std::vector<MsgDayCount>& counts) = 0;

    // Every match in every conversation, newest first (messages of one time: the conversations in the
    // order of the tables in the file, then the later row first), or a page of them (SearchAllQuery);
    // found through the search index or by reading every conversation, whichever costs less.
    virtual void SearchAll(const SearchAllQuery& query, Callback<ImMsgsResult> callback, AsyContext* context) = 0;
    // The matches of one conversation between Start and End, newest first, after Offset, at most Limit;
    // -1 for a conversation without messages.
    virtual void SearchSession(const SessionSearchQuery& query, Callback<ImMsgsResult> callback,
                               AsyContext* context) = 0;
    // Every file message, newest first.
    virtual void GetAllFileMsg(Callback<ImMsgsResult> callback, AsyContext* context) = 0;

    virtual void GetUnReadCounts(Callback<ImReadDetailsResult> callback, AsyContext* context) = 0;
    // Rows replace rows of the same id (of two with one id the later wins); each write is one transaction.
    virtual void SetUnReadCounts(const std::vector<MsgReadDetail>& details, Callback<ImStoreResult> callback,
                                 AsyContext* context) = 0;
    virtual void DelUnReadCounts(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                                 AsyContext* context) = 0;
    virtual void ClearUnReadCounts(Callback<ImStoreResult> callback, AsyContext* context) = 0;

    virtual void GetDelayReadIms(Callback<ImIdsResult> callback, AsyContext* context) = 0;
    virtual void SetDelayReadIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                                 AsyContext* context) = 0;
    virtual void DelDelayReadIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                                 AsyContext* context) = 0;
    virtual void ClearDelayReadIms(Callback<ImStoreResult> callback, AsyContext* context) = 0;

    // The newest message of each listed conversation that has messages, in list order.
    virtual void GetLastImInSessions(const std::vector<CString>& sessionIds, Callback<ImMsgsResult> callback,
                                     AsyContext* context) = 0;

    virtual void GetUnfinishedIms(Callback<ImIdsResult> callback, AsyContext* context) = 0;
    virtual void SetUnfinishedIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                                  AsyContext* context) = 0;
    virtual void DelUnfinishedIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                                  AsyContext* context) = 0;

    virtual void GetReadFailingIms(Callback<ImIdsResult> callback, AsyContext* context) = 0;
    virtual void SetReadFailingIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                                   AsyContext* context) = 0;
    virtual void ClearReadFailingIms(Callback<ImStoreResult> callback, AsyContext* context) = 0;

    virtual void GetImStates(Callback<ImSendStatesResult> callback, AsyContext* context) = 0;
    virtual void SetImStates(const std::vector<ImSendState>& states, Callback<ImStoreResult> callback,
                             AsyContext* context) = 0;
    virtual void DelImStates(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                             AsyContext* context) = 0;

    // Deletes, in every conversation, the messages the filter selects; conversations left empty stay.
    // On a failure the conversations pruned before it stay pruned.
    virtual void DelOldIms(const OldImsFilter& filter, Callback<ImStoreResult> callback, AsyContext* context) = 0;

    // The stored messages that the unread list names (grouped by conversation).
    virtual void GetUnreadIms(Callback<ImMsgsResult> callback, AsyContext* context) = 0;
    virtual void SetUnreadIms(const std::vector<UnreadImRecord>& records, Callback<ImStoreResult> callback,
                              AsyContext* context) = 0;
    virtual void DelUnreadIms(const std::vector<CString>& ids, Callback<ImStoreResult> callback,
                              AsyContext* context) = 0;

    // How many messages all conversations hold.
    virtual void GetMsgCount(Callback<ImCountResult> callback, AsyContext* context) = 0;

    // The matches of one conversation, newest first, after `offset`, at most `count`.
    virtual void SearchInSession(const CString& text, std::vector<ImMsg>& msgs, const CString& sessionId, int offset,
                                 int count) = 0;
    // The newest match of each conversation, at most `limit` records, in the order of the tables in the file.
    virtual void SearchInAllSessions(const CString& text, std::vector<ImMsg>& msgs, int limit) = 0;

    // The search index is built on the store's thread after an open (a first time for a file written
    // without it, which can take minutes); every search gives the same hits meanwhile, only slower.
    // Any thread.
    virtual SearchIndexProgress GetSearchIndexProgress() = 0;

protected:
    virtual ~IStorage_Im() = default;
};
