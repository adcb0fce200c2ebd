// The group controller in a scripted session: the session controller over the recording XMPP client
// runs the login tasks, the test plays the chat-room service, Group.db is a real encrypted file on the
// manual dispatcher's stores' thread, and the message controller and the conversation list record what
// they are asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Module/Conversation/testing/RecordingConversations.h"
#include "Module/Group/GroupCtrl.h"
#include "Module/Group/GroupProto.h"
#include "Module/Group/GroupStorage.h"
#include "Module/Hz2Py.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/testing/RecordingImCtrl.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/testing/ManualWallClock.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"

namespace {

using Strings = std::vector<std::string>;

constexpr const char* kDomain = "@xqconference.kx.test";

std::string Jid(const std::string& room) { return room + kDomain; }

// A chatRoom element of the service.
std::string RoomXml(const std::string& room, const std::string& subject, const std::string& icon = "",
                    const std::string& attributes = "") {
    // The attributes go in directly behind the quote that closes the jid, so a caller has to start
    // them with a space, as in " isNeedUpdate='true'". The member list is fixed: alice as admin,
    // and bob.
    return "<chatRoom jid='" + Jid(room) + "'" + attributes + "><subject>" + subject + "</subject><icon>" + icon +
           "</icon><users><user jid='alice@kx.test' role='admin'/><user jid='bob@kx.test'/></users></chatRoom>";
}

// Builds the row that matches RoomXml for the same arguments: same members, same admin. A test
// that stores a room and then has the service send it therefore changes only the subject or the
// icon. The spellings stay unset here.
GroupInfo Stored(const std::string& room, const std::string& subject, const std::string& icon = "") {
    GroupInfo info;
    info.Id = W(Jid(room));
    info.Subject = W(subject);
    info.Icon = W(icon);
    info.Users = {u"alice@kx.test", u"bob@kx.test"};
    info.Admin = u"alice@kx.test";
    return info;
}

// What the controller announced, in order: "added r1", "removed r2", "icon r1 i2", "loaded", "synced".
struct Heard {
    // The signals are bound to this object by pointer, so it must stay at one address while they
    // can fire. The fixture keeps it on the heap and drops it before the session is torn down.
    explicit Heard(IGroupCtrl* groups) {
        groups->GroupsLoaded.Connect(this, &Heard::Loaded);
        groups->GroupsSynced.Connect(this, &Heard::Synced);
        groups->GroupCreatedHere.Connect(this, &Heard::CreatedHere);
        groups->GroupAdded.Connect(this, &Heard::Added);
        groups->GroupUpdated.Connect(this, &Heard::Updated);
        groups->GroupRemoved.Connect(this, &Heard::Removed);
        groups->GroupIconChanged.Connect(this, &Heard::Icon);
    }
    static std::string Short(const CString& id) { return U(id).substr(0, U(id).find('@')); }
    void Loaded() { seen.push_back("loaded"); }
    void Synced() { seen.push_back("synced"); }
    void CreatedHere(const GroupInfo* g) { seen.push_back("created here " + Short(g->Id)); }
    void Added(const GroupInfo* g) { seen.push_back("added " + Short(g->Id)); }
    void Updated(const GroupInfo* g) { seen.push_back("updated " + Short(g->Id) + " " + U(g->Subject)); }
    void Removed(const CString* id) { seen.push_back("removed " + Short(*id)); }
    void Icon(const GroupInfo* g, const CString* icon) {
        // Icon announcements are recorded on request only, so the exact lists of most tests need
        // not mention them.
        if (showIcons) seen.push_back("icon " + Short(g->Id) + " " + U(*icon));
    }
    // Tests compare this list whole, so an extra announcement or a changed order fails them. They
    // clear it before the step under test.
    Strings seen;
    bool showIcons = false;
};

class GroupCtrlTest : public SessionFixture {
protected:
    // The controller, its protocol, its store and the spelling table are the real classes. Only
    // the message controller and the conversation list are recorders, since the tests check what
    // those two are asked to do.
    void RegisterMoreModules() override {
        RegisterModuleOf<IGroupCtrl, GroupCtrl>();
        RegisterModuleOf<IGroupProto, GroupProto>();
        RegisterModuleOf<IGroupStorage, GroupStorage>();
        RegisterModuleOf<IHz2Py, CHz2Py>();
        RegisterModuleOf<ICtrl_ImHistory, RecordingImCtrl>();
        RegisterModuleOf<IConversationCtrl, RecordingConversations>();
    }
    void SetUp() override {
        // The base set-up comes first because the lines below read the module instances, which are
        // null or stale until the modules exist.
        SessionFixture::SetUp();
        // The expected spellings, such as "JiaEr" and "YanFaBu", come from this table, so it has
        // to be loaded before a room gets its names spelled.
        ModuleSingleton<CHz2Py>::s_instance->LoadFrom(W(KX_PINYIN_TABLE));
        groups = GetModule<IGroupCtrl>();
        store = ModuleSingleton<GroupStorage>::s_instance;
        im = ModuleSingleton<RecordingImCtrl>::s_instance;
        conversations = ModuleSingleton<RecordingConversations>::s_instance;
        heard = std::make_unique<Heard>(groups);
    }
    void TearDown() override {
        // Heard goes first, while the controller whose signals it is connected to still exists.
        heard.reset();
        SessionFixture::TearDown();
    }

