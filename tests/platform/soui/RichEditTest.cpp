// The rich edit control in a headless host window (the test plays the native window): its attributes,
// notifications as events, the keyboard, the input method, the scroll bar shared with the text services,
// the blinking caret, the clipboard, drops and painting. Laid out with the fixed metrics where numbers
// are compared.
#include <gtest/gtest.h>

#include <vector>

#include "platform/soui/SHostWnd.h"
#include "platform/soui/SRichEdit.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/Text.h"

namespace SOUI {
namespace {

// Records the scrolls and caret calls that reach the control's overridable operations.
class WatchedRichEdit : public SRichEdit {
    SOUI_CLASS_NAME(WatchedRichEdit, u"watchedrichedit")

public:
    struct Scroll {
        int code, pos;
        bool fromServices;
    };
    std::vector<Scroll> scrolls;
    std::vector<SIZE> carets;
    std::vector<POINT> moves;

    bool OnScroll(bool vertical, int code, int pos) override {
        scrolls.push_back({code, pos, IsScrollFromTextServices()});
        return SRichEdit::OnScroll(vertical, code, pos);
    }
    void CreateCaret(int width, int height) override {
        carets.push_back(SIZE{width, height});
        SRichEdit::CreateCaret(width, height);
    }
    void SetCaretPos(int x, int y) override {
        moves.push_back(POINT{x, y});
        SRichEdit::SetCaretPos(x, y);
    }
};

class RecordingCallback : public IRichEditCallback {
public:
    std::vector<ClipboardData> offers;
    bool QueryInsertObject(IRichObject*) override { return true; }
    DataAccept QueryAcceptData(const ClipboardData& data, UINT, bool really) override {
        if (really) offers.push_back(data);
        return DataAccept::Handled;
    }
    bool GetClipboardData(const CHARRANGE&, UINT, ClipboardData&) override { return false; }
};

class RichEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetWindowSystemForTesting(headless.get());
        app->RegisterWindowClass<WatchedRichEdit>();
    }
    void TearDown() override { SetWindowSystemForTesting(nullptr); }

    WatchedRichEdit* Make(const char* attributes, bool fixed = true) {
        pugi::xml_document doc;
        std::string xml = std::string("<SOUI width=\"300\" height=\"200\"><root>"
                                      "<watchedrichedit name=\"re\" pos=\"0,0,200,100\" ") +
                          attributes + "/><richedit name=\"other\" pos=\"0,120,200,180\" multiLines=\"1\"/></root></SOUI>";
        EXPECT_TRUE(doc.load_string(xml.c_str()));
        EXPECT_NE(host.CreateFromXml(doc.child("SOUI")), nullptr);
        host.UpdateWindow();
        auto* re = host.FindChildByName2<WatchedRichEdit>(u"re");
        if (re && fixed) re->SetLayoutEngine(CreateFixedMetricLayout());
        return re;
    }
    void Focus(SWindow* w) {
        POINT pt{w->GetWindowRect().left + 3, w->GetWindowRect().top + 3};
        host.OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, pt, 0);
        host.OnNativeMouse(WM_LBUTTONUP, 0, pt, 0);
    }
    void Key(UINT vk, UINT flags = 0) { host.OnNativeKey(WM_KEYDOWN, vk, flags); }

    std::unique_ptr<IWindowSystem> headless = CreateHeadlessWindowSystem();
    std::unique_ptr<SApplication> app = souitest::MakeApp();
    SHostWnd host;
};

