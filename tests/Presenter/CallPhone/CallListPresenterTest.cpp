// The call detail window's presenter against a recording view (made through the view registry), the
// scripted call controller's history, the in-memory directory, personal contacts and public accounts, and
// the real timer service on the manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/Ctrl_/testing/ScriptedCallCtrl.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/CallPhone/CallListPresenter.h"
#include "Presenter/CallPhone/testing/RecordingCallListView.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/TimeHelper.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

using Strings = std::vector<std::string>;
// The user whose card SetUp fills in. It serves both as the UserId of his records and as the key
// of his window (mode 0).
constexpr const char16_t* kListBob = u"bob@kx.test";
// Window timers run 10 ms at the least (as on Windows): a 1 ms timer fires once that much went by.
constexpr int kListTimerMs = 10;

// Each test drives one or more windows through Open, events raised on the recording view and steps
// of the clock, then reads what the view, the call hook and the information hook recorded. Nothing
// reloads or closes by timer unless the test moves the clock.
class CallListPresenterTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_Call, ScriptedCallCtrl>();
        // Session() and Calls() dereference their module instances unchecked, so the scripted
        // modules are registered and loaded before anything below uses them.
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        RegisterView<ICallListiew, RecordingCallListView>();
        // The "mask" show mode makes the mobile a hidden number. The first test relies on it for
        // the row with asterisks and for the key that stands in for the number.
        Card(kListBob, {{u"name", u"", u"Bob"}, {u"englishName", u"", u"Bobby"}, {u"sipAccount", u"", u"8002"},
                    {u"mobile", u"", u"13900001111"}},
             {ShowMode(u"mobile", u"", u"mask")});
        Session().SignIn();
        // Logs "peer number". A call without a peer therefore starts with a blank, as in "
        // 555100".
        MainPresenter::SetCallForTesting([this](const CString& peer, const CString& number) {
            called.push_back(U(peer) + " " + U(number));
        });
        InfoPresenter::SetShowInfoForTesting([this](const CString& id, int kind) {
            infos.push_back(U(id) + " " + std::to_string(kind));
        });
    }
    void TearDown() override {
        // Both hooks capture this fixture, so they are taken out before it goes. The windows are
        // closed before DeleteMade frees the views they were shown in.
        MainPresenter::SetCallForTesting(nullptr);
        InfoPresenter::SetShowInfoForTesting(nullptr);
        CallListPresenter::CloseAll();
        ViewRegistry::Instance().Reset();
        RecordingCallListView::DeleteMade();
        ThemePresenter::DestroyInstance();
        CommonCallFixture::TearDown();
    }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    ScriptedCallCtrl& Calls() { return *ModuleSingleton<ScriptedCallCtrl>::s_instance; }
    // The newest view made. It changes with the next window, so a test that opens two keeps a
    // reference to the first. Views stay readable after their window closed, until DeleteMade.
    RecordingCallListView& View() { return *RecordingCallListView::Made().back(); }
    void Advance(int ms) {
        // Steps of 1 ms with the messages pumped after each let a timer started by another timer's
        // callback count from its real start, and let a test stop exactly 1 ms before a delay
        // ends.
        for (int done = 0; done < ms; done += 1) {
            clock.Advance(1);
            win32::PumpPendingMessages();
        }
    }
    // A record `age` seconds old.
    CallRecord& Add(const CString& userId, const CString& number, int type, int length, int age,
                    const CString& item = CString()) {
        CallRecord r;
        // Ids count up with the list: r1, r2 and so on.
        r.Id.Format(u"r%d", static_cast<int>(Calls().records.size()) + 1);
        r.UserId = userId;
        r.Number = number;
        r.Type = type;
        r.TimeLen = length;
        r.Item = item;
        // All ages are measured from the one `now` of the fixture, so a smaller age always means a
        // newer record.
        r.StartTime = now - age;
        Calls().records.push_back(r);
        return Calls().records.back();
    }
    // Opens the window and lets its first reload run.
    void OpenLoaded(const CString& key, int mode) {
        // Only a key without a window makes a new view. For an open key this would raise the page
        // load on whichever view was made last.
        CallListPresenter::Open(key, mode);
        View().Raise(ICallListiew::kPageLoaded);
        Advance(CallListPresenter::kReloadDelayMs);
    }

    win32::ManualTickSource clock;
    // Whole seconds, the unit of StartTime: the timestamp is divided by 1000000.
    std::int64_t now = TimeHelper::ToTimestamp(Poco::LocalDateTime()) / 1000000;
    Strings called, infos;
};

