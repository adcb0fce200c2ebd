/*
 * Keeps language texts and pack versions in two SQLite tables, reached through two connections to
 * the same database. Each request is handed to the store thread with DispatchRequest, where
 * m_worker runs a lambda on its connection and the value it returns becomes the result's code.
 * Opening, closing and the synchronous wipe go through m_main on the user-interface thread. Load
 * has to come first, since it fetches the dispatcher that Open, Close and the requests use.
 */
#include "Module/Lang/LangStorage.h"

#include <utility>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Json16.h"
#include "common/Constants.h"
#include "common/Utility/DbHelper.h"

namespace {

// Creates only the tables that are absent, so an existing database keeps its rows. The UNIQUE on
// Id is what lets REPLACE INTO overwrite a row; without it each write would add another row for
// the same id.
void PrepareTables(CppSQLite3DB& db) {
    if (!DbHelper::TableExists(db, u"LangItem")) DbHelper::Exec(db, u"CREATE TABLE LangItem(Id TEXT UNIQUE, Langs TEXT)");
    if (!DbHelper::TableExists(db, u"LangVersion"))
        DbHelper::Exec(db, u"CREATE TABLE LangVersion(Id TEXT UNIQUE, Version TEXT)");
}

}  // namespace

LangStorage::~LangStorage() {
    if (IDbManager* manager = GetExistingModule<IDbManager>()) manager->Unregister(this);
}

void LangStorage::Load() {
    if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(this);
    m_dispatcher = GetModule<ITrdDispatch>();
}

// Returns 1 when opened and 0 otherwise. The path and key come from the current user's record, so
// that must be filled in before this runs.
int LangStorage::Open() {
    KX_DCHECK_STORE_OPENING();
    const CurrentUserInfo& user = GetUserFolders();
    m_mainOpen = m_worker.OpenWithMain(m_main, m_dispatcher, user.userFolder + StoreFile::kLang, user.dbKey,
                                       u"LangStorage::Open", PrepareTables);
    return m_mainOpen ? 1 : 0;
}

// The flag drops first, which turns a later ClearAll into a no-op. The work connection belongs to
// the store thread, so its close is posted there instead of being done here.
void LangStorage::Close() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    m_mainOpen = false;
    m_main.close();
    m_worker.PostClose(m_dispatcher);
}

// Does nothing while the main connection is not open. An SQLite error is logged and goes no
// further, as there is no result to carry it.
void LangStorage::ClearAll() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_mainOpen) return;
    try {
        DbHelper::Exec(m_main, u"DELETE FROM LangItem");
        DbHelper::Exec(m_main, u"DELETE FROM LangVersion");
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"LangStorage::ClearAll", e);
    }
}

// The map's order fixes the member order: zh-CN "B" and en-US "A" give {"en-US":"A","zh-CN":"B"}.
// Lengths are passed explicitly, so a text is not cut at an embedded null character.
CString LangStorage::LangsToJson(const std::map<CString, CString>& langs) {
    Json16::Buffer buffer;
    Json16::Writer writer(buffer);
    writer.StartObject();
    for (const auto& [tag, text] : langs) {
        writer.String(tag.GetString(), static_cast<rapidjson::SizeType>(tag.GetLength()));
        writer.String(text.GetString(), static_cast<rapidjson::SizeType>(text.GetLength()));
    }
    writer.EndObject();
    return Json16::ToCString(buffer);
}

// Members that are not strings are skipped without failing the rest: {"en-US":"A","n":5} gives
// en-US alone.
std::map<CString, CString> LangStorage::LangsFromJson(const CString& json) {
    std::map<CString, CString> langs;
    Json16::Document doc;
    if (Json16::Parse(doc, json) != 0 || !doc.IsObject()) return langs;
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it)
        if (it->value.IsString()) langs[Json16::GetString(it->name)] = Json16::GetString(it->value);
    return langs;
}

