// The unread-message popup on the test's own X server, made by its presenter over the unread store: the
// pointer over the tray icon shows it next to the icon with the conversations that wait (the reference
// picture), it stays while the pointer rests on it and hides once the pointer has left both; a click on a
// row opens that conversation through the chat window's entry; more than ten rows keep it ten rows high,
// with counts above 99 shown as "...".
#include <gtest/gtest.h>

#include <chrono>

#include "Module/Component/ImMsg.h"
#include "Presenter/Base/UnreadImCache.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Main/ImNotifyPresenter.h"
#include "View/Main/ImNotifyView.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace SOUI {
namespace {

constexpr const char16_t* kBob = u"bob@kx.test";
constexpr const char16_t* kRoom = u"room0001@xqconference.kx.test";
// Where a notification area at the top right of the 1280 x 1024 screen has the icon.
constexpr RECT kIcon{1232, 0, 1256, 24};

// The popup's leave checks counted as its window's own procedure gets them.
struct LeaveChecks {
    static inline WNDPROC original = nullptr;
    static inline int count = 0;
    static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_TIMER && wParam == ImNotifyView::kLeaveTimer) ++count;
        return original(hwnd, msg, wParam, lParam);
    }
    static void Watch(HWND hwnd) {
        count = 0;
        original = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
    }
};

ImMsg Msg(const CString& id, const CString& session) {
    ImMsg msg;
    msg.Id = id;
    msg.From = session;
    msg.FromAs = session;
    msg.SessionId = session;
    msg.CItems = {{{u"Type", u"Text"}, {u"Text", u"hi"}}};
    return msg;
}

class ImNotifyScreenTest : public MainViewFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        StartUi(system.get());
        input = XOpenDisplay(screen.Name().c_str());
        ASSERT_NE(input, nullptr);
        MoveTo(640, 500);
        // the chat window's entry, its opens recorded
        MainPresenter::SetConversationWindows(&chats);
        ChatPresenter::SetOpenChatSessionForTesting([this](const CString& id, const CString&) { opened.push_back(id); });
        RegisterView<IImNotifyView, ImNotifyView>();
        ImNotifyPresenter::Create();
        view = static_cast<ImNotifyView*>(ImNotifyPresenter::Instance()->GetView());
        ASSERT_NE(view, nullptr);
        ASSERT_NE(view->Adapter(), nullptr) << "the window did not initialise";
        view->UpdateIconRect(kIcon);
    }
    void TearDown() override {
        ImNotifyPresenter::Close();
        LoopUntil([] { return ImNotifyPresenter::Instance() == nullptr; }, 2000);
        win32::PumpPendingMessages();  // the window's close
        UnreadImCache::DestroyInstance();
        ChatPresenter::SetOpenChatSessionForTesting({});
        MainPresenter::SetConversationWindows(nullptr);
        MainViewFixture::TearDown();
        system.reset();
        if (input) XCloseDisplay(input);
    }
    void MoveTo(int x, int y) {
        XTestFakeMotionEvent(input, 0, x, y, CurrentTime);
        XSync(input, False);
    }
    void ClickAt(int x, int y) {
        MoveTo(x, y);
        XTestFakeButtonEvent(input, 1, True, CurrentTime);
        XTestFakeButtonEvent(input, 1, False, CurrentTime);
        XSync(input, False);
    }
    // The pointer comes over the icon: the tray asks the popup to show.
    bool Hover() {
        MoveTo((kIcon.left + kIcon.right) / 2, (kIcon.top + kIcon.bottom) / 2);
        view->ShowPopup(1);
        return LoopUntil([&] { return view->IsWindowVisible() && view->GetPaintCount() > 0; }, 5000);
    }
    void Add(const CString& session, int count) {
        for (int i = 0; i < count; ++i) UnreadImCache::Instance()->Add(Msg(session + CString(u"-") + ToText(i), session), false);
    }
    static CString ToText(int n) {
        CString t;
        t.Format(u"%d", n);
        return t;
    }
    SStringW CountShown(int row) {
        SItemPanel* panel = view->FindChildByName2<SListView>(u"lv_imnotify")->GetItemPanel(row);
        return panel && panel->FindChildByID(4) ? panel->FindChildByID(4)->GetWindowText() : SStringW(u"?");
    }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    Display* input = nullptr;
    ImNotifyView* view = nullptr;
    ChatConversationWindows chats;
    std::vector<CString> opened;
};

