// The call windows headless (the pages in the headless browser), made through the view registry: the
// call window's state and toast tables as the page reads their scripts, its page events, the boxes it
// asks from a timer, the video layout with stand-in stream windows, and a party's name that must stay
// text; the popup's place, texts and buttons; the dial pad's events and menus; the call detail
// window's rows and events.
#include "View/callphone/CallDlg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "View/Browser/SCefWebView.h"
#include "View/Main/XQMessageBox.h"
#include "View/callphone/CallListDlg.h"
#include "View/callphone/CallNotifyDlg.h"
#include "View/callphone/CallPhoneDlg.h"
#include "UI/UIApplication.h"
#include "common/Utility/HtmlListBuilder.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/Desktop.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/View/PageScripts.h"
#include "tests/View/Video/RectText.h"

namespace SOUI {
namespace {

using Strings = std::vector<std::string>;

// The offset of 1000 turns a small key into a window id: Stream(2) is window 1002. Adopted takes
// the same 1000 off again, so the two must change together.
HWND Stream(int key) { return win32::ForeignWindow(static_cast<std::uint64_t>(1000 + key)); }

// Drives the call window without a screen. Page events go in through OnPageEvent and come out of
// the signal as lines in seen; view calls come out as scripts that the headless browser logs and
// Call or Scripts reads. Work put off to a timer happens only when the test runs the loop, as
// Answer does. SetUp opens just the call window; tests of other windows register, open and close
// their own.
class CallWindowsViewTest : public MainViewFixture {
public:
    // Kept apart from seen, so the popup's codes can't mix with those of the call window, which
    // uses the same numbers for other events.
    void OnPopupEvent(int code, void*) { popupEvents.push_back(std::to_string(code)); }

protected:
    void SetUp() override {
        StartUi(nullptr, "EN");
        RegisterView<ICallView, CCallDlg>();
        view = NewView<ICallView>();
        ASSERT_NE(view, nullptr);
        dlg = dynamic_cast<CCallDlg*>(view);
        // Connected before the window is created, so that no early event is lost.
        view->EventSignal.Connect(this, &CallWindowsViewTest::OnCallEvent);
        view->CreateView(2, 100);
        ASSERT_NE(dlg->WebView(), nullptr);
        // Drops what the page was sent while opening, so that the first Call of a test finds only
        // the script that test caused.
        Page().ClearOperations();
    }
    void TearDown() override {
        // Null when SetUp failed before the view was made, since TearDown runs even then.
        if (view) view->CloseView();
        LoopUntilDueTimersRan();
        MainViewFixture::TearDown();
    }
    // Casts the argument by code: text for kDtmf, a double for kVolume, a target for kScreenShare,
    // and an int for all the rest. An event with another argument type needs its own branch before
    // the last one. A double prints with six decimals, so 42 becomes "42.000000".
    void OnCallEvent(int code, void* argument) {
        std::string text = std::to_string(code);
        if (argument && (code == ICallView::kDtmf)) text += " " + U(*static_cast<CString*>(argument));
        else if (argument && code == ICallView::kVolume) text += " " + std::to_string(*static_cast<double*>(argument));
        else if (argument && code == ICallView::kScreenShare) text += " " + std::to_string(static_cast<ScreenShareTarget*>(argument)->chosen);
        else if (argument) text += " " + std::to_string(*static_cast<int*>(argument));
        seen.push_back(text);
    }
    // The cast is unchecked and relies on the UI having been started without a window system,
    // which gives the web view a headless browser.
    cef::HeadlessBrowser& Page() { return *static_cast<cef::HeadlessBrowser*>(dlg->WebView()->GetBrowserForTesting()); }
    // Reading empties the log, other operations included, so each call returns just the scripts
    // run since the one before.
    std::vector<std::u16string> Scripts() {
        std::vector<std::u16string> out;
        for (const auto& op : Page().Operations())
            if (op.rfind(u"ExecuteJavaScript ", 0) == 0) out.push_back(op.substr(18));
        Page().ClearOperations();
        return out;
    }
    // The one script run since the last look: its function and literals.
    Strings Call() {
        const std::vector<std::u16string> scripts = Scripts();
        // Any count but one comes back as text instead of failing here. That lets the tables below
        // expect "scripts: 0" where a code must send nothing to the page.
        if (scripts.size() != 1) return {"scripts: " + std::to_string(scripts.size())};
        // The text before the first bracket is the function's name. A script that calls
        // UpdateCallState with "Calling", false and true gives four strings: the name and the
        // three literals.
        Strings out{U(CString(scripts[0].substr(0, scripts[0].find(u'('))))};
        for (const std::string& l : Literals(scripts[0])) out.push_back(l);
        return out;
    }
    // Answers the message box that is about to open and returns its text. The box doesn't exist
    // yet at the call: it opens from a timer once the loop below runs, so the press is set up
    // first as a repeated attempt.
    std::string Answer(const char16_t* button) {
        std::string text;
        bool pressed = false;
        RepeatUntil([&] {
            XQMessageBox* box = XQMessageBox::Newest();
            // Not open yet, or not modal yet: try again on the next round.
            if (!box || !box->IsModal()) return false;
            // The text is copied before the button is fired, as the box may be gone afterwards.
            text = U(box->m_Text);
            box->FindChildByName(button)->FireCommand();
            pressed = true;
            return true;
        });
        // The flag is needed as well, because there is also no box before it has opened.
        EXPECT_TRUE(LoopUntil([&] { return pressed && XQMessageBox::Newest() == nullptr; }));
        // Lets what follows from the answer happen, so the caller can check seen right away.
        EXPECT_TRUE(LoopUntilDueTimersRan());
        return text;
    }
    // The stream windows now embedded in the call window, by the key given to Stream, each with
    // its rectangle as text.
    std::map<int, std::string> Adopted() {
        std::map<int, std::string> out;
        for (const ForeignChild& c : dlg->GetNative()->ForeignChildren()) out[static_cast<int>(c.id) - 1000] = RectText(c.rect);
        return out;
    }

