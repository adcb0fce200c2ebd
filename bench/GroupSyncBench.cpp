// A room synchronisation of 2,000 rooms at sign-in against the test company server on 127.0.0.1: alice
// belongs to 2,000 fixture rooms (up to 33 members each), signs in with an empty Group.db and no saved
// time, and the group controller's level-3 task asks for all of them, reads them with their pinyin
// spellings into its list and stores them, in one reply (about 2.1 MB) within the client's stanza limit.
// Timed from the start of the task to the synchronisation time saved (the rows written on the stores'
// thread). The reference, alternating with it in the same run, does the same job with the layers below:
// the same getChatRooms through the XMPP bridge, the reply read with TinyXML into plain records with the
// same spellings, the rows written on this thread with SQLCipher's C API in one transaction. Prints both
// times, the ratio (controller / reference), the heap the controller's list of 2,000 rooms holds, and the
// login signal to the rooms stored.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <tinyxml.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Module/Group/GroupCtrl.h"
#include "Module/Group/GroupProto.h"
#include "Module/Group/GroupStorage.h"
#include "Module/Hz2Py.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/DbManager.h"
#include "Module/Service/IConfig.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/parvim/Parvim.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

constexpr DWORD kWaitMs = 60000;
constexpr int kRooms = 2000;
using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}
std::size_t HeapInUse() { return mallinfo2().uordblks; }

// A room as the reference keeps it.
struct PlainRoom {
    std::string id, subject, fullPy, shortPy, icon, description, users, admin, tenement, agentId, agentUrl;
    long long created = 0, modified = 0;
    int invite = 1, exit = 1, conf = 1, certified = 0;
};

struct SyncEnvironment {
    AppEnvironment env;
    kxtest::TestServer* server = nullptr;
    ICtrl_UserSession* session = nullptr;
    CCtrl_UserSession* controller = nullptr;
    IGroupCtrl* groups = nullptr;
    IVizClient* viz = nullptr;
    IHz2Py* pinyin = nullptr;
    std::string error;
    int logins = 0, logouts = 0, synced = 0;
    std::size_t replyBytes = 0;
    Clock::time_point loginAt, syncStart, listed;
    // The reference's split: the answer in, read.
    double referenceAnswer = 0, referenceRead = 0;
    TestServerSession road{env};  // last: the modules go first, while the members above still exist

    bool Start() {
        if (!road.Start(&error)) return false;
        server = road.server.get();
        kxtest::GroupFixture::Options options;
        options.rooms = kRooms * 4 / 3;  // alice sits in three rooms of four
        server->Groups().SetRooms(kxtest::GroupFixture::Generate(options));
        if (server->Groups().Snapshot().RoomsOf("alice").size() != kRooms) {
            error = "the fixture gives alice another number of rooms";
            return false;
        }
        RegisterModuleOf<IDbManager, DbManager>();
        RegisterModuleOf<IGroupCtrl, GroupCtrl>();
        RegisterModuleOf<IGroupProto, GroupProto>();
        RegisterModuleOf<IGroupStorage, GroupStorage>();
        RegisterModuleOf<IHz2Py, CHz2Py>();
        std::filesystem::create_directories(env.dir / "App/UnicodeEnc");
        std::filesystem::copy_file(KX_PINYIN_TABLE, env.dir / "App/UnicodeEnc/unicode.dat");
        env.StartLog();
        env.LoadModules();  // this thread becomes the UI thread
        session = GetModule<ICtrl_UserSession>();
        controller = ModuleSingleton<CCtrl_UserSession>::s_instance;
        groups = GetModule<IGroupCtrl>();
        viz = GetModule<IVizClient>();
        pinyin = GetModule<IHz2Py>();
        session->LoginSignal.Connect(this, &SyncEnvironment::OnLogin);
        session->LogoutSignal.Connect(this, &SyncEnvironment::OnLogout);
        groups->GroupsSynced.Connect(this, &SyncEnvironment::OnSynced);
        viz->IqResultReceived.Connect(this, &SyncEnvironment::OnReply);
        // Called right after the controller's own level-3 task (registered before it): the sync's start.
        m_task = session->RegTask(3, ICtrl_UserSession::TaskFn(this, &SyncEnvironment::OnLevelThree), 0);
        session->SetServerAddress(u"localhost", server->Https().Port(), u"", 0);
        return true;
    }
    void Stop() {
        if (session && m_task) session->UnregTask(m_task);
    }

