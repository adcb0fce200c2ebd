// The organisation store on Org.db: its schema and upgrades, its writes and reads, the vCard search,
// and where its answers arrive.
#include "Module/Org/OrgStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Module/Service/DispatchTask.h"
#include "base/TimeHelper.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StoreEnvironment.h"

namespace {

using Threads = AppEnvironment::Threads;
using Search = VCardSearchRequest;

// A connection of the test's own to Org.db, with the account's key.
struct Fixture {
    // doOpen takes the key's length in bytes, and GetLength counts UTF-16 units of two bytes each,
    // hence the doubling. A refused open is recorded as a test failure but does not stop the
    // constructor.
    explicit Fixture(const CString& path) {
        const CString key = StoreEnvironment::kKey;
        EXPECT_TRUE(db.doOpen(path, key.GetString(), key.GetLength() * 2));
    }
    std::vector<std::string> Columns(const char16_t* table) {
        std::vector<std::string> names;
        for (CppSQLite3Query row = db.execQuery((CString(u"PRAGMA table_info(") + table + u")").GetString()); !row.eof();
             row.nextRow())
            names.push_back(U(row.getStringField(u"name")));
        return names;
    }
    // sqlite_master holds a row for each index, so the count is 1 when VCard_Search exists on
    // VCard and 0 when it is missing or belongs to another table.
    bool HasSearchIndex() {
        return db.execScalar(u"SELECT count(*) FROM sqlite_master WHERE type='index' AND name='VCard_Search' "
                             u"AND tbl_name='VCard'") == 1;
    }
    int Count(const char16_t* table) {
        return db.execScalar((CString(u"SELECT count(*) FROM ") + table).GetString());
    }
    // First column of the first row. The marker "(no row)" keeps a missing row apart from an empty
    // text, so a test that expects "" also proves that the row is there.
    CString Text(const char16_t* sql) {
        CppSQLite3Query row = db.execQuery(sql);
        return row.eof() ? CString(u"(no row)") : row.getStringField(0);
    }
    CppSQLite3DB db;
};

// Every answer of one kind, with the logical thread it arrived on.
template <class R>
struct Got {
    // Without a dispatcher every entry of threads is 0; pass one only where the test checks the
    // thread of the answer.
    explicit Got(ITrdDispatch* dispatcher = nullptr) : dispatcher(dispatcher) {}
    // Moves the answer out of the store's object and notes the thread in the same step, so results
    // and threads stay the same length and share their indexes.
    void On(AsyContext*, R* r) {
        results.push_back(std::move(*r));
        threads.push_back(dispatcher ? dispatcher->GetCurrentTrdId() : 0);
    }
    // The callback is bound to this object's address, so a Got must stay alive and in place until
    // its answer has arrived. The helpers below run the dispatcher before their local Got goes.
    IOrgStorage::Callback<R> Fn() { return IOrgStorage::Callback<R>(this, &Got::On); }
    // Needs at least one answer, as back() on an empty vector is undefined. Run the dispatcher or
    // wait first.
    const R& Last() const { return results.back(); }
    ITrdDispatch* dispatcher;
    std::vector<R> results;
    std::vector<int> threads;
};

// A request context that reports its own destruction. The store is handed the raw pointer and is
// expected to delete it, so the counter shows that each request released its context once; the int
// must outlive the requests.
struct Counted : AsyContext {
    explicit Counted(int* deleted) : deleted(deleted) {}
    ~Counted() override { ++*deleted; }
    int* deleted;
};

// Sets only the fields a caller names, plus fixed versions that the read-back test compares.
// Keypad digits are not set here, and the SIP account and extension numbers are added by
// SearchCards where a case needs them.
VCard Card(const char16_t* id, const char16_t* name, const char16_t* english, const char16_t* fullPy,
           const char16_t* shortPy, const char16_t* mobile) {
    VCard card;
    card.Id = id;
    card.Version = u"2";
    card.MainVersion = u"1";
    card.SetName(name);
    card.SetEnglishName(english);
    card.SetFullPy(fullPy);
    card.SetShortPy(shortPy);
    card.SetMobile(mobile);
    return card;
}

// The cards the searches run over, in row order.
std::vector<VCard> SearchCards() {
    // Each card carries a trap for the search: c2 has an underscore in its name, c3 a percent
    // sign, c4 a quote, and c5 matches "li" by name only through the upper-case "LI" of its
    // English name.
    std::vector<VCard> cards = {
        Card(u"c1@kx.test", u"张三", u"San Zhang", u"zhangsan", u"zs", u"13900000001"),
        Card(u"c2@kx.test", u"李_四", u"Si Li", u"lisi", u"ls", u"13900000002"),
        Card(u"c3@kx.test", u"王100%", u"Wang Bai", u"wangbai", u"wb", u"13900000003"),
        Card(u"c4@kx.test", u"O'Neil", u"Zoe O'Neil", u"zoeoneil", u"zo", u"13900000004"),
        Card(u"c5@kx.test", u"李霞", u"Xia LI", u"lixia", u"lx", u"13900000005"),
    };
    cards[0].SetSipAccount(u"8001");
    cards[0].AddAttr(u"extTelephone", u"T1", u"801");
    // Hides c2's mobile: the number stays in the card, but a search by mobile must not find it.
    cards[1].Metas().push_back(VCardMeta{u"showMode", CString(), u"mobile", u"hide"});
    cards[4].AddAttr(u"extTelephone", u"T1", u"555");
    cards[4].AddAttr(u"extTelephone", u"T2", u"801");
    // The second text of the meta names the entry it hides, here T2. So c5 keeps 555 as a
    // searchable extension while its 801 is hidden, and a search for 801 finds c1 alone.
    cards[4].Metas().push_back(VCardMeta{u"showMode", u"T2", u"extTelephone", u"hide"});
    return cards;
}

// Keeps the order of the cards, so comparing two id lists also compares the order of the rows.
std::vector<std::string> Ids(const std::vector<VCard>& cards) {
    std::vector<std::string> ids;
    for (const VCard& c : cards) ids.push_back(U(c.Id));
    return ids;
}

// Takes the id as a CString, not a plain pointer, so that an id with a NUL inside keeps its full
// length.
OrgTenementInfo Tenement(const CString& id, int main) {
    OrgTenementInfo t;
    t.Id = id;
    t.Version = u"7";
    t.SipCode = u"8801";
    t.Name = u"Kestrix 科技";
    t.ShortName = u"KX";
    t.IsVoiceGatawayEnabled = 1;
    t.CreationDate = TimeHelper::ToTime(1557126489000000LL);
    t.UserCount = 20000;
    t.Status = u"active";
    t.Icon = u"eimfs://file_id=icon";
    t.ShowTopDepartment = 1;
    t.FetchChild = 0;
    t.MainTenement = main;
    // Two entries show that the list is split again on reading, and the quote in the second shows
    // that the text is stored as data.
    t.SuperAdmins = {u"alice@kx.test", u"o'neil@kx.test"};
    t.Admins = {u"bob@kx.test"};
    return t;
}

// With manual threads nothing the store posts runs until the test says so: Load registers and
// creates the store, OpenAll opens its file, and Wrote and Searched each make one request and run
// the queues until its answer is in.
class OrgStorageTest : public ::testing::Test {
protected:
    // The store has to be registered before the environment loads the modules, and its instance
    // exists only after that, so m_store is null until the last line here.
    template <Threads threads = Threads::Manual>
    void Load() {
        RegisterModuleOf<IOrgStorage, OrgStorage>();
        m_env.Load<threads>();
        m_store = ModuleSingleton<OrgStorage>::s_instance;
    }
    ManualDispatcher& Dispatcher() { return m_env.app.Dispatcher(); }
    // Open answers 1 on success. A failing ASSERT in this helper leaves the helper only, and the
    // test body goes on.
    void OpenAll() {
        ASSERT_EQ(m_store->Open(), 1);
        Run();
    }
    // Runs the tasks of all logical threads until none is left, which takes a request to the
    // store's thread and its answer back.
    void Run() { Dispatcher().RunUntilIdle(); }
    // Writes and waits; the code.
    template <class Write>
    int Wrote(Write&& write) {
        // The 99 below stands for "no answer came". It differs from the store's own 0 and -1, so a
        // lost callback cannot pass for either.
        Got<IOrgStorage::Result> got;
        write(got.Fn());
        Run();
        return got.results.empty() ? 99 : got.Last().code;
    }
    IOrgStorage::VCardsResult Searched(const Search& request) {
        Got<IOrgStorage::VCardsResult> got;
        m_store->SearchVCard(request, got.Fn(), nullptr);
        Run();
        return got.results.empty() ? IOrgStorage::VCardsResult{99, {}} : got.Last();
    }
    // The file that the store opens and that Fixture reads through a second connection.
    CString Db() { return m_env.WPath("Org.db"); }