void LangStorage::GetLangs(Callback<LangsResult> done, AsyContext* context) {
    DispatchRequest<LangsResult>(m_dispatcher, LogicalThread::Store, done, context, [this](LangsResult& result) {
        result.code = m_worker.Run(u"LangStorage::GetLangs", [&](CppSQLite3DB& db) {
            // Columns are read by name, so the order in which SELECT * returns them does not
            // matter.
            DbHelper::ReadRows(db, u"SELECT * FROM LangItem", [](CppSQLite3Query& row) {
                return LangEntry{row.getStringField(u"Id"), LangsFromJson(row.getStringField(u"Langs"))};
            }, result.rows);
        });
    });
}

// The rows are moved into the task because it runs after this call has returned. Stored ids that
// are not among the rows keep their texts; replacing the whole set takes ClearLangs first.
void LangStorage::SetLangs(std::vector<LangEntry> rows, Done done, AsyContext* context) {
    DispatchRequest<Result>(m_dispatcher, LogicalThread::Store, done, context,
                            [this, rows = std::move(rows)](Result& result) {
                                result.code = m_worker.Run(u"LangStorage::SetLangs", [&](CppSQLite3DB& db) {
                                    // The values have no column list, so their order must match
                                    // the CREATE TABLE in PrepareTables.
                                    DbHelper::WriteRows(db, u"REPLACE INTO LangItem VALUES(?, ?)", rows,
                                                        [](CppSQLite3Statement& s, const LangEntry& e) {
                                                            s.bind(1, e.Id);
                                                            s.bind(2, LangsToJson(e.Langs));
                                                        });
                                });
                            });
}

void LangStorage::GetVersions(Callback<VersionsResult> done, AsyContext* context) {
    DispatchRequest<VersionsResult>(m_dispatcher, LogicalThread::Store, done, context, [this](VersionsResult& result) {
        result.code = m_worker.Run(u"LangStorage::GetVersions", [&](CppSQLite3DB& db) {
            DbHelper::ReadRows(db, u"SELECT * FROM LangVersion", [](CppSQLite3Query& row) {
                return LangVersionEntry{row.getStringField(u"Id"), row.getStringField(u"Version")};
            }, result.rows);
        });
    });
}

// With ("a", "1") stored, writing ("a", "2") leaves one row for "a", at version "2". The texts are
// not touched; they need their own SetLangs.
void LangStorage::SetVersions(std::vector<LangVersionEntry> rows, Done done, AsyContext* context) {
    DispatchRequest<Result>(m_dispatcher, LogicalThread::Store, done, context,
                            [this, rows = std::move(rows)](Result& result) {
                                result.code = m_worker.Run(u"LangStorage::SetVersions", [&](CppSQLite3DB& db) {
                                    DbHelper::WriteRows(db, u"REPLACE INTO LangVersion VALUES(?, ?)", rows,
                                                        [](CppSQLite3Statement& s, const LangVersionEntry& e) {
                                                            s.bind(1, e.Id);
                                                            s.bind(2, e.Version);
                                                        });
                                });
                            });
}

// Both pointers are captured as they are and read later on the store thread, so they must outlive
// the call. The callers here pass string literals, which do.
void LangStorage::Clear(const char16_t* function, const char16_t* statement, Done done, AsyContext* context) {
    DispatchRequest<Result>(m_dispatcher, LogicalThread::Store, done, context, [this, function, statement](Result& result) {
        result.code = m_worker.Run(function, [&](CppSQLite3DB& db) { DbHelper::Exec(db, statement); });
    });
}

// Leaves LangVersion as it is; ClearVersions is the separate request for that table.
void LangStorage::ClearLangs(Done done, AsyContext* context) {
    Clear(u"LangStorage::ClearLangs", u"DELETE FROM LangItem", done, context);
}

void LangStorage::ClearVersions(Done done, AsyContext* context) {
    Clear(u"LangStorage::ClearVersions", u"DELETE FROM LangVersion", done, context);
}
