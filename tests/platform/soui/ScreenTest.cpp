// The UI library on screen: host windows drawn in GTK windows of an X server of the test's own (Xvfb),
// read back and compared with reference screenshots, and driven through the XTEST extension as a user
// would (pointer, keys, wheel, the input method's compose keys).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/soui/Controls.h"
#include "platform/soui/FileDialog.h"
#include "platform/soui/GtkDesktop.h"
#include "platform/soui/MessageLoop.h"
#include "platform/soui/SEdit.h"
#include "platform/soui/SHostDialog.h"
#include "platform/soui/SListView.h"
#include "platform/soui/SMenuEx.h"
#include "platform/soui/SScrollView.h"
#include "platform/soui/STabCtrl.h"
#include "platform/soui/testing/GtkOwnWindows.h"
#include "platform/soui/testing/DesktopTurnProbe.h"
#include "platform/soui/testing/FileDragSource.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/Window.h"
#include "platform/win32/WindowImpl.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/extensions/shape.h>

#include "tests/platform/soui/XtestInput.h"
#include "tests/support/Compositor.h"

namespace SOUI {
namespace {

constexpr int kX = 40, kY = 30;  // where the windows go on the screen

// An adapter of fixed rows.
class RowsAdapter : public SAdapterBase {
public:
    explicit RowsAdapter(std::vector<SStringW> rows) : m_rows(std::move(rows)) {}
    int getCount() override { return static_cast<int>(m_rows.size()); }
    void getView(int position, SWindow* item, pugi::xml_node tpl) override {
        if (item->GetChildrenCount() == 0) item->InitFromXml(tpl);
        item->FindChildByName(u"label")->SetWindowText(m_rows[static_cast<std::size_t>(position)]);
    }

private:
    std::vector<SStringW> m_rows;
};

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        SetWindowSystemForTesting(system.get());
        app = souitest::MakeApp();
        xtest = std::make_unique<souitest::XtestInput>(screen.Name());
        ASSERT_TRUE(xtest->Ok());
        input = xtest->Get();
        MoveTo(1, 1);
    }
    void TearDown() override {
        app.reset();
        SetWindowSystemForTesting(nullptr);
        system.reset();
        xtest.reset();
    }

    // Makes the host window at the test's place and waits for it on the screen.
    void Show(SHostWnd& host, int cx = 0, int cy = 0) {
        ASSERT_NE(host.Create(nullptr, kX, kY, cx, cy), nullptr);
        host.ShowWindow(SW_SHOW);
        ASSERT_TRUE(WaitShown(host));
    }
    bool WaitShown(SHostWnd& host) {
        return LoopUntil([&] { return host.IsWindowVisible() && host.GetPaintCount() > 0; });
    }
    // Lets everything queued reach the windows and be painted.
    void Settle(SHostWnd& host) {
        XSync(input, False);
        int before = host.GetPaintCount();
        host.InvalidateRect(MakeRect(0, 0, 1, 1));
        LoopUntil([&] { return host.GetPaintCount() > before; }, 5000);
    }
    POINT CentreOf(SHostWnd& host, SWindow* w) {
        RECT win = host.GetWindowRect(), rc = w->GetWindowRect();
        return POINT{win.left + (rc.left + rc.right) / 2, win.top + (rc.top + rc.bottom) / 2};
    }
    void MoveTo(int x, int y) { xtest->MoveTo(x, y); }
    void Button(int button, bool down) { xtest->Button(button, down); }
    void Click(SHostWnd& host, SWindow* w, int button = 1) {
        POINT p = CentreOf(host, w);
        MoveTo(p.x, p.y);
        Button(button, true);
        Button(button, false);
    }
    void Keys(const std::vector<KeySym>& chord) { xtest->Keys(chord); }
    // A path typed over the chooser's location field's text, then Return.
    void TypePath(const std::string& path) {
        Keys({XK_Control_L, XK_a});
        for (char c : path) {
            if (c == '/') Keys({XK_slash});
            else if (c == '-') Keys({XK_minus});
            else if (c == '.') Keys({XK_period});
            else if (c == '_') Keys({XK_Shift_L, XK_minus});
            else Type(std::string(1, c));
        }
        Keys({XK_Return});
    }
    void Type(const std::string& ascii) { xtest->Type(ascii); }
    IBitmap* Shot(SHostWnd& host) {
        MoveTo(1, 1);  // no hover look in the picture
        Settle(host);
        return host.CaptureWindow();
    }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    std::unique_ptr<SApplication> app;
    std::unique_ptr<souitest::XtestInput> xtest;
    Display* input = nullptr;  // the input connection, for the checks that read the screen's windows
};

// The rows of the gallery's list in its reference pictures.
void FillGalleryList(SHostWnd& host) {
    auto* list = host.FindChildByName2<SListView>(u"list");
    SAutoRefPtr<ILvAdapter> rows;
    rows.Attach(new RowsAdapter({u"张三 Zhang San", u"李四 Li Si", u"王五 Wang Wu 🙂", u"赵六 Zhao Liu"}));
    list->SetAdapter(rows);
    list->SetSel(1);
}

TEST_F(ScreenTest, TheGalleryOfControlsMatchesItsReference) {
    SHostWnd host(u"LAYOUT:gallery");
    Show(host);
    FillGalleryList(host);
    SAutoRefPtr<IBitmap> shot;
    shot.Attach(Shot(host));
    ASSERT_NE(shot.get(), nullptr);
    EXPECT_EQ(shot->Width(), 640);
    EXPECT_EQ(shot->Height(), 420);
    EXPECT_TRUE(souitest::MatchesReference(shot, "gallery"));
    // drawn by the layout's own caption: the desktop's frame is left off
    EXPECT_TRUE(host.GetNative()->IsVisible());
}