    StoreEnvironment m_env;
    OrgStorage* m_store = nullptr;
};

// The lists are compared in table order. The columns that older files lack stand last in Tenement
// and VCard, so a new file and an upgraded one end up with the same layout.
TEST_F(OrgStorageTest, ANewFileGetsTheFiveTablesWithTheirColumns) {
    Load();
    OpenAll();
    EXPECT_EQ(m_store->GetName(), u"OrgStorage");
    Fixture f(Db());
    EXPECT_EQ(f.Columns(u"Tenement"),
              (std::vector<std::string>{"Id", "Version", "SipCode", "Name", "ShortName", "IsVoiceGatawayEnabled",
                                        "CreationDate", "UserCount", "Status", "Icon", "ShowTopDepartment",
                                        "FetchChild", "SuperAdmins", "Admins", "MainTenement"}));
    EXPECT_EQ(f.Columns(u"Department"), (std::vector<std::string>{"Id", "Name", "ParentId", "Version", "TenementId",
                                                                  "MemberCount", "OrderId"}));
    EXPECT_EQ(f.Columns(u"Member"), (std::vector<std::string>{"Id", "DepartmentId", "OrderId"}));
    EXPECT_EQ(f.Columns(u"LoadDepartment"), (std::vector<std::string>{"Id"}));
    EXPECT_EQ(f.Columns(u"VCard"),
              (std::vector<std::string>{"Id", "Version", "MainVersion", "Content", "Name", "FullPy", "ShortPy",
                                        "SipAccount", "Mobile", "T9", "EnglishName", "ExtTelephone"}));
    EXPECT_TRUE(f.HasSearchIndex()) << "searches read the search columns apart from the cards";
}

// Runs the upgrade from two older files. Both lack MainTenement; the one with 10 VCard columns
// also lacks EnglishName and ExtTelephone, the one with 11 only ExtTelephone.
TEST_F(OrgStorageTest, OlderLayoutsGainTheirColumnsOnOpenAndKeepTheirRows) {
    Load();
    const struct {
        int vcardColumns;
    } layouts[] = {{10}, {11}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.vcardColumns);
        // The second round starts with the store still open on the first round's file, so it is
        // closed and its queue drained before the file is removed and built anew.
        m_store->Close();
        Run();
        std::filesystem::remove(m_env.Path("Org.db"));
        {
            // The inner block ends this connection before the store opens the file, so the upgrade
            // does not meet a second user of the database.
            Fixture f(Db());
            f.db.execDML(u"CREATE TABLE Tenement(Id TEXT UNIQUE, Version TEXT, SipCode TEXT, Name TEXT, "
                         u"ShortName TEXT, IsVoiceGatawayEnabled INT, CreationDate INT, UserCount INT, Status TEXT, "
                         u"Icon TEXT, ShowTopDepartment INT, FetchChild INT, SuperAdmins TEXT, Admins TEXT)");
            // Without a column list the INSERT must give exactly one value for each of the 14
            // columns above. The two administrators are one text joined by a semicolon, which must
            // come back as two entries.
            f.db.execDML(u"INSERT INTO Tenement VALUES('t1', '3', '', 'Old', '', 0, 0, 5, 'active', '', 1, 0, "
                         u"'a@kx.test;b@kx.test', '')");
            f.db.execDML(layout.vcardColumns == 10
                             ? u"CREATE TABLE VCard(Id TEXT UNIQUE, Version TEXT, MainVersion TEXT, Content TEXT, "
                               u"Name TEXT, FullPy TEXT, ShortPy TEXT, SipAccount TEXT, Mobile TEXT, T9 TEXT)"
                             : u"CREATE TABLE VCard(Id TEXT UNIQUE, Version TEXT, MainVersion TEXT, Content TEXT, "
                               u"Name TEXT, FullPy TEXT, ShortPy TEXT, SipAccount TEXT, Mobile TEXT, T9 TEXT, "
                               u"EnglishName TEXT)");
            // Name is left NULL and the name is only in Content, so reading "Old" back shows that
            // the card is decoded from Content.
            f.db.execDML(u"INSERT INTO VCard(Id, Version, MainVersion, Content) "
                         u"VALUES('old@kx.test', '1', '1', '{\"Ext\":[[\"name\",\"\",\"Old\"]]}')");
        }
        OpenAll();
        {
            Fixture f(Db());
            // 14 old columns and MainTenement make 15; the order checks below show that added
            // columns go to the end.
            EXPECT_EQ(f.Columns(u"Tenement").size(), 15u);
            EXPECT_EQ(f.Columns(u"Tenement").back(), "MainTenement");
            EXPECT_EQ(f.Columns(u"VCard").size(), 12u);
            EXPECT_EQ(f.Columns(u"VCard")[10], "EnglishName");
            EXPECT_EQ(f.Columns(u"VCard")[11], "ExtTelephone");
            EXPECT_TRUE(f.HasSearchIndex());
        }
        Got<IOrgStorage::TenementsResult> tenements;
        m_store->GetTenements(tenements.Fn(), nullptr);
        Got<IOrgStorage::VCardsResult> cards;
        m_store->GetVCard(u"old@kx.test", cards.Fn(), nullptr);
        Run();
        ASSERT_EQ(tenements.Last().tenements.size(), 1u);
        EXPECT_EQ(tenements.Last().tenements[0].Name, u"Old");
        // The row is older than the column, and such a row must read as 0, not as a main tenement.
        EXPECT_EQ(tenements.Last().tenements[0].MainTenement, 0);
        EXPECT_EQ(tenements.Last().tenements[0].SuperAdmins, (std::vector<CString>{u"a@kx.test", u"b@kx.test"}));
        ASSERT_EQ(cards.Last().vcards.size(), 1u);
        EXPECT_EQ(cards.Last().vcards[0].GetName(), u"Old");
        // The new columns are written from here on.
        EXPECT_EQ(Wrote([&](auto done) { m_store->SetVCard(Card(u"n@kx.test", u"N", u"En", u"", u"", u""), done, nullptr); }), 0);
        // A fresh connection reads what the store has committed. It is a temporary and closes at
        // the end of this statement.
        EXPECT_EQ(Fixture(Db()).Text(u"SELECT EnglishName FROM VCard WHERE Id='n@kx.test'"), u"En");
    }
}

