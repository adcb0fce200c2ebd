// The rich edit on screen (GTK under the test's own Xvfb), driven through XTEST: typing, arrows, Shift
// selection and Ctrl+Z; GTK's simple input method composing Chinese and an emoji by code; a screenshot of
// bold and coloured runs of Latin, CJK and emoji, a centred paragraph, an object and a selection against
// a reference; the real X clipboard with
// another program; files dragged in; and an owner of the clipboard that never answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/InputLimits.h"
#include "platform/soui/MessageLoop.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/SRichEdit.h"
#include "platform/soui/testing/FileDragSource.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/server/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Text.h"
// Last: Xlib's macros would clash with the headers above.
#include "tests/platform/soui/RawSelectionOwner.h"
#include "tests/platform/soui/XtestInput.h"

#include <X11/Xatom.h>

#include <atomic>
#include <thread>

namespace SOUI {
namespace {

// Each test opens a host window holding one rich edit through Show, then sends it real key and
// pointer events or clipboard messages. Nearly every effect arrives only while this thread's
// messages run, so a step is followed by LoopUntil on the state it should bring about before the
// next one starts. Pasted and dropped data end in RecordingCallback, which keeps them and reports
// them handled, so those tests look at its offers and not at the edit's text. The fixture installs
// the window system before it makes the application, and takes them down in the opposite order.
constexpr int kWindowX = 60, kWindowY = 40;  // where the windows go on the screen

// A rich edit that counts where the input method's window was asked to go.
class PlacedRichEdit : public SRichEdit {
    // Gives the class the tag that Show writes in its layout; the tag resolves only because SetUp
    // registers the class with the application.
    SOUI_CLASS_NAME(PlacedRichEdit, u"placedrichedit")

public:
    // Each call counts, whoever makes it, the test's own included. The getter is const, hence the
    // mutable counter.
    RECT GetCaretRect() const override {
        ++placements;
        return SRichEdit::GetCaretRect();
    }
    mutable int placements = 0;
};

// Stands in for the program around the edit: it records what is pasted or dropped and supplies
// what is copied.
class RecordingCallback : public IRichEditCallback {
public:
    // Pairs of the operation (RECO_PASTE or RECO_DROP) and the data, in order of arrival.
    std::vector<std::pair<UINT, ClipboardData>> offers;
    bool QueryInsertObject(IRichObject*) override { return true; }
    DataAccept QueryAcceptData(const ClipboardData& data, UINT operation, bool really) override {
        // A call with `really` false only asks whether the data would be taken, so it leaves no
        // record.
        if (really) offers.emplace_back(operation, data);
        return DataAccept::Handled;
    }
    // Wraps the same text differently for each format, so the receiving side can tell them apart:
    // "ab" goes out as ab, as <i>ab</i> and as <RichEditContent>ab</RichEditContent>. It needs
    // m_source.
    bool GetClipboardData(const CHARRANGE& range, UINT, ClipboardData& out) override {
        out.text = m_source->GetTextServices()->GetTextRange(range.cpMin, range.cpMax);
        out.html = "<i>" + U(out.text) + "</i>";
        out.richContent = u"<RichEditContent>" + out.text + u"</RichEditContent>";
        return true;
    }
    // Not owned. It must be set before anything is copied; tests that only receive data leave it
    // null.
    SRichEdit* m_source = nullptr;
};

// An inline picture: a blue rounded box with a white bar.
class BoxObject : public TObjRefImpl<IRichObject> {
public:
    SIZE GetExtent() override { return SIZE{36, 24}; }
    void Draw(SRenderTarget* rt, const RECT& rc) override {
        rt->FillRoundRect(rc, 5, RGBA(0x2F, 0x6F, 0xDE));
        // In the 36 by 24 extent the bar is 20 wide and 4 high, with 8 left free at each side and
        // 10 above and below.
        rt->FillRect(MakeRect(rc.left + 8, rc.top + 10, rc.right - 8, rc.top + 14), RGBA(255, 255, 255));
    }
    SStringW GetObjectType() override { return u"box"; }
    // The drawing depends on nothing but the rectangle given, so the object keeps no site and has
    // nothing to release in Close.
    void SetSite(IRichObjectSite*) override {}
    void Close() override {}
};

class RichEditScreenTest : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, but TearDown still runs; resetting the pointers
    // that are still empty does nothing.
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        SetWindowSystemForTesting(system.get());
        app = souitest::MakeApp();
        app->RegisterWindowClass<PlacedRichEdit>();
        input = std::make_unique<souitest::XtestInput>(screen.Name());
        ASSERT_TRUE(input->Ok());
        // Parks the pointer in the screen's corner, away from where the windows open.
        input->MoveTo(1, 1);
    }
    void TearDown() override {
        // The limits are global to the process, so a test that lowers them would otherwise change
        // the tests after it.
        SetInputLimits(InputLimits());
        // The application goes while its window system is still installed and alive.
        app.reset();
        SetWindowSystemForTesting(nullptr);
        system.reset();
        input.reset();
    }