// A hidden window painted ahead: its back buffer holds its picture before it shows, and that picture,
// shown, counts as its first paint; what changes after the paint ahead is painted at the show.
TEST_F(ScreenTest, AWindowPaintedAheadShowsItsPictureWithTheChangesMadeSince) {
    SHostWnd host(u"LAYOUT:gallery");
    ASSERT_NE(host.Create(nullptr, kX, kY, 0, 0), nullptr);
    ASSERT_FALSE(host.IsWindowVisible());
    FillGalleryList(host);
    host.PaintAhead();
    SRenderTarget* buffer = host.GetBackBuffer();
    ASSERT_NE(buffer, nullptr);
    const std::vector<std::uint32_t> ahead(buffer->Pixels(), buffer->Pixels() + buffer->Width() * buffer->Height());
    EXPECT_NE(std::count(ahead.begin(), ahead.end(), ahead.front()), static_cast<std::ptrdiff_t>(ahead.size()))
        << "nothing drawn ahead";
    EXPECT_EQ(host.GetPaintCount(), 0);  // not on the screen yet
    host.ShowWindow(SW_SHOW);
    ASSERT_TRUE(WaitShown(host));  // nothing was pending at the show
    SAutoRefPtr<IBitmap> shot;
    shot.Attach(Shot(host));
    EXPECT_TRUE(souitest::MatchesReference(shot, "gallery"));

    // shown: the screen's own paints do it
    int painted = host.GetPaintCount();
    host.InvalidateRect(MakeRect(0, 0, 10, 10));
    host.PaintAhead();
    EXPECT_EQ(host.GetPaintCount(), painted);

    // hidden again: another row chosen, painted ahead, the first row chosen back before the show
    host.ShowWindow(SW_HIDE);
    ASSERT_TRUE(LoopUntil([&] { return !host.IsWindowVisible(); }));
    auto* list = host.FindChildByName2<SListView>(u"list");
    list->SetSel(2);
    host.PaintAhead();
    list->SetSel(1);
    painted = host.GetPaintCount();
    host.ShowWindow(SW_SHOW);
    ASSERT_TRUE(LoopUntil([&] { return host.IsWindowVisible() && host.GetPaintCount() > painted; }));
    shot.Attach(Shot(host));
    EXPECT_TRUE(souitest::MatchesReference(shot, "gallery"));
}

// Events that reached the host, by id and sender name.
class RecordingHost : public SHostWnd {
public:
    using SHostWnd::SHostWnd;
    std::vector<std::pair<int, SStringW>> events;
    int Count(int id, const char16_t* name = nullptr) const {
        int n = 0;
        for (auto& [eid, from] : events) n += eid == id && (!name || from == name);
        return n;
    }

protected:
    bool _HandleEvent(EventArgs* e) override {
        events.emplace_back(e->GetID(), e->nameFrom);
        return false;
    }
};

TEST_F(ScreenTest, PointerClicksAndWheelTurnsReachTheControlsUnderThePointer) {
    RecordingHost host(u"LAYOUT:gallery");
    Show(host);
    auto* list = host.FindChildByName2<SListView>(u"list");
    SAutoRefPtr<ILvAdapter> rows;
    rows.Attach(new RowsAdapter({u"one", u"two", u"three"}));
    list->SetAdapter(rows);
    std::vector<int> panelEvents;
    list->SubscribeEvent(EVT_OFPANEL, [&](EventArgs* e) {
        panelEvents.push_back(static_cast<EventOfPanel*>(e)->pOrgEvt->GetID());
        return true;
    });
    Settle(host);

    Click(host, host.FindChildByName(u"btnOk"));
    EXPECT_TRUE(LoopUntil([&] { return host.Count(EVT_CMD, u"btnOk") == 1; }));
    Click(host, host.FindChildByName(u"chk2"));
    Click(host, host.FindChildByName(u"radioB"));
    EXPECT_TRUE(LoopUntil([&] { return host.FindChildByName(u"radioB")->IsChecked(); }));
    EXPECT_TRUE(host.FindChildByName(u"chk2")->IsChecked());
    EXPECT_FALSE(host.FindChildByName(u"radioA")->IsChecked());

    // hover and leave as the pointer passes over the image button
    POINT play = CentreOf(host, host.FindChildByName(u"btnPlay"));
    MoveTo(play.x, play.y);
    EXPECT_TRUE(LoopUntil([&] { return host.Count(EVT_MOUSE_HOVER, u"btnPlay") == 1; }));
    MoveTo(play.x, play.y + 60);
    EXPECT_TRUE(LoopUntil([&] { return host.Count(EVT_MOUSE_LEAVE, u"btnPlay") == 1; }));

    // two wheel turns down over the scrolled page
    auto* scroll = host.FindChildByName2<SScrollView>(u"scroll");
    POINT over = CentreOf(host, scroll);
    MoveTo(over.x, over.y);
    for (int i = 0; i < 2; ++i) {
        Button(5, true);
        Button(5, false);
    }
    EXPECT_TRUE(LoopUntil([&] { return scroll->GetViewOrigin().y == 2 * 60; }));  // 60 pixels a turn

    // a double click on a row
    SWindow* row = list->GetItemPanel(1);
    ASSERT_NE(row, nullptr);
    Click(host, row);
    Click(host, row);
    EXPECT_TRUE(LoopUntil([&] {
        return std::count(panelEvents.begin(), panelEvents.end(), EVT_ITEMPANEL_DBCLICK) == 1;
    }));
    EXPECT_EQ(list->GetSel(), 1);
}

