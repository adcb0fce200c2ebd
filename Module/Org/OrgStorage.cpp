/*
 * Keeps the directory's tenements, departments, memberships, loaded-department ids and vCards in
 * one SQLite file in the user's folder, reached through two connections. m_main works on the
 * calling thread: it opens the file, creates or upgrades the tables, and empties them. m_worker
 * runs the queries and changes on the OrgDb thread, where each request is dispatched with its own
 * copy of the arguments and fills a result whose code comes from Run. Load has to come first,
 * since it obtains the dispatcher, then Open, whose table upgrade the positional REPLACE
 * statements depend on.
 */
#include "Module/Org/OrgStorage.h"

#include <algorithm>
#include <span>
#include <unordered_set>
#include <utility>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/IDbManager.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "common/Constants.h"
#include "common/Utility/DbHelper.h"
#include "platform/win32/Clock.h"

namespace {

constexpr const char* kOrgStorageTag = "Org";
constexpr const char16_t* kFileName = u"Org.db";

// SetTenements binds by position, so its parameter numbers follow this column order. UNIQUE on Id
// is what makes REPLACE INTO overwrite a tenement's earlier row instead of adding a second one.
// MainTenement stands last because ALTER TABLE can only append it to an older table.
constexpr const char16_t* kCreateTenement =
    u"CREATE TABLE Tenement(Id TEXT UNIQUE, Version TEXT, SipCode TEXT, Name TEXT, ShortName TEXT, "
    u"IsVoiceGatawayEnabled INT, CreationDate INT, UserCount INT, Status TEXT, Icon TEXT, ShowTopDepartment INT, "
    u"FetchChild INT, SuperAdmins TEXT, Admins TEXT, MainTenement INT)";
constexpr const char16_t* kCreateDepartment =
    u"CREATE TABLE Department(Id TEXT UNIQUE, Name TEXT, ParentId TEXT, Version TEXT, TenementId TEXT, "
    u"MemberCount INT, OrderId INT)";
// The key is the pair, so a person in two departments has two rows, and writing the same pair
// again only changes its OrderId.
constexpr const char16_t* kCreateMember =
    u"CREATE TABLE Member(Id TEXT, DepartmentId TEXT, OrderId INT, PRIMARY KEY (Id, DepartmentId))";
constexpr const char16_t* kCreateLoadDepartment = u"CREATE TABLE LoadDepartment(Id TEXT UNIQUE)";
// Content holds the card itself as store JSON; the columns from Name on repeat parts of it for the
// search. EnglishName and ExtTelephone come last, where PrepareTables appends them to older
// tables, so that both kinds of table take the same positional REPLACE.
constexpr const char16_t* kCreateVCard =
    u"CREATE TABLE VCard(Id TEXT UNIQUE, Version TEXT, MainVersion TEXT, Content TEXT, Name TEXT, FullPy TEXT, "
    u"ShortPy TEXT, SipAccount TEXT, Mobile TEXT, T9 TEXT, EnglishName TEXT, ExtTelephone TEXT)";
// The search columns apart from the cards: a search scans these few pages, not the whole table with
// the cards' store JSON, and then reads the cards it found.
constexpr const char16_t* kCreateSearchIndex =
    u"CREATE INDEX IF NOT EXISTS VCard_Search ON VCard(Name, EnglishName, FullPy, ShortPy, T9, SipAccount, "
    u"Mobile, ExtTelephone)";

// An IN list is bound in slices of this many ids, well below SQLite's limit on parameters.
constexpr std::size_t kIdsPerStatement = 500;

// The search columns of each bit of VCardSearchRequest::Columns, in order.
struct SearchColumn {
    int bit;
    const char16_t* column;
};
// A bit may stand in several entries: Columns = 0x21 selects Name, EnglishName and Mobile.
constexpr SearchColumn kSearchColumns[] = {
    {VCardSearchRequest::kName, u"Name"},          {VCardSearchRequest::kName, u"EnglishName"},
    {VCardSearchRequest::kFullPy, u"FullPy"},      {VCardSearchRequest::kShortPy, u"ShortPy"},
    {VCardSearchRequest::kT9, u"T9"},              {VCardSearchRequest::kSipAccount, u"SipAccount"},
    {VCardSearchRequest::kMobile, u"Mobile"},      {VCardSearchRequest::kExtTelephone, u"ExtTelephone"},
};

using win32::ElapsedMs;

// The list is stored as one text column with ";" between the JIDs, and SplitJids takes it apart at
// the same sign, so the two must change together.
CString Joined(const std::vector<CString>& jids) {
    CString text;
    StringHelper::Join(u";", jids, text);
    return text;
}

std::vector<CString> SplitJids(const CString& text) {
    std::vector<CString> jids;
    StringHelper::Split(u";", text, jids);
    return jids;
}

// The columns of the stored card, looked up by name once per query.
class VCardReader {
public:
    // The indexes belong to the column layout of this query, so each statement needs its own
    // reader. Any select that returns these four columns will do, whether SELECT * or the shorter
    // list of the search.
    explicit VCardReader(const CppSQLite3Query& row)
        : m_id(row.fieldIndex(u"Id")),
          m_version(row.fieldIndex(u"Version")),
          m_mainVersion(row.fieldIndex(u"MainVersion")),
          m_content(row.fieldIndex(u"Content")) {}
    CString Id(const CppSQLite3Query& row) const { return row.getStringField(m_id); }
    // With `keys`, only their attributes and metas (VCardCodec::FromStoreJson).
    VCard Read(const CppSQLite3Query& row, CString id, std::span<const CString> keys = {}) const {
        // The id is passed in because the search has already read it for its filter, and GetVCards
        // gets it from Id() just before.
        VCard card;
        card.Id = std::move(id);
        card.Version = row.getStringField(m_version);
        card.MainVersion = row.getStringField(m_mainVersion);
        VCardCodec::FromStoreJson(card, row.getStringField(m_content), keys);
        return card;
    }

private:
    int m_id, m_version, m_mainVersion, m_content;
};

// Runs `body(first, count)` for each slice of the ids.
template <class Body>
void ForEachSlice(const std::vector<CString>& ids, Body&& body) {
    // With 1200 ids the body runs for (0, 500), (500, 500) and (1000, 200); with none it doesn't
    // run at all. A return inside the body ends only that slice.
    for (std::size_t first = 0; first < ids.size(); first += kIdsPerStatement)
        body(first, std::min(kIdsPerStatement, ids.size() - first));
}

// Binds the slice of ids from parameter `param` on.
void BindIds(CppSQLite3Statement& statement, int param, const std::vector<CString>& ids, std::size_t first,
             std::size_t count) {
    // Parameters start again at `param` for each slice: in a search, where ?1 is the text,
    // ids[500] of the second slice is bound to ?2.
    for (std::size_t i = 0; i < count; ++i) statement.bind(param + static_cast<int>(i), ids[first + i]);
}

// The values of the VCard table's row for the card, bound from parameter 1.
void BindVCard(CppSQLite3Statement& statement, const VCard& card) {
    using namespace VCardField;
    CString content;
    VCardCodec::ToStoreJson(card, content);
    const CString& shortPy = card.GetAttr(kShortPy);
    // A mobile number that isn't in show mode leaves the Mobile column empty, so that a search
    // can't find the person by that number through this column.
    const bool mobileShown = card.GetShowMode(kMobile, CString()) == VCard::kShow;
    statement.bind(1, card.Id);
    statement.bind(2, card.Version);
    statement.bind(3, card.MainVersion);
    statement.bind(4, content);
    statement.bind(5, card.GetAttr(kName));
    statement.bind(6, card.GetAttr(kFullPy));
    statement.bind(7, shortPy);
    statement.bind(8, card.GetAttr(kSipAccount));
    statement.bind(9, mobileShown ? card.GetAttr(kMobile) : CString());
    // T9 is not an attribute of the card: it is worked out from ShortPy at each write, which keeps
    // the two columns in step.
    statement.bind(10, StringHelper::ToPhoneKeypadDigits(shortPy));
    statement.bind(11, card.GetAttr(kEnglishName));
    statement.bind(12, card.GetExtTelephone());
}

// Writes the rows in one transaction with one prepared statement, bind(statement, row) for each: on an
// error none of them stays. `what` names the rows in the log of the time it took; null: no log.
template <class Rows, class Bind>
void ReplaceRows(CppSQLite3DB& db, const char16_t* sql, const Rows& rows, const char16_t* what, Bind&& bind) {
    // Taken before the transaction begins, so the logged time covers the commit as well as the
    // rows.
    const std::uint64_t start = GetTickCount64();
    DbHelper::Transaction transaction(db);
    CppSQLite3Statement replace = db.compileStatement(sql);
    for (const auto& row : rows) {
        // SQLite keeps the bound values when a statement is run again, so `bind` has to set each
        // parameter for each row; one left out would carry the previous row's value.
        bind(replace, row);
        replace.execDML();
    }
    transaction.Commit();
    if (what) KLOG_INFO(kOrgStorageTag, u"set %s data : time = %d", what, ElapsedMs(start));
}

// The four columns a card is read from, of the rows whose rowid is in "SELECT rowid FROM VCard WHERE
// (<alternatives>)" with ?1 for the text or pattern, to be closed with ")" after any Id restriction;
// empty when no column is selected. The inner select reads only the search index; the cards come in
// row order.
CString SearchSelect(const VCardSearchRequest& request) {
    // Builds the statement up to the point where a caller may still narrow it. Column names come
    // from kSearchColumns and the searched text only through ?1, which all alternatives share, so
    // one bind serves them all.
    CString alternatives;
    for (const SearchColumn& c : kSearchColumns) {
        if (!(request.Columns & c.bit)) continue;
        if (!alternatives.IsEmpty()) alternatives += u" OR ";
        // Columns = 0x21 without IsFuzzy gives "Name = ?1 OR EnglishName = ?1 OR Mobile = ?1". The
        // escape sign of the LIKE form has to be the one that DbHelper::LikeContains puts into the
        // pattern.
        alternatives += request.IsFuzzy ? FormatW(u"%s LIKE ?1 ESCAPE '/'", c.column) : FormatW(u"%s = ?1", c.column);
    }
    // The alternatives have their own parentheses because AND binds tighter than OR: without them
    // an added Id restriction would apply to the last alternative alone. The outer parenthesis
    // stays open for the caller to close.
    return alternatives.IsEmpty() ? CString()
                                  : u"SELECT Id, Version, MainVersion, Content FROM VCard WHERE rowid IN "
                                        u"(SELECT rowid FROM VCard WHERE (" +
                                        alternatives + u")";
}

// The ids once each, in their first order.
std::vector<CString> Distinct(const std::vector<CString>& ids) {
    // Needed because a search runs one statement per slice: an id at positions 0 and 500 would
    // otherwise find its card twice and count it twice towards Offset and Limit. Inside a single
    // IN list a repetition does no harm.
    std::vector<CString> distinct;
    std::unordered_set<std::u16string> seen;
    for (const CString& id : ids)
        if (seen.insert(id.Str()).second) distinct.push_back(id);
    return distinct;
}

}  // namespace

