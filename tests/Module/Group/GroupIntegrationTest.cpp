// The chat rooms against the test company server: alice signs in through the session controller over
// the real XMPP library, the databases manager opens Group.db with the server's key, and the group
// controller's login tasks bring the fixture rooms into the list and the store; her own room changes come
// back as the service's pushes; reconnections sync incrementally and by refresh. And the rooms live on
// prosody's multi-user chat component, where their members (and only they) can join and talk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Module/Conversation/ConversationCtrl.h"
#include "Module/Conversation/ConversationStorage.h"
#include "Module/Group/GroupCtrl.h"
#include "Module/Group/GroupProto.h"
#include "Module/Group/GroupStorage.h"
#include "Module/Hz2Py.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/DbManager.h"
#include "Module/Service/IConfig.h"
#include "platform/parvim/GlooxParvim.h"
#include "platform/parvim/Parvim.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/platform/parvim/ParvimRecorder.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TestServerSession.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
// An upper bound in milliseconds for a single wait, not a pause: RunLoopUntil comes back as soon
// as its condition holds, so a generous value costs time only when something has gone wrong.
constexpr DWORD kGroupWaitMs = 20000;
constexpr DWORD kLongWaitMs = 60000;  // 2,000 rooms on a loaded machine

// The room as the service lists it, for comparing with the client's copy.
std::string Describe(const GroupInfo& g) {
    // The layout has to match the overload for the fixture's rooms character for character,
    // because the tests compare the two as strings. Members keep the order they are held in, so a
    // different order counts as a difference. A room that lets members invite and leave, but
    // neither start conferences nor be certified, shows "ie--".
    std::string line = U(g.Id) + "|" + U(g.Subject) + "|" + U(g.Admin) + "|" + U(g.TenementId) + "|" +
                       (g.IsMemberInviteEnabled ? "i" : "-") + (g.IsMemberExitEnabled ? "e" : "-") +
                       (g.IsCreateConfEnabled ? "c" : "-") + (g.IsCertified ? "C" : "-") + "|";
    for (const CString& u : g.Users) line += U(u) + " ";
    return line;
}

// The fixture holds bare names such as "bob", so the domain is put on here to get the client's
// JIDs. A room without an admin gives an empty field and not a lone "@localhost".
std::string Describe(const kxtest::GroupFixture::Room& r, const std::string& domain) {
    std::string line = r.id + "@xqconference." + domain + "|" + r.subject + "|" +
                       (r.admin.empty() ? "" : r.admin + "@" + domain) + "|" + r.tenementId + "|" +
                       (r.inviteEnabled ? "i" : "-") + (r.exitEnabled ? "e" : "-") + (r.confEnabled ? "c" : "-") +
                       (r.certified ? "C" : "-") + "|";
    for (const std::string& u : r.members) line += u + "@" + domain + " ";
    return line;
}

// Catches the reply to one room operation. The callback from Fn points at this object, so it has
// to stay in place until the reply has come; the tests keep it as a local and wait in Done before
// they go on.
struct OpResult {
    bool done = false;
    ChatRoomOpResult result;
    void On(AsyContext*, void* r) {
        // The reply arrives untyped, and what it points at must be a ChatRoomOpResult. It is
        // copied so that the test can read it after the callback has returned, and the flag is set
        // once the copy is complete.
        result = *static_cast<ChatRoomOpResult*>(r);
        done = true;
    }
    IGroupCtrl::ReplyFn Fn() { return IGroupCtrl::ReplyFn(this, &OpResult::On); }
};

