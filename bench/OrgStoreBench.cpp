// The organisation store with the 20,000 vCards of the test company's organisation: storing them all in
// one SetVCards, and name searches over them, each against SQLCipher's C API doing the same on the same
// rows in the same run, in alternating rounds. The store works as in the client: its work posted to the
// stores' thread, the answer back on this thread; it makes each card's row (store JSON, search columns)
// itself, while the reference is handed the rows made beforehand. Prints client_ns and reference_ns per
// card or per search and their ratio (store / reference).
//
// The databases live on /dev/shm when there is one, so that the disk's flushes do not hide what the
// store itself costs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Module/Org/OrgStorage.h"
#include "bench/SideBySide.h"
#include "common/Constants.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/server/OrgFixture.h"
#include "tests/support/StoreEnvironment.h"
#include "tests/support/Text.h"

namespace {

constexpr DWORD kWaitMs = 10 * 60 * 1000;

constexpr const char16_t* kCreate =
    u"CREATE TABLE VCard(Id TEXT UNIQUE, Version TEXT, MainVersion TEXT, Content TEXT, Name TEXT, FullPy TEXT, "
    u"ShortPy TEXT, SipAccount TEXT, Mobile TEXT, T9 TEXT, EnglishName TEXT, ExtTelephone TEXT)";
constexpr const char16_t* kIndex =
    u"CREATE INDEX VCard_Search ON VCard(Name, EnglishName, FullPy, ShortPy, T9, SipAccount, Mobile, ExtTelephone)";
constexpr const char16_t* kReplace = u"REPLACE INTO VCard VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The store's own statement, on a connection with its page cache.
constexpr const char16_t* kSearchName =
    u"SELECT Id, Version, MainVersion, Content FROM VCard WHERE rowid IN "
    u"(SELECT rowid FROM VCard WHERE (Name LIKE ?1 ESCAPE '/' OR EnglishName LIKE ?1 ESCAPE '/'))";

// A member of the fixture organisation as the package codec makes its card.
VCard CardOf(const kxtest::OrgFixture::Member& m) {
    VCard card;
    card.Id = W(m.user + "@localhost");
    card.Version = W(m.version);
    card.MainVersion = W(m.mainVersion);
    card.SetName(W(m.name));
    card.SetEnglishName(W(m.englishName));
    card.SetAvatar(W(m.avatar));
    card.SetGender(W(m.gender));
    card.SetFullPy(W(m.fullPy));
    card.SetShortPy(W(m.shortPy));
    card.SetSipAccount(W(m.sipAccount));
    card.SetMobile(W(m.mobile));
    card.Metas().push_back(VCardMeta{u"showMode", CString(), u"mobile", W(m.mobileShow)});
    card.SetStatus(W(m.status));
    card.SetClientEnabled(m.clientEnabled ? u"true" : u"false");
    for (const auto& p : m.posts) {
        const CString tenement = W(p.tenementId);
        card.AddAttr(u"orgunit", tenement, W(p.orgUnit));
        card.AddAttr(u"position", tenement, W(p.position));
        card.Metas().push_back(VCardMeta{u"showMode", tenement, u"position", W(p.positionShow)});
        card.AddAttr(u"extTelephone", tenement, W(p.extTelephone));
        card.Metas().push_back(VCardMeta{u"showMode", tenement, u"extTelephone", W(p.extTelephoneShow)});
    }
    return card;
}

const std::vector<VCard>& Cards() {
    static const std::vector<VCard> cards = [] {
        std::vector<VCard> all;
        const kxtest::OrgFixture org = kxtest::OrgFixture::Generate();
        for (const auto& m : org.members) all.push_back(CardOf(m));
        return all;
    }();
    return cards;
}

// The twelve values of each card's row, as the store writes them.
using Row = std::vector<CString>;
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> all;
        for (const VCard& c : Cards()) {
            CString content;
            VCardCodec::ToStoreJson(c, content);
            const CString& shortPy = c.GetAttr(VCardField::kShortPy);
            all.push_back({c.Id, c.Version, c.MainVersion, content, c.GetAttr(VCardField::kName),
                           c.GetAttr(VCardField::kFullPy), shortPy, c.GetAttr(VCardField::kSipAccount),
                           c.GetShowMode(VCardField::kMobile, CString()) == VCard::kShow ? c.GetMobile() : CString(),
                           StringHelper::ToPhoneKeypadDigits(shortPy), c.GetAttr(VCardField::kEnglishName),
                           c.GetExtTelephone()});
        }
        return all;
    }();
    return rows;
}

