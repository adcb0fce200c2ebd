// The conference presenter against recording conference windows (made through the view registry), the
// scripted conference and call controllers and session, the in-memory directory, groups and personal
// contacts, the scripted picker and the real timer service on the manual clock: the window records of a
// refresh, one refresh per burst, volumes played back an interval apart, the running time, the end of a
// conference, the tips, the logout, and the actions and member menu.
#include "Presenter/Conf/ConfPresenter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "Module/Org/IOrgProto.h"
#include "Module/Service/Ctrl_/testing/ScriptedCallCtrl.h"
#include "Module/Service/Ctrl_/testing/ScriptedConfCtrl.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/CallPhone/CallNotifyPresenter.h"
#include "Presenter/CallPhone/testing/RecordingCallNotifyView.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Conf/MultiVideoPresenter.h"
#include "Presenter/Conf/testing/RecordingConfView.h"
#include "Presenter/Conf/testing/RecordingRemoteVideoView.h"
#include "Presenter/Main/MainCalls.h"
#include "Presenter/Main/MainWindows.h"
#include "Presenter/Select/testing/ScriptedPicker.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/TimeHelper.h"
#include "platform/soui/NativeWindow.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/ManualWallClock.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using Strings = std::vector<std::string>;

// The directory's privilege check answered as the test says.
class PrivilegeOrg : public InMemoryOrgCtrl {
public:
    // Destroys the singleton under this derived type. That is the same
    // ModuleSingleton<PrivilegeOrg> whose s_instance Directory() dereferences, so the two have to
    // name the same class.
    void Release() override { ModuleSingleton<PrivilegeOrg>::Destroy(); }
    // Answers at once instead of queueing. The result is a local passed by address, so it is valid
    // just for the length of the CompleteRequest call. The reply code is 0 in both cases and the
    // privilege itself varies through Have. A test for a refused right therefore sets grant to
    // false and does not simulate a failed request.
    void CheckPrivilege(const CString&, const CString&, int, ReplyFn done, AsyContext* context) override {
        PrivilegeResult result;
        result.code = 0;
        result.Privilege = PrivilegeResult::kConference;
        result.Have = grant;
        CompleteRequest(done, context, &result);
    }
    // Read at the moment of the check, so it has to be set before the window is opened. A window
    // opened while it was false stays without management even if it turns true later.
    bool grant = false;
};

// Derives the texts from the id so that expected strings can be predicted. Member(5, bob's jid, 3)
// gets the name N5, the account 805, the mobile 1395 and the call number 805. With an empty jid it
// stands for an outside number: the name is empty and the call number becomes 07555, while account
// and mobile are still filled.
ConfMember Member(int id, const CString& jid, std::uint8_t state, std::uint8_t role = 1, std::uint8_t error = 0) {
    ConfMember m;
    m.id = id;
    m.jid = jid;
    m.state = state;
    m.role = role;
    m.errorCode = error;
    m.name = jid.IsEmpty() ? CString() : CString(u"N") + StringHelper::IntToCString(id);
    m.sipAccount = u"80" + StringHelper::IntToCString(id);
    m.mobile = u"139" + StringHelper::IntToCString(id);
    // A user is reached on the account by default. Tests that need somebody on the mobile
    // overwrite callNumber with mobile afterwards, since the comparison of these two fields is
    // what the menu and the mobile tip react to.
    m.callNumber = jid.IsEmpty() ? u"0755" + StringHelper::IntToCString(id) : m.sipAccount;
    return m;
}

// Puts a presenter between scripted controllers and recording windows. A test changes the
// conference table through Conf, raises window events or emits controller events, moves time with
// Advance, and then compares the calls a view recorded and the requests left waiting in Confs().
// Requests stay queued until the test answers or removes them, so many tests clear the queue
// between steps.
class ConfPresenterTest : public CommonCallFixture {
protected:
    // The usual conference id. Conf turns it into the serial number 42, which is the number the
    // requests carry and the replies have to repeat.
    static constexpr const char16_t* kId = u"42";

    void SetUp() override {
        // The doubles are registered before LoadModules, because Directory() and Session() are
        // dereferenced without a null check a few lines further down. Keep registration, loading
        // and first use in this order.
        RegisterModuleOf<IOrgCtrl, PrivilegeOrg>();
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Call, ScriptedCallCtrl>();
        RegisterModuleOf<ICtrl_Conf, ScriptedConfCtrl>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        // From here a window made for a presenter is a recording one. Tests reach it through
        // Made(), and it stays readable after its presenter has gone, until DeleteMade runs in
        // TearDown.
        RegisterView<IConfView, RecordingConfView>();
        RegisterView<IRemoteVideoView, RecordingRemoteVideoView>();
        // the directory the presenter sees (registered before the helpers' own)
        for (const auto& [id, name, mobile] : {std::tuple{kMe, u"Me", u"1399"}, std::tuple{u"bob@kx.test", u"Bob", u"1392"}}) {
            // The cards use names that differ from those Member makes, Bob against N10 for
            // example, so a test can tell whether a shown name came from the member or from the
            // directory. The user's card supplies the 1399 expected as ownMobile.
            VCard card;
            card.Id = id;
            card.AddAttr(u"name", u"", name);
            card.AddAttr(u"mobile", u"", mobile);
            Directory().AddVCard(std::move(card));
        }
        Session().SignIn();
        // Replaces the opening of a chat by a note of its id. The lambda captures the fixture,
        // which is why TearDown puts nullptr back before the fixture ends.
        ChatPresenter::SetOpenChatSessionForTesting(
            [this](const CString& id, const CString&) { chats.push_back(U(id)); });
    }
    void TearDown() override {
        // The presenters go first because closing one calls CloseView on its view. Deleting the
        // recording views before this would leave the presenters with dangling pointers. The
        // registry is reset before the views are deleted as well.
        ConfPresenter::CloseAll();
        MultiVideoPresenter::EraseAll();
        MultiVideoPresenter::SetConfRequests({});
        ViewRegistry::Instance().Reset();
        RecordingConfView::DeleteMade();
        RecordingRemoteVideoView::DeleteMade();
        ThemePresenter::DestroyInstance();
        ChatPresenter::SetOpenChatSessionForTesting(nullptr);
        CommonCallFixture::TearDown();
    }

    // These accessors dereference the module instances directly, so they may be used from the end
    // of LoadModules in SetUp until the modules are torn down.
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    ScriptedCallCtrl& Calls() { return *ModuleSingleton<ScriptedCallCtrl>::s_instance; }
    ScriptedConfCtrl& Confs() { return *ModuleSingleton<ScriptedConfCtrl>::s_instance; }
    PrivilegeOrg& Directory() { return *ModuleSingleton<PrivilegeOrg>::s_instance; }

    // A conference in the controller's table.
    ConfInfo& Conf(const CString& id, std::vector<ConfMember> members) {
        // Works on the entry in place. A second call with the same id replaces the members of a
        // conference whose window is already open, which is how tests change it behind the
        // presenter's back. Fields not assigned here, such as chatRoomId and sipLine, keep their
        // earlier values. The returned reference is dead once confs is cleared.
        ConfInfo& conf = Confs().confs[id];
        conf.Id = id;
        conf.serialNumber = static_cast<int>(StringHelper::CStringToInt64(id));
        conf.subject = u"Weekly";
        conf.conferenceId = u"9876";
        conf.confWireNumber = u"4001";
        conf.chairman = u"8001";
        conf.members = std::move(members);
        return conf;
    }
    // Opens the window of `id` and drops the requests of its opening (privilege, ConfExt).
    RecordingConfView& Open(const CString& id = kId, int line = -1) {
        // ShowConf takes the line before the id, the reverse of this helper. The leading
        // QueryConfExt requests are then popped unanswered, so no start time reaches the window
        // and its time stays at --:--:--. The result is the newest window made, so for an id whose
        // window is already open it need not be that one's.
        ConfPresenter::ShowConf(line, id);
        while (!Confs().requests.empty() && Confs().requests.front().op == u"QueryConfExt") Confs().requests.pop_front();
        return *RecordingConfView::Made().back();
    }
    // The window's content after its page loaded.
    const ConfWindowInfo& Loaded(RecordingConfView& view) {
        // The page-loaded event fills the window at once, with no timer to wait for, so the new
        // content can be read right after it. This needs a conference in the table, as a refresh
        // that finds none adds no content. Call it again, or read infos.back(), to see later
        // refreshes.
        view.Raise(IConfView::kPageLoaded);
        return view.infos.back();
    }
    // Moves the clock in small steps and pumps messages after each, so a timer armed by another
    // timer's handler can still fire within the same call. The time is rounded up to whole steps:
    // Advance(25) moves 30 ms. This is why tests check shortly before and shortly after a
    // deadline, such as 90 and 110 ms.
    void Advance(int ms, int step = 10) {
        for (int done = 0; done < ms; done += step) {
            clock.Advance(step);
            win32::PumpPendingMessages();
        }
    }
    // Looks a member up by its id written as text, independent of the display order. Returns null
    // when it is absent. Many callers dereference the result directly, so ask for members the test
    // has put there.
    static const ConfMemberItem* Item(const ConfWindowInfo& info, const char* index) {
        for (const ConfMemberItem& item : info.members)
            if (U(item.memberIndex) == index) return &item;
        return nullptr;
    }
    // Flattens each waiting request to "op memberId number text", followed by the call number when
    // a member came with it. Unused fields print as 0 or as nothing, so the blanks count:
    // "HungUpMember 6 0 " ends in a space, and "DelParticipator 0 0  8005" has two because its
    // text is empty.
    static Strings Ops(const ScriptedConfCtrl& confs) {
        Strings out;
        for (const auto& r : confs.requests)
            out.push_back(U(r.op) + " " + std::to_string(r.memberId) + " " + std::to_string(r.number) + " " + U(r.text) +
                          (r.member.id || !r.member.callNumber.IsEmpty() ? " " + U(r.member.callNumber) : ""));
        return out;
    }

    win32::ManualTickSource clock;
    Strings chats;
};