// Takes back the registration made in Load.
OrgStorage::~OrgStorage() {
    if (IDbManager* manager = GetExistingModule<IDbManager>()) manager->Unregister(this);
}

// Requests go through m_dispatcher without a check of their own, so this has to run before the
// first of them and before Open.
void OrgStorage::Load() {
    if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(this);
    m_dispatcher = GetModule<ITrdDispatch>();
}

// ---- opening and closing

int OrgStorage::Open() {
    // Returns 1 when the main connection is open, the tables are ready and the worker's opening
    // has been posted, otherwise 0. It can be called again, for instance for another user: the
    // earlier main connection is closed first.
    KX_DCHECK_STORE_OPENING();
    const CurrentUserInfo& user = GetUserFolders();
    // Folder and file name are joined without a separator, so the folder's text has to end with
    // one. The path and key are kept together here because both connections open the same file
    // with them.
    const Account account{user.userFolder + kFileName, user.dbKey};
    // Cleared before anything can fail, so that after a failed doOpen ClearAll returns without
    // touching the connection.
    m_mainOpen = false;
    try {
        m_main.close();
        // The key is UTF-16 text and its size is given in bytes, two for each unit: a key of 16
        // characters is passed with the length 32.
        if (!m_main.doOpen(account.path, account.key.GetString(), account.key.GetLength() * 2)) {
            KLOG_ERROR(kOrgStorageTag, u"open main thread database fail");
            return 0;
        }
        m_mainOpen = true;
        PrepareTables();
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"OrgStorage::Open", e);
        return 0;
    }
    // Posted only after PrepareTables has committed, so the statements of the OrgDb thread find
    // all tables with their present columns.
    if (!m_worker.PostOpen(m_dispatcher, account.path, account.key)) return 0;
    KLOG_INFO(kOrgStorageTag, u"open main thread database success");
    return 1;
}

