// The multi-party video presenter against recording video windows (made through the view registry) and
// the scripted session: one window per conference id, the window's requests turned into the conference
// presenter's entries (recorded here), and the windows closed at logout.
#include "Presenter/Conf/MultiVideoPresenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Conf/testing/RecordingRemoteVideoView.h"
#include "Presenter/Set/ThemePresenter.h"
#include "base/StringHelper.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

using Strings = std::vector<std::string>;

// The view records what the presenter asks of its window, and requests records what the presenter
// passes on to the conference side. A test raises a window event on the view and compares both
// lists.
class MultiVideoPresenterTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        RegisterView<IRemoteVideoView, RecordingRemoteVideoView>();
        Session().SignIn();
        // the conference presenter's entries, as it installs them
        MultiVideoPresenter::SetConfRequests({
            [this](const CString& id, int key) { requests.push_back("share " + Utf8(id) + " " + std::to_string(key)); },
            [this](const CString& id, int key) { requests.push_back("member " + Utf8(id) + " " + std::to_string(key)); },
            [this](const CString& id) { requests.push_back("local " + Utf8(id)); },
            [this](const CString& id) { requests.push_back("to conference " + Utf8(id)); },
        });
    }
    // The presenters and the request entries outlive a single test, so both are cleared here. The
    // entries capture this fixture and must not stay behind. Presenters are erased before the
    // registry is reset and the recorded views are deleted, while their views still exist.
    void TearDown() override {
        MultiVideoPresenter::EraseAll();
        MultiVideoPresenter::SetConfRequests({});
        ViewRegistry::Instance().Reset();
        RecordingRemoteVideoView::DeleteMade();
        ThemePresenter::DestroyInstance();
        CommonCallFixture::TearDown();
    }

    static std::string Utf8(const CString& text) { return StringHelper::CStringToUtf8(text); }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    // The cast holds because SetUp registers RecordingRemoteVideoView as the one maker of this
    // interface. The view stays readable after its presenter is erased, since DeleteMade in
    // TearDown is what removes it; p itself must still exist for this call.
    static RecordingRemoteVideoView& View(MultiVideoPresenter* p) { return *static_cast<RecordingRemoteVideoView*>(p->GetView()); }

    // One line of text for each request, in the order of arrival: the kind, the conference id and,
    // where there is one, the key.
    Strings requests;
};

TEST_F(MultiVideoPresenterTest, OneHiddenWindowPerConferenceUntilErased) {
    MultiVideoPresenter* first = MultiVideoPresenter::GetOrCreate(u"101");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(MultiVideoPresenter::GetOrCreate(u"101"), first);
    EXPECT_EQ(MultiVideoPresenter::Find(u"101"), first);
    ASSERT_EQ(RecordingRemoteVideoView::Made().size(), 1u) << "one window";
    RecordingRemoteVideoView& view = View(first);
    EXPECT_EQ(view.CallsOf("CreateView"), Strings{"CreateView 0 100"});
    EXPECT_FALSE(view.CallsOf("SetTheme").empty()) << "themed once ready";
    EXPECT_EQ(view.keys, std::vector<int>{}) << "nothing shown: the window stays hidden";

    // Ids are compared as they stand: another id is another window.
    MultiVideoPresenter* other = MultiVideoPresenter::GetOrCreate(u"1010");
    EXPECT_NE(other, first);
    EXPECT_EQ(MultiVideoPresenter::Count(), 2u);

    MultiVideoPresenter::Erase(u"102");  // absent: nothing
    EXPECT_EQ(MultiVideoPresenter::Find(u"102"), nullptr);
    EXPECT_EQ(MultiVideoPresenter::Count(), 2u);
    EXPECT_TRUE(view.CallsOf("CloseView").empty());

    MultiVideoPresenter::Erase(u"101");
    EXPECT_EQ(MultiVideoPresenter::Find(u"101"), nullptr);
    EXPECT_EQ(view.CallsOf("CloseView"), Strings{"CloseView"});
    // Erasing one id leaves the other presenter in place, at the same address.
    EXPECT_EQ(MultiVideoPresenter::Find(u"1010"), other);
}