// The signal handlers below do nothing but count synchronisations and log changes as text. A test
// starts something, then runs the message loop until the counter or the log shows the outcome, and
// then compares three views of the same rooms: Cached (the controller's list), Stored (the
// database) and Served (the server).
class GroupIntegrationTest : public ::testing::Test {
protected:
    // The order matters. The server starts first, as its port is needed at the end; every module
    // is registered before LoadModules; and the signals are connected before anyone signs in, so
    // that the first synchronisation can't be missed.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(road.Start(&error)) << error;
        server = road.server.get();
        RegisterModuleOf<IDbManager, DbManager>();
        RegisterModuleOf<IConversationCtrl, ConversationCtrl>();
        RegisterModuleOf<IConversationStorage, ConversationStorage>();
        RegisterModuleOf<IGroupCtrl, GroupCtrl>();
        RegisterModuleOf<IGroupProto, GroupProto>();
        RegisterModuleOf<IGroupStorage, GroupStorage>();
        RegisterModuleOf<IHz2Py, CHz2Py>();
        // copy_file doesn't create the target's directory, so that has to exist first. The
        // spelling table must be in place before a room name is turned into pinyin.
        fs::create_directories(env.dir / "App/UnicodeEnc");
        fs::copy_file(KX_PINYIN_TABLE, env.dir / "App/UnicodeEnc/unicode.dat");
        env.StartLog();
        env.LoadModules();
        session = GetModule<ICtrl_UserSession>();
        // The concrete class beside the interface: TearDown needs its Queue(), while the tests
        // sign in and out through the interface pointer.
        controller = ModuleSingleton<CCtrl_UserSession>::s_instance;
        groups = GetModule<IGroupCtrl>();
        groups->GroupsSynced.Connect(this, &GroupIntegrationTest::OnSynced);
        groups->GroupAdded.Connect(this, &GroupIntegrationTest::OnAdded);
        groups->GroupUpdated.Connect(this, &GroupIntegrationTest::OnUpdated);
        groups->GroupRemoved.Connect(this, &GroupIntegrationTest::OnRemoved);
        groups->GroupCreatedHere.Connect(this, &GroupIntegrationTest::OnCreatedHere);
        session->SetServerAddress(u"localhost", server->Https().Port(), u"", 0);
    }
    void TearDown() override {
        // Lets the session controller's queue run dry before the fixture's members are destroyed.
        // GoogleTest calls TearDown even after SetUp has failed, and if the server didn't start,
        // controller is still null.
        if (controller) win32::RunLoopUntil([&] { return !controller->Queue().IsRunning(); }, kGroupWaitMs);
    }

    void SignIn(DWORD waitMs = kGroupWaitMs) {
        session->Login(u"alice", u"alice-secret");
        // GroupsSynced also ends a synchronisation that failed, as the test with two thousand
        // rooms relies on, so passing here doesn't prove that rooms arrived. The condition is true
        // for good after the first time; later synchronisations have to be awaited through
        // Reconnect.
        ASSERT_TRUE(win32::RunLoopUntil([&] { return synced > 0; }, waitMs)) << "no synchronisation";
        // Available, as the presence module makes the client: the service's pushes go to the bare JID.
        GetModule<IVizClient>()->SendPresence(u"<presence/>");
    }
    // The next synchronisation after a reconnection.
    void Reconnect(DWORD waitMs = kGroupWaitMs) {
        // Taken before the connection is dropped, so that the last wait can be met only by a
        // synchronisation that ends after this point and not by an earlier one.
        const int before = synced;
        session->Disconnect(2);
        // The session must be seen to be down before Reconnect is called; otherwise the call could
        // still meet the old connection.
        ASSERT_TRUE(win32::RunLoopUntil([&] { return session->IsConnected() == 0; }, kGroupWaitMs));
        session->Reconnect();
        ASSERT_TRUE(win32::RunLoopUntil([&] { return synced > before; }, waitMs));
    }
    // Keeps the order in which the controller hands the rooms out. The tests that compare this
    // directly with Served, which is sorted, therefore check the order of the list as well.
    Strings Cached() {
        std::vector<const GroupInfo*> all;
        groups->GetGroups(all);
        Strings lines;
        for (const GroupInfo* g : all) lines.push_back(Describe(*g));
        return lines;
    }
    Strings Served(const std::string& user) {
        Strings lines;
        // The snapshot is held in a local because RoomsOf hands out pointers to rooms, which are
        // read throughout the loop. A new one is taken on every call, so a test that calls Served
        // again sees the changes made in between.
        const kxtest::GroupFixture rooms = server->Groups().Snapshot();
        for (const auto* room : rooms.RoomsOf(user)) lines.push_back(Describe(*room, "localhost"));
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // Reads the rooms back from the store, which answers through a callback. The receiver is a
    // local, so the wait below must come before the return. The rooms become text inside the
    // callback and are sorted there, which makes the result comparable with Served whatever order
    // the store uses.
    Strings Stored() {
        struct Got {
            bool done = false;
            Strings lines;
            void On(AsyContext*, IGroupStorage::GroupsResult* r) {
                for (const GroupInfo& g : r->groups) lines.push_back(Describe(g));
                std::sort(lines.begin(), lines.end());
                done = true;
            }
        } got;
        GetModule<IGroupStorage>()->GetGroups(IGroupStorage::Callback<IGroupStorage::GroupsResult>(&got, &Got::On),
                                              nullptr);
        EXPECT_TRUE(win32::RunLoopUntil([&] { return got.done; }, kGroupWaitMs));
        return got.lines;
    }
    // On a time-out the expectation fails but the test goes on with a default result, so the
    // comparison after it will probably fail as well; the first failure is the one to read.
    ChatRoomOpResult Done(OpResult& op) {
        EXPECT_TRUE(win32::RunLoopUntil([&] { return op.done; }, kGroupWaitMs));
        return op.result;
    }
    void WaitFor(const std::string& event) {
        // Searches the whole log from the start of the test, so an event that was logged earlier
        // satisfies the wait at once. The awaited text has to be one that no earlier step can have
        // produced.
        ASSERT_TRUE(win32::RunLoopUntil([&] { return std::find(events.begin(), events.end(), event) != events.end(); },
                                        kGroupWaitMs))
            << event;
    }
    // Reads 0 as long as no synchronisation has been recorded. The tests take a value above 0, or
    // above an earlier one, as the sign that the rooms have reached the store.
    std::int64_t SavedSyncTime() { return GetUserConfig()->GetInt64(GroupCtrl::kLastSyncKey); }

    void OnSynced() { ++synced; }
    static std::string Short(const CString& id) { return U(id).substr(0, U(id).find('@')); }
    void OnAdded(const GroupInfo* g) { events.push_back("added " + Short(g->Id)); }
    void OnUpdated(const GroupInfo* g) { events.push_back("updated " + Short(g->Id) + " " + U(g->Subject)); }
    void OnRemoved(const CString* id) { events.push_back("removed " + Short(*id)); }
    void OnCreatedHere(const GroupInfo* g) {
        events.push_back("created here " + U(g->Subject));
        // The id isn't part of the request, so this signal is where the tests learn it. Each
        // further creation overwrites it.
        created = g->Id;
    }

    // Declared ahead of road, which is built from it: members are initialised in the order of
    // their declaration.
    AppEnvironment env;
    // Belongs to road.server; this is a plain pointer for shorter access.
    kxtest::TestServer* server = nullptr;
    ICtrl_UserSession* session = nullptr;
    CCtrl_UserSession* controller = nullptr;
    IGroupCtrl* groups = nullptr;
    int synced = 0;
    Strings events;
    CString created;
    TestServerSession road{env};  // last: the modules go first, while the members above still exist
};

