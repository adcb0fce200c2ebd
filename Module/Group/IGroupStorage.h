#pragma once
// Group.db: the signed-in account's chat rooms and the set of "synced" room ids.
//
// Every operation returns at once; its work runs on the stores' thread (3) and answers once on the
// calling thread: completion(context, result) when the completion is set, then `context` is deleted.
// The result (valid during the call; its lists may be moved out) begins with its code: 0 success, -1
// failure (the store not open yet or any more, an SQLite error, a refused task). The return value is
// the task id; 0 when the dispatcher refused the task, in which case the answer -1 has been given
// already. Requests run in the order they were made. Inputs are copied before the call returns; ids
// reach SQL as bound parameters only. The several-row writes are all or nothing.
#include <vector>

#include "Module/Group/GroupInfo.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

class IGroupStorage {
public:
    struct Result {
        int code = -1;
    };
    struct GroupsResult {
        int code = -1;
        std::vector<GroupInfo> groups;  // in row order; on failure the rows read before it
    };
    struct IdsResult {
        int code = -1;
        std::vector<CString> ids;
    };

    template <class R>
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, R*)>;
    using Done = Callback<Result>;

    // Every stored room.
    virtual int GetGroups(Callback<GroupsResult> done, AsyContext* context) = 0;
    // Writes each room over the row of its id (of two with one id the later stays).
    virtual int SetGroups(std::vector<GroupInfo> groups, Done done, AsyContext* context) = 0;
    // Deletes the rooms of those ids; ids not stored change nothing.
    virtual int DelGroups(std::vector<CString> ids, Done done, AsyContext* context) = 0;
    virtual int GetSyncedGroups(Callback<IdsResult> done, AsyContext* context) = 0;
    virtual int SetSyncedGroups(std::vector<CString> ids, Done done, AsyContext* context) = 0;
    virtual int DelSyncedGroups(std::vector<CString> ids, Done done, AsyContext* context) = 0;

protected:
    virtual ~IGroupStorage() = default;
};
