// The information presenter against recording info windows (made through the view registry), the
// in-memory directory and personal contacts, a scripted session and the real timer service: one card per
// id, the number and personal-contact cards, the member menu's calls, the theme and watermark at the
// window's creation, and the presenter's end after its window's.
#include "Presenter/Info/InfoPresenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Info/testing/RecordingInfoView.h"
#include "Presenter/Main/MainPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

constexpr const char16_t* kContact = u"2@localContcats";

class InfoPresenterTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        env.LoadModules<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        RegisterView<IInfoView, RecordingInfoView>();
        MainPresenter::SetCallForTesting([this](const CString& peer, const CString& number) {
            called.push_back(U(peer) + " " + U(number));
        });
        Contacts().contacts = {{u"1@localContcats", u"Ann", u"", u"", u"100"}, {kContact, u"Bo \"B\"", u"", u"", u"8002"}};
    }
    void TearDown() override {
        // the cards still open go with their presenters
        while (InfoPresenter* open = AnyOpen()) delete open;
        Settle();
        MainPresenter::SetCallForTesting(nullptr);
        ViewRegistry::Instance().Reset();
        RecordingInfoView::DeleteMade();
        ThemePresenter::DestroyInstance();
        CommonCallFixture::TearDown();
    }
    static InfoPresenter* AnyOpen() {
        for (const char16_t* id : {u"8002", kContact, u"1@localContcats", u"12345", u"bob@kx.test",
                                   u"room0001@xqconference.kx.test", u"canteen@dururodi.kx.test"})
            if (InfoPresenter* p = InfoPresenter::Find(id)) return p;
        return nullptr;
    }
    // Runs the timers due now (a presenter's end).
    static void Settle() { win32::RunLoopUntil([] { return false; }, 50); }
    RecordingInfoView& View(std::size_t i) { return *RecordingInfoView::Made().at(i); }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }

    std::vector<std::string> called;
};

TEST_F(InfoPresenterTest, OneCardPerIdBroughtForwardWhenAskedAgain) {
    InfoPresenter* first = InfoPresenter::ShowInfo(u"12345", 1);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(RecordingInfoView::Made().size(), 1u);
    // created, themed and given the watermark as the window reports it was made
    EXPECT_EQ(View(0).calls.at(0), "CreateView 0 100");
    EXPECT_EQ(View(0).CallsOf("SetTheme").size(), 1u);
    EXPECT_EQ(View(0).CallsOf("SetWatermarkText").size(), 1u);
    // the same id, as a number or not: the same window, to the front
    EXPECT_EQ(InfoPresenter::ShowInfo(u"12345", 0), first);
    EXPECT_EQ(InfoPresenter::ShowInfo(u"12345", 1), first);
    EXPECT_EQ(View(0).CallsOf("Activate"), (std::vector<std::string>{"Activate 1", "Activate 1"}));
    EXPECT_EQ(RecordingInfoView::Made().size(), 1u);
    // a person, a chat room and a public account each get their card, filled once the page loaded
    for (const char16_t* id : {u"bob@kx.test", u"room0001@xqconference.kx.test", u"canteen@dururodi.kx.test"}) {
        ASSERT_NE(InfoPresenter::ShowInfo(id, 0), nullptr) << U(CString(id));
        RecordingInfoView& view = *RecordingInfoView::Made().back();
        view.Raise(IInfoView::kPageLoaded);
        ASSERT_EQ(view.cards.size(), 1u);
    }
    ASSERT_EQ(RecordingInfoView::Made().size(), 4u);
    EXPECT_EQ(View(1).cards[0].kind, InfoCard::kPerson);
    EXPECT_EQ(View(2).cards[0].kind, InfoCard::kGroup);
    EXPECT_EQ(View(3).cards[0].kind, InfoCard::kPublicAccount);
}

