// The program's window, check box, icon button, caption, animated image and menu builder, headless.
#include <gtest/gtest.h>

#include <vector>

#include "View/ExtendedControls/ExtendedEvents.h"
#include "View/ExtendedControls/SAntialiasSkin.h"
#include "View/ExtendedControls/SButtonEx.h"
#include "View/ExtendedControls/SCaptionEx.h"
#include "View/ExtendedControls/SCheckBoxEx.h"
#include "View/ExtendedControls/SImageView.h"
#include "View/ExtendedControls/SMenuExBuilder.h"
#include "View/ExtendedControls/SWindowEx.h"
#include "platform/soui/SListView.h"
#include "platform/soui/SMenuEx.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/View/ViewTestSupport.h"

namespace SOUI {
namespace {

using viewtest::Centre;

// Adds nothing to HeadlessUi, which ImageViewTest also derives from, so a change to that base
// reaches both groups of tests.
class ExtendedControlsTest : public viewtest::HeadlessUi {};

// The expected rectangles follow one order: fit into the bound, scale, align, clip. With 32,16 the
// ratios are 0.5 and 0.25; the smaller one gives 16 x 16, centred at (200 - 16) / 2 = 92 and (100
// - 16) / 2 = 42. Aligned right and bottom, a 32 x 32 icon starts at 200 - 32 = 168 and 100 - 32 =
// 68. Scaling before fitting would lose the 150 % in the first case, since the bound would cut the
// icon back to 32.
TEST_F(ExtendedControlsTest, AnIconIsFittedIntoItsBoundThenScaledAndPlacedByItsAlignment) {
    struct Case {
        const char* attributes;
        int scale;
        RECT expected;  // in the button at (0, 0)
    } cases[] = {
        // 64 x 64 into 32,32: half, then 150 %: 48 x 48, centred
        {R"(pos="0,0,@200,@100" maxIconSize="32,32")", 150, MakeRect(76, 26, 124, 74)},
        // the default bound keeps the icon's size
        {R"(pos="0,0,@200,@100")", 100, MakeRect(68, 18, 132, 82)},
        // the smaller ratio for both sides
        {R"(pos="0,0,@200,@100" maxIconSize="32,16")", 100, MakeRect(92, 42, 108, 58)},
        {R"(pos="0,0,@200,@100" maxIconSize="32,32" iconHAlign="left" iconValign="top")", 100, MakeRect(0, 0, 32, 32)},
        {R"(pos="0,0,@200,@100" maxIconSize="32,32" iconHAlign="right" iconValign="bottom")", 100,
         MakeRect(168, 68, 200, 100)},
        // clipped to the client area
        {R"(pos="0,0,@200,@40" iconHAlign="left" iconValign="top")", 100, MakeRect(0, 0, 64, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // sizes of the layout are pixels: only the icon follows the scale
        auto host = Host(std::string(R"(<buttonex name="b" icon="skin.test.icon64" )") + c.attributes + "/>", 300, 200,
                         c.scale);
        auto* button = host->FindChildByName2<SButtonEx>(u"b");
        ASSERT_NE(button, nullptr);
        ASSERT_NE(button->GetIcon(), nullptr);
        RECT icon = button->GetIconRect();
        EXPECT_TRUE(RectsEqual(icon, c.expected))
            << icon.left << "," << icon.top << "," << icon.right << "," << icon.bottom;
    }
}

TEST_F(ExtendedControlsTest, IconAndTextShiftByTheOffsetOfTheButtonsState) {
    auto host = Host(R"(<buttonex name="b" pos="0,0,@200,@100" icon="skin.test.icon64" maxIconSize="32,32"
        iconNormalOffset="0,0" iconHoverOffset="-1,0" iconPressOffset="1,1" textPressOffset="2,3">Go</buttonex>)");
    auto* button = host->FindChildByName2<SButtonEx>(u"b");
    // Taken before any mouse input, with the normal offset at 0,0, so these are the plain
    // positions that the later checks add their offsets to.
    const RECT normal = button->GetIconRect(), text = button->GetTextRect();
    button->OnMouseHover(POINT{100, 50});
    EXPECT_EQ(button->GetIconRect().left, normal.left - 1);
    button->OnLButtonDown(0, POINT{100, 50});  // pushed (and still hovered): the press offset wins
    RECT pressed = button->GetIconRect(), pressedText = button->GetTextRect();
    EXPECT_EQ(pressed.left, normal.left + 1);
    EXPECT_EQ(pressed.top, normal.top + 1);
    EXPECT_EQ(pressedText.left, text.left + 2);
    EXPECT_EQ(pressedText.top, text.top + 3);
    // Ends the press first, so that the offset seen after SetCheck comes from the checked state
    // and not from a button still held down.
    button->OnLButtonUp(0, POINT{100, 50});
    button->SetCheck(true);  // a checked button counts as pushed
    EXPECT_EQ(button->GetIconRect().left, normal.left + 1);

    // a wrong alignment fails and keeps the value; names compare without case
    EXPECT_FALSE(button->SetAttribute(u"iconHAlign", u"middle"));
    // The icon moves to the top edge at once: the next GetIconRect works from the new alignment,
    // with no layout pass asked for in between.
    EXPECT_TRUE(button->SetAttribute(u"ICONVALIGN", u"top"));
    EXPECT_EQ(button->GetIconRect().top, 1);  // top, plus the press offset of the checked button
    EXPECT_EQ(button->GetIconRect().left, normal.left + 1);
}

TEST_F(ExtendedControlsTest, SetIconHoldsAReferenceToTheSkinUntilReplacedOrDestroyed) {
    ISkinObj* icon = app->GetSkin(u"skin.test.icon64", 100);
    auto host = Host(R"(<buttonex name="b" pos="0,0,@40,@40"/>)");
    auto* button = host->FindChildByName2<SButtonEx>(u"b");
    // Reads the reference count without changing it: Release returns what is left after undoing
    // the AddRef. The skin belongs to the application, so only differences from the first reading
    // mean anything.
    auto refs = [&] {
        icon->AddRef();
        return icon->Release();
    };
    const long before = refs();
    EXPECT_TRUE(button->SetIcon(icon));
    EXPECT_EQ(refs(), before + 1);
    EXPECT_TRUE(button->SetIcon(icon));  // the same skin changes nothing
    EXPECT_EQ(refs(), before + 1);
    // The result tells whether the button has an icon now, not whether the call worked: it is
    // false here although the old skin is let go, as the count below shows.
    EXPECT_FALSE(button->SetIcon(nullptr));
    EXPECT_EQ(refs(), before);
    button->SetIcon(icon);
    // Destroys the button along with its window, so the button pointer must not be used from here
    // on. The count has to fall without a SetIcon(nullptr) before it.
    host.reset();
    EXPECT_EQ(refs(), before);
}

// The "icon" attribute's skin follows the scale; a picture given by code replaces it for good.
TEST_F(ExtendedControlsTest, AnIconGivenByCodeOutlastsTheScaleChangesThatRenewTheNamedOne) {
    auto host = Host(R"(<buttonex name="b" pos="0,0,@40,@40" icon="skin.test.icon64"/>)");
    auto* button = host->FindChildByName2<SButtonEx>(u"b");
    ASSERT_NE(button, nullptr);
    // Called on the button directly, so only the button hears of the new scale. It has to look its
    // skin up again by name, which gives the application's skin for 150.
    button->OnScaleChanged(150);
    EXPECT_EQ(button->GetIcon(), app->GetSkin(u"skin.test.icon64", 150));
    SAutoRefPtr<SAntialiasSkin> given;
    // Attach takes over the reference that the new object starts with; a plain assignment would
    // add a second one and the skin would never be freed.
    given.Attach(new SAntialiasSkin);
    button->SetIcon(given);
    button->OnScaleChanged(100);
    EXPECT_EQ(button->GetIcon(), given.get());
    button->SetIcon(nullptr);  // removed by code: stays removed
    button->OnScaleChanged(150);
    EXPECT_EQ(button->GetIcon(), nullptr);
}

// Events that reached the host.
class RecordingHost : public SHostWnd {
public:
    std::vector<std::pair<int, UINT>> events;  // id, message of EventStdWindows
    // When set, the host answers that it has dealt with a forwarded mouse message, which keeps the
    // control from acting on it further.
    bool takeStdWindows = false;

protected:
    // Notes each event before answering, so the list has the order in which they arrived, taken or
    // not. Events other than EVT_STD_WINDOWS get message 0 and are never claimed, whatever the
    // flag says.
    bool _HandleEvent(EventArgs* e) override {
        UINT msg = e->GetID() == EVT_STD_WINDOWS ? static_cast<EventStdWindows*>(e)->uMsg : 0;
        events.emplace_back(e->GetID(), msg);
        return e->GetID() == EVT_STD_WINDOWS && takeStdWindows;
    }
};

// Wraps the markup in a minimal layout and makes a 300 x 200 window of it. Whatever the window
// raises while it is created or painted is recorded too, so the tests search or filter the list
// and do not rely on fixed positions in it.
std::unique_ptr<RecordingHost> RecordingOf(const std::string& root) {
    pugi::xml_document doc;
    doc.load_string(("<SOUI><root>" + root + "</root></SOUI>").c_str());
    auto host = std::make_unique<RecordingHost>();
    host->CreateFromXml(doc.child("SOUI"), nullptr, 0, 0, 300, 200);
    host->UpdateWindow();
    return host;
}

TEST_F(ExtendedControlsTest, ADoubleClickNobodyTakesActsAsAPressOnAWindowEx) {
    for (bool taken : {false, true}) {
        SCOPED_TRACE(taken);
        auto host = RecordingOf(R"(<windowex name="w" pos="0,0,@100,@50"/>)");
        host->takeStdWindows = taken;
        SWindow* w = host->FindChildByName(u"w");
        host->OnNativeMouse(WM_LBUTTONDBLCLK, MK_LBUTTON, Centre(w), 0);
        ASSERT_FALSE(host->events.empty());
        int std = 0;
        // Adds 1 for each forwarded double click. The total must be exactly 1 in both rounds:
        // acting as a press must not report the double click a second time.
        for (auto& [id, msg] : host->events) std += id == EVT_STD_WINDOWS && msg == WM_LBUTTONDBLCLK;
        EXPECT_EQ(std, 1);
        EXPECT_EQ((w->GetState() & WndState_PushDown) != 0, !taken);
    }
}

TEST_F(ExtendedControlsTest, ACheckBoxExReportsPressAndReleaseAroundItsOwnToggle) {
    auto host = RecordingOf(R"(<checkex name="c" pos="0,0,@100,@30">Check</checkex>)");
    SWindow* c = host->FindChildByName(u"c");
    host->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, Centre(c), 0);
    EXPECT_FALSE(c->IsChecked());
    host->OnNativeMouse(WM_LBUTTONUP, 0, Centre(c), 0);
    EXPECT_TRUE(c->IsChecked());
    // Keeps just the two kinds whose order matters here; other events that the mouse input raises
    // would make the comparison brittle.
    std::vector<std::pair<int, UINT>> seen;
    for (auto& e : host->events)
        if (e.first == EVT_STD_WINDOWS || e.first == EVT_CMD) seen.push_back(e);
    // The command comes before the report of the release, so a handler of the forwarded
    // WM_LBUTTONUP runs after the command has been sent.
    EXPECT_EQ(seen, (std::vector<std::pair<int, UINT>>{
                        {EVT_STD_WINDOWS, WM_LBUTTONDOWN}, {EVT_CMD, 0}, {EVT_STD_WINDOWS, WM_LBUTTONUP}}));
}

TEST_F(ExtendedControlsTest, ADoubleClickOnACaptionExNeitherMaximisesNorRestores) {
    auto host = Host(R"(<captionex name="cap" pos="0,0,-0,30"/><caption name="plain" pos="0,40,-0,@30"/>)");
    // The captionex has to go first: the plain caption maximises the window, after which this
    // check could no longer tell whether the captionex had done so.
    host->OnNativeMouse(WM_LBUTTONDBLCLK, MK_LBUTTON, Centre(host->FindChildByName(u"cap")), 0);
    EXPECT_FALSE(host->GetNative()->IsMaximized());
    host->OnNativeMouse(WM_LBUTTONDBLCLK, MK_LBUTTON, Centre(host->FindChildByName(u"plain")), 0);
    EXPECT_TRUE(host->GetNative()->IsMaximized());  // the library's caption does
}

// --- animation

class ImageViewTest : public viewtest::HeadlessUi {
protected:
    // A skin of the spinner's frames 0 and 1 of res/image/loading/, with these delays.
    static SAntialiasSkin* TwoFrames(int first, int second) {
        // The caller gets the one reference the object starts with and must release it or attach
        // it. Delays are in hundredths of a second: 5 stands for 50 ms.
        auto* skin = new SAntialiasSkin;
        const SStringW folder = StringHelper::Utf8ToCString(KX_SOURCE_DIR "/res/image/loading/");
        EXPECT_TRUE(skin->AddFrame(folder + u"loading_00.png", first));
        EXPECT_TRUE(skin->AddFrame(folder + u"loading_06.png", second));
        return skin;
    }
    // Moves the clock on in ticks of 10 ms, each a frame tick of the control, painting after each.
    void Pass(int ms) {
        // Time moves before the tick because the control counts elapsed time, not ticks.
        // OnNextFrame is called by hand rather than through the message loop, and a span that is
        // no multiple of 10 is rounded up: 15 gives two ticks. Show must have run and its result
        // must be in host, as both pointers are used here.
        for (int t = 0; t < ms; t += 10) {
            clock.Advance(10);
            image->OnNextFrame();
            host->UpdateWindow();
        }
    }
    std::unique_ptr<SHostWnd> Show(SAntialiasSkin* skin) {
        // Starts hidden, so that the delay of the first frame begins at the SetVisible(true)
        // below, with the skin already in place and the clock at a known point.
        auto made = Host(R"(<image name="img" pos="0,0,@48,@48" visible="0"/>)");
        image = made->FindChildByName2<SImageView>(u"img");
        image->SetSkin(skin);
        // Gives up the reference from TwoFrames; from here on the control's own reference keeps
        // the skin alive.
        skin->Release();
        made->ShowWindow(SW_SHOW);
        image->SetVisible(true);
        made->UpdateWindow();
        return made;
    }

    // Declared before host and so destroyed after it: the window is gone before the clock that
    // drives it.
    win32::ManualTickSource clock;
    std::unique_ptr<SHostWnd> host;
    // Borrowed from the window's tree and valid only as long as host lives. Show sets it.
    SImageView* image = nullptr;
};

TEST_F(ImageViewTest, FramesWithoutDelaysShowTheFirstFor90MsAfterShowingThenMoveEveryTick) {
    host = Show(TwoFrames(0, 0));
    EXPECT_EQ(image->GetFrame(), 0);
    EXPECT_EQ(image->GetRemainingDelay(), 90);
    Pass(80);
    EXPECT_EQ(image->GetFrame(), 0);
    Pass(10);
    EXPECT_EQ(image->GetFrame(), 1);
    Pass(10);  // a delay of 0 lasts one tick
    EXPECT_EQ(image->GetFrame(), 0);
}

TEST_F(ImageViewTest, EachFrameStaysForItsOwnDelayAndStopsWhenHiddenOrStopped) {
    host = Show(TwoFrames(5, 20));  // 50 ms and 200 ms
    Pass(50);
    EXPECT_EQ(image->GetFrame(), 1);
    // Frame 1 lasts 200 ms: after 190 it must still be there, and the next tick of 10 brings frame
    // 0 back.
    Pass(190);
    EXPECT_EQ(image->GetFrame(), 1);
    Pass(10);
    EXPECT_EQ(image->GetFrame(), 0);
    image->StopAnimation();
    // Long enough to notice an animation that kept running: frame 0 would give way after 50 ms,
    // and frame 1 would still be showing at 200.
    Pass(200);
    EXPECT_EQ(image->GetFrame(), 0);
    image->StartAnimation();
    // One tick more than the 50 ms of frame 0, and far less than the 200 ms of frame 1 that
    // follow.
    Pass(60);
    EXPECT_EQ(image->GetFrame(), 1);
    image->SetVisible(false);
    Pass(400);
    EXPECT_EQ(image->GetFrame(), 1);
}

TEST_F(ImageViewTest, TheHostsFrameTicksMoveTheFramesOnWhileShown) {
    host = Show(TwoFrames(0, 0));
    // the host's ticks come every 16 ms: the 90 ms are over at the sixth
    for (int t = 0; t < 5; ++t) {
        clock.Advance(16);
        // Delivers the tick that the clock has made due. Nothing here calls OnNextFrame, so the
        // frame can change only if the host passes its ticks on to the control.
        win32::PumpPendingMessages();
    }
    EXPECT_EQ(image->GetFrame(), 0);
    clock.Advance(16);
    win32::PumpPendingMessages();
    EXPECT_EQ(image->GetFrame(), 1);
}

TEST_F(ImageViewTest, OnlyAnAntialiasSkinIsTakenAndItsSizeIsTheDesiredSize) {
    auto made = Host(R"(<image name="a" skin="skin.test.spinner" pos="0,0"/><image name="b" skin="skin.test.notanimation"/>
                        <image name="c" skin="no.such.skin"/>)");
    auto* a = made->FindChildByName2<SImageView>(u"a");
    EXPECT_NE(a->GetImageSkin(), nullptr);
    EXPECT_EQ(a->GetDesiredSize(-1, -1).cx, 48);
    EXPECT_EQ(a->GetImageSkin()->GetFrameCount(), 12);
    // One name belongs to a skin of another class and the other to no skin at all. Both leave the
    // control without a skin, and its desired size must then be 0.
    for (const char16_t* other : {u"b", u"c"}) {
        auto* w = made->FindChildByName2<SImageView>(other);
        EXPECT_EQ(w->GetImageSkin(), nullptr);
        EXPECT_EQ(w->GetDesiredSize(-1, -1).cx, 0);
    }
    a->SetFrame(12);  // beyond the frames: ignored
    EXPECT_EQ(a->GetFrame(), 0);
    // The last valid index, as the 12 frames run from 0 to 11.
    a->SetFrame(11);
    EXPECT_EQ(a->GetFrame(), 11);
}

// Rows of a list with a picture of the template's skin and, from the second on, one set by the adapter.
class PictureRows : public SAdapterBase {
public:
    explicit PictureRows(SAntialiasSkin* set) : m_set(set) {}
    int getCount() override { return 2; }
    void getView(int position, SWindow* item, pugi::xml_node xmlTemplate) override {
        // A row window can come back with its children already made; building them again would put
        // a second picture with the same id into it.
        if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
        if (position == 1) static_cast<SImageView*>(item->FindChildByID(1))->SetSkin(m_set);
    }

private:
    // Not counted: whoever makes the adapter must keep the skin alive while rows are still being
    // filled.
    SAntialiasSkin* m_set;
};

TEST_F(ImageViewTest, PicturesInTheRowsOfAListAreDrawn) {
    // Both row backgrounds are white, hovered or not, so that a pixel of another colour can come
    // only from a picture.
    host = Host(R"(<listview name="list" pos="0,0,@200,@100" colorItemBkgnd="#FFFFFF" colorItemHoverBkgnd="#FFFFFF">
        <template itemHeight="50"><image id="1" pos="10,1,@48,@48" skin="skin.test.spinner" autoPlay="0"/></template>
        </listview>)");
    SAutoRefPtr<SAntialiasSkin> set;
    set.Attach(TwoFrames(0, 0));
    SAutoRefPtr<ILvAdapter> rows;
    rows.Attach(new PictureRows(set));
    host->FindChildByName2<SListView>(u"list")->SetAdapter(rows);
    host->UpdateWindow();
    SAutoRefPtr<IBitmap> shot;
    shot.Attach(host->CaptureWindow());
    ASSERT_NE(shot.get(), nullptr);
    // the pixels of each row's picture place that are not the white of the row
    const auto drawn = [&](int top) {
        int n = 0;
        // Covers the 48 x 48 place at 10,1 within the row: x from 10 to 57, y from top + 1 to top
        // + 48, which is 2,304 pixels. The mask drops the alpha byte, so only the colour decides.
        for (int y = top + 1; y < top + 49; ++y)
            for (int x = 10; x < 58; ++x) n += (shot->Pixels()[y * shot->Width() + x] & 0xFFFFFFu) != 0xFFFFFFu;
        return n;
    };
    EXPECT_GT(drawn(0), 100) << "the template's skin";
    // The second row starts at 50, the item height of the template.
    EXPECT_GT(drawn(50), 100) << "the adapter's skin";
}

// --- the menu builder

TEST_F(ExtendedControlsTest, TheMenuBuilderAddsItemsToItsTemplateAndShowsOneMenuAtATime) {
    SMenuExBuilder menu(u"MenuTemplate", u"smenu");
    // The last two arguments are enabled and checked, in that order; the different values here
    // would show them swapped. The font and the colour checked below are not passed by the caller.
    pugi::xml_node item = menu.AddItem(u"menuEditCopy", 7, false, true);
    ASSERT_TRUE(item);
    EXPECT_STREQ(item.name(), "menuItem");
    EXPECT_STREQ(item.child_value(), "menuEditCopy");
    EXPECT_EQ(item.attribute("id").as_int(), 7);
    EXPECT_EQ(item.attribute("enable").as_int(), 0);
    EXPECT_EQ(item.attribute("check").as_int(), 1);
    EXPECT_STREQ(item.attribute("font").value(), "size:14dp");
    EXPECT_STREQ(item.attribute("colorTextDisable").value(), "#c0c0c0");
    menu.AddItem(u"menuEditSelectAll", 5, true, false);

    int second = 0;
    bool shownInside = false;
    // Has to be set up before TrackPopupMenu, which does not return until the menu ends. It is
    // asked again until a menu window exists, then does its work once and stops by returning true.
    RepeatUntil([&] {
        if (!SMenuEx::GetShownMenuWnd()) return false;
        shownInside = SMenuExBuilder::IsMenuShown();
        SMenuExBuilder other(u"MenuTemplate", u"smenu");
        other.AddItem(u"menuEditCut", 1, true, false);
        second = other.TrackPopupMenu(0, 0, nullptr, 100);  // returns at once
        // Closes the outer menu and makes 5 its result; without this the TrackPopupMenu below
        // would go on waiting.
        SMenuEx::EndMenu(5);
        return true;
    });
    EXPECT_EQ(menu.TrackPopupMenu(10, 10, nullptr, 100), 5);
    EXPECT_TRUE(shownInside);
    // The -1 stands for a menu refused because another was up. As second starts at 0, it also
    // proves that the inner call was made.
    EXPECT_EQ(second, -1);
    EXPECT_FALSE(SMenuExBuilder::IsMenuShown());

    SMenuExBuilder missing(u"NoSuchTemplate", u"smenu");
    // Without its template the builder has no place for items: AddItem gives back an empty node,
    // which tests as false, and callers can check for that.
    EXPECT_FALSE(missing.AddItem(u"x", 1, true, false));
    EXPECT_TRUE(missing.Items().empty());
}

}  // namespace
}  // namespace SOUI