    // Returns null if the window cannot be created. `attributes` is pasted into the XML as it is,
    // so it must be well formed and must not repeat an attribute already written here.
    PlacedRichEdit* Show(SHostWnd& host, const std::string& attributes, int cx = 420, int cy = 240) {
        pugi::xml_document doc;
        std::string xml = "<SOUI title=\"richedit\" width=\"" + std::to_string(cx) + "\" height=\"" + std::to_string(cy) +
                          "\" resizable=\"0\"><root colorBkgnd=\"#FFFFFF\"><placedrichedit name=\"re\" pos=\"10,10,-10,-10\" "
                          "font=\"size:16\" inset=\"6,4,6,4\" colorBorder=\"#9DB4D8\" margin=\"1\" " +
                          attributes + "/></root></SOUI>";
        EXPECT_TRUE(doc.load_string(xml.c_str()));
        if (!host.CreateFromXml(doc.child("SOUI"), nullptr, kWindowX, kWindowY)) return nullptr;
        host.ShowWindow(SW_SHOW);
        // Waits for the first paint, so that input sent next finds a window on the screen.
        EXPECT_TRUE(LoopUntil([&] { return host.IsWindowVisible() && host.GetPaintCount() > 0; }));
        return host.FindChildByName2<PlacedRichEdit>(u"re");
    }
    // Brings the screen up to date: input already sent reaches the X server, then a paint is
    // forced and awaited.
    void Settle(SHostWnd& host) {
        input->Sync();
        // Read before the invalidation, so that the paint it causes is seen as a new one. If none
        // comes within five seconds, the caller goes on all the same.
        int before = host.GetPaintCount();
        host.InvalidateRect(MakeRect(0, 0, 1, 1));
        LoopUntil([&] { return host.GetPaintCount() > before; }, 5000);
    }
    void ClickInto(SHostWnd& host, SWindow* w) {
        RECT win = host.GetWindowRect(), rc = w->GetWindowRect();
        // The host's rectangle is on the screen and the edit's is within the host, so they are
        // added: a host at (60, 40) with an edit at (10, 10) is clicked at (90, 62).
        input->Click(win.left + rc.left + 20, win.top + rc.top + 12);
        // A failure leaves only this helper; the calling test goes on.
        ASSERT_TRUE(LoopUntil([&] { return w->IsFocused(); }));
    }
    // The whole text as UTF-8, with each paragraph break as \r.
    std::string Text(SRichEdit* re) { return U(re->GetTextServices()->GetTextRange(0, -1)); }

    // Shared by the tests and not owned by the fixture.
    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    std::unique_ptr<SApplication> app;
    std::unique_ptr<souitest::XtestInput> input;
};

TEST_F(RichEditScreenTest, TypingArrowsShiftSelectionAndUndoFromTheKeyboard) {
    SHostWnd host;
    PlacedRichEdit* re = Show(host, "multiLines=\"1\" wantReturn=\"1\" autoVscroll=\"1\"");
    ASSERT_NE(re, nullptr);
    ClickInto(host, re);
    input->Type("Hello World");
    EXPECT_TRUE(LoopUntil([&] { return Text(re) == "Hello World"; })) << Text(re);
    input->Keys({XK_Return});
    input->Type("second");
    EXPECT_TRUE(LoopUntil([&] { return Text(re) == "Hello World\rsecond"; })) << Text(re);
    // up to the first line, Shift+Left twice selects "ld", a letter replaces it
    input->Keys({XK_Up});
    // Up keeps no promise about the column, so End puts the caret at 11, after "Hello World".
    input->Keys({XK_End});
    // Keys in one list are pressed together as a chord; separate calls are separate strokes. From
    // 11, two of these select 9 to 11.
    input->Keys({XK_Shift_L, XK_Left});
    input->Keys({XK_Shift_L, XK_Left});
    EXPECT_TRUE(LoopUntil([&] { return re->GetSel().cpMin == 9 && re->GetSel().cpMax == 11; }));
    input->Type("x");
    EXPECT_TRUE(LoopUntil([&] { return Text(re) == "Hello Worx\rsecond"; })) << Text(re);
    // Ctrl+Left goes back a word; Ctrl+Z undoes the replacement
    input->Keys({XK_Control_L, XK_Left});
    // The text is now "Hello Worx", and 6 is where "Worx" starts.
    EXPECT_TRUE(LoopUntil([&] { return re->GetSel().cpMin == 6; }));
    input->Keys({XK_Control_L, XK_z});
    // One undo takes back the typed letter and brings back the "ld" it replaced.
    EXPECT_TRUE(LoopUntil([&] { return Text(re) == "Hello World\rsecond"; })) << Text(re);
    EXPECT_GT(re->placements, 0);  // the caret's place went to the input method
}

