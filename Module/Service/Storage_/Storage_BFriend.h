#pragma once
// BFrd.db in the signed-in user's data folder, keyed with the account's database key (see
// IStorage_BFriend): the table BFrdRecord, one row per application id. One connection, used on the
// user-interface thread only. Ids reach SQLite only as bound parameters.
#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/IStorage_BFriend.h"
#include "SQLite/CppSQLite3DB.h"

class CStorage_BFriend : public IStorage_BFriend, public IDb, public ModuleImpl<CStorage_BFriend> {
public:
    static constexpr const char16_t* kFileName = u"BFrd.db";

    CStorage_BFriend() = default;
    ~CStorage_BFriend() override;

    // IModule: registers with the database manager, which opens the store after sign-in.
    void Load() override;

    // IDb. Open creates the table when the file has none; 0 when the file does not open with the key.
    int Open() override;
    void Close() override;
    void ClearAll() override;
    CString GetName() override { return u"CStorage_BFriend"; }

    // IStorage_BFriend
    void GetAll(std::vector<BFrdRecord>& out) override;
    void Save(const std::vector<BFrdRecord>& records) override;
    void MarkRead(const CString& id) override;
    void DeleteAll() override;

private:
    bool m_opened = false;
    CppSQLite3DB m_db;
};
