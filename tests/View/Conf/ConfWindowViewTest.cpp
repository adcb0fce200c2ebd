// The conference window headless (the page in the headless browser), made through the view registry:
// page calls queued until the page loaded, the conference record as the page reads it, the title area,
// the page events and the window's own events, the questions it asks from timers, the member menu's
// commands, the scale, the recording dot and the remote-share area.
#include "View/Conf/ConfDlg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "View/Browser/SCefWebView.h"
#include "View/Main/XQMessageBox.h"
#include "View/Video/OwnerMessages.h"
#include "common/Utility/JsonHelper.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/SMenuEx.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/Window.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/View/PageScripts.h"

namespace SOUI {
namespace {

using Strings = std::vector<std::string>;

// Each test drives the window from two sides: `view` for the program's calls, `dlg` for what the
// page, the title area and window messages send. The results come back as event texts in `seen`
// and as scripts from Scripts().
class ConfWindowViewTest : public MainViewFixture {
protected:
    void SetUp() override { StartUi(nullptr, "EN"); }
    // The view is closed and the due timers run while the fixture's UI still stands, so the base
    // TearDown has to come last. The null check covers a test whose view was not made.
    void TearDown() override {
        if (view) view->CloseView();
        LoopUntilDueTimersRan();
        MainViewFixture::TearDown();
    }
    // Connects the handler before CreateView, so an event raised during creation would be recorded
    // too. The operations that creation left in the page are cleared, so Scripts() starts empty. A
    // failed ASSERT here leaves only this helper; the test body goes on.
    void Make(int scale = 100) {
        RegisterView<IConfView, CConfDlg>();
        view = NewView<IConfView>();
        ASSERT_NE(view, nullptr);
        dlg = dynamic_cast<CConfDlg*>(view);
        view->EventSignal.Connect(this, &ConfWindowViewTest::OnEvent);
        view->CreateView(2, scale);
        ASSERT_NE(dlg->WebView(), nullptr);
        Page().ClearOperations();
    }
    // Turns an event into a text such as "18 1 10": the event's number, then its argument. The
    // pointer carries no type, so the code alone decides the cast, and each branch has to match
    // what the window passes for that event.
    void OnEvent(int code, void* argument) {
        std::string text = std::to_string(code);
        // The empty branch must stay first: an event without an argument is recorded as its bare
        // number ("8"), and the branches below dereference the pointer.
        if (!argument) {
        } else if (code == IConfView::kMenuCommand || code == IConfView::kMemberMenu || code == IConfView::kRemoteVideo) {
            const auto* cp = static_cast<const CodeAndPath*>(argument);
            text += " " + std::to_string(cp->code) + " " + U(cp->path);
        } else if (code == IConfView::kVolume) {
            // std::to_string prints a double with six decimals, so 0.5 is recorded as "20
            // 0.500000".
            text += " " + std::to_string(*static_cast<double*>(argument));
        } else if (code == IConfView::kScreenShare) {
            text += " " + std::to_string(static_cast<ScreenShareTarget*>(argument)->chosen);
        } else {
            // Any other argument is read as an int. An event with a different payload needs its
            // own branch above.
            text += " " + std::to_string(*static_cast<int*>(argument));
        }
        seen.push_back(text);
        // the scripts that ran before event 0 was raised
        if (code == IConfView::kPageLoaded) scriptsAtLoad = Scripts();
    }
    // The static_cast relies on the page running in the headless browser. It needs `dlg`, so
    // Make() has to come first.
    cef::HeadlessBrowser& Page() { return *static_cast<cef::HeadlessBrowser*>(dlg->WebView()->GetBrowserForTesting()); }
    // Returns the scripts run since the last call and forgets them: reading clears the page's
    // whole operation list, other operations included. 18 is the length of the prefix
    // "ExecuteJavaScript " with its space.
    std::vector<std::u16string> Scripts() {
        std::vector<std::u16string> out;
        for (const auto& op : Page().Operations())
            if (op.rfind(u"ExecuteJavaScript ", 0) == 0) out.push_back(op.substr(18));
        Page().ClearOperations();
        return out;
    }
    // Takes what stands before the first parenthesis. Without one, find gives npos and the whole
    // script comes back.
    static std::string Function(const std::u16string& script) { return U(CString(script.substr(0, script.find(u'(')))); }
    std::string Text(const char16_t* child) { return U(dlg->FindChildByName(child)->GetWindowText()); }
    bool Visible(const char16_t* child) { return dlg->FindChildByName(child)->IsVisible(); }
    // Presses `button` in the box that comes, returns its text.
    std::string Answer(const char16_t* button) {
        std::string text;
        bool pressed = false;
        // The callback reports false until the newest box is modal, and is then done. The text is
        // copied before the button fires, because the press closes the box.
        RepeatUntil([&] {
            XQMessageBox* box = XQMessageBox::Newest();
            if (!box || !box->IsModal()) return false;
            text = U(box->m_Text);
            box->FindChildByName(button)->FireCommand();
            pressed = true;
            return true;
        });
        // Both conditions are needed: "no box" alone is already true before the question has come
        // up.
        EXPECT_TRUE(LoopUntil([&] { return pressed && XQMessageBox::Newest() == nullptr; }));
        // Timers that fall due after the answer run here as well, so a caller can check `seen`
        // straight after Answer().
        EXPECT_TRUE(LoopUntilDueTimersRan());
        return text;
    }
    // The chairman's view of a conference with two members. The title holds double quotes, an
    // apostrophe and a line break, which would each break a careless script string; the first
    // member's name tries the markup escaping.
    static ConfWindowInfo Info() {
        ConfWindowInfo info;
        info.title = u"Plan \"Q1\" it's\ndone";
        info.confNumber = u"4001";
        info.confPsw = u"9876";
        info.time = u"--:--:--";
        info.mute = 1;
        info.sound = 1;
        info.manager = 1;
        ConfMemberItem me;
        me.memberIndex = u"3";
        me.name = kHostile;
        me.state = ConfMemberItem::kNoState;
        me.speaking = 1;
        ConfMemberItem bob;
        bob.memberIndex = u"10";
        bob.name = u"Bob";
        // The first member has no state, so the "Busy" looked for in the member list has to come
        // from this one.
        bob.state = 4;
        bob.offline = 1;
        bob.kind = ConfMemberItem::kMobile;
        info.members = {me, bob};
        return info;
    }