TEST_F(ScreenTest, TypingAndTabReachTheFocusedEdit) {
    SHostWnd host(u"LAYOUT:gallery");
    Show(host);
    auto* edit1 = host.FindChildByName2<SEdit>(u"edit1");
    auto* edit2 = host.FindChildByName2<SEdit>(u"edit2");
    Click(host, edit1);
    EXPECT_TRUE(LoopUntil([&] { return edit1->IsFocused(); }));
    Type("Hello World");
    EXPECT_TRUE(LoopUntil([&] { return edit1->GetWindowText() == u"Hello World"; })) << U(edit1->GetWindowText());
    Keys({XK_BackSpace});
    Keys({XK_Tab});
    EXPECT_TRUE(LoopUntil([&] { return edit2->IsFocused(); }));
    Keys({XK_End});
    Type("s");
    EXPECT_TRUE(LoopUntil([&] { return edit2->GetWindowText() == u"已有文字 texts"; })) << U(edit2->GetWindowText());
    EXPECT_EQ(U(edit1->GetWindowText()), "Hello Worl");
    // the clipboard between the two, through the X server's selection
    Keys({XK_Control_L, XK_a});
    Keys({XK_Control_L, XK_c});
    Click(host, edit1);
    EXPECT_TRUE(LoopUntil([&] { return edit1->IsFocused(); }));
    Keys({XK_End});
    Keys({XK_Control_L, XK_v});
    EXPECT_TRUE(LoopUntil([&] { return edit1->GetWindowText() == u"Hello Worl已有文字 texts"; }))
        << U(edit1->GetWindowText());
}

TEST_F(ScreenTest, AnInputMethodCommitOfChineseReachesTheEdit) {
    SHostWnd host(u"LAYOUT:gallery");
    Show(host);
    auto* edit = host.FindChildByName2<SEdit>(u"edit1");
    Click(host, edit);
    EXPECT_TRUE(LoopUntil([&] { return edit->IsFocused(); }));
    // GTK's simple input method composes a character from its code: Ctrl+Shift+U, the digits, Space
    Keys({XK_Control_L, XK_Shift_L, XK_u});
    Type("4e2d");
    EXPECT_TRUE(LoopUntil([&] { return edit->GetPreedit() == u"u4e2d"; })) << U(edit->GetPreedit());
    EXPECT_TRUE(edit->GetWindowText().IsEmpty());  // composing is not text yet
    SAutoRefPtr<IBitmap> composing;
    composing.Attach(Shot(host));
    Keys({XK_space});
    EXPECT_TRUE(LoopUntil([&] { return edit->GetWindowText() == u"中"; })) << U(edit->GetWindowText());
    EXPECT_TRUE(edit->GetPreedit().IsEmpty());
    Keys({XK_Control_L, XK_Shift_L, XK_u});
    Type("6587");
    Keys({XK_space});
    EXPECT_TRUE(LoopUntil([&] { return edit->GetWindowText() == u"中文"; })) << U(edit->GetWindowText());
    // the composition is drawn underlined at the caret
    ASSERT_NE(composing.get(), nullptr);
    RECT rc = edit->GetWindowRect();
    SAutoRefPtr<IBitmap> part;
    part.Attach(new SBitmap(RectWidth(rc), RectHeight(rc)));
    for (int y = 0; y < RectHeight(rc); ++y)
        for (int x = 0; x < RectWidth(rc); ++x)
            part->Pixels()[y * RectWidth(rc) + x] = composing->Pixels()[(rc.top + y) * composing->Width() + rc.left + x];
    EXPECT_TRUE(souitest::MatchesReference(part, "edit-composing"));
}

TEST_F(ScreenTest, TheClipboardCarriesTextHtmlPicturesAndFiles) {
    ClipboardData data;
    data.text = u"剪贴板 clipboard";
    data.html = "<b>粗体</b>";
    data.image.Attach(new SBitmap(3, 2));
    for (int i = 0; i < 6; ++i) data.image->Pixels()[i] = 0xFF000000u | (0x10u * i);
    data.files = {u"/tmp/a b.txt", u"/tmp/文件.png"};
    WindowSystem().SetClipboard(data);
    ClipboardData back = WindowSystem().GetClipboard();
    EXPECT_EQ(U(back.text), U(data.text));
    EXPECT_EQ(back.html, data.html);
    ASSERT_NE(back.image.get(), nullptr);
    EXPECT_EQ(back.image->Width(), 3);
    EXPECT_EQ(back.image->Pixels()[5], data.image->Pixels()[5]);
    EXPECT_EQ(back.files, data.files);
    // text alone
    ClipboardData plain;
    plain.text = u"only text";
    WindowSystem().SetClipboard(plain);
    back = WindowSystem().GetClipboard();
    EXPECT_EQ(U(back.text), "only text");
    EXPECT_TRUE(back.html.empty() && !back.image && back.files.empty());
}

