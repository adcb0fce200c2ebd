// The call tab over the call and conference doubles and the manual clock: one rebuild after a burst,
// the groups and their order, folded calls, red points, menus, the dial pad's search and the records
// stored with their owner.
#include "Presenter/Main/MainConf.h"

#include "Module/Org/IOrgProto.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Main/MainViewEvent.h"
#include "base/TimeHelper.h"
#include "tests/Presenter/Main/MainPartsFixture.h"

namespace mainpartstest {

// The only member with a card in this fixture's directory. Calls carry this id, or are matched to
// it through one of the card's numbers, so changing the card in SetUp changes who owns the calls
// below.
constexpr const char16_t* kAlice = u"alice@kx.test";
// 20436 whole days plus 43200 seconds, so noon UTC. The tests place entries by subtracting seconds
// from it, which makes the expected order independent of the real clock.
constexpr std::int64_t kNoon = 1765713600;  // a fixed second

// An empty user stands for a call whose number has no known owner. The start is kept as raw
// seconds, unlike Record, which converts its start through TimeHelper; both use the same epoch
// seconds, so calls and conferences can be compared.
CallRecord Call(const CString& id, const CString& user, const CString& number, std::int64_t start, int type, int length = 0) {
    CallRecord r;
    r.Id = id;
    r.UserId = user;
    r.Number = number;
    r.StartTime = start;
    r.Type = type;
    r.TimeLen = length;
    return r;
}

// A non-zero top puts the record in the pinned group (3) instead of the ordinary one (2).
ConfRecord Record(const CString& id, std::int64_t start, int top = 0, int seconds = 0) {
    ConfRecord r;
    r.Id = id;
    r.subject = u"Weekly";
    r.startDateTime = TimeHelper::FromCTime(start);
    r.durationSeconds = seconds;
    r.IsTop = top;
    return r;
}

// Card searches by number answered from the directory's cards; the second look-up fails.
class NumberOrg : public InMemoryOrgCtrl {
public:
    // Destroys the singleton slot of NumberOrg itself, the same slot that Directory() reads.
    void Release() override { ModuleSingleton<NumberOrg>::Destroy(); }
    // Replies before it returns. It compares the text with the value of each attribute exactly and
    // ignores the request's Columns, so a test that cares which columns are asked for has to look
    // into `searches`.
    void SearchVCard(const VCardSearchRequest& request, ReplyFn done, AsyContext* context) override {
        searches.push_back(request);
        OrgVCardsResult result;
        result.code = 0;
        for (const auto& [id, card] : cards)
            for (const VCardAttr& attr : card->Attrs())
                if (attr.value == request.Text) result.vcards.push_back(card.get());
        // The result lives on this stack frame and points at cards the directory owns, so a
        // callback must take what it needs while it runs.
        CompleteRequest(done, context, &result);
    }
    std::vector<VCardSearchRequest> searches;
};

class MainConfTest : public MainPartsFixture {
protected:
    // The order matters: the directory class is registered first, the base fixture then sets up
    // its modules, the card is added, and the part is built last so that it starts with all of
    // them in place.
    void SetUp() override {
        RegisterModuleOf<IOrgCtrl, NumberOrg>();
        MainPartsFixture::SetUp();
        // the directory the part sees (registered before the helpers' own)
        VCard alice;
        alice.Id = kAlice;
        alice.AddAttr(u"name", u"", u"Alice");
        alice.AddAttr(u"mobile", u"", u"13900000001");
        alice.AddAttr(u"telephone", u"kx", u"88001");
        // Masks the telephone number only; the mobile number stays readable. The last test relies
        // on this difference when it checks what is stored for 88001.
        alice.Metas().push_back(ShowMode(u"telephone", u"kx", u"mask"));
        Directory().AddVCard(std::move(alice));
        conf = std::make_unique<MainConf>(&view);
    }
    void TearDown() override {
        // The part holds a pointer to the view and listens to the modules, so it goes before the
        // base fixture takes those down.
        conf.reset();
        MainPartsFixture::TearDown();
    }
    NumberOrg& Directory() { return *ModuleSingleton<NumberOrg>::s_instance; }
    // The conference list arrived after the login, and its first rebuild ran.
    void SignedIn() {
        // Rebuilds are held back until this signal, so most tests start here. Clearing the calls
        // lets them count from zero; the groups the view has kept stay.
        Confs().ConfListRefreshed.Emit();
        Advance(MainConf::kRefreshMs);
        view.calls.clear();
    }
    // Leaves the recorded calls alone, so counts taken after it include earlier rebuilds.
    void Rebuild() {
        Calls().RecordsChanged.Emit();
        Advance(MainConf::kRefreshMs);
    }

