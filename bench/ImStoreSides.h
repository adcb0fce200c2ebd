#pragma once
// The two sides of the message-store benchmarks: the store in a module table of its own over a folder's
// "ImMsg.db" (the session data, the manual dispatcher whose store thread runs here), and SQLCipher's C
// API writing and reading the same rows with the store's statements.
#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "Module/Component/ImJsonSerializer.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/Storage_Im.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"

namespace kxbench {

// The columns the store writes for a message.
struct ImRow {
    CString id, text, tags, data;
    std::int64_t time = 0;
    int type = 0;
};
inline std::vector<ImRow> ImRowsOf(const std::vector<ImMsg>& msgs) {
    ImJsonSerializer serializer;
    std::vector<ImRow> rows;
    for (const ImMsg& msg : msgs) {
        ImRow row{msg.Id, msg.GetSummaryText(), msg.GetItemTypeTags(), CString(), TimeHelper::ToTimestamp(msg.DateTime),
                  msg.MsgType};
        serializer.Serialize(msg, row.data);
        rows.push_back(std::move(row));
    }
    return rows;
}

inline sqlite3* OpenImFile(const std::string& file, const CString& key) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_key(db, key.GetString(), key.GetLength() * 2);
    return db;
}

inline bool ExecSql(sqlite3* db, const char16_t* sql) {
    sqlite3_stmt* statement = nullptr;
    const bool ok = sqlite3_prepare16_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    return ok;
}

inline void BindText16(sqlite3_stmt* statement, int index, const CString& text) {
    sqlite3_bind_text16(statement, index, text.GetString(), -1, SQLITE_TRANSIENT);
}

// The file's conversation tables, in the file's order.
inline std::vector<CString> ImTables(sqlite3* db) {
    std::vector<CString> tables;
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table'", -1, &list, nullptr);
    while (sqlite3_step(list) == SQLITE_ROW)
        tables.emplace_back(static_cast<const char16_t*>(sqlite3_column_text16(list, 0)));
    sqlite3_finalize(list);
    std::erase_if(tables, [](const CString& table) { return table.Find(u"@") < 0; });
    return tables;
}

// The reference writer: the store's statements on ready-made rows, one transaction per batch.
class ImRawWriter {
public:
    ImRawWriter(const std::string& file, const CString& key) : m_db(OpenImFile(file, key)) {}
    ~ImRawWriter() { sqlite3_close(m_db); }
    ImRawWriter(const ImRawWriter&) = delete;
    ImRawWriter& operator=(const ImRawWriter&) = delete;

    bool Write(const CString& conversation, const std::vector<ImRow>& rows) {
        CString table = conversation;
        table.Replace(u"\"", u"\"\"");
        table = u"\"" + table + u"\"";
        bool ok = ExecSql(m_db, u"BEGIN");
        if (m_created.insert(conversation).second) {
            CString index = u"time_index_" + conversation;
            index.Replace(u"\"", u"\"\"");
            ok = ok &&
                 ExecSql(m_db, (u"CREATE TABLE " + table +
                                u"(Id TEXT PRIMARY KEY, DateTime INT, TextOnly TEXT, MsgType INT, ItemType TEXT, Data TEXT)")
                                   .GetString()) &&
                 ExecSql(m_db, (u"CREATE INDEX \"" + index + u"\" ON " + table + u"(DateTime)").GetString());
        }
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare16_v2(m_db, (u"INSERT INTO " + table + u" VALUES(?, ?, ?, ?, ?, ?)").GetString(), -1, &insert, nullptr);
        for (const ImRow& row : rows) {
            BindText16(insert, 1, row.id);
            sqlite3_bind_int64(insert, 2, row.time);
            BindText16(insert, 3, row.text);
            sqlite3_bind_int(insert, 4, row.type);
            BindText16(insert, 5, row.tags);
            BindText16(insert, 6, row.data);
            ok = ok && sqlite3_step(insert) == SQLITE_DONE;
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        return ExecSql(m_db, u"COMMIT") && ok;
    }

private:
    sqlite3* m_db;
    std::set<CString> m_created;
};

// The store of a signed-in user whose folder is `folder` (ending in "/") and whose key is `key`.
class ImStoreModules {
public:
    ImStoreModules(const std::string& folder, const CString& key) {
        ModuleRegistry::Instance().Reset();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ITrdDispatch, ManualDispatcher>();
        RegisterModuleOf<IStorage_Im, CStorage_Im>();
        ModuleRegistry::Instance().LoadAll();
        GetUserFolders().userFolder = StringHelper::Utf8ToCString(folder.c_str());
        GetUserFolders().dbKey = key;
    }
    ~ImStoreModules() {
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
    }
    ImStoreModules(const ImStoreModules&) = delete;
    ImStoreModules& operator=(const ImStoreModules&) = delete;

    CStorage_Im& Store() { return *ModuleSingleton<CStorage_Im>::s_instance; }
    ManualDispatcher& Dispatcher() { return *ModuleSingleton<ManualDispatcher>::s_instance; }
    // Runs `step` on the store's thread (the manual dispatcher runs it here, now).
    template <class Step>
    void OnStoreThread(Step step) {
        DispatchTask(&Dispatcher(), LogicalThread::Store, std::move(step));
        Dispatcher().RunAll(LogicalThread::Store);
    }
    // Runs what the store posted: its work, then the answers.
    void RunRequests() {
        Dispatcher().RunAll(LogicalThread::Store);
        Dispatcher().RunAll(LogicalThread::UI);
    }
    void Reopen() {
        Store().Close();
        Store().Open();
        Dispatcher().RunAll(LogicalThread::Store);
    }
};

}  // namespace kxbench