// The area picker: the screen held still under its veil, an area dragged out over a window of one colour
// comes back as that colour at the dragged size; Escape gives nothing.
TEST_F(ScreenTest, TheAreaPickerHandsOverTheDraggedAreaAndNothingWhenCancelled) {
    const ::Window root = DefaultRootWindow(input);
    const ::Window plain = XCreateSimpleWindow(input, root, kX, kY, 120, 80, 0, 0, 0x3366CC);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(input, plain, CWOverrideRedirect, &attributes);
    XMapRaised(input, plain);
    XSync(input, False);
    // the picker has the keyboard (and so is on the screen, taking the pointer's presses)
    const auto grabbed = [&] { return souitest::KeyboardGrabbed(input); };
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        bool done = false;
        SAutoRefPtr<IBitmap> picture;
        ASSERT_TRUE(WindowSystem().PickScreenArea([&](SAutoRefPtr<IBitmap> area) {
            picture = area;
            done = true;
        }));
        ASSERT_TRUE(LoopUntil(grabbed, 10000));
        if (cancel) {
            Keys({XK_Escape});
        } else {
            MoveTo(kX + 10, kY + 10);
            Button(1, true);
            MoveTo(kX + 40, kY + 30);
            MoveTo(kX + 60, kY + 50);
            Button(1, false);
        }
        ASSERT_TRUE(LoopUntil([&] { return done; }, 10000));
        EXPECT_FALSE(grabbed()) << "the grab stays";
        if (cancel) {
            EXPECT_EQ(picture.get(), nullptr);
            continue;
        }
        ASSERT_NE(picture.get(), nullptr);
        EXPECT_EQ(picture->Width(), 50);
        EXPECT_EQ(picture->Height(), 40);
        EXPECT_EQ(picture->Pixels()[0], 0xFF3366CCu);
        EXPECT_EQ(picture->Pixels()[50 * 40 - 1], 0xFF3366CCu);
    }

    // another client holds the keyboard as the veil comes up (the hot key that asked for the pick, until its
    // key is up): the picker has the keyboard once it is let go
    ASSERT_EQ(XGrabKeyboard(input, root, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    XSync(input, False);
    bool done = false;
    ASSERT_TRUE(WindowSystem().PickScreenArea([&](SAutoRefPtr<IBitmap>) { done = true; }));
    const auto veilShown = [&] {
        XWindowAttributes screen{}, a{};
        XGetWindowAttributes(input, root, &screen);
        ::Window rootBack = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        bool shown = false;
        if (XQueryTree(input, root, &rootBack, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !shown; ++i)
                shown = XGetWindowAttributes(input, children[i], &a) && a.map_state == IsViewable &&
                        a.width == screen.width && a.height == screen.height;
            if (children) XFree(children);
        }
        return shown;
    };
    ASSERT_TRUE(LoopUntil(veilShown, 10000));
    EXPECT_FALSE(done) << "the pick ended at once";
    XUngrabKeyboard(input, CurrentTime);
    XSync(input, False);
    ASSERT_TRUE(LoopUntil(grabbed, 10000));
    Keys({XK_Escape});
    ASSERT_TRUE(LoopUntil([&] { return done; }, 10000));
    XDestroyWindow(input, plain);
    XSync(input, False);
}

TEST_F(ScreenTest, FilesDraggedFromAnotherWindowAreDroppedOnTheWindowUnderThePointer) {
    SHostWnd host(u"LAYOUT:gallery");
    Show(host);
    std::vector<SStringW> dropped;
    SWindow* list = host.FindChildByName(u"list");
    list->SubscribeEvent(EVT_DROPFILES, [&](EventArgs* e) {
        dropped = static_cast<EventDropFiles*>(e)->files;
        return true;
    });
    FileDragSource source(MakeRect(800, 100, 900, 200), {u"/tmp/报告.docx", u"/tmp/b c.png"});
    ASSERT_TRUE(LoopUntil([&] { return source.IsShown(); }));
    MoveTo(850, 150);
    Settle(host);
    Button(1, true);
    for (int step = 1; step <= 4 && !source.DragStarted(); ++step) {
        MoveTo(850 - 10 * step, 150);
        LoopUntil([&] { return source.DragStarted(); }, 300);
    }
    ASSERT_TRUE(source.DragStarted());
    POINT target = CentreOf(host, list);
    MoveTo(target.x, target.y);
    XSync(input, False);
    MoveTo(target.x + 2, target.y + 2);
    EXPECT_TRUE(LoopUntil([&] { return source.DropAccepted(); }));
    Button(1, false);
    EXPECT_TRUE(LoopUntil([&] { return !dropped.empty(); }));
    EXPECT_EQ(dropped, (std::vector<SStringW>{u"/tmp/报告.docx", u"/tmp/b c.png"}));
}

TEST_F(ScreenTest, AMenuOpenedAtAPointReturnsTheChosenIdOrNoneForAPressOutside) {
    SHostWnd owner(u"LAYOUT:gallery");
    Show(owner);
    SMenuEx menu;
    ASSERT_TRUE(menu.LoadMenu(u"smenu:context"));
    SAutoRefPtr<IBitmap> shot;
    // once the menu is painted: picture it, then click "删除 Delete" (id 14)
    RepeatUntil([&] {
        SHostWnd* shown = SMenuEx::GetShownMenuWnd();
        if (!shown || shown->GetPaintCount() == 0) return false;
        shot.Attach(Shot(*shown));
        Click(*shown, shown->GetRoot()->FindChildByID(14));
        return true;
    });
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, kX + 100, kY + 100, owner.m_hWnd), 14u);
    EXPECT_EQ(SMenuEx::GetShownMenuWnd(), nullptr);
    EXPECT_TRUE(souitest::MatchesReference(shot, "menu"));

    // a disabled item is no choice; a press outside closes the menu with none
    RepeatUntil([&] {
        SHostWnd* shown = SMenuEx::GetShownMenuWnd();
        if (!shown || shown->GetPaintCount() == 0) return false;
        Click(*shown, shown->GetRoot()->FindChildByID(13));
        MoveTo(kX + 600, kY + 400);
        Button(1, true);
        Button(1, false);
        return true;
    });
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, kX + 100, kY + 100, owner.m_hWnd), 0u);

    // the keyboard: Down to the second item, Enter
    RepeatUntil([&] {
        SHostWnd* shown = SMenuEx::GetShownMenuWnd();
        if (!shown || shown->GetPaintCount() == 0) return false;
        Keys({XK_Down});
        Keys({XK_Down});
        Keys({XK_Return});
        return true;
    });
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, kX + 100, kY + 100, owner.m_hWnd), 12u);
}

