#pragma once
// Call.db in the signed-in user's data folder, keyed with the account's database key (see
// IStorage_Call): the table CallRecordV3. One connection, opened by the database manager on the store
// thread (or where it is opened on its own) and used by the call controller's work there; Close hands the
// closing to that thread, behind the work already given to it. Every value reaches SQLite as a bound
// parameter.
#include <atomic>

#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/Storage_/IStorage_Call.h"
#include "SQLite/CppSQLite3DB.h"

class CppSQLite3Query;

class CStorage_Call : public IStorage_Call, public IDb, public ModuleImpl<CStorage_Call> {
public:
    static constexpr const char16_t* kFileName = u"Call.db";
    static constexpr const char16_t* kTable = u"CallRecordV3";

    CStorage_Call() = default;
    ~CStorage_Call() override;

    // IModule: registers with the database manager, which opens the store after sign-in.
    void Load() override;

    // IDb. Open creates the table when the file has none; 0 when the file does not open with the key or
    // the table cannot be made.
    int Open() override;
    void Close() override;
    void ClearAll() override;
    CString GetName() override { return u"CStorage_Call"; }

    // IStorage_Call
    void GetCallRecords(const CString& userId, std::vector<CallRecord>& out) override;
    void GetCallRecordsByNumber(const CString& number, std::vector<CallRecord>& out) override;
    void GetCallRecordPage(std::vector<CallRecord>& out, int offset, int limit) override;
    int AddCallRecord(CallRecord record) override;
    void DelCallRecord(const CString& id) override;

    bool IsOpened() const { return m_opened; }

private:
    static CallRecord ReadRow(const CppSQLite3Query& row);
    void DoClose();

    std::atomic<bool> m_opened{false};
    CppSQLite3DB m_db;
};