TEST_F(ConfPresenterTest, EveryMemberStateShowsItsDisplayState) {
    // One row is the member's state and error code, then the expected display state and offline
    // flag. The error matters for states 0 and 1: state 0 with error 2 shows 4, while state 31
    // with error 2 shows -1 just as state 3 with no error does. Errors 4, 11 and 40 under state 0
    // all end in 12. The rows of states 0 and 1 are the offline ones.
    struct Row {
        int state, error, shown, offline;
    } rows[] = {
        {6, 3, 0, 0},  {2, 0, 1, 0},  {0, 0, 3, 1},   {0, 1, 2, 1},   {0, 2, 4, 1},   {0, 3, 5, 1},  {0, 5, 6, 1},
        {0, 6, 7, 1},  {0, 7, 8, 1},  {0, 8, 9, 1},   {0, 9, 10, 1},  {0, 10, 11, 1}, {0, 4, 12, 1}, {0, 11, 12, 1},
        {0, 40, 12, 1}, {1, 0, 13, 1}, {1, 4, 14, 1},  {1, 1, 15, 1},  {1, 2, 16, 1},  {1, 3, 16, 1}, {1, 5, -1, 1},
        {1, 9, -1, 1}, {3, 0, -1, 0}, {31, 2, -1, 0}, {7, 0, -1, 0},
    };
    std::vector<ConfMember> members;
    int id = 1;
    // Ids run from 1 in row order and the second loop starts again from 1, so each row finds its
    // own member whatever order the window lists them in. The jids are empty, so none of them is
    // taken for the user.
    for (const Row& r : rows) members.push_back(Member(id++, u"", static_cast<std::uint8_t>(r.state), 1,
                                                        static_cast<std::uint8_t>(r.error)));
    Conf(kId, members);
    const ConfWindowInfo& info = Loaded(Open());
    ASSERT_EQ(info.members.size(), std::size(rows));
    id = 1;
    for (const Row& r : rows) {
        const ConfMemberItem* item = Item(info, std::to_string(id++).c_str());
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->state, r.shown) << "state " << r.state << " error " << r.error;
        EXPECT_EQ(item->offline, r.offline) << "state " << r.state << " error " << r.error;
    }
}

TEST_F(ConfPresenterTest, TheUserComesFirstThenIdsAsIntegersAndTheOwnRoleSetsMute) {
    // an outside number silenced never changes mute; the user's own silenced role does
    ConfMember outside = Member(2, u"", 3, 0);
    // The ids 10, 9 and 2 are chosen to tell the two orders apart. Compared as text, 10 would come
    // before 2 and 9; the expected order after the user is 2, 9, 10.
    ConfMember bob = Member(10, u"bob@kx.test", 3, 1);
    ConfMember nine = Member(9, u"", 3, 1);
    struct Case {
        std::uint8_t role;
        int mute;
    } cases[] = {{0, 0}, {3, 0}, {1, 1}, {2, 1}};
    // The user's id, 12, is the highest, so standing first cannot come from sorting by id. Roles 1
    // and 2 give mute 1 and roles 0 and 3 give 0, although the outside number has role 0 in each
    // round.
    for (const Case& c : cases) {
        ConfMember me = Member(12, kMe, 3, c.role);
        Conf(kId, {bob, me, outside, nine});
        RecordingConfView& view = Open();
        const ConfWindowInfo& info = Loaded(view);
        Strings order;
        for (const ConfMemberItem& item : info.members) order.push_back(U(item.memberIndex));
        EXPECT_EQ(order, (Strings{"12", "2", "9", "10"}));
        EXPECT_EQ(info.mute, c.mute) << int(c.role);
        EXPECT_EQ(info.title, CString(u"Weekly"));
        EXPECT_EQ(U(info.ownMobile), "1399");
        EXPECT_EQ(info.time, CString(u"--:--:--"));
        // names: the member's own, else the card's; an outside number its number
        EXPECT_EQ(U(Item(info, "10")->name), "N10");
        EXPECT_EQ(U(Item(info, "2")->name), "07552");
        EXPECT_EQ(Item(info, "2")->kind, ConfMemberItem::kNumber);
        EXPECT_EQ(Item(info, "12")->external, 0);
        // Without this, the next round's Open would activate the existing window and not make a
        // new one.
        ConfPresenter::CloseConf(kId);
    }
}

TEST_F(ConfPresenterTest, ABurstOfPushesCostsOneRefreshAndARefreshInsideOneIsSkipped) {
    Conf(kId, {Member(1, kMe, 3), Member(2, u"bob@kx.test", 2)});
    RecordingConfView& view = Open();
    Loaded(view);
    view.calls.clear();
    MemberStateEvent event;
    event.Id = kId;
    // Five member pushes and one update of this conference arrive before the clock moves at all.
    // They must leave one pending refresh, which has not run after 90 ms but has after 110.
    for (int i = 0; i < 5; ++i) Confs().MemberStateChanged.Emit(event, Member(2, u"bob@kx.test", 3), 3);
    ConfInfo other;
    other.Id = u"43";
    Confs().ConfUpdated.Emit(other);  // another conference: nothing
    Confs().ConfUpdated.Emit(Confs().confs[kId]);
    Advance(90);
    EXPECT_TRUE(view.CallsOf("InitConfInfo").empty());
    Advance(20);
    EXPECT_EQ(view.CallsOf("InitConfInfo").size(), 1u);
    Advance(500);
    EXPECT_EQ(view.CallsOf("InitConfInfo").size(), 1u);

    // the window reports again while it is filled: logged, nothing more
    LogCapture log;
    view.onInit = [&view] {
        view.onInit = nullptr;
        view.Raise(IConfView::kPageLoaded);
    };
    // A resize asks for a delayed refresh, unlike the page-loaded event, whose effect is checked
    // further down without moving the clock. The onInit hook then raises page-loaded from inside
    // InitConfInfo. That nested refresh must be refused, so the count goes from 1 to 2 and not to
    // 3.
    view.Raise(IConfView::kResized);
    Advance(110);
    EXPECT_EQ(view.CallsOf("InitConfInfo").size(), 2u);
    EXPECT_NE(log.Text().find("HandleInitConf Error, _isIniting."), std::string::npos);
    // a refresh that finds no conference keeps the content; the next one runs normally
    Confs().confs.clear();
    view.Raise(IConfView::kPageLoaded);
    EXPECT_EQ(view.CallsOf("InitConfInfo").size(), 2u);
    // The earlier refresh left early because the table was empty. That this one fills the window
    // shows that the early exit also released the mark which refuses nested refreshes.
    Conf(kId, {Member(1, kMe, 3)});
    view.Raise(IConfView::kPageLoaded);
    EXPECT_EQ(view.CallsOf("InitConfInfo").size(), 3u);
}