TEST_F(ScreenTest, DoModalReturnsItsEndCodeWhileTheOwnersTimersGoOn) {
    RecordingHost owner(u"LAYOUT:gallery");
    Show(owner);
    int ticks = 0;
    // the owner's window timer, counted through a timer procedure of its window
    static int* s_ticks;
    s_ticks = &ticks;
    SetTimer(owner.m_hWnd, 7, 20, [](HWND, UINT, UINT_PTR, DWORD) { ++*s_ticks; });

    SHostDialog dialog(u"LAYOUT:dialog");
    int ticksAtStart = -1;
    RepeatUntil([&] {
        if (!dialog.m_hWnd || dialog.GetPaintCount() == 0) return false;
        if (ticksAtStart < 0) {
            ticksAtStart = ticks;
            // the owner takes no input meanwhile
            Click(owner, owner.FindChildByName(u"btnOk"));
            return false;
        }
        if (ticks < ticksAtStart + 3) return false;
        Click(dialog, dialog.FindChildByName(u"btnYes"));
        return true;
    });
    ASSERT_NE(dialog.Create(owner.m_hWnd, kX + 100, kY + 100), nullptr);
    dialog.FindChildByName(u"btnYes")->SubscribeEvent(EVT_CMD, [&](EventArgs*) {
        dialog.EndDialog(42);
        return true;
    });
    EXPECT_EQ(dialog.DoModal(owner.m_hWnd), 42);
    EXPECT_GE(ticks, ticksAtStart + 3);
    EXPECT_EQ(owner.Count(EVT_CMD, u"btnOk"), 0);
    EXPECT_EQ(dialog.m_hWnd, nullptr);  // gone with its end
    KillTimer(owner.m_hWnd, 7);
    // and the owner takes input again
    Settle(owner);
    Click(owner, owner.FindChildByName(u"btnOk"));
    EXPECT_TRUE(LoopUntil([&] { return owner.Count(EVT_CMD, u"btnOk") == 1; }));
}

TEST_F(ScreenTest, AWindowResizedAndRescaledLaysItselfOutAgain) {
    SHostWnd host(u"LAYOUT:gallery");
    Show(host);
    FillGalleryList(host);
    SAutoRefPtr<IBitmap> shot;
    host.MoveWindow(kX, kY, 800, 480);
    EXPECT_TRUE(LoopUntil([&] { return host.GetWindowRect().right == kX + 800; }));
    shot.Attach(Shot(host));
    ASSERT_NE(shot.get(), nullptr);
    EXPECT_EQ(shot->Width(), 800);
    EXPECT_TRUE(souitest::MatchesReference(shot, "gallery-800x480"));

    host.SetScale(150);  // the layout's 640 x 420 at 150 %
    EXPECT_TRUE(LoopUntil([&] { return RectWidth(host.GetWindowRect()) == 960; }));
    shot.Attach(Shot(host));
    ASSERT_NE(shot.get(), nullptr);
    EXPECT_EQ(shot->Height(), 630);
    EXPECT_TRUE(souitest::MatchesReference(shot, "gallery-150"));

    host.SetScale(100);
    shot.Attach(Shot(host));
    EXPECT_TRUE(souitest::MatchesReference(shot, "gallery"));
}

TEST_F(ScreenTest, APressOnTheCaptionDragsTheWindow) {
    SHostWnd host(u"LAYOUT:gallery");
    Show(host);
    RECT before = host.GetWindowRect();
    POINT p = CentreOf(host, host.FindChildByName(u"caption"));
    MoveTo(p.x, p.y);
    Settle(host);
    Button(1, true);
    for (int i = 1; i <= 5; ++i) {
        MoveTo(p.x + 10 * i, p.y + 6 * i);
        XSync(input, False);
        Settle(host);
    }
    // a pointer move the server reported while the window stood where it was, taken after the window
    // moved itself (as a docking window does): the pressed point still goes under the pointer
    MoveTo(p.x + 60, p.y + 36);
    XSync(input, False);
    const RECT now = host.GetWindowRect();
    host.MoveWindow(now.left + 7, now.top + 7, RectWidth(now), RectHeight(now));
    Settle(host);
    Button(1, false);
    // the pressed point stayed under the pointer (no window manager here: the caption moved it)
    EXPECT_TRUE(LoopUntil([&] { return host.GetWindowRect().left == before.left + 60; }))
        << host.GetWindowRect().left << " from " << before.left;
    EXPECT_EQ(host.GetWindowRect().top, before.top + 36);
}

// A window's place is known without a request to the X server (which keeps the asker waiting while it is
// busy); a move by another client reaches it through the desktop's report.
TEST_F(ScreenTest, AWindowsPlaceIsKnownWithoutAskingTheServerAndFollowsOutsideMoves) {
    // the place the window knows at each report of the desktop
    struct ReportedHost : SHostWnd {
        using SHostWnd::SHostWnd;
        std::vector<LONG> seen;
        void OnNativeMove(int x, int y) override {
            seen.push_back(GetWindowRect().left);
            SHostWnd::OnNativeMove(x, y);
        }
    };
    ReportedHost host(u"LAYOUT:gallery");
    Show(host);
    Settle(host);
    const std::uint64_t requests = SOUI::GtkDesktopRequests();
    ASSERT_NE(requests, 0u);
    RECT rect = host.GetWindowRect();
    EXPECT_EQ(rect.left, kX);
    EXPECT_EQ(rect.top, kY);
    EXPECT_EQ(SOUI::GtkDesktopRequests(), requests) << "the place was asked of the server";

    // the one shown top-level window at that place is ours
    Window root = DefaultRootWindow(input), parent = 0, *children = nullptr, ours = 0;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(input, root, &root, &parent, &children, &count));
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(input, children[i], &a) && a.map_state == IsViewable && a.x == kX && a.y == kY &&
            a.width == RectWidth(rect))
            ours = children[i];
    }
    if (children) XFree(children);
    ASSERT_NE(ours, 0u);
    XMoveWindow(input, ours, kX + 50, kY + 30);
    XSync(input, False);
    EXPECT_TRUE(LoopUntil([&] { return host.GetWindowRect().left == kX + 50; })) << host.GetWindowRect().left;
    EXPECT_EQ(host.GetWindowRect().top, kY + 30);

    // a report the server made before the window's own later move is no news: the place asked for stands
    // (a drag computes its next step from it)
    std::vector<LONG>& seen = host.seen;
    seen.clear();
    host.MoveWindow(kX + 100, kY + 30, RectWidth(rect), RectHeight(rect));
    // a window manager's report of a place, sent before the server has the window's move
    XEvent report{};
    report.xconfigure.type = ConfigureNotify;
    report.xconfigure.event = report.xconfigure.window = ours;
    report.xconfigure.x = kX + 10;
    report.xconfigure.y = kY + 30;
    report.xconfigure.width = RectWidth(rect);
    report.xconfigure.height = RectHeight(rect);
    XSendEvent(input, ours, False, StructureNotifyMask, &report);
    XSync(input, False);
    auto serverLeft = [&] {
        XWindowAttributes a;
        return XGetWindowAttributes(input, ours, &a) ? a.x : -1;
    };
    EXPECT_TRUE(LoopUntil([&] { return serverLeft() == kX + 100 && !seen.empty() && seen.back() == kX + 100; }))
        << serverLeft();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), kX + 10), 0) << "an earlier place came back";
    EXPECT_EQ(host.GetWindowRect().left, kX + 100);
}

