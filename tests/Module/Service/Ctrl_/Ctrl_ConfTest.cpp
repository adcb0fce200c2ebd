// The conference controller over the scripted conference protocol, an in-memory Conf.db, the scripted
// call controller, the task session, the scripted configuration controller, the manual dispatcher and a
// manual clock: the login task and the properties, the own-conference list, the pushes, the version
// check, the history, the calls matched to their conferences and answered, and requests on conferences
// that are not in the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/Ctrl_Conf.h"
#include "Module/Service/Ctrl_/testing/ScriptedCallCtrl.h"
#include "Module/Service/Proto_/testing/ScriptedConfProto.h"
#include "Module/Service/Storage_/IStorage_Conf.h"
#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "Module/Service/testing/TaskSession.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/ManualWallClock.h"
#include "tests/support/Completions.h"
#include "tests/support/StoreEnvironment.h"

namespace {

using Strings = std::vector<std::string>;

// Conf.db in memory; writes fail while `refuse` is set. Used on thread 3 only (the manual dispatcher runs
// it on the test's thread).
class MemoryConfStore : public IStorage_Conf, public ModuleImpl<MemoryConfStore> {
public:
    // The refusal is tested before anything is erased, so a failed write leaves the old row in
    // place. A record with a known Id replaces the old row and moves to the end of `rows`.
    bool AddConfRecord(const ConfRecord& record) override {
        if (refuse) return false;
        std::erase_if(rows, [&](const ConfRecord& r) { return r.Id == record.Id; });
        rows.push_back(record);
        return true;
    }
    // `out` is written only when a row matches; on false it still holds what the caller put in.
    bool GetConfRecord(const CString& id, ConfRecord& out) override {
        for (const ConfRecord& r : rows)
            if (r.Id == id) return out = r, true;
        return false;
    }
    void GetAllConfRecords(std::vector<ConfRecord>& out) override { out = rows; }
    // Deleting an Id that has no row still succeeds; false stands for a refused write and nothing
    // else.
    bool DelConfRecord(const CString& id) override {
        if (refuse) return false;
        std::erase_if(rows, [&](const ConfRecord& r) { return r.Id == id; });
        return true;
    }
    bool SetConfRecordTop(const CString& id) override { return Top(id, 1); }
    bool UnsetConfRecordTop(const CString& id) override { return Top(id, 0); }
    std::vector<ConfRecord> rows;
    bool refuse = false;

private:
    // As with the delete, an unknown Id is no failure: the result tells only whether writing was
    // refused.
    bool Top(const CString& id, int top) {
        if (refuse) return false;
        for (ConfRecord& r : rows)
            if (r.Id == id) r.IsTop = top;
        return true;
    }
};

// The SIP account is "80" followed by the id, so participant 2 has "802". The call number equals
// it, which stands for a participant who is called on his SIP account; the ModifyMember check
// relies on that.
ConfMember Participant(int id, const char16_t* jid, std::uint8_t state = ConfMember::kStateIn) {
    ConfMember m;
    m.id = id;
    m.jid = jid;
    m.sipAccount = W("80" + std::to_string(id));
    m.callNumber = m.sipAccount;
    m.state = state;
    return m;
}

// The Id is the serial number in decimal, so Conf(3, 1) is found in the table under "3" and has
// version 1. The tests use both forms for the same conference.
ConfInfo Conf(int serial, int version = 0, std::vector<ConfMember> members = {}) {
    ConfInfo c;
    c.serialNumber = serial;
    c.Id = W(std::to_string(serial));
    c.version = version;
    c.members = std::move(members);
    return c;
}

// Line, event and number are all that the tests vary; the other fields keep their defaults.
CallInfo Call(int line, int event, const char16_t* number) {
    CallInfo c;
    c.line = line;
    c.event = event;
    c.number = number;
    return c;
}

// The tests drive the controller from outside: they emit signals on `proto` and `call`, answer the
// requests recorded there, and compare `log`, where each connected signal leaves one line. Since
// the lines stand in the order of the signals, most expectations check the order as well as the
// content.
class Ctrl_ConfTest : public ::testing::Test {
protected:
    static constexpr const char16_t* kMe = u"me@kx.test";

