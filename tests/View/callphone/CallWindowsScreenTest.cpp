// The call windows on the test's own X server with WebKit: the call window drawn from a party and its
// states (compared with its reference picture), the incoming-call popup in the work area's corner, and
// the dial pad typed on through XTEST; the call detail window and the conference records page with their
// rows, clicked through XTEST; the offer to call a selected number.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "Module/Service/IApp.h"
#include "Module/Service/ViewRegistry.h"
#include "View/Browser/SCefWebView.h"
#include "View/callphone/CallDlg.h"
#include "View/callphone/CallNotifyDlg.h"
#include "View/callphone/CallPhoneDlg.h"
#include "View/callphone/CallListDlg.h"
#include "View/Conf/ConfRecordDlg.h"
#include "View/strokeWord/StrokeCallWnd.h"
#include "UI/UIApplication.h"
#include "common/Utility/HtmlListBuilder.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/desktop/Desktop.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/View/PageScreen.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace SOUI {
namespace {

namespace fs = std::filesystem;

// Runs the real pages against the test X server. Open makes a view and connects its signal to one
// of three handlers, and each handler turns an event into a line such as "3 1" (code, then
// argument) in seen. A test opens a view, waits in Loaded, fills it, waits in Drawn, compares the
// picture, then clears seen, clicks and compares the whole list.
class CallWindowsScreenTest : public MainViewFixture {
public:
    // The argument is an untyped pointer whose real type depends on the code. Here only kMute is
    // read, as an int, so muting gives "3 1". For other codes just the number is kept, because a
    // cast to the wrong type would read garbage.
    void OnEvent(int code, void* argument) {
        std::string text = std::to_string(code);
        if (argument && code == ICallView::kMute) text += " " + std::to_string(*static_cast<int*>(argument));
        seen.push_back(text);
    }
    void OnTextEvent(int code, void* argument) {
        std::string text = std::to_string(code);
        // The same number means different things in different views: code 2 brings a list of ids
        // from the record page but a single number from the call detail window ("2 hidden-1"). So
        // the code alone is not enough, and the newest view must also be the record page before
        // the argument is read as a vector.
        if (argument && code == IConfRecordView::kCreateGroup && views.back() == lastRecord)
            for (const CString& id : *static_cast<std::vector<CString>*>(argument)) text += " " + U(id);
        else if (argument) text += " " + U(*static_cast<CString*>(argument));
        seen.push_back(text);
    }
    void OnDialEvent(int code, void* argument) {
        std::string text = std::to_string(code);
        // These four codes are read as a CString. An argument that comes with another code is left
        // alone and the code is recorded by itself.
        if (argument && (code == ICallPhoneView::kNumberChanged || code == ICallPhoneView::kCallNumber ||
                         code == ICallPhoneView::kCallContact || code == ICallPhoneView::kShowInfo))
            text += " " + U(*static_cast<CString*>(argument));
        seen.push_back(text);
    }

protected:
    // An ASSERT that fails here ends SetUp early, and gtest still runs TearDown, so members may be
    // null there. The pictures are copied into the test's own App/res before the UI starts.
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        fs::create_directories(env.dir / "App/res");
        fs::copy(KX_SOURCE_DIR "/res/image", env.dir / "App/res/image", fs::copy_options::recursive);
        StartUi(system.get(), "EN");
        // the list builders' texts, as the program sets them
        HtmlListBuilder::SetTranslator([](const CString& key, const CString& context) {
            return UIApplication::TranslateOrKey(key, context);
        });
        // Open makes its window from the interface type alone, so each interface a test opens has
        // to be registered here first.
        RegisterView<ICallView, CCallDlg>();
        RegisterView<ICallNotifyView, CCallNotifyDlg>();
        RegisterView<ICallPhoneView, CCallPhoneDlg>();
        RegisterView<ICallListiew, CCallListDlg>();
        RegisterView<IConfRecordView, CConfRecordDlg>();
        // A connection of the test's own to the same display, apart from the window system's. The
        // XTEST clicks go out through it.
        input = XOpenDisplay(screen.Name().c_str());
        ASSERT_NE(input, nullptr);
    }
    // The order matters: views close first, timers already due run while the UI still exists, then
    // the fixture shuts the UI down, and only after that does the window system it was started
    // with go away.
    void TearDown() override {
        // The translator is static and outlives this test, and it calls into UIApplication, so it
        // is taken out before the UI ends.
        HtmlListBuilder::SetTranslator(nullptr);
        for (IView* view : views) view->CloseView();
        LoopUntilDueTimersRan();
        MainViewFixture::TearDown();
        system.reset();
        // Still null when SetUp stopped before opening the connection.
        if (input) XCloseDisplay(input);
    }
    template <class View>
    View* Open() {
        // The signal is connected before CreateView, so that nothing the window reports while it
        // is being created can be missed, above all the page's "0" that Loaded waits for.
        View* view = NewView<View>();
        views.push_back(view);
        // The handler is picked at compile time by view type, since each one casts arguments by
        // its own view's codes. A new view whose events carry other types needs a branch here.
        if constexpr (std::is_same_v<View, ICallPhoneView>) view->EventSignal.Connect(this, &CallWindowsScreenTest::OnDialEvent);
        else if constexpr (std::is_same_v<View, ICallListiew> || std::is_same_v<View, IConfRecordView>) {
            if constexpr (std::is_same_v<View, IConfRecordView>) lastRecord = view;
            view->EventSignal.Connect(this, &CallWindowsScreenTest::OnTextEvent);
        }
        else view->EventSignal.Connect(this, &CallWindowsScreenTest::OnEvent);
        view->CreateView(2, 100);
        return view;
    }
    bool Loaded() {
        // Event 0 is the page saying it has loaded. The whole of seen is searched, so a "0" left
        // by an earlier view would end the wait at once; a test that opens two pages has to clear
        // seen in between.
        return LoopUntil([&] { return std::find(seen.begin(), seen.end(), "0") != seen.end(); }, 30000);
    }
    // The script must hand back its result with kx.post('Probe', ...), as the scripts in these
    // tests do.
    std::string Ask(SCefWebView* web, const SStringW& script) { return AskPage(web, script); }
    ::testing::AssertionResult Drawn(SHostWnd& window, SCefWebView* web) { return PageDrawn(input, window, web); }
    ::testing::AssertionResult Shows(SHostWnd& window, const std::string& reference) { return WindowShows(window, reference); }
    // Clicks the page element `selector` of the window through XTEST (`times` clicks in a row).
    void Click(SHostWnd& window, SCefWebView* web, const std::string& selector, int times = 1) {
        // Scrolling comes before measuring, because it can move the element. The answer is the
        // element's centre in page coordinates, rounded, as "x,y".
        const std::string at = Ask(web, W("var e = document.querySelector(\"" + selector + "\"); e.scrollIntoView({block: 'nearest'});"
                                          " var r = e.getBoundingClientRect(); kx.post('Probe', Math.round(r.left + r.width / 2) + ',' + "
                                          "Math.round(r.top + r.height / 2));"));
        const std::size_t comma = at.find(',');
        // An answer without a comma stops here and names the selector, before stoi is given text
        // that is no number. The ASSERT leaves only Click; the calling test runs on.
        ASSERT_NE(comma, std::string::npos) << selector;
        const RECT win = window.GetWindowRect();
        const RECT page = web->GetWindowRect();
        // Three offsets add up to a screen position: the window on the screen, the page inside the
        // window, the point inside the page. With a window at 300, a page at 4 and a centre at 50,
        // the pointer goes to 354. Page pixels count as screen pixels one to one.
        const int x = win.left + page.left + std::stoi(at.substr(0, comma));
        const int y = win.top + page.top + std::stoi(at.substr(comma + 1));
        XTestFakeMotionEvent(input, 0, x, y, CurrentTime);
        // The press and release pairs follow each other without a pause, so with times = 2 the
        // page sees a double click.
        for (int i = 0; i < times; ++i) {
            XTestFakeButtonEvent(input, 1, True, CurrentTime);
            XTestFakeButtonEvent(input, 1, False, CurrentTime);
        }
        XFlush(input);
        // The condition is never true, so the loop runs for its full limit and the window can
        // handle the click before the next step.
        LoopUntil([] { return false; }, 60);
    }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    Display* input = nullptr;
    // In the order of opening: back() is the newest view, which OnTextEvent relies on, and
    // TearDown closes them all.
    std::vector<IView*> views;
    IView* lastRecord = nullptr;
    // Shared by all views of a test. Tests clear it after loading, so that the exact comparison
    // covers only their own clicks.
    std::vector<std::string> seen;
};