// Writes each kind of row, overwrites some, and reads all of it back. The input is deliberately
// out of order, with quotes and SQL in the texts, so that ordering, replacing and binding are all
// checked.
TEST_F(OrgStorageTest, TenementsDepartmentsMembersAndLoadedDepartmentsRoundTrip) {
    Load();
    OpenAll();
    // ids that differ only after a NUL are two rows: texts are stored whole
    const std::vector<OrgTenementInfo> tenements = {Tenement(u"t1", 1), Tenement(u"t2'; DROP TABLE VCard; --", 0),
                                                    Tenement(CString(u"t\0a", 3), 0), Tenement(CString(u"t\0b", 3), 0)};
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetTenements(tenements, done, nullptr); }), 0);
    // OrderId runs 2, 0, 1 here, so the read below can only match if the store sorts.
    const std::vector<DepartmentInfo> departments = {
        {u"d2", u"平台组", u"d1", u"1", u"t1", 4, 2}, {u"d1", u"研发中心", u"", u"3", u"t1", 0, 0},
        {u"d3", u"O'Neil's", u"d1", u"1", u"t1", 1, 1}};
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetDepartments(departments, done, nullptr); }), 0);
    const std::vector<MemberInfo> members = {{u"a@kx.test", u"d2", 3}, {u"b@kx.test", u"d2", 1},
                                             {u"a@kx.test", u"d3", 0}};
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetMembers(members, done, nullptr); }), 0);
    // d2 is given twice and must neither fail nor leave two rows.
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetLoadDepartments({u"d2", u"d3", u"d2"}, done, nullptr); }), 0);
    // REPLACE: one row per id (per id and department for memberships).
    DepartmentInfo renamed = departments[0];
    renamed.Name = u"平台二组";
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetDepartments({renamed}, done, nullptr); }), 0);
    // Changes a's place in d2 from 3 to 5. The membership in d3 has the same person but another
    // department, so it must stay as it is.
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetMembers({{u"a@kx.test", u"d2", 5}}, done, nullptr); }), 0);

    Got<IOrgStorage::TenementsResult> t;
    Got<IOrgStorage::DepartmentsResult> d;
    Got<IOrgStorage::MembersResult> m;
    Got<IOrgStorage::IdsResult> l;
    m_store->GetTenements(t.Fn(), nullptr);
    m_store->GetDepartments(d.Fn(), nullptr);
    m_store->GetMembers(m.Fn(), nullptr);
    m_store->GetLoadDepartments(l.Fn(), nullptr);
    Run();
    EXPECT_EQ(t.Last().code, 0);
    EXPECT_EQ(t.Last().tenements, tenements);
    EXPECT_EQ(d.Last().departments,
              (std::vector<DepartmentInfo>{departments[1], departments[2], renamed}))
        << "by OrderId";
    // Sorted by OrderId across departments: 0 for a in d3, 1 for b, then 5 for the replaced row.
    // Had the replacement added a row, the old one with 3 would stand between them.
    EXPECT_EQ(m.Last().members, (std::vector<MemberInfo>{{u"a@kx.test", u"d3", 0}, {u"b@kx.test", u"d2", 1},
                                                         {u"a@kx.test", u"d2", 5}}));
    std::vector<CString> loaded = l.Last().ids;
    // The order of the loaded departments is not part of the check, so they are sorted before the
    // comparison.
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (std::vector<CString>{u"d2", u"d3"}));
    // Had the second tenement's id been run as SQL, the VCard table would be gone and this count
    // would fail instead of giving 0.
    EXPECT_EQ(Fixture(Db()).Count(u"VCard"), 0) << "the quoted id was data";
}

