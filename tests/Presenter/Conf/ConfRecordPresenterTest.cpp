// The conference records page's presenter against a recording view (made through the view registry), the
// scripted conference controller, the in-memory directory and personal contacts, a picker run in the
// window's place and the real timer service on the manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/Ctrl_/testing/ScriptedConfCtrl.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Conf/ConfRecordPresenter.h"
#include "Presenter/Conf/testing/RecordingConfRecordView.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Select/SelectPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

using Strings = std::vector<std::string>;
constexpr const char16_t* kRecordBob = u"bob@kx.test";
// Window timers run 10 ms at the least (as on Windows): a 1 ms timer fires once that much went by.
constexpr int kRecordTimerMs = 10;

// Turns the ids into std::string so that gtest compares them as plain lists and prints them
// readably when they differ.
Strings IdTexts(const std::vector<CString>& texts) {
    Strings out;
    for (const CString& t : texts) out.push_back(U(t));
    return out;
}

// Each test fills the scripted controller through Booked or Finished, opens a page, then reads
// what the presenter wrote to the recording view. Events go the other way through View().Raise.
// Timers move only through Advance, so a test can look at the state between an event and the
// delayed work it starts.
class ConfRecordPresenterTest : public CommonCallFixture {
protected:
    // The order matters: modules are registered before LoadModules creates them, and Session(),
    // Confs() and the contacts are usable only after that. The view type has to be in the registry
    // before the first page is opened.
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Conf, ScriptedConfCtrl>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        RegisterView<IConfRecordView, RecordingConfRecordView>();
        Card(kMe, {{u"name", u"", u"Me"}, {u"mobile", u"", u"13800000000"}});
        Card(kRecordBob, {{u"name", u"", u"Bob"}, {u"mobile", u"", u"13900001111"}, {u"sipAccount", u"", u"8002"}});
        // This contact shares the number 555100 with a participant of Booked and Finished, which
        // is how the pages come to show its id or its name.
        Contacts().contacts.push_back(LocalContact{u"1@localContcats", u"Front desk", u"", u"", u"555100"});
        Session().SignIn();
        // The picker is replaced by a function that copies what it needs out of the param during
        // the call, because the param belongs to the caller and may be gone once the call returns.
        SelectPresenter::SetRunForTesting([this](HWND, SelectParam& param) {
            pickers.push_back(&param);
            picked.push_back(param.selectedIds);
            if (auto* member = dynamic_cast<SelectMemberParam*>(&param)) {
                callNumbers = member->callNumbers;
                callTypes = member->memberCallTypes;
                maxCount = member->maxCount;
            }
            return 0;
        });
        InfoPresenter::SetShowInfoForTesting([this](const CString& id, int kind) {
            infos.push_back(U(id) + " " + std::to_string(kind));
        });
    }
    // Both hooks capture this fixture, so they are taken out before it goes. The pages are closed
    // before the registry is reset and the recorded views are deleted, so no open presenter is
    // left with a deleted view.
    void TearDown() override {
        SelectPresenter::SetRunForTesting(nullptr);
        InfoPresenter::SetShowInfoForTesting(nullptr);
        ConfRecordPresenter::CloseAll();
        ViewRegistry::Instance().Reset();
        RecordingConfRecordView::DeleteMade();
        ThemePresenter::DestroyInstance();
        CommonCallFixture::TearDown();
    }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    ScriptedConfCtrl& Confs() { return *ModuleSingleton<ScriptedConfCtrl>::s_instance; }
    // The view made last, so a page must have been opened already. Opening another id moves it on
    // to the new page; tests that need one page throughout keep a reference.
    RecordingConfRecordView& View() { return *RecordingConfRecordView::Made().back(); }
    // Goes forward one millisecond at a time and pumps messages after each, so a timer is handled
    // at the millisecond it falls due, and one started by a handler counts from there. One jump
    // would run them all late and together.
    void Advance(int ms) {
        for (int done = 0; done < ms; ++done) {
            clock.Advance(1);
            win32::PumpPendingMessages();
        }
    }
    static ConfMember Member(const CString& jid, const CString& callNumber, const CString& sip = CString(),
                             const CString& name = CString()) {
        ConfMember m;
        m.jid = jid;
        m.callNumber = callNumber;
        m.sipAccount = sip;
        m.name = name;
        return m;
    }
    // Has one participant for each way a name is found: the user, Bob by his jid, a bare number
    // that matches the personal contact, and a number with a SIP account. Storing by id means a
    // second call with the same id replaces the conference. It must run before the page opens, as
    // the page is filled from it.
    ConfInfo& Booked(const CString& id, const CString& wire) {
        ConfInfo conf;
        conf.Id = id;
        conf.subject = u"Planning";
        conf.conferenceId = u"4711";
        conf.confWireNumber = wire;
        conf.state = 1;
        conf.members = {Member(kMe, u"8001"), Member(kRecordBob, u"13900001111"), Member(CString(), u"555100", u"", u"Desk"),
                        Member(CString(), u"555300", u"9300", u"Guest")};
        return Confs().confs[id] = conf;
    }
    // Appends, so unlike Booked a repeated id would give a second record. The last two
    // participants carry no jid, only a number: 555100 belongs to the personal contact and 555300
    // to nobody known here.
    ConfRecord& Finished(const CString& id, int finishStatus, int seconds) {
        ConfRecord record;
        record.Id = id;
        record.subject = u"Review";
        record.finishStatus = finishStatus;
        record.durationSeconds = seconds;
        ConfRecordMember me{0, u"8001", u"8001", u"", kMe, u"13800000000", 0};
        ConfRecordMember bob{1, u"8002", u"13900001111", u"", kRecordBob, u"13900001111", 0};
        ConfRecordMember desk{2, u"", u"555100", u"", u"", u"", 0};
        ConfRecordMember outside{3, u"", u"555300", u"", u"", u"", 0};
        record.members = {me, bob, desk, outside};
        Confs().records.push_back(record);
        return Confs().records.back();
    }
    // The first fill comes with the page-loaded event, without any timer. The event goes to the
    // view made last, so this suits only the first opening of an id: opening it again makes no new
    // view.
    void OpenLoaded(const CString& id, int kind) {
        ConfRecordPresenter::Open(id, kind);
        View().Raise(IConfRecordView::kPageLoaded);
    }

    win32::ManualTickSource clock;
    // Tells only whether a picker ran. The pointers are not to be followed, since the params may
    // no longer exist.
    std::vector<SelectParam*> pickers;
    // One entry for each picker run, in order, whatever kind of param it had.
    std::vector<std::vector<CString>> picked;
    // This and the next two fields come from the latest picker whose param is a SelectMemberParam;
    // other pickers leave them as they were.
    std::vector<CString> callNumbers;
    std::map<CString, int> callTypes;
    int maxCount = 0;
    Strings infos;
};