    std::unique_ptr<MainConf> conf;
};

TEST_F(MainConfTest, ABurstOfChangesRebuildsOnce500MsAfterTheLastAndNotWhileSignedOut) {
    Calls().RecordsChanged.Emit();
    Advance(1000);
    EXPECT_TRUE(CallsOf("InitCallList").empty());  // not before the conference list arrived
    SignedIn();
    // Ten changes 40 ms apart, alternating between the two sources, must share one delay that each
    // change restarts. The loop ends 40 ms after the last change, so 459 ms more leaves exactly 1
    // ms to go.
    for (int i = 0; i < 10; ++i) {
        if (i % 2) Calls().RecordsChanged.Emit();
        else Confs().RecordsChanged.Emit(u"x");
        Advance(40);
    }
    Advance(500 - 40 - 1);
    EXPECT_TRUE(CallsOf("InitCallList").empty());
    Advance(1);
    EXPECT_EQ(CallsOf("InitCallList").size(), 1u);
    EXPECT_EQ(CallsOf("InitCallOnlyList").size(), 1u);
    EXPECT_EQ(CallsOf("InitConfList").size(), 1u);
    // The timer must not repeat by itself once it has fired.
    Advance(5000);
    EXPECT_EQ(CallsOf("InitCallList").size(), 1u);

    // Rebuild() raises a change and waits the full delay, so the unchanged count shows that a
    // signed-out session builds nothing.
    Session().SignOut();
    Rebuild();
    EXPECT_EQ(CallsOf("InitCallList").size(), 1u);
}

TEST_F(MainConfTest, GroupsKeepConferencesFirstFoldCallsAndFollowPins) {
    StartUi("EN");
    // With its default state this conference lands in group 0, in progress; the copy below gets
    // state 1 and lands in group 1, booked.
    ConfInfo running;
    running.Id = u"7";
    running.subject = u"Now";
    Confs().confs[u"7"] = running;
    ConfInfo booked = running;
    booked.Id = u"8";
    booked.state = 1;
    booked.startDateTime = TimeHelper::FromCTime(kNoon);
    Confs().confs[u"8"] = booked;
    Confs().records = {Record(u"r1", kNoon - 60, 0, 3725), Record(u"r2", kNoon - 600)};
    // c1 to c3 are missed calls of one number and fold into the newest, c1. c5 is the newest of
    // all but its number is "met123", and it must appear in none of the lists.
    Calls().records = {Call(u"c1", u"", u"5550001", kNoon - 60, kRecordIncomingMissed, 0),
                       Call(u"c2", u"", u"5550001", kNoon - 120, kRecordIncomingMissed),
                       Call(u"c3", u"", u"5550001", kNoon - 180, kRecordIncomingMissed),
                       Call(u"c4", kAlice, u"13900000001", kNoon - 300, kRecordOutgoingConnected, 65),
                       Call(u"c5", u"", u"met123", kNoon, kRecordIncomingConnected)};
    SignedIn();
    // the record of the same second as the newest call stays before it
    EXPECT_EQ(GroupIds(view.allGroups), "0:7|1:8|2:r1,c1,c4,r2");
    // The same build feeds three lists: this one drops the calls, the next one drops the
    // conferences, and the full list above holds both.
    EXPECT_EQ(GroupIds(view.confGroups), "0:7|1:8|2:r1,r2");
    EXPECT_EQ(GroupIds(view.callOnlyGroups), "2:c1,c4");

    // "gone" is in no group. The view gets two conference rows and two call rows for the other
    // four ids and nothing for it.
    Raise(MainViewEvent::CallListShown, std::vector<CString>{u"8", u"r1", u"c1", u"c4", u"gone"});
    EXPECT_EQ(view.confItems["8"].kind, 1);
    EXPECT_NE(view.confItems["8"].line.Find(u"Meeting will be held on"), -1);
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. The escape is a full-width colon, which
    // the text uses even in English.
    EXPECT_EQ(view.confItems["r1"].time, u"Conference Time\uFF1A01:02:05");
    ASSERT_EQ(view.callItems.size(), 2u);
    EXPECT_EQ(view.callItems[0].count, 3);  // three missed calls of one number
    EXPECT_EQ(view.callItems[0].name, u"5550001");
    EXPECT_EQ(view.callItems[0].detail, u"0");
    EXPECT_EQ(view.callItems[1].name, u"Alice");
    EXPECT_EQ(view.callItems[1].detail, u"00:01:05");

    // pinning through the menu moves the record to the pinned group of both lists
    Raise(MainViewEvent::ConfRightClicked, CString(u"r2"));
    // Cutting at the last " r2" drops whatever the recorder writes before the id, so only the id
    // and the command numbers are compared.
    EXPECT_EQ(CallsOf("ShowItemMenu").back().substr(CallsOf("ShowItemMenu").back().rfind(" r2")), " r2 212 211");
    // The command changes the record, and the lists follow only with the next delayed rebuild,
    // hence the wait before the groups are read.
    Raise(MainViewEvent::MenuCommand, MainViewEvent::MenuCommandArgs{MainConf::kCmdPin, u"r2"});
    Advance(MainConf::kRefreshMs);
    EXPECT_EQ(GroupIds(view.allGroups), "0:7|1:8|3:r2|2:r1,c1,c4");
    EXPECT_EQ(GroupIds(view.confGroups), "0:7|1:8|3:r2|2:r1");

    // a pinned record alone is still shown
    Calls().records.clear();
    // With no calls, no conferences and no unpinned record, the empty groups must be left out
    // altogether, not sent without ids.
    Confs().records = {Record(u"r2", kNoon, 1)};
    Confs().confs.clear();
    Rebuild();
    EXPECT_EQ(GroupIds(view.allGroups), "3:r2");
    EXPECT_EQ(GroupIds(view.confGroups), "3:r2");
}

TEST_F(MainConfTest, MenusOpensAndCallsActOnlyOnEntriesOfTheLastBuild) {
    std::vector<std::string> called, profiles;
    // Both hooks are static and capture this test's local vectors by reference, so they are reset
    // at the end of the body.
    InfoPresenter::SetShowInfoForTesting([&](const CString& id, int) { profiles.push_back(U(id)); });
    MainPresenter::SetCallForTesting([&](const CString& peer, const CString& number) { called.push_back(U(peer) + " " + U(number)); });
    Calls().records = {Call(u"c1", kAlice, u"13900000001", kNoon, kRecordOutgoingConnected),
                       Call(u"c2", u"", u"5550001", kNoon - 1, kRecordOutgoingUnanswered)};
    Confs().records = {Record(u"r1", kNoon - 5)};
    ConfInfo running;
    running.Id = u"7";
    ConfMember me;
    // Being a member in state "in" makes 7 the conference the user is in; 9 runs without the user.
    // Opening them later depends on this difference.
    me.jid = kMe;
    me.state = ConfMember::kStateIn;
    running.members = {me};
    Confs().confs[u"7"] = running;
    running.Id = u"9";
    running.members.clear();
    Confs().confs[u"9"] = running;
    SignedIn();

    Raise(MainViewEvent::ConfRightClicked, CString(u"c1"));
    Raise(MainViewEvent::ConfRightClicked, CString(u"c2"));
    Raise(MainViewEvent::ConfRightClicked, CString(u"7"));  // in progress: no menu
    const auto menus = CallsOf("ShowItemMenu");
    ASSERT_EQ(menus.size(), 2u);
    // A call with a known member offers four commands, a bare number only 56 and 54.
    EXPECT_NE(menus[0].find(" c1 52 55 53 54"), std::string::npos) << menus[0];
    EXPECT_NE(menus[1].find(" c2 56 54"), std::string::npos) << menus[1];

    // All five are sent for c1, although its menu does not offer 56. That one still dials the
    // recorded number, giving the second entry of `called`.
    for (int command : {52, 53, 54, 55, 56})
        Raise(MainViewEvent::MenuCommand, MainViewEvent::MenuCommandArgs{command, u"c1"});
    Raise(MainViewEvent::MenuCommand, MainViewEvent::MenuCommandArgs{56, u"c2"});
    Raise(MainViewEvent::MenuCommand, MainViewEvent::MenuCommandArgs{54, u"c2"});
    // Commands for an id that the last build did not contain are dropped; 211 then removes the
    // real record r1.
    Raise(MainViewEvent::MenuCommand, MainViewEvent::MenuCommandArgs{52, u"nothing"});
    Raise(MainViewEvent::MenuCommand, MainViewEvent::MenuCommandArgs{211, u"nothing"});
    Raise(MainViewEvent::MenuCommand, MainViewEvent::MenuCommandArgs{211, u"r1"});
    EXPECT_EQ(chats.calls, std::vector<std::string>{"chat alice@kx.test"});
    // Calls of a member are deleted by the member's id, those of an unknown number by the number.
    EXPECT_EQ(Calls().deleted, (std::vector<CString>{u"alice@kx.test user", u"5550001 number"}));
    ASSERT_EQ(called.size(), 3u);
    // rfind with position 0 tests for a prefix; what follows the id is left open because Alice's
    // card sets no SIP account.
    EXPECT_EQ(called[0].rfind("alice@kx.test ", 0), 0u);  // call back: the member's SIP account
    EXPECT_EQ(called[1], "alice@kx.test 13900000001");
    EXPECT_EQ(called[2], " 5550001");
    EXPECT_EQ(profiles, std::vector<std::string>{"alice@kx.test"});
    EXPECT_TRUE(Confs().records.empty());

    // opening: a record's page, the call list, and the running conference after asking
    Raise(MainViewEvent::ConfOpened, CString(u"c2"));
    Raise(MainViewEvent::ConfOpened, CString(u"7"));
    Raise(MainViewEvent::ConfOpened, CString(u"9"));
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"calls 5550001 1", "conf 7"}));
    // The pair is the conference wanted, then the one to leave. Confirming with the same pair
    // opens 9 and sends the request to hang up.
    EXPECT_EQ(CallsOf("AskLeaveConf"), std::vector<std::string>{"AskLeaveConf 9 7"});
    Raise(MainViewEvent::LeaveConfConfirmed, MainViewEvent::TextPair{u"9", u"7"});
    EXPECT_EQ(windows.calls.back(), "conf 9");
    ASSERT_FALSE(Confs().requests.empty());
    EXPECT_EQ(Confs().requests.back().op, u"HungUpMember");
    MainPresenter::SetCallForTesting(nullptr);
    InfoPresenter::SetShowInfoForTesting(nullptr);
}