TEST_F(CallListPresenterTest, EveryRecordTypeGetsItsRowAndAHiddenMobileCallsTheRealNumber) {
    // 3723 s is 1 h, 2 min and 3 s, shown as "01:02:03". The ages rise from 10 to 60, so the rows
    // are expected in the order they are added here. Carol's record is the newest of all and must
    // still be left out of Bob's list.
    Add(kListBob, u"8002", 0, 3723, 10);
    Add(kListBob, u"8002", 1, 5, 20);
    Add(kListBob, u"13900001111", 2, 61, 30, u"mobile");
    Add(kListBob, u"8002", 3, 0, 40);
    Add(kListBob, u"8002", 4, 0, 50);
    Add(kListBob, u"8002", 5, 0, 60);
    Add(u"carol@kx.test", u"8003", 0, 9, 5);
    OpenLoaded(kListBob, 0);
    ASSERT_EQ(View().fills.size(), 1u);
    const CallDetailInfo& info = View().fills.back();
    // name and English name without a blank between them
    EXPECT_EQ(U(info.title), "Bob(Bobby)");
    // Has to stop the test on a mismatch, because the loop below indexes expected[] by the row
    // number.
    ASSERT_EQ(info.rows.size(), 6u);
    // Types 0 and 2 show their length as a clock time, type 1 shows the bare number, and types 3
    // to 5 show nothing. The mask has one asterisk for each of the mobile's 11 digits.
    struct Expected {
        int type;
        std::string duration;
        int lineKind;
        std::string mask;
    } expected[] = {{0, "01:02:03", 0, ""}, {1, "5", 0, ""}, {2, "00:01:01", 1, "***********"},
                    {3, "", 0, ""},         {4, "", 0, ""},  {5, "", 0, ""}};
    for (std::size_t i = 0; i < info.rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(info.rows[i].type, expected[i].type);
        EXPECT_EQ(U(info.rows[i].duration), expected[i].duration);
        EXPECT_EQ(info.rows[i].lineKind, expected[i].lineKind);
        EXPECT_EQ(U(info.rows[i].mask), expected[i].mask);
        EXPECT_FALSE(info.rows[i].time.IsEmpty());
    }
    // the hidden number never reaches the page: its row's key does, and calls the real number
    const CString hiddenKey = info.rows[2].number;
    // "1390000" is the start of the real mobile, so finding it in the key would mean the page had
    // been given the number.
    EXPECT_EQ(hiddenKey.Find(u"1390000"), -1);
    CString key = hiddenKey;
    View().Raise(ICallListiew::kCallNumber, &key);
    CString shown = u"8002";
    View().Raise(ICallListiew::kCallNumber, &shown);
    // An empty number places no call, which is why three raises leave two entries in `called`.
    CString empty;
    View().Raise(ICallListiew::kCallNumber, &empty);
    EXPECT_EQ(called, (Strings{"bob@kx.test 13900001111", "bob@kx.test 8002"}));
    View().Raise(ICallListiew::kShowInfo);
    EXPECT_EQ(infos, Strings{"bob@kx.test 0"});
}

TEST_F(CallListPresenterTest, ANumbersTitleIsItsPersonalContactElseTheNumber) {
    Contacts().contacts.push_back(LocalContact{u"1@localContcats", u"Front desk", u"", u"", u"555100"});
    // These records have no UserId, so a window in mode 1 finds its calls by number alone. The
    // title and the information window's id then come from the contact holding that number.
    Add(CString(), u"555100", 2, 12, 10);
    Add(CString(), u"555200", 1, 3, 20);
    OpenLoaded(u"555100", 1);
    // Kept because View() returns the second window's view once 555200 is open.
    RecordingCallListView& desk = View();
    ASSERT_EQ(desk.fills.size(), 1u);
    EXPECT_EQ(U(desk.fills[0].title), "Front desk");
    EXPECT_EQ(desk.fills[0].rows.at(0).lineKind, 1);
    EXPECT_FALSE(desk.fills[0].avatar.avatar.path.IsEmpty());
    desk.Raise(ICallListiew::kShowInfo);
    CString number = u"555100";
    desk.Raise(ICallListiew::kCallNumber, &number);
    EXPECT_EQ(called, Strings{" 555100"});
    EXPECT_EQ(infos, Strings{"1@localContcats 0"});

    OpenLoaded(u"555200", 1);
    EXPECT_EQ(U(View().fills.at(0).title), "555200");
    View().Raise(ICallListiew::kShowInfo);
    EXPECT_EQ(infos.size(), 1u);  // an unknown number has no information window
    // a second open of a key only brings its window forward
    CallListPresenter::Open(u"555100", 0);
    // The second open passed mode 0 where the first had 1, and still found the same window: the
    // key alone decides.
    EXPECT_EQ(RecordingCallListView::Made().size(), 2u);
    EXPECT_EQ(desk.CallsOf("Activate").size(), 1u);
}