TEST_F(RichEditScreenTest, TheSimpleInputMethodComposesChineseAndAnEmojiAtTheCaretEachOneUndoStep) {
    SHostWnd host;
    PlacedRichEdit* re = Show(host, "multiLines=\"1\"");
    ASSERT_NE(re, nullptr);
    ClickInto(host, re);
    input->Type("ab");
    ASSERT_TRUE(LoopUntil([&] { return Text(re) == "ab"; }));
    // GTK's simple input method composes a character from its code: Ctrl+Shift+U, the digits, Space
    input->Keys({XK_Control_L, XK_Shift_L, XK_u});
    input->Type("4e2d");
    // The composition holds the letter u and the digits typed so far, and stays apart from the
    // document's text until Space commits it.
    EXPECT_TRUE(LoopUntil([&] { return re->GetTextServices()->GetPreedit() == u"u4e2d"; }));
    EXPECT_EQ(Text(re), "ab");  // composing is not text
    int placed = re->placements;
    // the composition is shown at the caret: the input method's cursor within it, the text after it moved on
    RECT caret = re->GetCaretRect();
    // Position 2 is the end of "ab", where the composition starts, so the caret must be there or
    // further right, on the same line.
    POINT afterB = re->GetTextServices()->PosFromChar(2);
    EXPECT_GE(caret.left, afterB.x);
    EXPECT_EQ(caret.top, afterB.y);
    input->Keys({XK_space});
    EXPECT_TRUE(LoopUntil([&] { return Text(re) == "ab中"; })) << Text(re);
    EXPECT_GT(re->placements, placed);
    input->Keys({XK_Control_L, XK_Shift_L, XK_u});
    // This code lies beyond the 16-bit range, so the character takes two UTF-16 units; the single
    // undo below must remove both.
    input->Type("1f600");
    input->Keys({XK_space});
    EXPECT_TRUE(LoopUntil([&] { return Text(re) == "ab中😀"; })) << Text(re);
    input->Keys({XK_Control_L, XK_z});
    EXPECT_TRUE(LoopUntil([&] { return Text(re) == "ab中"; })) << Text(re);
    // The second undo takes away only the Chinese character: "ab" was typed as an earlier step.
    input->Keys({XK_Control_L, XK_z});
    EXPECT_TRUE(LoopUntil([&] { return Text(re) == "ab"; })) << Text(re);
}

