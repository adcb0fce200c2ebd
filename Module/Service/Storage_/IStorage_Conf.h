#pragma once
// Conf.db: the signed-in user's history of finished conferences, one ConfRecord row per conference and
// one ConfMemberRecord row per participant. The operations run on the caller's thread (the store
// thread). SQLite errors (a store not open, its tables dropped by ClearAll) are logged and end the
// operation: reads then give nothing more, writes give false.
#include <vector>

#include "Module/Service/ConfRecords.h"
#include "base/CString.h"

class IStorage_Conf {
public:
    // The history holds at most this many unpinned records.
    static constexpr int kRecordCap = 500;

    // Stores the record with its participants in one transaction, in place of a record of the same Id.
    virtual bool AddConfRecord(const ConfRecord& record) = 0;
    // One record with its participants; false (out's fields but members unchanged) when there is none.
    virtual bool GetConfRecord(const CString& id, ConfRecord& out) = 0;
    // Replaces out with the stored records, newest start first: the newest kRecordCap and every pinned
    // one. The unpinned records past the cap are deleted with their participants afterwards.
    virtual void GetAllConfRecords(std::vector<ConfRecord>& out) = 0;
    // Deletes the record and its participants in one transaction; an unknown Id is no error.
    virtual bool DelConfRecord(const CString& id) = 0;
    // Pins (IsTop 1) and unpins (0) a record; an unknown Id is no error.
    virtual bool SetConfRecordTop(const CString& id) = 0;
    virtual bool UnsetConfRecordTop(const CString& id) = 0;

protected:
    virtual ~IStorage_Conf() = default;
};