TEST_F(RichEditTest, AttributesOfTheLayoutReachTheTextServices) {
    WatchedRichEdit* re = Make("multiLines=\"1\" wantReturn=\"1\" maxBuf=\"50\" inset=\"5,2,12,2\" readOnly=\"1\" "
                               "autoVscroll=\"1\" enableDragdrop=\"1\" scrollSpeed=\"60\" rich=\"0\" noHideSel=\"1\"");
    ASSERT_NE(re, nullptr);
    RichTextServices* s = re->GetTextServices();
    EXPECT_EQ(s->GetLimitText(), 50);
    EXPECT_EQ(re->GetStyle(), ES_MULTILINE | ES_WANTRETURN | ES_READONLY | ES_AUTOVSCROLL | ES_NOHIDESEL);
    EXPECT_FALSE(s->IsRich());
    EXPECT_TRUE(s->GetDragDrop());
    EXPECT_EQ(re->GetScrollSpeed(), 60);
    EXPECT_TRUE(RectsEqual(s->GetViewRect(), MakeRect(5, 2, 188, 98)));
    EXPECT_EQ(U(host.FindChildByName(u"other")->GetObjectClass()), "richedit");
    // a wrong value is refused and changes nothing
    EXPECT_FALSE(re->SetAttribute(u"inset", u"1,2"));
    EXPECT_FALSE(re->SetAttribute(u"maxBuf", u"many"));
    EXPECT_EQ(s->GetLimitText(), 50);
    // the element's own text is the control's
    SHostWnd second;
    pugi::xml_document doc;
    doc.load_string("<SOUI width=\"100\" height=\"50\"><root><richedit name=\"t\" pos=\"0,0,-0,-0\">inner text</richedit></root></SOUI>");
    ASSERT_NE(second.CreateFromXml(doc.child("SOUI")), nullptr);
    EXPECT_EQ(U(second.FindChildByName(u"t")->GetWindowText()), "inner text");
}

TEST_F(RichEditTest, TypingThroughTheHostEditsAndRaisesTheMaskedNotices) {
    WatchedRichEdit* re = Make("multiLines=\"1\" wantReturn=\"1\"");
    std::vector<UINT> notices;
    re->SubscribeEvent(EVT_RE_NOTIFY, [&](EventArgs* e) {
        notices.push_back(static_cast<EventRENotify*>(e)->iNotify);
        return true;
    });
    re->SendMessage(EM_SETEVENTMASK, 0, ENM_CHANGE);
    Focus(re);
    ASSERT_TRUE(re->IsFocused());
    EXPECT_TRUE(host.WantsTextInput());
    host.OnNativeText(u"ab");
    Key(VK_RETURN);
    host.OnNativeText(u"c");
    EXPECT_EQ(U(re->GetWindowText()), "ab\r\nc");
    EXPECT_EQ(notices, (std::vector<UINT>{EN_CHANGE, EN_CHANGE, EN_CHANGE}));
    Key('Z', MK_CONTROL);
    EXPECT_EQ(U(re->GetWindowText()), "");
    // the input method: the composition is not text, its commit one step
    host.OnNativeText(u"x");
    host.OnNativePreedit(u"zhong", 5);
    EXPECT_EQ(U(re->GetWindowText()), "x");
    EXPECT_EQ(U(re->GetTextServices()->GetPreedit()), "zhong");
    RECT caret = re->GetCaretRect();
    EXPECT_EQ(caret.left, 10 + 50);
    host.OnNativePreedit(u"", 0);
    host.OnNativeText(u"中");
    EXPECT_EQ(U(re->GetWindowText()), "x中");
    Key('Z', MK_CONTROL);
    EXPECT_EQ(U(re->GetWindowText()), "x");
}

