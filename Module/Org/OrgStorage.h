#pragma once
// Org.db in the signed-in user's data folder (see IOrgStorage): the tables Tenement, Department, Member,
// LoadDepartment and VCard, and an index of the vCards' eight search columns that searches scan instead
// of the cards. The main connection serves only Open, Close and ClearAll on the user-interface thread;
// the worker connection lives on a thread of its own (10), is opened there after Open and serves every
// request, so no connection is shared between threads; the directory's reads so need not wait for the
// other stores' opening, which holds the stores' thread. SQLite errors are logged and answered -1.
#include "Module/Org/IOrgStorage.h"
#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ITrdDispatch.h"
#include "SQLite/CppSQLite3DB.h"
#include "common/Utility/WorkerConnection.h"


class OrgStorage : public IOrgStorage, public IDb, public ModuleImpl<OrgStorage> {
public:
    // Id restrictions longer than this are applied while the rows are read, not in the SQL.
    static constexpr std::size_t kMaxIdsInSql = 1000;

    OrgStorage() = default;
    ~OrgStorage() override;

    // IModule: registers with the database manager when there is one; finds the dispatcher.
    void Load() override;

    // IDb (user-interface thread). Open creates the five tables or brings older layouts up to date,
    // then has the stores' thread open the worker connection; requests made before that answer -1.
    int Open() override;
    void Close() override;
    // Deletes every row of the five tables.
    void ClearAll() override;
    CString GetName() override { return u"OrgStorage"; }

    // IOrgStorage
    void GetTenements(Callback<TenementsResult> done, AsyContext* context) override;
    void SetTenements(std::vector<OrgTenementInfo> tenements, Done done, AsyContext* context) override;
    void DelTenements(const std::vector<CString>& ids, Done done, AsyContext* context) override;
    void GetDepartments(Callback<DepartmentsResult> done, AsyContext* context) override;
    void SetDepartments(std::vector<DepartmentInfo> departments, Done done, AsyContext* context) override;
    void DelDepartments(const std::vector<CString>& ids, Done done, AsyContext* context) override;
    void GetMembers(Callback<MembersResult> done, AsyContext* context) override;
    void SetMembers(std::vector<MemberInfo> members, Done done, AsyContext* context) override;
    void DelMembers(const std::vector<CString>& departmentIds, Done done, AsyContext* context) override;
    void GetLoadDepartments(Callback<IdsResult> done, AsyContext* context) override;
    void SetLoadDepartments(std::vector<CString> departmentIds, Done done, AsyContext* context) override;
    void DelLoadDepartments(const std::vector<CString>& departmentIds, Done done, AsyContext* context) override;
    void GetVCards(const std::vector<CString>& jids, Callback<VCardsResult> done, AsyContext* context) override;
    void GetVCard(const CString& jid, Callback<VCardsResult> done, AsyContext* context) override;
    void SetVCards(std::vector<VCard> vcards, Done done, AsyContext* context) override;
    void SetVCard(const VCard& vcard, Done done, AsyContext* context) override;
    void DelVCards(const std::vector<CString>& jids, Done done, AsyContext* context) override;
    void DelVCard(const CString& jid, Done done, AsyContext* context) override;
    void SearchVCard(const VCardSearchRequest& request, Callback<VCardsResult> done, AsyContext* context) override;

private:
    struct Account {
        CString path;
        CString key;
    };

    // Creates the tables or adds the columns of newer layouts (main connection).
    void PrepareTables();
    // A request answered with a bare code.
    template <class Work>
    void Write(const char16_t* function, Done done, AsyContext* context, Work&& work);
    // "DELETE FROM <table> WHERE <column> IN (...)" over the ids, in one transaction.
    void Delete(const char16_t* function, const char16_t* table, const char16_t* column,
                const std::vector<CString>& ids, Done done, AsyContext* context);

    ITrdDispatch* m_dispatcher = nullptr;
    bool m_mainOpen = false;
    CppSQLite3DB m_main;
    // Its page cache (KiB): room for the search index of a large directory.
    WorkerConnection m_worker{LogicalThread::OrgDb, "Org", u"PRAGMA cache_size = -8192"};
};