TEST_F(ImNotifyScreenTest, HoverShowsTheRowsLeavingHidesThemAndARowClickOpensItsConversation) {
    Add(kBob, 3);
    Add(kRoom, 1);
    ASSERT_EQ(view->RowCount(), 2);
    EXPECT_FALSE(view->IsWindowVisible()) << "hover mode: rows alone do not show it";

    ASSERT_TRUE(Hover());
    const RECT at = view->GetWindowRect();
    // bottom edge (no taskbar under Xvfb): centred on the icon, kept inside the screen, two rows high
    EXPECT_EQ(at.right, 1280);
    EXPECT_EQ(at.bottom, 1024);
    EXPECT_EQ(at.bottom - at.top, 80 + 2 * 41);
    // the rows' pictures: asked of the image cache, then drawn
    ASSERT_TRUE(LoopUntil([&] { return !view->Adapter()->HasMissingAvatar(); }, 5000));
    const int paints = view->GetPaintCount();
    view->InvalidateRect(view->GetRoot()->GetWindowRect());
    ASSERT_TRUE(LoopUntil([&] { return view->GetPaintCount() > paints; }, 5000));
    SAutoRefPtr<IBitmap> shot;
    shot.Attach(view->CaptureWindow());
    EXPECT_TRUE(souitest::MatchesReference(shot, "View/references/imnotify-popup"));

    // resting on the popup keeps it past two leave checks
    MoveTo(at.left + 100, at.top + 10);
    LeaveChecks::Watch(view->GetHwnd());
    ASSERT_TRUE(LoopUntil([&] { return LeaveChecks::count >= 2; }, 5000));
    EXPECT_TRUE(view->IsWindowVisible());

    // away from both: gone at the next check
    MoveTo(200, 200);
    const auto left = std::chrono::steady_clock::now();
    ASSERT_TRUE(LoopUntil([&] { return !view->IsWindowVisible(); }, 3000));
    EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::milliseconds(1500));

    // again, and a click on bob's row (the first; below the 29dp title)
    ASSERT_TRUE(Hover());
    const RECT again = view->GetWindowRect();
    ClickAt(again.left + 120, again.top + 29 + 20);
    ASSERT_TRUE(LoopUntil([&] { return !opened.empty(); }, 5000));
    EXPECT_EQ(opened, std::vector<CString>{kBob});

    // "Ignore all": the rows go and the window hides, the store keeps the messages
    ClickAt(again.left + 40, again.bottom - 18);
    ASSERT_TRUE(LoopUntil([&] { return !view->IsWindowVisible(); }, 5000));
    EXPECT_EQ(view->RowCount(), 0);
    EXPECT_EQ(UnreadImCache::Instance()->GetCount(kBob), 3);
}

TEST_F(ImNotifyScreenTest, ElevenConversationsKeepItTenRowsHighAndCountsAbove99ShowDots) {
    Add(u"c0@kx.test", 99);
    Add(u"c1@kx.test", 100);
    for (int i = 2; i < 11; ++i) Add(CString(u"c") + ToText(i) + CString(u"@kx.test"), 1);
    ASSERT_EQ(view->RowCount(), 11);
    ASSERT_TRUE(Hover());
    const RECT at = view->GetWindowRect();
    EXPECT_EQ(at.bottom - at.top, 80 + 10 * 41);
    EXPECT_EQ(CountShown(0), u"99");
    EXPECT_EQ(CountShown(1), u"...");
    EXPECT_EQ(CountShown(2), u"1");
}

}  // namespace
}  // namespace SOUI