TEST_F(ConfRecordPresenterTest, ABookedPageShowsItsNumberAndParticipants) {
    Booked(u"7", u"02160001");
    Booked(u"8", CString());
    OpenLoaded(u"7", 0);
    ASSERT_EQ(View().fills.size(), 1u);
    const ConfRecordPageInfo& page = View().fills[0];
    EXPECT_EQ(U(page.subject), "Planning");
    EXPECT_EQ(U(page.number), "02160001");
    EXPECT_EQ(U(page.password), "4711");
    EXPECT_EQ(page.admin, 1);
    ASSERT_EQ(page.members.size(), 4u);
    // the user on the soft phone, bob on his mobile; a personal contact's number with its id, a number
    // with a SIP account by its name, else the number
    EXPECT_EQ(U(page.members[0].id) + "|" + std::to_string(page.members[0].kind), "me@kx.test|1");
    EXPECT_EQ(U(page.members[1].name) + "|" + std::to_string(page.members[1].kind), "Bob|0");
    EXPECT_EQ(U(page.members[2].id) + "|" + U(page.members[2].name) + "|" + U(page.members[2].typeText), "1@localContcats|555100|555100");
    EXPECT_EQ(U(page.members[3].name) + "|" + std::to_string(page.members[3].kind), "Guest|2");

    // without a dial-in number neither number nor password
    OpenLoaded(u"8", 0);
    // OpenLoaded made a second view, so index 0 is the first fill of page 8, not that of page 7.
    EXPECT_TRUE(View().fills.at(0).number.IsEmpty());
    EXPECT_TRUE(View().fills.at(0).password.IsEmpty());
    // calling a booked conference again does nothing
    View().Raise(IConfRecordView::kCallAgain);
    Advance(5);
    EXPECT_TRUE(pickers.empty());
    // an id the controller no longer knows leaves the page unfilled
    Confs().confs.erase(u"8");
    ConfRecordPresenter::Open(u"8", 0);
    Advance(ConfRecordPresenter::kRefreshDelayMs);
    EXPECT_EQ(View().fills.size(), 1u);
    // The page was already open, so the second Open brought its window to the front even though
    // the conference is gone. The first Open does not count here, hence exactly one call.
    EXPECT_EQ(View().CallsOf("ActiveWindow").size(), 1u);
}