    // The order matters: the modules are registered, Load brings them up, and only then are the
    // instance pointers read and the signals connected. Connecting here, before any login, lets
    // the tests see the signals of the login task itself.
    void SetUp() override {
        RegisterModuleOf<ICtrl_UserSession, TaskSession>();
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        RegisterModuleOf<IStorage_Conf, MemoryConfStore>();
        RegisterModuleOf<IProto_Conf, ScriptedConfProto>();
        RegisterModuleOf<ICtrl_Call, ScriptedCallCtrl>();
        RegisterModuleOf<ICtrl_Conf, CCtrl_Conf>();
        env.Load<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        session = ModuleSingleton<TaskSession>::s_instance;
        config = ModuleSingleton<ScriptedConfigCtrl>::s_instance;
        store = ModuleSingleton<MemoryConfStore>::s_instance;
        proto = ModuleSingleton<ScriptedConfProto>::s_instance;
        call = ModuleSingleton<ScriptedCallCtrl>::s_instance;
        ctrl = ModuleSingleton<CCtrl_Conf>::s_instance;
        ctrl->RecordsLoaded.Connect(this, &Ctrl_ConfTest::OnRecordsLoaded);
        ctrl->ConfListRefreshed.Connect(this, &Ctrl_ConfTest::OnListRefreshed);
        ctrl->ConfUpdated.Connect(this, &Ctrl_ConfTest::OnUpdated);
        ctrl->ConfCallEvent.Connect(this, &Ctrl_ConfTest::OnCallEvent);
        ctrl->MemberStateChanged.Connect(this, &Ctrl_ConfTest::OnMemberChanged);
        ctrl->RecordsChanged.Connect(this, &Ctrl_ConfTest::OnRecordsChanged);
        ctrl->CreatedConfReady.Connect(this, &Ctrl_ConfTest::OnReady);
        ctrl->ConfCallAccepted.Connect(this, &Ctrl_ConfTest::OnAccepted);
        ctrl->ConfOver.Connect(this, &Ctrl_ConfTest::OnOver);
        ctrl->ConfRemoved.Connect(this, &Ctrl_ConfTest::OnRemoved);
    }
    // Ends the modules of this test, so that the next SetUp registers and loads fresh ones with an
    // empty table and store.
    void TearDown() override { ModuleRegistry::Instance().ShutdownAll(); }

    // Work posted to another logical thread waits until this runs it on the test's thread. Tests
    // use that to look at the state between a call and its store write.
    void Run() { env.app.Dispatcher().RunUntilIdle(); }
    // Moving the clock alone fires nothing; the pump afterwards delivers the timers that have
    // become due.
    void Advance(int ms) {
        clock.Advance(ms);
        win32::PumpPendingMessages();
    }
    // The login task up to the own-list request (the history loaded).
    void Login() {
        // The login level posts the read of the history, and Run carries it out; after that the
        // request for the own list is waiting.
        session->RunLevel(CCtrl_Conf::kLoginTaskLevel);
        Run();
    }
    // Fails the test when no "QueryOwn" is waiting, so it also checks that the request was sent. A
    // result other than 0 plays a failed list.
    void AnswerOwn(std::vector<ConfInfo> confs, int result = 0) {
        OwnConfsReply reply;
        reply.result = result;
        reply.confs = std::move(confs);
        ASSERT_TRUE(proto->Answer("QueryOwn", &reply));
    }
    // `found` follows the result, so a failed query also says that no conference was found. The
    // return value is passed on for the caller to assert that such a request was waiting.
    bool AnswerQuery(const std::string& op, const ConfInfo& conf, int result = 0) {
        ConfQueryReply reply;
        reply.result = result;
        reply.found = result == 0;
        reply.conf = conf;
        return proto->Answer(op, &reply);
    }
    // Signed in with these conferences in the table, their participants fetched.
    void LoginWith(const std::vector<ConfInfo>& confs) {
        // The list is answered without participants, as they are to come from the fetch of each
        // conference that follows. The controller fetches in key order and the answers are given
        // in the order of `confs`, so pass the conferences sorted, as in 3 and then 5.
        Login();
        std::vector<ConfInfo> bare = confs;
        for (ConfInfo& c : bare) c.members.clear();
        AnswerOwn(bare);
        for (const ConfInfo& c : confs) ASSERT_TRUE(AnswerQuery("QueryConferenceBySerial", c));
        // Drops the signals of the login, so a test sees only what it causes itself.
        log.clear();
    }
    // Enters at the protocol's signal, with the XML parsing left out. The version is the one the
    // push claims, and tests choose it to follow on the table's version, to skip one or to go
    // back.
    void Member(int serial, int version, const ConfMember& member) {
        MemberStateEvent e;
        e.serialNumber = serial;
        e.Id = W(std::to_string(serial));
        e.version = version;
        e.member = member;
        proto->MemberStateNotify.Emit(e);
    }
    // The result of FindConf is used without a check, so the conference has to be in the table.
    std::vector<int> MemberIds(const char16_t* id) {
        std::vector<int> ids;
        for (const ConfMember& m : ctrl->FindConf(id)->members) ids.push_back(m.id);
        return ids;
    }

    void OnRecordsLoaded() { log.push_back("loaded"); }
    void OnListRefreshed() { log.push_back("refreshed"); }
    void OnUpdated(const ConfInfo& c) { log.push_back("updated " + U(c.Id) + " v" + std::to_string(c.version)); }
    void OnCallEvent(const ConfInfo& c, const CallInfo& i) {
        log.push_back("call " + U(c.Id) + " event " + std::to_string(i.event) + " line " + std::to_string(c.sipLine));
    }
    // The state written down is the signal's own argument, not the one inside the participant.
    void OnMemberChanged(const MemberStateEvent& e, const ConfMember& m, int state) {
        log.push_back("member " + U(e.Id) + " " + std::to_string(m.id) + " state " + std::to_string(state));
    }
    void OnRecordsChanged(const CString& id) { log.push_back("records " + U(id)); }
    void OnReady(const ConfInfo& c) { log.push_back("ready " + U(c.Id)); }
    void OnAccepted(int result) { log.push_back("accepted " + std::to_string(result)); }
    void OnOver(const ConfRecord& r) { log.push_back("over " + U(r.Id)); }
    void OnRemoved(const CString& id) { log.push_back("removed " + U(id)); }

