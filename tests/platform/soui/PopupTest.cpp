// Menus, drop-downs and modal dialogs, headless: their nested loops run the thread's messages, and the
// test plays the user from a timer procedure inside them.
#include <gtest/gtest.h>

#include <functional>

#include "platform/soui/Controls.h"
#include "platform/soui/SDropDownWnd.h"
#include "platform/soui/SHostDialog.h"
#include "platform/soui/SMenuEx.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/Window.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/RecordingWindow.h"

namespace SOUI {
namespace {

// Popups are opened here and closed again by simulated input, and the tests check the code each
// one ends with. A menu and a modal dialog block their caller, so the user's step is queued with
// RepeatUntil before the blocking call; it polls until the popup is shown, acts once and stops.
// Queued afterwards it would never run, and the call would not return. Drop-downs do not block:
// the test acts on them directly, then runs messages with LoopUntil until their owner has let them
// go.
POINT Centre(SWindow* w) {
    RECT r = w->GetWindowRect();
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Feeds a move, a press and a release straight to the host, without a message queue. The point may
// lie outside the window, which is how the tests make a press outside. MK_LBUTTON goes with the
// press alone, as the button is up again by the release.
void Click(SHostWnd& host, POINT pt) {
    host.OnNativeMouse(WM_MOUSEMOVE, 0, pt, 0);
    host.OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, pt, 0);
    host.OnNativeMouse(WM_LBUTTONUP, 0, pt, 0);
}

class PopupTest : public ::testing::Test {
protected:
    void SetUp() override { SetWindowSystemForTesting(headless.get()); }
    void TearDown() override {
        SetWindowSystemForTesting(nullptr);
    }