TEST_F(RichEditScreenTest, RunsACentredParagraphAnObjectAndASelectionMatchTheReference) {
    SHostWnd host;
    PlacedRichEdit* re = Show(host, "multiLines=\"1\"");
    ASSERT_NE(re, nullptr);
    RichTextServices* s = re->GetTextServices();
    // Positions below count UTF-16 units, so each emoji takes two: "emoji 🙂🎉" runs from 11 to 21,
    // "colour" from 22 to 28, and the second paragraph starts at 29, after the \r. Changing this
    // text moves them all.
    re->SetWindowText(u"Latin 粗体中文 emoji 🙂🎉 colour\rA centred paragraph 居中\rpicture  and a selection");
    auto format = [&](int from, int to, DWORD mask, DWORD effects, COLORREF color) {
        CHARFORMATW cf;
        // Only what the mask names is applied, so the emoji run can pass 0 as its colour without
        // turning black.
        cf.dwMask = mask;
        cf.dwEffects = effects;
        cf.crTextColor = color;
        s->SetSel(from, to);
        s->SetCharFormat(SCF_SELECTION, cf);
    };
    format(0, 5, CFM_BOLD | CFM_COLOR, CFE_BOLD, RGBRef(0x20, 0x40, 0xC0));    // Latin
    format(6, 10, CFM_BOLD | CFM_COLOR, CFE_BOLD, RGBRef(0xC0, 0x20, 0x20));   // 粗体中文
    format(11, 21, CFM_BOLD, CFE_BOLD, 0);                                     // emoji 🙂🎉
    format(22, 28, CFM_COLOR | CFM_UNDERLINE, CFE_UNDERLINE, RGBRef(0x20, 0x80, 0x30));  // colour
    // Alignment belongs to the paragraph, so an empty range inside it is enough.
    s->Range(29, 29).SetAlignment(tomAlignCenter);
    SAutoRefPtr<BoxObject> box;
    box.Attach(new BoxObject);
    s->SetSel(60, 60);  // between the two blanks after "picture"
    ASSERT_TRUE(s->InsertObject(box, REO_BELOWBASELINE));
    // Measured after the insertion, so the place the object takes in the text is already counted;
    // "selection" is the last 9 units.
    int sel = s->GetTextLength() - 9;
    re->SetFocus();
    s->SetSel(sel, sel + 9);  // "selection"
    Settle(host);
    // Moves the pointer off the window and paints again, so that it cannot affect the picture.
    input->MoveTo(1, 1);
    Settle(host);
    SAutoRefPtr<IBitmap> shot;
    shot.Attach(host.CaptureWindow());
    ASSERT_NE(shot.get(), nullptr);
    EXPECT_TRUE(souitest::MatchesReference(shot, "richedit"));
}

TEST_F(RichEditScreenTest, TextHtmlAndTheProgramsOwnFormatCrossTheXClipboardBetweenTwoProcesses) {
    SHostWnd host;
    PlacedRichEdit* re = Show(host, "multiLines=\"1\"");
    ASSERT_NE(re, nullptr);
    RecordingCallback callback;
    callback.m_source = re;
    re->SetCallback(&callback);
    // the other program copies from its rich edit; this one pastes
    kxtest::ChildProcess peer;
    ASSERT_TRUE(peer.Start({KX_CLIPBOARD_PEER, "copy"}, true));
    ASSERT_TRUE(peer.WaitForOutput("ready\n", 20000)) << peer.Output();
    // News of another program's clipboard comes through messages, so whether a paste is possible
    // has to be waited for.
    EXPECT_TRUE(LoopUntil([&] { return re->SendMessage(EM_CANPASTE) != 0; }));
    re->SendMessage(WM_PASTE);
    // The paste only starts a request; the data reach the callback later, from the message loop.
    ASSERT_TRUE(LoopUntil([&] { return !callback.offers.empty(); }));
    const ClipboardData& got = callback.offers[0].second;
    EXPECT_EQ(callback.offers[0].first, RECO_PASTE);
    EXPECT_EQ(U(got.text), "剪贴 copy <b>");
    EXPECT_EQ(got.html, "<b>剪贴 copy <b></b>");
    EXPECT_EQ(U(got.richContent), "<RichEditContent><text><![CDATA[剪贴 copy <b>]]></text></RichEditContent>");
    // The peer has to live until its data have been fetched; closing its input lets it finish.
    peer.CloseInput();
    EXPECT_EQ(peer.Wait(10000), 0);

    // and back: this one copies, the other pastes
    re->SetWindowText(u"回来 back");
    re->SendMessage(EM_SETSEL, 0, -1);
    re->SendMessage(WM_COPY);
    kxtest::ChildProcess paster;
    ASSERT_TRUE(paster.Start({KX_CLIPBOARD_PEER, "paste"}, true));
    ASSERT_TRUE(paster.WaitForOutput("ready\n", 20000)) << paster.Output();
    // The peer pastes only when told to, by which time this process has copied.
    paster.Write("paste\n");
    // this process owns the clipboard: its loop answers while it waits
    EXPECT_TRUE(LoopUntil([&] { return paster.Output().find("pasted\n") != std::string::npos; }, 20000)) << paster.Output();
    EXPECT_NE(paster.Output().find("text=回来 back\n"), std::string::npos) << paster.Output();
    EXPECT_NE(paster.Output().find("html=<i>回来 back</i>\n"), std::string::npos);
    EXPECT_NE(paster.Output().find("rich=<RichEditContent>回来 back</RichEditContent>\n"), std::string::npos);
    paster.CloseInput();
    EXPECT_EQ(paster.Wait(10000), 0);
}

