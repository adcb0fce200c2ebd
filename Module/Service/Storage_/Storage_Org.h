#pragma once
// The older organisation store (see IStorage_Org). Registered and loaded like every module, but the
// client opens no file for it: Open succeeds without opening anything, so the store stays closed. Attach
// opens the tables at a path (nothing in the client calls it; it is how the statements are exercised).
// Values reach SQLite only as bound parameters.
#include <vector>

#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/Storage_/IStorage_Org.h"
#include "SQLite/CppSQLite3DB.h"

class ITrdDispatch;

class CStorage_Org : public IStorage_Org, public IDb, public ModuleImpl<CStorage_Org> {
public:
    CStorage_Org() = default;
    ~CStorage_Org() override;

    // IModule: finds the dispatcher (which tells the threads apart); registers with nobody.
    void Load() override;

    // IDb
    int Open() override { return 1; }
    void Close() override;
    void ClearAll() override;
    CString GetName() override { return u"CStorage_Org"; }

    // Opens both connections on `path` with `key` and creates the tables that are missing. False (the
    // store stays closed) when the file does not open.
    bool Attach(const CString& path, const CString& key);
    bool IsOpen() const { return m_open; }
    const std::vector<OrgVCardRow>& QueuedVCards() const { return m_queued; }

    // IStorage_Org
    bool BeginTransaction() override;
    void CommitTransaction() override;
    int GetDeparts(std::vector<OrgDepartRow>& rows) override;
    void SetDeparts(const std::vector<OrgDepartRow>& rows) override;
    int GetVCardContent(const CString& id, CString& version, CString& content) override;
    void SaveVCard(const CString& id, const CString& version, const CString& content, const CString& mainVersion,
                   const CString& name) override;
    void QueueVCards(const std::vector<OrgVCardRow>& rows) override;
    int GetVCardRows(std::vector<OrgVCardRow>& rows) override;
    int LoadVCards(std::map<CString, VCard>& cards) override;
    void GetChangedIds(const std::map<CString, CString>& versions, std::vector<CString>& ids) override;
    void DeleteVCard(const CString& id) override;
    void AddRelations(const std::vector<OrgRelationRow>& rows) override;
    bool AddRelation(const CString& departId, const CString& memberId) override;
    void DelRelations(const std::vector<OrgRelationRow>& rows) override;
    void DelRelation(const CString& departId, const CString& memberId) override;
    int GetMembers(const CString& departId, std::vector<CString>& members) override;
    void SetMembers(const CString& departId, const std::vector<CString>& members) override;
    int GetRelations(std::map<CString, std::vector<CString>>& relations) override;
    bool HasDeparts() override;

private:
    struct Connection {
        CppSQLite3DB db;
        bool noTransaction = true;
    };
    // The calling thread's connection: the main one on the user-interface thread.
    Connection& Current();
    // Runs work(db) while open; false when closed or after an SQLite error (logged with `function`).
    template <class Work>
    bool Run(const char16_t* function, Work&& work);

    ITrdDispatch* m_dispatcher = nullptr;
    bool m_open = false;
    Connection m_main;
    Connection m_work;
    std::vector<OrgVCardRow> m_queued;
};
