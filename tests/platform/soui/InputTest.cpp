// Input routed through a host window (headless: the test plays the native window): pointer, capture,
// hover, focus and Tab, keys, the input method's text, the clipboard, the wheel, list rows, tabs,
// dropped files and window timers.
#include <gtest/gtest.h>

#include <vector>

#include "platform/soui/Controls.h"
#include "platform/soui/SEdit.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/SListView.h"
#include "platform/soui/SScrollView.h"
#include "platform/soui/STabCtrl.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/Text.h"

namespace SOUI {
namespace {

// Drives mouse, key, text, drop and timer input into a headless host and checks what the controls
// do and which events come out. The fixture lends its window system for the length of a test,
// builds a 300 x 200 host from an XML body, and sends native messages at the centres of controls.
// Events that bubble up to the host are logged as id and sender name, while subscribers on single
// controls see them on the way. The list test takes its rows from a counting adapter, and the
// timer test runs the message loop with a child that counts its ticks.
class RowsAdapter : public SAdapterBase {
public:
    explicit RowsAdapter(int count) : m_count(count) {}
    int getCount() override { return m_count; }
    void getView(int position, SWindow* item, pugi::xml_node tpl) override {
        // A panel that comes back for another row already has its children. The template is built
        // only into an empty panel, and the label is rewritten on each call because it may still
        // show the former row.
        if (item->GetChildrenCount() == 0) item->InitFromXml(tpl);
        item->FindChildByName(u"label")->SetWindowText(FormatW(u"row %d", position));
        ++filled;
    }
    // Counts calls of getView, reused panels included, so that the list test can tell how many
    // rows a scroll or a data change filled.
    int filled = 0;

private:
    int m_count;
};

// Events that reached the host, by id and sender name.
class RecordingHost : public SHostWnd {
public:
    std::vector<std::pair<int, SStringW>> events;

protected:
    bool _HandleEvent(EventArgs* e) override {
        // Copies the id and name, because the log is read after the event has been delivered.
        // Returning false reports the event as not handled.
        events.emplace_back(e->GetID(), e->nameFrom);
        return false;
    }
};

class InputTest : public ::testing::Test {
protected:
    void SetUp() override { SetWindowSystemForTesting(headless.get()); }
    // The window system is lent as a raw pointer, so it has to be withdrawn before the fixture's
    // members, and with them its owner, are destroyed.
    void TearDown() override { SetWindowSystemForTesting(nullptr); }

    RecordingHost& Make(const char* body) {
        pugi::xml_document doc;
        std::string xml = std::string("<SOUI width=\"300\" height=\"200\"><root>") + body + "</root></SOUI>";
        EXPECT_TRUE(doc.load_string(xml.c_str()));
        EXPECT_NE(host.CreateFromXml(doc.child("SOUI")), nullptr);
        // Brings layout and paint up to date, so that rectangles and paint counts read by the
        // tests start from a settled window.
        host.UpdateWindow();
        return host;
    }
    // The rectangle is in the host's client coordinates, which OnNativeMouse also takes. A button
    // at 10,10 with size 80 x 30 spans 10,10 to 90,40 and gives 50,25.
    static POINT Centre(SWindow* w) {
        RECT r = w->GetWindowRect();
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // The move comes first so that the control has the hover before the press. Passing other
    // messages turns the same sequence into a double click or a right click; the key flags stay
    // the same.
    void Click(SWindow* w, UINT down = WM_LBUTTONDOWN, UINT up = WM_LBUTTONUP) {
        host.OnNativeMouse(WM_MOUSEMOVE, 0, Centre(w), 0);
        host.OnNativeMouse(down, MK_LBUTTON, Centre(w), 0);
        host.OnNativeMouse(up, 0, Centre(w), 0);
    }
    // Adds up the comparison results as 0 or 1. Without a name the sender is ignored, which lets a
    // test show that no control at all sent the event.
    int Count(int id, const char16_t* name = nullptr) const {
        int n = 0;
        for (auto& [eid, from] : host.events) n += eid == id && (!name || from == name);
        return n;
    }

    // Members are destroyed in reverse order: the host first, then the application, and last the
    // window system. Keep this order when adding members.
    std::unique_ptr<IWindowSystem> headless = CreateHeadlessWindowSystem();
    std::unique_ptr<SApplication> app = souitest::MakeApp();
    RecordingHost host;
};

TEST_F(InputTest, AClickIsAPressAndAReleaseInsideTheSameControl) {
    Make(R"(<button name="a" pos="10,10,@80,@30">A</button><button name="b" pos="10,50,@80,@30">B</button>)");
    SWindow* a = host.FindChildByName(u"a");
    int mine = 0;
    // The comma expression counts the click and then returns false, so the event is left unhandled
    // and still reaches the host.
    a->SubscribeEvent(EVT_CMD, [&](EventArgs*) { return ++mine, false; });
    Click(a);
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(Count(EVT_CMD, u"a"), 1);  // and on to the host

    // pressed on a, released on b: the capture keeps the release with a, and nobody clicked
    host.OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, Centre(a), 0);
    EXPECT_TRUE(a->GetState() & WndState_PushDown);
    host.OnNativeMouse(WM_MOUSEMOVE, MK_LBUTTON, Centre(host.FindChildByName(u"b")), 0);
    host.OnNativeMouse(WM_LBUTTONUP, 0, Centre(host.FindChildByName(u"b")), 0);
    EXPECT_FALSE(a->GetState() & WndState_PushDown);
    // Counted without a name, so this rules out a click from b as well as a second one from a.
    EXPECT_EQ(Count(EVT_CMD), 1);