TEST_F(InfoPresenterTest, NumberAndPersonalContactCardsFillOnLoadAndCallWhatThePageAsks) {
    InfoPresenter::ShowInfo(u"12345", 1);
    InfoPresenter::ShowInfo(kContact, 0);
    ASSERT_EQ(RecordingInfoView::Made().size(), 2u);
    EXPECT_TRUE(View(0).cards.empty());  // nothing before the page has loaded
    View(0).Raise(IInfoView::kPageLoaded);
    View(1).Raise(IInfoView::kPageLoaded);
    ASSERT_EQ(View(0).cards.size(), 1u);
    EXPECT_EQ(View(0).cards[0].kind, InfoCard::kNumber);
    EXPECT_EQ(U(View(0).cards[0].number.number), "12345");
    EXPECT_FALSE(View(0).cards[0].number.avatar.avatar.path.IsEmpty());
    ASSERT_EQ(View(1).cards.size(), 1u);
    const InfoCard& contact = View(1).cards[0];
    EXPECT_EQ(contact.kind, InfoCard::kLocalContact);
    EXPECT_EQ(U(contact.localContact.name), "Bo \"B\"");
    EXPECT_EQ(U(contact.localContact.number), "8002");
    EXPECT_TRUE(contact.person.name.IsEmpty() && contact.number.number.IsEmpty());  // other kinds' parts stay empty

    CString number = u"8002";
    View(1).Raise(IInfoView::kCallNumber, &number);
    View(1).Raise(IInfoView::kCallNumber);  // no argument: nothing
    EXPECT_EQ(called, std::vector<std::string>{" 8002"});
}

TEST_F(InfoPresenterTest, MemberMenuCallsActOnTheMemberAfterTheKeysLastColon) {
    Card(u"bob@kx.test", {{u"name", u"", u"Bob"}, {u"sipAccount", u"", u"8002"}, {u"mobile", u"", u"13900000002"}});
    InfoPresenter::ShowInfo(u"12345", 1);
    struct Case {
        int command;
        const char16_t* key;
        std::string call;
    } cases[] = {
        {1, u"room:x:bob@kx.test", "bob@kx.test 8002"},
        {2, u"a:b:c:bob@kx.test", "bob@kx.test 13900000002"},
        {1, u"bob@kx.test", "bob@kx.test 8002"},  // a key without ":" is the member
    };
    for (const Case& c : cases) {
        called.clear();
        MemberCommand command{c.command, c.key};
        View(0).Raise(IInfoView::kMemberCommand, &command);
        EXPECT_EQ(called, std::vector<std::string>{c.call}) << U(CString(c.key));
    }
}

TEST_F(InfoPresenterTest, ThePagesCloseAndLogoutCloseTheCardsAndTheirPresentersGoAfterwards) {
    InfoPresenter::ShowInfo(u"12345", 1);
    InfoPresenter::ShowInfo(kContact, 0);
    InfoPresenter::ShowInfo(u"1@localContcats", 0);
    // the close event: the window closes at once; the presenter and its card part (connected after it, and
    // still reached by this emission) go once it returned
    View(0).Raise(IInfoView::kClose);
    EXPECT_EQ(View(0).CallsOf("CloseView").size(), 1u);
    EXPECT_EQ(InfoPresenter::Find(u"12345"), nullptr);
    View(0).Raise(IInfoView::kPageLoaded);  // a window gone is no longer answered
    EXPECT_TRUE(View(0).cards.empty());
    // asked again before the old presenter went: a new window
    ASSERT_NE(InfoPresenter::ShowInfo(u"12345", 1), nullptr);
    EXPECT_EQ(RecordingInfoView::Made().size(), 4u);
    Settle();
    EXPECT_EQ(InfoPresenter::OpenCount(), 3u);

    Session().SignOut();
    for (std::size_t i : {1u, 2u, 3u}) EXPECT_EQ(View(i).CallsOf("CloseView").size(), 1u) << i;
    EXPECT_EQ(InfoPresenter::OpenCount(), 0u);
    Settle();
    // a card asked for afterwards is a new one
    ASSERT_NE(InfoPresenter::ShowInfo(kContact, 0), nullptr);
    EXPECT_EQ(RecordingInfoView::Made().size(), 5u);
}

TEST_F(InfoPresenterTest, WithARecorderInPlaceNothingOpens) {
    std::vector<std::string> shown;
    InfoPresenter::SetShowInfoForTesting([&](const CString& id, int isNumber) { shown.push_back(U(id) + " " + std::to_string(isNumber)); });
    EXPECT_EQ(InfoPresenter::ShowInfo(u"12345", 1), nullptr);
    InfoPresenter::SetShowInfoForTesting(nullptr);
    EXPECT_EQ(shown, std::vector<std::string>{"12345 1"});
    EXPECT_TRUE(RecordingInfoView::Made().empty());
}

}  // namespace