// The search columns are derived from the card when it is written, while reading uses Id, Version,
// MainVersion and Content. The test checks the derived texts first, then alters rows directly to
// show which columns a read depends on.
TEST_F(OrgStorageTest, ACardsRowCarriesItsSearchColumnsAndOnlyItsFirstFourAreReadBack) {
    Load();
    OpenAll();
    std::vector<VCard> cards = SearchCards();
    cards[0].SetShortPy(u"zs");
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetVCards(cards, done, nullptr); }), 0);
    Fixture f(Db());
    // The initials "zs" on a phone keypad: z is on 9 and s on 7, giving 97. The test never sets
    // these digits itself.
    EXPECT_EQ(f.Text(u"SELECT T9 FROM VCard WHERE Id='c1@kx.test'"), u"97");
    EXPECT_EQ(f.Text(u"SELECT ExtTelephone FROM VCard WHERE Id='c1@kx.test'"), u"801");
    EXPECT_EQ(f.Text(u"SELECT ExtTelephone FROM VCard WHERE Id='c5@kx.test'"), u"555") << "the hidden one is left out";
    EXPECT_EQ(f.Text(u"SELECT SipAccount FROM VCard WHERE Id='c1@kx.test'"), u"8001");
    EXPECT_EQ(f.Text(u"SELECT Mobile FROM VCard WHERE Id='c2@kx.test'"), u"") << "a hidden mobile is not searchable";
    // Hiding affects only the search column; the full card in Content still holds the number.
    EXPECT_NE(f.Text(u"SELECT Content FROM VCard WHERE Id='c2@kx.test'").Find(u"13900000002"), -1);
    // A search column changed behind the store's back is not what comes back.
    f.db.execDML(u"UPDATE VCard SET Name='changed' WHERE Id='c1@kx.test'");
    // A row whose Content is not valid JSON. It must not make the whole read fail, nor be dropped
    // from the answer.
    f.db.execDML(u"INSERT INTO VCard(Id, Version, MainVersion, Content) VALUES('bad@kx.test', '4', '3', '{broken')");

    Got<IOrgStorage::VCardsResult> got;
    m_store->GetVCards({u"c1@kx.test", u"missing@kx.test", u"bad@kx.test"}, got.Fn(), nullptr);
    // An empty id list is still answered, with code 0 and no cards, so a caller waiting for its
    // callback is not left hanging.
    m_store->GetVCards({}, got.Fn(), nullptr);
    Run();
    ASSERT_EQ(got.results.size(), 2u);
    EXPECT_EQ(got.results[0].code, 0);
    // Three ids were asked for and two cards come back: an unknown id is left out without an
    // error.
    ASSERT_EQ(got.results[0].vcards.size(), 2u);
    std::sort(got.results[0].vcards.begin(), got.results[0].vcards.end(),
              [](const VCard& a, const VCard& b) { return a.Id < b.Id; });
    const VCard& bad = got.results[0].vcards[0];
    EXPECT_EQ(bad.Id, u"bad@kx.test");
    EXPECT_EQ(bad.Version, u"4");
    EXPECT_EQ(bad.MainVersion, u"3");
    EXPECT_TRUE(bad.Attrs().empty()) << "a Content that does not decode gives only the three texts";
    const VCard& c1 = got.results[0].vcards[1];
    EXPECT_EQ(c1.Version, u"2");
    EXPECT_EQ(c1.GetName(), u"张三");
    EXPECT_EQ(c1.Attrs(), cards[0].Attrs());
    EXPECT_EQ(got.results[1].code, 0);
    EXPECT_TRUE(got.results[1].vcards.empty());
}

