// The conference presenter against recording conference windows (made through the view registry), the
// scripted conference and call controllers and session, the in-memory directory, groups and personal
// contacts, the scripted picker and the real timer service on the manual clock: the window records of a
// refresh, one refresh per burst, volumes played back an interval apart, the running time, the end of a
// conference, the tips, the logout, and the actions and member menu.
#include "Presenter/Conf/ConfPresenter.h"

#include <gtest/gtest.h>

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
#include "Presenter/Conf/testing/RecordingConfView.h"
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
    void Release() override { ModuleSingleton<PrivilegeOrg>::Destroy(); }
    void CheckPrivilege(const CString&, const CString&, int, ReplyFn done, AsyContext* context) override {
        PrivilegeResult result;
        result.code = 0;
        result.Privilege = PrivilegeResult::kConference;
        result.Have = grant;
        CompleteRequest(done, context, &result);
    }
    bool grant = false;
};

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
    m.callNumber = jid.IsEmpty() ? u"0755" + StringHelper::IntToCString(id) : m.sipAccount;
    return m;
}

class ConfPresenterTest : public CommonCallFixture {
protected:
    static constexpr const char16_t* kId = u"42";

    void SetUp() override {
        RegisterModuleOf<IOrgCtrl, PrivilegeOrg>();
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Call, ScriptedCallCtrl>();
        RegisterModuleOf<ICtrl_Conf, ScriptedConfCtrl>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        RegisterView<IConfView, RecordingConfView>();
        // the directory the presenter sees (registered before the helpers' own)
        for (const auto& [id, name, mobile] : {std::tuple{kMe, u"Me", u"1399"}, std::tuple{u"bob@kx.test", u"Bob", u"1392"}}) {
            VCard card;
            card.Id = id;
            card.AddAttr(u"name", u"", name);
            card.AddAttr(u"mobile", u"", mobile);
            Directory().AddVCard(std::move(card));
        }
        Session().SignIn();
        ChatPresenter::SetOpenChatSessionForTesting(
            [this](const CString& id, const CString&) { chats.push_back(U(id)); });
    }
    void TearDown() override {
        ConfPresenter::CloseAll();
        ViewRegistry::Instance().Reset();
        RecordingConfView::DeleteMade();
        ThemePresenter::DestroyInstance();
        ChatPresenter::SetOpenChatSessionForTesting(nullptr);
        CommonCallFixture::TearDown();
    }

    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    ScriptedCallCtrl& Calls() { return *ModuleSingleton<ScriptedCallCtrl>::s_instance; }
    ScriptedConfCtrl& Confs() { return *ModuleSingleton<ScriptedConfCtrl>::s_instance; }
    PrivilegeOrg& Directory() { return *ModuleSingleton<PrivilegeOrg>::s_instance; }

    // A conference in the controller's table.
    ConfInfo& Conf(const CString& id, std::vector<ConfMember> members) {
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
        ConfPresenter::ShowConf(line, id);
        while (!Confs().requests.empty() && Confs().requests.front().op == u"QueryConfExt") Confs().requests.pop_front();
        return *RecordingConfView::Made().back();
    }
    // The window's content after its page loaded.
    const ConfWindowInfo& Loaded(RecordingConfView& view) {
        view.Raise(IConfView::kPageLoaded);
        return view.infos.back();
    }
    void Advance(int ms, int step = 10) {
        for (int done = 0; done < ms; done += step) {
            clock.Advance(step);
            win32::PumpPendingMessages();
        }
    }
    static const ConfMemberItem* Item(const ConfWindowInfo& info, const char* index) {
        for (const ConfMemberItem& item : info.members)
            if (U(item.memberIndex) == index) return &item;
        return nullptr;
    }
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
    ConfMember bob = Member(10, u"bob@kx.test", 3, 1);
    ConfMember nine = Member(9, u"", 3, 1);
    struct Case {
        std::uint8_t role;
        int mute;
    } cases[] = {{0, 0}, {3, 0}, {1, 1}, {2, 1}};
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
    view.Raise(IConfView::kResized);
    Advance(110);
    EXPECT_EQ(view.CallsOf("InitConfInfo").size(), 2u);
    EXPECT_NE(log.Text().find("HandleInitConf Error, _isIniting."), std::string::npos);
    // a refresh that finds no conference keeps the content; the next one runs normally
    Confs().confs.clear();
    view.Raise(IConfView::kPageLoaded);
    EXPECT_EQ(view.CallsOf("InitConfInfo").size(), 2u);
    Conf(kId, {Member(1, kMe, 3)});
    view.Raise(IConfView::kPageLoaded);
    EXPECT_EQ(view.CallsOf("InitConfInfo").size(), 3u);
}