// A notification popup (no activation, topmost) shows and takes clicks while the keyboard stays with the
// window that has it; an ordinary window shown the same way takes the keyboard.
TEST_F(ScreenTest, ANoActivatePopupLeavesTheKeyboardWhereItWas) {
    RecordingHost owner(u"LAYOUT:gallery");
    Show(owner);
    auto focus = [&] {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(input, &w, &revert);
        return w;
    };
    Window before = 0;
    ASSERT_TRUE(LoopUntil([&] { return (before = focus()) > PointerRoot; }));

    RecordingHost popup(u"LAYOUT:gallery");
    ASSERT_NE(popup.CreateEx(nullptr, WS_POPUP, WS_EX_NOACTIVATE | WS_EX_TOPMOST, kX + 300, kY + 200, 0, 0), nullptr);
    popup.ShowWindow(SW_SHOW);
    ASSERT_TRUE(WaitShown(popup));
    Settle(popup);
    Click(popup, popup.FindChildByName(u"btnOk"));
    EXPECT_TRUE(LoopUntil([&] { return popup.Count(EVT_CMD, u"btnOk") == 1; }));
    popup.GetNative()->Activate();
    Settle(owner);
    EXPECT_EQ(focus(), before);

    RecordingHost ordinary(u"LAYOUT:gallery");
    ASSERT_NE(ordinary.CreateEx(nullptr, WS_POPUP, 0, kX + 300, kY + 200, 0, 0), nullptr);
    ordinary.ShowWindow(SW_SHOW);
    ASSERT_TRUE(WaitShown(ordinary));
    EXPECT_TRUE(LoopUntil([&] { return focus() != before; }));
}

TEST_F(ScreenTest, ATranslucentLayoutGetsPerPixelAlpha) {
    pugi::xml_document doc;
    doc.load_string(R"(<SOUI width="100" height="60" translucent="1"><root>
                         <window pos="0,0,-0,-0" colorBkgnd="#FF000080"/></root></SOUI>)");
    SHostWnd host;
    ASSERT_NE(host.CreateFromXml(doc.child("SOUI"), nullptr, kX, kY), nullptr);
    host.ShowWindow(SW_SHOW);
    ASSERT_TRUE(WaitShown(host));
    EXPECT_TRUE(host.GetNative()->IsTranslucent());
    // half-transparent red, premultiplied, as painted
    EXPECT_EQ(host.GetBackBuffer()->Pixel(50, 30), 0x80800000u);
}

// Where no compositing manager draws the screen, a translucent window shows only where its drawing is more
// than half opaque: its soft edge (a shadow, drawn here as a faint dark ground) would show black. Once a
// compositing manager runs, it shows whole again.
TEST_F(ScreenTest, ATranslucentWindowIsCutToItsOpaquePartWhereNoCompositorRuns) {
    pugi::xml_document doc;
    doc.load_string(R"(<SOUI width="100" height="60" translucent="1"><root>
                         <window pos="0,0,-0,-0" colorBkgnd="#00000020"/>
                         <window pos="6,6,-6,-6" colorBkgnd="#FFFFFF"/></root></SOUI>)");
    SHostWnd host;
    ASSERT_NE(host.CreateFromXml(doc.child("SOUI"), nullptr, kX, kY), nullptr);
    host.ShowWindow(SW_SHOW);
    ASSERT_TRUE(WaitShown(host));
    const Window id = static_cast<Window>(host.GetNative()->DesktopId());
    const auto shape = [&] {
        Bool shaped = False, clipShaped = False;
        int x = 0, y = 0, cx = 0, cy = 0;
        unsigned w = 0, h = 0, cw = 0, ch = 0;
        XShapeQueryExtents(input, id, &shaped, &x, &y, &w, &h, &clipShaped, &cx, &cy, &cw, &ch);
        return shaped ? std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h) : "whole";
    };
    EXPECT_TRUE(LoopUntil([&] { return shape() == "6,6 88x48"; })) << shape();

    kxtest::Compositor compositor;
    ASSERT_TRUE(compositor.Start(screen.Name()));
    EXPECT_TRUE(LoopUntil([&] {
        host.InvalidateRect(MakeRect(0, 0, 100, 60));
        return shape() == "whole";
    })) << shape();
}

