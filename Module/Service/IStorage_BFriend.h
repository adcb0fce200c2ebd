#pragma once
// BFrd.db: the friend applications of the signed-in account, one row per application id. Every
// operation runs on the calling thread (the user-interface thread); before the store is opened each does
// nothing (GetAll gives an empty list). SQLite errors are logged and end the operation.
#include <vector>

#include "Module/Service/BFrdRecord.h"
#include "base/CString.h"

class IStorage_BFriend {
public:
    // Every row, oldest Time first.
    virtual void GetAll(std::vector<BFrdRecord>& out) = 0;
    // Writes every record in one transaction: the row of its id is updated, or one is inserted.
    virtual void Save(const std::vector<BFrdRecord>& records) = 0;
    virtual void MarkRead(const CString& id) = 0;
    virtual void DeleteAll() = 0;

protected:
    virtual ~IStorage_BFriend() = default;
};