TEST_F(ConfPresenterTest, VolumesArePlayedBackOneIntervalApart) {
    Conf(kId, {Member(7, kMe, 3)});
    RecordingConfView& view = Open();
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
        Advance(k == 0 ? 10 : 200);
        Strings expected;
        for (int i = 0; i <= k; ++i) expected.push_back("UpdateConfMemberVolume 7 " + std::to_string(i));
        EXPECT_EQ(view.CallsOf("UpdateConfMemberVolume"), expected) << k;
    }
    Advance(1000);
    EXPECT_EQ(view.CallsOf("UpdateConfMemberVolume").size(), 10u);
}

TEST_F(ConfPresenterTest, TheRunningTimeCountsFromTheRealStart) {
    EXPECT_EQ(U(ConfPresenter::FormatElapsed(0, 3725LL * 1000000)), "01:02:05");
    EXPECT_EQ(U(ConfPresenter::FormatElapsed(0, 3725LL * 1000000 + 999999)), "01:02:05");
    const std::int64_t now = 1765713600LL * 1000000;
    win32::ManualWallClock wall(now);
    Conf(kId, {Member(1, kMe, 3)});
    ConfPresenter::ShowConf(-1, kId);
    RecordingConfView& view = *RecordingConfView::Made().back();
    ASSERT_FALSE(Confs().requests.empty());
    EXPECT_EQ(U(Confs().requests.front().op), "QueryConfExt");
    EXPECT_EQ(Confs().requests.front().serialNumber, 42);
    ConfExtReply ext;
    ext.result = 0;
    ext.realStartDateTime = TimeHelper::ToTime(now - 3725LL * 1000000);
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
    struct Case {
        int finishStatus, kind;
    } cases[] = {{3, 0}, {6, 1}, {7, 2}, {9, 3}, {12, 3}};
    for (const Case& c : cases) {
        ConfRecord record;
        record.Id = u"77_1765713600";
        record.subject = u"Review";
        record.confWireNumber = u"4002";
        record.finishStatus = c.finishStatus;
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
        EXPECT_NE(ConfPresenter::FindPresenter(u"77"), nullptr);
        // the window explains and hangs up: it closes 1 ms later
        view.Raise(IConfView::kHangUp);
        Advance(10);
        EXPECT_EQ(ConfPresenter::FindPresenter(u"77"), nullptr);
    }
    // an open window shows the end without being refilled
    Conf(kId, {Member(1, kMe, 3)});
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
    for (RecordingConfView* v : {&a, &b}) EXPECT_EQ(v->CallsOf("ShowTips"), (Strings{"ShowTips 7", "ShowTips 6"}));
    Session().Drop();
    Session().SignIn();
    EXPECT_EQ(a.CallsOf("UpdateNetworkStatus"), (Strings{"UpdateNetworkStatus 0", "UpdateNetworkStatus 1"}));
    // the privilege granted makes a manager
    Directory().grant = true;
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
        ConfInfo& conf = Conf(kId, {Member(1, kMe, 3), Member(2, u"bob@kx.test", 3), Member(6, kMe, 31), Member(7, kMe, 1)});
        conf.sipLine = 4;
        RecordingConfView& view = Open(kId, 4);
        Calls().requests.clear();
        Calls().activeLine = c.activeLine;
        view.Raise(IConfView::kHangUp);
        EXPECT_EQ(Calls().RequestsOf("CallEnd"), c.calls);
        EXPECT_EQ(Ops(Confs()), c.requests);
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
        std::uint8_t role;
        int speak, newRole;
    } cases[] = {{3, 1, 2}, {0, 1, 1}, {2, 0, 3}, {1, 0, 0}, {7, 1, 1}};
    Conf(kId, {});
    RecordingConfView& view = Open();
    for (const Case& c : cases) {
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
    for (int i = 1; i <= 120; ++i) members.push_back(Member(i, u"", 3));
    Conf(kId, members);
    RecordingConfView& view = Open();
    view.Raise(IConfView::kAddMember);
    EXPECT_TRUE(view.CallsOf("ShowOverMaxTips").empty());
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
    BindChatRoomReply bound;
    bound.status = kConfOk;
    bound.serialNumber = 42;
    bound.chatRoomId = u"r42";
    Confs().Answer(&bound);
    // the controller's conference carries the room by then, and the user's groups know it
    Confs().confs[kId].chatRoomId = u"r42";
    GroupInfo room;
    room.Id = u"r42@xqconference.kx.test";
    Groups().AddGroup(room);
    Advance(490);
    EXPECT_TRUE(chats.empty());
    Advance(20);
    EXPECT_EQ(chats, Strings{"r42@xqconference.kx.test"});
    // a room the user's groups do not know: the tip
    Confs().confs[kId].chatRoomId = u"r7";
    view.Raise(IConfView::kOpenGroup);
    EXPECT_EQ(view.CallsOf("ShowTips"), Strings{"ShowTips 1"});
    // a failed binding: its tip, no retry
    Confs().confs[kId].chatRoomId.Empty();
    view.Raise(IConfView::kOpenGroup);
    BindChatRoomReply failed;
    failed.status = kConfTimeout;
    Confs().Answer(&failed);
    Advance(600);
    EXPECT_EQ(view.CallsOf("ShowTips"), (Strings{"ShowTips 1", "ShowTips 8"}));
    EXPECT_EQ(chats.size(), 1u);
}