// A control's tip shows below the control, not over it; a press on the control puts the tip away, and it
// stays away while the pointer moves on over that control; the next control's tip shows.
TEST_F(ScreenTest, AControlsTipShowsBelowItAndAPressPutsItAway) {
    pugi::xml_document doc;
    doc.load_string(R"(<SOUI width="300" height="120"><root colorBkgnd="#FFFFFF">
                         <button name="first" pos="10,10,@120,@50" tip="first tip">First</button>
                         <button name="second" pos="150,10,@120,@50" tip="second tip">Second</button>
                       </root></SOUI>)");
    SHostWnd host;
    ASSERT_NE(host.CreateFromXml(doc.child("SOUI"), nullptr, kX, kY), nullptr);
    host.ShowWindow(SW_SHOW);
    ASSERT_TRUE(WaitShown(host));
    SWindow* first = host.FindChildByName(u"first");
    SWindow* second = host.FindChildByName(u"second");
    const RECT win = host.GetWindowRect();
    const RECT firstRect = first->GetWindowRect();
    std::string text;
    RECT place{};
    const auto tipShown = [&](const char* wanted) {
        return LoopUntil([&] { return ShownToolTip(text, place) && text == wanted; }, 10000);
    };
    // the pointer on the control's upper part: the tip below the control's bottom edge
    MoveTo(win.left + firstRect.left + 30, win.top + firstRect.top + 8);
    MoveTo(win.left + firstRect.left + 32, win.top + firstRect.top + 9);
    ASSERT_TRUE(tipShown("first tip"));
    EXPECT_GE(place.top, win.top + firstRect.bottom) << "the tip covers its control";
    // a press: gone, and not back while the pointer moves over the control
    Button(1, true);
    Button(1, false);
    EXPECT_TRUE(LoopUntil([&] { return !ShownToolTip(text, place); }, 5000));
    for (int step = 0; step < 10; ++step) {
        MoveTo(win.left + firstRect.left + 34 + step * 4, win.top + firstRect.top + 20);
        LoopUntilDueTimersRan();
    }
    EXPECT_FALSE(LoopUntil([&] { return ShownToolTip(text, place); }, 1500)) << "back after the press: " << text;
    // the next control's tip
    const POINT next = CentreOf(host, second);
    MoveTo(next.x, next.y);
    MoveTo(next.x + 2, next.y + 1);
    EXPECT_TRUE(tipShown("second tip"));
    MoveTo(1, 1);
}

// A window of the UI thread that counts what reaches it and answers sent messages with their wParam.
class CountingWindow : public win32::WindowImpl {
public:
    CountingWindow() { Create(nullptr, u"counter", WS_POPUP); }
    ~CountingWindow() override { DestroyWindow(); }
    int posted = 0;
    std::function<void()> onNested, onPosted;

protected:
    bool ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT& result) override {
        if (msg == WM_APP) {
            ++posted;
            if (onPosted) onPosted();
        } else if (msg == WM_APP + 1) result = static_cast<LRESULT>(wParam) * 2;
        else if (msg == WM_APP + 2 && onNested) onNested();
        else return false;
        return true;
    }
};

class IdleCountingLoop : public SMessageLoop {
public:
    int idle = 0;

protected:
    void OnIdle(int count) override {
        ++idle;
        SMessageLoop::OnIdle(count);
    }
};

TEST_F(ScreenTest, GlibsLoopRunsTheThreadsMessagesTimersAndNestedLoops) {
    CountingWindow target;
    HWND hwnd = target.m_hWnd;
    // posts and a send from another thread while the UI thread waits in GLib's poll
    LRESULT answer = 0;
    std::thread other([&] {
        for (int i = 0; i < 200; ++i) PostMessageW(hwnd, WM_APP, 0, 0);
        answer = SendMessageW(hwnd, WM_APP + 1, 21, 0);
    });
    EXPECT_TRUE(LoopUntil([&] { return target.posted == 200 && answer == 42; }));
    other.join();

    // a nested loop inside a handler: the thread's posts and timers go on, and WM_QUIT ends it and the outer
    int nestedPosts = 0, nestedCode = -1;
    target.onNested = [&] {
        CountingWindow inner;
        for (int i = 0; i < 3; ++i) PostMessageW(inner.m_hWnd, WM_APP, 0, 0);
        UINT_PTR timer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(7); });
        SMessageLoop nested;
        nestedCode = nested.Run();
        KillTimer(nullptr, timer);
        nestedPosts = inner.posted;
    };
    // started by a timer, so that the outer loop has been idle first
    static HWND s_target;
    s_target = hwnd;
    SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        PostMessageW(s_target, WM_APP + 2, 0, 0);
    });
    IdleCountingLoop outer;
    EXPECT_EQ(outer.Run(), 7);
    EXPECT_EQ(nestedCode, 7);
    EXPECT_EQ(nestedPosts, 3);
    EXPECT_GT(outer.idle, 0);
}

TEST_F(ScreenTest, AFloodOfPostedMessagesLeavesTheDesktopsEventsTheirTurn) {
    RecordingHost host(u"LAYOUT:gallery");
    Show(host);
    Settle(host);
    // each message posts the next until the click arrives (or many have gone by)
    constexpr int kFlood = 200000;
    CountingWindow flood;
    bool clicked = false;
    int postedAtClick = 0;
    flood.onPosted = [&] {
        if (!clicked && flood.posted < kFlood) PostMessageW(flood.m_hWnd, WM_APP, 0, 0);
    };
    host.FindChildByName(u"btnOk")->SubscribeEvent(EVT_CMD, [&](EventArgs*) {
        clicked = true;
        postedAtClick = flood.posted;
        return false;
    });
    PostMessageW(flood.m_hWnd, WM_APP, 0, 0);
    Click(host, host.FindChildByName(u"btnOk"));
    ASSERT_TRUE(LoopUntil([&] { return clicked; }, 20000));
    EXPECT_GT(postedAtClick, 0);
    EXPECT_LT(postedAtClick, kFlood);
}