    // `view` and `dlg` point to one object, as its interface and as its class. The fixture doesn't
    // delete it; it ends through CloseView().
    IConfView* view = nullptr;
    CConfDlg* dlg = nullptr;
    // Event texts in order of arrival. Tests clear it between steps so that each comparison covers
    // one step.
    Strings seen;
    // Filled by OnEvent when the page-loaded event arrives. That read empties the page's list, so
    // a later Scripts() doesn't return these again.
    std::vector<std::u16string> scriptsAtLoad;
};

TEST_F(ConfWindowViewTest, ScriptsWaitForThePageAndTheRecordReadsBack) {
    Make();
    view->ShowTips(IConfView::kTipTimeout);
    view->InitConfInfo(Info());
    view->UpdateConfMuteStatus(true);
    view->ShowTips(99);  // no such tip
    EXPECT_TRUE(Scripts().empty());
    // Four calls, three queued scripts: the unknown tip 99 adds nothing.
    EXPECT_EQ(dlg->QueuedScripts(), 3u);
    dlg->OnPageEvent(u"OnPageLoaded", {});
    EXPECT_EQ(seen, Strings{"0"});
    // The three scripts were already run when event 0 reached the handler, so a listener may rely
    // on the page having them. The checks below also fix their order as the order of the calls.
    ASSERT_EQ(scriptsAtLoad.size(), 3u);
    EXPECT_EQ(Function(scriptsAtLoad[0]), "ShowTostTips");
    EXPECT_EQ(Literals(scriptsAtLoad[0]), Strings{"Network error"});
    EXPECT_EQ(Function(scriptsAtLoad[1]), "InitConfInfo");
    EXPECT_EQ(Function(scriptsAtLoad[2]), "UpdateConfMuteStatus");
    EXPECT_EQ(dlg->QueuedScripts(), 0u);
    // the title's quotes and line stay text inside one literal; the JSON parses back
    const std::vector<std::string> literals = Literals(scriptsAtLoad[1]);
    // The call carries two string arguments: the record as JSON and the member list as markup.
    ASSERT_EQ(literals.size(), 2u);
    // A raw line break would end the script's string literal, so the title's one has to arrive
    // escaped, once for JSON and once for the script.
    EXPECT_EQ(scriptsAtLoad[1].find(u'\n'), std::u16string::npos);
    Json::Value root;
    ASSERT_TRUE(JsonHelper::Parse(literals[0], root));
    EXPECT_EQ(root["title"].asString(), "Plan \"Q1\" it's\ndone");
    EXPECT_EQ(root["manager"].asString(), "true");
    EXPECT_EQ(root["selfHungUp"].asString(), "false");
    EXPECT_EQ(root["confPsw"].asString(), "9876");
    // the member list: the hostile name escaped, the state's text shown, the index carried
    EXPECT_EQ(literals[1].find("</script>"), std::string::npos);
    EXPECT_NE(literals[1].find("memberindex=\"10\""), std::string::npos);
    EXPECT_NE(literals[1].find("Busy"), std::string::npos);
    // the title area
    EXPECT_EQ(Text(u"WindowTitle"), "Plan \"Q1\" it's\ndone");
    EXPECT_EQ(Text(u"ConfNumber"), "4001 - 9876");
    EXPECT_TRUE(dlg->IsManager());
    // Without a number the password stands alone, with no " - " before it.
    ConfWindowInfo noNumber = Info();
    noNumber.confNumber.Empty();
    view->InitConfInfo(noNumber);
    EXPECT_EQ(Text(u"ConfNumber"), "9876");
    // after the load a call runs at once
    Scripts();
    // The second InitConfInfo ran at once too; the Scripts() call above discarded it, which leaves
    // this tip as the one script in `now`.
    view->ShowOverMaxTips(120);
    const std::vector<std::u16string> now = Scripts();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(Literals(now[0]), Strings{"Maximum capacity : 120"});
}

TEST_F(ConfWindowViewTest, TheRunningTimeWaitsForThePageAndTheNetwork) {
    Make();
    view->SetConfTime(u"00:00:01");
    EXPECT_EQ(Text(u"ConfTime"), "");
    dlg->OnPageEvent(u"OnPageLoaded", {});
    view->SetConfTime(u"00:00:02");
    EXPECT_EQ(Text(u"ConfTime"), "00:00:02");
    view->UpdateNetworkStatus(false);
    EXPECT_EQ(Text(u"ConfTime"), "Network error");
    // The time goes on arriving while the network is down, but must not write over the error text.
    // The label takes times again once the network is back.
    view->SetConfTime(u"00:00:03");
    EXPECT_EQ(Text(u"ConfTime"), "Network error");
    view->UpdateNetworkStatus(true);
    view->SetConfTime(u"00:00:04");
    EXPECT_EQ(Text(u"ConfTime"), "00:00:04");
}

TEST_F(ConfWindowViewTest, PageEventsBecomeViewEvents) {
    Make();
    // Of the 21 page events up to NoSuchEvent, 17 become view events. The two mute events give a
    // single "5 1" between them; the two with an empty member index and the unknown name give
    // nothing.
    dlg->OnPageEvent(u"OnClickMute", {u"ON"});
    dlg->OnPageEvent(u"OnClickMute", {u"on"});
    dlg->OnPageEvent(u"OnClickSpeaker", {u"off"});
    dlg->OnPageEvent(u"OnClickRecord", {u"on"});
    dlg->OnPageEvent(u"OnMenuForbidAll", {});
    dlg->OnPageEvent(u"OnMenuSpeakAll", {});
    dlg->OnPageEvent(u"OnBtnConfAddMember", {});
    dlg->OnPageEvent(u"OnShowConfMemberMenu", {u""});
    dlg->OnPageEvent(u"OnShowConfMemberMenu", {u"10"});
    dlg->OnPageEvent(u"OnBtnCallPhone", {});
    dlg->OnPageEvent(u"OnBtnCallNetwork", {});
    dlg->OnPageEvent(u"OpenConfGroup", {});
    dlg->OnPageEvent(u"OpenLocalVideo", {});
    dlg->OnPageEvent(u"CloseLocalVideo", {});
    dlg->OnPageEvent(u"CloseScreenVideo", {});
    dlg->OnPageEvent(u"OnBtnOpenRemoteVideo", {u"open", u"10"});
    dlg->OnPageEvent(u"OnBtnOpenRemoteVideo", {u"open", u""});
    dlg->OnPageEvent(u"OnClickRemoteShare", {u"open"});
    dlg->OnPageEvent(u"OnVoiceRangeChange", {u"0.5"});
    // Text that is no number still raises the event, with 0.0, unlike the empty member index
    // above, which raises none.
    dlg->OnPageEvent(u"OnVoiceRangeChange", {u"x"});
    dlg->OnPageEvent(u"NoSuchEvent", {u"1"});
    EXPECT_EQ(seen, (Strings{"5 1", "6 0", "7 1", "8", "9", "11", "12 0 10", "13", "14", "15", "16 1", "16 0", "17 0",
                             "18 1 10", "19 1", "20 0.500000", "20 0.000000"}));
    // the page's close button: event 1 from a timer
    seen.clear();
    dlg->OnPageEvent(u"OnBtnClose", {});
    // Nothing may be raised inside the page's own call; the event follows once the timer has run.
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(LoopUntilDueTimersRan());
    EXPECT_EQ(seen, Strings{"1"});
    // the title area's right click, the remote-share buttons, the screen-video window's messages
    seen.clear();
    dlg->FindChildByName(u"confTitle")->FireCtxMenu(POINT{20, 20});
    dlg->FindChildByName(u"BtnCloseRemoteShare")->FireCommand();
    ::SendMessageW(dlg->m_hWnd, kMsgCombineShare, 0, 0);
    ::SendMessageW(dlg->m_hWnd, kMsgCloseViewer, 0, 0);
    ::SendMessageW(dlg->m_hWnd, kMsgStopSharing, 0, 0);
    // Different sources share an event: "19 0" comes from the close button and again from
    // kMsgCloseViewer, and "17 0" is what the page's CloseScreenVideo gave above.
    EXPECT_EQ(seen, (Strings{"23", "19 0", "22", "19 0", "17 0"}));
}

TEST_F(ConfWindowViewTest, TheHangUpQuestionDependsOnTheChairman) {
    Make();
    // anybody: "Yes" hangs up
    view->InitConfInfo(ConfWindowInfo{});
    dlg->OnPageEvent(u"OnClickHangup", {});
    // Answer() is reached only because the question is asked from a timer. A modal box opened
    // inside OnPageEvent would hold up the test before anything could press its button.
    EXPECT_EQ(Answer(u"Yes"), "Make sure to hang up?");
    EXPECT_EQ(seen, Strings{"3"});
    constexpr const char* kChooseEnd =
        "Please select: end the conference for everyone (Delete), or hang up only your own call (Hung Up).";
    // the chairman: "Yes" (labelled Delete) ends, "No" (labelled Hung Up) leaves
    view->InitConfInfo(Info());
    seen.clear();
    ::SendMessageW(dlg->m_hWnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(Answer(u"Yes"), kChooseEnd);
    // The title area's close button leads to the same question as WM_CLOSE.
    dlg->FindChildByName(u"BtnConfClose")->FireCommand();
    EXPECT_EQ(Answer(u"No"), kChooseEnd);
    EXPECT_EQ(seen, (Strings{"4", "3"}));
    // WM_CLOSE and both answers leave the window standing: it reports the choice as an event and
    // doesn't destroy itself.
    EXPECT_TRUE(::IsWindow(dlg->m_hWnd));
    // ending asks first
    seen.clear();
    dlg->OnPageEvent(u"OnMenuStopConf", {});
    EXPECT_EQ(Answer(u"No"), "Make sure to end?");
    EXPECT_TRUE(seen.empty());
    dlg->OnPageEvent(u"OnMenuStopConf", {});
    Answer(u"Yes");
    EXPECT_EQ(seen, Strings{"10"});
}

TEST_F(ConfWindowViewTest, ReconnectEndOfConferenceAndMemberMenuCommands) {
    Make();
    view->PromptNetworkError();
    EXPECT_EQ(Answer(u"Yes"), "Network error,whether to reenter?");
    view->PromptNetworkError();
    Answer(u"No");
    // "Yes" gives 14, the event the page's OnBtnCallNetwork also raises, and "No" gives 3, the one
    // for hanging up.
    EXPECT_EQ(seen, (Strings{"14", "3"}));
    const std::pair<int, const char*> ends[] = {{0, "Can't connect the server, please try it later."},
                                                {1, "Chairperson of meeting is busy,please try it later."},
                                                {2, "Network error，Please try again later."},
                                                {3, "The unknown cause the conference ended."}};
    // Each kind has its own text, but confirming any of them ends in the same event 3.
    for (const auto& [kind, text] : ends) {
        seen.clear();
        view->ShowConfEndError(kind);
        EXPECT_EQ(Answer(u"Yes"), text);
        EXPECT_EQ(seen, Strings{"3"});
    }
    seen.clear();
    // A kind outside the table shows no box and raises nothing. The timers run before the check,
    // since a question would come up from one.
    view->ShowConfEndError(7);
    EXPECT_TRUE(LoopUntilDueTimersRan());
    EXPECT_EQ(XQMessageBox::Newest(), nullptr);
    EXPECT_TRUE(seen.empty());

    // the menu keeps its member; 189 at once, 188 only after "Yes"
    IConfView::MemberMenuRequest request;
    request.memberKey = u"10";
    // A request without items returns 0 and isn't remembered: the member key is still empty
    // further down.
    EXPECT_EQ(view->ShowMemberMenu(request), 0);
    request.items = {MenuItemInfo(188), MenuItemInfo(189), MenuItemInfo(400)};
    const std::string xml = U(CString(CConfDlg::MenuXml(request)));
    EXPECT_NE(xml.find("<menuItem id=\"188\">Hung Up</menuItem><menuItem id=\"189\">Remove</menuItem></menuRoot>"),
              std::string::npos);
    EXPECT_EQ(xml.find("400"), std::string::npos);
    // With 400 as the only item nothing is left to show, and the result is an empty string, not a
    // root element without items.
    EXPECT_EQ(U(CString(CConfDlg::MenuXml(IConfView::MemberMenuRequest{0, 0, u"1", {MenuItemInfo(400)}}))), "");
    EXPECT_EQ(dlg->MenuMemberKey(), CString());
    seen.clear();
    // Three items were asked for and 3 comes back, though the XML holds just two of them.
    EXPECT_EQ(view->ShowMemberMenu(request), 3);
    EXPECT_EQ(U(dlg->MenuMemberKey()), "10");
    // Waits until the menu window exists, then closes it with 189 as the chosen command.
    RepeatUntil([] {
        if (!SMenuEx::GetShownMenuWnd()) return false;
        SMenuEx::EndMenu(189);
        return true;
    });
    EXPECT_TRUE(LoopUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, Strings{"2 189 10"});
    // The next commands are sent to the window without opening a menu. They still name member
    // "10", because the key outlives the menu it was set for.
    seen.clear();
    ::SendMessageW(dlg->m_hWnd, WM_COMMAND, 188, 0);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(Answer(u"No"), "Make sure to hung up?");
    EXPECT_TRUE(seen.empty());
    ::SendMessageW(dlg->m_hWnd, WM_COMMAND, 188, 0);
    Answer(u"Yes");
    EXPECT_EQ(seen, Strings{"2 188 10"});
}

TEST_F(ConfWindowViewTest, ScaleResizesRecordingBlinksAndTheRemoteShareArea) {
    Make(150);
    const RECT r = dlg->GetWindowRect();
    EXPECT_EQ(r.right - r.left, 976);
    EXPECT_EQ(r.bottom - r.top, 730);
    // three resizes within a second: one event 21, a second after the last
    dlg->OnPageEvent(u"OnPageLoaded", {});
    seen.clear();
    // The widths are 980, 990 and 1000, so each call really changes the size and restarts the
    // wait.
    for (int i = 0; i < 3; ++i) dlg->MoveWindow(r.left, r.top, 980 + i * 10, 740);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(LoopUntil([&] { return !seen.empty(); }));
    // Gives a second, unwanted event the chance to arrive before the count is checked.
    EXPECT_TRUE(LoopUntilDueTimersRan());
    EXPECT_EQ(seen, Strings{"21"});

    // recording: two starts, one blinking timer; the stop puts the time's dot back
    view->UpdateConfRecordStatus(true);
    view->UpdateConfRecordStatus(true);
    EXPECT_FALSE(Visible(u"ConfTimeImage"));
    EXPECT_FALSE(Visible(u"ConfRecordImage"));
    // Seen shown and then hidden again: one of the two alone would not prove blinking.
    EXPECT_TRUE(LoopUntil([&] { return Visible(u"ConfRecordImage"); }));
    EXPECT_TRUE(LoopUntil([&] { return !Visible(u"ConfRecordImage"); }));
    view->UpdateConfRecordStatus(false);
    EXPECT_TRUE(Visible(u"ConfTimeImage"));
    EXPECT_FALSE(Visible(u"ConfRecordImage"));
    // stopped: the dot stays hidden
    EXPECT_FALSE(LoopUntil([&] { return Visible(u"ConfRecordImage"); }, 1500));

    // the remote-share area: the sharer named, the open button blinking while not viewing
    view->UpdateRemoteShareStatus(true, u"Bob");
    EXPECT_TRUE(Visible(u"ConfRemoteShareArea"));
    EXPECT_TRUE(Visible(u"BtnOpenRemoteShare"));
    EXPECT_FALSE(Visible(u"BtnCloseRemoteShare"));
    EXPECT_EQ(Text(u"ConfRemoteShareTips"), "Bob Using screen sharing");
    // Reads the attribute afresh at each call, since the blinking button changes its skin.
    auto skin = [&] { return U(CString(dlg->FindChildByName(u"BtnOpenRemoteShare")->GetAttribute(u"skin"))); };
    EXPECT_TRUE(LoopUntil([&] { return skin() == "skin.conf.flag.remote.share"; }));
    view->UpdateRemoteShareStatus(false, CString());
    EXPECT_FALSE(Visible(u"ConfRemoteShareArea"));
    // The share may end while the flag skin is on, so ending it has to put the normal skin back.
    EXPECT_EQ(skin(), "skin.conf.open.remote.share");
    // Set before the status call, so the area comes up with the close button in place of the open
    // one.
    view->SetRemoteShareViewing(true);
    view->UpdateRemoteShareStatus(true, u"Bob");
    EXPECT_FALSE(Visible(u"BtnOpenRemoteShare"));
    EXPECT_TRUE(Visible(u"BtnCloseRemoteShare"));
}

TEST_F(ConfWindowViewTest, TheChoosersAnswerStartsSharingOrTurnsItOff) {
    Make();
    dlg->OnPageEvent(u"OnPageLoaded", {});
    Scripts();
    dlg->OnPageEvent(u"OpenScreenVideo", {});
    ASSERT_NE(dlg->Chooser(), nullptr);
    // Opening the chooser already tells the page "false": sharing hasn't begun, whatever its
    // button shows.
    std::vector<std::u16string> scripts = Scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(Function(scripts[0]), "UpdateScreenlVideoStatus");
    EXPECT_EQ(Literals(scripts[0]), Strings{"false"});
    seen.clear();
    // The answer is posted, not sent, so the chooser is still there until the loop has run. An
    // answer of 0 closes it, raises no event and sends the page one more script.
    ASSERT_TRUE(PostRecord(dlg->m_hWnd, kMsgChooserAnswer, ChooserAnswer{0, nullptr}));
    EXPECT_TRUE(LoopUntil([&] { return dlg->Chooser() == nullptr; }));
    EXPECT_EQ(dlg->Chooser(), nullptr);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(Scripts().size(), 1u);
    // while a member's screen is viewed: the question first; "No" opens nothing but tells the page
    view->SetRemoteShareViewing(true);
    dlg->OnPageEvent(u"OpenScreenVideo", {});
    EXPECT_EQ(Answer(u"No"), "Are you sure  to start screen sharing?");
    EXPECT_EQ(dlg->Chooser(), nullptr);
    scripts = Scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(Literals(scripts[0]), Strings{"false"});
}

}  // namespace
}  // namespace SOUI