TEST_F(MainConfTest, RedPointsLightOnlyAwayFromTheCallTabs) {
    // The missed call lights point 1; the connected one after it adds nothing.
    Calls().RecordAdded.Emit(Call(u"c1", u"", u"1", kNoon, kRecordIncomingMissed));
    Calls().RecordAdded.Emit(Call(u"c2", u"", u"1", kNoon, kRecordIncomingConnected));
    EXPECT_EQ(CallsOf("UpdateRedPointState"), std::vector<std::string>{"UpdateRedPointState 1 1"});
    view.calls.clear();
    // Tab 1 clears both points, 2 for conferences and 1 for calls. While it stays open, the missed
    // call and the conference event below light neither.
    Raise(MainViewEvent::TabChanged, 1);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"UpdateRedPointState 2 0", "UpdateRedPointState 1 0"}));
    view.calls.clear();
    Calls().RecordAdded.Emit(Call(u"c3", u"", u"1", kNoon, kRecordIncomingMissed));
    ConfStateEvent state;
    state.state = 5;
    Confs().ConfStateChanged.Emit(state);
    EXPECT_TRUE(view.calls.empty());
    // Leaving the tab sends nothing by itself, so the single call expected comes from the event
    // raised after it.
    Raise(MainViewEvent::TabChanged, 0);
    Confs().ConfStateChanged.Emit(state);
    EXPECT_EQ(view.calls, std::vector<std::string>{"UpdateRedPointState 2 1"});
}