// Posted messages slower than the desktop's budget: the desktop's sources (here an idle source at their
// priority) get a turn every few of them, not only after a batch of many.
TEST_F(ScreenTest, SlowPostedMessagesLeaveTheDesktopATurnEveryFewOfThem) {
    constexpr int kStream = 200;
    CountingWindow stream;
    stream.onPosted = [&] {
        // a millisecond's work, then the next message
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (std::chrono::steady_clock::now() < until) {
        }
        if (stream.posted < kStream) PostMessageW(stream.m_hWnd, WM_APP, 0, 0);
    };
    int last = 0, most = 0, turns = 0;
    std::optional<DesktopTurnProbe> desktop;
    desktop.emplace([&] {
        most = std::max(most, stream.posted - last);
        last = stream.posted;
        ++turns;
    });
    PostMessageW(stream.m_hWnd, WM_APP, 0, 0);
    const bool done = LoopUntil([&] { return stream.posted == kStream; }, 20000);
    desktop.reset();
    ASSERT_TRUE(done);
    EXPECT_GT(turns, 10);
    EXPECT_LE(most, 16) << "messages in a row before the desktop's turn";
}

// The X window whose name is `title`, searched from `w` down; None when there is none.
Window FindNamed(Display* d, Window w, const char* title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        bool match = std::string(name) == title;
        XFree(name);
        if (match) return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = FindNamed(d, children[i], title);
    if (children) XFree(children);
    return found;
}

TEST_F(ScreenTest, GtksFileChooserAnswersTheTypedPathAndNothingWhenCancelled) {
    TempDir dir;
    const std::string target = dir.path() + "/saved.txt";
    FileDialogRequest request;
    request.kind = FileDialogRequest::SaveFile;
    request.title = u"KxSaveTest";
    request.fileName = u"report.txt";
    request.filters = ParseFilterText(u"txt文件(*.txt)|*.txt||");
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        RepeatUntil([&] {
            Window dialog = FindNamed(input, DefaultRootWindow(input), "KxSaveTest");
            XWindowAttributes attributes;
            if (!dialog || !XGetWindowAttributes(input, dialog, &attributes) || attributes.map_state != IsViewable)
                return false;
            XSetInputFocus(input, dialog, RevertToParent, CurrentTime);
            XSync(input, False);
            if (cancel) {
                Keys({XK_Escape});
                return true;
            }
            TypePath(target);
            return true;
        });
        SStringW chosen = u"untouched";
        const bool ok = FileDialogs().Run(request, chosen);
        EXPECT_EQ(ok, !cancel);
        EXPECT_EQ(chosen, cancel ? SStringW(u"untouched") : W(target));
    }
}

TEST_F(ScreenTest, GtksOpenChooserAnswersTheChosenFileAndNothingWhenCancelled) {
    TempDir dir;
    const std::string picture = dir.path() + "/photo.png";
    TempDir::Write(picture, "not really a picture");
    FileDialogRequest request;
    request.kind = FileDialogRequest::OpenFile;
    request.title = u"KxOpenTest";
    request.filters.push_back({u"*.png", {u"*.[pP][nN][gG]"}});
    for (int pass : {0, 1, 2}) {
        const bool cancel = pass == 1, multiple = pass == 2;  // the third allows several files
        SCOPED_TRACE(pass);
        // The chooser takes keys only some time after it is mapped: the path (or Escape) is typed again
        // each second while it stays open, and after five tries Escape ends it, so that lost keys fail
        // the test instead of leaving the dialog waiting.
        bool finished = false;
        int steps = 0, tries = 0;
        RepeatUntil([&] {
            Window dialog = FindNamed(input, DefaultRootWindow(input), "KxOpenTest");
            XWindowAttributes attributes;
            if (!dialog || !XGetWindowAttributes(input, dialog, &attributes) || attributes.map_state != IsViewable)
                return finished = tries > 0;
            if (steps++ % 100 != 30) return false;
            XSetInputFocus(input, dialog, RevertToParent, CurrentTime);
            XSync(input, False);
            const bool giveUp = tries++ == 5;
            if (cancel || giveUp) {
                Keys({XK_Escape});
                return false;
            }
            TypePath(picture);
            return false;
        });
        SStringW chosen = u"untouched";
        std::vector<SStringW> several;
        const bool ok = multiple ? FileDialogs().RunMultiple(request, several) : FileDialogs().Run(request, chosen);
        EXPECT_EQ(ok, !cancel);
        if (multiple) EXPECT_EQ(several, std::vector<SStringW>{W(picture)});
        else EXPECT_EQ(chosen, cancel ? SStringW(u"untouched") : W(picture));
        // the step has seen the chooser go before its variables do
        EXPECT_TRUE(LoopUntil([&] { return finished; }, 1000));
    }
}

// GTK's chooser speaks the language the program gives, not the environment's: its buttons and its own
// labels (the name field's).
TEST_F(ScreenTest, GtksFileChooserSpeaksTheLanguageTheProgramGives) {
    struct Case {
        const char* language;
        std::vector<std::string> wanted;
        std::string untranslated;
    };
    const Case cases[] = {{"zh_CN", {"取消(_C)", "保存(_S)"}, "_Cancel"},
                          {"zh_TW", {"取消(_C)", "儲存(_S)"}, "_Save"},
                          {"en", {"_Cancel", "_Save"}, "取消(_C)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        SetDesktopLanguage(c.language);
        FileDialogRequest request;
        request.kind = FileDialogRequest::SaveFile;
        request.title = u"KxLanguageTest";
        std::vector<std::string> texts;
        RepeatUntil([&] {
            texts = DesktopDialogTexts("KxLanguageTest");
            return !texts.empty() && CancelDesktopDialog("KxLanguageTest");
        });
        SStringW chosen;
        EXPECT_FALSE(FileDialogs().Run(request, chosen));
        for (const std::string& w : c.wanted) EXPECT_NE(std::find(texts.begin(), texts.end(), w), texts.end()) << w;
        EXPECT_EQ(std::find(texts.begin(), texts.end(), c.untranslated), texts.end());
        // the name field's label is GTK's own text
        EXPECT_EQ(std::find(texts.begin(), texts.end(), std::string("_Name:")) == texts.end(), std::string(c.language) != "en");
    }
    SetDesktopLanguage("");
}

}  // namespace
}  // namespace SOUI