void OrgStorage::PrepareTables() {
    // One transaction for all creations and alterations: an error halfway leaves the file with the
    // tables it had before, and the next Open starts from a known state.
    DbHelper::Transaction transaction(m_main);
    if (!DbHelper::TableExists(m_main, u"Tenement")) {
        DbHelper::Exec(m_main, kCreateTenement);
    } else if (DbHelper::ResultColumns(m_main, u"SELECT * FROM Tenement WHERE Id=' '") == 14) {
        // Fourteen columns mean a table from before MainTenement. Without the fifteenth, the
        // REPLACE in SetTenements would fail, as it gives 15 values and names no columns. Rows
        // already stored have NULL there until they are written again.
        DbHelper::Exec(m_main, u"ALTER TABLE Tenement ADD MainTenement INT");
    }
    if (!DbHelper::TableExists(m_main, u"Department")) DbHelper::Exec(m_main, kCreateDepartment);
    if (!DbHelper::TableExists(m_main, u"Member")) DbHelper::Exec(m_main, kCreateMember);
    if (!DbHelper::TableExists(m_main, u"LoadDepartment")) DbHelper::Exec(m_main, kCreateLoadDepartment);
    if (!DbHelper::TableExists(m_main, u"VCard")) {
        DbHelper::Exec(m_main, kCreateVCard);
    } else {
        // Counted once, before any change, and both tests below use this first number: a table of
        // 10 columns gets EnglishName and ExtTelephone, one of 11 only ExtTelephone, one of 12
        // nothing. The order of the two additions matters, since REPLACE fills the columns by
        // position.
        const int columns = DbHelper::ResultColumns(m_main, u"SELECT * FROM VCard WHERE Id=' '");
        if (columns == 10) DbHelper::Exec(m_main, u"ALTER TABLE VCard ADD EnglishName TEXT");
        if (columns == 10 || columns == 11) DbHelper::Exec(m_main, u"ALTER TABLE VCard ADD ExtTelephone TEXT");
    }
    // Has to follow the column upgrade, because the index names EnglishName and ExtTelephone. It
    // stands outside the branches so that a table created before the index existed gets it too.
    DbHelper::Exec(m_main, kCreateSearchIndex);
    transaction.Commit();
}

