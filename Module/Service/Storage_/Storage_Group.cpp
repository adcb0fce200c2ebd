/*
 * Keeps chat rooms in one SQLite table and their members in a second, one row per room and member.
 * Attach has to succeed first, because the reads and writes answer 0 while m_open is false.
 * Writers go through Write, which wraps the helpers above it in one transaction; readers build a
 * ChatRoomInfo with ReadRoom, which runs a second query for the members. The helpers let SQLite
 * exceptions pass, and the public methods turn them into a logged 0.
 */
#include "Module/Service/Storage_/Storage_Group.h"

#include "Module/Service/IDbManager.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/AttachedFile.h"
#include "SQLite/CppSQLite3Exception.h"
#include "SQLite/CppSQLite3Query.h"
#include "SQLite/CppSQLite3Statement.h"
#include "base/CsvHelper.h"
#include "base/TimeHelper.h"
#include "common/Utility/DbHelper.h"

namespace {

// Puts the separator before every text but the first: "a" and "b" give "a;b", and an empty list
// gives an empty string.
CString Join(const std::vector<CString>& texts) {
    CString joined;
    for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? u";" : u"") + texts[i];
    return joined;
}

// An empty column gives an empty list without asking the CSV reader.
std::vector<CString> Split(const CString& text) {
    std::vector<CString> fields;
    if (!text.IsEmpty()) CsvHelper::ReadRecord(fields, text);
    return fields;
}

// Writes the room row but not r.Members. The values have no column names, so the bind order must
// match the column order of the CREATE TABLE in Attach.
void WriteRoom(CppSQLite3DB& db, const ChatRoomInfo& r) {
    CppSQLite3Statement insert = db.compileStatement(
        u"INSERT OR REPLACE INTO ChatRoomV3 VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, r.Id);
    insert.bind(2, r.Subject);
    insert.bind(3, r.Desc);
    insert.bind(4, r.AdminId);
    insert.bind(5, Join(r.PyFull));
    insert.bind(6, Join(r.PyHead));
    insert.bind(7, r.AvatarAddr);
    insert.bind(8, TimeHelper::ToTimestamp(r.CreateDate));
    insert.bind(9, TimeHelper::ToTimestamp(r.ModifyDate));
    insert.bind(10, r.CanInvite);
    insert.bind(11, r.CanExit);
    insert.bind(12, r.IsExist);
    insert.bind(13, r.CanConf);
    insert.execDML();
}

// One compiled statement serves the whole list. REPLACE on the key (GroupId, MemberId) makes
// adding an existing member harmless.
void AddMembers(CppSQLite3DB& db, const CString& roomJid, const std::vector<CString>& members) {
    CppSQLite3Statement insert = db.compileStatement(u"INSERT OR REPLACE INTO ChatRoomMember VALUES(?, ?)");
    for (const CString& m : members) {
        insert.bind(1, roomJid);
        insert.bind(2, m);
        insert.execDML();
    }
}

void DeleteMembers(CppSQLite3DB& db, const CString& roomJid) {
    CppSQLite3Statement del = db.compileStatement(u"DELETE FROM ChatRoomMember WHERE GroupId = ?");
    del.bind(1, roomJid);
    del.execDML();
}

// Builds a room from the current row of q, by column name, then fetches its members with a second
// statement on the same connection while q stays open.
ChatRoomInfo ReadRoom(CppSQLite3DB& db, const CppSQLite3Query& q) {
    ChatRoomInfo r;
    r.Id = q.getStringField(u"Id");
    r.Subject = q.getStringField(u"Subject");
    r.Desc = q.getStringField(u"Desc");
    r.AdminId = q.getStringField(u"AdminId");
    r.PyFull = Split(q.getStringField(u"PyFull"));
    r.PyHead = Split(q.getStringField(u"PyHead"));
    r.AvatarAddr = q.getStringField(u"AvatarAddr");
    r.CreateDate = TimeHelper::ToTime(q.getInt64Field(u"CreateDate"));
    r.ModifyDate = TimeHelper::ToTime(q.getInt64Field(u"ModifyDate"));
    r.CanInvite = q.getIntField(u"CanInvite");
    r.CanExit = q.getIntField(u"CanExit");
    r.IsExist = q.getIntField(u"IsExist");
    r.CanConf = q.getIntField(u"CanConf");
    CppSQLite3Statement members = db.compileStatement(u"SELECT MemberId FROM ChatRoomMember WHERE GroupId = ?");
    members.bind(1, r.Id);
    for (CppSQLite3Query m = members.execQuery(); !m.eof(); m.nextRow()) r.Members.push_back(m.getStringField(0));
    return r;
}

}  // namespace

CStorage_Group::~CStorage_Group() { Close(); }

void CStorage_Group::Load() {
    m_dbManager = GetModule<IDbManager>();
    if (m_dbManager) m_dbManager->Register(this);
}

// Unregisters only while the manager found now is the one remembered by Load, so a pointer to a
// manager that has gone is not used.
void CStorage_Group::Clear() {
    if (m_dbManager && GetExistingModule<IDbManager>() == m_dbManager) m_dbManager->Unregister(this);
    m_dbManager = nullptr;
}