TEST_F(CallListPresenterTest, ChangesInQuickSuccessionReloadOnceAndNoCallLeftClosesTheWindow) {
    Add(kListBob, u"8002", 0, 10, 10);
    OpenLoaded(kListBob, 0);
    RecordingCallListView& view = View();
    ASSERT_EQ(view.fills.size(), 1u);
    Add(kListBob, u"8002", 2, 20, 5);
    // Each change restarts the delay. The second comes 50 ms after the first, so after 99 ms more
    // the first is 149 ms old and still nothing was reloaded. One more millisecond completes 100
    // ms since the second change, and a single reload shows both records.
    Calls().RecordsChanged.Emit0();
    Advance(50);
    Calls().RecordsChanged.Emit0();
    Advance(99);
    EXPECT_EQ(view.fills.size(), 1u);
    Advance(1);
    ASSERT_EQ(view.fills.size(), 2u);
    EXPECT_EQ(view.fills.back().rows.size(), 2u);
    // a directory change reloads a user's window
    Org().VCardChanged.Emit(nullptr, Org().GetVCard(kListBob, false));
    Advance(CallListPresenter::kReloadDelayMs);
    EXPECT_EQ(view.fills.size(), 3u);

    // the last calls deleted: the reload shows the empty list, and the window closes right after it
    Calls().records.clear();
    Calls().RecordsChanged.Emit0();
    Advance(CallListPresenter::kReloadDelayMs);
    EXPECT_EQ(view.fills.back().rows.size(), 0u);
    // The window outlives the fill that emptied it. The close runs from a timer of its own, so it
    // needs the further kListTimerMs.
    EXPECT_NE(CallListPresenter::Find(kListBob), nullptr);
    Advance(kListTimerMs);
    EXPECT_EQ(CallListPresenter::Find(kListBob), nullptr);
    EXPECT_TRUE(view.closed);
}

TEST_F(CallListPresenterTest, OnlyCallsAmongTheNewest500AreListed) {
    // Carol's 500 records are 1 to 500 s old, which makes Bob's the 501st. The limit applies
    // before the filter by key; filtering first would have listed his call.
    Add(kListBob, u"8002", 0, 10, 100000);
    for (int i = 0; i < 500; ++i) Add(u"carol@kx.test", u"8003", 0, 10, i + 1);
    OpenLoaded(kListBob, 0);
    RecordingCallListView& view = View();
    ASSERT_EQ(view.fills.size(), 1u);
    EXPECT_TRUE(view.fills[0].rows.empty());
    // An empty first load closes the window in the same way as a list that became empty later.
    Advance(kListTimerMs);
    EXPECT_EQ(CallListPresenter::Find(kListBob), nullptr);
}

TEST_F(CallListPresenterTest, AChangedCardReloadsANumbersWindowOnlyWhenItIsThatNumbersAndLogoutCloses) {
    Add(CString(), u"555200", 1, 3, 20);
    OpenLoaded(u"555200", 1);
    RecordingCallListView& view = View();
    // Bob's card does not hold 555200, so the whole delay passes without a second fill.
    Org().VCardChanged.Emit(nullptr, Org().GetVCard(kListBob, false));
    Advance(CallListPresenter::kReloadDelayMs);
    EXPECT_EQ(view.fills.size(), 1u);
    view.Raise(ICallListiew::kClose);
    EXPECT_EQ(CallListPresenter::Find(u"555200"), nullptr);

    // The page's close freed the key, so this makes a new window and a new view.
    OpenLoaded(u"555200", 1);
    RecordingCallListView& again = View();
    // a reload pending when the window goes does nothing
    Calls().RecordsChanged.Emit0();
    // The sign-out comes before the reload delay has run, and closes the window at once. Advancing
    // past the delay then shows that the pending reload no longer reaches the view.
    Session().SignOut(3);
    EXPECT_EQ(CallListPresenter::Find(u"555200"), nullptr);
    Advance(CallListPresenter::kReloadDelayMs);
    EXPECT_EQ(again.fills.size(), 1u);
    EXPECT_TRUE(again.closed);
}

}  // namespace
