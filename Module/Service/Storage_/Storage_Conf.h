#pragma once
// Conf.db in the signed-in user's data folder, keyed with the account's database key (see
// IStorage_Conf). One connection, opened and closed by the database manager and used by the conference
// controller's work on the store thread. Open creates missing tables and migrates older ones: a member
// table of 6 columns is replaced (the records stay, without participants), a record table of 6 or 7
// columns gains IsTop (0) and FinishStatus (1). Every value reaches SQLite as a bound parameter.
#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/Storage_/IStorage_Conf.h"
#include "SQLite/CppSQLite3DB.h"

class CppSQLite3Query;

class CStorage_Conf : public IStorage_Conf, public IDb, public ModuleImpl<CStorage_Conf> {
public:
    static constexpr const char16_t* kFileName = u"Conf.db";

    CStorage_Conf() = default;
    ~CStorage_Conf() override;

    // IModule: registers with the database manager, which opens the store after sign-in.
    void Load() override;

    // IDb. Open gives 0 when the file does not open with the key or its tables cannot be made.
    int Open() override;
    void Close() override;
    // Drops both tables; they come back at the next Open.
    void ClearAll() override;
    CString GetName() override { return u"CStorage_Conf"; }

    // IStorage_Conf
    bool AddConfRecord(const ConfRecord& record) override;
    bool GetConfRecord(const CString& id, ConfRecord& out) override;
    void GetAllConfRecords(std::vector<ConfRecord>& out) override;
    bool DelConfRecord(const CString& id) override;
    bool SetConfRecordTop(const CString& id) override { return SetTop(id, 1); }
    bool UnsetConfRecordTop(const CString& id) override { return SetTop(id, 0); }

private:
    bool SetTop(const CString& id, int top);
    static ConfRecord ReadRecord(const CppSQLite3Query& row);
    void ReadMembers(const CString& id, std::vector<ConfRecordMember>& out);

    CppSQLite3DB m_db;
};