void CStorage_Group::Close() {
    m_db.close();
    m_open = false;
}

// Closes an earlier database first, so calling it again switches files. IF NOT EXISTS keeps the
// rows of tables that are already there.
bool CStorage_Group::Attach(const CString& path, const CString& key) {
    Close();
    m_open = AttachedFile::Open(
        path, key,
        {u"CREATE TABLE IF NOT EXISTS ChatRoomV3(Id TEXT PRIMARY KEY, Subject TEXT, Desc TEXT, AdminId TEXT, "
         u"PyFull TEXT, PyHead TEXT, AvatarAddr TEXT, CreateDate INTEGER, ModifyDate INTEGER, CanInvite INT, "
         u"CanExit INT, IsExist INT, CanConf INT)",
         u"CREATE TABLE IF NOT EXISTS ChatRoomMember(GroupId TEXT, MemberId TEXT, PRIMARY KEY (GroupId, MemberId))"},
        m_db, nullptr, u"CStorage_Group::Attach");
    return m_open;
}

void CStorage_Group::ClearAll() {
    if (!m_open) return;
    try {
        DbHelper::Exec(m_db, u"DELETE FROM ChatRoomV3");
        DbHelper::Exec(m_db, u"DELETE FROM ChatRoomMember");
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"", e);
    }
}

// The shared path of the writers. An exception in work skips Commit, so a room row and its members
// change together or not at all.
template <class Work>
int CStorage_Group::Write(const char16_t* function, Work&& work) {
    if (!m_open) return 0;
    try {
        DbHelper::Transaction transaction(m_db);
        work(m_db);
        transaction.Commit();
        return 1;
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(function, e);
        return 0;
    }
}

// Answers 0 both for an unknown room and for an error; room is left untouched when no row matches.
int CStorage_Group::Get(const CString& roomJid, ChatRoomInfo& room) {
    if (!m_open) return 0;
    try {
        CppSQLite3Statement select = m_db.compileStatement(u"SELECT * FROM ChatRoomV3 WHERE Id = ?");
        select.bind(1, roomJid);
        CppSQLite3Query q = select.execQuery();
        if (q.eof()) return 0;
        room = ReadRoom(m_db, q);
        return 1;
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Group::Get", e);
        return 0;
    }
}

// Runs one member query per room. An empty table still answers 1, with an empty list.
int CStorage_Group::GetAll(std::vector<ChatRoomInfo>& rooms) {
    rooms.clear();
    if (!m_open) return 0;
    try {
        for (CppSQLite3Query q = m_db.execQuery(u"SELECT * FROM ChatRoomV3"); !q.eof(); q.nextRow())
            rooms.push_back(ReadRoom(m_db, q));
        return 1;
    } catch (const CppSQLite3Exception& e) {
        DbHelper::DumpSqliteError(u"CStorage_Group::GetAll", e);
        // Drops the rooms read before the error, so the caller does not take a partial list for
        // the full one.
        rooms.clear();
        return 0;
    }
}

// Old members must go before the new ones are added: stored a and b with a new list b and c ends
// as b and c.
int CStorage_Group::Set(const ChatRoomInfo& room) {
    return Write(u"CStorage_Group::Set", [&room](CppSQLite3DB& db) {
        WriteRoom(db, room);
        DeleteMembers(db, room.Id);  // the stored list becomes the room's
        AddMembers(db, room.Id, room.Members);
    });
}

// The tables have no foreign key between them, so the members are deleted explicitly. Deleting an
// unknown room still answers 1.
int CStorage_Group::Del(const CString& roomJid) {
    return Write(u"CStorage_Group::Del", [&roomJid](CppSQLite3DB& db) {
        CppSQLite3Statement del = db.compileStatement(u"DELETE FROM ChatRoomV3 WHERE Id = ?");
        del.bind(1, roomJid);
        del.execDML();
        DeleteMembers(db, roomJid);
    });
}

int CStorage_Group::DelMember(const CString& roomJid, const std::vector<CString>& members) {
    return Write(u"CStorage_Group::DelMember", [&](CppSQLite3DB& db) {
        CppSQLite3Statement del = db.compileStatement(u"DELETE FROM ChatRoomMember WHERE GroupId = ? AND MemberId = ?");
        for (const CString& m : members) {
            del.bind(1, roomJid);
            del.bind(2, m);
            del.execDML();
        }
    });
}

int CStorage_Group::AddMember(const CString& roomJid, const std::vector<CString>& members) {
    return Write(u"CStorage_Group::AddMember", [&](CppSQLite3DB& db) { AddMembers(db, roomJid, members); });
}

// Updates the room's own columns and leaves the stored members alone, unlike Set.
int CStorage_Group::SetChatRoomInfo(const ChatRoomInfo& room) {
    return Write(u"CStorage_Group::SetChatRoomInfo", [&room](CppSQLite3DB& db) { WriteRoom(db, room); });
}