// Makes the third of four rows fail in each table and checks what is left. Cards, departments,
// memberships and loaded departments are all or nothing per call; tenements are not.
TEST_F(OrgStorageTest, AnSqlErrorInTheMiddleOfAWriteLeavesNoneOfThatCallsRows) {
    LogCapture log;
    Load();
    OpenAll();
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetVCard(Card(u"kept@kx.test", u"K", u"", u"", u"", u""), done, nullptr); }), 0);
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetTenements({Tenement(u"kept", 0)}, done, nullptr); }), 0);
    {
        Fixture f(Db());
        for (const char16_t* table : {u"VCard", u"Department", u"Member", u"LoadDepartment", u"Tenement"}) {
            // RAISE(ABORT) undoes only the statement that failed and leaves the transaction open,
            // so rows written by earlier statements of the same call disappear only if the store
            // rolls back.
            f.db.execDML(FormatW(u"CREATE TRIGGER fail_%s BEFORE INSERT ON %s WHEN NEW.Id = 'x3' "
                                 u"BEGIN SELECT RAISE(ABORT, 'refused'); END",
                                 table, table)
                             .c_str());
        }
    }
    std::vector<VCard> cards;
    std::vector<DepartmentInfo> departments;
    std::vector<MemberInfo> members;
    std::vector<CString> ids;
    std::vector<OrgTenementInfo> tenements;
    // x1 and x2 are accepted before x3 is refused, so there is something to undo; x4 shows whether
    // writing goes on after the error.
    for (const char16_t* id : {u"x1", u"x2", u"x3", u"x4"}) {
        cards.push_back(Card(id, u"N", u"", u"", u"", u""));
        departments.push_back({id, u"D", u"", u"1", u"t1", 0, 0});
        members.push_back({id, u"d1", 0});
        ids.push_back(id);
        tenements.push_back(Tenement(id, 0));
    }
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetVCards(cards, done, nullptr); }), -1);
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetDepartments(departments, done, nullptr); }), -1);
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetMembers(members, done, nullptr); }), -1);
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetLoadDepartments(ids, done, nullptr); }), -1);
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetTenements(tenements, done, nullptr); }), -1);
    Fixture f(Db());
    EXPECT_EQ(f.Count(u"VCard"), 1);
    EXPECT_EQ(f.Count(u"Department"), 0);
    EXPECT_EQ(f.Count(u"Member"), 0);
    EXPECT_EQ(f.Count(u"LoadDepartment"), 0);
    // The three are "kept", x1 and x2; x3 was refused and x4 was not tried.
    EXPECT_EQ(f.Count(u"Tenement"), 3) << "tenements are written one by one: those before the error stay";
    // The trigger's own message must reach the log, since the callback carries just -1.
    EXPECT_NE(log.Text().find("refused"), std::string::npos);
    // The connection is usable afterwards.
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetVCard(Card(u"x5", u"N", u"", u"", u"", u""), done, nullptr); }), 0);
}

