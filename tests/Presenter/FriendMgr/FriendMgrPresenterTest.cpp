// The friends manager's presenter against a recording window (made through the view registry), the
// listed friends, a scripted external service and session and the in-memory directory: which requests
// are listed, accept, the search with its toasts, the person found asked only on add, refreshes of single
// entries, and the one window.
#include "Presenter/FriendMgr/FriendMgrPresenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/Ctrl_/testing/ScriptedExternalService.h"
#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ListedFriends.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/FriendMgr/testing/RecordingFriendMgrView.h"
#include "Presenter/Info/InfoPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/TimeHelper.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

// Opens the manager against scripted modules. A test raises window events through View(), lets the
// services answer when it chooses, and reads back what the window was told.
class FriendMgrPresenterTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<ICtrl_BFriend, ListedFriends>();
        RegisterModuleOf<ICtrl_ExternalService, ScriptedExternalService>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        // The user's own address. The search compares the person found with it, which is the
        // "ShowToast 0" case below.
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        RegisterView<IFriendMgrView, RecordingFriendMgrView>();
        // Replaces the person's info window with a list of ids. The function holds this fixture,
        // so TearDown has to take it out again.
        InfoPresenter::SetShowInfoForTesting([this](const CString& id, int) { shown.push_back(U(id)); });
        // Only bob and carol have cards. Anyone else, such as dan, is listed under the text for an
        // unknown user.
        Card(u"bob@kx.test", {{u"name", u"", u"Bob"}});
        Card(u"carol@kx.test", {{u"name", u"", u"Carol"}});
        Session().SignIn();
    }
    void TearDown() override {
        // Null when the test already ended the presenter, which delete accepts.
        delete FriendMgrPresenter::Instance();
        InfoPresenter::SetShowInfoForTesting(nullptr);
        ViewRegistry::Instance().Reset();
        // Recorded windows stay readable after CloseView, so they are deleted here and not by the
        // presenter.
        RecordingFriendMgrView::DeleteMade();
        ThemePresenter::DestroyInstance();
        CommonCallFixture::TearDown();
    }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    ListedFriends& Friends() { return *ModuleSingleton<ListedFriends>::s_instance; }
    ScriptedExternalService& Services() { return *ModuleSingleton<ScriptedExternalService>::s_instance; }
    // The newest window made. There is none before the first ShowFriendMgr, so this must not be
    // called earlier.
    RecordingFriendMgrView& View() { return *RecordingFriendMgrView::Made().back(); }
    // Gives the last matching line, or an empty string if there was none, so a missing call fails
    // the comparison instead of the test reading past the end.
    std::string Last(const std::string& prefix) {
        auto calls = View().CallsOf(prefix);
        return calls.empty() ? std::string() : calls.back();
    }
    static BFrdRecord Request(const CString& id, int state, int minute) {
        BFrdRecord r;
        r.Id = r.Peer = id;
        r.State = state;
        // Microseconds, computed in 64 bits because the first constant is a long long. Minute 5
        // gives second 1'800'000'300, so a larger minute is a newer request.
        r.Time = TimeHelper::ToTime((1'800'000'000LL + minute * 60) * 1'000'000);
        return r;
    }
    void Search(const CString& text) {
        // The event takes a pointer to a changeable text. The copy lives until Raise returns.
        CString t = text;
        View().Raise(IFriendMgrView::kSearch, &t);
    }
    // A successful answer by default. An empty id stands for nobody found, and a status other than
    // active for an account that must not be offered.
    static AuthKeyUserResult User(const CString& id, const CString& status = u"active") {
        AuthKeyUserResult r;
        r.Status = 0;
        r.UserId = id;
        r.Name = u"Carol";
        r.UserStatus = status;
        return r;
    }

    std::vector<std::string> shown;
};

TEST_F(FriendMgrPresenterTest, WaitingAcceptedAndRefusedRequestsAreListedNewestFirst) {
    // States 2, 3 and 7 are listed, 1 and 4 are not. By minute the order would be carol 9, eve 8,
    // fay 7, bob 5, dan 1; without eve and fay it is carol, bob, dan.
    Friends().records = {Request(u"bob@kx.test", 2, 5), Request(u"carol@kx.test", 3, 9), Request(u"dan@kx.test", 7, 1),
                         Request(u"eve@kx.test", 1, 8), Request(u"fay@kx.test", 4, 7)};
    FriendMgrPresenter::ShowFriendMgr(0);
    EXPECT_EQ(Friends().allRead, 1);
    EXPECT_EQ(View().calls.at(0), "CreateView 0 100");
    EXPECT_EQ(Last("SetFriendIds"), "SetFriendIds carol@kx.test bob@kx.test dan@kx.test");
    // The last number is what the window shows for the state: 3 becomes 1 (accepted), 2 becomes 0
    // (waiting) and 7 becomes 2 (refused).
    EXPECT_EQ(Last("UpdateFriends"), "UpdateFriends carol@kx.test:Carol:1 bob@kx.test:Bob:0 dan@kx.test:未知用户:2");
    EXPECT_FALSE(View().items[0].avatar.avatar.path.IsEmpty());
    EXPECT_FALSE(View().items[0].description.IsEmpty());
    EXPECT_EQ(Last("SelectPage"), "SelectPage 0");
    // asked again on the search page: the same window, to the front, not marked read again
    FriendMgrPresenter::ShowFriendMgr(1);
    EXPECT_EQ(RecordingFriendMgrView::Made().size(), 1u);
    EXPECT_EQ(Friends().allRead, 1);
    EXPECT_EQ(View().CallsOf("ActivateWindow").size(), 1u);
    EXPECT_EQ(Last("SelectPage"), "SelectPage 1");
}

TEST_F(FriendMgrPresenterTest, AcceptGoesToTheRequestsSenderAndTheListFollowsTheController) {
    Friends().records = {Request(u"bob@kx.test", 2, 5)};
    FriendMgrPresenter::ShowFriendMgr(0);
    CString bob = u"bob@kx.test", nobody = u"zed@kx.test";
    View().Raise(IFriendMgrView::kAccept, &bob);
    View().Raise(IFriendMgrView::kAccept, &nobody);  // no such request: only logged
    EXPECT_EQ(Friends().accepted, std::vector<CString>{u"bob@kx.test"});
    Friends().records = {Request(u"bob@kx.test", 3, 6)};
    // The signal carries no record, so the presenter has to read the list from the controller
    // again to find bob's new state.
    Friends().RecordsChanged.Emit2(ICtrl_BFriend::kFromPush, nullptr);
    EXPECT_EQ(Last("UpdateFriends"), "UpdateFriends bob@kx.test:Bob:1");
    View().Raise(IFriendMgrView::kClicked, &bob);
    EXPECT_EQ(shown, std::vector<std::string>{"bob@kx.test"});
    // a new name or picture redraws only its entry
    VCard renamed;
    renamed.Id = u"bob@kx.test";
    renamed.AddAttr(u"name", u"", u"Robert");
    // The new name travels in the emitted card itself; the test does not store it through Card()
    // first.
    Org().VCardChanged.Emit2(&renamed, nullptr);
    EXPECT_EQ(Last("UpdateFriends"), "UpdateFriends bob@kx.test:Robert:1");
    // Counted first, so that carol, who has no request here, can be shown to cause no redraw and
    // bob exactly one.
    const std::size_t updates = View().CallsOf("UpdateFriends").size();
    Avatars().AvatarChanged.Emit(CString(u"carol@kx.test"));
    EXPECT_EQ(View().CallsOf("UpdateFriends").size(), updates);
    Avatars().AvatarChanged.Emit(CString(u"bob@kx.test"));
    EXPECT_EQ(View().CallsOf("UpdateFriends").size(), updates + 1);
}

TEST_F(FriendMgrPresenterTest, TheSearchShowsThePersonAndAsksOnlyWhenTheUserAdds) {
    Friends().friends = {u"bob@kx.test"};
    FriendMgrPresenter::ShowFriendMgr(1);
    // In order: an answer left at its defaults, nobody found, an inactive account, the user's own,
    // an existing friend, and a person who can be added. The last must stay last, because the add
    // below relies on carol being the person found.
    struct Case {
        AuthKeyUserResult answer;
        std::string shows;
    } cases[] = {
        {AuthKeyUserResult{}, "ShowToast 1"},
        {User(CString()), "ShowSearchResult key 0"},
        {User(u"carol@kx.test", u"inactive"), "ShowSearchResult key 0"},
        {User(kMe), "ShowToast 0"},
        {User(u"bob@kx.test"), "ShowToast 2"},
        {User(u"carol@kx.test"), "ShowFoundUser carol@kx.test Carol key"},
    };
    for (const Case& c : cases) {
        Search(u"key");
        Services().AnswerUser(c.answer);
        EXPECT_EQ(View().calls.back(), c.shows);
    }
    EXPECT_TRUE(Friends().applied.empty());
    CString carol = u"carol@kx.test", bob = u"bob@kx.test";
    View().Raise(IFriendMgrView::kAdd, &bob);  // not the person found
    // Only the person on display can be added, even though bob is a known address.
    EXPECT_TRUE(Friends().applied.empty());
    View().Raise(IFriendMgrView::kAdd, &carol);
    // The second click comes while the first request is unanswered and must not send another.
    View().Raise(IFriendMgrView::kAdd, &carol);  // once
    ASSERT_EQ(Friends().applied.size(), 1u);
    EXPECT_EQ(Friends().applied[0], std::vector<CString>{u"carol@kx.test"});
    Friends().AnswerApply(0);
    EXPECT_EQ(View().calls.back(), "ShowSearchResult key 1");
    // an empty text searches nothing; an older search's answer is dropped
    Search(CString());
    // The six cases and nothing more: the empty text never reached the service.
    EXPECT_EQ(Services().keys.size(), std::size(cases));
    Search(u"one");
    Search(u"two");
    // Answers go to the oldest open search. This one belongs to "one", which "two" has replaced,
    // so the display stays as it was.
    Services().AnswerUser(User(u"carol@kx.test"));
    EXPECT_EQ(View().calls.back(), "ShowSearchResult key 1");
    Services().AnswerUser(User(u"carol@kx.test"));
    EXPECT_EQ(View().calls.back(), "ShowFoundUser carol@kx.test Carol two");
}

TEST_F(FriendMgrPresenterTest, TheWindowsCloseAndLogoutEndThePresenter) {
    FriendMgrPresenter::ShowFriendMgr(0);
    View().Raise(IFriendMgrView::kClose);
    EXPECT_EQ(FriendMgrPresenter::Instance(), nullptr);
    // The presenter is gone, yet the recorded window can still be read.
    EXPECT_EQ(View().CallsOf("CloseView").size(), 1u);
    FriendMgrPresenter::ShowFriendMgr(1);
    ASSERT_EQ(RecordingFriendMgrView::Made().size(), 2u);
    // Left unanswered on purpose, so that the logout happens with a search under way.
    Search(u"carol");
    Session().SignOut();
    EXPECT_EQ(FriendMgrPresenter::Instance(), nullptr);
    EXPECT_EQ(View().CallsOf("CloseView").size(), 1u);
    // Taken after the logout, so the late answer below must add no call to the closed window.
    const std::size_t calls = View().calls.size();
    Services().AnswerUser(User(u"carol@kx.test"));  // answers after the end touch nothing
    EXPECT_EQ(View().calls.size(), calls);
}

}  // namespace