TEST_F(ConfRecordPresenterTest, AFinishedPageTellsHowItEndedAndCallsAgainWithItsParticipants) {
    Finished(u"5_100", 0, 0);
    Finished(u"5_200", 11, 10);
    // 3723 seconds are 1 hour (3600), 2 minutes (120) and 3 seconds.
    Finished(u"5_300", 1, 3723);
    // Three ids give three views in the order of the loop, which is what made[0] to made[2] rely
    // on.
    for (const char16_t* id : {u"5_100", u"5_200", u"5_300"}) OpenLoaded(id, 1);
    const auto& made = RecordingConfRecordView::Made();
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0]->fills.at(0).cancelled, 1);
    EXPECT_EQ(made[1]->fills.at(0).cancelled, 0);
    EXPECT_EQ(made[1]->fills.at(0).licenceExceeded, 1);
    const ConfRecordPageInfo& page = made[2]->fills.at(0);
    // Packs three fields into one number so that one check covers them: 1 * 10000 + 2 * 100 + 3 =
    // 10203.
    EXPECT_EQ(page.hours * 10000 + page.minutes * 100 + page.seconds, 10203);
    EXPECT_EQ(page.admin, 1);  // the user first among the participants
    // A finished page shows the contact's name for 555100, while a booked page shows the number
    // itself.
    EXPECT_EQ(U(page.members[2].name), "Front desk");
    EXPECT_EQ(U(page.members[3].name), "555300");
    EXPECT_TRUE(page.members[3].id.IsEmpty());

    made[2]->Raise(IConfRecordView::kCallAgain);
    EXPECT_TRUE(pickers.empty());  // from a timer
    Advance(kRecordTimerMs);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(IdTexts(picked[0]), (Strings{"me@kx.test", "bob@kx.test"}));
    // Participants without a jid are handed over as numbers. That includes 555100, although the
    // page found a contact for it.
    EXPECT_EQ(IdTexts(callNumbers), (Strings{"555100", "555300"}));
    // These values are not numbered like the kind on the page: in the booked test the user has
    // kind 1 and Bob kind 0, here it is the other way round.
    EXPECT_EQ(callTypes, (std::map<CString, int>{{kMe, 0}, {kRecordBob, 1}}));
    EXPECT_EQ(maxCount, 60);
    // Raise takes the address of its argument, so the value has to be a named variable that lives
    // through the call.
    CString head = kRecordBob;
    made[2]->Raise(IConfRecordView::kShowMember, &head);
    CString number = u"1@localContcats";
    made[2]->Raise(IConfRecordView::kShowNumber, &number);
    EXPECT_EQ(infos, (Strings{"bob@kx.test 0", "1@localContcats 1"}));
}

TEST_F(ConfRecordPresenterTest, TheGroupPickerGetsTheChosenIdsWithoutEmptyParts) {
    Finished(u"5_300", 1, 3723);
    OpenLoaded(u"5_300", 1);
    std::vector<CString> ids{u"a", u"", u"b", u"c"};
    View().Raise(IConfRecordView::kCreateGroup, &ids);
    Advance(kRecordTimerMs);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(IdTexts(picked[0]), (Strings{"a", "b", "c"}));
    // the next group picker starts afresh
    std::vector<CString> one{u"d"};
    View().Raise(IConfRecordView::kCreateGroup, &one);
    Advance(kRecordTimerMs);
    EXPECT_EQ(IdTexts(picked.at(1)), (Strings{"d"}));
}

