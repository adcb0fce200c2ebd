#pragma once
// The earlier recent-conversation store (see IStorage_LastConv): registered with the database manager
// like every store, it answers Open with success and opens nothing, so it stays closed for its whole life.
#include <vector>

#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/Storage_/IStorage_LastConv.h"

class CStorage_LastConv : public IStorage_LastConv, public IDb, public ModuleImpl<CStorage_LastConv> {
public:
    CStorage_LastConv() = default;
    ~CStorage_LastConv() override;

    // IModule: registers with the database manager when there is one.
    void Load() override;

    // IDb: Open answers 1 without opening anything, so Close and ClearAll find nothing to do.
    int Open() override { return 1; }
    void Close() override {}
    void ClearAll() override {}
    CString GetName() override { return u"CStorage_LastConv"; }

    // IStorage_LastConv
    void GetAllRecord(std::vector<NormalRecord>& records) override { records.clear(); }
    int GetRecord(const CString&, NormalRecord&) override { return 0; }
    void SetRecordsByMsgs(const std::vector<ImMsg>&, int) override {}
    void SetRecordByMsg(const ImMsg&, int) override {}
    void SetRecord(const NormalRecord&, int) override {}
    int DelRecord(const CString&) override { return 0; }
    int DelAllRecords() override;
    int Add(const CString&) override { return 0; }
    int Del(const CString&) override { return 0; }
    bool IsTop(const CString&) override { return false; }
};