TEST_F(ConfPresenterTest, TheMemberMenuOffersByRoleAndState) {
    struct Case {
        const char* name;
        bool manager;
        int line;
        ConfMember member;
        int mainVideo;
        std::vector<int> commands;
    };
    ConfMember bobMobile = Member(5, u"bob@kx.test", 3, 1);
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
        Directory().grant = c.manager;
        ConfInfo& conf = Conf(kId, {Member(1, u"carol@kx.test", 3), c.member});
        conf.chairman = u"none";
        RecordingConfView& view = Open(kId, c.line);
        if (c.mainVideo) {
            ConfStateEvent state;
            state.Id = kId;
            state.state = 22;
            state.mainVideoUser = c.mainVideo;
            Confs().ConfStateChanged.Emit(state);
        }
        CodeAndPath key{0, u"5"};
        view.Raise(IConfView::kMemberMenu, &key);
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
        ConfPresenter::CloseConf(kId);
    }
}

TEST_F(ConfPresenterTest, EachMenuCommandMakesItsRequest) {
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
    CodeAndPath own{181, u"9"};
    view.Raise(IConfView::kMenuCommand, &own);
    EXPECT_EQ(Calls().requests, Strings{"CallEnd"});
    EXPECT_EQ(Ops(Confs()), Strings{"ModifyMember 0 0 1399 809"});
    // an operation's failure tips: time-out 8, error reply 9, others nothing
    Confs().requests.clear();
    for (int status : {kConfTimeout, kConfErrorReply, kConfDisconnected}) {
        CodeAndPath mute{186, u"5"};
        view.Raise(IConfView::kMenuCommand, &mute);
        while (!Confs().requests.empty()) Confs().AnswerStatus(status);
    }
    EXPECT_EQ(view.CallsOf("ShowTips"), (Strings{"ShowTips 8", "ShowTips 9"}));
}

TEST_F(ConfPresenterTest, TheTitleIsCopiedWithoutAMember) {
    StartUi("EN");
    Conf(kId, {Member(3, kMe, 3)});
    RecordingConfView& view = Open();
    view.Raise(IConfView::kTitleMenu);
    ASSERT_EQ(view.menus.size(), 1u);
    EXPECT_TRUE(view.menus[0].memberKey.IsEmpty());
    ASSERT_EQ(view.menus[0].items.size(), 1u);
    EXPECT_EQ(view.menus[0].items[0].id, IConfView::kCmdCopyTitle);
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
    Calls().recordStatus = 1;
    int off = 0;
    view.Raise(IConfView::kRecord, &off);
    EXPECT_EQ(Calls().requests, (Strings{"StartCallRecordById 42", "StopCallRecordById 42"}));
    EXPECT_EQ(view.CallsOf("UpdateConfRecordStatus"), (Strings{"UpdateConfRecordStatus 1", "UpdateConfRecordStatus 1"}));
    EXPECT_EQ(view.CallsOf("ShowTips"), Strings{"ShowTips 8"});
    // ending: loading while the request runs; the window stays
    view.Raise(IConfView::kEndConfConfirmed);
    EXPECT_EQ(view.CallsOf("ShowLoading"), Strings{"ShowLoading 1"});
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
    EXPECT_EQ(Ops(Confs()), Strings{"ModifyMember 0 0 801 1391"});
    EXPECT_EQ(view.CallsOf("ShowCallMobileTips").size(), 1u);
    // the close event deletes the presenter
    view.Raise(IConfView::kClose);
    EXPECT_EQ(ConfPresenter::FindPresenter(kId), nullptr);
}

// ---- the main window's side

TEST_F(ConfPresenterTest, TheMainWindowOpensConferenceWindowsByCallEventCreationAndEnd) {
    RegisterView<ICallNotifyView, RecordingCallNotifyView>();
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
        const bool shown = status == 3 || status == 6 || status == 7 || status == 9 || status == 12;
        EXPECT_EQ(ConfPresenter::FindPresenter(u"50") != nullptr, shown) << status;
        ConfPresenter::CloseAll();
    }
    // the main window's parts open, refresh and show through the presenter
    MainWindows::Get().OpenConf(kId);
    ASSERT_NE(ConfPresenter::FindPresenter(kId), nullptr);
    RecordingConfView& view = *RecordingConfView::Made().back();
    MainWindows::Get().OpenConf(kId);
    MainWindows::Get().ShowConf(kId);
    EXPECT_EQ(view.CallsOf("ActiveWindow").size(), 1u);
    MainWindows::Get().RefreshConf(kId);
    Advance(110);
    EXPECT_EQ(view.CallsOf("InitConfInfo").size(), 1u);
    CallNotifyPresenter::CloseCallNotify(CallNotifyPresenter::kConfCall);
    RecordingCallNotifyView::DeleteMade();
}

}  // namespace
