// The secondary windows of my files, the public-account search, the customer-service search, the user
// card and the friends manager, headless (their pages in the headless browser): the page events each
// turns into its codes (and those it drops), the page calls with the texts escaped, the menus' texts, the
// user card's place beside its anchor, and the friends manager's search field.
#include <gtest/gtest.h>

#include <json/json.h>

#include <fstream>
#include <string>
#include <vector>

#include "Module/Service/Data_UserSession.h"
#include "View/Browser/SCefWebView.h"
#include "View/CustomerService/SupportSearchDlg.h"
#include "View/FriendMgrView/FriendMgrView.h"
#include "View/MyFile/MyFileDlg.h"
#include "View/SearchSubscribe/SearchSubscribeDlg.h"
#include "View/UICommon/ImageCache.h"
#include "View/UserInfo/UserInfoDlg.h"
#include "common/Utility/JsonHelper.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/SEdit.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/support/GifBytes.h"

namespace SOUI {
namespace {

// The cast is unchecked: it holds because this fixture runs with the headless browser, and `web`
// must already have its browser, so call it after `CreateView`.
cef::HeadlessBrowser& PageOf(SCefWebView* web) { return *static_cast<cef::HeadlessBrowser*>(web->GetBrowserForTesting()); }

// Picks the scripts out of the page's log by their prefix, which is 18 characters long with its
// space: "ExecuteJavaScript f()" gives "f()". The log is emptied as well, so a second call returns
// what ran since the first.
std::vector<std::u16string> Scripts(cef::HeadlessBrowser& page) {
    std::vector<std::u16string> out;
    for (const auto& op : page.Operations())
        if (op.rfind(u"ExecuteJavaScript ", 0) == 0) out.push_back(op.substr(18));
    page.ClearOperations();
    return out;
}

// Fixture for the tests without a screen. `Record` and `RecordService` write each signal as one
// line of text into `seen`, so a test compares codes, arguments and order in one go.
class SecondaryWindowsTest : public MainViewFixture {
public:
    void SetUp() override {
        // the file list's times read the server's clock of the session
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        StartUi(nullptr, "EN");
    }
    // Closes what `Make` collected and lets due timers run before the base fixture takes the UI
    // down.
    void TearDown() override {
        for (IView* view : opened) view->CloseView();
        LoopUntilDueTimersRan();
        MainViewFixture::TearDown();
    }
    // Makes the window object and notes it for closing in `TearDown`; the test itself connects the
    // signals and calls `CreateView`, in that order where it wants the early events.
    template <class Window>
    Window* Make() {
        auto* window = new Window;
        opened.push_back(window);
        return window;
    }
    // Writes the code and then its argument, for example "2 2 0" for a period choice with value 2
    // and `received` 0, or "3 carol" for a text. The argument's real type follows from the code
    // and the window, and the windows' codes overlap, so `lastWasMyFile` decides which reading
    // applies.
    void Record(int code, void* argument) {
        std::string text = std::to_string(code);
        // A null argument leaves the bare code. This test stands first because the branches below
        // dereference the pointer.
        if (!argument) {
        } else if (code >= IMyFileView::kPeriod && code <= IMyFileView::kNextPage && lastWasMyFile) {
            auto* c = static_cast<MyFilePageChoice*>(argument);
            text += " " + std::to_string(c->value) + " " + std::to_string(c->received);
        } else if ((code == IMyFileView::kItemsShown && lastWasMyFile) || (code == IFriendMgrView::kIdsGiven && !lastWasMyFile)) {
            for (const CString& id : *static_cast<std::vector<CString>*>(argument)) text += " " + U(id);
        } else {
            // Whatever is not named above is read as a text, so an event with another argument
            // type needs its own branch before this one.
            text += " " + U(*static_cast<CString*>(argument));
        }
        seen.push_back(text);
    }

    // Here the text is always written, so an empty one leaves a trailing space: "0 ".
    void RecordService(int code, const CString& text) { seen.push_back(std::to_string(code) + " " + U(text)); }