TEST_F(MainConfTest, OnlyTheNewestDialTextIsShownAndNothingReachesAPartThatWent) {
    for (const char16_t* text : {u"1", u"12", u"123"}) Raise(MainViewEvent::DialTextChanged, CString(text));
    ASSERT_EQ(Search().contacts.size(), 3u);
    EXPECT_EQ(Search().contacts[2].request.Stages, SearchRequest::kOrg | SearchRequest::kLocal);
    EXPECT_EQ(Search().contacts[2].request.Keyword, u"123");
    // Index 0 is used each time because an answered search leaves the list. The first two answers
    // belong to "1" and "12", which newer text has replaced, so they must not reach the view.
    Search().AnswerContacts(0, {u"one@kx.test"});
    Search().AnswerContacts(0, {u"two@kx.test"});
    EXPECT_TRUE(CallsOf("InitDialSearchList").empty());
    Search().AnswerContacts(0, {kAlice});
    EXPECT_EQ(CallsOf("InitDialSearchList"), std::vector<std::string>{"InitDialSearchList 1"});
    EXPECT_EQ(view.dialItems[0].name, u"Alice");

    // at most 100 results
    Raise(MainViewEvent::CallOnlyDialTextChanged, CString(u"5"));
    // The same member 150 times is enough, since the limit counts results and does not merge equal
    // ones.
    std::vector<CString> many(150, kAlice);
    Search().AnswerContacts(0, many);
    EXPECT_EQ(CallsOf("InitDialCallOnlySearchList"), std::vector<std::string>{"InitDialCallOnlySearchList 100"});

    // the part goes with a rebuild and a dial search pending
    SignedIn();
    // Leaves a rebuild timer and an unanswered search behind, then destroys the part. The late
    // answer and 2000 ms, well over the rebuild delay, must both find nobody.
    Calls().RecordsChanged.Emit();
    Raise(MainViewEvent::DialTextChanged, CString(u"9"));
    conf.reset();
    view.calls.clear();
    Search().AnswerContacts(0, {kAlice});
    Advance(2000);
    EXPECT_TRUE(view.calls.empty());
}

