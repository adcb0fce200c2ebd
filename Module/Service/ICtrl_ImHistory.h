#pragma once
// What other modules ask of the message controller: a conversation's unread messages marked read, its
// stored messages deleted, read receipts sent and the chat-history search. The message controller
// (Module/Service/Ctrl_/ICtrl_Im.h) is registered under this interface too. User-interface thread only.
#include <memory>
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

struct ImMsgsResult;  // Module/Service/Storage_/IStorage_Im.h
class ImSearchHits;   // Module/Service/Storage_/ImSearchHits.h

// Kinds of the searches: 1 image messages, 2 file messages, any other value text, file, news and
// function messages.
// With Limit > 0 only the page of Limit matches after Offset (newest first) is answered.
//
// Paged: the search finds the place of every hit in the order asked (never holding their messages)
// and answers the page of Limit hits after Offset with those places (ImMsgsResult::Hits) and their
// number (ImMsgsResult::Total); a later query that hands the places back (Hits) answers another page
// of the same search without searching again (Text, Kind and Order are then the first query's).
struct SearchAllQuery {
    enum Order {
        kNewestFirst = 0,
        // The chat-history search's: by the keyword's place in the shown text (ImSearchRank, absent
        // first), then newest first.
        kKeywordFirst = 1,
    };
    CString Text;
    int Kind = 0;
    int Offset = 0;
    int Limit = 0;
    bool Paged = false;
    int Order = kNewestFirst;
    std::shared_ptr<const ImSearchHits> Hits;
};

class ICtrl_ImHistory {
public:
    // Called with the caller's value once the work has run.
    using DoneFn = fastdelegate::FastDelegate<void(int userData)>;
    using SearchFn = fastdelegate::FastDelegate<void(AsyContext*, ImMsgsResult*)>;

    // Marks the conversation's cached unread messages read (byIds: only those read one by one).
    virtual void ReadSessionMsgs(const CString& sessionId, bool byIds) = 0;
    // Deletes a stored message of the conversation, or with an empty msgId its whole stored history, on
    // the stores' thread; then done(userData) on this thread when done is set.
    virtual void DelMsg(const CString& sessionId, const CString& msgId, DoneFn done, int userData) = 0;
    // Tells the server that the messages of these ids were read.
    virtual void SendReadReceipt(const std::vector<CString>& ids) = 0;
    // The stored messages whose searchable text holds query.Text; done(context, result) on this thread,
    // then the context is deleted.
    virtual void SearchAllIm(const SearchAllQuery& query, SearchFn done, AsyContext* context) = 0;

protected:
    virtual ~ICtrl_ImHistory() = default;
};