    // The same window twice: view as the program uses it, dlg for what only the class itself
    // offers.
    ICallView* view = nullptr;
    CCallDlg* dlg = nullptr;
    Strings seen, popupEvents;
};

TEST_F(CallWindowsViewTest, StatesAndToastsReachThePageAsTheirTablesSay) {
    // Each row is a state and the script it must cause. The last one, 18, has no text and must
    // send nothing.
    const std::pair<int, Strings> states[] = {
        {0, {"UpdateCallState", "Awaiting response", "false", "true"}},
        {1, {"UpdateCallState", "Call ended", "false", "false"}},
        {4, {"UpdateCallState", "Calling", "false", "true"}},
        {8, {"UpdateCallState", "00:01:05", "true", "false"}},
        {11, {"UpdateCallState", "Cannot call your self.", "false", "false"}},
        {13, {"UpdateCallState", "Network error", "false", "false"}},
        {17, {"UpdateCallState", "Registing...", "false", "false"}},
        {18, {"scripts: 0"}},
    };
    for (const auto& [state, call] : states) {
        SCOPED_TRACE(state);
        // Every state gets the same time, but only state 8 shows it; the others use their own
        // text.
        view->UpdateCallState(state, u"00:01:05");
        EXPECT_EQ(Call(), call);
    }
    const std::pair<int, Strings> toasts[] = {
        {0, {"ShowToastTips", "Network error，Please try again later"}},
        {6, {"ShowToastTips", "No camera"}},
        {10, {"ShowToastTips", "Please check your audio device."}},
        {11, {"scripts: 0"}},
    };
    for (const auto& [code, call] : toasts) {
        SCOPED_TRACE(code);
        view->ShowToastTips(code);
        EXPECT_EQ(Call(), call);
    }
    // a party's name stays text: one literal, no end of the page's script, no line
    CallPartyInfo party;
    party.name = kHostile;
    // The path reaches the page as a file URL with its space escaped, as a%20b.png.
    party.avatar.avatar.path = u"/heads/a b.png";
    party.videoEnabled = 1;
    view->InitCallInfo(party);
    // Read raw and not through Call, because the next checks look at the script's own characters:
    // a closing script tag or a line break inside the literal would cut the script short.
    const std::vector<std::u16string> scripts = Scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].find(u"</script>"), std::u16string::npos);
    EXPECT_EQ(scripts[0].find(u'\n'), std::u16string::npos);
    // Decoded, the name is again exactly what went in. Of the three flags only videoEnabled was
    // set, so the others arrive as false.
    EXPECT_EQ(Literals(scripts[0]), (Strings{U(kHostile), "file:///heads/a%20b.png", "true", "false", "false"}));
}