    // The clocks are declared before `env`, so they exist before the environment is built and are
    // destroyed after it.
    win32::ManualTickSource clock;
    // The value is 1765000000 seconds given in microseconds. Ids of ended conferences finish with
    // this second, as in "3_1765000000".
    win32::ManualWallClock wall{1765000000LL * 1000000};
    StoreEnvironment env;
    TaskSession* session = nullptr;
    ScriptedConfigCtrl* config = nullptr;
    MemoryConfStore* store = nullptr;
    ScriptedConfProto* proto = nullptr;
    ScriptedCallCtrl* call = nullptr;
    CCtrl_Conf* ctrl = nullptr;
    Strings log;
};

TEST_F(Ctrl_ConfTest, TheLoginTaskAsksForThePropertiesLoadsTheHistoryAndEndsWithTheOwnList) {
    // One record is in the store before the login, so that the loaded history can be told from an
    // empty one.
    ConfRecord old;
    old.Id = u"3_100";
    store->rows = {old};
    ASSERT_EQ(session->Levels(), std::vector<unsigned>{2});
    Login();
    ASSERT_EQ(config->general.size(), 1u);
    // The five names go out in a single request and are compared in this order.
    EXPECT_EQ(config->general[0].names,
              (std::vector<CString>{u"conference.member.minCount", u"conference.member.maxCount",
                                    u"conference.default.callNumType", u"conference.video.enabled", u"video.enabled"}));
    // The history is announced while the own list is still unanswered, so a listener to
    // RecordsLoaded can't count on the conference table being filled.
    EXPECT_EQ(log, Strings{"loaded"});
    std::vector<ConfRecord> records;
    ctrl->GetAllConfRecords(records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(proto->Count("QueryOwn"), 1);
    EXPECT_TRUE(session->ended.empty()) << "the task waits for the own list";

    // A state push 10 while the list is under way sends no second request.
    ConfStateEvent ended;
    ended.Id = u"3";
    ended.state = 10;
    proto->ConfStateNotify.Emit(ended);
    EXPECT_EQ(proto->Count("QueryOwn"), 1);
    // The failed answer also has to clear the mark that a request is under way, or the push after
    // it would send nothing.
    AnswerOwn({}, -1);
    EXPECT_EQ(session->ended, std::vector<int>{1}) << "a failed list ends the task too";
    proto->ConfStateNotify.Emit(ended);
    // An answered request leaves the scripted protocol's list, so the count is of waiting
    // requests: this 1 is the second request, not the first.
    EXPECT_EQ(proto->Count("QueryOwn"), 1) << "a new refresh once the first answered";
    AnswerOwn({});
    EXPECT_EQ(session->ended, std::vector<int>{1}) << "no task is pending any more";

    // The properties: "mobile" turns the default call to mobile, an empty count keeps the value.
    EXPECT_TRUE(ctrl->IsDefaultCallNotMobile());
    // These are the values in force until the properties arrive: the request went out at login,
    // but it is answered only further down.
    EXPECT_EQ(ctrl->GetMemberMinCount(), 3);
    EXPECT_EQ(ctrl->GetMemberMaxCount(), 120);
    PropertyListReply props;
    props.code = 0;
    // The minimum goes from 3 to 2, the empty maximum leaves 120 alone, and the two video switches
    // are set separately by "true".
    props.properties = {{u"conference.member.minCount", u"2"},
                        {u"conference.member.maxCount", u""},
                        {u"conference.default.callNumType", u"mobile"},
                        {u"conference.video.enabled", u"true"},
                        {u"video.enabled", u"true"}};
    ASSERT_TRUE(config->AnswerGeneral(props));
    EXPECT_FALSE(ctrl->IsDefaultCallNotMobile());
    EXPECT_EQ(ctrl->GetMemberMinCount(), 2);
    EXPECT_EQ(ctrl->GetMemberMaxCount(), 120);
    EXPECT_TRUE(ctrl->IsConfVideoEnabled());
    EXPECT_TRUE(ctrl->IsVideoEnabled());

    // A property push asks again; a failed answer changes nothing, another type is "not mobile".
    proto->PropertyChanged.Emit();
    ASSERT_EQ(config->general.size(), 1u);
    props.code = -1;
    ASSERT_TRUE(config->AnswerGeneral(props));
    EXPECT_FALSE(ctrl->IsDefaultCallNotMobile());
    // This answer names only two properties, one of them a call type other than "mobile", and each
    // is taken on its own: the maximum goes from 120 to 50.
    proto->PropertyChanged.Emit();
    props.code = 0;
    props.properties = {{u"conference.default.callNumType", u"sip"}, {u"conference.member.maxCount", u"50"}};
    ASSERT_TRUE(config->AnswerGeneral(props));
    EXPECT_TRUE(ctrl->IsDefaultCallNotMobile());
    EXPECT_EQ(ctrl->GetMemberMaxCount(), 50);

    // Both switches were true before, so the false values below come from the sign-out itself.
    session->SignOut();
    EXPECT_FALSE(ctrl->IsConfVideoEnabled()) << "until the next login's answer";
    EXPECT_FALSE(ctrl->IsVideoEnabled());
}

// A conference that ends while the history is being read joins the history read, and is stored.
TEST_F(Ctrl_ConfTest, AnEndPushedWhileTheHistoryLoadsIsKept) {
    ConfRecord old;
    old.Id = u"3_100";
    store->rows = {old};
    session->RunLevel(CCtrl_Conf::kLoginTaskLevel);  // the read queued, not run yet
    ConfRecord over;
    over.Id = u"4";
    over.subject = u"weekly";
    // The end arrives before Run has carried out the read. If the loaded rows simply replaced the
    // list, this record would be lost.
    proto->ConfOverNotify.Emit(over);
    Run();
    std::vector<ConfRecord> records;
    ctrl->GetAllConfRecords(records);
    // The stored record comes first and the new one after it. The last check shows that the new
    // record was also written, not just kept in memory.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(U(records[0].Id), "3_100");
    EXPECT_EQ(U(records[1].subject), "weekly");
    EXPECT_EQ(store->rows.size(), 2u);
}

TEST_F(Ctrl_ConfTest, TheOwnListReplacesTheTableAndEachConferenceIsFetched) {
    LoginWith({Conf(3, 1, {Participant(1, kMe)}), Conf(5, 2)});
    // Puts a call straight into the table entry. The answered list knows nothing of calls, so
    // these fields survive only if the controller carries them over.
    ctrl->FindConf(u"3")->sipLine = 4;
    ctrl->FindConf(u"3")->sipNumber = u"met3";

    // The list now holds 3 and 7: 5 goes; 3 keeps its call; each is fetched in key order.
    ConfStateEvent state;
    // State 5 makes the controller ask for the whole own list again; the Id in the push does not
    // limit the refresh to that conference.
    state.Id = u"5";
    state.state = 5;
    proto->ConfStateNotify.Emit(state);
    ConfInfo renamed = Conf(3);
    renamed.subject = u"renamed";
    AnswerOwn({renamed, Conf(7)});
    // The removal is told before the refresh, so a listener to ConfListRefreshed finds the table
    // in its new form.
    EXPECT_EQ(log, (Strings{"removed 5", "refreshed"}));
    ASSERT_EQ(proto->Count("QueryConferenceBySerial"), 2);
    EXPECT_EQ(U(proto->Find("QueryConferenceBySerial")->text), "3");
    // The new subject comes from the list itself and is there before the fetch of conference 3 is
    // answered.
    EXPECT_EQ(U(ctrl->FindConf(u"3")->subject), "renamed");
    EXPECT_EQ(ctrl->FindConf(u"3")->sipLine, 4) << "the call stays with the conference";
    ASSERT_TRUE(AnswerQuery("QueryConferenceBySerial", Conf(3, 4, {Participant(1, kMe), Participant(2, u"b@kx.test")})));
    // The failed fetch of 7 gives no "updated" line, which is why the last line is still the one
    // of 3. Conference 7 stays in the table all the same, as its removal further down shows.
    ASSERT_TRUE(AnswerQuery("QueryConferenceBySerial", Conf(7), -1));
    EXPECT_EQ(log.back(), "updated 3 v4");
    EXPECT_EQ(U(ctrl->FindConf(u"3")->sipNumber), "met3");
    EXPECT_TRUE(ctrl->FindActiveConf(u"b@kx.test"));
    EXPECT_FALSE(ctrl->FindActiveConf(u"B@kx.test")) << "exact JIDs";

    // An empty list removes every conference, one signal each, then the refresh.
    log.clear();
    state.state = 10;
    proto->ConfStateNotify.Emit(state);
    // An empty list with result 0 is a valid answer and clears the table, unlike a failed one.
    AnswerOwn({});
    EXPECT_EQ(log, (Strings{"removed 3", "removed 7", "refreshed"}));
    ICtrl_Conf::ConfTable table;
    ctrl->GetConfList(table);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(proto->Count("QueryConferenceBySerial"), 0);
}

TEST_F(Ctrl_ConfTest, MemberPushesChangeParticipantsFromTheTablesVersionOnAndAlwaysRunTheCheck) {
    // The table starts at version 3, so the next push in step is 4.
    LoginWith({Conf(3, 3, {Participant(1, kMe), Participant(2, u"b@kx.test")})});
    Member(3, 4, Participant(3, u"c@kx.test"));            // appended
    Member(3, 5, Participant(2, u"b@kx.test", 31));        // overwritten
    Member(3, 6, Participant(1, kMe, ConfMember::kStateGone));  // removed
    // The same version as the table's, 6 on 6, still counts as current; only a lower one is passed
    // over as old.
    Member(3, 6, Participant(9, u"x@kx.test", ConfMember::kStateGone));  // nobody: nothing removed, still told
    Member(3, 5, Participant(4, u"late@kx.test"));         // older: no change
    Member(8, 1, Participant(1, kMe));                     // unknown conference: dropped
    // From 1, 2 the pushes make 1, 2, 3, then overwrite 2 in its place and remove 1, which leaves
    // 2, 3. That is why members[0] below is participant 2 with state 31.
    EXPECT_EQ(MemberIds(u"3"), (std::vector<int>{2, 3}));
    EXPECT_EQ(ctrl->FindConf(u"3")->members[0].state, 31);
    EXPECT_EQ(ctrl->FindConf(u"3")->version, 6) << "4, 5, 6 step by step";
    // Six pushes leave four lines: the older one and the one for the unknown conference are not
    // told.
    EXPECT_EQ(log, (Strings{"member 3 3 state 3", "member 3 2 state 31", "member 3 1 state 5", "member 3 9 state 5"}));

    // 5 on 6 went back: one fetch 500 ms later, and nothing before.
    Advance(499);
    // After 499 ms nothing may have been sent; the next millisecond completes the 500 and sends
    // the fetch.
    EXPECT_EQ(proto->Count("QueryConferenceBySerial"), 0);
    Advance(1);
    EXPECT_EQ(proto->Count("QueryConferenceBySerial"), 1);
}

TEST_F(Ctrl_ConfTest, AGapInTheVersionsFetchesTheConferenceOnce500MsAfterTheLastGap) {
    LoginWith({Conf(3, 5, {Participant(1, kMe)})});
    // Version 7 on 5 leaves out 6, so something was missed. Keeping 5 in the table makes the
    // answer of the fetch count as newer.
    Member(3, 7, Participant(2, u"b@kx.test"));
    EXPECT_EQ(ctrl->FindConf(u"3")->version, 5) << "the version stays until the fetch";
    Advance(300);
    // This push comes at 300 ms, so the fetch is due at 800 ms and not at 500: at 799 nothing has
    // been sent, at 800 one request is waiting.
    Member(3, 9, Participant(3, u"c@kx.test"));  // a second gap restarts the delay
    Advance(499);
    EXPECT_EQ(proto->Count("QueryConferenceBySerial"), 0);
    Advance(1);
    ASSERT_EQ(proto->Count("QueryConferenceBySerial"), 1);
    Advance(2000);
    EXPECT_EQ(proto->Count("QueryConferenceBySerial"), 1) << "one fetch";

    // The fetched participants replace those of the table. Participant 3 was pushed with version 9
    // but is not in the answer, so only 1 and 2 remain.
    ASSERT_TRUE(AnswerQuery("QueryConferenceBySerial", Conf(3, 9, {Participant(1, kMe), Participant(2, u"b@kx.test")})));
    EXPECT_EQ(MemberIds(u"3"), (std::vector<int>{1, 2}));
    EXPECT_EQ(log.back(), "updated 3 v9");

    // A fetch whose version is older keeps the participants and takes the version.
    ConfStateEvent state;
    state.Id = u"3";
    // State 20 fetches the one conference named in the push, where states 5 and 10 ask for the own
    // list.
    state.state = 20;
    proto->ConfStateNotify.Emit(state);
    // The answer has version 8 on 9 and no participants. Taking its participants would empty the
    // conference, so they are kept while the version goes back to 8.
    ASSERT_TRUE(AnswerQuery("QueryConferenceBySerial", Conf(3, 8)));
    EXPECT_EQ(MemberIds(u"3"), (std::vector<int>{1, 2}));
    EXPECT_EQ(ctrl->FindConf(u"3")->version, 8);
    // A fetch never adds a conference.
    state.Id = u"4";
    proto->ConfStateNotify.Emit(state);
    // The fetch is sent although 4 is not in the table, but its answer is dropped: a conference
    // that left the table while its fetch was under way does not come back through it.
    ASSERT_TRUE(AnswerQuery("QueryConferenceBySerial", Conf(4, 1)));
    EXPECT_EQ(ctrl->FindConf(u"4"), nullptr);
}

TEST_F(Ctrl_ConfTest, ATypeZeroConferenceCreatedByItsChairmanIsAnsweredWhicheverComesFirst) {
    LoginWith({});
    call->acceptResult = 0;
    call->lineRecords[1] = CallRecord();
    call->lineRecords[2] = CallRecord();
    ConfInfo created = Conf(0);
    // The serial number is given by the service in its reply, so the request has neither a number
    // nor an Id. The administrator and the chairman are the same account here, which makes the
    // creator the chairman.
    created.Id = u"";
    created.adminSipAccount = u"8001";
    created.chairman = u"8001";
    CreateConfReply ok;
    ok.status = kConfOk;

    // The service's reply and its call travel separately, so either may arrive first. Both orders
    // have to end with the call answered once.
    for (const bool callFirst : {true, false}) {
        SCOPED_TRACE(callFirst ? "the call before the reply" : "the reply before the call");
        log.clear();
        const int serial = callFirst ? 11 : 12;
        const int line = callFirst ? 1 : 2;
        const CString number = W("met" + std::to_string(serial));
        Completions<CreateConfReply> got;
        ctrl->CreateConf(created, got.Fn(), got.New());
        ASSERT_EQ(proto->Count("CreateConference"), 1);
        ok.serialNumber = serial;
        ok.serialNumberText = W(std::to_string(serial));
        if (callFirst) {
            // At this point the conference is not yet awaited, so the call is matched, stored with
            // the conference and announced, but left ringing. The reply that follows finds it
            // there and answers it.
            call->CallEvent.Emit(Call(line, kCallIncoming, number));
            ASSERT_TRUE(AnswerQuery("QueryConferenceBySip", Conf(serial, 1)));
            EXPECT_EQ(log, Strings{"call " + std::to_string(serial) + " event 1 line 1"}) << "not awaited yet";
            ASSERT_TRUE(proto->Answer("CreateConference", &ok));
        } else {
            ASSERT_TRUE(proto->Answer("CreateConference", &ok));
            // With no call to answer yet, the reply leaves the serial number in the set for the
            // incoming call to find.
            EXPECT_EQ(ctrl->AutoAnswerSerials().count(serial), 1u);
            call->CallEvent.Emit(Call(line, kCallIncoming, number));
            ASSERT_TRUE(AnswerQuery("QueryConferenceBySip", Conf(serial, 1)));
        }
        EXPECT_EQ(log.back(), "accepted 0");
        // The counter runs on over both passes, so 1 and then 2 means one answered call for each.
        EXPECT_EQ(call->accepts, callFirst ? 1 : 2);
        // The serial number is used up with the answer; otherwise a later call of the same
        // conference would be answered without asking too.
        EXPECT_EQ(ctrl->AutoAnswerSerials().count(serial), 0u);
        ASSERT_EQ(got.replies.size(), 1u);
        EXPECT_EQ(got.deleted, 1);
        EXPECT_EQ(got.Last().serialNumber, serial);
        EXPECT_EQ(ctrl->FindConf(ok.serialNumberText)->sipLine, line);
        // The answer to the query by SIP number has already come but does not count as the full
        // information: the Id waits here until a fetch by serial number is answered.
        EXPECT_EQ(ctrl->OpenWhenReady().count(ok.serialNumberText), 1u);
    }

    // The first full information of a conference this client created: ready, once.
    log.clear();
    ConfStateEvent state;
    // State 5 brings a new own list, and with it the fetches by serial number that make the two
    // conferences ready.
    state.state = 5;
    proto->ConfStateNotify.Emit(state);
    AnswerOwn({Conf(11), Conf(12)});
    ASSERT_TRUE(AnswerQuery("QueryConferenceBySerial", Conf(11, 2)));
    ASSERT_TRUE(AnswerQuery("QueryConferenceBySerial", Conf(12, 2)));
    // "ready" follows "updated" for each conference, so the table holds the full information by
    // the time a window may open.
    EXPECT_EQ(log, (Strings{"refreshed", "updated 11 v2", "ready 11", "updated 12 v2", "ready 12"}));
    EXPECT_TRUE(ctrl->OpenWhenReady().empty());
}

TEST_F(Ctrl_ConfTest, ConferenceCallsAreMatchedByNumberAndOnlyAwaitedOnesAreAnswered) {
    LoginWith({Conf(3, 1)});
    call->lineRecords[5] = CallRecord();
    // Numbers: "met" or "*93" anywhere; a plain extension is no conference's.
    call->CallEvent.Emit(Call(5, kCallIncoming, u"5000met1"));
    call->CallEvent.Emit(Call(6, kCallIncoming, u"9*937"));
    call->CallEvent.Emit(Call(7, kCallIncoming, u"8002"));
    call->CallEvent.Emit(Call(7, kCallIncoming, u"MET1"));
    ASSERT_EQ(proto->Count("QueryConferenceBySip"), 2);
    EXPECT_EQ(U(proto->Find("QueryConferenceBySip")->text), "5000met1");

    // The service's answer, not the digits, says which conference the number belongs to:
    // "5000met1" turns out to be conference 3, whose version goes from 1 to 2.
    ASSERT_TRUE(AnswerQuery("QueryConferenceBySip", Conf(3, 2)));
    EXPECT_EQ(log, Strings{"call 3 event 1 line 5"}) << "not awaited: the windows decide";
    EXPECT_EQ(call->accepts, 0);
    EXPECT_EQ(ctrl->FindConf(u"3")->version, 2);
    // Line 6 ended before the answer: only logged, but the conference is in the table.
    ASSERT_TRUE(AnswerQuery("QueryConferenceBySip", Conf(4, 1)));
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(ctrl->FindConf(u"4")->sipLine, 6);

    // The call's later events go to the windows by the conference's SIP number; unknown numbers drop.
    log.clear();
    // Of the four events two are passed on. The held event belongs to a known number and still
    // gives no signal, and met999 is the number of no conference in the table.
    call->CallEvent.Emit(Call(5, kCallMedia13, u"5000met1"));
    call->CallEvent.Emit(Call(5, kCallHeld, u"5000met1"));
    call->CallEvent.Emit(Call(9, kCallDisconnected, u"met999"));
    call->CallEvent.Emit(Call(5, kCallDisconnected, u"5000met1"));
    EXPECT_EQ(log, (Strings{"call 3 event 13 line 5", "call 3 event 7 line 5"}));

    // The connected-with-extension signal asks the same way; a failed query changes nothing.
    call->ConfCallConnected.Emit(Call(5, kCallConnected, u"5000met1"));
    ASSERT_EQ(proto->Count("QueryConferenceBySip"), 1);
    // The failed answer carries version 9, so a table that still shows 2 proves that nothing of it
    // was taken.
    ASSERT_TRUE(AnswerQuery("QueryConferenceBySip", Conf(3, 9), -1));
    EXPECT_EQ(ctrl->FindConf(u"3")->version, 2);

    // The user moves his own number back to his SIP account: the next incoming call is answered.
    ConfMember me = Participant(1, kMe);
    Completions<IqStatusReply> modified;
    // The new call number in `me` equals his SIP account, and the old one is passed separately
    // because the participant no longer holds it. The conference is awaited as soon as the request
    // is sent, without waiting for the reply, as the call may come first.
    ctrl->ModifyMember(u"3", u"13900000000", me, modified.Fn(), modified.New());
    EXPECT_EQ(ctrl->AutoAnswerSerials().count(3), 1u);
    ASSERT_NE(proto->Find("UpdateParticipator"), nullptr);
    EXPECT_EQ(U(proto->Find("UpdateParticipator")->oldCallNumber), "13900000000");
    call->CallEvent.Emit(Call(5, kCallIncoming, u"5000met1"));
    ASSERT_TRUE(AnswerQuery("QueryConferenceBySip", Conf(3, 2)));
    // The first call to this conference was only announced; this one is answered because the
    // serial number was put in the set just before.
    EXPECT_EQ(call->accepts, 1);
}

TEST_F(Ctrl_ConfTest, EndedConferencesJoinTheHistoryOncePerIdAndOnlyStoredChangesAreAnnounced) {
    LoginWith({Conf(3, 1)});
    ConfRecord over;
    // The push carries the bare conference Id. The controller adds the second of the wall clock,
    // so "3" becomes "3_1765000000" and a conference can have one record for each time it ends.
    over.Id = u"3";
    over.subject = u"weekly";
    ConfRecordMember m;
    m.jid = kMe;
    // The same JID stands three times on purpose: the participants are stored as they came, and
    // duplicates are not merged.
    over.members = {m, m, m};
    proto->ConfOverNotify.Emit(over);
    const std::string id = "3_1765000000";
    // The end is told at once, before the store has written anything. "records" follows only after
    // Run has carried out the write.
    EXPECT_EQ(log, (Strings{"over " + id}));
    EXPECT_EQ(proto->Count("QueryOwn"), 1) << "the list is refreshed";
    Run();
    EXPECT_EQ(log.back(), "records " + id);
    ASSERT_EQ(store->rows.size(), 1u);
    EXPECT_EQ(store->rows[0].members.size(), 3u);

    // A second end in the same second replaces the first, in the list and in the store.
    over.subject = u"again";
    // The clock has not moved, so the record gets the same id again and takes the place of the
    // first.
    proto->ConfOverNotify.Emit(over);
    Run();
    std::vector<ConfRecord> records;
    ctrl->GetAllConfRecords(records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(U(ctrl->GetConfRecord(W(id)).subject), "again");
    EXPECT_EQ(store->rows.size(), 1u);
    // One second later the id ends with 1765000001, so the third end no longer meets the first
    // record.
    Advance(1000);
    proto->ConfOverNotify.Emit(over);
    Run();
    ctrl->GetAllConfRecords(records);
    EXPECT_EQ(records.size(), 2u) << "another second, another record";
    EXPECT_TRUE(ctrl->GetConfRecord(u"nothing").Id.IsEmpty());

    // Pins and deletes reach the store; a failed write is not announced.
    log.clear();
    ctrl->SetConfRecordTop(W(id));
    Run();
    EXPECT_EQ(ctrl->GetConfRecord(W(id)).IsTop, 1);
    store->refuse = true;
    // The pin is still set after the refused write, so the list in memory does not run ahead of
    // the store.
    ctrl->UnsetConfRecordTop(W(id));
    proto->ConfOverNotify.Emit(over);
    Run();
    EXPECT_EQ(ctrl->GetConfRecord(W(id)).IsTop, 1);
    // From the refused part only the "over" line comes through: the end of a conference is a fact
    // in itself, while "records" promises a stored change.
    EXPECT_EQ(log, (Strings{"records " + id, "over 3_1765000001"}));
    store->refuse = false;
    struct Done {
        // Adds 1 only when the reply is null, so `calls` also checks that a delete answers without
        // a reply object.
        void On(AsyContext*, void* reply) { calls += reply == nullptr; }
        int calls = 0;
    } done;
    Completions<IqStatusReply> contexts;  // only its contexts: they count their deletion
    // The record leaves the list in the call itself, while the callback and the deletion of the
    // context wait for the store to do its part in Run.
    ctrl->DelConfRecord(W(id), CallbackMap::Callback(&done, &Done::On), contexts.New());
    EXPECT_TRUE(ctrl->GetConfRecord(W(id)).Id.IsEmpty()) << "gone from the list at once";
    EXPECT_EQ(done.calls, 0);
    Run();
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(contexts.deleted, 1);
    EXPECT_EQ(log.back(), "records " + id);
    EXPECT_EQ(store->rows.size(), 1u);

    // A refused delete answers at once; one dropped unrun takes the caller's context with it, unanswered.
    ManualDispatcher& dispatcher = env.app.Dispatcher();
    // With the store thread refusing work there is nothing to wait for, so the callback comes from
    // inside DelConfRecord; no Run is needed before the checks.
    dispatcher.Refuse(LogicalThread::Store);
    ctrl->DelConfRecord(u"x", CallbackMap::Callback(&done, &Done::On), contexts.New());
    EXPECT_EQ(done.calls, 2);
    EXPECT_EQ(contexts.deleted, 2);
    dispatcher.Refuse(LogicalThread::Store, false);
    ctrl->DelConfRecord(u"y", CallbackMap::Callback(&done, &Done::On), contexts.New());
    // The delete of "y" is queued but its thread goes away before Run. The queued work owns the
    // context, so dropping it deletes the context, and the callback is not called: `calls` stays 2
    // while `deleted` goes to 3.
    dispatcher.UnRegThread(LogicalThread::Store);
    Run();
    EXPECT_EQ(done.calls, 2);
    EXPECT_EQ(contexts.deleted, 3);
}

TEST_F(Ctrl_ConfTest, RequestsOnConferencesOfTheTableGoOutByTheirSerialNumberAndOthersFailAtOnce) {
    LoginWith({Conf(3, 1)});
    Completions<IqStatusReply> got;
    ConfMember member = Participant(2, u"b@kx.test");
    // The callers name the conference by its Id "3"; the loop below checks that the requests carry
    // the serial number 3 from the table entry.
    ctrl->AddMember(u"3", member, got.Fn(), got.New());
    ctrl->HungUpMember(u"3", 2, got.Fn(), got.New());
    ctrl->ModifyParticipator(u"3", 2, 1, u"Bob", got.Fn(), got.New());
    ctrl->DelParticipator(u"3", member, got.Fn(), got.New());
    ctrl->DelConf(u"3", got.Fn(), got.New());
    ctrl->ConfMute(u"3", true, got.Fn(), got.New());
    ctrl->SetMainVideo(u"3", 2, 0, got.Fn(), got.New());
    Strings ops;
    for (const auto& r : proto->requests) {
        ops.push_back(r.op);
        EXPECT_EQ(r.serialNumber, 3) << r.op;
    }
    // The names differ in places: HungUpMember goes out as RemoveParticipator, and ConfMute as
    // ControlConference with the attribute ConfMute set to "1".
    EXPECT_EQ(ops, (Strings{"AddParticipator", "RemoveParticipator", "ModifyParticipator", "DelParticipator",
                            "DelConference", "ControlConference", "SetMainVideo"}));
    EXPECT_EQ(proto->Find("ControlConference")->attributes,
              (IProto_Conf::Attributes{{u"ConfMute", u"1"}}));
    EXPECT_EQ(proto->Find("DelParticipator")->refs.size(), 1u);
    IqStatusReply ok;
    ok.status = kConfOk;
    ASSERT_TRUE(proto->Answer("DelConference", &ok));
    ASSERT_EQ(got.replies.size(), 1u);
    EXPECT_EQ(got.Last().status, kConfOk);

    // Not in the table: nothing is sent, the caller hears status 3 at once.
    for (auto& r : proto->requests) delete r.context;
    proto->requests.clear();
    got.replies.clear();
    // Taken after the deletions above, when the count already stands at 7, so the difference
    // checked below belongs to the eight calls that follow.
    const int before = got.deleted;
    ctrl->AddMember(u"9", member, got.Fn(), got.New());
    ctrl->HungUpMember(u"9", 2, got.Fn(), got.New());
    ctrl->ModifyMember(u"9", u"1", member, got.Fn(), got.New());
    ctrl->ModifyParticipator(u"9", 2, 1, u"Bob", got.Fn(), got.New());
    ctrl->DelParticipator(u"9", member, got.Fn(), got.New());
    ctrl->DelConf(u"9", got.Fn(), got.New());
    ctrl->ConfMute(u"9", false, got.Fn(), got.New());
    ctrl->SetMainVideo(u"9", 2, 1, got.Fn(), got.New());
    EXPECT_TRUE(proto->requests.empty());
    ASSERT_EQ(got.replies.size(), 8u);
    // A request that is never sent still takes over the context, so the controller has to delete
    // it right after the callback.
    EXPECT_EQ(got.deleted - before, 8);
    for (const IqStatusReply& r : got.replies) EXPECT_EQ(r.status, kConfOther);

    // The requests by serial number need no table entry.
    Completions<ConfExtReply> ext;
    // Conference 9 was refused just above because it is not in the table. These three take the
    // serial number itself, so there is no entry to look up and they go out.
    ctrl->QueryConfExt(9, ext.Fn(), ext.New());
    ctrl->BindChatRoom(9, ext.Fn(), ext.New());
    ctrl->CreateVideoConf(1, 9, 2, -1, ext.Fn(), ext.New());
    EXPECT_EQ(proto->requests.size(), 3u);
}

}  // namespace