TEST_F(RichEditTest, TheScrollBarSharesTheTextServicesPositionRangeAndPage) {
    WatchedRichEdit* re = Make("multiLines=\"1\" wantReturn=\"1\" autoVscroll=\"1\" scrollSpeed=\"30\" sbWidth=\"10\"");
    EXPECT_FALSE(re->HasScrollBar());
    Focus(re);
    for (int i = 0; i < 11; ++i) {
        if (i) Key(VK_RETURN);
        host.OnNativeText(u"0123456789012345678");  // 19 of the 20 columns
    }
    // 11 lines of 16: the bar appears and takes 10 pixels from the text's width
    ASSERT_TRUE(re->HasScrollBar());
    SRichEdit::ScrollInfo si = re->GetScrollInfo();
    EXPECT_EQ(si.max, 176);
    EXPECT_EQ(si.page, 100);
    EXPECT_EQ(si.pos, 76);  // typing kept the caret in view
    EXPECT_EQ(RectWidth(re->GetTextServices()->GetViewRect()), 190);
    EXPECT_EQ(re->GetTextServices()->GetLineCount(), 11);  // 19 columns still fit
    ASSERT_FALSE(re->scrolls.empty());
    EXPECT_TRUE(re->scrolls.back().fromServices);
    // the wheel: scrollSpeed pixels a notch, the text services follow
    re->scrolls.clear();
    host.OnNativeMouse(WM_MOUSEMOVE, 0, POINT{50, 50}, 0);
    host.OnNativeMouse(WM_MOUSEWHEEL, 0, POINT{50, 50}, WHEEL_DELTA);
    EXPECT_EQ(re->GetScrollInfo().pos, 46);
    EXPECT_EQ(re->GetTextServices()->GetScrollPos(), 46);
    ASSERT_EQ(re->scrolls.size(), 2u);
    EXPECT_FALSE(re->scrolls[0].fromServices);
    EXPECT_EQ(re->scrolls[0].code, SB_THUMBTRACK);
    // a press on the rail below the thumb pages down
    host.OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, POINT{195, 95}, 0);
    host.OnNativeMouse(WM_LBUTTONUP, 0, POINT{195, 95}, 0);
    EXPECT_EQ(re->GetTextServices()->GetScrollPos(), 76);
    // emptied, the bar goes and the width comes back
    re->SetWindowText(u"");
    EXPECT_FALSE(re->HasScrollBar());
    EXPECT_EQ(RectWidth(re->GetTextServices()->GetViewRect()), 200);
}

TEST_F(RichEditTest, TheCaretIsMadeMovedAndBlinksWhileFocused) {
    WatchedRichEdit* re = Make("multiLines=\"1\"");
    EXPECT_FALSE(re->IsCaretDrawn());
    Focus(re);
    ASSERT_FALSE(re->carets.empty());
    EXPECT_EQ(re->carets.back().cy, 16);
    EXPECT_TRUE(re->IsCaretDrawn());
    re->OnTimer(SRichEdit::kBlinkTimer);
    EXPECT_FALSE(re->IsCaretDrawn());
    re->OnTimer(SRichEdit::kBlinkTimer);
    EXPECT_TRUE(re->IsCaretDrawn());
    re->OnTimer(SRichEdit::kBlinkTimer);
    host.OnNativeText(u"abc");  // a move shows it again at once
    EXPECT_TRUE(re->IsCaretDrawn());
    EXPECT_EQ(re->moves.back().x, 30);
    // the input method's window goes where the caret is
    RECT rc = host.GetFocus()->GetCaretRect();
    EXPECT_EQ(rc.left, 30);
    re->KillFocus();
    EXPECT_FALSE(re->IsCaretDrawn());
    re->SetReadOnly(true);
    Focus(re);
    EXPECT_FALSE(re->IsCaretDrawn());
}

TEST_F(RichEditTest, CopyAndPasteGoThroughTheWindowSystemsClipboard) {
    WatchedRichEdit* re = Make("multiLines=\"1\"");
    auto* other = host.FindChildByName2<SRichEdit>(u"other");
    re->SetWindowText(u"copy me");
    Focus(re);
    Key('A', MK_CONTROL);
    Key('C', MK_CONTROL);
    EXPECT_EQ(U(WindowSystem().GetClipboard().text), "copy me");
    EXPECT_TRUE(other->SendMessage(EM_CANPASTE));
    Focus(other);
    Key('V', MK_CONTROL);
    EXPECT_EQ(U(other->GetWindowText()), "copy me");
    other->SendMessage(EM_SETSEL, 0, 4);
    other->SendMessage(WM_CUT);
    EXPECT_EQ(U(other->GetWindowText()), " me");
    EXPECT_EQ(U(WindowSystem().GetClipboard().text), "copy");
}