// One long sequence in which the stages build on each other: the later steps need the admin, the
// rooms and the saved time that the earlier ones left behind, so they can't be reordered or run
// alone.
TEST_F(GroupIntegrationTest, ASignedInClientSyncsTheFixtureRoomsAndFollowsTheServicesChanges) {
    SignIn();
    const Strings served = Served("alice");
    ASSERT_EQ(served.size(), 18u);
    EXPECT_EQ(Cached(), served);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return SavedSyncTime() > 0; }, kGroupWaitMs)) << "the rooms were stored";
    EXPECT_EQ(Stored(), served);
    const GroupInfo* project = groups->FindGroup(u"room0003@xqconference.localhost");
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->Subject, u"长乐项目组");
    // Two characters with two readings each make 2 x 2 = 4 spellings. The check is for at least
    // four, so further readings of the other characters do no harm.
    EXPECT_GE(project->FullPy.size(), 4u) << "长 and 乐 are read two ways each";
    const auto received = server->Components().Received();
    // With no saved time yet, the first request has to ask for everything.
    EXPECT_TRUE(std::any_of(received.begin(), received.end(), [](const auto& r) {
        return r.op == "getChatRooms" && r.stanza.find("type='all'") != std::string::npos;
    }));

    // Changes made here come back as the service's pushes.
    OpResult create;
    // The name holds "&", "<" and ">", so it comes back unchanged only if it is escaped and read
    // properly all the way to the service and back. Two are invited and alice belongs to the room
    // as its maker, hence the three members below.
    groups->CreateChatRoom({u"周报 & <评审>", u"", {u"bob@localhost", u"carol@localhost"}, true}, create.Fn(), nullptr);
    EXPECT_EQ(Done(create).Status, ChatRoomOpResult::kOk);
    WaitFor("created here 周报 & <评审>");
    ASSERT_NE(groups->FindGroup(created), nullptr);
    EXPECT_EQ(groups->FindGroup(created)->Users.size(), 3u);
    // one made without a name gets its members' names from the service
    OpResult unnamed;
    groups->CreateChatRoom({u"", u"", {u"bob@localhost"}, true}, unnamed.Fn(), nullptr);
    EXPECT_EQ(Done(unnamed).Status, ChatRoomOpResult::kOk);
    WaitFor("created here Alice Liddell、鲍勃");

    ChatRoomUpdateRequest rename;
    rename.Jid = u"room0001@xqconference.localhost";
    rename.Subject = u"Kestrix 全员 2";
    OpResult update;
    groups->UpdateChatRoom(rename, update.Fn(), nullptr);
    EXPECT_EQ(Done(update).Status, ChatRoomOpResult::kOk);
    WaitFor("updated room0001 Kestrix 全员 2");

    OpResult transfer;
    groups->TransferAdmin(u"room0001@xqconference.localhost", u"bob@localhost", transfer.Fn(), nullptr);
    EXPECT_EQ(Done(transfer).Status, ChatRoomOpResult::kOk);
    // Waits on the list itself and not on the log. An update is logged with its room and subject
    // but not its admin, and "updated room0001 Kestrix 全员 2" is already there from the renaming,
    // so WaitFor would return before the transfer had arrived.
    ASSERT_TRUE(win32::RunLoopUntil(
        [&] { return groups->FindGroup(u"room0001@xqconference.localhost")->Admin == u"bob@localhost"; }, kGroupWaitMs));

    // Bob owns the room since the transfer above, which is why the service turns alice down with
    // 403. The step shows that its code and text reach the caller unchanged.
    OpResult refused;
    groups->DelChatRoom(u"room0001@xqconference.localhost", refused.Fn(), nullptr);
    const ChatRoomOpResult no = Done(refused);
    EXPECT_EQ(no.Status, ChatRoomOpResult::kErrorReply);
    EXPECT_EQ(no.Code, 403);
    EXPECT_EQ(no.Text, u"only the room's owner may do this");

    OpResult exit;
    groups->ExitChatRoom(u"room0002@xqconference.localhost", exit.Fn(), nullptr);
    EXPECT_EQ(Done(exit).Status, ChatRoomOpResult::kOk);
    WaitFor("removed room0002");
    OpResult del;
    // By now this is the room made without a name, as its creation was the last to set the id; the
    // first one stays in alice's list.
    groups->DelChatRoom(created, del.Fn(), nullptr);
    EXPECT_EQ(Done(del).Status, ChatRoomOpResult::kOk);
    WaitFor("removed " + Short(created));
    EXPECT_EQ(Cached(), Served("alice"));

    // A reconnection asks for what changed since; one after the service forgot its changes gets them all.
    const std::int64_t first = SavedSyncTime();
    Reconnect();
    EXPECT_EQ(Cached(), Served("alice"));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return SavedSyncTime() > first; }, kGroupWaitMs));
    // The client can't know of this, so it still asks incrementally; it is the service that
    // answers with a refresh. That is why the third entries of the two lists below differ:
    // "incremental" was asked, "refresh" was answered.
    server->Groups().ForgetChanges();
    Reconnect();
    EXPECT_EQ(Cached(), Served("alice"));
    const auto asked = server->Components().Received();
    Strings types;
    for (const auto& r : asked)
        if (r.op == "getChatRooms")
            types.push_back(r.stanza.find("type='all'") != std::string::npos ? "all" : "incremental");
    EXPECT_EQ(types, (Strings{"all", "incremental", "incremental"}));
    EXPECT_EQ(server->Groups().SyncAnswers(), (Strings{"all", "incremental", "refresh"}));
    EXPECT_EQ(Stored(), Served("alice"));
}