// Closes the main connection at once, but the worker's only through the dispatcher, since that
// connection is used on the OrgDb thread.
void OrgStorage::Close() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    m_mainOpen = false;
    m_main.close();
    m_worker.PostClose(m_dispatcher);
}

// Empties the tables over the main connection and so is done when it returns, unlike the Del
// methods, which are dispatched. It has no result to report: an error is only logged.
void OrgStorage::ClearAll() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_mainOpen) return;
    try {
        // The five tables are emptied together or not at all, so departments can't remain without
        // their tenements after an error.
        DbHelper::Transaction transaction(m_main);
        for (const char16_t* sql : {u"DELETE FROM Tenement", u"DELETE FROM Department", u"DELETE FROM Member",
                                    u"DELETE FROM LoadDepartment", u"DELETE FROM VCard"})
            DbHelper::Exec(m_main, sql);
        transaction.Commit();
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"OrgStorage::ClearAll", e);
    }
}

// ---- plumbing

template <class Work>
void OrgStorage::Write(const char16_t* function, Done done, AsyContext* context, Work&& work) {
    // Common path of the writing methods. The work is moved into the dispatched task and must own
    // its data, because the caller's arguments may be gone by the time it runs.
    DispatchRequest<Result>(m_dispatcher, LogicalThread::OrgDb, done, context,
                            [this, function, w = std::forward<Work>(work)](Result& result) mutable {
                                // The works don't catch database exceptions themselves: an
                                // exception leaves the work, which unwinds any Transaction in it,
                                // before it reaches Run.
                                result.code = m_worker.Run(function, w);
                            });
}