    // One sign-in with an empty store and no saved time; the seconds from the sync's start to its time
    // saved, and from the login signal to it; false when it did not happen.
    bool SignInAndSync(double& sync, double& total, std::size_t& heap, double& list) {
        const std::size_t heapBefore = HeapInUse();
        const int before = synced;
        session->Login(u"alice", u"alice-secret");
        Clock::time_point stored;
        const bool done = win32::RunLoopUntil(
            [&] {
                if (synced == before || GetUserConfig()->GetInt64(GroupCtrl::kLastSyncKey) == 0) return false;
                stored = Clock::now();
                return true;
            },
            kWaitMs);
        std::vector<const GroupInfo*> all;
        groups->GetGroups(all);
        if (!done || all.size() != kRooms) return false;
        sync = Seconds(syncStart, stored);
        list = Seconds(syncStart, listed);
        total = Seconds(loginAt, stored);
        heap = HeapInUse() - heapBefore;
        return true;
    }
    bool SignOut() {
        win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, kWaitMs);
        const int before = logouts;
        session->Logout(1, 0);
        if (!win32::RunLoopUntil([&] { return logouts > before; }, kWaitMs)) return false;
        GetUserConfig()->SetInt64(GroupCtrl::kLastSyncKey, 0);
        std::filesystem::remove(U(GetUserFolders().userFolder) + "Group.db");
        return true;
    }

    // The reference: the same request, read into plain records with the same spellings and written with
    // SQLCipher's C API; the seconds it took.
    bool Reference(const std::string& file, double& seconds) {
        std::filesystem::remove(file);
        const Clock::time_point start = Clock::now();
        struct Reply {
            bool done = false;
            std::string text;
            void On(AsyContext*, void* r) {
                text = static_cast<IqResult*>(r)->text;
                done = true;
            }
        } reply;
        viz->SendIq(VizHelper::FormatIq(u"get", VizDefine::kServiceChatRoom, u"localhost", VizDefine::kNsChatRoom,
                                        u"<getChatRooms type='all'><lastLocalTimestamp>1970-01-01T00:00:00.000Z"
                                        u"</lastLocalTimestamp></getChatRooms>"),
                    IVizClient::ReplyFn(&reply, &Reply::On), nullptr, 180000, 1);
        if (!win32::RunLoopUntil([&] { return reply.done; }, kWaitMs)) return false;
        const Clock::time_point answered = Clock::now();
        replyBytes = reply.text.size();
        std::vector<PlainRoom> rooms = Read(reply.text);
        const Clock::time_point read = Clock::now();
        if (rooms.size() != kRooms || !Write(file, rooms)) return false;
        seconds = Seconds(start, Clock::now());
        referenceAnswer += Seconds(start, answered);
        referenceRead += Seconds(start, read);
        return true;
    }

    void OnLogin() {
        ++logins;
        loginAt = Clock::now();
    }
    void OnLogout(int) { ++logouts; }
    void OnSynced() { ++synced; }
    // After the reply function ran: for the sync, the rooms are read and in the list.
    void OnReply(const std::string& text, int) {
        if (text.find("<getChatRooms") != std::string::npos) listed = Clock::now();
    }
    void OnLevelThree(std::intptr_t, int*) {
        syncStart = Clock::now();
        session->EndTask(m_task);
    }