TEST_F(CallWindowsScreenTest, TheCallWindowShowsThePartyAndItsStates) {
    ICallView* view = Open<ICallView>();
    auto* dlg = dynamic_cast<CCallDlg*>(view);
    ASSERT_TRUE(Loaded());
    CallPartyInfo party;
    // An apostrophe, a closing script tag and a line break: each could break a name pasted into a
    // script or into HTML. The text expected back from the page below keeps the first two and has
    // no line break.
    party.name = u"Bob O'Neil </script>\nBuilder";
    party.avatar.avatar.path = GetAppPaths().rootFolder + u"res/image/head_default.png";
    party.videoEnabled = party.partyKnown = party.hasUserId = 1;
    view->InitCallInfo(party);
    view->UpdateCallState(ICallView::kPreInvite, CString());
    ASSERT_TRUE(Drawn(*dlg, dlg->WebView()));
    EXPECT_TRUE(Shows(*dlg, "call_window_calling"));
    // the name is text: the page shows the quote, the tag and the line as they are
    EXPECT_EQ(Ask(dlg->WebView(), u"kx.post('Probe', document.getElementById('cl-name').textContent);"),
              "Bob O'Neil </script>Builder");
    // This state shows the text passed along with it, here the length of the call.
    view->UpdateCallState(ICallView::kDuration, u"00:01:05");
    ASSERT_TRUE(Drawn(*dlg, dlg->WebView()));
    EXPECT_TRUE(Shows(*dlg, "call_window_connected"));
    // the mute button: "on", then "off"
    seen.clear();
    Click(*dlg, dlg->WebView(), "[data-event=OnClickMute]");
    Click(*dlg, dlg->WebView(), "[data-event=OnClickMute]");
    // Clicks reach the page and come back as events asynchronously, so the test waits for the
    // count before it compares the content.
    EXPECT_TRUE(LoopUntil([&] { return seen.size() >= 2; }, 5000));
    EXPECT_EQ(seen, (std::vector<std::string>{"3 1", "3 0"}));
}