TEST_F(CallWindowsViewTest, PageEventsBecomeViewEventsAndOnlyOnAndOffCount) {
    dlg->OnPageEvent(u"OnPageLoaded", {});
    dlg->OnPageEvent(u"OnClickMute", {u"on"});
    // The speaker counts the other way round from the mute button: "on" arrives as 0 and "off" as
    // 1.
    dlg->OnPageEvent(u"OnClickSpeaker", {u"on"});
    dlg->OnPageEvent(u"OnClickSpeaker", {u"off"});
    // Upper case is neither "on" nor "off", so no event follows.
    dlg->OnPageEvent(u"OnClickRecord", {u"ON"});
    dlg->OnPageEvent(u"OnClickVideo", {u"off"});
    dlg->OnPageEvent(u"OnBtnAddDial", {u"#"});
    // An empty key is dropped as well; only "#" reaches the view.
    dlg->OnPageEvent(u"OnBtnAddDial", {u""});
    dlg->OnPageEvent(u"OnBtnShowRemoteVideo", {u"on"});
    dlg->OnPageEvent(u"OnClickRemoteShare", {u"x"});
    dlg->OnPageEvent(u"OnClickRemoteShare", {u""});
    dlg->OnPageEvent(u"OnClickScreenVideo", {u"off"});
    // The page sends its number as text and the view passes it on as a double.
    dlg->OnPageEvent(u"OnVoiceRangeChange", {u"42"});
    dlg->OnPageEvent(u"OnBtnMsg", {});
    dlg->OnPageEvent(u"OnClickHangup", {});
    // Fifteen page events give twelve view events in the order they came; a dropped one leaves no
    // trace in the list.
    EXPECT_EQ(seen, (Strings{"0", "3 1", "4 0", "4 1", "7 0", "5 #", "9 1", "10 0", "8 0", "12 42.000000", "11", "2"}));
    EXPECT_TRUE(dlg->PageLoaded());
}

TEST_F(CallWindowsViewTest, BoxesComeFromATimerAndDecideTheHangUp) {
    // the network error: the box, then a hang-up whatever the answer
    view->UpdateCallState(ICallView::kNetworkBox, CString());
    // The call returns before any box is up. The box opens, and the hang-up follows, only when
    // Answer runs the loop.
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(Answer(u"Ok"), "Network error，Please try again later");
    EXPECT_EQ(seen, Strings{"2"});
    // closing asks first; "No" keeps the call
    seen.clear();
    ::SendMessageW(dlg->m_hWnd, WM_CLOSE, 0, 0);
    // WM_CLOSE only starts the question. The call ends or goes on by the button pressed here.
    EXPECT_EQ(Answer(u"No"), "Close window and hung up？");
    EXPECT_TRUE(seen.empty());
    ::SendMessageW(dlg->m_hWnd, WM_CLOSE, 0, 0);
    Answer(u"Yes");
    // Closing after "Yes" is reported as code 1, while the network error above gave code 2.
    EXPECT_EQ(seen, Strings{"1"});
}

TEST_F(CallWindowsViewTest, VideoModeEmbedsTheRemoteVideoAndThePreviewInItsCorner) {
    dlg->OnPageEvent(u"OnPageLoaded", {});
    const RECT r = dlg->GetWindowRect();
    const int w = r.right - r.left, h = r.bottom - r.top;
    // The first window is the preview, the second the remote video. A preview alone is embedded
    // but doesn't switch to video mode.
    view->SetVideoWindows(Stream(1), nullptr);
    EXPECT_FALSE(dlg->VideoMode());
    // The preview is 212 by 120, 4 from the right edge and 64 above the bottom: from w - 216 to w
    // - 4 and from h - 184 to h - 64.
    EXPECT_EQ(Adopted(), (std::map<int, std::string>{{1, RectText(RECT{w - 216, h - 184, w - 4, h - 64})}}));
    view->SetVideoWindows(Stream(1), Stream(2));
    EXPECT_TRUE(dlg->VideoMode());
    // The remote video takes the full width, leaving 38 free at the top and 60 at the bottom.
    EXPECT_EQ(Adopted()[2], RectText(RECT{0, 38, w, h - 60}));
    // The caption has two close buttons, one for each mode, and only the one that fits the mode is
    // visible.
    EXPECT_TRUE(dlg->FindChildByName(u"BtnCallVideoClose")->IsVisible());
    EXPECT_FALSE(dlg->FindChildByName(u"BtnCallClose")->IsVisible());
    // a toast over the remote video, gone 3 s later
    view->ShowToastTips(ICallView::kToastRemoteVideoOn);
    ASSERT_NE(dlg->Toast(), nullptr);
    // the remote video goes: back to the page, the stream given back
    view->SetVideoWindows(nullptr, nullptr);
    EXPECT_FALSE(dlg->VideoMode());
    EXPECT_TRUE(Adopted().empty());
    // The toast leaves together with the remote video and doesn't wait for its own time to run
    // out.
    EXPECT_EQ(dlg->Toast(), nullptr);
    EXPECT_TRUE(dlg->FindChildByName(u"BtnCallClose")->IsVisible());
    // the caption's close button of video mode switches the remote video off
    seen.clear();
    dlg->FindChildByName(u"BtnCallVideoClose")->FireCommand();
    // Code 9 is also what the page's OnBtnShowRemoteVideo gives: 1 for on, 0 for off.
    EXPECT_EQ(seen, Strings{"9 0"});
}