// A row's number is what its call button dials: the member's SIP account, or the phone number matched; a
// card read after the answer redraws the list once.
TEST_F(MainConfTest, DialRowsCarryTheNumberToCallAndAreRedrawnWhenTheirCardsArrive) {
    VCard bob;
    bob.Id = u"bob@kx.test";
    bob.AddAttr(u"name", u"", u"Bob");
    bob.SetSipAccount(u"8002");
    Directory().AddVCard(std::move(bob));
    // Makes Bob's card count as not yet read, so his row starts without a number although the card
    // exists.
    Directory().unread.insert(u"bob@kx.test");
    Raise(MainViewEvent::DialTextChanged, CString(u"8002"));
    SearchContactsReply reply;
    // Three kinds of hit: an id alone, whose number must come from the card; a match on a phone
    // number, which is itself the number to dial; and a match on a name, which gives none.
    reply.Results.push_back({u"bob@kx.test"});
    reply.Results.push_back({u"nobody@kx.test", SearchContactResult::kMember, u"8002", SearchContactResult::kNumber, u"13980020000"});
    reply.Results.push_back({u"carol@kx.test", SearchContactResult::kMember, u"8002", SearchContactResult::kName, u"Carol"});
    Search().AnswerContacts(0, reply);
    ASSERT_EQ(view.dialItems.size(), 3u);
    EXPECT_EQ(view.dialItems[0].number, u"");  // its card not read yet
    EXPECT_EQ(view.dialItems[1].number, u"13980020000");
    EXPECT_EQ(view.dialItems[2].number, u"");

    Directory().unread.clear();
    // Two announcements of one listed card fall within the same redraw delay, so the list is drawn
    // twice in all: once for the answer, once for both.
    for (int i = 0; i < 2; ++i) Directory().VCardChanged.Emit(nullptr, Directory().GetVCard(u"bob@kx.test", false));
    Directory().VCardChanged.Emit(nullptr, Directory().GetVCard(kAlice, false));  // not listed
    Advance(MainConf::kDialRedrawMs);
    EXPECT_EQ(CallsOf("InitDialSearchList").size(), 2u);
    ASSERT_EQ(view.dialItems.size(), 3u);
    EXPECT_EQ(view.dialItems[0].name, u"Bob");
    EXPECT_EQ(view.dialItems[0].number, u"8002");
}

TEST_F(MainConfTest, CallsAreStoredWithTheOwnerOfTheirNumber) {
    // a call-back placed by the user: type 4, the member whose card lists the number
    conf->RecordDialledCall(CString(), u"13900000001");
    ASSERT_EQ(Calls().added.size(), 1u);
    EXPECT_EQ(Calls().added[0].Type, 4);
    EXPECT_EQ(Calls().added[0].UserId, kAlice);
    EXPECT_EQ(Calls().added[0].Number, u"13900000001");
    EXPECT_FALSE(Calls().added[0].Id.IsEmpty());
    // One search answers both questions, SIP account and mobile. The double ignores the columns,
    // so they are checked here.
    ASSERT_EQ(Directory().searches.size(), 1u);
    EXPECT_EQ(Directory().searches[0].Columns, VCardSearchRequest::kSipAccount | VCardSearchRequest::kMobile);

    // a finished call: a number the card masks is stored masked; no owner found: stored as it is
    Calls().RecordFinished.Emit(Call(u"f1", kAlice, u"88001", kNoon, kRecordOutgoingConnected));
    Calls().RecordFinished.Emit(Call(u"f2", u"", u"5550001", kNoon, kRecordOutgoingConnected));
    ASSERT_EQ(Calls().added.size(), 3u);
    // 88001 is stored as one star per digit: the record names Alice, and her card marks that
    // telephone as masked.
    EXPECT_EQ(Calls().added[1].Number, u"*****");
    EXPECT_TRUE(Calls().added[2].UserId.IsEmpty());
    EXPECT_EQ(Calls().added[2].Number, u"5550001");
}

}  // namespace mainpartstest