TEST_F(RichEditScreenTest, APictureAndAFileListOfferedByAnotherProgramReachTheCallback) {
    // Made before the window, so that it also holds what is logged while the offers are read.
    LogCapture log;  // an offer that brought nothing says so
    SHostWnd host;
    PlacedRichEdit* re = Show(host, "multiLines=\"1\"");
    ASSERT_NE(re, nullptr);
    RecordingCallback callback;
    re->SetCallback(&callback);
    kxtest::ChildProcess peer;
    ASSERT_TRUE(peer.Start({KX_CLIPBOARD_PEER, "offer"}, true));
    ASSERT_TRUE(peer.WaitForOutput("ready\n", 20000)) << peer.Output();
    // The paste comes from the keyboard here, so the edit needs the focus first.
    ClickInto(host, re);
    input->Keys({XK_Control_L, XK_v});
    ASSERT_TRUE(LoopUntil([&] { return !callback.offers.empty(); }));
    const ClipboardData& got = callback.offers[0].second;
    ASSERT_NE(got.image.get(), nullptr) << log.Text();
    EXPECT_EQ(got.image->Width(), 4);
    EXPECT_EQ(got.image->Height(), 3);
    // In a picture 4 wide, pixel 7 is the last of the second row. 0x15 times 7 is 0x93, so an
    // opaque grey 0xFF939393 is expected.
    EXPECT_EQ(got.image->Pixels()[7], 0xFF000000u | (0x151515u * 7));
    EXPECT_EQ(got.files, (std::vector<SStringW>{u"/tmp/甲 乙.png", u"/tmp/b.txt"})) << log.Text();
    EXPECT_EQ(Text(re), "");  // the callback handled it
    peer.CloseInput();
    EXPECT_EQ(peer.Wait(10000), 0);
}

TEST_F(RichEditScreenTest, FilesDraggedInArriveAsADrop) {
    SHostWnd host;
    PlacedRichEdit* re = Show(host, "multiLines=\"1\" enableDragdrop=\"1\"");
    ASSERT_NE(re, nullptr);
    RecordingCallback callback;
    re->SetCallback(&callback);
    // The edit reports the end of a drop only when this mask asks for it.
    re->SendMessage(EM_SETEVENTMASK, 0, ENM_DRAGDROPDONE);
    int done = 0;
    re->SubscribeEvent(EVT_RE_NOTIFY, [&](EventArgs* e) {
        // Adds 1 for the wanted notification and 0 for others, so the final check also catches a
        // repeated one.
        done += static_cast<EventRENotify*>(e)->iNotify == EN_DRAGDROPDONE;
        return true;
    });
    // The source starts at x = 800, well to the right of the edit's window, which is opened at 60
    // and is 420 wide.
    FileDragSource source(MakeRect(800, 100, 900, 200), {u"/tmp/报告.docx", u"/tmp/b c.png"});
    ASSERT_TRUE(LoopUntil([&] { return source.IsShown(); }));
    input->MoveTo(850, 150);
    Settle(host);
    input->Button(1, true);
    // A press becomes a drag only once the pointer has moved far enough. The steps go to 840, 830,
    // 820 and 810 at most, still inside the source, and stop as soon as the drag starts.
    for (int step = 1; step <= 4 && !source.DragStarted(); ++step) {
        input->MoveTo(850 - 10 * step, 150);
        LoopUntil([&] { return source.DragStarted(); }, 300);
    }
    ASSERT_TRUE(source.DragStarted());
    RECT win = host.GetWindowRect();
    input->MoveTo(win.left + 100, win.top + 60);
    input->Sync();
    // A second small move, so that the drag also moves within the window after entering it.
    input->MoveTo(win.left + 102, win.top + 62);
    // The button is held until the target has accepted; a release before that would end the drag
    // without a drop.
    EXPECT_TRUE(LoopUntil([&] { return source.DropAccepted(); }));
    input->Button(1, false);
    ASSERT_TRUE(LoopUntil([&] { return !callback.offers.empty(); }));
    EXPECT_EQ(callback.offers[0].first, RECO_DROP);
    EXPECT_EQ(callback.offers[0].second.files, (std::vector<SStringW>{u"/tmp/报告.docx", u"/tmp/b c.png"}));
    EXPECT_EQ(done, 1);
}