void OrgStorage::Delete(const char16_t* function, const char16_t* table, const char16_t* column,
                        const std::vector<CString>& ids, Done done, AsyContext* context) {
    // Table and column become part of the SQL text, so they must be constants, as in the calls
    // below; only the ids are bound as values.
    const CString select = FormatW(u"DELETE FROM %s WHERE %s IN (", table, column);
    Write(function, done, context, [select, ids](CppSQLite3DB& db) {
        // An empty list changes nothing and opens no transaction; `done` is still served like any
        // other request.
        if (ids.empty()) return;
        // Encloses all slices: 1200 ids take three DELETE statements, and an error in the third
        // also undoes the first two.
        DbHelper::Transaction transaction(db);
        ForEachSlice(ids, [&](std::size_t first, std::size_t count) {
            // Compiled anew for each slice, because the number of placeholders is part of the text
            // and the last slice is usually shorter.
            CppSQLite3Statement del = db.compileStatement(
                (select + DbHelper::Placeholders(static_cast<int>(count)) + u")").GetString());
            BindIds(del, 1, ids, first, count);
            del.execDML();
        });
        transaction.Commit();
    });
}

// ---- tenements

void OrgStorage::GetTenements(Callback<TenementsResult> done, AsyContext* context) {
    DispatchRequest<TenementsResult>(
        m_dispatcher, LogicalThread::OrgDb, done, context, [this](TenementsResult& result) {
            result.code = m_worker.Run(u"OrgStorage::GetTenements", [&](CppSQLite3DB& db) {
                // Fields are fetched by name, so the reading doesn't depend on the column order as
                // the writing does. The lookup is repeated per row, which is affordable for the
                // few tenements; the larger tables look up their indexes once.
                for (CppSQLite3Query row = db.execQuery(u"SELECT * FROM Tenement"); !row.eof(); row.nextRow()) {
                    OrgTenementInfo t;
                    t.Id = row.getStringField(u"Id");
                    t.Version = row.getStringField(u"Version");
                    t.SipCode = row.getStringField(u"SipCode");
                    t.Name = row.getStringField(u"Name");
                    t.ShortName = row.getStringField(u"ShortName");
                    t.IsVoiceGatawayEnabled = row.getIntField(u"IsVoiceGatawayEnabled");
                    // The store holds a number made by TimeHelper::ToTimestamp in SetTenements;
                    // the two conversions have to stay a pair.
                    t.CreationDate = TimeHelper::ToTime(row.getInt64Field(u"CreationDate"));
                    t.UserCount = row.getIntField(u"UserCount");
                    t.Status = row.getStringField(u"Status");
                    t.Icon = row.getStringField(u"Icon");
                    t.ShowTopDepartment = row.getIntField(u"ShowTopDepartment");
                    t.FetchChild = row.getIntField(u"FetchChild");
                    t.MainTenement = row.getIntField(u"MainTenement");
                    t.SuperAdmins = SplitJids(row.getStringField(u"SuperAdmins"));
                    t.Admins = SplitJids(row.getStringField(u"Admins"));
                    result.tenements.push_back(std::move(t));
                }
            });
        });
}

void OrgStorage::SetTenements(std::vector<OrgTenementInfo> tenements, Done done, AsyContext* context) {
    // One statement per tenement, without a transaction: the few rows written before an error stay.
    Write(u"OrgStorage::SetTenements", done, context, [tenements = std::move(tenements)](CppSQLite3DB& db) {
        // Tenements missing from the list keep their rows: this adds and overwrites, and removal
        // is left to DelTenements.
        CppSQLite3Statement replace = db.compileStatement(
            u"REPLACE INTO Tenement VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (const OrgTenementInfo& t : tenements) {
            replace.bind(1, t.Id);
            replace.bind(2, t.Version);
            replace.bind(3, t.SipCode);
            replace.bind(4, t.Name);
            replace.bind(5, t.ShortName);
            replace.bind(6, t.IsVoiceGatawayEnabled);
            replace.bind(7, TimeHelper::ToTimestamp(t.CreationDate));
            replace.bind(8, t.UserCount);
            replace.bind(9, t.Status);
            replace.bind(10, t.Icon);
            replace.bind(11, t.ShowTopDepartment);
            replace.bind(12, t.FetchChild);
            // From here the numbers follow the table and not OrgTenementInfo, where MainTenement
            // comes before the two lists of JIDs.
            replace.bind(13, Joined(t.SuperAdmins));
            replace.bind(14, Joined(t.Admins));
            replace.bind(15, t.MainTenement);
            replace.execDML();
        }
    });
}

// Removes the Tenement rows alone. Departments and memberships below them stay until
// DelDepartments and DelMembers are called.
void OrgStorage::DelTenements(const std::vector<CString>& ids, Done done, AsyContext* context) {
    Delete(u"OrgStorage::DelTenements", u"Tenement", u"Id", ids, done, context);
}

// ---- departments, members and loaded departments