TEST_F(MultiVideoPresenterTest, TheWindowsRequestsReachTheConferencePresenterOfItsIdInListOrder) {
    MultiVideoPresenter* p = MultiVideoPresenter::GetOrCreate(u"101");
    RecordingRemoteVideoView& view = View(p);
    const HWND stream = reinterpret_cast<HWND>(0x31);
    view.ShowMemberVideo(7101, 1, stream, 0, u"Bob");
    view.ShowMemberVideo(7102, 1, stream, 0, u"Carol");
    view.ShowShareVideo(7103, 1, stream, u"Carol", IRemoteVideoView::kSharedScreen);

    // Closing the window: its members' videos, then the shared screen (as the window raises them).
    view.RaiseKeys(IRemoteVideoView::kCloseMembers, {7101, 7102});
    view.RaiseKeys(IRemoteVideoView::kCloseShares, {7103});
    // A list of keys becomes one request per key, in list order, each with the conference id of
    // the window that raised it.
    EXPECT_EQ(requests, (Strings{"member 101 7101", "member 101 7102", "share 101 7103"}));
    EXPECT_TRUE(view.CallsOf("CloseView").empty()) << "the window stays until the streams are removed";
    EXPECT_EQ(MultiVideoPresenter::Find(u"101"), p);
    // Passing the requests on does not take the videos off the window: the three keys remain until
    // somebody removes the streams.
    EXPECT_EQ(view.keys, (std::vector<int>{7101, 7102, 7103}));

    requests.clear();
    view.RaiseNoKeys(IRemoteVideoView::kCloseLocal);
    view.RaiseNoKeys(IRemoteVideoView::kSeparateShare);
    view.RaiseNoKeys(IRemoteVideoView::kCloseMembers);  // no list: nothing to close
    // An event number that leads to no request; the two lines expected below come from the first
    // two events alone.
    view.RaiseNoKeys(99);
    EXPECT_EQ(requests, (Strings{"local 101", "to conference 101"}));

    // Without the conference presenter's entries the requests go nowhere.
    MultiVideoPresenter::SetConfRequests({});
    view.RaiseKeys(IRemoteVideoView::kCloseMembers, {7101});
    view.RaiseNoKeys(IRemoteVideoView::kCloseLocal);
    // Still the two requests from before: with the entries cleared, neither the key nor the local
    // request is recorded, and raising them does no harm.
    EXPECT_EQ(requests.size(), 2u);
}

// The first key's answer erases the presenter while the list is still being worked through, and
// the second key arrives all the same. So the loop must not rely on the presenter's own members
// after a call: the keys, the id and the entry to call all have to outlast it.
TEST_F(MultiVideoPresenterTest, ARequestThatErasesThePresenterEndsTheList) {
    // The conference presenter may drop the window while it answers (its last stream closed).
    MultiVideoPresenter::SetConfRequests({nullptr,
                                          [this](const CString& id, int key) {
                                              requests.push_back("member " + std::to_string(key));
                                              // Runs twice. For 7101 it removes the presenter and
                                              // closes the window; for 7102 the id is already
                                              // absent and nothing happens, which is why CloseView
                                              // is recorded once.
                                              MultiVideoPresenter::Erase(id);
                                          },
                                          nullptr, nullptr});
    RecordingRemoteVideoView& view = View(MultiVideoPresenter::GetOrCreate(u"101"));
    view.RaiseKeys(IRemoteVideoView::kCloseMembers, {7101, 7102});
    EXPECT_EQ(requests, (Strings{"member 7101", "member 7102"}));
    EXPECT_EQ(MultiVideoPresenter::Count(), 0u);
    EXPECT_EQ(view.CallsOf("CloseView"), Strings{"CloseView"});
}

TEST_F(MultiVideoPresenterTest, LogoutClosesEveryWindowAndALaterOneIsNew) {
    // References to the views rather than the presenters are kept, because the presenters are gone
    // after the logout and the recorded calls are still to be read.
    RecordingRemoteVideoView& a = View(MultiVideoPresenter::GetOrCreate(u"101"));
    RecordingRemoteVideoView& b = View(MultiVideoPresenter::GetOrCreate(u"102"));
    Session().SignOut();
    EXPECT_EQ(MultiVideoPresenter::Count(), 0u);
    EXPECT_EQ(a.CallsOf("CloseView"), Strings{"CloseView"});
    EXPECT_EQ(b.CallsOf("CloseView"), Strings{"CloseView"});

    Session().SignIn();
    MultiVideoPresenter* again = MultiVideoPresenter::GetOrCreate(u"101");
    ASSERT_NE(again, nullptr);
    // The views of the two closed windows are still listed, so the third is the one made after
    // signing in again. The same id does not bring back the old window.
    EXPECT_EQ(RecordingRemoteVideoView::Made().size(), 3u) << "a new window";
    EXPECT_EQ(&View(again), RecordingRemoteVideoView::Made().back());
    EXPECT_TRUE(View(again).CallsOf("CloseView").empty());
    // Logging out a second time checks that a presenter made after the first logout is tied to the
    // session as well, not just those of the first sign-in.
    Session().SignOut();
    EXPECT_EQ(MultiVideoPresenter::Count(), 0u) << "the new one follows the session too";
}

}  // namespace
