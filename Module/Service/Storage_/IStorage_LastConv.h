#pragma once
// The store of the earlier recent-conversation list (tables "LastConvV2" and "LastConvTop" of Conv.db),
// kept as a registered store that never opens: the live list is IConversationStorage, which imports the
// earlier rows once. Every operation meets a closed store and answers as one. Operations 0 to 8 are
// meant for the stores' thread (3); IsTop for any thread.
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Module/Service/Storage_/NormalRecord.h"
#include "base/CString.h"

class IStorage_LastConv {
public:
    // Empties the vector (no rows).
    virtual void GetAllRecord(std::vector<NormalRecord>& records) = 0;
    // 0: no record (the record is left as it is).
    virtual int GetRecord(const CString& id, NormalRecord& record) = 0;
    // Write nothing.
    virtual void SetRecordsByMsgs(const std::vector<ImMsg>& msgs, int flag) = 0;
    virtual void SetRecordByMsg(const ImMsg& msg, int flag) = 0;
    virtual void SetRecord(const NormalRecord& record, int flag) = 0;
    // 0: nothing deleted.
    virtual int DelRecord(const CString& id) = 0;
    // The store's own ClearAll (nothing to clear); 1.
    virtual int DelAllRecords() = 0;
    // Pin and unpin: 0, nothing changed.
    virtual int Add(const CString& id) = 0;
    virtual int Del(const CString& id) = 0;
    // Whether the id is pinned: never.
    virtual bool IsTop(const CString& id) = 0;

protected:
    virtual ~IStorage_LastConv() = default;
};