// A program that takes the clipboard and then never answers: a paste waits for it only as long as the
// limit says, and the window goes on meanwhile.
TEST_F(RichEditScreenTest, AnOwnerThatNeverAnswersDoesNotHoldTheWindow) {
    InputLimits limits;
    limits.clipboardTimeoutMs = 700;
    SetInputLimits(limits);
    SHostWnd host;
    PlacedRichEdit* re = Show(host, "multiLines=\"1\"");
    ASSERT_NE(re, nullptr);
    RecordingCallback callback;
    re->SetCallback(&callback);
    // A connection of its own whose events nobody reads, so requests sent to its window stay
    // unanswered.
    souitest::XtestInput silent(screen.Name());
    Window owner = XCreateSimpleWindow(silent.Get(), DefaultRootWindow(silent.Get()), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(silent.Get(), XInternAtom(silent.Get(), "CLIPBOARD", False), owner, CurrentTime);
    // Makes sure the server has recorded the new owner before the paste asks for it.
    silent.Sync();
    int ticks = 0;
    // The timer procedure cannot capture, so it reaches the local counter through this pointer;
    // the timer is killed before the counter goes.
    static int* s_ticks;
    s_ticks = &ticks;
    // Without a window the system picks the timer's id, which is needed to kill it.
    UINT_PTR timer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) { ++*s_ticks; });
    re->SendMessage(WM_PASTE);
    ASSERT_TRUE(LoopUntil([&] { return !callback.offers.empty(); }, 10000));
    KillTimer(nullptr, timer);
    // After the timeout the callback is still called, with nothing in the data.
    EXPECT_TRUE(callback.offers[0].second.IsEmpty());
    // In 700 ms a 50 ms timer can fire about 14 times; 8 leaves room for a slow machine.
    EXPECT_GE(ticks, 8);  // the thread's timers ran while the owner kept silent
    // and the window still types
    ClickInto(host, re);
    input->Type("ok");
    EXPECT_TRUE(LoopUntil([&] { return Text(re) == "ok"; })) << Text(re);
}

}  // namespace
}  // namespace SOUI

namespace SOUI {
namespace {

TEST_F(RichEditScreenTest, MalformedAndOversizedOffersAreLeftOutWithALogLine) {
    InputLimits limits;
    // The HTML offered below is 2000 bytes, twice this limit; the other offers are far under it.
    limits.clipboardMaxBytes = 1000;
    SetInputLimits(limits);
    LogCapture log;
    SHostWnd host;
    PlacedRichEdit* re = Show(host, "multiLines=\"1\"");
    ASSERT_NE(re, nullptr);
    RecordingCallback callback;
    re->SetCallback(&callback);
    // The constructor returns once it has claimed the clipboard, so the paste can follow at once.
    // Each offer is judged alone: \xFF can never occur in UTF-8, the picture has a PNG signature
    // but no image behind it, and one of the two links is not a file. The last offer is sound and
    // must come through despite the others.
    souitest::RawSelectionOwner owner(screen.Name(), "CLIPBOARD", {{"UTF8_STRING", "ab\xFF\xFE cd"},
                                            {"image/png", "\x89PNG\r\n\x1A\n not a picture"},
                                            {"text/html", std::string(2000, 'h')},
                                            {"text/uri-list", "file:///tmp/ok.txt\r\nhttp://example.com/x\r\n"},
                                            {"So_RichEdit_Format", "<RichEditContent/>"}});
    re->SendMessage(WM_PASTE);
    ASSERT_TRUE(LoopUntil([&] { return !callback.offers.empty(); }));
    const ClipboardData& got = callback.offers[0].second;
    EXPECT_TRUE(got.text.IsEmpty());
    EXPECT_EQ(got.image.get(), nullptr);
    EXPECT_TRUE(got.html.empty());
    EXPECT_EQ(got.files, std::vector<SStringW>{u"/tmp/ok.txt"});  // local files only
    EXPECT_EQ(U(got.richContent), "<RichEditContent/>");
    // Each refusal names its format, and the one for size gives both the size and the limit.
    std::string text = log.Text();
    EXPECT_NE(text.find("refused the text offered (UTF8_STRING): not UTF-8"), std::string::npos) << text;
    EXPECT_NE(text.find("refused the picture offered (image/png)"), std::string::npos);
    EXPECT_NE(text.find("refused the offer of text/html: 2000 bytes, more than 1000"), std::string::npos);
}

}  // namespace
}  // namespace SOUI
