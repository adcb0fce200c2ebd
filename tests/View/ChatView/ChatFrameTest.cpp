// The chat window headless: tabs made, shown, decorated and closed, the events they raise; a file
// dragged over a tab (manual clock); the remembered position and the history panel's width; the notices,
// the closing prompt and the progress boxes as the user answers them.
#include "View/ChatView/ChatFrame.h"

#include <gtest/gtest.h>

#include "Module/Service/AppInfo.h"
#include "Module/Service/testing/InMemoryPublicAccounts.h"
#include "Presenter/Chat/ChatSingle.h"
#include "View/ChatView/ChatView.h"
#include "View/ExtendedControls/STabView.h"
#include "View/Main/XQMessageBox.h"
#include "base/IniSettings.h"
#include "platform/soui/Controls.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/soui/testing/RecordingFileDialogs.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/View/Main/MainViewFixture.h"

namespace SOUI {
namespace {

// These ids serve as page name, view key and event text alike, so one constant can be used for the
// lookups and for the expected events.
constexpr const char16_t* kBob = u"bob@localhost";
constexpr const char16_t* kRoom = u"room0001@xqconference.localhost";

// Integer midpoint of the window's current rectangle: left 100 and right 181 give 140. The
// rectangle has to be laid out before this is called, so tests run UpdateWindow after adding tabs
// and before aiming a mouse or drag event.
POINT Centre(SWindow* w) {
    const RECT r = w->GetWindowRect();
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Holds one frame and a log of what it raised. No presenter answers the events here, so a tab the
// frame asks to close stays until the test removes it itself. Tests call Open on their own, after
// seeding whatever configuration or clock the window must find.
class ChatFrameTest : public MainViewFixture {
protected:
    // The interface language is fixed to English because the tests compare literal button captions
    // and questions such as "Current".
    void SetUp() override { StartUi(nullptr, "EN"); }
    void TearDown() override {
        // The frame has to go before the base fixture takes the UI down. The null check is for
        // tests that close their own frame and reset the pointer.
        if (frame) frame->CloseView();  // the frame deletes itself
        MainViewFixture::TearDown();
    }
    // Connects the log before the window is created, adds the tabs in order (the last one ends up
    // shown), lays everything out and then empties the log, so a test sees just the events of its
    // own actions. It overwrites the frame pointer; to open twice in one test, close the first
    // frame before the second call.
    ChatFrame* Open(const std::vector<const char16_t*>& ids = {}) {
        frame = new ChatFrame;
        frame->Event.Connect(this, &ChatFrameTest::OnChatEvent);
        frame->CreateView(2, 100);
        for (const char16_t* id : ids) frame->AddSessionView({id, 0});
        frame->UpdateWindow();
        events.clear();
        return frame;
    }
    // Turns an event into a code and a text. The argument is an untyped pointer whose real type
    // depends on the code, and the last branch reads it as a CString, so an event with another
    // payload needs its own branch ahead of that one. The text is copied during the call, while
    // the argument is alive.
    void OnChatEvent(int code, void* argument) {
        std::string text;
        if (code == ChatViewEvent::kActivated) return;  // the desktop's focus, not the test's
        if (code == ChatViewEvent::kCloseAll) text = std::to_string(*static_cast<int*>(argument));
        else if (code == ChatViewEvent::kConfirmed) text = U(static_cast<ConfirmResult*>(argument)->id);
        else if (code == ChatViewEvent::kFileChosen) {
            auto* r = static_cast<::FileDialogResult*>(argument);
            // A cancelled dialog has no paths, hence the check before front(). An accepted one
            // reads "1 [/tmp/x/bob.html] bob@localhost 3", a cancelled one "0 [] bob@localhost 3".
            text = std::to_string(r->accepted) + " [" + (r->paths.empty() ? "" : U(r->paths.front())) + "] " + U(r->context) +
                   " " + std::to_string(r->purpose);
        }
        else if (argument) text = U(*static_cast<CString*>(argument));
        events.push_back({code, text});
    }
    // Pages are found by their conversation id. TabChild dereferences the result unchecked, so the
    // id must have a tab at that moment.
    STabViewPage* Page(const char16_t* id) const { return frame->TabView()->GetPageByName(id); }
    SWindow* TabChild(const char16_t* id, const char16_t* name) const { return Page(id)->FindChildByName(name); }
    // Gives an empty text when no view is shown, so a test fails on the comparison and does not
    // crash on a null view.
    std::string Shown() const { return frame->ShownView() ? U(frame->ShownView()->SessionId()) : ""; }
    // Delivers the messages waiting in the queue. Tests call it after a button command or a clock
    // step, so that work posted by these is done before the log is read.
    void Pump() { win32::PumpPendingMessages(); }

    // Not owned: CloseView makes the frame delete itself, after which this pointer must be set to
    // null or left untouched.
    ChatFrame* frame = nullptr;
};

TEST_F(ChatFrameTest, NewTabsComeOnTopSelectedAndOnlyTheShownViewIsInTheContainer) {
    // The window starts without tabs, so the log below covers the first tab as well as a second
    // one added on top of it.
    Open();
    frame->AddSessionView({kBob, 0});
    frame->AddSessionView({kRoom, 1});
    // shown as it is inserted, then announced
    EXPECT_EQ(events, (std::vector<Seen>{{4, U(kBob)}, {1, U(kBob)}, {4, U(kRoom)}, {1, U(kRoom)}}));
    ASSERT_EQ(frame->TabView()->GetPageCount(), 2);
    // Index 0 is the top of the list, and the tab added last has taken it.
    EXPECT_EQ(U(frame->TabView()->GetPage(0)->GetName()), U(kRoom));
    EXPECT_EQ(Shown(), U(kRoom));
    // The view behind the other tab still exists and can be looked up; it is merely hidden.
    EXPECT_FALSE(frame->FindSessionView(kBob)->IsVisible());
    EXPECT_TRUE(frame->FindSessionView(kRoom)->IsVisible(true));
    // a click on the other tab shows it
    events.clear();
    // The second tab pushed the first one down, so the layout must be brought up to date before
    // the click's position is computed.
    frame->UpdateWindow();
    const POINT at = Centre(Page(kBob));
    frame->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, at, 0);
    frame->OnNativeMouse(WM_LBUTTONUP, 0, at, 0);
    EXPECT_EQ(Shown(), U(kBob));
    // A switch between existing tabs raises event 4 alone; event 1 came once, with the creation of
    // the view.
    EXPECT_EQ(events, (std::vector<Seen>{{4, U(kBob)}}));
    EXPECT_TRUE(frame->FindSessionView(kBob)->IsVisible(true));
    EXPECT_FALSE(frame->FindSessionView(kRoom)->IsVisible());
    // activating brings a tab forward; ids without a tab change nothing
    frame->ActivateSession(kRoom);
    EXPECT_EQ(Shown(), U(kRoom));
    // Emptied so that the three calls with an unknown id can be shown to raise nothing.
    events.clear();
    frame->ActivateSession(u"nobody@localhost");
    frame->RemoveSessionView(u"nobody@localhost");
    frame->UpdateTitle({u"nobody@localhost", u"Nobody"});
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(frame->TabView()->GetPageCount(), 2);
    // removing the shown tab destroys its view (event 2) and shows the next one
    frame->RemoveSessionView(kRoom);
    // The order matters: the removed view reports its end first, then the remaining tab is
    // announced as shown.
    EXPECT_EQ(events, (std::vector<Seen>{{2, U(kRoom)}, {4, U(kBob)}}));
    EXPECT_EQ(Shown(), U(kBob));
    EXPECT_EQ(frame->FindSessionView(kRoom), nullptr);
}

TEST_F(ChatFrameTest, TabsShowNamesUnreadMarksAndAvatarsWithoutNamesWhenNarrow) {
    Open({kBob, kRoom});
    // Inputs of one tab update and what the tab must then show. The at-me flag turns the number
    // into "@" when there are unread messages: 2 unread gives "@", 0 unread gives no dot at all.
    struct Case {
        const char16_t* name;
        const char16_t* english;
        int unread;
        int atMe;
        const char* label;
        const char* dot;  // "" hidden
    } cases[] = {
        {u"Bob", u"", 3, 0, "Bob", "3"},
        {u"Bob", u"Robert", 0, 0, "Bob (Robert)", ""},
        {u"Bob", u"Bob", 0, 0, "Bob", ""},  // the name given twice: once
        {u"R&D", u"", 2, 1, "R&D", "@"},  // a label shows "&" as it stands
        {u"Bob", u"", 0, 1, "Bob", ""},
    };
    // The rows run on the same tab without a reset, so each update also has to undo the one
    // before: the second row must remove the "3" that the first row set.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TabInfo tab;
        tab.id = kBob;
        tab.name = c.name;
        tab.englishName = c.english;
        tab.unreadCount = c.unread;
        tab.atMe = c.atMe;
        frame->UpdateTabs({tab});
        EXPECT_EQ(U(TabChild(kBob, u"LblNickName")->GetWindowText(true)), c.label);
        EXPECT_EQ(U(TabChild(kBob, u"WndShiningTips")->GetWindowText(true)), c.dot);
        // A dot is expected exactly when the expected text is not empty.
        EXPECT_EQ(TabChild(kBob, u"WndShiningTips")->IsVisible(), *c.dot != 0);
    }
    SWindow* view = frame->FindSessionView(kBob);
    // The view's title joins the two names by the same rule as the tab's label, including the
    // single name when both are equal.
    frame->UpdateTitle({kBob, u"Bob", u"Robert"});
    EXPECT_EQ(U(view->FindChildByName(u"LnkTitle")->GetWindowText(true)), "Bob (Robert)");
    frame->UpdateTitle({kBob, u"Bob", u"Bob"});
    EXPECT_EQ(U(view->FindChildByName(u"LnkTitle")->GetWindowText(true)), "Bob");
    // the title and the subtitle show "&" as they stand too
    frame->UpdateTitle({kBob, u"notes & <plans>", u"", u"a & b"});
    EXPECT_EQ(U(view->FindChildByName(u"LnkTitle")->GetWindowText(true)), "notes & <plans>");
    EXPECT_EQ(U(view->FindChildByName(u"LblSinature")->GetWindowText(true)), "a & b");
    // the presence marks beside the name, and on the tab's picture
    struct Presence {
        // The title and the tab number their presence differently, so each row carries a pair: 1
        // in the title goes with 2 on the tab, 2 with 3. Both 5 and 4 in the title go with 4 on
        // the tab; the second mark beside the name appears for 5 alone.
        int title, tab;
        bool desktop, mobile, dot;
    } presences[] = {{1, 2, true, false, true}, {2, 3, true, false, true}, {5, 4, true, true, true}, {4, 4, true, false, true},
                     {0, 1, false, false, false}};
    for (const Presence& p : presences) {
        SCOPED_TRACE(p.title);
        frame->UpdateTitle({kBob, u"Bob", u"", u"", p.title});
        EXPECT_EQ(view->FindChildByName(u"OnlineStatus1")->IsVisible(), p.desktop);
        EXPECT_EQ(view->FindChildByName(u"OnlineStatus2")->IsVisible(), p.mobile);
        TabInfo tab;
        tab.id = kBob;
        tab.name = u"Bob";
        tab.presence = p.tab;
        frame->UpdateTabs({tab});
        EXPECT_EQ(TabChild(kBob, u"ImgPresence")->IsVisible(), p.dot);
    }
    // right of the name's text, not of the space the name may take
    frame->UpdateWindow();
    frame->UpdateTitle({kBob, u"Bob", u"", u"", 1});
    // The mark's place depends on the measured name, so the layout has to run after the title
    // changed and before the rectangles are read.
    frame->UpdateWindow();
    const RECT name = view->FindChildByName(u"LnkTitle")->GetWindowRect();
    const RECT mark = view->FindChildByName(u"OnlineStatus1")->GetWindowRect();
    EXPECT_GT(mark.left, name.left);
    EXPECT_LT(mark.left, name.left + 100);
    // hovering shows the close button in place of the dot
    frame->UpdateTabs({{kBob, u"Bob", u"", {}, 1, 4}});
    // The tab was just given an unread message, so there is a dot that the close button can take
    // the place of.
    const POINT at = Centre(Page(kBob));
    frame->OnNativeMouse(WM_MOUSEMOVE, 0, at, 0);
    EXPECT_TRUE(TabChild(kBob, u"BtnCloseTab")->IsVisible());
    EXPECT_FALSE(TabChild(kBob, u"WndShiningTips")->IsVisible());
    // Leaving must restore the dot, not just hide the button, since the unread message is still
    // there.
    frame->OnNativeMouse(WM_MOUSELEAVE, 0, POINT{-1, -1}, 0);
    EXPECT_FALSE(TabChild(kBob, u"BtnCloseTab")->IsVisible());
    EXPECT_TRUE(TabChild(kBob, u"WndShiningTips")->IsVisible());
    // a tab list of 60 pixels shows avatars alone
    RECT rc = Page(kBob)->GetWindowRect();
    // 60 and 61 pixels are the two sides of the limit: at 60 the name is hidden, at 61 it is back.
    Page(kBob)->Move(RECT{rc.left, rc.top, rc.left + 60, rc.bottom});
    EXPECT_FALSE(TabChild(kBob, u"LblNickName")->IsVisible());
    Page(kBob)->Move(RECT{rc.left, rc.top, rc.left + 61, rc.bottom});
    EXPECT_TRUE(TabChild(kBob, u"LblNickName")->IsVisible());
}

TEST_F(ChatFrameTest, ClosingTheOnlyTabClosesTheWindowThroughThePresenterAndTwoTabsCloseOne) {
    Open({kBob});
    TabChild(kBob, u"BtnCloseTab")->FireCommand();
    // The command's effect may be posted, so the queue is emptied before the log is compared.
    Pump();
    EXPECT_EQ(events, (std::vector<Seen>{{5, U(kBob)}}));  // the window's close, not the tab's
    // The frame asked for the close and removed nothing itself; the page stays because no
    // presenter is connected to act on event 5.
    EXPECT_EQ(frame->TabView()->GetPageCount(), 1);
    frame->AddSessionView({kRoom, 1});
    events.clear();
    TabChild(kBob, u"BtnCloseTab")->FireCommand();
    Pump();
    // With two tabs the same button raises event 3 for its own tab, even though the other
    // conversation is the one shown.
    EXPECT_EQ(events, (std::vector<Seen>{{3, U(kBob)}}));
    // the caption's close button and CloseActivateTab name the shown conversation
    events.clear();
    frame->ShownView()->FindChildByName(u"BtnSysClose")->FireCommand();
    Pump();
    frame->CloseActivateTab();
    // The caption's button raises 5 although two tabs are open: it concerns the window, while
    // CloseActivateTab concerns the tab. Both carry the room, which was added last and is
    // therefore shown.
    EXPECT_EQ(events, (std::vector<Seen>{{5, U(kRoom)}, {3, U(kRoom)}}));
}

TEST_F(ChatFrameTest, AFileHeldOverATabForHalfASecondSelectsIt) {
    // Takes over the tick count before the frame exists, so the hover time runs on this clock from
    // the start and moves just when a row advances it.
    win32::ManualTickSource clock;
    Open({kBob, kRoom});
    const POINT overBob = Centre(Page(kBob));
    const POINT overRoom = Centre(Page(kRoom));
    // Each row plays a drag with the room shown at first. In the third row 499 ms over one tab
    // plus 1 ms over another make 500 in total, but neither tab was held that long. In the last
    // row 300 + 200 ms over the same tab do count together.
    struct Case {
        const char* name;
        std::function<void()> play;
        const char* shown;
    } cases[] = {
        {"held 500 ms", [&] { frame->OnNativeDragOver(overBob); clock.Advance(ChatFrame::kDragHoverMs); }, "bob"},
        {"left after 499 ms", [&] { frame->OnNativeDragOver(overBob); clock.Advance(499); frame->OnNativeDragLeave(); clock.Advance(1); }, "room"},
        {"moved on to another tab", [&] { frame->OnNativeDragOver(overBob); clock.Advance(499); frame->OnNativeDragOver(POINT{overBob.x, overBob.y + 1});
                                          frame->OnNativeDragOver(overRoom); clock.Advance(1); }, "room"},
        {"moving within the tab keeps the time", [&] { frame->OnNativeDragOver(overBob); clock.Advance(300);
                                                       frame->OnNativeDragOver(POINT{overBob.x + 3, overBob.y}); clock.Advance(200); }, "bob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame->ActivateSession(kRoom);
        // Ends a hover left over from the row before; otherwise its time could count towards this
        // row.
        frame->OnNativeDragLeave();
        c.play();
        // The clock's step makes the hover timer due; the selection follows when the queue is
        // processed.
        Pump();
        // One side is made a std::string so that == compares the characters and not two pointers.
        EXPECT_EQ(Shown(), c.shown == std::string("bob") ? U(kBob) : U(kRoom));
    }
}

TEST_F(ChatFrameTest, OnlyDroppedFilesComeInAndTheShownConversationTakesThem) {
    Open({kBob, kRoom});
    ClipboardData text;
    text.text = u"some text";
    text.html = "<b>html</b>";
    // The drop lands in the middle of the shown view, so it is turned away for its content and not
    // for its place.
    frame->OnNativeDrop(text, Centre(frame->ShownView()));
    EXPECT_TRUE(frame->FindSessionView(kRoom)->DroppedFiles().empty());
    ClipboardData files;
    // A drop of files may carry a text as well; the list of files decides, and the text is not
    // added to it.
    files.text = u"file:///tmp/a.txt";
    files.files = {u"/tmp/a.txt", u"/tmp/b.png"};
    frame->OnNativeDrop(files, Centre(Page(kBob)));  // over another tab: still the shown conversation's
    // Both paths arrive, in the order in which they were dropped.
    EXPECT_EQ(frame->FindSessionView(kRoom)->DroppedFiles(), files.files);
    EXPECT_TRUE(frame->FindSessionView(kBob)->DroppedFiles().empty());
}

// A public account's call button follows the account's call number as the account changes.
class ChatFramePublicTest : public ChatFrameTest {
protected:
    // The account store is registered before the base SetUp starts the UI, so it is in place by
    // the time a part of the program asks for it.
    void SetUp() override {
        RegisterModuleOf<ICtrl_PublicAccount, InMemoryPublicAccounts>();
        ChatFrameTest::SetUp();
    }
};

TEST_F(ChatFramePublicTest, APublicAccountsCallButtonFollowsItsCallNumber) {
    constexpr const char16_t* kNews = u"news@dururodi.localhost";
    // The very store registered in SetUp; the test edits its list directly and emits its signal by
    // hand.
    auto& accounts = *ModuleSingleton<InMemoryPublicAccounts>::s_instance;
    PublicAccountInfo account;
    account.jid = kNews;
    accounts.accounts = {account};
    Open();
    // Not named again below, but it has to exist before the tab opens and stay until the end of
    // the test: it is the presenter's part for such accounts, given the frame to work on.
    ChatPublic part(frame);
    frame->AddSessionView({kNews, 2});
    SWindow* call = frame->FindSessionView(kNews)->FindChildByName(u"WndMakePhoneCall");
    ASSERT_NE(call, nullptr);
    EXPECT_FALSE(call->IsVisible());  // no call number when it opened
    for (const char16_t* number : {u"8009", u"", u"8010"}) {
        SCOPED_TRACE(U(number));
        // The stored account is changed before the signal goes out, so a listener that looks the
        // account up again and one that reads the argument see the same number.
        accounts.accounts[0].callNum = number;
        accounts.AccountUpdated.Emit(accounts.accounts[0]);
        // Number, none, another number: the button must appear, go away and come back on the same
        // open view.
        EXPECT_EQ(call->IsVisible(), *number != 0);
    }
}

TEST_F(ChatFrameTest, ASavedPositionTooSmallOrOffEveryMonitorIsIgnored) {
    // The saved text is left, top, right, bottom and a last 0. "100, 100, 1100, 691" is 1000 x
    // 591, one pixel short of the 592 the layout uses. The third row is large enough at 1000 x
    // 1000, so its place alone rules it out. The valid row comes last because the check after the
    // loop reads what its close has saved.
    struct Case {
        const char* saved;
        bool applied;
    } cases[] = {
        {"100, 100, 900, 700, 0", false},    // 800 x 600: narrower than 886
        {"100, 100, 1100, 691, 0", false},   // 591 high
        {"5000, 5000, 6000, 6000, 0", false},
        {"garbage", false},
        {"100, 80, 1100, 780, 0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        // Has to be written before the window is created. It also replaces what the previous row's
        // window stored when it closed.
        GetUserConfig()->SetString(ChatFrame::kPositionKey, CString(W(c.saved)));
        Open();
        const RECT rc = frame->GetWindowRect();
        if (c.applied) {
            EXPECT_EQ(rc.left, 100);
            EXPECT_EQ(rc.top, 80);
            EXPECT_EQ(RectWidth(rc), 1000);
            EXPECT_EQ(RectHeight(rc), 700);
        } else {  // the layout's size, centred in the work area (1920 x 1080)
            EXPECT_EQ(RectWidth(rc), 972);
            EXPECT_EQ(RectHeight(rc), 592);
            // (1920 - 972) / 2 = 474, and not the saved 100.
            EXPECT_EQ(rc.left, (1920 - 972) / 2);
        }
        frame->CloseView();
        // The frame has deleted itself; without this TearDown would close it a second time.
        frame = nullptr;
    }
    // the position is remembered as the window closes
    EXPECT_EQ(U(GetUserConfig()->GetString(ChatFrame::kPositionKey)), "100, 80, 1100, 780, 0");
}

TEST_F(ChatFrameTest, TheHistoryPanelWidensTheWindowBy160OnceAndNotWhileMaximised) {
    Open({kBob, kRoom});
    const int width = RectWidth(frame->GetWindowRect());
    // Flips the history check box of one conversation and returns how much wider the window is
    // than at the start of the test, not than before the call. The box is set by hand first
    // because FireCommand just raises the command, whose handler needs the new state.
    auto toggle = [&](const char16_t* id) {
        frame->ActivateSession(id);
        auto* check = frame->FindSessionView(id)->FindChildByName(u"ChkShowHistory");
        check->SetCheck(!check->IsChecked());
        check->FireCommand();
        return RectWidth(frame->GetWindowRect()) - width;
    };
    // The number of open panels goes 1, 2, 1, 0 and the extra width 160, 160, 160, 0: it comes
    // with the first panel and goes with the last.
    EXPECT_EQ(toggle(kBob), 160);
    EXPECT_EQ(toggle(kRoom), 160);  // a second panel: no wider
    EXPECT_EQ(frame->HistoryPanelCount(), 2);
    EXPECT_EQ(toggle(kRoom), 160);
    EXPECT_EQ(toggle(kBob), 0);
    frame->GetNative()->Maximize(true);
    const int maximised = RectWidth(frame->GetWindowRect());
    toggle(kBob);
    // The panel is counted as open although the width stays; just the widening is left out.
    EXPECT_EQ(RectWidth(frame->GetWindowRect()), maximised);
    EXPECT_EQ(frame->HistoryPanelCount(), 1);
}

TEST_F(ChatFrameTest, TheTaskbarTextIsTheTitleAndFlashingTheUrgencyHint) {
    Open({kBob});
    frame->SetTaskbarState({TaskbarState::kText, u"Bob wait 2 Chats", 0});
    EXPECT_FALSE(frame->GetNative()->IsUrgent());
    // The last field switches the hint: 1 sets it, 0 takes it away. The text state before it had
    // to leave the window calm.
    frame->SetTaskbarState({TaskbarState::kFlash, CString(), 1});
    EXPECT_TRUE(frame->GetNative()->IsUrgent());
    frame->SetTaskbarState({TaskbarState::kFlash, CString(), 0});
    EXPECT_FALSE(frame->GetNative()->IsUrgent());
}

// Runs `answer` on the box once it is up, while `ask` waits for it.
template <class Ask>
auto Answering(std::function<void(XQMessageBox&)> answer, Ask ask) {
    // Must be set up before `ask` runs, because `ask` does not return until the box is answered. A
    // box that exists but is not modal yet is left for the next round.
    RepeatUntil([answer] {
        XQMessageBox* box = XQMessageBox::Newest();
        if (!box || !box->IsModal()) return false;
        answer(*box);
        return true;
    });
    return ask();
}

// The name must be one of the box's own controls; the lookup's result is used unchecked.
void Press(XQMessageBox& box, const char16_t* name) { box.FindChildByName(name)->FireCommand(); }

TEST_F(ChatFrameTest, NoticesAnswerByTheButtonAndUnknownCodesAskNothing) {
    Open({kBob});
    // Closing the box by its caption gives kOk, which tells it apart from both "Yes" and "No". For
    // code 0 just "Yes" raises event 40, with the request's context as its text.
    struct Case {
        int code;
        const char16_t* press;  // null: the box's close button
        int answer;
        std::vector<Seen> events;
    } cases[] = {
        {19, u"Yes", ChatAnswer::kYes, {}},
        {19, u"No", ChatAnswer::kNo, {}},
        {19, nullptr, ChatAnswer::kOk, {}},
        {0, u"Yes", ChatAnswer::kYes, {{40, "ctx:carol"}}},
        {0, u"No", ChatAnswer::kNo, {}},
        {13, u"Ok", ChatAnswer::kOk, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        events.clear();
        SStringW text;
        // The question is copied out while the box is up, since it is checked after the box has
        // gone.
        const int answer = Answering([&](XQMessageBox& box) {
            text = box.m_Text;
            Press(box, c.press ? c.press : u"BtnSysClose");
        }, [&] { return frame->ShowNotice({c.code, {u"Carol"}, u"ctx:carol"}); });
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(events, c.events);
        if (c.code == 0) EXPECT_EQ(U(text), "Are you sure remove Carol ?");
        if (c.code == 19) EXPECT_EQ(U(text), "Are you sure to quit now?");
    }
    // An unknown code returns at once, so no answer is prepared; a box would leave this call
    // waiting.
    EXPECT_EQ(frame->ShowNotice({21, {}, kBob}), ChatAnswer::kOk);  // no box to answer
    EXPECT_EQ(XQMessageBox::Newest(), nullptr);
}

TEST_F(ChatFrameTest, TheClosingPromptClosesAllOrTheShownTabAndItsOwnCloseButtonCancels) {
    Open({kBob, kRoom});
    // Rows share one configuration, so their order counts: the stored choice stays empty until a
    // ticked box is confirmed, then becomes "2" and at last "1". Event 6 carries the tick as "0"
    // or "1". No presenter closes the tabs, so both are still there for the later rows.
    struct Case {
        const char16_t* press;
        bool tick;
        std::vector<Seen> events;
        const char* stored;
    } cases[] = {
        {u"BtnSysClose", true, {}, ""},
        {u"BtnCloseAll", false, {{6, "0"}}, ""},
        {u"BtnCloseCurrent", true, {{3, U(kRoom)}}, "2"},
        {u"BtnCloseAll", true, {{6, "1"}}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(CString(c.press)));
        events.clear();
        Answering([&](XQMessageBox& box) {
            // Ticked before the button is pressed, since pressing ends the box. The first row
            // shows that a tick is dropped when the prompt is cancelled.
            if (c.tick) box.FindChildByName(u"ChkDontPrompt")->SetCheck(true);
            EXPECT_TRUE(box.FindChildByName(u"ChkDontPrompt")->IsVisible(true));
            EXPECT_EQ(U(box.FindChildByName(u"BtnCloseCurrent")->GetWindowText()), "Current");
            Press(box, c.press);
        }, [&] { frame->ShowClosingPrompt(); return 0; });
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(U(GetUserConfig()->GetString(u"User_Profile.AlwaysCloseAll")), c.stored);
    }
}

// Every answer comes back as event 30 with the request's context and purpose; a folder that already holds
// one of the export's name is replaced only on "Yes".
TEST_F(ChatFrameTest, FileDialogsAnswerWithEvent30AndAFolderInTheWayIsReplacedOnlyOnYes) {
    Open({kBob});
    // Stands in for the platform's file dialogs: the answer is laid down first and handed out when
    // the frame asks.
    RecordingFileDialogs dialogs;
    const std::string dir = env.dir / "exports";
    // With this folder in place, choosing "exports" itself runs into an existing "chat-bob", while
    // "exports/new" does not.
    std::filesystem::create_directories(dir + "/chat-bob");
    // For a folder request the choice is relative to the exports folder, and "" means that folder
    // itself. The export's name is appended, so "new" comes back as exports/new/chat-bob.
    struct Case {
        int folder;
        const char* chosen;  // null: cancelled
        const char16_t* press;  // the "sameFolder" box's answer, null when it must not ask
        std::string event;
    } cases[] = {
        {0, "/tmp/x/bob.html", nullptr, "1 [/tmp/x/bob.html] " + U(kBob) + " 3"},
        {0, nullptr, nullptr, "0 [] " + U(kBob) + " 3"},
        {1, "new", nullptr, "1 [" + dir + "/new/chat-bob] " + U(kBob) + " 3"},
        {1, "", u"No", "0 [] " + U(kBob) + " 3"},
        {1, "", u"Yes", "1 [" + dir + "/chat-bob] " + U(kBob) + " 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.folder) + (c.chosen ? c.chosen : "cancel"));
        events.clear();
        if (!c.chosen) dialogs.Cancel();
        else dialogs.Choose(W(c.folder ? (*c.chosen ? dir + "/" + c.chosen : dir) : std::string(c.chosen)));
        bool asked = false;
        if (c.press) {
            Answering([&](XQMessageBox& box) {
                asked = true;
                EXPECT_EQ(U(box.m_Text), "a folder named \u201cchat-bob\u201d is exist, do you want to replace it?");
                // "No" ends like a cancelled dialog, with 0 and no path, so the receiver of event
                // 30 needs no separate case for it.
                Press(box, c.press);
            }, [&] { frame->ShowFileDialog({c.folder, 0, u"html", u"chat-bob", u"", 0, kBob, 3}); return 0; });
        } else {
            // No answer is prepared here: these rows must get through without a question.
            frame->ShowFileDialog({c.folder, 0, u"html", u"chat-bob", u"", 0, kBob, 3});
        }
        EXPECT_EQ(asked, c.press != nullptr);
        EXPECT_EQ(events, (std::vector<Seen>{{30, c.event}}));
    }
}

TEST_F(ChatFrameTest, AProgressBoxCancelledByTheUserTellsThePresenterAndOneEndedByTheProgramDoesNot) {
    Open({kBob});
    // ended by the synchronisation: updates reach the box while it runs, nothing is raised
    frame->ReportSyncProgress(kBob, 0, 0.0);
    // Set up beforehand so that the reports arrive while the box is modal. Code 0 opened the box,
    // 1 moves it to 42 % and 3 ends it.
    RepeatUntil([&] {
        XQMessageBox* box = frame->ProgressBox();
        if (!box || !box->IsModal()) return false;
        frame->ReportSyncProgress(kBob, 1, 0.42);
        frame->ReportSyncProgress(kBob, 3, 1.0);
        return true;
    });
    frame->ReportExportProgress(kBob, 1, 0.5);  // another code: only freed
    // Waits up to 5000 ms for the box to be gone; the further pump gives a late event the chance
    // to show up before the log is checked.
    ASSERT_TRUE(LoopUntil([&] { return frame->ProgressBox() == nullptr && events.empty(); }, 5000));
    Pump();
    EXPECT_TRUE(events.empty());
    // cancelled by the user
    frame->ReportExportProgress(kBob, 0, 0.0);
    RepeatUntil([&] {
        XQMessageBox* box = frame->ProgressBox();
        if (!box || !box->IsModal()) return false;
        // The user's way out, in contrast to the ending code above: this one has to reach the
        // presenter.
        Press(*box, u"Cancel");
        return true;
    });
    ASSERT_TRUE(LoopUntil([&] { return !events.empty(); }, 5000));
    // The event's code is the export's own, so the presenter can tell which job to stop, and its
    // text names the conversation.
    EXPECT_EQ(events, (std::vector<Seen>{{ChatFrame::kExportProgress, U(kBob)}}));
}

}  // namespace
}  // namespace SOUI
