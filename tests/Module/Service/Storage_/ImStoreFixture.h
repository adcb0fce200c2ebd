#pragma once
// The message store in a module table of its own: the session data (a user whose data folder is a temp
// folder and whose database key is set), the manual dispatcher and the store. The test plays thread 2;
// OnStoreThread runs a step on thread 3 at once. Answer<R> records what an asynchronous call answered.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/Storage_Im.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "SQLite/CppSQLite3DB.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace imstore {

// 2024-03-01 00:00:00 UTC in microseconds, and steps of it.
constexpr std::int64_t kT0 = 1709251200000000LL;
constexpr std::int64_t kMinute = 60000000LL;
constexpr std::int64_t kHour = 60 * kMinute;

inline ImMsg TextMsg(const CString& session, const CString& id, std::int64_t stamp, const CString& text) {
    ImMsg msg;
    msg.Id = id;
    msg.SessionId = session;
    msg.From = session;
    msg.To = u"me@kx.test";
    msg.DateTime = TimeHelper::ToTime(stamp);
    ImItem item;
    item.TypeRef() = ImType::kText;
    item.TextRef() = text;
    msg.CItems.push_back(item);
    return msg;
}

// A message holding one item of `type` (and the text item when the text is not empty).
inline ImMsg ItemMsg(const CString& session, const CString& id, std::int64_t stamp, const char16_t* type,
                     const CString& text = CString()) {
    ImMsg msg = TextMsg(session, id, stamp, text);
    if (text.IsEmpty()) msg.CItems.clear();
    ImItem item;
    item.TypeRef() = type;
    item.IdRef() = id + u"-item";
    msg.CItems.insert(msg.CItems.begin(), item);
    return msg;
}

inline std::vector<std::string> IdsOf(const std::vector<ImMsg>& msgs) {
    std::vector<std::string> ids;
    for (const ImMsg& msg : msgs) ids.push_back(U(msg.Id));
    return ids;
}

// Whether the search index agrees with the messages on a connection of the test's own: every indexed
// row the text of its message, and (`complete`) every message indexed. Empty when it does, else what
// is wrong. (The full-text side is checked by the searches themselves.)
inline std::string IndexMismatch(CppSQLite3DB& raw, bool complete) {
    std::vector<std::pair<std::int64_t, CString>> sessions;
    for (CppSQLite3Query q = raw.execQuery(u"SELECT sid, Name FROM kx_search_sessions"); !q.eof(); q.nextRow())
        sessions.emplace_back(q.getInt64Field(0), q.getStringField(1));
    for (const auto& [sid, name] : sessions) {
        CString table = name;
        table.Replace(u"\"", u"\"\"");
        table = u"\"" + table + u"\"";
        CppSQLite3Statement rows = raw.compileStatement(u"SELECT count(*) FROM kx_search_rows WHERE sid=?1");
        rows.bind(1, sid);
        const int indexed = rows.execQuery().getIntField(0);
        CppSQLite3Statement same = raw.compileStatement(u"SELECT count(*) FROM kx_search_rows r JOIN " + table +
                                                        u" t ON t.Id=r.Id AND t.rowid=r.rid WHERE r.sid=?1 AND r.TextOnly IS t.TextOnly");
        same.bind(1, sid);
        if (same.execQuery().getIntField(0) != indexed) return "indexed rows differ from their messages in " + U(name);
        if (complete && raw.execScalar(u"SELECT count(*) FROM " + table) != indexed)
            return "messages missing from the index in " + U(name);
    }
    return {};
}

// Deletes itself through AsyContext's virtual destructor and says so.
struct TrackedContext : AsyContext {
    explicit TrackedContext(int* deleted) : deleted(deleted) {}
    ~TrackedContext() override { ++*deleted; }
    int* deleted;
};

template <class Result>
struct Answer {
    int calls = 0;
    int thread = -1;  // logical thread of the callback
    AsyContext* context = nullptr;
    Result result;
    ITrdDispatch* dispatcher = nullptr;

    void On(AsyContext* c, Result* r) {
        ++calls;
        context = c;
        result = *r;
        thread = dispatcher ? dispatcher->GetCurrentTrdId() : -1;
    }
    IStorage_Im::Callback<Result> Callback() { return IStorage_Im::Callback<Result>(this, &Answer::On); }
};

class ImStoreTest : public ::testing::Test {
protected:
    static inline const CString kKey = u"im-store-key \u4e2d";

    void SetUp() override {
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ITrdDispatch, ManualDispatcher>();
        RegisterModuleOf<IStorage_Im, CStorage_Im>();
        ModuleRegistry::Instance().LoadAll();
        GetUserFolders().userFolder = StringHelper::Utf8ToCString((dir.path() + "/").c_str());
        GetUserFolders().dbKey = kKey;
    }
    void TearDown() override {
        m_raw.reset();
        dispatcher().RunUntilIdle();
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
    }

    CStorage_Im& store() { return *ModuleSingleton<CStorage_Im>::s_instance; }
    ManualDispatcher& dispatcher() { return *ModuleSingleton<ManualDispatcher>::s_instance; }
    std::string dbFile() const { return dir / "ImMsg.db"; }

    // Opens both connections.
    void OpenStore() {
        ASSERT_EQ(store().Open(), 1);
        dispatcher().RunAll(LogicalThread::Store);
    }
    // Runs `step` on the store's thread now.
    template <class Step>
    void OnStoreThread(Step step) {
        ASSERT_NE(DispatchTask(&dispatcher(), LogicalThread::Store, std::move(step)), 0);
        dispatcher().RunAll(LogicalThread::Store);
    }
    // Runs thread 3, then thread 2: the work and the answer of what was asked.
    void RunRequests() {
        dispatcher().RunAll(LogicalThread::Store);
        dispatcher().RunAll(LogicalThread::UI);
    }
    template <class Result>
    Answer<Result> NewAnswer() {
        Answer<Result> answer;
        answer.dispatcher = &dispatcher();
        return answer;
    }

    // A connection of the test's own to the file, to look at it from outside (opened once: each open
    // of an encrypted file derives the key anew).
    CppSQLite3DB* Raw() {
        if (!m_raw) {
            m_raw = std::make_unique<CppSQLite3DB>();
            if (!m_raw->doOpen(StringHelper::Utf8ToCString(dbFile().c_str()), kKey.GetString(), kKey.GetLength() * 2))
                ADD_FAILURE() << "raw open failed";
        }
        return m_raw.get();
    }
    // The file's names of that type, the search index's left out.
    std::set<std::string> Names(const char16_t* type) {
        std::set<std::string> names;
        auto db = Raw();
        CppSQLite3Statement statement = db->compileStatement(u"SELECT name FROM sqlite_master WHERE type=?");
        statement.bind(1, type);
        for (CppSQLite3Query q = statement.execQuery(); !q.eof(); q.nextRow())
            if (U(q.getStringField(0)).rfind("kx_search", 0) != 0) names.insert(U(q.getStringField(0)));
        return names;
    }
    std::set<std::string> TimeIndexes() {
        std::set<std::string> names;
        for (const std::string& name : Names(u"index"))
            if (name.find("time_index") != std::string::npos) names.insert(name);
        return names;
    }
    int RowCount(const CString& table) {
        CString quoted = table;
        quoted.Replace(u"\"", u"\"\"");
        return Raw()->execScalar(u"SELECT COUNT(*) FROM \"" + quoted + u"\"");
    }

    TempDir dir;
    std::unique_ptr<CppSQLite3DB> m_raw;
};

}  // namespace imstore