// Starts from 1201 cards: 1200 numbered ones and one with a quote in its id. The counts below
// follow from that.
TEST_F(OrgStorageTest, DeletesTakeTheirIdsAsDataAndMembersGoByDepartment) {
    Load();
    OpenAll();
    std::vector<VCard> cards;
    std::vector<CString> many;
    for (int i = 0; i < 1200; ++i) {
        cards.push_back(Card(FormatW(u"p%d@kx.test", i).c_str(), u"N", u"", u"", u"", u""));
        // Takes the odd numbers, 600 ids, so that the survivors are spread among the deleted rows.
        if (i % 2) many.push_back(FormatW(u"p%d@kx.test", i));
    }
    cards.push_back(Card(u"it's@kx.test", u"N", u"", u"", u"", u""));
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetVCards(cards, done, nullptr); }), 0);
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetMembers({{u"a", u"d1", 0}, {u"b", u"d1", 1}, {u"a", u"d2", 0}}, done, nullptr); }), 0);
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetTenements({Tenement(u"t1", 0), Tenement(u"t2", 0)}, done, nullptr); }), 0);

    EXPECT_EQ(Wrote([&](auto done) { m_store->DelVCards(many, done, nullptr); }), 0) << "600 ids, in slices";
    // Pasted into the SQL this text would match every row; as a value it matches none. The empty
    // list on the next line must likewise delete nothing and still give 0.
    EXPECT_EQ(Wrote([&](auto done) { m_store->DelVCards({u"x' OR '1'='1"}, done, nullptr); }), 0);
    EXPECT_EQ(Wrote([&](auto done) { m_store->DelVCards({}, done, nullptr); }), 0);
    // 1201 cards less the 600 odd ones.
    EXPECT_EQ(Fixture(Db()).Count(u"VCard"), 601);
    EXPECT_EQ(Wrote([&](auto done) { m_store->DelVCard(u"it's@kx.test", done, nullptr); }), 0);
    // An id that matches nothing is no error, so "none" does not spoil the deletion of d1.
    EXPECT_EQ(Wrote([&](auto done) { m_store->DelMembers({u"d1", u"none"}, done, nullptr); }), 0);
    EXPECT_EQ(Wrote([&](auto done) { m_store->DelTenements({u"t2"}, done, nullptr); }), 0);
    Fixture f(Db());
    EXPECT_EQ(f.Count(u"VCard"), 600);
    EXPECT_EQ(f.Count(u"Member"), 1) << "every membership of d1, whoever";
    EXPECT_EQ(f.Text(u"SELECT DepartmentId FROM Member"), u"d2");
    EXPECT_EQ(f.Text(u"SELECT Id FROM Tenement"), u"t1");
}