void OrgStorage::GetDepartments(Callback<DepartmentsResult> done, AsyContext* context) {
    DispatchRequest<DepartmentsResult>(
        m_dispatcher, LogicalThread::OrgDb, done, context, [this](DepartmentsResult& result) {
            result.code = m_worker.Run(u"OrgStorage::GetDepartments", [&](CppSQLite3DB& db) {
                // The order runs over the whole table, so departments of different parents are
                // mixed, but those of one parent follow each other in ascending OrderId. A reader
                // that groups them by ParentId in this order needs no sorting.
                CppSQLite3Query row = db.execQuery(u"SELECT * FROM Department ORDER BY OrderId");
                if (row.eof()) return;
                const int id = row.fieldIndex(u"Id"), name = row.fieldIndex(u"Name"),
                          parent = row.fieldIndex(u"ParentId"), version = row.fieldIndex(u"Version"),
                          tenement = row.fieldIndex(u"TenementId"), count = row.fieldIndex(u"MemberCount"),
                          order = row.fieldIndex(u"OrderId");
                for (; !row.eof(); row.nextRow()) {
                    // Filled by position, so the values must follow the field order of
                    // DepartmentInfo. The first five are all CString, and a swap among them would
                    // still compile.
                    result.departments.push_back(DepartmentInfo{
                        row.getStringField(id), row.getStringField(name), row.getStringField(parent),
                        row.getStringField(version), row.getStringField(tenement), row.getIntField(count),
                        row.getIntField(order)});
                }
            });
        });
}

void OrgStorage::SetDepartments(std::vector<DepartmentInfo> departments, Done done, AsyContext* context) {
    Write(u"OrgStorage::DoSetDepartment", done, context, [departments = std::move(departments)](CppSQLite3DB& db) {
        // Seven values for the seven columns of kCreateDepartment; a new column needs a
        // placeholder, a bind and an upgrade step in PrepareTables.
        ReplaceRows(db, u"REPLACE INTO Department VALUES(?, ?, ?, ?, ?, ?, ?)", departments, u"department",
                    [](CppSQLite3Statement& replace, const DepartmentInfo& d) {
                        replace.bind(1, d.Id);
                        replace.bind(2, d.Name);
                        replace.bind(3, d.ParentId);
                        replace.bind(4, d.Version);
                        replace.bind(5, d.TenementId);
                        replace.bind(6, d.MemberCount);
                        replace.bind(7, d.OrderId);
                    });
    });
}

void OrgStorage::DelDepartments(const std::vector<CString>& ids, Done done, AsyContext* context) {
    Delete(u"OrgStorage::DelDepartments", u"Department", u"Id", ids, done, context);
}

void OrgStorage::GetMembers(Callback<MembersResult> done, AsyContext* context) {
    DispatchRequest<MembersResult>(
        m_dispatcher, LogicalThread::OrgDb, done, context, [this](MembersResult& result) {
            result.code = m_worker.Run(u"OrgStorage::GetMembers", [&](CppSQLite3DB& db) {
                // Sorted by OrderId across all departments, which leaves the members of each
                // single department in their order too.
                CppSQLite3Query row = db.execQuery(u"SELECT * FROM Member ORDER BY OrderId");
                if (row.eof()) return;
                const int id = row.fieldIndex(u"Id"), department = row.fieldIndex(u"DepartmentId"),
                          order = row.fieldIndex(u"OrderId");
                for (; !row.eof(); row.nextRow()) {
                    result.members.push_back(
                        MemberInfo{row.getStringField(id), row.getStringField(department), row.getIntField(order)});
                }
            });
        });
}

// Writes the given memberships over those with the same person and department. People who are no
// longer in a department keep their rows, so a full refresh calls DelMembers for it first.
void OrgStorage::SetMembers(std::vector<MemberInfo> members, Done done, AsyContext* context) {
    Write(u"OrgStorage::DoSetMember", done, context, [members = std::move(members)](CppSQLite3DB& db) {
        ReplaceRows(db, u"REPLACE INTO Member VALUES(?, ?, ?)", members, u"member",
                    [](CppSQLite3Statement& replace, const MemberInfo& m) {
                        replace.bind(1, m.Id);
                        replace.bind(2, m.DepartmentId);
                        replace.bind(3, m.OrderId);
                    });
    });
}