TEST_F(ConfPresenterTest, VolumesArePlayedBackOneIntervalApart) {
    Conf(kId, {Member(7, kMe, 3)});
    RecordingConfView& view = Open();
    // One push carries ten samples of member 7 for replay at 200 ms each. The other two pushes
    // must add nothing: one has an interval of 0, the other belongs to conference 43.
    VolumeStateEvent event;
    event.serialNumber = kId;
    event.interval = 200;
    event.participators = {{7, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
    Confs().VolumeChanged.Emit(event);
    VolumeStateEvent none = event;
    none.interval = 0;
    Confs().VolumeChanged.Emit(none);
    VolumeStateEvent other = event;
    other.serialNumber = u"43";
    Confs().VolumeChanged.Emit(other);
    for (int k = 0; k < 10; ++k) {
        // The first sample is due within 10 ms and each later one 200 ms after the one before. At
        // k = 3 the clock stands at 610 ms and samples 0 to 3 have been shown. The whole list is
        // compared, so a sample that is early, late or repeated fails the round.
        Advance(k == 0 ? 10 : 200);
        Strings expected;
        for (int i = 0; i <= k; ++i) expected.push_back("UpdateConfMemberVolume 7 " + std::to_string(i));
        EXPECT_EQ(view.CallsOf("UpdateConfMemberVolume"), expected) << k;
    }
    // Another second passes after the tenth sample to show that the replay stops at the end of the
    // list and does not start over.
    Advance(1000);
    EXPECT_EQ(view.CallsOf("UpdateConfMemberVolume").size(), 10u);
}

TEST_F(ConfPresenterTest, TheRunningTimeCountsFromTheRealStart) {
    // The arguments are microseconds. 3725 seconds are 1 hour, 2 minutes and 5 seconds, and the
    // second check adds 999999 microseconds to show that a started second is cut off, not rounded
    // up.
    EXPECT_EQ(U(ConfPresenter::FormatElapsed(0, 3725LL * 1000000)), "01:02:05");
    EXPECT_EQ(U(ConfPresenter::FormatElapsed(0, 3725LL * 1000000 + 999999)), "01:02:05");
    const std::int64_t now = 1765713600LL * 1000000;
    win32::ManualWallClock wall(now);
    Conf(kId, {Member(1, kMe, 3)});
    // Opens the window directly, since Open would throw away the very QueryConfExt request that
    // this test answers.
    ConfPresenter::ShowConf(-1, kId);
    RecordingConfView& view = *RecordingConfView::Made().back();
    ASSERT_FALSE(Confs().requests.empty());
    EXPECT_EQ(U(Confs().requests.front().op), "QueryConfExt");
    EXPECT_EQ(Confs().requests.front().serialNumber, 42);
    ConfExtReply ext;
    ext.result = 0;
    // The start is placed 3725 seconds before the pinned wall clock, so the display begins at
    // 01:02:05. One second of ticks later SetConfTime must say 01:02:06, while the refresh that
    // ran in between still carries 01:02:05.
    ext.realStartDateTime = TimeHelper::ToTime(now - 3725LL * 1000000);
    // The reply's codes are not the flags the window gets. The expected calls turn a mute status
    // of 2 into 1 and a record status of 1 into 0.
    ext.muteStatus = 2;
    ext.recordStatus = 1;
    Confs().Answer(&ext);
    EXPECT_EQ(view.CallsOf("UpdateConfMuteStatus"), Strings{"UpdateConfMuteStatus 1"});
    EXPECT_EQ(view.CallsOf("UpdateConfRecordStatus"), Strings{"UpdateConfRecordStatus 0"});
    Advance(1000);
    EXPECT_EQ(view.CallsOf("SetConfTime"), Strings{"SetConfTime 01:02:06"});
    // the refresh the answer asked for shows the time too
    EXPECT_EQ(U(view.infos.back().time), "01:02:05");
}

TEST_F(ConfPresenterTest, TheEndOfAConferenceIsShownFromItsRecord) {
    // Maps the record's finish status to the kind of ending the window explains. Statuses 9 and 12
    // share kind 3.
    struct Case {
        int finishStatus, kind;
    } cases[] = {{3, 0}, {6, 1}, {7, 2}, {9, 3}, {12, 3}};
    for (const Case& c : cases) {
        ConfRecord record;
        // The record's id is the conference id, an underscore and a number. The presenter is filed
        // under the part before the underscore, which is why it is looked up as 77 below and why a
        // record 42_1765713600 reaches the open window of 42.
        record.Id = u"77_1765713600";
        record.subject = u"Review";
        record.confWireNumber = u"4002";
        record.finishStatus = c.finishStatus;
        // The record members are given out of order on purpose. The user, 3, has to come first,
        // then 10 before 11. The user's number equals the mobile 1399 and not the account 8009,
        // which gives the mobile kind, and the outside number has no name and is therefore shown
        // as 07551.
        ConfRecordMember bob{11, u"8002", u"8002", u"Bob B", u"bob@kx.test", u"1392", 1};
        ConfRecordMember me{3, u"8009", u"1399", u"Me", kMe, u"1399", 1};
        ConfRecordMember outside{10, u"", u"07551", u"", u"", u"", 1};
        record.members = {bob, me, outside};
        ConfPresenter::ShowConfOver(record);
        ConfPresenter* p = ConfPresenter::FindPresenter(u"77");
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->IsOver());
        RecordingConfView& view = *RecordingConfView::Made().back();
        EXPECT_EQ(view.CallsOf("ShowConfEndError"), Strings{"ShowConfEndError " + std::to_string(c.kind)});
        const ConfWindowInfo& info = view.infos.back();
        Strings order;
        for (const ConfMemberItem& item : info.members) order.push_back(U(item.memberIndex) + " " + U(item.name));
        EXPECT_EQ(order, (Strings{"3 Me", "10 07551", "11 Bob B"}));
        EXPECT_EQ(Item(info, "3")->isChairman, 1);
        EXPECT_EQ(Item(info, "3")->kind, ConfMemberItem::kMobile);
        EXPECT_EQ(Item(info, "11")->offline, 1);
        EXPECT_EQ(info.manager, 1);
        // the end's window stays when the controller drops the conference
        Confs().ConfRemoved.Emit(u"77");
        // The controller drops a finished conference at about the time its end is explained. A
        // window showing an ending must survive that, while ConfRemoved closes an ordinary one.
        EXPECT_NE(ConfPresenter::FindPresenter(u"77"), nullptr);
        // the window explains and hangs up: it closes 1 ms later
        view.Raise(IConfView::kHangUp);
        // The closing is put off by a short timer so that the presenter is not deleted inside its
        // own event handler. Ten milliseconds is one step of Advance. The window must be gone
        // before the next round, which uses the id 77 again.
        Advance(10);
        EXPECT_EQ(ConfPresenter::FindPresenter(u"77"), nullptr);
    }
    // an open window shows the end without being refilled
    Conf(kId, {Member(1, kMe, 3)});
    // Opened without the page-loaded event, so infos starts out empty and the last check can prove
    // that showing the end did not fill the window.
    RecordingConfView& open = Open();
    ConfRecord record;
    record.Id = u"42_1765713600";
    record.finishStatus = 6;
    ConfPresenter::ShowConfOver(record);
    EXPECT_EQ(open.CallsOf("ShowConfEndError"), Strings{"ShowConfEndError 1"});
    EXPECT_TRUE(open.infos.empty());
}

TEST_F(ConfPresenterTest, OpeningTwiceActivatesAndKeepsTheKnownLine) {
    Conf(kId, {Member(1, kMe, 3)});
    RecordingConfView& view = Open(kId, 5);
    // A line of -1 means that the caller knows none, so it must not overwrite the 5 stored at
    // opening. A real line, such as the 8 further down, does replace it.
    ConfPresenter::ShowConf(-1, kId);
    EXPECT_EQ(RecordingConfView::Made().size(), 1u);
    EXPECT_EQ(view.CallsOf("ActiveWindow").size(), 1u);
    EXPECT_EQ(ConfPresenter::FindPresenter(kId)->CallLine(), 5);
    ConfPresenter::ShowConf(8, kId);
    EXPECT_EQ(ConfPresenter::FindPresenter(kId)->CallLine(), 8);
}

TEST_F(ConfPresenterTest, TipsNetworkPrivilegeAndTheWaysAWindowCloses) {
    Conf(kId, {Member(1, kMe, 3), Member(2, u"bob@kx.test", 3)});
    Conf(u"43", {Member(1, kMe, 3)});
    RecordingConfView& a = Open(kId);
    RecordingConfView& b = Open(u"43");
    // every open window tips the auto-answer's failure
    Confs().ConfCallAccepted.Emit(2);
    Confs().ConfCallAccepted.Emit(1);
    Confs().ConfCallAccepted.Emit(0);
    // Result 2 becomes tip 7, result 1 tip 6, and result 0 gives no tip. The emitted event names
    // no conference, so both windows must show them.
    for (RecordingConfView* v : {&a, &b}) EXPECT_EQ(v->CallsOf("ShowTips"), (Strings{"ShowTips 7", "ShowTips 6"}));
    Session().Drop();
    Session().SignIn();
    EXPECT_EQ(a.CallsOf("UpdateNetworkStatus"), (Strings{"UpdateNetworkStatus 0", "UpdateNetworkStatus 1"}));
    // the privilege granted makes a manager
    Directory().grant = true;
    // The right is asked for while a window opens. Window 44, opened after grant became true, may
    // manage; window 42, opened before, keeps the refusal it got.
    ConfPresenter::CloseConf(u"43");
    Conf(u"44", {Member(1, kMe, 3)});
    Open(u"44");
    EXPECT_TRUE(ConfPresenter::FindPresenter(u"44")->CanManage());
    EXPECT_FALSE(ConfPresenter::FindPresenter(kId)->CanManage());

    // another member's state: a refresh; the user's own leaving closes at once
    MemberStateEvent event;
    event.Id = kId;
    Confs().MemberStateChanged.Emit(event, Member(2, u"bob@kx.test", 1), 1);
    EXPECT_NE(ConfPresenter::FindPresenter(kId), nullptr);
    // The same event is sent for bob with state 1 and for the user with state 5. The first leaves
    // the window open. The second removes the presenter inside the emit, with no clock step
    // needed.
    Confs().MemberStateChanged.Emit(event, Member(1, kMe, 5), 5);
    EXPECT_EQ(ConfPresenter::FindPresenter(kId), nullptr);
    EXPECT_EQ(a.CallsOf("CloseView").size(), 1u);
    // the removal of the conference, or of all (empty Id)
    Confs().ConfRemoved.Emit(u"");
    EXPECT_EQ(ConfPresenter::OpenCount(), 0u);
}

TEST_F(ConfPresenterTest, ALogoutDeletesEveryWindowOnce) {
    for (const char16_t* id : {u"41", u"42", u"43"}) {
        Conf(id, {Member(1, kMe, 3)});
        Open(id);
    }
    ASSERT_EQ(ConfPresenter::OpenCount(), 3u);
    Session().Logout(0, 0);
    EXPECT_EQ(ConfPresenter::OpenCount(), 0u);
    // The recording views are still there after their presenters, so the number of CloseView calls
    // can be checked. More than one would mean that a window was closed again while the logout was
    // being worked through.
    for (RecordingConfView* view : RecordingConfView::Made()) EXPECT_EQ(view->CallsOf("CloseView").size(), 1u);
    // a later window follows the next logout again
    Conf(u"45", {Member(1, kMe, 3)});
    Open(u"45");
    Session().Logout(0, 0);
    EXPECT_EQ(ConfPresenter::OpenCount(), 0u);
}

// ---- actions

TEST_F(ConfPresenterTest, HangUpEndsTheOwnLineOrHangsUpTheOwnMemberAndClosesOneMillisecondLater) {
    struct Case {
        int activeLine;
        Strings calls;
        Strings requests;
    } cases[] = {
        {4, {"CallEnd"}, {}},
        {-1, {}, {"HungUpMember 6 0 "}},
        {5, {}, {"HungUpMember 6 0 "}},
    };
    for (const Case& c : cases) {
        // Three members carry the user's jid: 1 in state 3, 6 in state 31 and 7 in state 1. The
        // expected request names 6, so picking the first match by jid would fail here.
        ConfInfo& conf = Conf(kId, {Member(1, kMe, 3), Member(2, u"bob@kx.test", 3), Member(6, kMe, 31), Member(7, kMe, 1)});
        conf.sipLine = 4;
        RecordingConfView& view = Open(kId, 4);
        Calls().requests.clear();
        Calls().activeLine = c.activeLine;
        view.Raise(IConfView::kHangUp);
        EXPECT_EQ(Calls().RequestsOf("CallEnd"), c.calls);
        EXPECT_EQ(Ops(Confs()), c.requests);
        // The presenter must still exist when the event returns, because the window's event is
        // being handled by it. It goes with the timer that Advance lets fire.
        EXPECT_NE(ConfPresenter::FindPresenter(kId), nullptr);
        Advance(10);
        EXPECT_EQ(ConfPresenter::FindPresenter(kId), nullptr);
        Confs().requests.clear();
    }
    // no conference: no request, the window still closes
    RecordingConfView& view = Open(u"99");
    view.Raise(IConfView::kHangUp);
    Advance(10);
    EXPECT_EQ(ConfPresenter::FindPresenter(u"99"), nullptr);
}

TEST_F(ConfPresenterTest, TheOwnMicrophoneKeepsTheChairmanKind) {
    struct Case {
        // Role, wanted microphone state, expected new role. Roles 2 and 3 form one pair and 1 and
        // 0 the other, with the speaking role first: 3 with speak on becomes 2, and 2 with speak
        // off becomes 3. The unknown role 7 is treated as the ordinary pair and becomes 1.
        std::uint8_t role;
        int speak, newRole;
    } cases[] = {{3, 1, 2}, {0, 1, 1}, {2, 0, 3}, {1, 0, 0}, {7, 1, 1}};
    Conf(kId, {});
    RecordingConfView& view = Open();
    for (const Case& c : cases) {
        // Member 1 is also the user but in state 1, so it is not taking part. The request has to
        // go to member 4, which shows that the state is looked at and not just the jid. The open
        // window is kept throughout and the table is changed under it.
        Conf(kId, {Member(1, kMe, 1, 1), Member(4, kMe, 3, c.role), Member(5, u"bob@kx.test", 3)});
        Confs().requests.clear();
        int speak = c.speak;
        view.Raise(IConfView::kSelfSpeak, &speak);
        EXPECT_EQ(Ops(Confs()), Strings{"ModifyParticipator 4 " + std::to_string(c.newRole) + " N4"}) << int(c.role);
    }
    // not taking part: nothing
    Conf(kId, {Member(1, kMe, 1, 1)});
    Confs().requests.clear();
    int speak = 1;
    view.Raise(IConfView::kSelfSpeak, &speak);
    EXPECT_TRUE(Confs().requests.empty());
}

TEST_F(ConfPresenterTest, AddingMembersOpensThePickerForWhatIsLeftOrTipsTheMaximum) {
    ScriptedPicker picker;
    std::vector<ConfMember> members;
    // The maximum is 120, so a full conference gets the tip and no picker. After the cut to 100
    // members the picker may add 120 - 100 = 20.
    for (int i = 1; i <= 120; ++i) members.push_back(Member(i, u"", 3));
    Conf(kId, members);
    RecordingConfView& view = Open();
    view.Raise(IConfView::kAddMember);
    EXPECT_TRUE(view.CallsOf("ShowOverMaxTips").empty());
    // The event arms a short timer and returns; neither tip nor picker appears before the clock
    // moves. For the same reason two events in a row end in a single picker.
    Advance(10);
    EXPECT_EQ(view.CallsOf("ShowOverMaxTips"), Strings{"ShowOverMaxTips 120"});
    EXPECT_TRUE(picker.requests.empty());
    members.resize(100);
    Conf(kId, members);
    view.Raise(IConfView::kAddMember);
    view.Raise(IConfView::kAddMember);  // re-armed: one picker
    Advance(10);
    ASSERT_EQ(picker.members.size(), 1u);
    EXPECT_EQ(picker.members[0].maxCount, 20);
    EXPECT_EQ(picker.members[0].mode, SelectMode::AddConferenceMembers);
    EXPECT_EQ(U(picker.members[0].confId), "42");
    // The numbers already in the conference go along with the request, all 100 of them, whatever
    // the limit for new ones is.
    EXPECT_EQ(picker.members[0].callNumbers.size(), 100u);
    EXPECT_EQ(picker.owners[0], view.hwnd);
}

TEST_F(ConfPresenterTest, ABoundChatRoomReRunsHalfASecondLaterAndOpensTheChat) {
    Conf(kId, {Member(1, kMe, 3)});
    RecordingConfView& view = Open();
    view.Raise(IConfView::kOpenGroup);
    ASSERT_EQ(Confs().requests.size(), 1u);
    EXPECT_EQ(U(Confs().requests[0].op), "BindChatRoom");
    EXPECT_EQ(Confs().requests[0].serialNumber, 42);
    // The reply has to carry the serial number 42 to belong to this window. It does not open the
    // chat itself: the action is run again about half a second later and then reads the room from
    // the controller's table, which the test fills after answering.
    BindChatRoomReply bound;
    bound.status = kConfOk;
    bound.serialNumber = 42;
    bound.chatRoomId = u"r42";
    Confs().Answer(&bound);
    // the controller's conference carries the room by then, and the user's groups know it
    Confs().confs[kId].chatRoomId = u"r42";
    GroupInfo room;
    // The group is looked for under the room id, then "@xqconference." and the user's domain. A
    // room id alone, as the conference holds it, would not match a group.
    room.Id = u"r42@xqconference.kx.test";
    Groups().AddGroup(room);
    Advance(490);
    EXPECT_TRUE(chats.empty());
    Advance(20);
    EXPECT_EQ(chats, Strings{"r42@xqconference.kx.test"});
    // a room the user's groups do not know: the tip
    Confs().confs[kId].chatRoomId = u"r7";
    // With a room already set, no binding is needed, so the outcome is known at once and the tip
    // is there without moving the clock.
    view.Raise(IConfView::kOpenGroup);
    EXPECT_EQ(view.CallsOf("ShowTips"), Strings{"ShowTips 1"});
    // a failed binding: its tip, no retry
    Confs().confs[kId].chatRoomId.Empty();
    // An empty room id brings back the binding request. After a time-out the wait of 600 ms passes
    // the half second of the successful case and shows that nothing is tried again; chats still
    // holds the one entry from before.
    view.Raise(IConfView::kOpenGroup);
    BindChatRoomReply failed;
    failed.status = kConfTimeout;
    Confs().Answer(&failed);
    Advance(600);
    EXPECT_EQ(view.CallsOf("ShowTips"), (Strings{"ShowTips 1", "ShowTips 8"}));
    EXPECT_EQ(chats.size(), 1u);
}

TEST_F(ConfPresenterTest, TheMemberMenuOffersByRoleAndState) {
    // The expected commands are listed in display order and an empty list means that no menu
    // opens. What each id does can be read from the requests in EachMenuCommandMakesItsRequest.
    struct Case {
        const char* name;
        bool manager;
        int line;
        ConfMember member;
        int mainVideo;
        std::vector<int> commands;
    };
    ConfMember bobMobile = Member(5, u"bob@kx.test", 3, 1);
    // Bob's number now equals the mobile 1395. That swaps one entry compared with the ordinary
    // speaking row: 184, which calls the account, is offered in place of 185, which calls the
    // mobile.
    bobMobile.callNumber = bobMobile.mobile;
    const Case cases[] = {
        {"gone user, manager", true, -1, Member(5, u"bob@kx.test", 1), 0, {181, 182, 189}},
        {"absent number, manager", true, -1, Member(5, u"", 6), 0, {183, 189}},
        {"calling, manager", true, -1, Member(5, u"bob@kx.test", 2), 0, {190, 189}},
        {"speaking, manager", true, -1, Member(5, u"bob@kx.test", 3, 1), 0, {186, 185, 189}},
        {"on mobile, manager", true, -1, bobMobile, 0, {186, 184, 189}},
        {"silent with video, manager", true, -1, Member(5, u"bob@kx.test", 31, 0), 0, {194, 187, 185, 189}},
        {"main video", true, -1, Member(5, u"bob@kx.test", 31, 0), 5, {195, 187, 185, 189}},
        {"myself without a line", true, -1, Member(5, kMe, 3), 0, {191}},
        {"myself with a line", false, 4, Member(5, kMe, 3), 0, {}},
        {"myself gone", false, -1, Member(5, kMe, 1), 0, {181, 182}},
        {"another user, no manager", false, -1, Member(5, u"bob@kx.test", 1), 0, {}},
        {"a number, no manager", false, -1, Member(5, u"", 0), 0, {183}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before Open, since the presenter asks for the right while opening.
        Directory().grant = c.manager;
        ConfInfo& conf = Conf(kId, {Member(1, u"carol@kx.test", 3), c.member});
        // A text that matches no member's number, so that none of the members is treated as the
        // chairman and the rows depend on manager right, line and state alone.
        conf.chairman = u"none";
        RecordingConfView& view = Open(kId, c.line);
        // The main video arrives through a state event and not through the member record. When it
        // names member 5, the menu must offer 195 to take it back instead of 194 to set it.
        if (c.mainVideo) {
            ConfStateEvent state;
            state.Id = kId;
            state.state = 22;
            state.mainVideoUser = c.mainVideo;
            Confs().ConfStateChanged.Emit(state);
        }
        CodeAndPath key{0, u"5"};
        view.Raise(IConfView::kMemberMenu, &key);
        // Each round has a new view, so menus holds just what this round produced. If none was
        // opened, the list stays empty and is compared with the empty expectation.
        std::vector<int> shown;
        if (!view.menus.empty())
            for (const MenuItemInfo& item : view.menus.back().items) shown.push_back(item.id);
        EXPECT_EQ(shown, c.commands);
        if (!view.menus.empty()) {
            EXPECT_EQ(U(view.menus.back().memberKey), "5");
        }
        // a member that is not in the conference: no menu
        CodeAndPath missing{0, u"8"};
        const std::size_t before = view.menus.size();
        view.Raise(IConfView::kMemberMenu, &missing);
        EXPECT_EQ(view.menus.size(), before);
        // Closes the window so that the next row opens a new one with its own line and right.
        ConfPresenter::CloseConf(kId);
    }
}

TEST_F(ConfPresenterTest, EachMenuCommandMakesItsRequest) {
    // The number in use, 8005, differs from the account 805 and the mobile 1395, so a ModifyMember
    // line shows both ends of the change. For 182 the expected text "8005 1395" reads from the
    // current number to the mobile.
    ConfMember bob = Member(5, u"bob@kx.test", 3, 1);
    bob.callNumber = u"8005";
    struct Case {
        int command;
        Strings requests;
        Strings calls;
    } cases[] = {
        {181, {"ModifyMember 0 0 8005 805"}, {}},
        {182, {"ModifyMember 0 0 8005 1395"}, {}},
        {183, {"ModifyMember 0 0 8005 8005"}, {}},
        {184, {"ModifyMember 0 0 8005 805"}, {}},
        {185, {"ModifyMember 0 0 8005 1395"}, {}},
        {186, {"ModifyParticipator 5 0 N5"}, {}},
        {187, {"ModifyParticipator 5 1 N5"}, {}},
        {188, {"HungUpMember 5 0 "}, {}},
        {189, {"DelParticipator 0 0  8005"}, {}},
        {190, {"HungUpMember 5 0 "}, {}},
        {191, {"ModifyMember 0 0 1399 809"}, {"CallEnd"}},
        {194, {"SetMainVideo 5 1 "}, {}},
        {195, {"SetMainVideo 5 0 "}, {}},
        {197, {}, {}},
    };
    // The user is on the mobile, 1399, with the account 809. Command 191 is raised with bob's key,
    // yet it must move the user from 1399 to 809 and end the user's SIP call.
    ConfMember me = Member(9, kMe, 3);
    me.callNumber = u"1399";
    Conf(kId, {me, bob});
    RecordingConfView& view = Open();
    for (const Case& c : cases) {
        Confs().requests.clear();
        Calls().requests.clear();
        CodeAndPath command{c.command, u"5"};
        view.Raise(IConfView::kMenuCommand, &command);
        EXPECT_EQ(Ops(Confs()), c.requests) << c.command;
        EXPECT_EQ(Calls().requests, c.calls) << c.command;
    }
    // the user's own network call ends the own SIP call first
    Confs().requests.clear();
    Calls().requests.clear();
    // The same move is reached through 181 when the key is the user's own. For bob, 181 sends just
    // the ModifyMember request and leaves the user's call alone.
    CodeAndPath own{181, u"9"};
    view.Raise(IConfView::kMenuCommand, &own);
    EXPECT_EQ(Calls().requests, Strings{"CallEnd"});
    EXPECT_EQ(Ops(Confs()), Strings{"ModifyMember 0 0 1399 809"});
    // an operation's failure tips: time-out 8, error reply 9, others nothing
    Confs().requests.clear();
    // Each status is tried with a new operation. The queue is drained after each, so a failed
    // answer can neither mix with the next one nor leave a request behind. A lost connection gives
    // no tip here.
    for (int status : {kConfTimeout, kConfErrorReply, kConfDisconnected}) {
        CodeAndPath mute{186, u"5"};
        view.Raise(IConfView::kMenuCommand, &mute);
        while (!Confs().requests.empty()) Confs().AnswerStatus(status);
    }
    EXPECT_EQ(view.CallsOf("ShowTips"), (Strings{"ShowTips 8", "ShowTips 9"}));
}

TEST_F(ConfPresenterTest, TheTitleIsCopiedWithoutAMember) {
    // The copied labels are language texts, so the language has to be fixed before they are
    // compared.
    StartUi("EN");
    Conf(kId, {Member(3, kMe, 3)});
    RecordingConfView& view = Open();
    view.Raise(IConfView::kTitleMenu);
    ASSERT_EQ(view.menus.size(), 1u);
    EXPECT_TRUE(view.menus[0].memberKey.IsEmpty());
    ASSERT_EQ(view.menus[0].items.size(), 1u);
    EXPECT_EQ(view.menus[0].items[0].id, IConfView::kCmdCopyTitle);
    // The title command belongs to no member, hence the empty key. The values come from the
    // conference when the command runs: the number is confWireNumber and the password
    // conferenceId. Emptying the first in the table changes the next copy without a refresh.
    CodeAndPath copy{IConfView::kCmdCopyTitle, CString()};
    view.Raise(IConfView::kMenuCommand, &copy);
    EXPECT_EQ(U(SOUI::WindowSystem().GetClipboard().text), "Title:Weekly\r\nNumber:4001\r\nPassword:9876\r\n");
    // an empty field leaves its line out
    Confs().confs[kId].confWireNumber.Empty();
    view.Raise(IConfView::kMenuCommand, &copy);
    EXPECT_EQ(U(SOUI::WindowSystem().GetClipboard().text), "Title:Weekly\r\nPassword:9876\r\n");
}

TEST_F(ConfPresenterTest, RecordingEndingAndTheRestOfTheWindowsEvents) {
    Conf(kId, {Member(1, kMe, 3)});
    RecordingConfView& view = Open();
    // recording: the indicator follows the answer; a failure puts it back with its tip
    Calls().recordStatus = 0;
    int on = 1;
    view.Raise(IConfView::kRecord, &on);
    // The stop request is now made to fail. The window had already switched its indicator off, so
    // it has to be told 1 again; this is the second "UpdateConfRecordStatus 1", and tip 8 goes
    // with it.
    Calls().recordStatus = 1;
    int off = 0;
    view.Raise(IConfView::kRecord, &off);
    EXPECT_EQ(Calls().requests, (Strings{"StartCallRecordById 42", "StopCallRecordById 42"}));
    EXPECT_EQ(view.CallsOf("UpdateConfRecordStatus"), (Strings{"UpdateConfRecordStatus 1", "UpdateConfRecordStatus 1"}));
    EXPECT_EQ(view.CallsOf("ShowTips"), Strings{"ShowTips 8"});
    // ending: loading while the request runs; the window stays
    view.Raise(IConfView::kEndConfConfirmed);
    EXPECT_EQ(view.CallsOf("ShowLoading"), Strings{"ShowLoading 1"});
    // A refused ending must take the loading state away again and leave the presenter alive, so
    // that the user can go on in the conference.
    Confs().AnswerStatus(kConfErrorReply);
    EXPECT_EQ(view.CallsOf("ShowLoading"), (Strings{"ShowLoading 1", "ShowLoading 0"}));
    EXPECT_EQ(view.CallsOf("ShowTips").back(), "ShowTips 9");
    EXPECT_NE(ConfPresenter::FindPresenter(kId), nullptr);
    // everybody's microphone, the speaker, the volume
    Confs().requests.clear();
    Calls().requests.clear();
    view.Raise(IConfView::kMuteAll);
    view.Raise(IConfView::kUnmuteAll);
    EXPECT_EQ(Ops(Confs()), (Strings{"ConfMute 0 1 ", "ConfMute 0 0 "}));
    // The window reports the speaker's state while the call layer is told about silence, so the
    // value is turned round: 0 becomes CallSilence 1. The presenter remembers it, and the refresh
    // further down shows speakerClose 1.
    int speaker = 0;
    view.Raise(IConfView::kSpeaker, &speaker);
    double volume = 0.0;
    view.Raise(IConfView::kVolume, &volume);
    EXPECT_EQ(Calls().requests, (Strings{"CallSilence 1", "VolumeSet 0.000000"}));
    view.Raise(IConfView::kPageLoaded);
    EXPECT_EQ(view.infos.back().speakerClose, 1);
    // the voice to the mobile: the own member called on its mobile, the tip
    Confs().requests.clear();
    view.Raise(IConfView::kVoiceToMobile);
    // The user's member is 1, so the change goes from the account 801 to the mobile 1391.
    EXPECT_EQ(Ops(Confs()), Strings{"ModifyMember 0 0 801 1391"});
    EXPECT_EQ(view.CallsOf("ShowCallMobileTips").size(), 1u);
    // the close event deletes the presenter
    view.Raise(IConfView::kClose);
    EXPECT_EQ(ConfPresenter::FindPresenter(kId), nullptr);
}

// ---- the main window's side

TEST_F(ConfPresenterTest, TheMainWindowOpensConferenceWindowsByCallEventCreationAndEnd) {
    RegisterView<ICallNotifyView, RecordingCallNotifyView>();
    // The object is not named again. It is there to receive the events emitted below, and it has
    // to live as long as they are sent.
    MainCalls calls(nullptr);
    ConfInfo& conf = Conf(kId, {Member(1, kMe, 3)});
    CallInfo call;
    call.line = 3;
    call.number = u"met42";
    // ringing: the popup; answered: the window with the line, the popup closed
    call.event = kCallIncoming;
    Confs().ConfCallEvent.Emit(conf, call);
    EXPECT_EQ(ConfPresenter::OpenCount(), 0u);
    ASSERT_EQ(RecordingCallNotifyView::Made().size(), 1u);
    call.event = kCallAnswering;
    Confs().ConfCallEvent.Emit(conf, call);
    ASSERT_NE(ConfPresenter::FindPresenter(kId), nullptr);
    EXPECT_EQ(ConfPresenter::FindPresenter(kId)->CallLine(), 3);
    EXPECT_EQ(RecordingCallNotifyView::Made()[0]->CallsOf("CloseView").size(), 1u);
    // an outgoing start and a connection bring the same window forward with their line
    call.event = kCallConnected;
    call.line = 5;
    // The window exists already, so the event must update its line from 3 to 5 and make no second
    // window.
    Confs().ConfCallEvent.Emit(conf, call);
    EXPECT_EQ(ConfPresenter::FindPresenter(kId)->CallLine(), 5);
    EXPECT_EQ(RecordingConfView::Made().size(), 1u);
    ConfPresenter::CloseAll();
    call.event = kCallOutgoing;
    Confs().ConfCallEvent.Emit(conf, call);
    EXPECT_NE(ConfPresenter::FindPresenter(kId), nullptr);
    // a created conference: its window, or the open one's mobile check
    ConfPresenter::CloseAll();
    Confs().CreatedConfReady.Emit(conf);
    ASSERT_NE(ConfPresenter::FindPresenter(kId), nullptr);
    // conf refers to the entry in the table, so this puts the user on the mobile in the live
    // conference. The same creation event then makes the open window show the mobile tip where
    // before it opened a window.
    conf.members[0].callNumber = conf.members[0].mobile;
    Confs().CreatedConfReady.Emit(conf);
    EXPECT_EQ(RecordingConfView::Made().back()->CallsOf("ShowCallMobileTips").size(), 1u);
    ConfPresenter::CloseAll();
    // the end of a conference shown only for the statuses worth explaining
    for (int status : {1, 2, 3, 6, 7, 8, 9, 11, 12}) {
        ConfRecord record;
        record.Id = u"50_1765713600";
        record.finishStatus = status;
        Confs().ConfOver.Emit(record);
        // These five are the statuses that the end window has an explanation for. The other four,
        // 1, 2, 8 and 11, must open nothing. CloseAll ends each round, so a window of the previous
        // status cannot be mistaken for this one's.
        const bool shown = status == 3 || status == 6 || status == 7 || status == 9 || status == 12;
        EXPECT_EQ(ConfPresenter::FindPresenter(u"50") != nullptr, shown) << status;
        ConfPresenter::CloseAll();
    }
    // the main window's parts open, refresh and show through the presenter
    MainWindows::Get().OpenConf(kId);
    ASSERT_NE(ConfPresenter::FindPresenter(kId), nullptr);
    RecordingConfView& view = *RecordingConfView::Made().back();
    // Opening again and then showing adds up to a single ActiveWindow call between the two of
    // them.
    MainWindows::Get().OpenConf(kId);
    MainWindows::Get().ShowConf(kId);
    EXPECT_EQ(view.CallsOf("ActiveWindow").size(), 1u);
    // Goes through the same delay as a push, so the clock has to pass about 100 ms before the
    // window is filled.
    MainWindows::Get().RefreshConf(kId);
    Advance(110);
    EXPECT_EQ(view.CallsOf("InitConfInfo").size(), 1u);
    // The popup's presenter is closed before its recording views are deleted. TearDown of this
    // fixture does not know about these views, so the test cleans them up itself.
    CallNotifyPresenter::CloseCallNotify(CallNotifyPresenter::kConfCall);
    RecordingCallNotifyView::DeleteMade();
}

// ---- the media: own camera and screen, members' videos and the shared screen, the video window

class ConfMediaTest : public ConfPresenterTest {
protected:
    static constexpr int kLine = 5;
    // Made-up handle values that no window owns. They differ so that a tile given the wrong
    // picture is noticed, and they are just passed on and compared, so nothing may be drawn into
    // them.
    const HWND kPreview = reinterpret_cast<HWND>(0x41);
    const HWND kStream = reinterpret_cast<HWND>(0x51);
    const HWND kSlides = reinterpret_cast<HWND>(0x61);

    void SetUp() override {
        ConfPresenterTest::SetUp();
        // Success by default with a window for each kind of picture. Tests for a refusing call
        // layer overwrite these results afterwards.
        Calls().localVideoResult = 0;
        Calls().localVideoWindow = kPreview;
        Calls().remoteVideoWindow = kStream;
        Calls().slidesWindow = kSlides;
    }
    // Me (1), bob (2) and carol (3) taking part; bob's camera and carol's sharing as given.
    ConfInfo& Three(std::uint8_t bobCamera = 0, std::uint8_t carolShares = 0) {
        // The order in the table is me, bob, carol, and some tests rely on it: members[2] is carol
        // and begin() + 1 is bob. The camera and sharing fields are set explicitly, so no video
        // opens unless a test asks for it.
        ConfMember bob = Member(2, u"bob@kx.test", 3), carol = Member(3, u"carol@kx.test", 3);
        bob.vState = bobCamera;
        carol.vState = 0;
        carol.svState = carolShares;
        ConfMember me = Member(1, kMe, 3);
        me.vState = 0;
        return Conf(kId, {me, bob, carol});
    }
    // Gives the member in the controller's table, so a change through it is real at once but
    // reaches the presenter with the next refresh. It dereferences without a check, and so does
    // P(), so the conference, the member and the presenter must exist.
    ConfMember& M(int id) { return *Confs().FindConf(kId)->FindMember(id); }
    ConfPresenter& P() { return *ConfPresenter::FindPresenter(kId); }
    // A refresh as a push brings it.
    void Refresh() {
        // The delayed refresh fires at about 100 ms and 110 ms are advanced, so it ran some 10 ms
        // before this returns. Tests that measure the second until a video opens have to count
        // those 10 ms.
        ConfPresenter::RefreshConf(kId);
        Advance(110);
    }
    // The video-control requests waiting: "<control> <monitored>".
    Strings Video() {
        // Answered requests leave the queue, so this lists what is still open. Control 1 opens a
        // member's video and 0 closes it, with the member's id behind it. Control 3 opens the
        // shared screen and 2 closes it, with -1 in place of an id.
        Strings out;
        for (const auto& r : Confs().requests)
            if (r.op == u"CreateVideoConf") out.push_back(std::to_string(r.controlVideo) + " " + std::to_string(r.number));
        return out;
    }
    // Answers the oldest video-control request.
    void AnswerVideo(int status, int ssrc = 0) {
        // An ASSERT here leaves just this helper and the test goes on, so the first failure
        // reported is the one to look at. The reply repeats the id from the request, and ssrc is
        // the key under which the stream and its tile are known from then on. A close needs none.
        ASSERT_FALSE(Confs().requests.empty());
        ASSERT_EQ(Confs().requests.front().op, CString(u"CreateVideoConf"));
        VideoConfReply reply;
        reply.status = status;
        reply.monitoredId = Confs().requests.front().number;
        reply.SSRC = ssrc;
        Confs().Answer(&reply);
    }
    static RecordingRemoteVideoView* Window() {
        // Null as long as no video window was made or after it was closed. Keep the pointer
        // beforehand when the calls of a closed window are to be checked.
        MultiVideoPresenter* p = MultiVideoPresenter::Find(kId);
        return p ? static_cast<RecordingRemoteVideoView*>(p->GetView()) : nullptr;
    }
    std::string H(HWND h) const { return RecordingRemoteVideoView::Handle(h); }
    void OpenVideo(RecordingConfView& view, int open, const char16_t* member) {
        CodeAndPath arg;
        arg.code = open;
        arg.path = member;
        view.Raise(IConfView::kRemoteVideo, &arg);
    }
};

TEST_F(ConfMediaTest, AMembersVideoOpensOnceIntoATileBesideTheWindow) {
    Three(1);
    RecordingConfView& view = Open(kId, kLine);
    Loaded(view);
    // twice before the answer: one request (control 1 for bob, from the user's own member)
    OpenVideo(view, 1, u"2");
    // The first request is still unanswered, so the second click must be absorbed by the pending
    // one. Otherwise the server would be asked twice and two streams could come back for bob.
    OpenVideo(view, 1, u"2");
    EXPECT_EQ(Video(), Strings{"1 2"});
    EXPECT_EQ(Confs().requests.front().memberId, 1);
    EXPECT_EQ(Confs().requests.front().serialNumber, 42);
    EXPECT_EQ(Window(), nullptr) << "no window before a stream";
    AnswerVideo(0, 7101);
    EXPECT_EQ(Calls().RequestsOf("RemoteVideoShow2"), Strings{"RemoteVideoShow2 7101 1"});
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(Window()->CallsOf("ShowMemberVideo"), Strings{"ShowMemberVideo 7101 1 " + H(kStream) + " 0 N2"});
    EXPECT_EQ(Window()->CallsOf("ShowBeside").size(), 1u);
    // Streams() is keyed by member here, while the call layer and the tiles use the 7101 from the
    // reply.
    ASSERT_EQ(P().Streams().count(2), 1u);
    // open again once shown: nothing; the refresh marks it open
    OpenVideo(view, 1, u"2");
    EXPECT_TRUE(Video().empty());
    Advance(110);
    EXPECT_EQ(Item(view.infos.back(), "2")->videoOpen, 1);

    // failures of the request: their tips, nothing shown, the next open asks again
    for (auto [status, tip] : {std::pair{kConfTimeout, "ShowTips 8"}, std::pair{kConfErrorReply, "ShowTips 9"}}) {
        // A failed answer must also clear the pending mark. The second round and the check after
        // the loop ask for carol again, and they would be swallowed if she still counted as
        // opening.
        OpenVideo(view, 1, u"3");
        AnswerVideo(status);
        EXPECT_EQ(view.CallsOf("ShowTips").back(), tip);
    }
    EXPECT_EQ(P().Streams().size(), 1u);
    OpenVideo(view, 1, u"3");
    EXPECT_EQ(Video(), Strings{"1 3"});

    // without the conference: logged, nothing asked
    Confs().requests.clear();
    Confs().confs.clear();
    LogCapture log;
    OpenVideo(view, 1, u"3");
    EXPECT_TRUE(Video().empty());
    EXPECT_NE(log.Text().find("HandleOpenRemoteVideo Error, pConf is null."), std::string::npos);
}

TEST_F(ConfMediaTest, ACameraThatGoesOffLosesItsTileAndOpensAgainASecondAfterTheRefreshThatShowsItOn) {
    Three(1);
    RecordingConfView& view = Open(kId, kLine);
    EXPECT_EQ(Item(Loaded(view), "2")->videoOn, 1);
    // The refresh that shows the camera on starts a wait of one second: nothing at 980 ms, one
    // request at 1010. No user action takes part in it.
    Advance(980);
    EXPECT_TRUE(Video().empty()) << "not before a second";
    Advance(30);
    ASSERT_EQ(Video(), Strings{"1 2"});
    AnswerVideo(0, 7101);
    ASSERT_NE(Window(), nullptr);
    Advance(1200);
    EXPECT_TRUE(Video().empty()) << "shown: not asked again";
    EXPECT_EQ(Item(view.infos.back(), "2")->videoOpen, 1);

    // bob's camera goes off: the tile goes with tip 10, the rendering stops
    M(2).vState = 0;
    Refresh();
    // The stream is known by its 7101, the 0 behind it takes the tile away, and window handle and
    // name are empty. The close needs no request to the server, as the camera itself has stopped.
    EXPECT_EQ(Window()->CallsOf("ShowMemberVideo").back(), "ShowMemberVideo 7101 0 0 0 ");
    EXPECT_EQ(view.CallsOf("ShowTips").back(), "ShowTips 10");
    EXPECT_EQ(Calls().RequestsOf("RemoteVideoShow2").back(), "RemoteVideoShow2 7101 0");
    EXPECT_TRUE(P().Streams().empty());
    Advance(1200);
    EXPECT_TRUE(Video().empty());
    // on again: a second after that refresh (which ran 10 ms before Refresh returned)
    M(2).vState = 1;
    Refresh();
    // Ten milliseconds had passed since the refresh, so this reaches 980 ms after it and the next
    // 30 reach 1010, the same two marks as at the start of the test.
    Advance(970);
    EXPECT_TRUE(Video().empty());
    Advance(30);
    EXPECT_EQ(Video(), Strings{"1 2"});
}

TEST_F(ConfMediaTest, AVideoTheUserClosedStaysClosedUntilTheMemberLeavesOrTurnsTheCameraOff) {
    struct Case {
        const char* how;
        // Changes the member so that the user's wish to keep the video closed should be forgotten.
        // Both ways are undone by the same two assignments later on.
        std::function<void(ConfMember&)> away;
    } cases[] = {
        {"left", [](ConfMember& m) { m.state = 1; }},
        {"camera off", [](ConfMember& m) { m.vState = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Three(1);
        RecordingConfView& view = Open(kId, kLine);
        Loaded(view);
        Advance(1010);
        AnswerVideo(0, 7101);
        // the user closes it: control 0, once however often asked
        OpenVideo(view, 0, u"2");
        OpenVideo(view, 0, u"2");
        ASSERT_EQ(Video(), Strings{"0 2"});
        // The tile stays until the server has answered the close. No tip is shown afterwards,
        // since the user asked for it; tip 10 is for a video that goes by itself.
        AnswerVideo(0);
        EXPECT_EQ(Window()->CallsOf("ShowMemberVideo").back(), "ShowMemberVideo 7101 0 0 0 ");
        EXPECT_EQ(Calls().RequestsOf("RemoteVideoShow2").back(), "RemoteVideoShow2 7101 0");
        EXPECT_TRUE(view.CallsOf("ShowTips").empty());
        // refreshes while the camera stays on: not reopened
        Refresh();
        // Two refreshes and one and a half seconds would be enough to open the video again if it
        // were not remembered as closed by the user.
        Refresh();
        Advance(1500);
        EXPECT_TRUE(Video().empty());
        // away and back: opened again a second later
        c.away(M(2));
        Refresh();
        M(2).state = 3;
        M(2).vState = 1;
        Refresh();
        Advance(1010);
        EXPECT_EQ(Video(), Strings{"1 2"});
        // The memory of a closed video belongs to the presenter, so the second case starts with a
        // new one and an empty queue.
        ConfPresenter::CloseAll();
        Confs().requests.clear();
    }
}

TEST_F(ConfMediaTest, WithoutACallLineNothingOpensByItselfAndNoSharedScreenIsAskedFor) {
    Three(1, 1);
    RecordingConfView& view = Open(kId, -1);
    const ConfWindowInfo& info = Loaded(view);
    // With line -1 the user has no call in this conference. The camera is still shown as on, but
    // the automatic opening and the request for the shared screen both depend on the line.
    EXPECT_EQ(info.canOperate, 0);
    EXPECT_EQ(Item(info, "2")->videoOn, 1);
    Advance(2000);
    EXPECT_TRUE(Video().empty());
    EXPECT_TRUE(view.CallsOf("UpdateRemoteShareStatus").empty());
    EXPECT_EQ(Window(), nullptr);
    // the user may still open it himself
    OpenVideo(view, 1, u"2");
    EXPECT_EQ(Video(), Strings{"1 2"});
}

TEST_F(ConfMediaTest, ASharedScreenTheUserClosedStaysClosedWhileTheSameSharingLasts) {
    Three(0, 1);
    RecordingConfView& view = Open(kId, kLine);
    Loaded(view);
    EXPECT_EQ(view.CallsOf("ShowTips"), Strings{"ShowTips 12"});
    EXPECT_EQ(view.CallsOf("UpdateRemoteShareStatus"), Strings{"UpdateRemoteShareStatus 1 N3"});
    // Unlike a member's video, the shared screen is asked for by the refresh itself, without the
    // wait of a second. A further refresh must see that it is being opened and not ask again.
    ASSERT_EQ(Video(), Strings{"3 -1"});
    Refresh();
    EXPECT_EQ(Video(), Strings{"3 -1"}) << "one request while it opens";
    AnswerVideo(0, 7200);
    EXPECT_EQ(Calls().RequestsOf("RemoteSlidesShow"), Strings{"RemoteSlidesShow 7200 1"});
    EXPECT_EQ(view.CallsOf("SetRemoteShareViewing"), Strings{"SetRemoteShareViewing 1"});
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(Window()->CallsOf("ShowShareVideo"), Strings{"ShowShareVideo 7200 1 " + H(kSlides) + " N3 -3"});
    // a refresh names the screen after its sharer
    M(3).name = u"Carol";
    Refresh();
    EXPECT_EQ(Window()->CallsOf("SetVideoName"), Strings{"SetVideoName 7200 Carol"});

    // the user closes it (the conference window's button): control 2, the tile goes
    int close = 0;
    view.Raise(IConfView::kRemoteShare, &close);
    // When the user closes the screen, the request goes out first, and the tile and the rendering
    // end with its answer. When the sharer stops, further down, both end at once because there is
    // nothing left to ask for.
    ASSERT_EQ(Video(), Strings{"2 -1"});
    AnswerVideo(0);
    EXPECT_EQ(view.CallsOf("SetRemoteShareViewing").back(), "SetRemoteShareViewing 0");
    EXPECT_EQ(Window()->CallsOf("ShowShareVideo").back(), "ShowShareVideo 7200 0 0  -3");
    EXPECT_EQ(Calls().RequestsOf("RemoteSlidesShow").back(), "RemoteSlidesShow 7200 0");
    // carol keeps sharing: it stays closed
    Refresh();
    Refresh();
    EXPECT_TRUE(Video().empty());
    // The count is still 1, so the sharing that goes on is not announced a second time either.
    EXPECT_EQ(view.CallsOf("ShowTips").size(), 1u);
    // she stops and starts again: opened again with tip 12
    M(3).svState = 0;
    // A refresh that sees no sharing is what lifts the user's close. Without one in between,
    // stopping and starting again would look like the same sharing.
    Refresh();
    EXPECT_EQ(view.CallsOf("UpdateRemoteShareStatus").back(), "UpdateRemoteShareStatus 0 ");
    M(3).svState = 1;
    Refresh();
    EXPECT_EQ(view.CallsOf("ShowTips").back(), "ShowTips 12");
    EXPECT_EQ(Video(), Strings{"3 -1"});
    AnswerVideo(0, 7201);
    // she stops while it is shown: closed here with tip 13, no request
    M(3).svState = 0;
    Refresh();
    EXPECT_TRUE(Video().empty());
    EXPECT_EQ(view.CallsOf("ShowTips").back(), "ShowTips 13");
    EXPECT_EQ(Window()->CallsOf("ShowShareVideo").back(), "ShowShareVideo 7201 0 0  -3");
    EXPECT_TRUE(P().Streams().empty());
}

TEST_F(ConfMediaTest, TheSharedScreenMovesOnlyWhenTheVideoWindowKeepsSomething) {
    Three(0, 1);
    RecordingConfView& view = Open(kId, kLine);
    Loaded(view);
    AnswerVideo(0, 7200);
    RecordingRemoteVideoView& window = *Window();
    // alone in the video window with the camera off: neither move does anything
    window.RaiseNoKeys(IRemoteVideoView::kSeparateShare);
    view.Raise(IConfView::kShareToVideoWindow);
    EXPECT_TRUE(view.CallsOf("ShowScreenVideo").empty());
    EXPECT_EQ(window.CallsOf("ShowShareVideo").size(), 1u);
    // with the camera on: into the conference window and back
    int on = 1;
    // The camera's tile gives the video window something to keep, so the shared screen may leave
    // it without leaving an empty window behind.
    view.Raise(IConfView::kLocalVideo, &on);
    window.RaiseNoKeys(IRemoteVideoView::kSeparateShare);
    EXPECT_EQ(window.CallsOf("ShowShareVideo").back(), "ShowShareVideo 7200 0 0  -3");
    EXPECT_EQ(view.CallsOf("ShowScreenVideo"), Strings{"ShowScreenVideo 1 N3"});
    window.RaiseNoKeys(IRemoteVideoView::kSeparateShare);  // already there
    EXPECT_EQ(view.CallsOf("ShowScreenVideo").size(), 1u);
    // renamed there while shown in the conference window
    Refresh();
    // A refresh renames the screen where it is shown now. In the video window the same refresh
    // would call SetVideoName.
    EXPECT_EQ(view.CallsOf("UpdateScreenVideo"), Strings{"UpdateScreenVideo N3"});
    view.Raise(IConfView::kShareToVideoWindow);
    EXPECT_EQ(view.CallsOf("ShowScreenVideo").back(), "ShowScreenVideo 0 ");
    EXPECT_EQ(window.CallsOf("ShowShareVideo").back(), "ShowShareVideo 7200 1 " + H(kSlides) + " N3 -3");
    view.Raise(IConfView::kShareToVideoWindow);  // already back
    // Two calls in all, one to show and one to hide. Raising a move again when the screen is
    // already there adds none.
    EXPECT_EQ(view.CallsOf("ShowScreenVideo").size(), 2u);
}

TEST_F(ConfMediaTest, TheOwnCameraAndScreenWithTheirTips) {
    Three();
    RecordingConfView& view = Open(kId, kLine);
    Loaded(view);
    // no camera: tip 3 and the button off; another failure tip 9; nothing made
    for (auto [rc, tip] : {std::pair{-100, "ShowTips 3"}, std::pair{-1, "ShowTips 9"}}) {
        // Result -100 has a tip of its own, 3, and -1 falls to the general tip 9. The button is
        // set back in both cases because the window had switched it on with the click.
        Calls().localVideoResult = rc;
        int on = 1;
        view.Raise(IConfView::kLocalVideo, &on);
        EXPECT_EQ(view.CallsOf("ShowTips").back(), tip);
        EXPECT_EQ(view.CallsOf("UpdateLocalVideoStatus").back(), "UpdateLocalVideoStatus 0");
    }
    EXPECT_EQ(Window(), nullptr);
    // on (the member menu's command): the preview tile beside the conference window, the button on
    Calls().localVideoResult = 0;
    CodeAndPath open;
    open.code = IConfView::kCmdOpenLocalVideo;
    open.path = u"1";
    view.Raise(IConfView::kMenuCommand, &open);
    ASSERT_NE(Window(), nullptr);
    // The tile carries the name Me from the user's card and not the N1 of the conference member.
    EXPECT_EQ(Window()->CallsOf("ShowLocalVideo"), Strings{"ShowLocalVideo 1 " + H(kPreview) + " Me"});
    EXPECT_EQ(Window()->CallsOf("ShowBeside").size(), 1u);
    EXPECT_EQ(view.CallsOf("UpdateLocalVideoStatus").back(), "UpdateLocalVideoStatus 1");
    Advance(110);
    EXPECT_EQ(view.infos.back().localVideoOpen, 1);
    // the video window closes its tile: the camera stops, the button goes off
    Calls().requests.clear();
    // Closing the tile must stop the camera as well, so that the user is not still being sent
    // without seeing it. The second event finds it off and makes no request, which keeps the count
    // at 1.
    Window()->RaiseNoKeys(IRemoteVideoView::kCloseLocal);
    EXPECT_EQ(Calls().requests, Strings{"LocalVideoSend 0"});
    EXPECT_EQ(Window()->CallsOf("ShowLocalVideo").back(), "ShowLocalVideo 0 0 Me");
    EXPECT_EQ(view.CallsOf("UpdateLocalVideoStatus").back(), "UpdateLocalVideoStatus 0");
    Window()->RaiseNoKeys(IRemoteVideoView::kCloseLocal);  // already off
    EXPECT_EQ(Calls().requests.size(), 1u);

    // the screen: a region goes as origin and size, a window by its handle; -101 tips 4
    Calls().shareResult = 0;
    Calls().shareWindow = kPreview;
    // The region is given by its edges, 10, 20, 310 and 220. The request has to carry origin and
    // size, so 310 - 10 = 300 and 220 - 20 = 200 are expected.
    ScreenShareTarget region{1, 0, 10, 20, 310, 220, nullptr};
    view.Raise(IConfView::kScreenShare, &region);
    EXPECT_EQ(Calls().requests.back(), "LocalShareVideoSend 1 0 0 10 20 300 200");
    EXPECT_EQ(view.CallsOf("UpdateScreenVideoStatus").back(), "UpdateScreenVideoStatus 1");
    EXPECT_TRUE(P().ScreenVideoOpen());
    // A target left at its defaults means to stop sharing.
    ScreenShareTarget stop;
    view.Raise(IConfView::kScreenShare, &stop);
    EXPECT_EQ(view.CallsOf("UpdateScreenVideoStatus").back(), "UpdateScreenVideoStatus 0");
    Calls().shareResult = -101;
    // The second field selects a window, named by its handle. The expected request prints 0x99 in
    // decimal, as 153, and leaves the rectangle at zero.
    ScreenShareTarget window{1, 1, 0, 0, 0, 0, reinterpret_cast<HWND>(0x99)};
    view.Raise(IConfView::kScreenShare, &window);
    EXPECT_EQ(Calls().requests.back(), "LocalShareVideoSend 1 1 153 0 0 0 0");
    EXPECT_EQ(view.CallsOf("ShowTips").back(), "ShowTips 4");
    EXPECT_EQ(view.CallsOf("UpdateScreenVideoStatus").back(), "UpdateScreenVideoStatus 0");
}

TEST_F(ConfMediaTest, TheUsersCallEndingClosesEveryStreamTheCameraAndTheVideoWindow) {
    ConfInfo& conf = Three(1, 1);
    RecordingConfView& view = Open(kId, kLine);
    Loaded(view);
    AnswerVideo(0, 7200);  // the shared screen, asked by the refresh
    Advance(1010);
    AnswerVideo(0, 7101);  // bob's video a second later
    int on = 1;
    view.Raise(IConfView::kLocalVideo, &on);
    RecordingRemoteVideoView* window = Window();
    ASSERT_NE(window, nullptr);
    // The shared screen, bob's video and the own camera each hold a place in the video window, so
    // closing has all three kinds to clear away.
    EXPECT_EQ(window->keys.size(), 3u);
    Calls().requests.clear();
    CallInfo call;
    call.line = kLine;
    call.event = kCallConnected;  // not the end: nothing
    Confs().ConfCallEvent.Emit(conf, call);
    EXPECT_TRUE(Calls().requests.empty());
    call.event = kCallDisconnected;
    // A copy with the same line and another id. That it is ignored shows that the conference is
    // compared and the line alone does not decide.
    ConfInfo other = conf;
    other.Id = u"43";  // another conference's call: nothing
    Confs().ConfCallEvent.Emit(other, call);
    EXPECT_EQ(P().CallLine(), kLine);
    Confs().ConfCallEvent.Emit(conf, call);
    EXPECT_EQ(P().CallLine(), -1);
    // The expected order is the shared screen, the members' videos and then the own camera. The
    // line is already -1 afterwards, so later refreshes open nothing again.
    EXPECT_EQ(Calls().requests, (Strings{"RemoteSlidesShow 7200 0", "RemoteVideoShow2 7101 0", "LocalVideoSend 0"}));
    EXPECT_TRUE(P().Streams().empty());
    EXPECT_FALSE(P().LocalVideoOpen());
    EXPECT_EQ(MultiVideoPresenter::Find(kId), nullptr);
    EXPECT_EQ(window->CallsOf("CloseView").size(), 1u);
    EXPECT_EQ(window->keys, std::vector<int>{}) << "every stream window given back first";
    // nothing more opens by itself, no screen is asked for
    Advance(2000);
    EXPECT_TRUE(Video().empty());
}

TEST_F(ConfMediaTest, CompletionsAfterThePresenterWentTouchNothing) {
    Three(1, 1);
    RecordingConfView& view = Open(kId, kLine);
    Loaded(view);
    Advance(1010);
    // Both requests are left waiting when the presenter is closed. Their completions then arrive
    // with granted streams and must find nobody to act for: no rendering, no video window, no tip.
    ASSERT_EQ(Video(), (Strings{"3 -1", "1 2"}));
    ConfPresenter::CloseConf(kId);
    Calls().requests.clear();
    AnswerVideo(0, 7200);
    AnswerVideo(0, 7101);
    EXPECT_TRUE(Calls().requests.empty());
    EXPECT_EQ(MultiVideoPresenter::Count(), 0u);
    EXPECT_EQ(view.CallsOf("ShowTips").size(), 1u) << "only the refresh's tip 12";
}

TEST_F(ConfMediaTest, AStreamTheCallLayerCannotShowIsGivenBackAndNotAskedForAgain) {
    // 5.1 has no second stream: the server grants it, the layer answers -101
    Calls().remoteVideoResult = -101;
    Calls().slidesResult = -101;
    Three(1, 1);
    RecordingConfView& view = Open(kId, kLine);
    Loaded(view);
    AnswerVideo(0, 7200);
    EXPECT_EQ(view.CallsOf("ShowTips"), (Strings{"ShowTips 12", "ShowTips 4"}));
    // The server counts the stream as taken although the call layer refused it, so it has to be
    // returned with a close request. The same follows for bob's video below.
    ASSERT_EQ(Video(), Strings{"2 -1"}) << "the screen given back";
    AnswerVideo(0);
    Advance(1010);
    ASSERT_EQ(Video(), Strings{"1 2"});
    AnswerVideo(0, 7101);
    EXPECT_EQ(view.CallsOf("ShowTips").back(), "ShowTips 4");
    ASSERT_EQ(Video(), Strings{"0 2"}) << "the video given back";
    AnswerVideo(0);
    EXPECT_EQ(Window(), nullptr) << "no tile, no window";
    EXPECT_TRUE(P().Streams().empty());
    // refreshes while bob's camera stays on and carol shares: nothing more asked
    for (int i = 0; i < 3; ++i) {
        // Three rounds of refresh and waiting, each long enough for an automatic opening. The
        // refusal must be remembered, or request and tip would repeat as long as the camera is on.
        // The three tips are 12 for the sharing and 4 for each refused stream.
        Refresh();
        Advance(1010);
    }
    EXPECT_TRUE(Video().empty());
    EXPECT_EQ(view.CallsOf("ShowTips").size(), 3u);
    // a stream the layer renders without a window: kept, but no tile
    Calls().remoteVideoResult = 0;
    Calls().remoteVideoWindow = nullptr;
    // The user's own click is still allowed after a refusal. This time the layer accepts but has
    // no window, so the stream is kept for a later close while no tile or video window is made.
    OpenVideo(view, 1, u"2");
    AnswerVideo(0, 7102);
    EXPECT_EQ(P().Streams().count(2), 1u);
    EXPECT_EQ(Window(), nullptr);
}

TEST_F(ConfMediaTest, ClosingTheVideoWindowAsksForEachStreamAndItStaysUntilTheyAreRemoved) {
    ConfInfo& conf = Three(1, 1);
    // Carol both shares and has her camera on, so one member owns a screen and a video that must
    // be kept apart.
    conf.members[2].vState = 1;
    RecordingConfView& view = Open(kId, kLine);
    Loaded(view);
    AnswerVideo(0, 7200);
    Advance(1010);
    ASSERT_EQ(Video(), (Strings{"1 2", "1 3"}));
    AnswerVideo(0, 7101);
    AnswerVideo(0, 7102);
    RecordingRemoteVideoView& window = *Window();
    EXPECT_EQ(window.keys, (std::vector<int>{7200, 7101, 7102}));
    // the window's close: its members' videos, then the screen
    window.RaiseKeys(IRemoteVideoView::kCloseMembers, {7101, 7102});
    window.RaiseKeys(IRemoteVideoView::kCloseShares, {7200});
    // A key that belongs to no stream is passed over, so three requests are expected and not four.
    window.RaiseKeys(IRemoteVideoView::kCloseMembers, {7999});  // no such stream
    EXPECT_EQ(Video(), (Strings{"0 2", "0 3", "2 -1"}));
    EXPECT_NE(MultiVideoPresenter::Find(kId), nullptr);
    EXPECT_EQ(window.keys.size(), 3u) << "the window stays until they are removed";
    // The requests are answered in the order they were made: bob, carol, the screen. Each answer
    // takes its own key out of the window.
    AnswerVideo(0);
    AnswerVideo(0);
    AnswerVideo(0);
    EXPECT_EQ(window.keys, std::vector<int>{});
    EXPECT_TRUE(P().Streams().empty());
    // closed by the user: neither reopens while it goes on
    Refresh();
    Advance(1010);
    EXPECT_TRUE(Video().empty());
    // a member who left loses his tile with tip 10
    OpenVideo(view, 1, u"2");
    // The new stream's calls are looked for on the same window object as before, so a video window
    // that has run empty is used again and not replaced.
    AnswerVideo(0, 7103);
    // Removes bob's record altogether, unlike the other tests, where he stays in the table with
    // another state. The refresh has to close a stream whose member it can no longer find.
    Confs().FindConf(kId)->members.erase(Confs().FindConf(kId)->members.begin() + 1);
    Refresh();
    EXPECT_EQ(window.CallsOf("ShowMemberVideo").back(), "ShowMemberVideo 7103 0 0 0 ");
    EXPECT_EQ(view.CallsOf("ShowTips").back(), "ShowTips 10");
}

TEST_F(ConfMediaTest, ALogoutClosesEveryConferenceAndVideoWindowOnce) {
    // the conference presenters' handler runs first and closes the video windows the others' would
    ConfInfo other = Three();
    other.Id = u"43";
    other.serialNumber = 43;
    Confs().confs[other.Id] = other;
    for (const char16_t* id : {u"42", u"43"}) {
        RecordingConfView& view = Open(id, kLine);
        Loaded(view);
        int on = 1;
        view.Raise(IConfView::kLocalVideo, &on);
    }
    ASSERT_EQ(MultiVideoPresenter::Count(), 2u);
    // The list is copied before the logout so that the closed windows can still be counted
    // afterwards. One CloseView each shows that the two logout handlers do not both close the same
    // video window.
    const std::vector<RecordingRemoteVideoView*> windows = RecordingRemoteVideoView::Made();
    Session().Logout(0, 0);
    EXPECT_EQ(ConfPresenter::OpenCount(), 0u);
    EXPECT_EQ(MultiVideoPresenter::Count(), 0u);
    for (RecordingRemoteVideoView* window : windows) EXPECT_EQ(window->CallsOf("CloseView").size(), 1u);
}

TEST_F(ConfMediaTest, TheMainWindowRoutesTheConferencesMediaEvents) {
    MainCalls calls(nullptr);
    ConfInfo& conf = Three();
    RecordingConfView& view = Open(kId, kLine);
    Loaded(view);
    int on = 1;
    view.Raise(IConfView::kLocalVideo, &on);
    CallInfo call;
    call.line = kLine;
    call.number = u"met42";
    // Sends whatever the shared call record holds at that moment, so flags and values have to be
    // set before the call.
    auto emit = [&](int event) {
        call.event = event;
        Confs().ConfCallEvent.Emit(conf, call);
    };
    // 14 with the flag on: nothing; off: the camera is gone
    call.ev14Flag = true;
    emit(kCallMedia14);
    EXPECT_TRUE(P().LocalVideoOpen());
    call.ev14Flag = false;
    emit(kCallMedia14);
    // The camera was lost outside the window, so tile, button and state must all follow. The
    // button for screen sharing is a separate matter and gets no call.
    EXPECT_FALSE(P().LocalVideoOpen());
    EXPECT_EQ(Window()->CallsOf("ShowLocalVideo").back(), "ShowLocalVideo 0 0 Me");
    EXPECT_EQ(view.CallsOf("UpdateLocalVideoStatus").back(), "UpdateLocalVideoStatus 0");
    EXPECT_TRUE(view.CallsOf("UpdateScreenVideoStatus").empty()) << "the screen sharing is not the camera";
    // 15: the failure's tip by its code
    for (int code : {-1, -2, -3}) {
        call.ev15Value = code;
        emit(kCallMedia15);
    }
    // Three codes give two tips, 4 and then 14, so one of them is passed over in silence.
    EXPECT_EQ(view.CallsOf("ShowTips"), (Strings{"ShowTips 4", "ShowTips 14"}));
    emit(kCallMedia16);
    EXPECT_EQ(view.CallsOf("PromptNetworkError").size(), 1u);
    // 17: on only notes it; off stops the sending
    Calls().requests.clear();
    call.ev17Flag = true;
    emit(kCallMedia17);
    // The notice that sharing is on changes the state without a request, since the sending already
    // runs. When it goes off, a stop request with all fields 0 follows and the button is told
    // once.
    EXPECT_TRUE(P().ScreenVideoOpen());
    EXPECT_TRUE(Calls().requests.empty());
    call.ev17Flag = false;
    emit(kCallMedia17);
    EXPECT_FALSE(P().ScreenVideoOpen());
    EXPECT_EQ(Calls().requests, Strings{"LocalShareVideoSend 0 0 0 0 0 0 0"});
    EXPECT_EQ(view.CallsOf("UpdateScreenVideoStatus"), Strings{"UpdateScreenVideoStatus 0"});
    // another conference's events reach no window
    ConfInfo other = conf;
    other.Id = u"43";
    call.ev15Value = -1;
    call.event = kCallMedia15;
    Confs().ConfCallEvent.Emit(other, call);
    EXPECT_EQ(view.CallsOf("ShowTips").size(), 2u);
}

}  // namespace
