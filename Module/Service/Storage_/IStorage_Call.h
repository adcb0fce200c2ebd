#pragma once
// Call.db: the signed-in user's call history, one row per finished call (CallRecord without its
// ConnectTime). The operations run on the caller's thread (the store thread); before the store is
// opened, and after it closed, they do nothing: reads add no rows, AddCallRecord gives 0. SQLite errors
// are logged and end the operation (rows already read stay in `out`).
#include <vector>

#include "Module/Service/CallRecords.h"
#include "base/CString.h"

class IStorage_Call {
public:
    // The history is loaded in pages of at most this many records.
    static constexpr int kPageCap = 500;

    // Appends the rows of that user, newest first.
    virtual void GetCallRecords(const CString& userId, std::vector<CallRecord>& out) = 0;
    // Appends the rows of that number that belong to no user, newest first.
    virtual void GetCallRecordsByNumber(const CString& number, std::vector<CallRecord>& out) = 0;
    // Replaces `out` with one page of the history, newest first (limit < 0: no limit), without conference
    // rows (a Number containing "met") and at most kPageCap records. When more rows follow a full page,
    // the rows at or before the StartTime of the first of them are deleted afterwards, except the
    // returned ones.
    virtual void GetCallRecordPage(std::vector<CallRecord>& out, int offset, int limit) = 0;
    // 1 when the row was inserted; 0 when the store is not open, the Id is stored already or SQLite failed.
    virtual int AddCallRecord(CallRecord record) = 0;
    virtual void DelCallRecord(const CString& id) = 0;

protected:
    virtual ~IStorage_Call() = default;
};