TEST_F(CallWindowsViewTest, ThePopupSitsInTheWorkAreasCornerAndNamesItsButtonsByKind) {
    // The popup's size comes off the area's right and bottom edges: 1920 - 272 = 1648 and 1040 -
    // 167 = 873.
    POINT at = CCallNotifyDlg::PlaceIn(RECT{0, 0, 1920, 1040}, SIZE{272, 167});
    EXPECT_EQ(at.x, 1648);
    EXPECT_EQ(at.y, 873);
    // Here the area is lower than the popup: 200 - 167 = 33 would lie above its top at 100, so the
    // top wins.
    at = CCallNotifyDlg::PlaceIn(RECT{0, 100, 1920, 200}, SIZE{272, 167});
    EXPECT_EQ(at.y, 100);  // never above the work area
    RegisterView<ICallNotifyView, CCallNotifyDlg>();
    ICallNotifyView* popup = NewView<ICallNotifyView>();
    auto* host = dynamic_cast<CCallNotifyDlg*>(popup);
    popup->EventSignal.Connect(this, &CallWindowsViewTest::OnPopupEvent);
    popup->CreateView(2, 100);
    AvatarNameRecord record;
    record.name = kHostile;
    // The kind selects the request text and the button captions checked below.
    record.kind = 2;
    popup->InitNotify(record);
    EXPECT_EQ(U(host->FindChildByName(u"user_name")->GetWindowText()), U(kHostile));
    EXPECT_EQ(U(host->FindChildByName(u"btnCancel")->GetWindowText()), "Refuse");
    EXPECT_EQ(U(host->FindChildByName(u"btnOk")->GetWindowText()), "Accept");
    EXPECT_EQ(U(host->FindChildByName(u"content")->GetWindowText()), "Remotion control request.");
    host->FindChildByName(u"btnOk")->FireCommand();
    host->FindChildByName(u"btnCancel")->FireCommand();
    host->FindChildByName(u"BtnSysClose")->FireCommand();
    // Accepting is 0, refusing 1 and the caption's close button 2, so the three ways out stay
    // distinct.
    EXPECT_EQ(popupEvents, (Strings{"0", "1", "2"}));
    // TearDown closes only the call window, so the popup is closed here.
    popup->CloseView();
}

TEST_F(CallWindowsViewTest, TheDialPadsMenusFollowTheirRows) {
    // Three targets: a party without a record key, a party with one, and a record key without a
    // party.
    const SStringW person = CCallPhoneDlg::MenuXml(CallMenuTarget{u"bob@kx.test", CString(), 0});
    const SStringW record = CCallPhoneDlg::MenuXml(CallMenuTarget{u"bob@kx.test", u"k1", 0});
    const SStringW number = CCallPhoneDlg::MenuXml(CallMenuTarget{CString(), u"k1", 0});
    // Collects the menu's id values in order, each followed by a space. It skips the four
    // characters of id=" and reads up to the next quote, so an item with id="93" adds "93 ".
    auto ids = [](const SStringW& xml) {
        std::string out;
        const std::string text = U(CString(xml));
        for (std::size_t at = text.find("id=\""); at != std::string::npos; at = text.find("id=\"", at + 1))
            out += text.substr(at + 4, text.find('"', at + 4) - at - 4) + " ";
        return out;
    };
    EXPECT_EQ(ids(person), "3 1 2 10 ");
    // The record key adds item 93 to the party's menu. Without a party the menu is just 94 and 93.
    EXPECT_EQ(ids(record), "3 1 2 93 10 ");
    EXPECT_EQ(ids(number), "94 93 ");
    EXPECT_NE(U(CString(person)).find("Send message"), std::string::npos);
}