TEST_F(GroupIntegrationTest, TheChatComponentHoldsTheRoomsAndLetsTheirMembersJoin) {
    SignIn();
    IVizClient* viz = GetModule<IVizClient>();
    // Boils each presence down to its sender and one word. Status 110 marks an occupant's own
    // presence in the multi-user chat protocol, so it means that the join is complete;
    // registration-required is the error for someone who isn't a member of a members-only room.
    struct Presences {
        Strings seen;
        void On(const CString& jid, const CString& resource, int, const CString& stanza) {
            const std::string text = U(stanza);
            seen.push_back(U(jid) + "/" + U(resource) +
                           (text.find("status code='110'") != std::string::npos       ? " joined"
                            : text.find("registration-required") != std::string::npos ? " refused"
                                                                                      : " other"));
        }
    } presences;
    viz->PresenceReceived.Connect(&presences, &Presences::On);
    auto join = [&](const std::string& room) {
        // Forgets the answers about the previous room, which would otherwise end the wait below at
        // once.
        presences.seen.clear();
        viz->SendPresence(W("<presence to='" + room +
                            "@xqconference.localhost/alice'><x xmlns='http://jabber.org/protocol/muc'/></presence>"));
        // Runs until the latest presence concerns the nick alice, whether she got in or not; the
        // caller tells the two apart. The space after the nick is the one Presences puts before
        // its word, so a longer nick starting with "alice" wouldn't match.
        return win32::RunLoopUntil(
            [&] { return !presences.seen.empty() && presences.seen.back().find("/alice ") != std::string::npos; },
            kGroupWaitMs);
    };
    // room0001 holds alice, bob and carol; room0004 not alice.
    ASSERT_TRUE(join("room0001"));
    EXPECT_EQ(presences.seen.back(), "room0001@xqconference.localhost/alice joined");
    ASSERT_TRUE(join("room0004"));
    EXPECT_EQ(presences.seen.back(), "room0004@xqconference.localhost/alice refused");

    // A room the service makes is on the chat component too.
    OpResult create;
    groups->CreateChatRoom({u"Launch", u"", {u"bob@localhost"}, true}, create.Fn(), nullptr);
    ASSERT_EQ(Done(create).Status, ChatRoomOpResult::kOk);
    WaitFor("created here Launch");
    ASSERT_TRUE(join(Short(created)));
    EXPECT_EQ(presences.seen.back(), Short(created) + "@xqconference.localhost/alice joined");
    // The receiver is a local of this test, while the client is a module that outlives it.
    viz->PresenceReceived.Disconnect(&presences, &Presences::On);
}