// The ids are those of departments, not of persons: all memberships of each given department go,
// while the same people's rows in other departments stay.
void OrgStorage::DelMembers(const std::vector<CString>& departmentIds, Done done, AsyContext* context) {
    Delete(u"OrgStorage::DelMembers", u"Member", u"DepartmentId", departmentIds, done, context);
}

void OrgStorage::GetLoadDepartments(Callback<IdsResult> done, AsyContext* context) {
    DispatchRequest<IdsResult>(m_dispatcher, LogicalThread::OrgDb, done, context, [this](IdsResult& result) {
        result.code = m_worker.Run(u"OrgStorage::GetLoadDepartments", [&](CppSQLite3DB& db) {
            CppSQLite3Query row = db.execQuery(u"SELECT * FROM LoadDepartment");
            if (row.eof()) return;
            const int id = row.fieldIndex(u"Id");
            // Without an ORDER BY the ids come in no promised order; treat them as a set.
            for (; !row.eof(); row.nextRow()) result.ids.push_back(row.getStringField(id));
        });
    });
}

// Adds to the ids already stored. A repeated id replaces its own row, so it is still there once.
void OrgStorage::SetLoadDepartments(std::vector<CString> departmentIds, Done done, AsyContext* context) {
    Write(u"OrgStorage::DoSetLoadDepartment", done, context, [ids = std::move(departmentIds)](CppSQLite3DB& db) {
        ReplaceRows(db, u"REPLACE INTO LoadDepartment VALUES(?)", ids, u"load department",
                    [](CppSQLite3Statement& replace, const CString& id) { replace.bind(1, id); });
    });
}

void OrgStorage::DelLoadDepartments(const std::vector<CString>& departmentIds, Done done, AsyContext* context) {
    Delete(u"OrgStorage::DelLoadDepartments", u"LoadDepartment", u"Id", departmentIds, done, context);
}

// ---- vCards

void OrgStorage::GetVCards(const std::vector<CString>& jids, Callback<VCardsResult> done, AsyContext* context) {
    // The cards come in the database's order, not that of `jids`, and a JID without a stored card
    // simply has no entry, so callers must match them by Id. A JID repeated in different slices
    // yields its card twice.
    DispatchRequest<VCardsResult>(
        m_dispatcher, LogicalThread::OrgDb, done, context, [this, jids](VCardsResult& result) {
            result.code = m_worker.Run(u"OrgStorage::GetVCards", [&](CppSQLite3DB& db) {
                ForEachSlice(jids, [&](std::size_t first, std::size_t count) {
                    CppSQLite3Statement select = db.compileStatement(
                        (u"SELECT * FROM VCard WHERE Id IN (" + DbHelper::Placeholders(static_cast<int>(count)) + u")")
                            .GetString());
                    BindIds(select, 1, jids, first, count);
                    CppSQLite3Query row = select.execQuery();
                    // Ends this slice only; the following slices are still queried.
                    if (row.eof()) return;
                    const VCardReader reader(row);
                    for (; !row.eof(); row.nextRow()) result.vcards.push_back(reader.Read(row, reader.Id(row)));
                });
            });
        });
}

// Ids are unique in the table, so the list in the result holds one card or, for an unknown JID,
// none.
void OrgStorage::GetVCard(const CString& jid, Callback<VCardsResult> done, AsyContext* context) {
    GetVCards({jid}, done, context);
}

void OrgStorage::SetVCards(std::vector<VCard> vcards, Done done, AsyContext* context) {
    Write(u"OrgStorage::SetVCards", done, context, [vcards = std::move(vcards)](CppSQLite3DB& db) {
        // Twelve values in the order of kCreateVCard, bound by BindVCard. The null leaves out the
        // log line that the other ReplaceRows calls write.
        ReplaceRows(db, u"REPLACE INTO VCard VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", vcards, nullptr, BindVCard);
    });
}

void OrgStorage::SetVCard(const VCard& vcard, Done done, AsyContext* context) {
    SetVCards({vcard}, done, context);
}

void OrgStorage::DelVCards(const std::vector<CString>& jids, Done done, AsyContext* context) {
    Delete(u"OrgStorage::DelVCards", u"VCard", u"Id", jids, done, context);
}

void OrgStorage::DelVCard(const CString& jid, Done done, AsyContext* context) { DelVCards({jid}, done, context); }