// Each case runs one search over the same five cards. A fuzzy search finds the text anywhere in a
// chosen column, the other kind wants the whole column equal, and with several columns one match
// is enough.
TEST_F(OrgStorageTest, SearchMatchesTheColumnsOfItsBitsWithLikeTakingEveryCharacterLiterally) {
    Load();
    OpenAll();
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetVCards(SearchCards(), done, nullptr); }), 0);
    const struct {
        const char* name;
        const char16_t* text;
        bool fuzzy;
        // The searched columns as bits, joined with | to search several at once.
        int columns;
        // The expected ids in row order, as the lists are compared unsorted. A card that matches
        // in two columns, as c4 does for "zo", is expected once.
        std::vector<std::string> ids;
    } cases[] = {
        {"name or English name", u"li", true, Search::kName, {"c2@kx.test", "c5@kx.test"}},
        {"LIKE ignores the case of ASCII", u"LI", true, Search::kName, {"c2@kx.test", "c5@kx.test"}},
        {"Chinese substring", u"李", true, Search::kName, {"c2@kx.test", "c5@kx.test"}},
        {"an underscore matches only itself", u"_", true, Search::kName, {"c2@kx.test"}},
        {"a percent sign matches only itself", u"0%", true, Search::kName, {"c3@kx.test"}},
        {"a slash is no escape of the text", u"/_", true, Search::kName, {}},
        {"a quote is data", u"O'N", true, Search::kName, {"c4@kx.test"}},
        {"full pinyin", u"li", true, Search::kFullPy, {"c2@kx.test", "c5@kx.test"}},
        {"initials", u"z", true, Search::kShortPy, {"c1@kx.test", "c4@kx.test"}},
        {"keypad digits of the initials", u"97", true, Search::kT9, {"c1@kx.test"}},
        {"SIP account", u"800", true, Search::kSipAccount, {"c1@kx.test"}},
        {"a hidden mobile is not found", u"13900000002", true, Search::kMobile, {}},
        {"shown mobiles", u"1390000000", true, Search::kMobile,
         {"c1@kx.test", "c3@kx.test", "c4@kx.test", "c5@kx.test"}},
        {"shown extension numbers", u"801", true, Search::kExtTelephone, {"c1@kx.test"}},
        {"several bits", u"zo", true, Search::kShortPy | Search::kFullPy, {"c4@kx.test"}},
        {"equality", u"lisi", false, Search::kFullPy | Search::kName, {"c2@kx.test"}},
        {"equality is exact", u"lis", false, Search::kFullPy, {}},
        {"equality with a quote", u"O'Neil", false, Search::kName, {"c4@kx.test"}},
        {"all seven bits", u"zhang", true, 0x7F, {"c1@kx.test"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Search request;
        request.Text = c.text;
        request.IsFuzzy = c.fuzzy;
        request.Columns = c.columns;
        const auto result = Searched(request);
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(Ids(result.vcards), c.ids);
    }
    // Columns is not set, and such a request is refused with -1, which a caller can tell from a
    // valid search that finds nothing.
    Search none;
    none.Text = u"li";
    none.IsFuzzy = true;
    EXPECT_EQ(Searched(none).code, -1) << "no column";

    Search names;
    names.Text = u"zhang";
    names.IsFuzzy = true;
    names.Columns = Search::kName;
    const auto whole = Searched(names);
    // Keys limits which attributes come back, not which cards match, so the same cards are
    // expected as without it.
    names.Keys = {u"name", u"mobile"};
    const auto kept = Searched(names);
    ASSERT_EQ(Ids(kept.vcards), Ids(whole.vcards));
    ASSERT_FALSE(kept.vcards.empty());
    std::vector<VCardAttr> attrs = whole.vcards[0].Attrs();
    // The expected attributes are taken from the unrestricted answer, which also fixes their
    // order.
    std::erase_if(attrs, [](const VCardAttr& a) { return a.key != u"name" && a.key != u"mobile"; });
    // Makes sure the filter removed something; otherwise the comparison below would hold even if
    // Keys were ignored.
    EXPECT_LT(attrs.size(), whole.vcards[0].Attrs().size());
    EXPECT_EQ(kept.vcards[0].Attrs(), attrs) << "the keys asked for, and only those";
}

TEST_F(OrgStorageTest, OffsetLimitAndTheIdRestrictionInSqlOrInMemoryGiveTheSameCards) {
    Load();
    OpenAll();
    std::vector<VCard> cards;
    // Both names contain "a", so a search for it finds all 60 cards, while "in" finds only the 30
    // odd ones. The two-digit numbers make text order equal numeric order, which the sorted
    // comparison below needs.
    for (int i = 0; i < 60; ++i) {
        VCard card = Card(FormatW(u"m%02d@kx.test", i).c_str(), i % 2 ? u"Lina" : u"Max", u"", u"", u"", u"");
        cards.push_back(card);
    }
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetVCards(cards, done, nullptr); }), 0);
    // Offset counts matches to skip and limit those to return; as the checks below show, -1 means
    // no limit and 0 returns nothing.
    auto request = [](int offset, int limit) {
        Search r;
        r.Text = u"a";
        r.IsFuzzy = true;
        r.Columns = Search::kName;
        r.Offset = offset;
        r.Limit = limit;
        return r;
    };
    std::vector<std::string> all;
    for (int i = 0; i < 60; ++i) all.push_back(U(FormatW(u"m%02d@kx.test", i)));
    EXPECT_EQ(Ids(Searched(request(0, -1)).vcards), all);
    EXPECT_EQ(Ids(Searched(request(20, 10)).vcards), std::vector<std::string>(all.begin() + 20, all.begin() + 30));
    EXPECT_EQ(Ids(Searched(request(5, -1)).vcards), std::vector<std::string>(all.begin() + 5, all.end()));
    // An offset equal to the number of matches is a valid request with an empty answer.
    EXPECT_TRUE(Searched(request(60, 10)).vcards.empty());
    EXPECT_TRUE(Searched(request(0, 0)).vcards.empty());

    // The odd cards (Lina), restricted by a list that holds them among ids of nobody: 1000 entries go
    // into the SQL, 1001 are applied to the rows read; offset and limit count only cards of the list.
    for (const std::size_t size : {std::size_t{1000}, std::size_t{1001}}) {
        SCOPED_TRACE(size);
        Search r = request(3, 5);
        r.Text = u"in";
        // The 30 odd ids, one repeat and then ids of nobody up to the wanted size: 969 fillers for
        // 1000 entries, 970 for 1001.
        for (int i = 1; i < 60; i += 2) r.Ids.push_back(FormatW(u"m%02d@kx.test", i));
        // The repeated id must not return its card twice; the full comparison below, with 30
        // expected ids, would show it.
        r.Ids.push_back(u"m01@kx.test");  // twice
        while (r.Ids.size() < size) r.Ids.push_back(FormatW(u"nobody%zu@kx.test", r.Ids.size()));
        std::vector<std::string> found = Ids(Searched(r).vcards);
        // Of the 30 matches 3 are skipped and 5 returned. Only the number is checked here, as the
        // order is not compared for restricted searches.
        EXPECT_EQ(found.size(), 5u);
        r.Offset = 0;
        r.Limit = -1;
        found = Ids(Searched(r).vcards);
        std::sort(found.begin(), found.end());
        std::vector<std::string> odd;
        for (int i = 1; i < 60; i += 2) odd.push_back(all[i]);
        EXPECT_EQ(found, odd);
    }
}