TEST_F(CallWindowsScreenTest, ThePopupSitsInTheCornerAndTheDialPadTakesTheTypedNumber) {
    ICallNotifyView* popup = Open<ICallNotifyView>();
    auto* notify = dynamic_cast<CCallNotifyDlg*>(popup);
    AvatarNameRecord record;
    record.name = u"Alice Liddell";
    record.avatar.avatar.path = GetAppPaths().rootFolder + u"res/image/head_default.png";
    popup->InitNotify(record);
    RECT work{0, 0, 0, 0};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const RECT placed = notify->GetWindowRect();
    // Only the right and bottom edges are compared, so the check holds whatever size the popup
    // has.
    EXPECT_EQ(placed.right, work.right);
    EXPECT_EQ(placed.bottom, work.bottom);
    XSync(input, False);
    // The popup is watched through its paint count instead of Drawn, which needs a web view.
    ASSERT_TRUE(LoopUntil([&] { return notify->GetPaintCount() > 0; }, 5000));
    EXPECT_TRUE(Shows(*notify, "call_popup"));

    ICallPhoneView* pad = Open<ICallPhoneView>();
    auto* dial = dynamic_cast<CCallPhoneDlg*>(pad);
    ASSERT_TRUE(Loaded());
    seen.clear();
    Click(*dial, dial->WebView(), "[data-key='8']");
    Click(*dial, dial->WebView(), "[data-key='0']");
    Click(*dial, dial->WebView(), "#cp-call");
    EXPECT_TRUE(LoopUntil([&] { return std::find(seen.begin(), seen.end(), "3 80") != seen.end(); }, 5000));
    // Each key gives two events: code 8 without an argument, then code 2 with the whole number so
    // far. The plain "8" is therefore the event code and not the digit, and it comes for the key 0
    // as well. The call button then sends code 3 with "80".
    EXPECT_EQ(seen, (std::vector<std::string>{"8", "2 8", "8", "2 80", "3 80"}));
    pad->InitSearchList({});
    ASSERT_TRUE(Drawn(*dial, dial->WebView()));
    EXPECT_TRUE(Shows(*dial, "dial_pad"));
}