    // Store work is posted to the dispatcher, and so are its answers. Nothing of either happens
    // until this runs, which lets a test place events between a request and its result.
    void Run() { env.Dispatcher().RunUntilIdle(); }
    // Signs in and opens Group.db (as the databases manager does once the key is known), with these rows.
    void SignInWith(const std::vector<GroupInfo>& rows, const std::vector<CString>& synced = {}) {
        SignIn();
        // The key has to be in place before Open, which is asserted to return 1. A failed
        // assertion here leaves this helper only, not the calling test.
        GetUserFolders().dbKey = u"group-test-key";
        ASSERT_EQ(store->Open(), 1);
        store->SetGroups(rows, {}, nullptr);
        store->SetSyncedGroups(synced, {}, nullptr);
        // Flushes both writes before the login tasks begin, so that their reads find these rows.
        Run();
    }
    // Runs the login tasks up to the synchronisation's request; its text.
    std::string RunToSync() {
        // This answer sets the login tasks going. The run then lets the stored rooms load and the
        // request go out, and the request stays unanswered until the test calls AnswerSync or ends
        // it in another way.
        AnswerLevelZero();
        Run();
        return PendingText("getChatRooms");
    }
    // The text of the waiting IQ whose text holds "<op".
    std::string PendingText(const std::string& op) {
        const int id = Pending(op);
        for (const auto& row : viz->SentTable())
            if (row.id == id && id) return row.text;
        // A readable text instead of an empty one: a failed search for an expected element then
        // prints why it failed.
        return "(no request)";
    }
    void AnswerSync(const std::string& type, const std::string& rooms) {
        ASSERT_TRUE(AnswerResult("getChatRooms", "<getChatRooms type='" + type + "'>" + rooms + "</getChatRooms>"));
        // The reply is handled first and its writes follow on the dispatcher. Without this run the
        // rows and the saved time would still be the old ones when the test looks.
        Run();
    }
    // The ids are not sorted here, so the expectations also fix the order in which GetGroups hands
    // out the rooms.
    Strings Cached() {
        std::vector<const GroupInfo*> all;
        groups->GetGroups(all);
        Strings ids;
        for (const GroupInfo* g : all) ids.push_back(Heard::Short(g->Id) + ":" + U(g->Subject));
        return ids;
    }
    // Reads the store itself and not the cache, which lets a test check the two against each
    // other. The rows are sorted, so the order in the database does not matter.
    Strings Rows() {
        Strings rows;
        struct Got {
            std::vector<GroupInfo> rooms;
            void On(AsyContext*, IGroupStorage::GroupsResult* r) { rooms = r->groups; }
        } got;
        store->GetGroups(IGroupStorage::Callback<IGroupStorage::GroupsResult>(&got, &Got::On), nullptr);
        // The callback holds a pointer to the local variable above, so the read must finish before
        // this function returns.
        Run();
        for (const GroupInfo& g : got.rooms) rows.push_back(Heard::Short(g.Id) + ":" + U(g.Subject));
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    std::int64_t SavedSyncTime() { return GetUserConfig()->GetInt64(GroupCtrl::kLastSyncKey); }
    // Delivers one chat-room event and runs everything it causes. A test that needs the event to
    // arrive while store work is still waiting has to inject the message itself.
    bool Push(const std::string& event) {
        const bool pushed = viz->InjectMessage(
            "<message from='xqconference.kx.test' to='alice@kx.test/kx'><xqEvent xmlns='" + U(VizDefine::kNsChatRoom) +
            "'>" + event + "</xqEvent></message>");
        Run();
        return pushed;
    }
    Strings Taken() {
        // Calls to the message controller are listed first and removed conversations after them,
        // so the result says nothing about the order between the two recorders. Both are emptied,
        // and the next call reports only what came later.
        Strings calls = im->calls;
        for (const std::string& id : conversations->removed) calls.push_back("conversation " + id);
        im->calls.clear();
        conversations->removed.clear();
        return calls;
    }

    // Built with the fixture and therefore before SetUp, so the session starts on this clock.
    win32::ManualWallClock wall{1700000000000000LL};
    IGroupCtrl* groups = nullptr;
    GroupStorage* store = nullptr;
    RecordingImCtrl* im = nullptr;
    RecordingConversations* conversations = nullptr;
    std::unique_ptr<Heard> heard;
};

TEST_F(GroupCtrlTest, AFirstLoginLoadsTheStoredRoomsAndTakesTheFullListOfTheService) {
    SignInWith({Stored("a", "甲"), Stored("b", "乙")}, {W(Jid("a")), W(Jid("b"))});
    const std::string request = RunToSync();
    // No synchronisation time has been saved yet, which makes the controller ask for the full
    // list.
    EXPECT_NE(request.find("<getChatRooms type='all'>"), std::string::npos) << request;
    EXPECT_EQ(Cached(), (Strings{"a:甲", "b:乙"}));
    EXPECT_TRUE(groups->IsSynced(W(Jid("a"))));
    EXPECT_EQ(heard->seen, Strings{"loaded"});
    EXPECT_EQ(SavedSyncTime(), 0);
    // Taken while the request is out and before the clock moves. The shift below separates the
    // time of the request from the time of the reply, so the check at the end can tell which of
    // them was saved.
    const std::int64_t asked = TimeHelper::ToTimestamp(VizHelper::GetServerTime());

    heard->seen.clear();
    wall.Shift(5000000);
    AnswerSync("all", RoomXml("b", "乙二") + RoomXml("c", "丙"));
    EXPECT_EQ(Cached(), (Strings{"b:乙二", "c:丙"}));
    // The reply lacks a, renames b and brings c. Additions are announced before updates, removals
    // follow, and the end of the synchronisation comes last.
    EXPECT_EQ(heard->seen, (Strings{"added c", "updated b 乙二", "removed a", "synced"}));
    EXPECT_EQ(Rows(), (Strings{"b:乙二", "c:丙"}));
    // A room that leaves the list leaves the synced set too, while b keeps its mark through the
    // update.
    EXPECT_FALSE(groups->IsSynced(W(Jid("a"))));
    EXPECT_TRUE(groups->IsSynced(W(Jid("b"))));
    // A room the full list no longer names leaves the list and keeps its messages.
    EXPECT_EQ(Taken(), (Strings{"read " + Jid("a") + " 0", "conversation " + Jid("a")}));
    EXPECT_EQ(SavedSyncTime(), asked) << "the time of the request, once the rooms were stored";
    EXPECT_FALSE(controller->Queue().IsRunning());
}

TEST_F(GroupCtrlTest, AnIncrementalSyncAddsUpdatesAndDeletesAndCleansUpOnlyRoomsTheClientHad) {
    SignInWith({Stored("a", "甲"), Stored("b", "乙")});
    // Has to be set before RunToSync, because the request is built from it.
    GetUserConfig()->SetInt64(GroupCtrl::kLastSyncKey, 1600000000000000LL);
    const std::string request = RunToSync();
    EXPECT_NE(request.find("<getChatRooms type='incremental'><lastLocalTimestamp>" +
                           U(VizHelper::ServerTimeToString(TimeHelper::ToTime(1600000000000000LL))) +
                           "</lastLocalTimestamp>"),
              std::string::npos)
        << request;
    heard->seen.clear();
    AnswerSync("incremental", "<update>" + RoomXml("c", "丙") + RoomXml("b", "乙二") + RoomXml("d", "丁") +
                                  "</update><deletion><chatRoom jid='" + Jid("a") + "'/><chatRoom jid='" + Jid("d") +
                                  "'/><chatRoom jid='bob@kx.test'/></deletion>");
    EXPECT_EQ(Cached(), (Strings{"b:乙二", "c:丙"}));
    EXPECT_EQ(heard->seen, (Strings{"added c", "updated b 乙二", "removed a", "removed d", "removed bob", "synced"}))
        << "a room updated and deleted in one reply is announced as deleted only";
    EXPECT_EQ(Rows(), (Strings{"b:乙二", "c:丙"}));
    // Rooms named in a deletion lose their messages, hence the "del" entries that a room merely
    // missing from a full list does not get. d counts as a room the client had, although its
    // addition was never announced.
    EXPECT_EQ(Taken(), (Strings{"read " + Jid("a") + " 0", "del " + Jid("a") + " *", "read " + Jid("d") + " 0",
                                "del " + Jid("d") + " *", "conversation " + Jid("a"), "conversation " + Jid("d")}))
        << "nothing of a conversation the client never had as a room";
    EXPECT_GT(SavedSyncTime(), 1600000000000000LL);
}

TEST_F(GroupCtrlTest, ARefreshKeepsUnchangedRoomsUntouchedAndDropsUnlistedOnesWithoutTheirMessages) {
    SignInWith({Stored("a", "甲", "ia"), Stored("b", "乙"), Stored("c", "丙")});
    GetUserConfig()->SetInt64(GroupCtrl::kLastSyncKey, 1600000000000000LL);
    RunToSync();
    heard->seen.clear();
    heard->showIcons = true;
    // The entry for a carries neither subject nor icon. Its 'false' mark means that the known
    // values stand, so "甲" and "ia" must survive, and a is not announced. c is not listed at all
    // and is dropped.
    AnswerSync("refresh", "<chatRoom jid='" + Jid("a") + "' isNeedUpdate='false'/>" +
                              RoomXml("b", "乙二", "ib", " isNeedUpdate='true'"));
    EXPECT_EQ(Cached(), (Strings{"a:甲", "b:乙二"}));
    EXPECT_EQ(groups->FindGroup(W(Jid("a")))->Icon, u"ia");
    // The icon of b goes from empty to "ib", and that is announced ahead of the general update.
    EXPECT_EQ(heard->seen, (Strings{"icon b ib", "updated b 乙二", "removed c", "synced"}));
    EXPECT_EQ(Rows(), (Strings{"a:甲", "b:乙二"}));
    EXPECT_EQ(Taken(), (Strings{"read " + Jid("c") + " 0", "conversation " + Jid("c")}));
    EXPECT_GT(SavedSyncTime(), 1600000000000000LL);
}

TEST_F(GroupCtrlTest, AFailedSyncChangesNothingButStillEndsTheTask) {
    // All three rounds share one fixture, so each signs in afresh, writes its row and time again,
    // and logs out at the end.
    for (const char* ending : {"time-out", "error", "no element"}) {
        SCOPED_TRACE(ending);
        SignInWith({Stored("a", "甲")});
        GetUserConfig()->SetInt64(GroupCtrl::kLastSyncKey, 1600000000000000LL);
        RunToSync();
        heard->seen.clear();
        const int id = Pending("getChatRooms");
        if (std::string(ending) == "time-out") viz->TimeOut(id);
        if (std::string(ending) == "error") viz->AnswerError(id, "<error type='wait'/>");
        // A successful reply without the expected element has to count as a failure. Read as an
        // empty full list, it would remove a.
        if (std::string(ending) == "no element") viz->AnswerResult(id, "<somethingElse/>");
        Run();
        EXPECT_EQ(heard->seen, Strings{"synced"});
        EXPECT_EQ(Cached(), Strings{"a:甲"});
        EXPECT_EQ(Rows(), Strings{"a:甲"});
        // The old time must stay, so that the next request still covers the changes this one
        // failed to fetch.
        EXPECT_EQ(SavedSyncTime(), 1600000000000000LL);
        EXPECT_FALSE(controller->Queue().IsRunning());
        // Ends the session so that the next round can sign in again.
        session->Logout(0, 0);
        viz->Disconnect(0);
    }
}

TEST_F(GroupCtrlTest, TheSyncTimeIsSavedOnlyWhenEveryWriteSucceededAndNeverAheadOfTheClock) {
    // A store that fails: the rooms stay in the list, the time stays, so they are fetched again.
    SignInWith({Stored("a", "甲")});
    RunToSync();
    // Closed after the stored rooms were loaded and before the reply, so that loading works and
    // only the writes of the reply fail.
    store->Close();
    Run();
    AnswerSync("all", RoomXml("b", "乙"));
    // The cache follows the service even though the store could not.
    EXPECT_EQ(Cached(), Strings{"b:乙"});
    EXPECT_EQ(SavedSyncTime(), 0);

    // A reconnection asks for all of them again; with nothing to write the time is saved without the store.
    ReconnectAndAnswerLevelZero();
    Run();
    EXPECT_NE(PendingText("getChatRooms").find("type='all'"), std::string::npos);
    const std::int64_t asked = TimeHelper::ToTimestamp(VizHelper::GetServerTime());
    // An empty incremental reply changes nothing. An empty full list would instead remove b and so
    // need a write to the closed store.
    AnswerSync("incremental", "");
    EXPECT_EQ(SavedSyncTime(), asked);

    // The clock set back while the request was out: the time of the request lies ahead and stays unsaved.
    ReconnectAndAnswerLevelZero();
    Run();
    // A time is saved by now, which turns the request from the full list to the changes since
    // then.
    EXPECT_NE(PendingText("getChatRooms").find("type='incremental'"), std::string::npos);
    wall.Shift(-3600000000LL);
    AnswerSync("incremental", "");
    EXPECT_EQ(SavedSyncTime(), asked);
}

TEST_F(GroupCtrlTest, AReconnectionKeepsTheCacheAndSyncsIncrementally) {
    SignInWith({Stored("a", "甲")}, {W(Jid("a"))});
    RunToSync();
    AnswerSync("all", RoomXml("a", "甲"));
    heard->seen.clear();
    ReconnectAndAnswerLevelZero();
    // Confirms that this counts as a reconnection and not as a new login. The missing "loaded"
    // below depends on that.
    ASSERT_EQ(session->IsLoginTaskRun(), 0);
    Run();
    EXPECT_EQ(heard->seen, Strings{}) << "no reading of the store after a reconnection";
    AnswerSync("incremental", "<update>" + RoomXml("b", "乙") + "</update>");
    EXPECT_EQ(heard->seen, (Strings{"added b", "synced"}));
    EXPECT_EQ(Cached(), (Strings{"a:甲", "b:乙"}));
    EXPECT_TRUE(groups->IsSynced(W(Jid("a"))));
}

TEST_F(GroupCtrlTest, EachPushUpdatesTheCacheAndTheStore) {
    SignInWith({Stored("a", "甲"), Stored("b", "乙")});
    RunToSync();
    // Both rooms are reported as unchanged, so the synchronisation ends with the cache as it was
    // and the first push starts from a and b.
    AnswerSync("refresh", "<chatRoom jid='" + Jid("a") + "' isNeedUpdate='false'/><chatRoom jid='" + Jid("b") +
                              "' isNeedUpdate='false'/>");
    const std::string me = U(GetUserFolders().jid.ToString());
    // The table below writes out some addresses of this account by hand, so it holds only for this
    // exact value. "Created here" needs the operator to equal the whole address, while "/mobile"
    // is the same account on another client.
    ASSERT_EQ(me, "alice@kx.test/kx");
    // The cases build on each other: c is created by the first, updated when bob leaves, and gone
    // once the account leaves it from another client. Moving or dropping a case changes what the
    // later ones must expect. The leaving operator is spelled "Alice", so that comparison ignores
    // case and the part after the slash.
    struct Case {
        const char* name;
        std::string event;
        Strings seen, cached, taken;
    } cases[] = {
        {"created here",
         "<createChatRoom><operator jid='" + me + "'/>" + RoomXml("c", "丙") + "</createChatRoom>",
         {"added c", "created here c"},
         {"a:甲", "b:乙", "c:丙"},
         {}},
        {"created by another client of mine",
         "<createChatRoom><operator jid='alice@kx.test/mobile'/>" + RoomXml("d", "丁") + "</createChatRoom>",
         {"added d"},
         {"a:甲", "b:乙", "c:丙", "d:丁"},
         {}},
        {"updated",
         "<updateChatRoom><operator jid='bob@kx.test/kx'/><chatRoom jid='" + Jid("a") +
             "'><subject>甲二</subject><inviteUsers><user jid='carol@kx.test'/></inviteUsers>"
             "<removeUsers><user jid='bob@kx.test'/></removeUsers></chatRoom></updateChatRoom>",
         {"updated a 甲二"},
         {"a:甲二", "b:乙", "c:丙", "d:丁"},
         {}},
        {"update of an unknown room",
         "<updateChatRoom><chatRoom jid='" + Jid("x") +
             "'><subject>X</subject>"
             "</chatRoom></updateChatRoom>",
         {},
         {"a:甲二", "b:乙", "c:丙", "d:丁"},
         {}},
        {"admin transferred",
         "<transferAdmin><operator jid='alice@kx.test/kx'/><chatRoom jid='" + Jid("b") +
             "'/><user jid='carol@kx.test'/></transferAdmin>",
         {"updated b 乙"},
         {"a:甲二", "b:乙", "c:丙", "d:丁"},
         {}},
        {"another member left",
         "<exitChatRoom><operator jid='bob@kx.test/kx'/>" + RoomXml("c", "丙") + "</exitChatRoom>",
         {"updated c 丙"},
         {"a:甲二", "b:乙", "c:丙", "d:丁"},
         {}},
        {"I left from another client",
         "<exitChatRoom><operator jid='Alice@kx.test/mobile'/><chatRoom jid='" + Jid("c") + "'/></exitChatRoom>",
         {"removed c"},
         {"a:甲二", "b:乙", "d:丁"},
         {"read " + Jid("c") + " 0", "del " + Jid("c") + " *", "conversation " + Jid("c")}},
        {"deleted",
         "<delChatRoom><operator jid='bob@kx.test/kx'/><chatRoom jid='" + Jid("d") + "'/></delChatRoom>",
         {"removed d"},
         {"a:甲二", "b:乙"},
         {"read " + Jid("d") + " 0", "del " + Jid("d") + " *", "conversation " + Jid("d")}},
        {"removed",
         "<removeChatRoom><operator jid='bob@kx.test/kx'/><chatRoom jid='" + Jid("b") + "'/></removeChatRoom>",
         {"removed b"},
         {"a:甲二"},
         {"read " + Jid("b") + " 0", "del " + Jid("b") + " *", "conversation " + Jid("b")}},
        {"removal of a room the client does not have",
         "<removeChatRoom><operator jid='x'/><chatRoom jid='bob@kx.test'/>"
         "</removeChatRoom>",
         {"removed bob"},
         {"a:甲二"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard->seen.clear();
        ASSERT_TRUE(Push(c.event));
        EXPECT_EQ(heard->seen, c.seen);
        EXPECT_EQ(Cached(), c.cached);
        // The same list serves for cache and store, since each push has to leave both equal.
        EXPECT_EQ(Rows(), c.cached);
        EXPECT_EQ(Taken(), c.taken);
    }
    const GroupInfo* a = groups->FindGroup(W(Jid("a")));
    // The update invited carol and removed bob, so alice and bob became alice and carol.
    EXPECT_EQ(a->Users, (std::vector<CString>{u"alice@kx.test", u"carol@kx.test"}));
    // The spelling follows the new subject: "甲二" gives "JiaEr".
    EXPECT_EQ(a->FullPy, std::vector<CString>{u"JiaEr"});
}

TEST_F(GroupCtrlTest, APushWhileTheStoredRoomsAreReadWinsOverTheRowsRead) {
    SignInWith({Stored("a", "甲"), Stored("b", "乙")}, {W(Jid("a"))});
    AnswerLevelZero();  // the reads are posted, not yet run
    ASSERT_TRUE(viz->InjectMessage("<message from='xqconference.kx.test' to='alice@kx.test/kx'><xqEvent xmlns='" +
                                   U(VizDefine::kNsChatRoom) + "'><updateChatRoom><chatRoom jid='" + Jid("a") +
                                   "'><subject>X</subject></chatRoom></updateChatRoom></xqEvent></message>"))
        << "an update of a room not read yet is dropped";
    // The read was posted earlier and may still bring back the row of b. The controller must
    // remember the deletion and not put b into the cache again.
    ASSERT_TRUE(viz->InjectMessage("<message from='xqconference.kx.test' to='alice@kx.test/kx'><xqEvent xmlns='" +
                                   U(VizDefine::kNsChatRoom) + "'><delChatRoom><chatRoom jid='" + Jid("b") +
                                   "'/></delChatRoom></xqEvent></message>"));
    // Here the pushed room meets an older row with the same id: "甲二" has to win over the stored
    // "甲".
    ASSERT_TRUE(viz->InjectMessage("<message from='xqconference.kx.test' to='alice@kx.test/kx'><xqEvent xmlns='" +
                                   U(VizDefine::kNsChatRoom) + "'><createChatRoom>" + RoomXml("a", "甲二") +
                                   "</createChatRoom></xqEvent></message>"));
    // The synced set is being read as well, and its stored copy still holds a. The removal has to
    // outlast that answer.
    groups->RemoveSynced(W(Jid("a")));
    // Only now do the reads deliver, after all the events above.
    Run();
    EXPECT_EQ(Cached(), Strings{"a:甲二"});
    EXPECT_FALSE(groups->IsSynced(W(Jid("a"))));
    EXPECT_EQ(Rows(), Strings{"a:甲二"});
}

TEST_F(GroupCtrlTest, ALogoutEmptiesTheCacheAndAnswersOfTheEarlierLoginAreDropped) {
    SignInWith({Stored("a", "甲")}, {W(Jid("a"))});
    RunToSync();
    AnswerSync("all", RoomXml("a", "甲"));
    // No room b is cached, so the set takes ids without a room. Its entry is looked for again
    // after the last login below.
    groups->AddSynced(W(Jid("b")));
    session->Logout(0, 0);
    viz->Disconnect(0);
    // Checked without running the dispatcher: the logout itself empties the cache.
    EXPECT_TRUE(Cached().empty());
    EXPECT_FALSE(groups->IsSynced(W(Jid("a"))));

    // The next login's read is overtaken by a logout: its answer fills nothing.
    heard->seen.clear();
    // Plain SignIn is used because SignInWith would overwrite the rows that the last part expects
    // to find.
    SignIn();
    AnswerLevelZero();
    session->Logout(0, 0);
    viz->Disconnect(0);
    // Delivers the answer that was posted for the login just ended.
    Run();
    EXPECT_TRUE(Cached().empty());
    EXPECT_EQ(heard->seen, Strings{});

    // The stored set stayed.
    SignIn();
    AnswerLevelZero();
    Run();
    EXPECT_EQ(Cached(), Strings{"a:甲"});
    EXPECT_TRUE(groups->IsSynced(W(Jid("a"))));
    EXPECT_TRUE(groups->IsSynced(W(Jid("b"))));
}

TEST_F(GroupCtrlTest, SearchesMatchNamesAndSpellingsAndHonourIdsOffsetAndLimit) {
    // The store starts empty, so the rooms searched below come from the reply alone.
    SignInWith({});
    RunToSync();
    AnswerSync("all", RoomXml("r1", "研发部") + RoomXml("r2", "研发") + RoomXml("r3", "产品研发中心") +
                          RoomXml("r4", "Yan Lab") + RoomXml("r5", "市场"));
    struct Found {
        Strings matches;
        int deleted = 0;
        void On(AsyContext*, GroupSearchResult* r) {
            for (const GroupSearchMatch& m : r->matches) matches.push_back(Heard::Short(m.Group->Id) + "=" + U(m.Text));
        }
    };
    // Counts its own destruction, which shows whether the controller deletes the context it is
    // handed.
    struct Counted : AsyContext {
        explicit Counted(int* d) : d(d) {}
        ~Counted() override { ++*d; }
        int* d;
    };
    auto search = [&](VCardSearchRequest request) {
        Found found;
        groups->SearchGroups(request, IGroupCtrl::SearchFn(&found, &Found::On), new Counted(&found.deleted));
        // Exactly one deletion by the time SearchGroups returns. The search therefore finishes
        // within the call, which also lets the callback point to a local variable.
        EXPECT_EQ(found.deleted, 1);
        return found.matches;
    };
    using R = VCardSearchRequest;
    const int all = R::kName | R::kFullPy | R::kShortPy;
    // Shortest matched text first; the first matching field of each room counts.
    EXPECT_EQ(search({u"研发", true, all, {}, -1, 0}), (Strings{"r2=研发", "r1=研发部", "r3=产品研发中心"}));
    // Case does not matter, and the text returned is the matching spelling and not the name. The
    // lengths 5, 7 and 20 set the order.
    EXPECT_EQ(search({u"YANFA", true, all, {}, -1, 0}), (Strings{"r2=YanFa", "r1=YanFaBu", "r3=ChanPinYanFaZhongXin"}));
    // Limited to names, the search skips r1 to r3, whose spellings would match.
    EXPECT_EQ(search({u"yan", true, R::kName, {}, -1, 0}), Strings{"r4=Yan Lab"});
    EXPECT_EQ(search({u"yf", false, R::kShortPy, {}, -1, 0}), Strings{"r2=yf"}) << "equal, not contained";
    // The last two values are limit and offset. The offset is applied to the sorted matches first:
    // r2 is skipped, then up to two are taken. Limiting first would leave only r1.
    EXPECT_EQ(search({u"研发", true, all, {}, 2, 1}), (Strings{"r1=研发部", "r3=产品研发中心"}));
    EXPECT_EQ(search({u"研发", true, all, {}, 1, 1}), Strings{"r1=研发部"});
    // An offset equal to the number of matches gives an empty result.
    EXPECT_EQ(search({u"研发", true, all, {}, 5, 3}), Strings{});
    // The ids narrow the search: r1 and r2 match but are not listed, r5 is listed but does not
    // match, and the unknown id is passed over.
    EXPECT_EQ(search({u"研发", true, all, {W(Jid("r3")), u"unknown", W(Jid("r5"))}, -1, 0}),
              Strings{"r3=产品研发中心"});
    EXPECT_EQ(search({u"研发", true, 0, {}, -1, 0}), Strings{}) << "no field, no match";
    // An empty text is contained in every name, so only the limit holds the five rooms down to
    // two.
    EXPECT_EQ(search({u"", true, R::kName, {}, 2, 0}).size(), 2u);
}

}  // namespace
