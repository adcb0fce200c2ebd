// The IM rich edit on screen (GTK under the test's own Xvfb), driven through XTEST: a history of a
// received block (avatar, bubble, CJK and emoji text), a sent block with its markers, a centred time line
// and a wrapped link against a reference; a click on the link; a copy from the history pasted into the
// input of another window through the X clipboard; the input method's windows placed at the composition.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/View/ViewTestSupport.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/Text.h"
// Last: Xlib's macros would clash with the headers above.
#include "tests/platform/soui/XtestInput.h"

namespace SOUI {
namespace {

// Counts where the input method's windows were asked to go.
class PlacedImRichEdit : public SImRichEdit {
    // The tag in Show's layout, the name given here and the registration in SetUp have to agree,
    // or the layout would not make this class.
    SOUI_CLASS_NAME(PlacedImRichEdit, u"placedimrichedit")

public:
    RECT GetCaretRect() const override {
        // The base's answer is kept and handed on unchanged, so the placement under test stays the
        // control's own.
        RECT rc = SImRichEdit::GetCaretRect();
        told.push_back(rc);
        return rc;
    }
    // Mutable because GetCaretRect is const. The newest answer is at the back; a test clears the
    // list before the step it looks at.
    mutable std::vector<RECT> told;
};

// Four contents: t1, m1, m2 and m3. Their order matters, as a test takes the link from
// GetContent(3). The link's text has to stay too long for one line of the 420-pixel window, or the
// second line rectangle, which is clicked, would be missing.
const char16_t kHistory[] = uR"(
<RichEditContent id="t1" type="ContentTimestamp" align="center"><para align="center" margin="0,6,0,6">
  <text color="#8A93A0" font-size="9">2024-05-01 09:30</text></para></RichEditContent>
<RichEditContent id="m1" type="ContentMessage" align="left"><para/>
  <avatar skin="skin.test.icon64" pos-left="0,]-5,@40,@40" pos-right="-40,]-5,@40,@40"/>
  <para id="p1" margin="58,9,60,9"><text font-size="11">你好 Kestrix, 会议改到下午 🎉🙂</text></para>
  <bubble left-bubble="skin.test.button" right-bubble="skin.test.split" pos-left="48,{-9,[10,[9" pos-right="{-10,{-9,[10,[9"/>
</RichEditContent>
<RichEditContent id="m2" type="ContentMessage" align="right"><para/>
  <avatar skin="skin.test.icon64" pos-left="0,]-5,@40,@40" pos-right="-40,]-5,@40,@40"/>
  <para id="p2" margin="60,9,58,9"><text font-size="11">好的，收到 OK</text></para>
  <bubble left-bubble="skin.test.button" right-bubble="skin.test.split" pos-left="48,{-9,[10,[9" pos-right="{-10,{-9,[10,[9"/>
  <bkele name="resend" skin="skin.test.close" left-pos="[4,{0,@18,@18" right-pos="{-26,{0,@18,@18" text="!" text-format="37"/>
  <bkele name="unread" left-pos="[4,{0,@18,@18" right-pos="{-48,{0,@18,@18" text="2" text-color="#2D5FA8" text-format="37"/>
</RichEditContent>
<RichEditContent id="m3" type="ContentMessage" align="left"><para/>
  <para id="p3" margin="58,6,60,6"><text font-size="11">See </text><text id="link" link="1" link-data="https://kx.test/a" color="#1A5FB4" underline="1" font-size="11">https://kx.test/a/very/long/path/that/wraps/over/lines</text></para>
</RichEditContent>)";

class ImRichEditScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        // Installed before the application is made, so that what the application and its windows
        // ask of the window system goes to the test's screen.
        SetWindowSystemForTesting(system.get());
        app = viewtest::MakeApp();
        app->RegisterWindowClass<PlacedImRichEdit>();
        input = std::make_unique<souitest::XtestInput>(screen.Name());
        ASSERT_TRUE(input->Ok());
        // Parks the pointer outside the windows, which open at 40,30 or further in, so that
        // nothing starts out hovered.
        input->MoveTo(1, 1);
    }
    void TearDown() override {
        // The application goes first, while its window system still stands; then the global
        // pointer is cleared before the object behind it is freed.
        app.reset();
        SetWindowSystemForTesting(nullptr);
        system.reset();
        input.reset();
    }

    // Opens a window at x, y of the screen whose one child fills it, with the caller's attributes
    // added to the child's tag. Returns null when the window cannot be made; otherwise it first
    // waits for a paint, so that callers can click or capture.
    PlacedImRichEdit* Show(SHostWnd& host, const std::string& attributes, int x, int y, int cx, int cy) {
        pugi::xml_document doc;
        std::string xml = "<SOUI title=\"imrichedit\" width=\"" + std::to_string(cx) + "\" height=\"" + std::to_string(cy) +
                          "\" resizable=\"0\"><root colorBkgnd=\"#FFFFFF\"><placedimrichedit name=\"re\" pos=\"0,0,-0,-0\" "
                          "font=\"size:14\" colorBkgnd=\"#F7F8FA\" " + attributes + "/></root></SOUI>";
        EXPECT_TRUE(doc.load_string(xml.c_str()));
        if (!host.CreateFromXml(doc.child("SOUI"), nullptr, x, y)) return nullptr;
        host.ShowWindow(SW_SHOW);
        EXPECT_TRUE(LoopUntil([&] { return host.IsWindowVisible() && host.GetPaintCount() > 0; }));
        return host.FindChildByName2<PlacedImRichEdit>(u"re");
    }
    // The window spans x from 40 to 460, which leaves room for the input window the paste test
    // opens at 480.
    PlacedImRichEdit* History(SHostWnd& host) {
        PlacedImRichEdit* re = Show(host, R"(readOnly="1" autoVscroll="0" enableDragdrop="1" scrollSpeed="60" inset="5,0,12,0")",
                                    40, 30, 420, 400);
        if (!re) return nullptr;
        // each block of the text as its own content
        std::u16string all = kHistory;
        for (std::size_t at = all.find(u"<RichEditContent"); at != std::u16string::npos;) {
            // 18 is the length of the closing tag, so the end lies just past it and the substring
            // is one whole element. Blocks in kHistory have to be closed: npos + 18 would wrap
            // round to 17 and send the search back towards the front.
            std::size_t end = all.find(u"</RichEditContent>", at) + 18;
            re->InsertContent(SStringW(all.substr(at, end - at)), static_cast<UINT>(-1));
            at = all.find(u"<RichEditContent", end);
        }
        return re;
    }
    void Settle(SHostWnd& host) {
        // The server takes the input sent so far before the paint count is read, and the count is
        // read before the invalidation, so the paint waited for is a later one.
        input->Sync();
        int before = host.GetPaintCount();
        host.InvalidateRect(MakeRect(0, 0, 1, 1));
        LoopUntil([&] { return host.GetPaintCount() > before; }, 5000);
    }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    std::unique_ptr<SApplication> app;
    std::unique_ptr<souitest::XtestInput> input;
};