    // a subscriber that keeps the event from the host
    a->SubscribeEvent(EVT_CMD, [](EventArgs* e) { return e->bubbleUp = false, true; });
    Click(a);
    // The first subscriber still runs, which makes 2, but with bubbleUp cleared the host's count
    // stays at 1.
    EXPECT_EQ(mine, 2);
    EXPECT_EQ(Count(EVT_CMD), 1);

    // disabled controls take no clicks
    host.FindChildByName(u"b")->EnableWindow(false);
    Click(host.FindChildByName(u"b"));
    EXPECT_EQ(Count(EVT_CMD, u"b"), 0);
}

TEST_F(InputTest, HoverAndLeaveFollowThePointerAndTransparentWindowsPassItOn) {
    Make(R"(<window name="panel" pos="0,0,@150,@100"><text name="label" pos="0,0,-0,-0" msgTransparent="1">x</text></window>
            <window name="other" pos="150,0,-0,-0"/>)");
    // The label fills the panel, so this point lies on both; being transparent to messages, the
    // label leaves the hover to its parent.
    host.OnNativeMouse(WM_MOUSEMOVE, 0, POINT{20, 20}, 0);
    EXPECT_EQ(host.GetHover(), host.FindChildByName(u"panel"));
    host.OnNativeMouse(WM_MOUSEMOVE, 0, POINT{200, 20}, 0);
    host.OnNativeMouse(WM_MOUSELEAVE, 0, POINT{400, 20}, 0);
    // The order matters: the window being left hears of it before the new one gets the hover.
    std::vector<std::pair<int, SStringW>> expected = {
        {EVT_MOUSE_HOVER, u"panel"}, {EVT_MOUSE_LEAVE, u"panel"}, {EVT_MOUSE_HOVER, u"other"}, {EVT_MOUSE_LEAVE, u"other"}};
    std::vector<std::pair<int, SStringW>> seen;
    for (auto& e : host.events)
        if (e.first == EVT_MOUSE_HOVER || e.first == EVT_MOUSE_LEAVE) seen.push_back(e);
    EXPECT_EQ(seen, expected);
}

// The pointer crossing a window repaints it only where its look follows hover: a plain panel the size of
// the window is not painted again for it.
TEST_F(InputTest, HoverRepaintsOnlyWindowsThatDrawIt) {
    Make(R"(<window name="plain" pos="0,0,@100,@100"><text pos="0,0,-0,-0" msgTransparent="1">x</text></window>
            <window name="coloured" pos="100,0,@100,@100" colorTextHover="#FF0000"><text pos="0,0,-0,-0" msgTransparent="1">y</text></window>
            <button name="button" pos="200,0,@100,@100">z</button>)");
    struct Case {
        POINT at;
        const char16_t* hovered;
        bool repainted;
    };
    // The cases build on each other, as each starts with the pointer where the previous one left
    // it. That is why plain appears with both results: entering it costs nothing, but the window
    // left behind may need painting.
    const Case cases[] = {
        {{20, 20}, u"plain", false},     // entering
        {{120, 20}, u"coloured", true},  // leaving the plain one, entering one with a hover colour
        {{20, 20}, u"plain", true},      // the coloured one loses its hover colour
        {{220, 20}, u"button", true},
        {{20, 60}, u"plain", true},      // the button drops its hover look
    };
    for (const Case& c : cases) {
        // The count is taken before the move, and UpdateWindow then carries out any pending paint.
        // An unchanged count therefore means that the move invalidated nothing.
        const int before = host.GetPaintCount();
        host.OnNativeMouse(WM_MOUSEMOVE, 0, c.at, 0);
        host.UpdateWindow();
        EXPECT_EQ(host.GetHover(), host.FindChildByName(c.hovered));
        EXPECT_EQ(host.GetPaintCount() > before, c.repainted) << U(c.hovered);
    }
}

TEST_F(InputTest, TabMovesTheFocusInTreeOrderAndKeysGoToTheFocusedControl) {
    Make(R"(<edit name="e1" pos="0,0,@100,@24"/><text pos="0,30">not focusable</text><check name="c" pos="0,60">C</check>
            <button name="b" pos="0,90,@80,@24">B</button>)");
    // Nothing has the focus yet, so the first Tab goes to the first focusable control. From there
    // the order is e1, c, b; the text between them is skipped.
    host.OnNativeKey(WM_KEYDOWN, VK_TAB, 0);
    EXPECT_EQ(host.GetFocus(), host.FindChildByName(u"e1"));
    host.OnNativeKey(WM_KEYDOWN, VK_TAB, 0);
    EXPECT_EQ(host.GetFocus(), host.FindChildByName(u"c"));
    host.OnNativeKey(WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_TRUE(host.FindChildByName(u"c")->IsChecked());
    host.OnNativeKey(WM_KEYDOWN, VK_TAB, 0);
    // Return on the focused button acts as a click and sends the same EVT_CMD as the mouse does.
    host.OnNativeKey(WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(Count(EVT_CMD, u"b"), 1);
    host.OnNativeKey(WM_KEYDOWN, VK_TAB, MK_SHIFT);
    EXPECT_EQ(host.GetFocus(), host.FindChildByName(u"c"));
    // Shift+Tab went back from b to c, so two steps are needed here: c to b, then b round to e1.
    host.OnNativeKey(WM_KEYDOWN, VK_TAB, 0);
    host.OnNativeKey(WM_KEYDOWN, VK_TAB, 0);  // round to the first
    EXPECT_EQ(host.GetFocus(), host.FindChildByName(u"e1"));
    // a key subscriber may take a key before the control
    host.FindChildByName(u"e1")->SubscribeEvent(EVT_KEYDOWN, [](EventArgs* e) {
        auto* k = static_cast<EventKeyDown*>(e);
        if (k->nChar == VK_RETURN) k->bCancel = true;
        return true;
    });
    EXPECT_TRUE(host.OnNativeKey(WM_KEYDOWN, VK_RETURN, 0));
    // hiding the focused control drops the focus
    host.FindChildByName(u"e1")->SetVisible(false);
    EXPECT_EQ(host.GetFocus(), nullptr);
}

TEST_F(InputTest, AnEditTakesTypedTextTheInputMethodsCompositionAndTheClipboard) {
    Make(R"(<edit name="e" pos="0,0,@200,@24" maxBuf="12"/><edit name="ro" pos="0,30,@200,@24" readOnly="1">fixed</edit>)");
    auto* e = host.FindChildByName2<SEdit>(u"e");
    int changes = 0;
    // The comparison adds 1 for EN_CHANGE and 0 for other notifications.
    e->SubscribeEvent(EVT_RE_NOTIFY, [&](EventArgs* a) { return changes += static_cast<EventRENotify*>(a)->iNotify == EN_CHANGE, true; });
    Click(e);
    EXPECT_TRUE(host.WantsTextInput());
    int start = e->GetCaretRect().left;
    host.OnNativeText(u"Hello");
    int typed = e->GetCaretRect().left;
    EXPECT_GT(typed, start + 20);  // the input method's candidates follow the caret
    host.OnNativePreedit(u"ni", 2);  // composing: shown, not yet text
    EXPECT_GT(e->GetCaretRect().left, typed);
    EXPECT_EQ(U(e->GetWindowText()), U(u"Hello"));
    EXPECT_EQ(U(e->GetPreedit()), U(u"ni"));
    // The key is reported as handled but deletes nothing from the text: had it removed the "o",
    // the check after the commit would find one letter less.
    EXPECT_TRUE(host.OnNativeKey(WM_KEYDOWN, VK_BACK, 0));  // the composition owns the keys
    host.OnNativeText(u"你");
    EXPECT_EQ(U(e->GetWindowText()), U(u"Hello你"));
    EXPECT_TRUE(e->GetPreedit().IsEmpty());
    // With the composition over, Backspace edits the text again and removes the committed
    // character, leaving "Hello" with the caret at its end.
    host.OnNativeKey(WM_KEYDOWN, VK_BACK, 0);
    host.OnNativeKey(WM_KEYDOWN, VK_LEFT, MK_SHIFT);
    host.OnNativeKey(WM_KEYDOWN, VK_LEFT, MK_SHIFT);
    EXPECT_EQ(U(e->GetSelText()), U(u"lo"));
    host.OnNativeKey(WM_KEYDOWN, 'C', MK_CONTROL);
    // Drops the selection and puts the caret at the end. Without it the first paste would replace
    // the selected "lo" instead of adding to it.
    host.OnNativeKey(WM_KEYDOWN, VK_END, 0);
    host.OnNativeKey(WM_KEYDOWN, 'V', MK_CONTROL);
    host.OnNativeKey(WM_KEYDOWN, 'V', MK_CONTROL);
    host.OnNativeText(u"123456");  // beyond maxBuf: cut to fit
    // "Hello" plus "lo" twice makes 9 characters, so of the six typed only 3 fit into 12.
    EXPECT_EQ(U(e->GetWindowText()), U(u"Hellololo123"));
    EXPECT_EQ(U(WindowSystem().GetClipboard().text), U(u"lo"));
    // The six are: "Hello", the committed character, Backspace, two pastes and the cut "123456".
    // Composing, selecting and copying do not count.
    EXPECT_EQ(changes, 6);
    // read-only: no typing, the text can still be copied
    auto* ro = host.FindChildByName2<SEdit>(u"ro");
    Click(ro);
    host.OnNativeText(u"x");
    // Selecting and copying replaces the "lo" left on the clipboard, so the check below cannot
    // pass on old contents.
    host.OnNativeKey(WM_KEYDOWN, 'A', MK_CONTROL);
    host.OnNativeKey(WM_KEYDOWN, 'C', MK_CONTROL);
    EXPECT_EQ(U(ro->GetWindowText()), U(u"fixed"));
    EXPECT_EQ(U(WindowSystem().GetClipboard().text), U(u"fixed"));
}

TEST_F(InputTest, TheWheelScrollsTheViewUnderThePointerAndItsChildrenMoveWithIt) {
    Make(R"(<scrollview name="s" pos="0,0,@200,@100" viewSize="-1,400" layout="vbox">
              <button name="deep" width="-2" height="30" extend_top="300">deep</button></scrollview>)");
    auto* s = host.FindChildByName2<SScrollView>(u"s");
    SWindow* deep = host.FindChildByName(u"deep");
    EXPECT_EQ(deep->GetWindowRect().top, 300);
    host.OnNativeMouse(WM_MOUSEMOVE, 0, POINT{50, 50}, 0);
    host.OnNativeMouse(WM_MOUSEWHEEL, 0, POINT{50, 50}, -WHEEL_DELTA);
    // One notch moves the view by 60, and the button's window rectangle moves up by the same
    // amount: 300 - 60 = 240.
    EXPECT_EQ(s->GetViewOrigin().y, 60);
    EXPECT_EQ(deep->GetWindowRect().top, 240);
    for (int i = 0; i < 10; ++i) host.OnNativeMouse(WM_MOUSEWHEEL, 0, POINT{50, 50}, -WHEEL_DELTA);
    // Ten more notches would reach 660, but the origin is held at the range, view height less
    // visible height: 400 - 100 = 300.
    EXPECT_EQ(s->GetViewOrigin().y, s->GetScrollRange(true));  // stops at the end
    EXPECT_EQ(s->GetScrollRange(true), 300);
    // The scrolled button now lies at 0 to 30, and Click reads its rectangle afresh, so the press
    // lands inside the view.
    Click(deep);  // now in sight, it takes clicks
    EXPECT_EQ(Count(EVT_CMD, u"deep"), 1);
}

TEST_F(InputTest, ListRowsComeFromTheAdapterAndReportClicksThroughTheList) {
    Make(R"(<listview name="list" pos="0,0,@200,@100"><template itemHeight="20">
              <text name="label" pos="0,0,-40,-0" msgTransparent="1"/><button name="del" pos="-40,0,-0,-0">x</button>
            </template></listview>)");
    auto* list = host.FindChildByName2<SListView>(u"list");
    SAutoRefPtr<RowsAdapter> rows;
    rows.Attach(new RowsAdapter(1000));
    list->SetAdapter(rows);
    host.UpdateWindow();
    // 100 high at 20 a row gives 5 panels, however many rows the adapter has.
    EXPECT_EQ(list->GetChildrenCount(), 5);  // only the rows in sight
    std::vector<std::pair<int, int>> panel;  // inner event, row
    // The list wraps events from inside a row in one of its own; pOrgEvt is the inner event and
    // pPanel tells the row.
    list->SubscribeEvent(EVT_OFPANEL, [&](EventArgs* e) {
        auto* ofp = static_cast<EventOfPanel*>(e);
        panel.emplace_back(ofp->pOrgEvt->GetID(), ofp->pPanel->GetItemIndex());
        return true;
    });
    // This pointer stands for row 2 only until the list scrolls, since panels are reused. All
    // clicks on it come before EnsureVisible.
    SItemPanel* row2 = list->GetItemPanel(2);
    Click(row2);
    EXPECT_EQ(list->GetSel(), 2);
    Click(row2, WM_LBUTTONDBLCLK);
    Click(row2, WM_RBUTTONDOWN, WM_RBUTTONUP);
    Click(row2->FindChildByName(u"del"));
    // A double click is followed by a plain click on its release, and the button in the row sends
    // its own EVT_CMD before the row reports a click too.
    std::vector<std::pair<int, int>> expected = {
        {EVT_ITEMPANEL_CLICK, 2}, {EVT_ITEMPANEL_DBCLICK, 2}, {EVT_ITEMPANEL_CLICK, 2}, {EVT_CTXMENU, 2},
        {EVT_ITEMPANEL_RCLICK, 2}, {EVT_CMD, 2}, {EVT_ITEMPANEL_CLICK, 2}};
    // Hover and focus events also arrive wrapped, but they are beside the point here and would
    // clutter the sequence.
    std::erase_if(panel, [](auto& p) {
        return p.first == EVT_MOUSE_HOVER || p.first == EVT_MOUSE_LEAVE || p.first == EVT_SETFOCUS;
    });
    EXPECT_EQ(panel, expected);
    // Row 2 is already selected after the first click, so the later ones on it change nothing.
    EXPECT_EQ(Count(EVT_LV_SELCHANGED), 1);

    // far down, the rows are made again from the panels out of sight
    int before = rows->filled;
    list->EnsureVisible(900);
    EXPECT_EQ(list->GetChildrenCount(), 5);
    EXPECT_EQ(rows->filled - before, 5);
    EXPECT_NE(list->GetItemPanel(900), nullptr);
    EXPECT_EQ(U(list->GetItemPanel(900)->FindChildByName(u"label")->GetWindowText()), U(u"row 900"));
    rows->notifyDataSetChanged();
    // 5 from the scroll and 5 more from the notification, which fills only the rows in sight
    // again.
    EXPECT_EQ(rows->filled - before, 10);
}

TEST_F(InputTest, TabsShowThePageOfTheTabPressed) {
    Make(R"(<tabctrl name="tabs" pos="0,0,-0,-0" tabHeight="30" tabWidth="60">
              <page name="p1" title="One"><button name="b1" pos="0,0,@50,@20">1</button></page>
              <page name="p2" title="Two"><button name="b2" pos="0,0,@50,@20">2</button></page></tabctrl>)");
    auto* tabs = host.FindChildByName2<STabCtrl>(u"tabs");
    EXPECT_EQ(tabs->GetCurSel(), 0);
    EXPECT_FALSE(host.FindChildByName(u"p2")->IsVisible());
    // Tabs are 60 wide and 30 high, so x = 90 falls in the second one, from 60 to 120.
    host.OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, POINT{90, 15}, 0);
    host.OnNativeMouse(WM_LBUTTONUP, 0, POINT{90, 15}, 0);
    EXPECT_EQ(tabs->GetCurSel(), 1);
    EXPECT_EQ(Count(EVT_TAB_SELCHANGED, u"tabs"), 1);
    EXPECT_EQ(host.FindChildByName(u"b2")->GetWindowRect().top, 30);
    // Both pages put a button in the same place, so finding b2 here shows that the hidden page is
    // out of hit testing.
    EXPECT_EQ(host.GetRoot()->SwndFromPoint(POINT{10, 35}), host.FindChildByName(u"b2"));
    tabs->InsertItem(u"<page name=\"p0\" title=\"Zero\"/>", 0);
    // The new page goes in front, so the index of the shown page moves from 1 to 2 although the
    // selection itself has not changed.
    EXPECT_EQ(tabs->GetCurSel(), 2);  // the shown page stays shown
    EXPECT_EQ(tabs->GetItem(0)->GetName(), CString(u"p0"));
}

TEST_F(InputTest, ACaptionMovesItsWindowWhereTheDesktopDoesNot) {
    Make(R"(<caption name="cap" pos="0,0,-0,30"/>)");
    host.MoveWindow(100, 100, 300, 200);
    host.OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, POINT{50, 10}, 0);
    // Points are relative to the window, which has moved by the time the next one arrives. This
    // move adds 30,20 to reach 130,120; the next is again measured from the press at 50,10 and
    // adds 10,5, giving 140,125.
    host.OnNativeMouse(WM_MOUSEMOVE, MK_LBUTTON, POINT{80, 30}, 0);  // the window follows: the point stays
    host.OnNativeMouse(WM_MOUSEMOVE, MK_LBUTTON, POINT{60, 15}, 0);
    host.OnNativeMouse(WM_LBUTTONUP, 0, POINT{60, 15}, 0);
    host.OnNativeMouse(WM_MOUSEMOVE, 0, POINT{90, 25}, 0);  // released: nothing moves
    RECT rc = host.GetWindowRect();
    EXPECT_EQ(rc.left, 140);
    EXPECT_EQ(rc.top, 125);
    EXPECT_EQ(RectWidth(rc), 300);
}

TEST_F(InputTest, FilesDroppedReachTheWindowUnderThePoint) {
    Make(R"(<window name="target" pos="50,50,@100,@100"/>)");
    std::vector<SStringW> dropped;
    host.FindChildByName(u"target")->SubscribeEvent(EVT_DROPFILES, [&](EventArgs* e) {
        // Copies the list out of the event, as it is compared only after the drop has been
        // delivered.
        dropped = static_cast<EventDropFiles*>(e)->files;
        return true;
    });
    host.OnNativeDropFiles({u"/tmp/a.txt", u"/tmp/图片.png"}, POINT{60, 60});
    EXPECT_EQ(dropped, (std::vector<SStringW>{u"/tmp/a.txt", u"/tmp/图片.png"}));
}

class TickingText : public SWindow {
public:
    // Not owned. It must be set before a timer starts, and the array needs an entry for the
    // highest timer id, because OnTimer indexes it with the id unchecked.
    int* ticks = nullptr;
    void OnTimer(int id) override { ticks[id] += 1; }
};

TEST_F(InputTest, WindowTimersTickWhileTheWindowLives) {
    Make("");
    int ticks[3] = {0, 0, 0};
    // The tree takes ownership of the child; the returned pointer is good only until DestroyChild.
    auto* w = static_cast<TickingText*>(host.GetRoot()->InsertChild(std::make_unique<TickingText>()));
    w->ticks = ticks;
    ASSERT_TRUE(w->SetTimer(1, 10));
    ASSERT_TRUE(w->SetTimer(2, 10));
    EXPECT_TRUE(LoopUntil([&] { return ticks[1] >= 2 && ticks[2] >= 2; }));
    w->KillTimer(2);
    int two = ticks[2];
    // Waiting on the timer still running gives the killed one time to show itself: with two at 2,
    // the loop runs until ticks[1] reaches 5.
    EXPECT_TRUE(LoopUntil([&] { return ticks[1] >= two + 3; }));
    EXPECT_EQ(ticks[2], two);
    host.GetRoot()->DestroyChild(w);  // its timer goes with it, without a call
    int one = ticks[1];
    int spins = 0;
    // The condition turns true on its sixth check, which keeps the loop going for a few turns.
    // After DestroyChild only the test's own array is read, not w.
    LoopUntil([&] { return ++spins > 5; });
    EXPECT_EQ(ticks[1], one);
}

}  // namespace
}  // namespace SOUI