TEST_F(RichEditTest, DataDroppedOnTheControlReachesItsCallbackAndFilesOtherwiseGoOn) {
    WatchedRichEdit* re = Make("multiLines=\"1\" enableDragdrop=\"1\"");
    RecordingCallback callback;
    re->SetCallback(&callback);
    re->SendMessage(EM_SETEVENTMASK, 0, ENM_DRAGDROPDONE);
    int done = 0, filesEvents = 0;
    re->SubscribeEvent(EVT_RE_NOTIFY, [&](EventArgs* e) {
        done += static_cast<EventRENotify*>(e)->iNotify == EN_DRAGDROPDONE;
        return true;
    });
    re->SubscribeEvent(EVT_DROPFILES, [&](EventArgs*) {
        ++filesEvents;
        return true;
    });
    ClipboardData data;
    data.files = {u"/tmp/a b.txt"};
    data.html = "<b>x</b>";
    host.OnNativeDrop(data, POINT{20, 20});
    ASSERT_EQ(callback.offers.size(), 1u);
    EXPECT_EQ(callback.offers[0].files, data.files);
    EXPECT_EQ(callback.offers[0].html, data.html);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(filesEvents, 0);
    // without "enableDragdrop" the control leaves the drop to the others: the files come as files
    re->SetAttribute(u"enableDragdrop", u"0");
    host.OnNativeDrop(data, POINT{20, 20});
    EXPECT_EQ(callback.offers.size(), 1u);
    EXPECT_EQ(filesEvents, 1);
}

TEST_F(RichEditTest, PaintingDrawsTheTextAndTheSelectionAlsoWithoutFocusWhenAsked) {
    WatchedRichEdit* re = Make("multiLines=\"1\" colorText=\"#FF0000\"");
    re->SetWindowText(u"abcd efgh");
    re->SetSel(0, 4);
    host.InvalidateRect(MakeRect(0, 0, 300, 200));
    host.UpdateWindow();
    SRenderTarget* rt = host.GetBackBuffer();
    EXPECT_EQ(rt->Pixel(5, 6), 0xFFFF0000u);  // "a": a block of the text's colour
    EXPECT_EQ(rt->Pixel(5, 14), 0xFFFFFFFFu);  // below the block: no selection drawn without focus
    re->ModifyStyle(ES_NOHIDESEL, 0);
    host.InvalidateRect(MakeRect(0, 0, 300, 200));
    host.UpdateWindow();
    EXPECT_EQ(rt->Pixel(5, 14), 0xFFDCDCDCu);  // the selection of an unfocused control
    EXPECT_EQ(rt->Pixel(45, 14), 0xFFFFFFFFu);
    // a narrower control lays the text out again
    re->Move(MakeRect(0, 0, 60, 100));
    EXPECT_EQ(re->GetTextServices()->GetLineCount(), 2);
}

TEST_F(RichEditTest, PangoLaysOutTheSameTextHeadless) {
    WatchedRichEdit* re = Make("multiLines=\"1\" font=\"size:14\"", false);
    re->SetWindowText(u"Latin 中文 🙂 and more words than one line can hold in two hundred pixels");
    RichTextServices* s = re->GetTextServices();
    EXPECT_GE(s->GetLineCount(), 2);
    // positions grow along the first line and the second starts at the left
    int second = s->LineIndex(1);
    EXPECT_GT(s->PosFromChar(3).x, s->PosFromChar(1).x);
    EXPECT_EQ(s->PosFromChar(second).x, 0);
    EXPECT_GT(s->PosFromChar(second).y, s->PosFromChar(0).y);
    EXPECT_EQ(s->CharFromPos(s->PosFromChar(second)), second);
    // the emoji is one character of two units: a move steps over both
    int emoji = re->GetWindowText().Find(u"\U0001F642");
    s->SetSel(emoji, emoji);
    s->OnKeyDown(VK_RIGHT, 0);
    EXPECT_EQ(s->GetSel().cpMin, emoji + 2);
}

}  // namespace
}  // namespace SOUI