private:
    std::vector<PlainRoom> Read(const std::string& text) {
        std::vector<PlainRoom> rooms;
        TiXmlDocument doc;
        doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        const TiXmlElement* iq = doc.RootElement();
        const TiXmlElement* ext = iq ? iq->FirstChildElement("xqExtension") : nullptr;
        const TiXmlElement* list = ext ? ext->FirstChildElement("getChatRooms") : nullptr;
        auto child = [](const TiXmlElement* e, const char* name) {
            const TiXmlElement* c = e ? e->FirstChildElement(name) : nullptr;
            return std::string(c && c->GetText() ? c->GetText() : "");
        };
        for (const TiXmlElement* e = list ? list->FirstChildElement("chatRoom") : nullptr; e;
             e = e->NextSiblingElement("chatRoom")) {
            PlainRoom room;
            room.id = e->Attribute("jid") ? e->Attribute("jid") : "";
            room.subject = child(e, "subject");
            std::vector<CString> full, initials;
            pinyin->GetStringSpellings(StringHelper::Utf8ToCString(room.subject.c_str()).GetString(), full, initials,
                                       IHz2Py::kDefaultOption);
            for (const CString& s : full) room.fullPy += (room.fullPy.empty() ? "" : ";") + U(s);
            for (const CString& s : initials) room.shortPy += (room.shortPy.empty() ? "" : ";") + U(s);
            room.icon = child(e, "icon");
            room.description = child(e, "description");
            room.created = TimeHelper::ToTimestamp(VizHelper::SvrFmtTimeToLocalTime(W(child(e, "creationDate"))));
            room.modified = TimeHelper::ToTimestamp(VizHelper::SvrFmtTimeToLocalTime(W(child(e, "modificationDate"))));
            const TiXmlElement* privileges = e->FirstChildElement("privileges");
            room.invite = child(privileges, "isMemberInviteEnabled") != "false";
            room.exit = child(privileges, "isMemberExitEnabled") != "false";
            room.conf = child(privileges, "isCreateConfEnabled") != "false";
            const TiXmlElement* users = e->FirstChildElement("users");
            for (const TiXmlElement* u = users ? users->FirstChildElement("user") : nullptr; u;
                 u = u->NextSiblingElement("user")) {
                const std::string jid = u->Attribute("jid") ? u->Attribute("jid") : "";
                room.users += (room.users.empty() ? "" : ";") + jid;
                if (u->Attribute("role") && std::string(u->Attribute("role")) == "admin") room.admin = jid;
            }
            const TiXmlElement* tenement = e->FirstChildElement("tenement");
            room.tenement = tenement && tenement->Attribute("id") ? tenement->Attribute("id") : "";
            room.certified = child(e, "certified") == "true";
            room.agentId = child(e, "agentId");
            room.agentUrl = child(e, "url");
            rooms.push_back(std::move(room));
        }
        return rooms;
    }

    static bool Write(const std::string& file, const std::vector<PlainRoom>& rooms) {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK && sqlite3_key(db, "bench-key", 9) == SQLITE_OK &&
                  sqlite3_exec(db,
                               "CREATE TABLE ChatRoom(Id TEXT UNIQUE, Subject TEXT, FullPy TEXT, ShortPy TEXT, Icon "
                               "TEXT, Description TEXT, CreationDate INT, ModificationDate INT, IsMemberInviteEnabled "
                               "INT, IsMemberExitEnabled INT, IsCreateConfEnabled INT, Users TEXT, Admin TEXT, "
                               "TenementId TEXT, IsCertified INT, AgentId TEXT, AgentUrl TEXT)",
                               nullptr, nullptr, nullptr) == SQLITE_OK &&
                  sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_stmt* replace = nullptr;
        ok = ok && sqlite3_prepare_v2(db, "REPLACE INTO ChatRoom VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1,
                                      &replace, nullptr) == SQLITE_OK;
        for (const PlainRoom& r : rooms) {
            if (!ok) break;
            int p = 0;
            for (const std::string* text : {&r.id, &r.subject, &r.fullPy, &r.shortPy, &r.icon, &r.description})
                sqlite3_bind_text(replace, ++p, text->c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(replace, ++p, r.created);
            sqlite3_bind_int64(replace, ++p, r.modified);
            for (int flag : {r.invite, r.exit, r.conf}) sqlite3_bind_int(replace, ++p, flag);
            for (const std::string* text : {&r.users, &r.admin, &r.tenement})
                sqlite3_bind_text(replace, ++p, text->c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(replace, ++p, r.certified);
            sqlite3_bind_text(replace, ++p, r.agentId.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(replace, ++p, r.agentUrl.c_str(), -1, SQLITE_STATIC);
            ok = sqlite3_step(replace) == SQLITE_DONE && sqlite3_reset(replace) == SQLITE_OK;
        }
        sqlite3_finalize(replace);
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }

    int m_task = 0;
};

SyncEnvironment* g_env = nullptr;

// Alternating rounds: a sign-in whose sync is timed, then the reference over the same bridge; the next
// round the reference first (on the session still signed in), then the sign-out and the timed sign-in.
void BM_RoomSyncAtSignIn(benchmark::State& state) {
    SyncEnvironment& e = *g_env;
    const std::string file = e.env.dir / "reference.db";
    double client = 0, reference = 0, total = 0, lists = 0;
    std::size_t heap = 0;
    bool clientFirst = true, signedIn = false;
    for (auto _ : state) {
        double sync = 0, login = 0, plain = 0, list = 0;
        std::size_t held = 0;
        bool ok = true;
        if (clientFirst) {
            ok = (!signedIn || e.SignOut()) && e.SignInAndSync(sync, login, held, list) && e.Reference(file, plain);
        } else {
            ok = e.Reference(file, plain) && e.SignOut() && e.SignInAndSync(sync, login, held, list);
        }
        signedIn = ok;
        if (!ok) {
            state.SkipWithError("the sign-in, the sync or the reference did not complete");
            break;
        }
        clientFirst = !clientFirst;
        client += sync;
        reference += plain;
        total += login;
        lists += list;
        heap += held;
        state.SetIterationTime(sync);
    }
    if (signedIn) e.SignOut();
    const double n = static_cast<double>(state.iterations());
    if (n > 0 && reference > 0) {
        state.counters["sync_ms"] = client / n * 1e3;
        state.counters["reference_ms"] = reference / n * 1e3;
        state.counters["ratio"] = client / reference;
        state.counters["login_to_stored_ms"] = total / n * 1e3;
        state.counters["list_heap_KiB"] = static_cast<double>(heap) / n / 1024;
        std::printf("the reply: %zu bytes (the client's stanza limit is %zu)\n", e.replyBytes,
                    parvim::GetStreamSettings().maxBytes);
        std::printf(
            "split: controller in the list %.1f ms (answer, reading, pinyin, cache), stored %.1f ms later; "
            "reference answered %.1f ms, read %.1f ms, written %.1f ms\n",
            lists / n * 1e3, (client - lists) / n * 1e3, e.referenceAnswer / n * 1e3,
            (e.referenceRead - e.referenceAnswer) / n * 1e3, (reference - e.referenceRead) / n * 1e3);
        std::printf(
            "%d rooms: sync %.1f ms, reference %.1f ms, ratio (controller / reference) %.2f; login signal to "
            "stored %.1f ms; the list holds %.0f KiB of heap (%.0f bytes a room)\n",
            kRooms, client / n * 1e3, reference / n * 1e3, client / reference, total / n * 1e3,
            static_cast<double>(heap) / n / 1024, static_cast<double>(heap) / n / kRooms);
    }
}

BENCHMARK(BM_RoomSyncAtSignIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SyncEnvironment environment;
    if (!environment.Start()) {
        std::fprintf(stderr, "cannot start: %s\n", environment.error.c_str());
        return 1;
    }
    g_env = &environment;
    benchmark::RunSpecifiedBenchmarks();
    environment.Stop();
    g_env = nullptr;
    benchmark::Shutdown();
    return 0;
}