    // Declared before app, so it is destroyed after it. The global pointer to it is cleared in
    // TearDown, before either goes.
    std::unique_ptr<IWindowSystem> headless = CreateHeadlessWindowSystem();
    std::unique_ptr<SApplication> app = souitest::MakeApp();
};

TEST_F(PopupTest, AMenuReturnsTheItemChosenByPointerOrKeysAndNoneWhenDismissed) {
    SMenuEx menu;
    ASSERT_TRUE(menu.LoadMenuXml(uR"(<menuRoot itemHeight="20" minWidth="100"><menuItem id="1">One</menuItem>
        <menuItem id="2" enable="0">Two</menuItem><sep/><menuItem id="3">Three <img pos="-20,0,@16,@16"/></menuItem></menuRoot>)"));
    // One menu object is tracked once for each case, so a case also shows that the one before left
    // the menu usable.
    struct Case {
        const char* what;
        std::function<void(SHostWnd&)> user;
        UINT expected;
    } cases[] = {
        {"click", [](SHostWnd& m) { Click(m, Centre(m.GetRoot()->FindChildByID(3))); }, 3},
        {"disabled, then outside",
         [](SHostWnd& m) {
             // The click on the disabled item must not choose 2; the press outside then dismisses
             // the menu with 0.
             Click(m, Centre(m.GetRoot()->FindChildByID(2)));
             Click(m, POINT{-5, -5});
         },
         0},
        {"keys",
         [](SHostWnd& m) {
             // Three Downs must end on item 3, although a disabled item and a separator lie
             // between it and item 1.
             for (UINT vk : {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}) m.OnNativeKey(WM_KEYDOWN, vk, 0);
         },
         3},
        {"escape", [](SHostWnd& m) { m.OnNativeKey(WM_KEYDOWN, VK_ESCAPE, 0); }, 0},
        {"the program ends it", [](SHostWnd&) { SMenuEx::EndMenu(1); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepeatUntil([&] {
            // Null until the menu's window exists; returning false asks for another try.
            SHostWnd* shown = SMenuEx::GetShownMenuWnd();
            if (!shown) return false;
            EXPECT_GE(shown->GetClientSize().cx, 100);
            c.user(*shown);
            return true;
        });
        // With TPM_RETURNCMD the call returns the chosen id, or 0 for none.
        EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 10, 10, nullptr), c.expected);
    }
    // without TPM_RETURNCMD the choice goes to the owner as a command
    RecordingWindow owner(WM_COMMAND);
    RepeatUntil([] {
        SHostWnd* shown = SMenuEx::GetShownMenuWnd();
        if (shown) Click(*shown, Centre(shown->GetRoot()->FindChildByID(1)));
        return shown != nullptr;
    });
    // Here 1 is both the item's id and a plain success value, so the recorded message below is
    // what proves the choice.
    EXPECT_EQ(menu.TrackPopupMenu(0, 10, 10, owner.m_hWnd), 1u);
    auto received = owner.Take();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, 1u);
}

// Fills a drop-down when it is created, and notes its exit code and deletes it when it ends. A
// test that wants the deletion must put the window in `open`.
class ListOwner : public ISDropDownOwner {
public:
    explicit ListOwner(SWindow* owner) : m_owner(owner) {}
    SWindow* GetDropDownOwner() override { return m_owner; }
    void OnCreateDropDown(SDropDownWnd* dd) override {
        SWindow* item = dd->GetRoot()->CreateChildren(u"<button name=\"pick\" pos=\"0,0,-0,20\">pick</button>");
        item->SubscribeEvent(EVT_CMD, [dd](EventArgs*) { return dd->EndDropDown(IDOK), true; });
    }
    void OnDestroyDropDown(SDropDownWnd* dd) override {
        // The code is read first: the reset below deletes dd when `open` holds it.
        codes.push_back(dd->GetExitCode());
        open.reset();
    }
    SWindow* m_owner;
    std::unique_ptr<SDropDownWnd> open;
    std::vector<UINT> codes;
};

TEST_F(PopupTest, ADropDownEndsWithItsCodeOrIsDismissedByAPressOutside) {
    pugi::xml_document doc;
    doc.load_string(R"(<SOUI width="200" height="100"><root><edit name="e" pos="0,0,@100,@24"/></root></SOUI>)");
    SHostWnd host;
    ASSERT_NE(host.CreateFromXml(doc.child("SOUI")), nullptr);
    ListOwner owner(host.FindChildByName(u"e"));
    for (bool choose : {true, false}) {
        owner.open = std::make_unique<SDropDownWnd>(&owner);
        // The list lies right under the edit, 100 wide and 60 high.
        ASSERT_TRUE(owner.open->Create(MakeRect(0, 24, 100, 84)));
        EXPECT_TRUE(owner.open->IsWindowVisible());
        SDropDownWnd& dd = *owner.open;
        // Either click may lead to dd's deletion, so the reference is not used after it. The
        // outside press has x = 150, past the list's width of 100.
        if (choose) Click(dd, Centre(dd.FindChildByName(u"pick")));
        else Click(dd, POINT{150, 10});
        EXPECT_TRUE(LoopUntil([&] { return owner.open == nullptr; }));  // closed, then deleted by its owner
    }
    EXPECT_EQ(owner.codes, (std::vector<UINT>{IDOK, IDCANCEL}));
}

// An owner that goes first (a chat view closed with its list open) is never called again: the window
// ends and deletes itself once it is gone, or at once when it has no window.
TEST_F(PopupTest, ADropDownWhoseOwnerWentEndsAndDeletesItselfWithoutCallingIt) {
    struct Counted : SDropDownWnd {
        Counted(ISDropDownOwner* owner, int* deleted) : SDropDownWnd(owner), deleted(deleted) {}
        ~Counted() override { ++*deleted; }
        int* deleted;
    };
    pugi::xml_document doc;
    doc.load_string(R"(<SOUI width="200" height="100"><root><edit name="e" pos="0,0,@100,@24"/></root></SOUI>)");
    SHostWnd host;
    ASSERT_NE(host.CreateFromXml(doc.child("SOUI")), nullptr);
    ListOwner owner(host.FindChildByName(u"e"));
    int deleted = 0;
    // A bare pointer, because the window deletes itself; the test must not delete it, nor touch it
    // once messages run after ReleaseOwner.
    auto* shown = new Counted(&owner, &deleted);
    ASSERT_TRUE(shown->Create(MakeRect(0, 24, 100, 84)));
    shown->EndDropDown(IDOK);  // already ending when its owner goes
    shown->ReleaseOwner();
    EXPECT_TRUE(LoopUntil([&] { return deleted == 1; }));
    (new Counted(&owner, &deleted))->ReleaseOwner();
    // No messages were run since the second window was made, so it was deleted within the call.
    EXPECT_EQ(deleted, 2);
    EXPECT_TRUE(owner.codes.empty());
}

TEST_F(PopupTest, DoModalEndsWithItsCodeWhileTheOwnersTimersGoOn) {
    SHostWnd owner(u"LAYOUT:gallery");
    ASSERT_NE(owner.Create(), nullptr);
    // Static because a timer procedure is a plain function and its lambda can capture nothing. It
    // is set to 0 separately, so a repeated run starts afresh.
    static int s_ticks;
    s_ticks = 0;
    SetTimer(owner.m_hWnd, 3, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++s_ticks; });
    SHostDialog dialog(u"LAYOUT:dialog");
    RepeatUntil([&] {
        // The click waits for three ticks as well as for the modal state, so it does not come if
        // the owner's timers stand still.
        if (s_ticks < 3 || !dialog.IsModal()) return false;
        Click(dialog, Centre(dialog.FindChildByName(u"btnNo")));
        return true;
    });
    // Created ahead of DoModal so that the button exists and can be subscribed to.
    ASSERT_NE(dialog.Create(owner.m_hWnd), nullptr);
    dialog.FindChildByName(u"btnNo")->SubscribeEvent(EVT_CMD, [&](EventArgs*) { return dialog.EndDialog(7), true; });
    EXPECT_EQ(dialog.DoModal(owner.m_hWnd), 7);
    EXPECT_GE(s_ticks, 3);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    KillTimer(owner.m_hWnd, 3);

    // Esc and closing the window end it with IDCANCEL
    for (bool close : {false, true}) {
        // Not created beforehand: DoModal makes the window itself.
        SHostDialog other(u"LAYOUT:dialog");
        RepeatUntil([&] {
            if (!other.IsModal()) return false;
            // Posted, so the close is handled by the modal loop and not inside this step.
            if (close) PostMessageW(other.m_hWnd, WM_CLOSE, 0, 0);
            else other.OnNativeKey(WM_KEYDOWN, VK_ESCAPE, 0);
            return true;
        });
        EXPECT_EQ(other.DoModal(owner.m_hWnd), IDCANCEL);
    }
}

}  // namespace
}  // namespace SOUI