// Group messages among the members: alice through the client's bridge, bob and carol through sessions of
// the library alone. The room sends every message to every occupant, its sender too, once each.
TEST_F(GroupIntegrationTest, MembersInARoomGetEveryGroupMessageOnce) {
    SignIn();
    const std::string room = "room0001@xqconference.localhost";
    // Asking for no history keeps messages the room might replay to a newcomer out of the counts
    // at the end.
    auto joinStanza = [&](const std::string& nick) {
        return "<presence to='" + room + "/" + nick +
               "'><x xmlns='http://jabber.org/protocol/muc'><history maxstanzas='0'/></x></presence>";
    };
    auto groupchat = [&](const std::string& id, const std::string& text) {
        // The text goes in as it is, so the caller has to pass it escaped, as bob's "hello &amp;
        // welcome" does.
        return "<message type='groupchat' to='" + room + "' id='" + id + "'><body>" + text + "</body></message>";
    };

    // alice: the client
    IVizClient* viz = GetModule<IVizClient>();
    // Connects and disconnects with its own lifetime, because an ASSERT leaves the test early and
    // the client must not go on calling an object that is gone. The connections hold its address,
    // so it mustn't be copied or moved.
    struct Stanzas {
        explicit Stanzas(IVizClient* viz) : viz(viz) {
            viz->MessageReceived.Connect(this, &Stanzas::OnMessage);
            viz->PresenceReceived.Connect(this, &Stanzas::OnPresence);
        }
        ~Stanzas() {
            viz->MessageReceived.Disconnect(this, &Stanzas::OnMessage);
            viz->PresenceReceived.Disconnect(this, &Stanzas::OnPresence);
        }
        void OnMessage(StanzaHead*, TiXmlElement*, const CString& text) { messages.push_back(U(text)); }
        void OnPresence(const CString&, const CString& resource, int, const CString& stanza) {
            if (resource == u"alice" && U(stanza).find("status code='110'") != std::string::npos) joined = true;
        }
        IVizClient* viz;
        std::vector<std::string> messages;
        bool joined = false;
    } alice(viz);
    viz->SendPresence(W(joinStanza("alice")));
    ASSERT_TRUE(win32::RunLoopUntil([&] { return alice.joined; }, kGroupWaitMs));

    // bob and carol: the library alone
    using parvimtest::Event;
    // Declared before the library so that it is destroyed after it: the sessions report to the
    // recorder as long as they exist.
    parvimtest::Recorder recorder;
    std::unique_ptr<parvim::IParvim> lib = parvim::CreateGlooxParvim();
    // The handles tell the two sessions apart. Both report to the same recorder, so each check
    // filters by them.
    const std::map<int, std::string> others{{5, "bob"}, {6, "carol"}};
    for (const auto& [handle, name] : others) {
        // Listening comes before the login, or the Connected event could be missed.
        recorder.Listen(*lib, handle);
        ASSERT_EQ(lib->Login(handle, (name + "@localhost/kx").c_str(), "localhost", (name + "-secret").c_str(),
                             server->Xmpp().ClientPort()),
                  1);
        ASSERT_TRUE(recorder.WaitFor(handle, Event::Connected)) << name;
        ASSERT_EQ(lib->SendPresence(handle, joinStanza(name).c_str()), 1);
        // Handle and name are copied into captures of their own because C++17 doesn't let a lambda
        // capture structured bindings. The nick is compared as well, since bob also hears of
        // carol's arrival.
        ASSERT_TRUE(recorder.WaitFor([&, h = handle, n = name](const Event& e) {
            return e.handle == h && e.kind == Event::Presence && e.c == n &&
                   e.b.find("status code='110'") != std::string::npos;
        })) << name
            << " joined";
    }

    auto hasId = [](const std::string& stanza, const std::string& id) {
        // The closing quote is part of the search, so an id doesn't match a longer one that begins
        // with it.
        return stanza.find("id='" + id + "'") != std::string::npos;
    };
    auto bobOrCarolGot = [&](int handle, const std::string& id) {
        return recorder.WaitFor(
            [&](const Event& e) { return e.handle == handle && e.kind == Event::Message && hasId(e.b, id); });
    };
    auto aliceGot = [&](const std::string& id) {
        return win32::RunLoopUntil(
            [&] {
                return std::any_of(alice.messages.begin(), alice.messages.end(), [&](auto& s) { return hasId(s, id); });
            },
            kGroupWaitMs);
    };
    // Everyone has every message, then one more from alice: the room keeps each occupant's order, so any
    // second copy of the first three would have come before it.
    ASSERT_NE(viz->SendXml(W(groupchat("from-alice", "早上好"))), 0);
    ASSERT_EQ(lib->SendXml(5, groupchat("from-bob", "hello &amp; welcome").c_str()), 1);
    ASSERT_EQ(lib->SendXml(6, groupchat("from-carol", "周报").c_str()), 1);
    const Strings ids{"from-alice", "from-bob", "from-carol", "last"};
    for (const std::string& id : ids) {
        // This id stands last in the list, so the message goes out after alice, bob and carol have
        // all been seen to hold the first three.
        if (id == "last") {
            ASSERT_NE(viz->SendXml(W(groupchat("last", "end"))), 0);
        }
        ASSERT_TRUE(aliceGot(id)) << "alice " << id;
        for (const auto& [handle, name] : others) ASSERT_TRUE(bobOrCarolGot(handle, id)) << name << " " << id;
    }

    // Gives a line per id, such as "from-bob x1". A lost message shows as x0 and a doubled one as
    // x2, so a failure names the message at once.
    auto counts = [&](const std::vector<std::string>& stanzas) {
        Strings seen;
        for (const std::string& id : ids)
            seen.push_back(id + " x" + std::to_string(std::count_if(stanzas.begin(), stanzas.end(), [&](const auto& s) {
                               return hasId(s, id);
                           })));
        return seen;
    };
    const Strings once{"from-alice x1", "from-bob x1", "from-carol x1", "last x1"};
    EXPECT_EQ(counts(alice.messages), once) << "alice";
    for (const auto& [handle, name] : others) {
        std::vector<std::string> got;
        for (const Event& e : recorder.Events())
            if (e.handle == handle && e.kind == Event::Message) got.push_back(e.b);
        EXPECT_EQ(counts(got), once) << name;
        // Holds for carol's own copy too: the room passes the message on under its own address
        // with her nick, not under her JID.
        const auto fromCarol = std::find_if(got.begin(), got.end(), [&](auto& s) { return hasId(s, "from-carol"); });
        ASSERT_NE(fromCarol, got.end());
        EXPECT_NE(fromCarol->find("from='" + room + "/carol'"), std::string::npos) << *fromCarol;
        EXPECT_NE(fromCarol->find("周报"), std::string::npos) << *fromCarol;
    }
}

}  // namespace