TEST_F(ConfRecordPresenterTest, CardChangesAndASecondOpenRefreshOnceAfter100Ms) {
    Booked(u"7", u"02160001");
    OpenLoaded(u"7", 0);
    RecordingConfRecordView& view = View();
    // The signals come at 0, 20 and 40 ms and the second Open at 60 ms, all within one delay of
    // 100 ms. Were each to refresh on its own there would be five fills; two means the first fill
    // and one shared refresh.
    for (int i = 0; i < 3; ++i) {
        Org().VCardChanged.Emit(nullptr, Org().GetVCard(kRecordBob, false));
        Advance(20);
    }
    ConfRecordPresenter::Open(u"7", 0);
    Advance(ConfRecordPresenter::kRefreshDelayMs);
    EXPECT_EQ(view.fills.size(), 2u);
    EXPECT_EQ(RecordingConfRecordView::Made().size(), 1u);
    // a card of nobody on the page changes nothing
    Card(u"carol@kx.test", {{u"name", u"", u"Carol"}});
    Org().VCardChanged.Emit(nullptr, Org().GetVCard(u"carol@kx.test", false));
    Advance(ConfRecordPresenter::kRefreshDelayMs);
    EXPECT_EQ(view.fills.size(), 2u);
    // closed while a refresh waits: the refresh does nothing
    Org().VCardChanged.Emit(nullptr, Org().GetVCard(kRecordBob, false));
    view.Raise(IConfRecordView::kClose);
    // Closing drops the presenter at once, while its refresh is still pending. The time that
    // passes next must therefore not reach a presenter that no longer exists.
    EXPECT_EQ(ConfRecordPresenter::Find(u"7"), nullptr);
    Advance(ConfRecordPresenter::kRefreshDelayMs);
    EXPECT_EQ(view.fills.size(), 2u);
    EXPECT_TRUE(view.closed);
}

TEST_F(ConfRecordPresenterTest, ACancelShowsItsFailureOrClosesThePage) {
    Booked(u"7", u"02160001");
    OpenLoaded(u"7", 0);
    RecordingConfRecordView& view = View();
    // Status of the answer and the complete list of view calls it leads to. Loading is shown on
    // the request and hidden on the answer in each case; 1 and 4 choose different tips, and 2
    // shows none.
    const struct {
        int status;
        Strings calls;
    } cases[] = {
        {1, {"ShowLoading 1", "ShowLoading 0", "ShowTips 0"}},
        {4, {"ShowLoading 1", "ShowLoading 0", "ShowTips 1"}},
        {2, {"ShowLoading 1", "ShowLoading 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        view.calls.clear();
        view.Raise(IConfRecordView::kCancelBooked);
        // Exactly one request in each round shows that the previous answer removed its own, and
        // that the page lets the user try again after a failure.
        ASSERT_EQ(Confs().requests.size(), 1u);
        EXPECT_EQ(U(Confs().requests.front().op) + " " + U(Confs().requests.front().id), "DelConf 7");
        Confs().AnswerStatus(c.status);
        EXPECT_EQ(view.calls, c.calls);
    }
    view.Raise(IConfRecordView::kCancelBooked);
    Confs().AnswerStatus(0);
    // On success the page is not closed inside the answer but from a timer, so the presenter is
    // still found here and is gone once the shortest timer has run.
    EXPECT_NE(ConfRecordPresenter::Find(u"7"), nullptr);
    Advance(kRecordTimerMs);
    EXPECT_EQ(ConfRecordPresenter::Find(u"7"), nullptr);
    EXPECT_TRUE(view.closed);

    // logout closes the pages
    Booked(u"9", CString());
    OpenLoaded(u"9", 0);
    // No time passes before the check: logging out closes the page directly, unlike a successful
    // cancel.
    Session().SignOut(3);
    EXPECT_EQ(ConfRecordPresenter::Find(u"9"), nullptr);
}

}  // namespace
