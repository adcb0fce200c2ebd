// The video window headless, made through the view registry, with stand-in stream windows (foreign
// handles the headless window system records when they are adopted): where entries go, the two layouts
// at 100 % and 150 %, the sizes it refuses, hit tests, swaps, hover buttons, close requests, the surplus
// timer, where ShowBeside puts it, and the window of a conference through its presenter.
#include "View/Video/RemoteVideoDlg.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "Presenter/Conf/MultiVideoPresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "View/Video/OwnerMessages.h"
#include "View/Video/ScreenVideoDlg.h"
#include "View/Video/VideoToolDlg.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/testing/FakeDesktop.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/View/Video/RectText.h"
#include "tests/support/LogCapture.h"

namespace SOUI {
namespace {

constexpr int kMember = IRemoteVideoView::kMemberVideo;
constexpr int kShare = IRemoteVideoView::kSharedScreen;

HWND Stream(int key) { return win32::ForeignWindow(static_cast<std::uint64_t>(1000 + key)); }

class RemoteVideoDlgTest : public MainViewFixture {
protected:
    void SetUp() override {
        StartUi(nullptr, "EN");
        RegisterView<IRemoteVideoView, RemoteVideoDlg>();
    }
    void TearDown() override {
        if (view) view->CloseView();  // the window deletes itself
        MainViewFixture::TearDown();
    }
    RemoteVideoDlg* Make(int scale = 100) {
        view = NewView<IRemoteVideoView>();
        dlg = dynamic_cast<RemoteVideoDlg*>(view);
        view->EventSignal.Connect(this, &RemoteVideoDlgTest::OnEvent);
        view->CreateView(2, scale);
        dlg->MoveWindow(400, 100, dlg->GetClientSize().cx, dlg->GetClientSize().cy);
        return dlg;
    }
    void OnEvent(int code, const std::vector<int>* keys) {
        std::string text = std::to_string(code);
        if (keys)
            for (int k : *keys) text += " " + std::to_string(k);
        events.push_back(text);
    }
    void Add(int kind, int key) {
        if (kind == kShare) view->ShowShareVideo(key, 1, Stream(key), W("S" + std::to_string(key)), kShare);
        else if (kind == IRemoteVideoView::kLocalVideo) view->ShowLocalVideo(1, Stream(key), u"Me");
        else view->ShowMemberVideo(key, 1, Stream(key), 0, W("M" + std::to_string(key)));
    }
    // Where each stream window is adopted, by key.
    std::map<int, std::string> Placed() const {
        std::map<int, std::string> out;
        for (const ForeignChild& c : dlg->GetNative()->ForeignChildren()) out[static_cast<int>(c.id) - 1000] = RectText(c.rect);
        return out;
    }
    std::string Tool(int key) const { return RectText(dlg->ToolBar(key)->PlacedAt()); }
    bool CloseShown(int key) const { return dlg->ToolBar(key)->FindChildByName(u"BtnClose")->IsVisible(); }
    bool SeparateShown(int key) const { return dlg->ToolBar(key)->FindChildByName(u"Btnseparate")->IsVisible(); }
    void Click(const char16_t* name) { ASSERT_TRUE(dlg->FindChildByName(name)->FireCommand()); }
    SWindow* Divider() const { return dlg->FindChildByName(u"SeparateLine"); }