TEST_F(ImRichEditScreenTest, AHistoryOfMessagesMatchesTheReferenceAndItsLinkIsClicked) {
    SHostWnd host;
    PlacedImRichEdit* re = History(host);
    ASSERT_NE(re, nullptr);
    ASSERT_EQ(re->GetContentCount(), 4u);
    input->MoveTo(1, 1);
    Settle(host);
    SAutoRefPtr<IBitmap> shot;
    // Attach takes over the reference that the capture returns instead of adding another.
    shot.Attach(host.CaptureWindow());
    ASSERT_NE(shot.get(), nullptr);
    EXPECT_TRUE(souitest::MatchesReference(shot, "View/references/imrichedit-history"));

    std::vector<std::string> links;
    re->SubscribeEvent(EVT_RE_OBJ, [&](EventArgs* e) {
        auto* evt = static_cast<EventRichEditObj*>(e);
        // Other objects of the history can raise this event too: the cast gives null for those
        // that are no text, and the sub-event leaves out what is not a link click.
        if (auto* text = dynamic_cast<RichEditText*>(evt->pRichObj); text && evt->subEvent == kReObjLink)
            links.push_back(U(text->GetLinkData()));
        return true;
    });
    auto* link = dynamic_cast<RichEditText*>(re->GetContent(3)->FindChildById(u"link"));
    ASSERT_NE(link, nullptr);
    ASSERT_GE(link->GetLineRects().size(), 2u);
    RECT line = link->GetLineRects()[1];
    RECT win = host.GetWindowRect();
    // The line's rectangle is relative to the window and XTEST wants screen coordinates, so the
    // window's corner is added. Clicking the second line shows that the wrapped part of the link
    // answers as well.
    input->Click(win.left + line.left + 10, win.top + (line.top + line.bottom) / 2);
    EXPECT_TRUE(LoopUntil([&] { return !links.empty(); }));
    EXPECT_EQ(links, std::vector<std::string>{"https://kx.test/a"});
}