// The dial pad's call records: a click on a record's picture shows its party's card, a double click on
// the row calls its number again (its party when it has none); a click on the row does nothing. No click
// raises a script error.
TEST_F(CallWindowsScreenTest, TheDialPadsRecordsShowTheirPartyAndCallTheirNumber) {
    ICallPhoneView* pad = Open<ICallPhoneView>();
    auto* dial = dynamic_cast<CCallPhoneDlg*>(pad);
    ASSERT_TRUE(Loaded());
    const CString picture = GetAppPaths().rootFolder + u"res/image/head_default.png";
    // The three records differ in what can be called: the first has a party id and a number, the
    // second a number but no id, the third an id but an empty number.
    pad->InitCallList({{u"Today", {{u"bob@kx.test", u"rec-1", picture, u"Bob", u"09:30", u"00:01", u"8002", 2, 1},
                                   {CString(), u"rec-2", picture, u"13900001111", u"09:40", u"00:02", u"13900001111", 0, 1},
                                   {u"carol@kx.test", u"rec-3", picture, u"Carol", u"09:50", u"", CString(), 3, 1}}}});
    ASSERT_TRUE(Drawn(*dial, dial->WebView()));
    // The error counter is installed before the first click and read after the last. The same
    // script counts the rows: three, so the record with an empty party id gets its member_id
    // attribute too.
    ASSERT_EQ(Ask(dial->WebView(), u"window.kxErrors = 0; window.addEventListener('error', function () { ++window.kxErrors; });"
                                   u"kx.post('Probe', String(document.querySelectorAll('li[member_id]').length));"),
              "3");
    seen.clear();
    Click(*dial, dial->WebView(), "li.rec-1 img.headIcon");
    // A single click on a row should stay silent. An event from it would land between the expected
    // ones and break the exact comparison below.
    Click(*dial, dial->WebView(), "li.rec-1 .name");
    Click(*dial, dial->WebView(), "li.rec-2 .name", 2);
    Click(*dial, dial->WebView(), "li.rec-3 .name", 2);
    EXPECT_TRUE(LoopUntil([&] { return seen.size() >= 3; }, 5000));
    // The second record falls under code 3 with its number; the third, having none, under code 4
    // with its party id.
    EXPECT_EQ(seen, (std::vector<std::string>{"7 bob@kx.test", "3 13900001111", "4 carol@kx.test"}));
    EXPECT_EQ(Ask(dial->WebView(), u"kx.post('Probe', String(window.kxErrors));"), "0");
}

TEST_F(CallWindowsScreenTest, TheCallDetailWindowListsEveryOutcomeAndCallsARowsNumber) {
    ICallListiew* view = Open<ICallListiew>();
    auto* dlg = dynamic_cast<CCallListDlg*>(view);
    ASSERT_TRUE(Loaded());
    CallDetailInfo info;
    info.title = u"Bob(Bobby) </script>";
    info.avatar.avatar.path = GetAppPaths().rootFolder + u"res/image/head_default.png";
    // One row for each type from 0 to 5. The third has a mask, so its number field holds a key and
    // not digits to show.
    const struct {
        int type;
        const char16_t* duration;
        int lineKind;
        const char16_t* number;
        const char16_t* mask;
    } rows[] = {{0, u"01:02:03", 0, u"8002", u""}, {1, u"5", 1, u"13900001111", u""}, {2, u"00:00:09", 1, u"hidden-1", u"***********"},
                {3, u"", 1, u"8002", u""},        {4, u"", 1, u"8002", u""},           {5, u"", 1, u"8002", u""}};
    // CallDetailRow takes its values in another order than the table above: number, time,
    // duration, mask, type, line kind. Several are strings, so a swap would still compile.
    for (const auto& r : rows) info.rows.push_back(CallDetailRow{r.number, u"09:30", r.duration, r.mask, r.type, r.lineKind});
    view->InitCallListInfo(info);
    ASSERT_TRUE(Drawn(*dlg, dlg->WebView()));
    EXPECT_TRUE(Shows(*dlg, "call_list_window"));
    // the title is text
    EXPECT_EQ(Ask(dlg->WebView(), u"kx.post('Probe', document.getElementById('cl-name').textContent);"), "Bob(Bobby) </script>");
    seen.clear();
    // The third row is the masked one. The event brings back its key "hidden-1", not the asterisks
    // on the screen.
    Click(*dlg, dlg->WebView(), ".class_list:nth-of-type(3) .class_function");
    Click(*dlg, dlg->WebView(), "#cl-avatar");
    EXPECT_TRUE(LoopUntil([&] { return seen.size() >= 2; }, 5000));
    EXPECT_EQ(seen, (std::vector<std::string>{"2 hidden-1", "3"}));
}

