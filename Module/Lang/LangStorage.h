#pragma once
// lang.db in the signed-in user's data folder (see ILangStorage), encrypted with the account's database
// key: LangItem(Id, Langs), Langs being the texts as one compact JSON object (tag -> text), and
// LangVersion(Id, Version). Main connection for Open, Close and ClearAll on the user-interface thread,
// work connection on the stores' thread (3) for every request.
#include "Module/Lang/ILangStorage.h"
#include "Module/Service/IDb.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ITrdDispatch.h"
#include "SQLite/CppSQLite3DB.h"
#include "common/Utility/WorkerConnection.h"

class LangStorage : public ILangStorage, public IDb, public ModuleImpl<LangStorage> {
public:
    LangStorage() = default;
    ~LangStorage() override;

    void Load() override;

    // IDb (user-interface thread).
    int Open() override;
    void Close() override;
    void ClearAll() override;
    CString GetName() override { return u"LangStorage"; }

    // ILangStorage
    void GetLangs(Callback<LangsResult> done, AsyContext* context) override;
    void SetLangs(std::vector<LangEntry> rows, Done done, AsyContext* context) override;
    void ClearLangs(Done done, AsyContext* context) override;
    void GetVersions(Callback<VersionsResult> done, AsyContext* context) override;
    void SetVersions(std::vector<LangVersionEntry> rows, Done done, AsyContext* context) override;
    void ClearVersions(Done done, AsyContext* context) override;

    // The stored form of the texts: a compact JSON object in tag order; and back (a text that does not
    // parse gives no texts; of a repeated tag the last value stays).
    static CString LangsToJson(const std::map<CString, CString>& langs);
    static std::map<CString, CString> LangsFromJson(const CString& json);

private:
    void Clear(const char16_t* function, const char16_t* statement, Done done, AsyContext* context);

    ITrdDispatch* m_dispatcher = nullptr;
    bool m_mainOpen = false;
    CppSQLite3DB m_main;
    WorkerConnection m_worker{LogicalThread::Store, "lang"};
};