// Steps the logical threads one at a time to see where each part of a request runs, and counts the
// contexts: whatever the outcome, each must be deleted once.
TEST_F(OrgStorageTest, EveryAnswerArrivesOnTheCallingThreadAlsoWhenTheStoreIsClosed) {
    Load();
    Got<IOrgStorage::VCardsResult> got(&Dispatcher());
    Got<IOrgStorage::Result> wrote(&Dispatcher());
    int deleted = 0;
    // Before Open, from the user-interface thread.
    m_store->GetVCard(u"a", got.Fn(), new Counted(&deleted));
    // A store that was never opened answers too, with -1, and the answer goes through the queue
    // back to the calling thread.
    Run();
    EXPECT_EQ(got.Last().code, -1);
    EXPECT_EQ(got.threads.back(), LogicalThread::UI);
    EXPECT_EQ(deleted, 1);

    OpenAll();
    // From a step on another thread: work on the store's own thread, the answer back on that thread.
    DispatchTask(&Dispatcher(), LogicalThread::OrgUpdater, [&] {
        m_store->SetVCard(Card(u"a", u"N", u"", u"", u"", u""), wrote.Fn(), new Counted(&deleted));
        m_store->GetVCard(u"a", got.Fn(), new Counted(&deleted));
    });
    // Runs only the step that makes the two requests. Each leaves one task for the store's thread,
    // and no answer yet.
    Dispatcher().RunAll(LogicalThread::OrgUpdater);
    EXPECT_EQ(Dispatcher().Pending(LogicalThread::OrgDb), 2u);
    Dispatcher().RunAll(LogicalThread::OrgDb);
    // The work is done, but both answers are still queued for the calling thread; nothing is
    // delivered from the store's thread itself.
    EXPECT_EQ(Dispatcher().Pending(LogicalThread::OrgUpdater), 2u);
    EXPECT_EQ(wrote.results.size(), 0u);
    Dispatcher().RunAll(LogicalThread::OrgUpdater);
    EXPECT_EQ(wrote.Last().code, 0);
    EXPECT_EQ(wrote.threads.back(), LogicalThread::OrgUpdater);
    EXPECT_EQ(got.Last().vcards.size(), 1u);
    EXPECT_EQ(got.threads.back(), LogicalThread::OrgUpdater);
    // One context from the request before Open and two from this step.
    EXPECT_EQ(deleted, 3);

    // Closed: -1, still on the calling thread.
    m_store->Close();
    m_store->SearchVCard(Search{u"N", true, Search::kName, {}, -1, 0, {}}, got.Fn(), new Counted(&deleted));
    Run();
    EXPECT_EQ(got.Last().code, -1);
    EXPECT_TRUE(got.Last().vcards.empty());
    EXPECT_EQ(got.threads.back(), LogicalThread::UI);
    EXPECT_EQ(deleted, 4);

    // A refused task is answered at once; without a completion the context still goes.
    Dispatcher().Refuse(LogicalThread::OrgDb);
    m_store->GetVCard(u"a", got.Fn(), new Counted(&deleted));
    // There is no Run before this check: when the task cannot be posted, the answer comes inside
    // the call itself, so callers must be ready for their callback before GetVCard returns.
    EXPECT_EQ(got.Last().code, -1);
    EXPECT_EQ(deleted, 5);
    // With an empty completion there is nobody to tell, yet the context is still deleted, again
    // within the call.
    m_store->DelVCard(u"a", IOrgStorage::Done(), new Counted(&deleted));
    EXPECT_EQ(deleted, 6);
}

TEST_F(OrgStorageTest, ClearAllEmptiesTheFiveTables) {
    Load();
    OpenAll();
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetVCards(SearchCards(), done, nullptr); }), 0);
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetTenements({Tenement(u"t1", 1)}, done, nullptr); }), 0);
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetDepartments({{u"d1", u"D", u"", u"1", u"t1", 0, 0}}, done, nullptr); }), 0);
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetMembers({{u"a", u"d1", 0}}, done, nullptr); }), 0);
    EXPECT_EQ(Wrote([&](auto done) { m_store->SetLoadDepartments({u"d1"}, done, nullptr); }), 0);
    // No Run follows, so the rows must be gone by the time ClearAll returns; work merely queued
    // for the store's thread would leave the counts below unchanged.
    m_store->ClearAll();
    Fixture f(Db());
    for (const char16_t* table : {u"Tenement", u"Department", u"Member", u"LoadDepartment", u"VCard"})
        EXPECT_EQ(f.Count(table), 0) << U(table);
}

// The other tests step the queues by hand; this one checks the order with the store on a thread of
// its own. The search is requested without waiting for the write and must still see its rows.
TEST_F(OrgStorageTest, WithRealThreadsWritesAndSearchesFollowEachOther) {
    Load<Threads::Real>();
    ASSERT_EQ(m_store->Open(), 1);
    Got<IOrgStorage::Result> wrote;
    Got<IOrgStorage::VCardsResult> found;
    m_store->SetVCards(SearchCards(), wrote.Fn(), nullptr);
    m_store->SearchVCard(Search{u"li", true, Search::kName, {}, -1, 0, {}}, found.Fn(), nullptr);
    // Waits for the search alone while this thread's loop delivers the answers. The write was
    // requested first and is answered first, so its result can be read right after.
    ASSERT_TRUE(win32::RunLoopUntil([&] { return !found.results.empty(); }));
    EXPECT_EQ(wrote.Last().code, 0);
    EXPECT_EQ(Ids(found.Last().vcards), (std::vector<std::string>{"c2@kx.test", "c5@kx.test"}))
        << "a read after a write from the same thread sees it";
    m_store->Close();
}

}  // namespace
