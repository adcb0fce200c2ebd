#pragma once
// Conv.db: the recent-conversation list of the signed-in account, one row per conversation.
//
// Every operation returns at once; its work runs on the stores' thread (3) and answers once on the
// calling thread: callback(context, result) when the callback is set, then `context` is deleted. The
// result (valid during the call) begins with its code: 0 success, -1 failure (the store not open yet or
// any more, an SQLite error). The return value is the task id; 0 when the dispatcher refused the task,
// in which case the answer -1 has already been given. A request posted before another one runs before
// it. Ids and texts are data, never SQL.
#include <vector>

#include "Module/Conversation/ConversationInfo.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

class IConversationStorage {
public:
    struct Result {
        int code = -1;
    };
    struct GetResult {
        int code = -1;
        std::vector<ConversationInfo> entries;  // latest first; on failure the rows read before it
    };
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, Result*)>;
    using GetCallback = fastdelegate::FastDelegate<void(AsyContext*, GetResult*)>;

    // Every row.
    virtual int Get(GetCallback callback, AsyContext* context) = 0;
    // Writes the entries in one transaction, each replacing the row of its id (so of two entries with one
    // id the later stays); all or nothing. The entries are copied before the call returns. A write without
    // callback and context joins such a write still waiting for the stores' thread, if no other request
    // came between them: both go in one transaction, under the same task id.
    virtual int Set(const std::vector<ConversationInfo>& entries, Callback callback, AsyContext* context) = 0;
    // Deletes the rows of the ids (all or nothing); an empty list deletes nothing and succeeds.
    virtual int Del(const std::vector<CString>& ids, Callback callback, AsyContext* context) = 0;
    // Deletes every row.
    virtual int Clr(Callback callback, AsyContext* context) = 0;

protected:
    virtual ~IConversationStorage() = default;
};