TEST_F(ImRichEditScreenTest, ACopyFromTheHistoryPastesOneBlockIntoTheInputOfAnotherWindow) {
    SHostWnd historyHost, inputHost;
    PlacedImRichEdit* history = History(historyHost);
    ASSERT_NE(history, nullptr);
    // In this test the name input means the edit and hides the fixture's XTEST device.
    PlacedImRichEdit* input = Show(inputHost, R"(autoVscroll="1" enableDragdrop="1" maxBuf="65535")", 480, 30, 360, 120);
    ASSERT_NE(input, nullptr);
    RichEditContent* m1 = history->FindContentById(u"m1");
    // Selects from the block's first character to its end, so the copy holds m1 as a whole and
    // nothing of its neighbours.
    history->SendMessage(EM_SETSEL, static_cast<WPARAM>(m1->GetCharStart()), m1->GetCharEnd());
    history->SendMessage(WM_COPY);
    EXPECT_TRUE(LoopUntil([&] { return input->SendMessage(EM_CANPASTE) != 0; }));
    input->SetFocus();
    input->SendMessage(WM_PASTE);
    ASSERT_TRUE(LoopUntil([&] { return input->GetContentCount() == 1; }));
    // nothing more arrives: a read of the clipboard made after the paste's is answered after it
    auto read = std::make_shared<bool>(false);
    // The flag is shared with the callback by value: if the wait below gives up and the test
    // returns, a late answer still writes to living memory.
    WindowSystem().RequestClipboard([read](const ClipboardData&) { *read = true; });
    ASSERT_TRUE(LoopUntil([&] { return *read; }));
    EXPECT_EQ(input->GetContentCount(), 1u);
    // One \r comes from the empty paragraph that opens m1 and one from the end of its text; the
    // avatar and the bubble add no characters.
    EXPECT_EQ(U(input->GetTextServices()->GetTextRange(0, -1)), "\r你好 Kestrix, 会议改到下午 🎉🙂\r");
}

TEST_F(ImRichEditScreenTest, TheInputMethodsCandidateWindowGoesFivePixelsUnderTheComposition) {
    SHostWnd host;
    PlacedImRichEdit* re = Show(host, R"(autoVscroll="1" inset="6,4,6,4")", 60, 40, 420, 160);
    ASSERT_NE(re, nullptr);
    RECT win = host.GetWindowRect();
    input->Click(win.left + 30, win.top + 14);
    ASSERT_TRUE(LoopUntil([&] { return re->IsFocused(); }));
    input->Type("ab");
    ASSERT_TRUE(LoopUntil([&] { return re->GetTextLength() == 2; }));
    // Drops the answers given for the click and for "ab", so that what is found later belongs to
    // the composition.
    re->told.clear();
    // GTK's simple input method composes from a code: Ctrl+Shift+U and the digits
    input->Keys({XK_Control_L, XK_Shift_L, XK_u});
    input->Type("4e2d");
    // The composition shows the letter u followed by the digits typed so far; waiting for all of
    // them keeps the point read below from being that of a shorter one.
    ASSERT_TRUE(LoopUntil([&] { return re->GetTextServices()->GetPreedit() == u"u4e2d"; }));
    ASSERT_TRUE(LoopUntil([&] { return !re->told.empty(); }));
    const POINT composition = re->GetCompositionPoint();
    const RECT last = re->told.back();
    EXPECT_EQ(last.left, composition.x);
    EXPECT_EQ(last.top, composition.y);
    EXPECT_EQ(last.bottom, composition.y + 5);  // the candidate window goes under this rectangle
    // Space ends the code and commits it: hexadecimal 4e2d is the character 中, which lands behind
    // the "ab" typed before.
    input->Keys({XK_space});
    EXPECT_TRUE(LoopUntil([&] { return U(re->GetTextServices()->GetTextRange(0, -1)) == "ab中"; }));
}

}  // namespace
}  // namespace SOUI