TEST_F(CallWindowsScreenTest, TheConferencePagesShowTheirParticipantsAndActions) {
    ConfRecordPageInfo info;
    info.kind = 1;
    info.admin = 1;
    info.subject = u"Quarterly review";
    info.time = u"12-16 09:30";
    info.hours = 1;
    info.minutes = 2;
    info.seconds = 3;
    const CString head = GetAppPaths().rootFolder + u"res/image/head_default.png";
    const CString call = GetAppPaths().rootFolder + u"res/image/call_default.png";
    // The last member has an empty id and just a number as its name, so the group event expected
    // below lists three ids for four members.
    info.members = {ConfRecordListItem{u"alice@localhost", {0, 0, {head}}, u"Alice", u"", 1},
                    ConfRecordListItem{u"bob@localhost", {0, 0, {head}}, u"Bob", u"", 0},
                    ConfRecordListItem{u"1@localContcats", {0, 0, {call}}, u"Front desk", u"555100", 2},
                    ConfRecordListItem{u"", {0, 0, {call}}, u"555300", u"", 2}};
    IConfRecordView* history = Open<IConfRecordView>();
    auto* dlg = dynamic_cast<CConfRecordDlg*>(history);
    ASSERT_TRUE(Loaded());
    history->InitConfRecordInfo(info);
    ASSERT_TRUE(Drawn(*dlg, dlg->WebView()));
    EXPECT_TRUE(Shows(*dlg, "conf_record_history"));
    seen.clear();
    Click(*dlg, dlg->WebView(), "#cr-group");
    Click(*dlg, dlg->WebView(), "#cr-again");
    Click(*dlg, dlg->WebView(), "li:nth-of-type(2) img");
    EXPECT_TRUE(LoopUntil([&] { return seen.size() >= 3; }, 5000));
    // The group button sends the ids in list order, the second button its code alone, and a click
    // on the second member's picture that member's id.
    EXPECT_EQ(seen, (std::vector<std::string>{"2 alice@localhost bob@localhost 1@localContcats", "3", "5 bob@localhost"}));

    // the pointer off the page: no member shows its hover
    XTestFakeMotionEvent(input, 0, 1, 1, CurrentTime);
    // Xlib buffers requests; without the flush the pointer could still rest on a member while the
    // picture is compared.
    XFlush(input);
    info.kind = 0;
    info.number = u"met101";
    info.password = u"conf-101";
    // The same window is filled a second time. Only kind, number and password have changed;
    // subject, time and members are still those set above.
    history->InitConfRecordInfo(info);
    ASSERT_TRUE(Drawn(*dlg, dlg->WebView()));
    EXPECT_TRUE(Shows(*dlg, "conf_record_booked"));
}

TEST_F(CallWindowsScreenTest, TheOfferToCallShowsUnderThePointer) {
    // This window is made directly and not through Open, so TearDown doesn't know it and the test
    // lets it go itself with Release.
    auto* offer = new CStrokeCallWnd();
    // The number is written the way people write it, with plus sign, brackets, spaces and a dash.
    // The point is the pointer position the offer is placed by.
    offer->OfferText(u"+86 (138) 0013-8000", POINT{300, 200});
    XSync(input, False);
    ASSERT_TRUE(LoopUntil([&] { return offer->GetPaintCount() > 0; }, 5000));
    EXPECT_TRUE(Shows(*offer, "stroke_call_offer"));
    offer->Release();
}

}  // namespace
}  // namespace SOUI