// An account in 2,000 rooms gets them all in the one reply the service sends (about 2.1 MB, beyond the
// 1 MiB stanza limit the client once had) with the default stream limits. Under a limit the reply
// outgrows, the sync fails at once (not after its time-outs and resends) and keeps no rooms and no time.
TEST_F(GroupIntegrationTest, AnAccountInTwoThousandRoomsSyncsThemAllWithinTheStanzaLimit) {
    kxtest::GroupFixture::Options options;
    // Integer division makes this 8000 / 3 = 2666 rooms. The 666 full groups of four give alice 3
    // x 666 = 1998, and the two left over, being the first two of their group, make it 2000.
    options.rooms = 2000 * 4 / 3;  // alice sits in three rooms of four
    // Has to happen before the sign-in, as the first synchronisation already reads these rooms.
    server->Groups().SetRooms(kxtest::GroupFixture::Generate(options));
    const Strings served = Served("alice");
    ASSERT_EQ(served.size(), 2000u);

    parvim::StreamSettings small;
    small.maxBytes = std::size_t{1} << 20;
    // The settings apply to the whole process, not to one client. They are set before the
    // connection is made and put back right after the sign-in, so that neither the reconnection
    // below nor a later test runs under the 1,048,576 bytes. A failed ASSERT inside SignIn leaves
    // only that function, so they are put back then too.
    parvim::SetStreamSettings(small);
    SignIn(kLongWaitMs);
    parvim::SetStreamSettings(parvim::StreamSettings{});
    EXPECT_TRUE(Cached().empty());
    // The time has to stay 0: a saved one would make the next request incremental, and the rooms
    // that didn't get through would be missing from the answer.
    EXPECT_EQ(SavedSyncTime(), 0);
    const auto received = server->Components().Received();
    EXPECT_EQ(std::count_if(received.begin(), received.end(), [](const auto& r) { return r.op == "getChatRooms"; }), 1)
        << "failed without a resend";

    Reconnect(kLongWaitMs);  // asks for all of them again, under the default limit
    Strings cached = Cached();
    // Sorted here, unlike in the first test: this comparison is about completeness, not about the
    // order of the list.
    std::sort(cached.begin(), cached.end());
    EXPECT_EQ(cached, served);
    ASSERT_TRUE(win32::RunLoopUntil([&] { return SavedSyncTime() > 0; }, kLongWaitMs)) << "the rooms were stored";
    EXPECT_EQ(Stored(), served);
}