// Every record type's row as the page reads it, a hidden number as its mask with only its key behind it,
// and the page's requests as the view's events.
TEST_F(CallWindowsViewTest, TheCallDetailRowsSayEachOutcomeAndHideAMaskedNumber) {
    CallDetailInfo info;
    info.avatar.avatar.path = u"/heads/a b.png";
    info.title = kHostile;
    // One row for each type, with a text that must appear in the list. Type 1 turns the duration
    // "5" into "Rang 5s"; the masked row must show its asterisks.
    const struct {
        int type;
        const char16_t* duration;
        int lineKind;
        const char16_t* number;
        const char16_t* mask;
        const char* shows;
    } rows[] = {
        {0, u"01:02:03", 0, u"8002", u"", "IP Call"},  {1, u"5", 1, u"8002", u"", "Rang 5s"},
        {2, u"00:00:09", 1, u"hidden-1", u"***********", "***********"}, {3, u"", 1, u"8002", u"", "Canceled"},
        {4, u"", 1, u"8002", u"", "12:34"},           {5, u"", 1, u"8002", u"", "Rejected Call"},
    };
    for (const auto& r : rows) info.rows.push_back(CallDetailRow{r.number, u"12:34", r.duration, r.mask, r.type, r.lineKind});
    // the list builders' texts, as the program sets them
    HtmlListBuilder::SetTranslator([](const CString& key, const CString& context) {
        return UIApplication::TranslateOrKey(key, context);
    });
    // The script can be built without a window. It needs the translator set above, which is
    // removed right after, before an ASSERT could leave the test with it still in place.
    const std::u16string script = CCallListDlg::InitScript(info).Str();
    HtmlListBuilder::SetTranslator(nullptr);
    const Strings literals = Literals(script);
    ASSERT_EQ(literals.size(), 3u);
    EXPECT_EQ(literals[0], "file:///heads/a%20b.png");
    EXPECT_EQ(literals[1], U(kHostile));
    // The literals are the picture, the title and the rows as one piece of HTML.
    const std::string fragment = literals[2];
    for (const auto& r : rows) EXPECT_NE(fragment.find(r.shows), std::string::npos) << r.shows;
    EXPECT_NE(fragment.find("Duration: 01:02:03"), std::string::npos);
    // The row carries the key in its number attribute, which is what the page sends back on a
    // click.
    EXPECT_NE(fragment.find("number=\"hidden-1\""), std::string::npos);

    RegisterView<ICallListiew, CCallListDlg>();
    ICallListiew* list = NewView<ICallListiew>();
    ASSERT_NE(list, nullptr);
    Strings events;
    // OnCallEvent would read these arguments as ints, but this window sends strings, so the test
    // listens with a handler of its own.
    struct Listener {
        Strings* out;
        void On(int code, void* argument) {
            out->push_back(std::to_string(code) + (argument ? " " + U(*static_cast<CString*>(argument)) : ""));
        }
    } listener{&events};
    list->EventSignal.Connect(&listener, &Listener::On);
    list->CreateView(2, 100);
    auto* window = dynamic_cast<CCallListDlg*>(list);
    window->OnPageEvent(u"OnPageLoaded", {});
    window->OnPageEvent(u"OnBtnCallListNumber", {u"hidden-1"});
    window->OnPageEvent(u"OnBtnCallListNumber", {u""});
    window->OnPageEvent(u"OnBtnHead", {});
    SendMessageW(window->m_hWnd, WM_CLOSE, 0, 0);
    // The empty number gave no event, and closing is reported at once as code 1, without a
    // question first.
    EXPECT_EQ(events, (Strings{"0", "2 hidden-1", "3", "1"}));
    // The listener is a local object, so it is disconnected before the list closes and before it
    // goes out of scope.
    list->EventSignal.Disconnect(&listener, &Listener::On);
    list->CloseView();
}

}  // namespace
}  // namespace SOUI