void OrgStorage::SearchVCard(const VCardSearchRequest& request, Callback<VCardsResult> done, AsyContext* context) {
    DispatchRequest<VCardsResult>(
        m_dispatcher, LogicalThread::OrgDb, done, context, [this, request](VCardsResult& result) {
            // Taken on the OrgDb thread, so the logged time leaves out the wait in the queue.
            const std::uint64_t start = GetTickCount64();
            const CString select = SearchSelect(request);
            if (select.IsEmpty()) {
                KLOG_ERROR(kOrgStorageTag, u"search vcard without a column to match");
                // Set here because Run, which supplies the code otherwise, is never reached;
                // `done` receives the code with an empty list.
                result.code = -1;
                return;
            }
            // A short restriction goes into the SQL (slice by slice: SQLite binds at most 999 values);
            // a long one is applied to the rows read.
            const bool inSql = !request.Ids.empty() && request.Ids.size() <= kMaxIdsInSql;
            const std::vector<CString> ids = inSql ? Distinct(request.Ids) : std::vector<CString>();
            // Filled only for a restriction too long for the SQL; left empty it means that no row
            // is filtered out in `walk`.
            std::unordered_set<std::u16string> allowed;
            if (request.Ids.size() > kMaxIdsInSql)
                for (const CString& id : request.Ids) allowed.insert(id.Str());
            // The fuzzy pattern is made once from the text, and the exact search binds the text
            // unchanged.
            const CString text = request.IsFuzzy ? DbHelper::LikeContains(request.Text) : request.Text;
            // The page covers the matches numbered from Offset up to, but not including, `end`:
            // Offset 20 and Limit 10 give 30, so numbers 20 to 29 are returned. The sum is made in
            // 64 bits so that two large ints can't overflow. With Limit -1 the value isn't used.
            const std::int64_t end = static_cast<std::int64_t>(request.Offset) + request.Limit;
            // Counts the matches passed so far. It lives outside `walk` because a page may begin
            // in one slice and end in another.
            std::int64_t n = 0;
            bool full = false;
            // The rows of one statement, counted across statements; false once the page is full.
            auto walk = [&](CppSQLite3Statement& statement) {
                CppSQLite3Query row = statement.execQuery();
                if (row.eof()) return;
                const VCardReader reader(row);
                for (; !row.eof(); row.nextRow()) {
                    CString id = reader.Id(row);
                    // Checked on the id alone, before counting and before the card's JSON is read:
                    // rows outside the restriction neither use up Offset or Limit nor cost any
                    // parsing.
                    if (!allowed.empty() && !allowed.count(id.Str())) continue;
                    if (request.Limit != -1 && n >= end) {
                        full = true;
                        return;
                    }
                    // Counts the row whether or not it is returned: with Offset 2, rows 0 and 1
                    // are skipped unparsed and row 2 is the first one read.
                    if (n++ < request.Offset) continue;
                    result.vcards.push_back(reader.Read(row, std::move(id), request.Keys));
                }
            };
            result.code = m_worker.Run(u"OrgStorage::DoSearchVCard", [&](CppSQLite3DB& db) {
                // Serves both the search without a restriction and the one filtered by `allowed`;
                // the added parenthesis closes the inner select.
                if (!inSql) {
                    CppSQLite3Statement statement = db.compileStatement((select + u")").GetString());
                    statement.bind(1, text);
                    walk(statement);
                    return;
                }
                ForEachSlice(ids, [&](std::size_t first, std::size_t count) {
                    // ForEachSlice can't be stopped early, so once the page is full each remaining
                    // slice returns here without a query. When the ids fill several slices, cards
                    // come slice by slice, and a caller reading page after page must pass Ids in
                    // the same order each time.
                    if (full) return;
                    CString list;
                    // Numbered from ?2 because ?1 is the text: three ids give "?2, ?3, ?4", the
                    // same numbers that BindIds fills below.
                    for (std::size_t i = 0; i < count; ++i) list += FormatW(i ? u", ?%d" : u"?%d", static_cast<int>(i) + 2);
                    // The first added parenthesis closes the IN list and the second the inner
                    // select that SearchSelect left open.
                    CppSQLite3Statement statement =
                        db.compileStatement((select + u" AND Id IN (" + list + u"))").GetString());
                    statement.bind(1, text);
                    BindIds(statement, 2, ids, first, count);
                    walk(statement);
                });
            });
            KLOG_INFO(kOrgStorageTag, u"search vcard time : time = %d count = %d", ElapsedMs(start),
                      static_cast<int>(result.vcards.size()));
        });
}