    std::vector<IView*> opened;
    std::vector<std::string> seen;
    // Must be true before a my-files window raises its first event with an argument; otherwise
    // `Record` would cast that argument to the wrong type.
    bool lastWasMyFile = false;
};

TEST_F(SecondaryWindowsTest, MyFilesTurnsItsPagesEventsIntoCodesForTheTwoListsOnly) {
    lastWasMyFile = true;
    CMyFileDlg* dlg = Make<CMyFileDlg>();
    dlg->EventSignal.Connect(this, &SecondaryWindowsTest::Record);
    dlg->CreateView(2, 100);
    ASSERT_NE(dlg->WebView(), nullptr);
    cef::HeadlessBrowser& page = PageOf(dlg->WebView());
    // One page call and the lines it must raise. "threemonth" gives value 2 and the unknown
    // "decade" gives 0, while a list letter other than R (received 1) or S (received 0) raises
    // nothing. An empty search is still told, as "7 ", but a menu without an id is dropped.
    struct Case {
        const char16_t* name;
        std::vector<std::u16string> args;
        std::vector<std::string> raised;
    } cases[] = {
        {u"OnPageLoaded", {}, {"0"}},
        {u"OnSelectPeriodChange", {u"threemonth"}, {"2 2 0"}},
        {u"OnSelectPeriodChange", {u"decade"}, {"2 0 0"}},
        {u"OnTurnToPage", {u"3", u"R"}, {"3 3 1"}},
        {u"OnTurnToPage", {u"2", u"S"}, {"3 2 0"}},
        {u"OnTurnToPage", {u"2", u"X"}, {}},
        {u"TurnToPageLast", {u"S"}, {"4 0 0"}},
        {u"TurnToPageNext", {u"R"}, {"5 0 1"}},
        {u"OnSearchChange", {u""}, {"7 "}},
        {u"ShowMyFileMenu", {u""}, {}},
        {u"DbClickMyFile", {u"m1"}, {"8 m1"}},
        {u"OnUnknown", {u"x"}, {}},
    };
    for (const Case& c : cases) {
        seen.clear();
        // The call itself succeeds for the unknown name too; that it was dropped shows in `seen`,
        // which is emptied before each case.
        ASSERT_TRUE(page.PageCall(c.name, c.args));
        EXPECT_EQ(seen, c.raised) << U(CString(c.name));
    }
    // the lists and their bars, then the ids shown
    MyFileItem file;
    file.msgId = u"m1";
    // The name holds a quote, a closing script tag and Chinese characters, which would break or
    // change a script that contained them raw.
    file.name = u"报告 O'Neil</script>.txt";
    file.kindText = u"txt";
    seen.clear();
    page.ClearOperations();
    dlg->InitMyFileInfo({file}, {}, 1, 1, 0, 0);
    const std::vector<std::u16string> scripts = Scripts(page);
    // Asserted rather than expected, since both entries are indexed below: the lists go first,
    // then the page bars.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].rfind(u"InitMyFileInfo('", 0), 0u);
    EXPECT_EQ(scripts[0].find(u"</script>"), std::u16string::npos);
    EXPECT_EQ(scripts[0].find(u"报告"), std::u16string::npos);  // escaped
    EXPECT_EQ(scripts[1].rfind(u"InitMyFilePage('", 0), 0u);
    // Filling the lists also raises the ids now shown, here the single file's.
    EXPECT_EQ(seen, std::vector<std::string>{"6 m1"});
    // the close button, WM_CLOSE and Esc only ask
    seen.clear();
    ::SendMessageW(dlg->m_hWnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(seen, std::vector<std::string>{"1"});
    // the menu names its known entries only
    MyFileMenu menu;
    // 223 is an entry without a text here, so it is left out of the menu while its neighbours
    // stay.
    menu.entries = {221, 223, 227};
    const std::string xml = U(CMyFileDlg::FileMenuXml(menu));
    EXPECT_NE(xml.find("id=\"221\">Save<"), std::string::npos) << xml;
    EXPECT_NE(xml.find("id=\"227\">Forward<"), std::string::npos);
    EXPECT_EQ(xml.find("223"), std::string::npos);
    // No entries give an empty text, not an empty menu.
    EXPECT_TRUE(CMyFileDlg::FileMenuXml(MyFileMenu{}).IsEmpty());
}

TEST_F(SecondaryWindowsTest, SubscriptionSearchRaisesAnIdOnlyWithOneAndEscapesNames) {
    CSearchSubscribeDlg* dlg = Make<CSearchSubscribeDlg>();
    dlg->EventSignal.Connect(this, &SecondaryWindowsTest::Record);
    dlg->CreateView(0, 100);
    cef::HeadlessBrowser& page = PageOf(dlg->WebView());
    // The page's call is accepted, yet an empty id raises nothing: `seen` below begins with the
    // second call.
    ASSERT_TRUE(page.PageCall(u"OnDbClickSubscribe", {u""}));
    ASSERT_TRUE(page.PageCall(u"OnDbClickSubscribe", {u"canteen@dururodi.kx.test"}));
    ::SendMessageW(dlg->m_hWnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"2 canteen@dururodi.kx.test", "1"}));
    page.ClearOperations();
    dlg->InitSubscribe({SessionItem{u"canteen@dururodi.kx.test", u"/a.png", u"食堂"}});
    const std::vector<std::u16string> scripts = Scripts(page);
    ASSERT_EQ(scripts.size(), 1u);
    // The two characters of the name arrive as their UTF-16 escapes, 98df and 5802.
    EXPECT_NE(scripts[0].find(u"\\u98df\\u5802"), std::u16string::npos) << U(CString(scripts[0]));
}

TEST_F(SecondaryWindowsTest, CustomerServiceSearchRaisesCloseEventsOnlyAndDialogsWithAnId) {
    CSupportSearchDlg* dlg = Make<CSupportSearchDlg>();
    dlg->Event.Connect(this, &SecondaryWindowsTest::RecordService);
    dlg->LoadUrl(u"https://kx.test:9091/viz/client/pages");  // no browser yet: nothing
    dlg->CreateView(0, 100);
    ASSERT_NE(dlg->WebView(), nullptr);
    cef::HeadlessBrowser& page = PageOf(dlg->WebView());
    EXPECT_TRUE(page.GetUrl().empty());  // the window loads nothing of its own
    dlg->LoadUrl(u"https://kx.test:9091/viz/client/pages?x=1");
    ASSERT_TRUE(page.PageCall(u"OnOpenDialog", {u""}));
    // The page's JSON is handed on unchanged as the event's text; the empty one before it is
    // dropped.
    ASSERT_TRUE(page.PageCall(u"OnOpenDialog", {u"{\"type\":4,\"id\":\"v1\"}"}));
    ::SendMessageW(dlg->m_hWnd, WM_CLOSE, 0, 0);
    ::SendMessageW(dlg->m_hWnd, WM_CLOSE, 0, 0);
    // Code 1 carries the dialog and code 0 each close request. Two WM_CLOSE messages give two
    // events because the first did not destroy the window.
    EXPECT_EQ(seen, (std::vector<std::string>{"1 {\"type\":4,\"id\":\"v1\"}", "0 ", "0 "}));
    EXPECT_NE(dlg->m_hWnd, nullptr);  // still there: the presenter closes it
    // its new windows go to the desktop's browser, web addresses only
    std::vector<std::string> launched;
    // Replaces the program launcher with a recorder, so the test starts no real browser and can
    // compare the addresses.
    win32::SetDefaultProgramLauncherForTesting([&](const std::string& uri) {
        launched.push_back(uri);
        return std::intptr_t{42};
    });
    // Null means no popup window was made, whether the address was launched or refused.
    EXPECT_EQ(page.PageOpenPopup(u"https://example.com/help"), nullptr);
    EXPECT_EQ(page.PageOpenPopup(u"file:///etc/passwd"), nullptr);
    // so do its links to another site: the window keeps its page
    EXPECT_FALSE(page.PageFollowLink(u"https://example.com/faq"));
    EXPECT_FALSE(page.PageFollowLink(u"ftp://example.com/faq"));
    EXPECT_EQ(U(CString(page.GetUrl())), "https://kx.test:9091/viz/client/pages?x=1");
    // Reset before the test ends, as the recorder holds a reference to the local `launched`.
    win32::SetDefaultProgramLauncherForTesting(nullptr);
    // The file and ftp addresses are missing here: they were neither opened in the window nor
    // launched.
    EXPECT_EQ(launched, (std::vector<std::string>{"https://example.com/help", "https://example.com/faq"}));
    // another page of the site stays in the window, without the binding
    EXPECT_TRUE(page.PageFollowLink(u"https://kx.test:9091/other"));
    EXPECT_FALSE(page.PageCall(u"OnOpenDialog", {u"x"}));
}

TEST_F(SecondaryWindowsTest, UserCardValuesPlaceAndMenu) {
    UserStatusCard card;
    card.name = u"Alice";
    card.englishName = u"Al";
    card.signature = u"O'Neil\r\n</script>";
    card.pcOnline = card.pcAway = true;
    Json::Value json;
    // The card is parsed back instead of compared as text, so the check covers the values after
    // escaping and not the way they were escaped.
    ASSERT_TRUE(JsonHelper::Parse(U(CUserInfoDlg::CardJson(card)), json));
    EXPECT_EQ(json["name"].asString(), "Alice(Al)");
    // The English name is put in brackets when it adds something: "Al" gives "Alice(Al)", while
    // "Alice" or an empty one leaves "Alice".
    for (const char16_t* same : {u"Alice", u""}) {  // a name given twice, or no English name: once
        UserStatusCard plain = card;
        plain.englishName = same;
        ASSERT_TRUE(JsonHelper::Parse(U(CUserInfoDlg::CardJson(plain)), json));
        EXPECT_EQ(json["name"].asString(), "Alice");
    }
    // `json` still holds the card of the loop's last pass, which differs from `card` in the
    // English name alone.
    EXPECT_EQ(json["sign"].asString(), "O'Neil\r\n</script>");
    EXPECT_EQ(json["computerAway"].asString(), "true");
    EXPECT_EQ(json["service"].asString(), "");  // no service state for a user who serves no customers
    card.customerServiceKnown = true;
    ASSERT_TRUE(JsonHelper::Parse(U(CUserInfoDlg::CardJson(card)), json));
    // Three states travel as text: empty while the service state is unknown, "false" when it is
    // known but offline, as now, and "true" when online.
    EXPECT_EQ(json["service"].asString(), "false");

    const RECT desktop{0, 0, 1920, 1080}, cardRect{0, 0, 310, 170};
    bool onRight = false;
    // The left side is tried first: 0 - 310 falls off the desktop, so the card goes to the
    // anchor's right edge, 300.
    EXPECT_EQ(CUserInfoDlg::PlaceBeside(cardRect, desktop, RECT{0, 100, 300, 700}, onRight), 300);
    EXPECT_TRUE(onRight);
    // On the left there is room, 1000 - 310 = 690, and that side wins although 1300 + 310 would
    // fit too. `onRight` is still true from the call above, so this also checks that it is set
    // back.
    EXPECT_EQ(CUserInfoDlg::PlaceBeside(cardRect, desktop, RECT{1000, 100, 1300, 700}, onRight), 690);
    EXPECT_FALSE(onRight);

    StatusMenuState state;
    const std::string plain = U(CUserInfoDlg::StatusMenuXml(state));
    EXPECT_EQ(plain.find("<sep/>"), std::string::npos);
    // Entry 77 belongs to the service pair, which appears after a separator once the service state
    // is known.
    EXPECT_EQ(plain.find("77"), std::string::npos);
    state.customerServiceKnown = true;
    const std::string service = U(CUserInfoDlg::StatusMenuXml(state));
    EXPECT_NE(service.find("<sep/><menuItem id=\"77\">Service Online</menuItem><menuItem id=\"78\">"), std::string::npos) << service;

    // made hidden; without an anchor it is not shown
    CUserInfoDlg* dlg = Make<CUserInfoDlg>();
    dlg->CreateView(2, 100);
    EXPECT_FALSE(dlg->IsWindowVisible());
    dlg->Show(1);
    EXPECT_FALSE(dlg->IsWindowVisible());
}

TEST_F(SecondaryWindowsTest, FriendsManagerSearchesOnlyWithTextAndShowsTheFoundPerson) {
    FriendMgrView* dlg = Make<FriendMgrView>();
    dlg->EventSignal.Connect(this, &SecondaryWindowsTest::Record);
    dlg->CreateView(2, 100);
    dlg->SelectPage(1);
    EXPECT_EQ(dlg->CurrentPage(), FriendMgrView::kSearchPage);
    auto* edit = dlg->FindChildByName2<SEdit>(u"EdtUserAccount");
    SWindow* search = dlg->FindChildByName(u"btnSearch");
    // Both are looked up by their layout names; the test stops here if one is missing, as they are
    // dereferenced below.
    ASSERT_TRUE(edit && search);
    EXPECT_TRUE(search->IsDisabled());
    ::SendMessageW(dlg->m_hWnd, WM_KEYDOWN, VK_RETURN, 0);  // Enter on an empty field
    // Enter follows the same rule as the button: with no text there is no search event.
    EXPECT_TRUE(seen.empty());
    edit->SetWindowText(u"carol");
    EXPECT_FALSE(search->IsDisabled());
    ::SendMessageW(dlg->m_hWnd, WM_KEYDOWN, VK_RETURN, 0);
    // Setting the text was enough to enable the button, and Enter now raises the search with that
    // text.
    EXPECT_EQ(seen, std::vector<std::string>{"3 carol"});
    dlg->ShowFoundUser(u"carol@kx.test", u"Carol", u"carol");
    EXPECT_EQ(dlg->CurrentPage(), FriendMgrView::kFoundPage);
    dlg->FindChildByName(u"btnAdd")->FireCommand();
    // The add event carries the found user's id, not the account typed into the search.
    EXPECT_EQ(seen.back(), "4 carol@kx.test");
    dlg->ShowSearchResult(u"carol", true);
    EXPECT_EQ(dlg->CurrentPage(), FriendMgrView::kResultPage);
    dlg->ShowToast(FriendMgrView::kWeAreFriend);
    SWindow* toast = dlg->FindChildByName(u"WndTosatTip");
    EXPECT_TRUE(toast->IsVisible());
    // The text is the English one because `SetUp` starts the UI with "EN".
    EXPECT_EQ(U(toast->GetWindowText()), "You are friends already");
    // the list's ids answer at once
    seen.clear();
    dlg->SetFriendIds({u"bob@kx.test"});
    // No message loop runs between the call and this check, so the event has to be raised inside
    // `SetFriendIds`.
    EXPECT_EQ(seen, std::vector<std::string>{"1 bob@kx.test"});
}

// The toast goes 3 s after it showed (on a clock that moves only when the test says), and an avatar that
// was not decoded yet when its entry drew is asked again every 100 ms until it shows.
TEST_F(SecondaryWindowsTest, FriendsManagersToastGoesAfter3SecondsAndAnUncachedAvatarIsAskedUntilItShows) {
    FriendMgrView* dlg = Make<FriendMgrView>();
    dlg->CreateView(2, 100);
    dlg->SelectPage(0);
    {
        // The manual clock lives in this block alone; the avatar's wait further down runs without
        // anyone advancing it.
        win32::ManualTickSource clock;
        const auto advance = [&](int ms) {
            // Moves in steps of 10 ms and pumps messages after each, so a timer is handled near
            // its due time and not after one big jump.
            for (int done = 0; done < ms; done += 10) {
                clock.Advance(10);
                win32::PumpPendingMessages();
            }
        };
        dlg->ShowToast(FriendMgrView::kNotAllowApplySelf);
        SWindow* toast = dlg->FindChildByName(u"WndTosatTip");
        ASSERT_NE(toast, nullptr);
        // 2980 ms is just short of the 3000 and the toast still stands; 30 more make 3010 and it
        // must be gone.
        advance(2980);
        EXPECT_TRUE(toast->IsVisible());
        advance(30);
        EXPECT_FALSE(toast->IsVisible());
    }

    const std::string head = env.dir / "bob.gif";
    // The stream is a temporary, closed at the end of this statement, so the picture is complete
    // on disk before the view asks for it.
    std::ofstream(head, std::ios::binary) << kxtest::GifBytes(32, 32, {{"blue", 0}});
    FriendItem bob;
    bob.userId = u"bob@kx.test";
    bob.name = u"Bob";
    bob.avatar.avatar.path = W(head);
    dlg->SetFriendIds({bob.userId});
    dlg->UpdateFriends({bob});
    ASSERT_EQ(dlg->Adapter()->Entries().size(), 1u);
    // Checked before any message is pumped: the entry starts without its picture, so a later retry
    // has to set the flag.
    EXPECT_EQ(dlg->Adapter()->Entries()[0].avatarLoaded, 0);
    // decoded meanwhile, it shows at a later try
    EXPECT_TRUE(LoopUntil([&] { return dlg->Adapter()->Entries()[0].avatarLoaded == 1; }, 10000));
    EXPECT_TRUE(ImageCache::GetInstance()->IsCached(W(head)));
}

}  // namespace
}  // namespace SOUI