// The reference: SQLCipher's C API on a file of its own, keyed like the store's.
class RawDatabase {
public:
    explicit RawDatabase(const std::string& path) {
        const CString wide = W(path);
        sqlite3_open16(wide.GetString(), &m_db);
        const CString key = StoreEnvironment::kKey;
        sqlite3_key(m_db, key.GetString(), key.GetLength() * 2);
        sqlite3_busy_timeout(m_db, 60000);
        Exec(u"PRAGMA cache_size = -8192");
        Exec(kCreate);
        Exec(kIndex);
    }
    ~RawDatabase() { sqlite3_close(m_db); }
    void Exec(const char16_t* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare16_v2(m_db, sql, -1, &statement, nullptr);
        sqlite3_step(statement);
        sqlite3_finalize(statement);
    }
    bool Insert(const std::vector<Row>& rows) {
        Exec(u"BEGIN TRANSACTION");
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare16_v2(m_db, kReplace, -1, &statement, nullptr) != SQLITE_OK) return false;
        bool ok = true;
        for (const Row& row : rows) {
            for (int i = 0; i < 12; ++i)
                sqlite3_bind_text16(statement, i + 1, row[i].GetString(), row[i].GetLength() * 2, SQLITE_TRANSIENT);
            ok = sqlite3_step(statement) == SQLITE_DONE && ok;
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        Exec(u"END TRANSACTION");
        return ok;
    }
    // The rows whose Name or EnglishName holds the text: the four columns a card is read from.
    std::size_t SearchName(const CString& text) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare16_v2(m_db, kSearchName, -1, &statement, nullptr);
        const CString pattern = u"%" + text + u"%";
        sqlite3_bind_text16(statement, 1, pattern.GetString(), pattern.GetLength() * 2, SQLITE_TRANSIENT);
        std::size_t rows = 0;
        for (; sqlite3_step(statement) == SQLITE_ROW; ++rows) {
            for (int c = 0; c < 4; ++c) {
                const auto* t = static_cast<const char16_t*>(sqlite3_column_text16(statement, c));
                CString value(t, sqlite3_column_bytes16(statement, c) / 2);
                benchmark::DoNotOptimize(value);
            }
        }
        sqlite3_finalize(statement);
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
};

// The store of a fresh account, opened on real threads, its worker connection ready.
class OpenStore {
public:
    OpenStore() {
        RegisterModuleOf<IOrgStorage, OrgStorage>();
        m_env.Load<AppEnvironment::Threads::Real>();
        m_store = ModuleSingleton<OrgStorage>::s_instance;
    }
    std::string Path() const { return m_env.Path("Org.db"); }
    bool Open() {
        if (m_store->Open() != 1) return false;
        int code = 1;
        GetVCards({u"none"}, code);
        return code == 0;
    }
    OrgStorage& Store() { return *m_store; }

    bool Set(std::vector<VCard> cards) {
        int code = 1;
        struct Waiter {
            int* code;
            void Done(AsyContext*, IOrgStorage::Result* r) { *code = r->code; }
        } waiter{&code};
        m_store->SetVCards(std::move(cards), IOrgStorage::Done(&waiter, &Waiter::Done), nullptr);
        return win32::RunLoopUntil([&] { return code != 1; }, kWaitMs) && code == 0;
    }
    // The cards found; -1 on failure.
    long Search(const VCardSearchRequest& request) {
        long found = -2;
        struct Waiter {
            long* found;
            void Done(AsyContext*, IOrgStorage::VCardsResult* r) {
                *found = r->code == 0 ? static_cast<long>(r->vcards.size()) : -1;
            }
        } waiter{&found};
        m_store->SearchVCard(request, IOrgStorage::Callback<IOrgStorage::VCardsResult>(&waiter, &Waiter::Done),
                             nullptr);
        win32::RunLoopUntil([&] { return found != -2; }, kWaitMs);
        return found;
    }

private:
    void GetVCards(const std::vector<CString>& ids, int& code) {
        struct Waiter {
            int* code;
            void Done(AsyContext*, IOrgStorage::VCardsResult* r) { *code = r->code; }
        } waiter{&code};
        m_store->GetVCards(ids, IOrgStorage::Callback<IOrgStorage::VCardsResult>(&waiter, &Waiter::Done), nullptr);
        win32::RunLoopUntil([&] { return code != 1; }, kWaitMs);
    }

    StoreEnvironment m_env;
    OrgStorage* m_store = nullptr;
};

void BM_StoreVCards(benchmark::State& state) {
    OpenStore store;
    if (!store.Open()) return state.SkipWithError("open failed");
    RawDatabase raw(store.Path() + ".raw");
    std::vector<VCard> pending;
    bool ok = true;
    Rows();  // made before the first round
    kxbench::SideBySide(
        state, static_cast<long>(Cards().size()),
        [&] {
            store.Store().ClearAll();
            raw.Exec(u"DELETE FROM VCard");
            pending = Cards();
        },
        [&] { ok = store.Set(std::move(pending)) && ok; }, [&] { ok = raw.Insert(Rows()) && ok; });
    if (!ok) state.SkipWithError("writes failed");
}

// The texts searched: a common surname, a whole Chinese name, a Latin first name, a pinyin syllable of
// English names.
std::vector<CString> SearchTexts() { return {u"王", Cards()[100].GetName(), u"anna", u"zhang"}; }

void BM_SearchName(benchmark::State& state) {
    OpenStore store;
    if (!store.Open() || !store.Set(Cards())) return state.SkipWithError("open failed");
    RawDatabase raw(store.Path() + ".raw");
    raw.Insert(Rows());
    const CString text = SearchTexts()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(U(text));
    long storeHits = 0;
    std::size_t rawHits = 0;
    kxbench::SideBySide(
        state, 1, [&] { storeHits = store.Search(VCardSearchRequest{text, true, VCardSearchRequest::kName, {}, -1, 0, {}}); },
        [&] { rawHits = raw.SearchName(text); });
    if (storeHits != static_cast<long>(rawHits)) return state.SkipWithError("the two found different cards");
    state.counters["cards_found"] = static_cast<double>(rawHits);
}

BENCHMARK(BM_StoreVCards)->Unit(benchmark::kMillisecond)->Iterations(16)->UseManualTime();
BENCHMARK(BM_SearchName)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    if (std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