    win32::ManualTickSource clock;
    win32::FakeDesktop desktop;
    IRemoteVideoView* view = nullptr;
    RemoteVideoDlg* dlg = nullptr;
    std::vector<std::string> events;
};

TEST_F(RemoteVideoDlgTest, EntriesGoWhereTheSharedScreenAllows) {
    struct Case {
        const char* name;
        bool topMost;
        std::vector<std::pair<int, int>> adds;  // kind, key
        std::vector<int> keys;
    } cases[] = {
        {"cameras: each new one first among the small", false, {{kMember, 1}, {kMember, 2}, {kMember, 3}}, {1, 3, 2}},
        {"a share after a camera is the first small", false, {{kMember, 1}, {kShare, 9}}, {1, 9}},
        {"a camera after that comes after the share", false, {{kMember, 1}, {kShare, 9}, {kMember, 2}}, {1, 9, 2}},
        {"a share alone is big; a camera goes under it", false, {{kShare, 9}, {kMember, 1}, {kMember, 2}}, {9, 2, 1}},
        {"a share among cameras is the first small", false, {{kMember, 1}, {kMember, 2}, {kMember, 3}, {kShare, 9}}, {1, 9, 3, 2}},
        {"a key listed already changes nothing", false, {{kMember, 1}, {kMember, 2}, {kMember, 1}}, {1, 2}},
        {"the local video is key -1", false, {{kMember, 1}, {IRemoteVideoView::kLocalVideo, -1}}, {1, -1}},
        {"top-most: a new camera first", true, {{kMember, 1}, {kMember, 2}}, {2, 1}},
        {"top-most: the share first, a camera after it", true, {{kMember, 1}, {kShare, 9}, {kMember, 2}}, {9, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        if (c.topMost) {
            Add(kMember, 100);
            Click(u"BtnTopMost");
            view->ShowMemberVideo(100, 0, nullptr, 0, u"");
        }
        for (auto [kind, key] : c.adds) Add(kind, key);
        EXPECT_EQ(dlg->Keys(), c.keys);
        EXPECT_TRUE(dlg->IsWindowVisible());
        view->CloseView();
        view = nullptr;
    }
}

TEST_F(RemoteVideoDlgTest, NormalLayoutAt100And150Percent) {
    struct Case {
        int scale;
        std::string alone, big, small0, small1, tool0, bigTool, divider;
    } cases[] = {
        // W 779, H 475, u 1, T 30: SH 88, SW 150
        {100, "1,30,778,474", "1,30,627,474", "628,30,778,100", "628,119,778,189", "628,100,778,118", "9,444,63,474",
         "626,30,628,474"},
        // W 1168, H 712, u 1, T 45: SH 132, SW 225
        {150, "1,45,1167,711", "1,45,941,711", "942,45,1167,150", "942,178,1167,283", "942,150,1167,177",
         "9,666,63,711", "940,45,942,711"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        Make(c.scale);
        Add(kMember, 1);
        EXPECT_EQ(Placed()[1], c.alone);
        EXPECT_FALSE(Divider()->IsVisible());  // only with two entries
        Add(kMember, 2);
        Add(kMember, 3);  // [1, 3, 2]
        dlg->UpdateWindow();
        EXPECT_EQ(Placed()[1], c.big);
        EXPECT_EQ(Placed()[3], c.small0);
        EXPECT_EQ(Placed()[2], c.small1);
        EXPECT_EQ(Tool(3), c.tool0);
        EXPECT_EQ(Tool(1), c.bigTool);  // "M1": 12 x 2 + 30 wide, T high
        ASSERT_TRUE(Divider()->IsVisible());
        EXPECT_EQ(RectText(Divider()->GetWindowRect()), c.divider);
        view->CloseView();
        view = nullptr;
    }
}

TEST_F(RemoteVideoDlgTest, ATooSmallWindowKeepsItsArrangementAndSaysSo) {
    Make();
    Add(kMember, 1);
    Add(kMember, 2);
    const auto before = Placed();
    LogCapture log;
    dlg->MoveWindow(400, 100, 700, 475);  // narrower than 779dp: the window's size message lays out
    EXPECT_EQ(Placed(), before);
    EXPECT_NE(log.Text().find("Wrong Size: Width:700, Height:475"), std::string::npos);
}

TEST_F(RemoteVideoDlgTest, TopMostModeIsANarrowColumnKeepingTheRightAndTopEdges) {
    Make();
    for (int key : {1, 2, 3}) Add(kMember, key);  // [1, 3, 2]
    Click(u"BtnTopMost");
    EXPECT_TRUE(dlg->IsTopMostMode());
    // 150dp wide, (88dp + u) x 3 + 30dp high, right edge 400 + 779
    EXPECT_EQ(RectText(dlg->GetWindowRect()), "1029,100,1179,397");
    EXPECT_EQ(Placed()[3], "0,119,150,189");
    EXPECT_EQ(Tool(2), "0,278,150,296");
    EXPECT_FALSE(dlg->FindChildByName(u"BtnClose")->IsVisible());
    EXPECT_TRUE(dlg->FindChildByName(u"BtnNoTopMost")->IsVisible());
    Add(kMember, 4);
    EXPECT_EQ(RectText(dlg->GetWindowRect()), "1029,100,1179,486");
    Click(u"BtnNoTopMost");
    EXPECT_EQ(RectText(dlg->GetWindowRect()), "400,100,1179,575");
    EXPECT_TRUE(dlg->FindChildByName(u"BtnClose")->IsVisible());
    EXPECT_FALSE(dlg->FindChildByName(u"BtnRestore")->IsVisible());
}

TEST_F(RemoteVideoDlgTest, HitTestsAtEachBound) {
    Make();
    for (int key : {1, 2, 3}) Add(kMember, key);
    struct Case {
        POINT pt;
        int hit;
    } normal[] = {{{0, 29}, 7},   {{0, 30}, 0},    {{627, 474}, 0}, {{628, 30}, 1},  {{628, 118}, 1}, {{628, 119}, 2},
                  {{779, 474}, 5}, {{780, 100}, 7}, {{-1, 100}, 7}, {{700, 475}, 7}, {{700, 476}, 7}};
    for (const Case& c : normal) {
        SCOPED_TRACE(std::to_string(c.pt.x) + "," + std::to_string(c.pt.y));
        EXPECT_EQ(dlg->HitTest(c.pt), c.hit);
    }
    for (int key : {4, 5, 6}) Add(kMember, key);
    Click(u"BtnTopMost");  // six entries: 564dp high
    Case column[] = {{{0, 29}, 7}, {{10, 30}, 1}, {{10, 118}, 1}, {{10, 119}, 2}, {{150, 563}, 6}, {{150, 564}, 7}, {{151, 100}, 7}};
    for (const Case& c : column) {
        SCOPED_TRACE(std::to_string(c.pt.x) + "," + std::to_string(c.pt.y));
        EXPECT_EQ(dlg->HitTest(c.pt), c.hit);
    }
}

TEST_F(RemoteVideoDlgTest, DoubleClicksSwapASmallVideoWithTheBigOne) {
    Make();
    for (int key : {1, 2, 3, 4}) Add(kMember, key);  // [1, 4, 3, 2]
    const auto before = Placed();
    dlg->OnNativeMouse(WM_LBUTTONDBLCLK, 0, POINT{700, 150}, 0);  // the second small video
    EXPECT_EQ(dlg->Keys(), (std::vector<int>{3, 4, 1, 2}));
    EXPECT_EQ(Placed()[3], before.at(1));
    EXPECT_EQ(Placed()[1], before.at(3));
    EXPECT_EQ(Placed()[4], before.at(4));
    EXPECT_EQ(Placed()[2], before.at(2));
    // the big video, an empty small slot, the caption: nothing
    for (POINT pt : {POINT{100, 200}, POINT{700, 400}, POINT{700, 10}}) dlg->OnNativeMouse(WM_LBUTTONDBLCLK, 0, pt, 0);
    EXPECT_EQ(dlg->Keys(), (std::vector<int>{3, 4, 1, 2}));
    // in top-most mode double-clicks change nothing
    Click(u"BtnTopMost");
    dlg->OnNativeMouse(WM_LBUTTONDBLCLK, 0, POINT{10, 150}, 0);
    EXPECT_EQ(dlg->Keys(), (std::vector<int>{3, 4, 1, 2}));
}

TEST_F(RemoteVideoDlgTest, ASharedScreenSwappedOutOfTheBigPlaceGoesBackToTheFirstSmall) {
    Make();
    Add(kShare, 9);
    Add(kMember, 1);
    Add(kMember, 2);  // [9, 2, 1]
    dlg->OnNativeMouse(WM_LBUTTONDBLCLK, 0, POINT{700, 150}, 0);  // 1 becomes big, the share the second small
    EXPECT_EQ(dlg->Keys(), (std::vector<int>{1, 9, 2}));
    EXPECT_EQ(Placed()[9], "628,30,778,100");
}

TEST_F(RemoteVideoDlgTest, HoverShowsTheCloseButtonOfTheVideoUnderThePointerOnly) {
    Make();
    Add(kMember, 1);
    Add(kShare, 9);
    Add(kMember, 2);  // [1, 9, 2]
    auto hover = [&](int x, int y) {
        desktop.cursor = POINT{400 + x, 100 + y};
        dlg->OnNativeMouse(WM_MOUSELEAVE, 0, POINT{x, y}, 0);
    };
    hover(700, 60);  // the share, small slot 0
    EXPECT_TRUE(CloseShown(9));
    EXPECT_TRUE(SeparateShown(9));
    EXPECT_FALSE(CloseShown(1));
    EXPECT_FALSE(CloseShown(2));
    hover(700, 150);  // the camera under it
    EXPECT_FALSE(CloseShown(9));
    EXPECT_FALSE(SeparateShown(9));
    EXPECT_TRUE(CloseShown(2));
    EXPECT_FALSE(SeparateShown(2));
    hover(200, 200);  // the big video: none
    EXPECT_FALSE(CloseShown(1) || CloseShown(2) || CloseShown(9));
    // a move right after the pointer came in counts too; later moves are left alone
    desktop.cursor = POINT{400 + 700, 100 + 60};
    dlg->OnNativeMouse(WM_MOUSEMOVE, 0, POINT{700, 60}, 0);
    EXPECT_TRUE(CloseShown(9));
    desktop.cursor = POINT{400 + 700, 100 + 150};
    dlg->OnNativeMouse(WM_MOUSEMOVE, 0, POINT{700, 150}, 0);
    EXPECT_TRUE(CloseShown(9));
    desktop.cursor = POINT{10, 10};  // outside
    dlg->OnNativeMouse(WM_MOUSELEAVE, 0, POINT{-390, -90}, 0);
    EXPECT_FALSE(CloseShown(9) || CloseShown(2));
}

TEST_F(RemoteVideoDlgTest, CloseRequestsAskForMembersThenSharesThenTheCameraAndTheWindowStays) {
    Make();
    Add(kMember, 1);
    Add(kShare, 9);
    Add(kMember, 2);
    Add(IRemoteVideoView::kLocalVideo, -1);
    ::SendMessageW(dlg->m_hWnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"2 1 2", "1 9", "3"}));
    Click(u"BtnClose");
    EXPECT_EQ(events.size(), 6u);
    EXPECT_TRUE(dlg->IsWindowVisible());
    EXPECT_EQ(dlg->Keys().size(), 4u);

    // each tool bar asks for its own video
    events.clear();
    for (int key : {2, 9, -1}) ASSERT_TRUE(dlg->ToolBar(key)->FindChildByName(u"BtnClose")->FireCommand());
    ASSERT_TRUE(dlg->ToolBar(9)->FindChildByName(u"Btnseparate")->FireCommand());
    win32::PumpPendingMessages();  // the tool bars post; the manual clock holds every timed wait
    EXPECT_EQ(events, (std::vector<std::string>{"2 2", "1 9", "3", "4"}));

    // the presenter removes them: the window hides with the last one and gives every stream back
    for (int key : {1, 2}) view->ShowMemberVideo(key, 0, nullptr, 0, u"");
    view->ShowShareVideo(9, 0, nullptr, u"", kShare);
    EXPECT_TRUE(dlg->IsWindowVisible());
    view->ShowLocalVideo(0, nullptr, u"");
    EXPECT_FALSE(dlg->IsWindowVisible());
    EXPECT_TRUE(dlg->GetNative()->ForeignChildren().empty());
}

// The conference's video window through its presenter: closing it asks the conference presenter (here
// the test's entries) to close each member's video and the shared screen; the window stays until they
// are removed, and erasing the presenter closes it.
TEST_F(RemoteVideoDlgTest, ClosingTheConferencesWindowAsksItsConferenceAndItStaysUntilTheStreamsGo) {
    std::vector<std::string> asked;
    MultiVideoPresenter::SetConfRequests({
        [&](const CString& id, int key) { asked.push_back("share " + U(id) + " " + std::to_string(key)); },
        [&](const CString& id, int key) { asked.push_back("member " + U(id) + " " + std::to_string(key)); },
        [&](const CString& id) { asked.push_back("local " + U(id)); },
        nullptr,
    });
    MultiVideoPresenter* presenter = MultiVideoPresenter::GetOrCreate(u"101");
    ASSERT_NE(presenter, nullptr);
    view = presenter->GetView();
    dlg = dynamic_cast<RemoteVideoDlg*>(view);
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(dlg->IsWindowVisible()) << "hidden until its first stream";
    Add(kMember, 1);
    Add(kMember, 2);
    Add(kShare, 9);
    ::SendMessageW(dlg->m_hWnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(asked, (std::vector<std::string>{"member 101 1", "member 101 2", "share 101 9"}));
    EXPECT_TRUE(dlg->IsWindowVisible());
    EXPECT_EQ(Placed().size(), 3u);

    // the conference removes them: the window hides and gives the streams back; erased, it closes
    for (int key : {1, 2}) view->ShowMemberVideo(key, 0, nullptr, 0, u"");
    view->ShowShareVideo(9, 0, nullptr, u"", kShare);
    EXPECT_FALSE(dlg->IsWindowVisible());
    EXPECT_TRUE(Placed().empty());
    view = nullptr;  // the presenter closes it; the window deletes itself
    MultiVideoPresenter::Erase(u"101");
    EXPECT_EQ(MultiVideoPresenter::Find(u"101"), nullptr);
    MultiVideoPresenter::SetConfRequests({});
    ThemePresenter::DestroyInstance();  // made by the window's first theme
}

TEST_F(RemoteVideoDlgTest, TheSeventhEntryIsAskedToClose500msAfterItCame) {
    Make();
    for (int key = 1; key <= 6; ++key) Add(kMember, key);
    Add(kShare, 9);  // the share goes to index 1: the entry pushed to index 6 is the surplus one
    const int surplus = dlg->Keys()[6];
    EXPECT_EQ(Placed().count(surplus), 0u);  // never shown
    clock.Advance(499);
    win32::PumpPendingMessages();
    EXPECT_TRUE(events.empty());
    clock.Advance(1);
    win32::PumpPendingMessages();
    EXPECT_EQ(events, std::vector<std::string>{"2 " + std::to_string(surplus)});
}

TEST_F(RemoteVideoDlgTest, RenamingLaysTheNameOutAgain) {
    Make();
    Add(kMember, 1);
    Add(kShare, 9);
    EXPECT_EQ(Tool(1), "9,444,63,474");
    view->SetVideoName(1, u"Carol");
    EXPECT_EQ(Tool(1), "9,444,99,474");  // 12 x 5 + 30
    EXPECT_TRUE(view->HasVideo(9));
    EXPECT_FALSE(view->HasVideo(7));
    view->SetVideoName(7, u"nobody");  // nothing
    EXPECT_EQ(dlg->ToolBar(9)->FindChildByName(u"TextVideoNameSmall")->GetWindowText(), u"Screen Sharing-S9");
}

TEST_F(RemoteVideoDlgTest, PlacesBesideARectangleOnEveryBranch) {
    const RECT desktopRect = MakeRect(0, 0, 1920, 1080);
    const SIZE size{779, 475};
    struct Case {
        const char* name;
        RECT target;
        POINT video, viewer;
    } cases[] = {
        {"room on neither side: centred", MakeRect(500, 100, 1500, 600), {571, 303}, {565, 303}},
        {"at the right edge: to the left", MakeRect(900, 100, 1920, 600), {121, 106}, {115, 100}},
        {"room on the right", MakeRect(100, 100, 500, 600), {500, 106}, {506, 100}},
        {"room on both sides, less on the left: right", MakeRect(800, 50, 1000, 600), {1000, 56}, {1006, 50}},
        {"room on the left only", MakeRect(900, 100, 1200, 600), {121, 106}, {115, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const POINT video = RemoteVideoDlg::PlaceBeside(c.target, size, desktopRect);
        EXPECT_EQ(video.x, c.video.x);
        EXPECT_EQ(video.y, c.video.y);
        const POINT viewer = ScreenVideoDlg::PlaceBeside(c.target, size, desktopRect);
        EXPECT_EQ(viewer.x, c.viewer.x);
        EXPECT_EQ(viewer.y, c.viewer.y);
    }
    Make();
    Add(kMember, 1);
    view->ShowBeside(MakeRect(100, 100, 500, 600));
    EXPECT_EQ(RectText(dlg->GetWindowRect()), "500,106,1279,581");
}

// A record counting its copies alive, to see who frees what.
struct Counted {
    static inline int alive = 0;
    Counted() { ++alive; }
    Counted(const Counted&) { ++alive; }
    ~Counted() { --alive; }
};

TEST_F(RemoteVideoDlgTest, ARecordBelongsToItsReceiverAndIsFreedWhenItsWindowWent) {
    class Receiver : public win32::WindowImpl {
    public:
        std::unique_ptr<Counted> taken;
        bool ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT& result) override {
            result = 0;
            if (msg != kMsgCloseVideo) return false;
            taken = TakeRecord<Counted>(lParam);
            return true;
        }
    };
    Receiver receiver;
    ASSERT_TRUE(receiver.Create(nullptr, u"receiver", WS_POPUP));
    ASSERT_TRUE(PostRecord(receiver.GetHwnd(), kMsgCloseVideo, Counted()));
    win32::PumpPendingMessages();
    ASSERT_NE(receiver.taken, nullptr);
    EXPECT_EQ(Counted::alive, 1);
    receiver.taken.reset();
    // gone before it looked at its message: the dropped-message handler frees the record
    const HWND gone = receiver.GetHwnd();
    ASSERT_TRUE(PostRecord(gone, kMsgCloseVideo, Counted()));
    EXPECT_EQ(Counted::alive, 1);
    receiver.DestroyWindow();
    EXPECT_EQ(Counted::alive, 0);
    // to a window that is no more: not posted, freed at once; a number that is none of ours is not taken
    EXPECT_FALSE(PostRecord(gone, kMsgCloseVideo, Counted()));
    EXPECT_EQ(Counted::alive, 0);
    Counted other;
    EXPECT_EQ(TakeRecord<Counted>(reinterpret_cast<LPARAM>(&other)), nullptr);
}

}  // namespace
}  // namespace SOUI
