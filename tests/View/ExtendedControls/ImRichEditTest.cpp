// The IM rich edit headless on the fixed-metric text services (10 px a character, 16 px a line): the
// content tree read from its XML, blocks inserted, deleted and exported, layout of links and paragraphs,
// mouse routing, batched redraws, scrolling, the input method's placement and the drawn decorations.
#include <gtest/gtest.h>

#include <vector>

#include "View/ExtendedControls/imre/RichEditDecorations.h"
#include "View/ExtendedControls/imre/RichEditOle.h"
#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "platform/soui/richedit/RichTextServices.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/View/ViewTestSupport.h"
#include "tests/support/Text.h"

namespace SOUI {
namespace {

// What the probes saw: (probe id, message).
std::vector<std::pair<SStringW, UINT>>& ProbeLog() {
    // One list serves all probes in the process, because they are created by the factory and the
    // tests hold no pointer to them. It outlives a test, so the fixture's SetUp empties it.
    static std::vector<std::pair<SStringW, UINT>> log;
    return log;
}

// An interactive object with a fixed rectangle ("rect" = l,t,r,b) that records the messages and draws
// it gets.
class ProbeObj : public RichEditObj {
    SOUI_CLASS_NAME(ProbeObj, u"probe")

public:
    bool SetAttribute(const SStringW& name, const SStringW& value) override {
        if (name != u"rect") return RichEditObj::SetAttribute(name, value);
        int v[4] = {};
        // Anything but four numbers is refused, and the rectangle keeps its former value because
        // m_rc is assigned after the check.
        if (ParseIntList(value, v, 4) != 4) return false;
        m_rc = MakeRect(v[0], v[1], v[2], v[3]);
        return true;
    }
    bool IsInteractive() const override { return true; }
    RECT GetRect() override { return m_rc; }
    // A draw is logged as WM_PAINT, so draws and mouse messages share one list and can be counted
    // the same way.
    void DrawObject(SRenderTarget*) override { ProbeLog().push_back({m_id, WM_PAINT}); }
    LRESULT ProcessMessage(UINT msg, WPARAM, LPARAM, bool& handled) override {
        ProbeLog().push_back({m_id, msg});
        // Only the left press is claimed. Moves, leaves and releases are recorded but reported as
        // unhandled.
        handled = msg == WM_LBUTTONDOWN;
        return 0;
    }
};

// An embedded object of a type set by "type", 20 x 20, exported as an "img".
class TestOle : public RichEditOleBase {
    SOUI_CLASS_NAME(TestOle, u"testole")

public:
    TestOle() {
        m_type = u"RichEditImageOle";
        m_size = SIZE{20, 20};
        UpdateExtent(m_size);
    }
    bool SetAttribute(const SStringW& name, const SStringW& value) override {
        // The type is stored without a check, so a test can give the object a foreign type and see
        // whether the insertion, not the attribute, turns it away.
        if (name == u"type") m_type = value;
        else if (name == u"layout") m_layout = value;
        else return RichEditOleBase::SetAttribute(name, value);
        return true;
    }
    // The range export writes this element in place of the object's character. It is a fixed
    // string, so the expected XML does not depend on the object's state.
    SStringW GetContentXml() override { return u"<img path=\"p.png\"/>"; }
};

// Base of the tests below. SetUp makes the probe tags known, Make builds the control in a fresh
// host, and the helpers wrap text as blocks, read the document back and send mouse input through
// the host, so that routing is tested too.
class ImRichEditTest : public viewtest::HeadlessUi {
protected:
    void SetUp() override {
        HeadlessUi::SetUp();
        // The factory must know both tags before any XML is read: an element with an unknown tag
        // is dropped together with its children, and the tests would then look for objects that
        // never existed.
        RichEditObjFactory::GetInstance().Register<ProbeObj>();
        RichEditObjFactory::GetInstance().Register<TestOle>();
        ProbeLog().clear();
    }

    // A control of `attributes` at (0, 0, width, height) in a host of 1200 x 800, on the fixed metrics.
    SImRichEdit* Make(const std::string& attributes, int width = 400, int height = 300) {
        // The caller's attributes are pasted in as they are, so they must be well-formed XML with
        // their own quotes. The "@" in pos marks a size, not an edge: "0,0,@400,@300" is 400 wide
        // and 300 high.
        host = Host("<imrichedit name=\"re\" pos=\"0,0,@" + std::to_string(width) + ",@" + std::to_string(height) +
                        "\" colorBkgnd=\"#FFFFFF\" " + attributes + "/>",
                    1200, 800);
        auto* re = host->FindChildByName2<SImRichEdit>(u"re");
        // The fixed metrics go in before any content, since the pixel positions expected below
        // count on 10 by 16 px cells from the first layout on.
        re->SetLayoutEngine(CreateFixedMetricLayout());
        host->UpdateWindow();
        return re;
    }
    static SStringW Block(const char* id, const char* text, const char* extra = "") {
        // The text sits in a CDATA section, so it may hold "<" or "&" but not "]]>", which would
        // end the section. Through its paragraph the block gains a closing "\r": "aaa" takes four
        // characters.
        return W(std::string("<RichEditContent id=\"") + id + "\" " + extra + "><para><text><![CDATA[" + text +
                 "]]></text></para></RichEditContent>");
    }
    // An end of -1 stands for the end of the document, so this is the whole text, paragraph breaks
    // included.
    static std::string Text(SImRichEdit* re) { return U(re->GetTextServices()->GetTextRange(0, -1)); }
    void Click(POINT pt, UINT msg = WM_LBUTTONDOWN) {
        // The press can be another message, but what follows is a plain left release, because the
        // click events are raised by a press and release pair.
        host->OnNativeMouse(msg, MK_LBUTTON, pt, 0);
        host->OnNativeMouse(WM_LBUTTONUP, 0, pt, 0);
    }

    // Owns the window tree. A second Make replaces it, so a control pointer from an earlier Make
    // must not be used after that.
    std::unique_ptr<SHostWnd> host;
};

TEST_F(ImRichEditTest, TheFactoryKnowsTheDialectsTagsAndTheTreeKeepsDocumentOrder) {
    // Each tag must give an object whose class name is the tag itself.
    for (const char16_t* tag : {u"text", u"bkele", u"bkimage", u"bubble", u"avatar", u"para", u"RichEditContent"}) {
        RichObjRef<RichEditObj> obj(RichEditObjFactory::GetInstance().CreateObject(tag));
        ASSERT_NE(obj.get(), nullptr) << U(tag);
        EXPECT_EQ(U(obj->GetObjectClass()), U(tag));
    }
    EXPECT_EQ(RichEditObjFactory::GetInstance().CreateObject(u"Text"), nullptr);  // tags are case-sensitive
    EXPECT_EQ(RichEditObjFactory::GetInstance().CreateObject(u"reminder"), nullptr);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<RichEditContent id="m1" type="ContentMessage" timestamp="0x10" auto-layout="1">
        <para name="p" margin="1,2,3,4" align="center"><unknown><text id="lost"/></unknown>
          <text id="t1" color="#FF0000" font-size="12" link="1" link-data="d">a<![CDATA[<b>]]></text>
          <bubble id="b" align="sideways"/></para><text id="t2"/></RichEditContent>)"));
    RichObjRef<RichEditContent> content(new RichEditContent);
    // The tree is built without any control, so what is checked here is parsing alone: no text is
    // inserted and nothing is laid out.
    content->InitFromXml(doc.child("RichEditContent"));
    EXPECT_EQ(U(content->GetType()), "ContentMessage");
    // The timestamp is read as hexadecimal when it has the 0x prefix: 0x10 is 16.
    EXPECT_EQ(content->GetTimestamp(), 16);
    EXPECT_TRUE(content->IsAutoLayout());
    ASSERT_EQ(content->GetChildCount(), 2);
    RichEditObj* para = content->GetFirstChild();
    EXPECT_EQ(para->GetChildCount(), 2);  // the unknown element went with its subtree
    EXPECT_EQ(para->GetAlign(), RichEditObj::kAlignCenter);
    EXPECT_TRUE(RectsEqual(para->GetMargin(), MakeRect(1, 2, 3, 4)));
    EXPECT_EQ(content->FindChildById(u"lost"), nullptr);
    auto* t1 = dynamic_cast<RichEditText*>(content->FindChildById(u"t1"));
    ASSERT_NE(t1, nullptr);
    // The element holds two XML nodes, plain "a" and a CDATA "<b>", and its text is the two joined
    // in order.
    EXPECT_EQ(U(t1->GetText()), "a<b>");
    EXPECT_TRUE(t1->IsLink());
    EXPECT_EQ(t1->GetColor(), RGBRef(0xFF, 0, 0));
    EXPECT_EQ(content->FindChildByName(u"p"), para);
    // The search starts with the object it is called on, so a block finds itself by its own id.
    EXPECT_EQ(content->FindChildById(u"m1"), content.get());
    // a wrong alignment is refused and leaves the inherited one
    EXPECT_EQ(content->FindChildById(u"b")->GetAlign(), RichEditObj::kAlignCenter);
    // An empty colour is refused and the former one stays, as the next check shows.
    EXPECT_FALSE(t1->SetAttribute(u"color", u""));
    EXPECT_EQ(t1->GetColor(), RGBRef(0xFF, 0, 0));
}

TEST_F(ImRichEditTest, BlocksGoInAtAnIndexTheEndOrTheCaretAndMoveTheOthers) {
    SImRichEdit* re = Make(R"(readOnly="1")");
    // The index -1, cast to UINT, appends. The return value is the index the block got.
    EXPECT_EQ(re->InsertContent(Block("a", "aaa"), static_cast<UINT>(-1)), 0);
    EXPECT_EQ(re->InsertContent(Block("b", "bbb"), 1), 1);  // the count appends
    ASSERT_EQ(Text(re), "aaa\rbbb\r");
    // The insertion writes text into a control the user can't edit, so the read-only state has to
    // be the same afterwards as before.
    EXPECT_TRUE(re->IsReadOnly());
    EXPECT_FALSE(re->IsEditable());

    // before both: they move by the new block's length
    EXPECT_EQ(re->InsertContent(Block("c", "cc"), 0), 0);
    EXPECT_EQ(Text(re), "cc\raaa\rbbb\r");
    // The expected ranges are half-open and include the closing "\r": "cc\r" is 0 to 3, and the
    // four characters of "aaa\r" follow as 3 to 7. The end of one block is the start of the next.
    struct Range {
        const char16_t* id;
        int start, end;
    } ranges[] = {{u"c", 0, 3}, {u"a", 3, 7}, {u"b", 7, 11}};
    for (UINT i = 0; i < 3; ++i) {
        EXPECT_EQ(U(re->GetContent(i)->GetId()), U(ranges[i].id));
        EXPECT_EQ(re->GetContent(i)->GetCharStart(), ranges[i].start);
        EXPECT_EQ(re->GetContent(i)->GetCharEnd(), ranges[i].end);
    }
    // deleting takes the block's text and moves the rest back
    UINT index = 99;
    ASSERT_TRUE(re->FindContentIndexById(u"a", &index));
    EXPECT_EQ(index, 1u);
    re->DeleteContent(index);
    EXPECT_EQ(Text(re), "cc\rbbb\r");
    // Block b stood at 7, and the four characters of "aaa\r" before it are gone, so it now starts
    // at 3.
    EXPECT_EQ(re->FindContentById(u"b")->GetCharStart(), 3);
    re->DeleteContent(42);  // beyond the count: nothing
    // A null block removes nothing; the answer, 2, equals the number of blocks still in the list.
    EXPECT_EQ(re->DeleteContentObj(nullptr), 2u);
    EXPECT_TRUE(re->IsReadOnly());

    // not XML: nothing; XML without a block: an empty block
    EXPECT_EQ(re->InsertContent(u"<RichEditContent><para>", static_cast<UINT>(-1)), -1);
    EXPECT_EQ(re->GetContentCount(), 2u);
    EXPECT_EQ(re->InsertContent(u"<other/>", static_cast<UINT>(-1)), 2);
    EXPECT_EQ(re->GetContentCount(), 3u);
    re->Clear();
    EXPECT_EQ(re->GetContentCount(), 0u);
    EXPECT_EQ(Text(re), "");

    // -2: at the caret, appended to the list
    re->InsertContent(Block("a", "aaa"), static_cast<UINT>(-1));
    re->SendMessage(EM_SETSEL, 1, 1);
    // The caret is at 1, so "x\r" splits the first block's text: "a" + "x\r" + "aa\r". The answer
    // is -2 rather than an index, and from here on the order of the list no longer matches the
    // order of the text.
    EXPECT_EQ(re->InsertContent(Block("x", "x"), static_cast<UINT>(-2)), -2);
    EXPECT_EQ(Text(re), "ax\raa\r");
    EXPECT_EQ(U(re->GetContent(1)->GetId()), "x");
    EXPECT_TRUE(re->IsReadOnly());
    EXPECT_FALSE(re->IsEditable());
    re->Clear();

    // without blocks: at the selection
    re->SetReadOnly(false);
    re->ReplaceSel(u"12");
    re->SendMessage(EM_SETSEL, 1, 1);
    // With no block in the list there is no end of the last block to append to, so -1 falls back
    // to the caret: "1" + "y\r" + "2". The block still becomes number 0.
    EXPECT_EQ(re->InsertContent(Block("y", "y"), static_cast<UINT>(-1)), 0);
    EXPECT_EQ(Text(re), "1y\r2");
}

TEST_F(ImRichEditTest, TheRangeExportWritesTextRunsAroundEmbeddedObjects) {
    SImRichEdit* re = Make(R"(multiLines="1")");
    // With break="0" the paragraph adds no closing "\r", so the document is four characters: a, b,
    // the object at 2 and c at 3.
    ASSERT_EQ(re->InsertContent(u"<RichEditContent><para break=\"0\"><text>ab</text><testole/><text>c</text></para></RichEditContent>",
                                static_cast<UINT>(-1)),
              0);
    EXPECT_EQ(U(re->GetRangeContent(CHARRANGE{0, -1})),
              "<RichEditContent><text font-size=\"10\"><![CDATA[ab]]></text><img path=\"p.png\"/>"
              "<text font-size=\"10\"><![CDATA[c]]></text></RichEditContent>");
    // The object counts as one character, so the range 3 to 4 holds the "c" alone, and neither the
    // object nor the run before it is written.
    EXPECT_EQ(U(re->GetRangeContent(CHARRANGE{3, 4})), "<RichEditContent><text font-size=\"10\"><![CDATA[c]]></text></RichEditContent>");

    // "]]>" inside a run survives the element and the parser
    const SStringW tricky = u"x]]>y]]>";
    re->Clear();
    re->InsertContent(u"<RichEditContent>" + RichEditText::MakeTextElement(tricky, 10) + u"</RichEditContent>", 0);
    EXPECT_EQ(U(re->GetTextServices()->GetTextRange(0, -1)), U(tricky));
    // The second round goes through the range export instead of the element helper, so both ways
    // of writing a run must survive being read again.
    SStringW exported = re->GetRangeContent(CHARRANGE{0, -1});
    re->Clear();
    re->InsertContent(exported, 0);
    EXPECT_EQ(U(re->GetTextServices()->GetTextRange(0, -1)), U(tricky));
    SStringW selected;
    // Characters 1, 2 and 3 are "]]>", and the return value is the number copied. A range whose
    // end lies before its start copies nothing and returns 0, as checked below.
    EXPECT_EQ(re->GetTextRange(CHARRANGE{1, 4}, selected), 3);
    EXPECT_EQ(U(selected), "]]>");
    EXPECT_EQ(re->GetTextRange(CHARRANGE{4, 1}, selected), 0);
}

TEST_F(ImRichEditTest, AutoLayoutPicksTheSideByTheAdjustedWidth) {
    // The two widths sit on either side of the limit: at 1024 px the block goes to the right, one
    // pixel more sends it to the left. With no insets the adjusted width equals the control's
    // width.
    for (int width : {1024, 1025}) {
        SImRichEdit* re = Make(R"(inset="0,0,0,0")", width, 200);
        re->InsertContent(Block("m", "hi", R"(auto-layout="1")"), 0);
        EXPECT_EQ(RectWidth(re->GetAdjustedRect()), width);
        EXPECT_EQ(re->GetContent(0)->GetAlign(), width == 1024 ? RichEditObj::kAlignRight : RichEditObj::kAlignLeft);
        // The side chosen for the block must reach its paragraph as well, which sets no alignment
        // of its own.
        EXPECT_EQ(re->GetContent(0)->GetFirstChild()->GetAlign(), re->GetContent(0)->GetAlign());
    }
}

TEST_F(ImRichEditTest, SimulatedAlignmentIndentsAShortParagraphAndLeavesAWrappedOne) {
    SImRichEdit* re = Make(R"(inset="0,0,0,0")", 400, 300);
    // The block is right-aligned and the paragraph inherits it. The simulation reaches that look
    // through indents, which is why the tests read the paragraph format.
    auto para = [](const char* text) {
        return W(std::string(R"(<RichEditContent align="right"><para simulate-align="1" margin="5,0,20,0"><text>)") + text +
                 "</text></para></RichEditContent>");
    };
    re->InsertContent(para("abc"), 0);  // 30 px wide
    auto* p = dynamic_cast<RichEditPara*>(re->GetContent(0)->GetFirstChild());
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->IsWrapped());
    RichParaFormat f = re->GetTextServices()->GetParaFormat(p->GetCharStart());
    // The text services see a left-aligned paragraph. The shift to the right is made by its left
    // indent alone.
    EXPECT_EQ(f.align, PFA_LEFT);
    // right-aligned: near 20 and far 5 change sides; W = 400 - 30
    EXPECT_EQ(f.leftIndent / 15, 400 - 30 - 5 - 1);  // 15 twips a pixel at 96 dpi
    EXPECT_EQ(f.rightIndent / 15, 5);
    EXPECT_EQ(re->GetTextServices()->LineFromChar(p->GetCharEnd()) - re->GetTextServices()->LineFromChar(p->GetCharStart()), 0);
    EXPECT_EQ(p->GetRect().left, 364);

    // Sixty characters need 600 px, more than the 400 of the view less the margins of 20 and 5. No
    // indent could keep them on one line, so the paragraph keeps its plain margins.
    re->InsertContent(para(std::string(60, 'w').c_str()), 1);  // wraps
    auto* wrapped = dynamic_cast<RichEditPara*>(re->GetContent(1)->GetFirstChild());
    EXPECT_TRUE(wrapped->IsWrapped());
    f = re->GetTextServices()->GetParaFormat(wrapped->GetCharStart());
    EXPECT_EQ(f.firstIndent, 0);
    EXPECT_EQ(f.leftIndent / 15, 20);
    EXPECT_EQ(f.rightIndent / 15, 5);
    RECT rc = wrapped->GetRect();
    EXPECT_EQ(rc.left, 20);  // the margins mirrored for the right side
    EXPECT_EQ(rc.right, 395);
}

TEST_F(ImRichEditTest, ALinkOverThreeLinesAnswersOnItsLinesAndRaisesOneClick) {
    // The width of 100 px holds ten characters, so "aaaaaaaaa " fills a line and the link breaks
    // into three, each 16 px high. The last has five characters: 50 px wide, from y 32 to 48.
    SImRichEdit* re = Make(R"(readOnly="1" inset="0,0,0,0")", 100, 200);
    re->InsertContent(u"<RichEditContent><para><text link=\"1\" link-data=\"u\">aaaaaaaaa bbbbbbbbb ccccc</text></para></RichEditContent>", 0);
    host->UpdateWindow();
    auto* link = dynamic_cast<RichEditText*>(re->GetContent(0)->GetFirstChild()->GetFirstChild());
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(link->GetLineRects().size(), 3u);
    EXPECT_TRUE(RectsEqual(link->GetLineRects()[2], MakeRect(0, 32, 50, 48)));

    std::vector<int> codes;
    re->SubscribeEvent(EVT_RE_OBJ, [&](EventArgs* e) {
        codes.push_back(static_cast<EventRichEditObj*>(e)->subEvent);
        return true;
    });
    // At y 40 the point is level with the last line, but that line ends at x 50. The hit test must
    // go by the line rectangles, not by the rectangle around them.
    Click(POINT{80, 40});  // beside the last line, inside the link's bounds
    EXPECT_TRUE(codes.empty());
    host->OnNativeMouse(WM_LBUTTONUP, 0, POINT{5, 5}, 0);  // a release without a press
    EXPECT_TRUE(codes.empty());
    Click(POINT{5, 20});
    // The link has three rectangles but is one object, so a click on its second line raises one
    // event.
    EXPECT_EQ(codes, std::vector<int>{kReObjLink});
    EXPECT_EQ(re->ObjectFromPoint(5, 20), link);
    EXPECT_EQ(re->ObjectFromPoint(80, 40), nullptr);
}

TEST_F(ImRichEditTest, TheHoverFollowsTheMouseAndForgetsADeletedBlock) {
    SImRichEdit* re = Make("");
    re->InsertContent(u"<RichEditContent><probe id=\"p1\" rect=\"10,10,50,50\"/></RichEditContent>", 0);
    re->InsertContent(u"<RichEditContent><probe id=\"p2\" rect=\"60,10,90,50\"/></RichEditContent>", 1);
    host->OnNativeMouse(WM_MOUSEMOVE, 0, POINT{20, 20}, 0);
    ASSERT_NE(re->GetHoverObject(), nullptr);
    // The move goes straight from one probe to the other, so the old one must be told it was left
    // in the same step in which the new one becomes the hover object.
    host->OnNativeMouse(WM_MOUSEMOVE, 0, POINT{70, 20}, 0);  // p1 is left
    EXPECT_EQ(U(re->GetHoverObject()->GetId()), "p2");
    auto count = [](const char16_t* id, UINT msg) {
        return std::count(ProbeLog().begin(), ProbeLog().end(), std::make_pair(SStringW(id), msg));
    };
    EXPECT_EQ(count(u"p1", WM_MOUSELEAVE), 1);

    // The hovered probe goes with its block. The control has to drop its hover pointer here, or
    // the next mouse move would send a leave message to a deleted object.
    re->DeleteContent(1);
    EXPECT_EQ(re->GetHoverObject(), nullptr);
    ProbeLog().clear();
    host->OnNativeMouse(WM_MOUSEMOVE, 0, POINT{200, 200}, 0);
    EXPECT_EQ(count(u"p2", WM_MOUSELEAVE), 0);

    // a press the object takes focuses the control and goes no further
    Click(POINT{20, 20});
    // Exactly one entry means the press was delivered once. The probe claims it, and the control
    // still takes the focus.
    EXPECT_EQ(count(u"p1", WM_LBUTTONDOWN), 1);
    EXPECT_TRUE(re->IsFocused());
}

TEST_F(ImRichEditTest, WithPaintDisabledNothingIsDrawnAndVisibleBlocksDrawUnderTheText) {
    SImRichEdit* re = Make(R"(inset="0,0,0,0")");
    re->InsertContent(u"<RichEditContent id=\"b\"><para><text>WWWW</text></para><probe id=\"p\" rect=\"0,0,5,5\"/></RichEditContent>", 0);
    // Counts the dark pixels in the area of the four letters, 40 by 16 px. The control's
    // background is white, so whatever is dark there was drawn as text.
    auto textInk = [&] {
        int dark = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 40; ++x)
                if ((host->GetBackBuffer()->Pixel(x, y) & 0xFF) < 0x80) ++dark;
        return dark;
    };
    re->EnablePaint(false);
    // Emptied after the insertion, so that draws from before the switch don't count against the
    // check below.
    ProbeLog().clear();
    re->Invalidate();
    host->UpdateWindow();
    EXPECT_TRUE(ProbeLog().empty());
    EXPECT_EQ(textInk(), 0);
    re->EnablePaint(true);
    re->Invalidate();
    host->UpdateWindow();
    // One invalidation and one update draw the probe once. Both the object and the text are back,
    // so nothing was lost while painting was off.
    EXPECT_EQ(ProbeLog().size(), 1u);
    EXPECT_GT(textInk(), 0);
}

TEST_F(ImRichEditTest, DirtyRectanglesAreFlushedAtMostEverySixtyMilliseconds) {
    // Stands in for the clock from before the control is made, so time passes only through Advance
    // and the result does not depend on the speed of the machine.
    win32::ManualTickSource ticks;
    SImRichEdit* re = Make("");
    host->UpdateWindow();  // takes the background snapshot
    std::vector<std::uint64_t> paints;
    int lastCount = host->GetPaintCount();
    // A new dirty rectangle arrives every 10 ms for 400 ms, far more often than it may be flushed.
    // The frame tick is where a flush can happen; the update then turns it into a counted paint.
    for (int step = 0; step < 40; ++step) {
        re->AddDirtyRect(MakeRect(10, 10, 30, 30));
        ticks.Advance(10);
        re->OnNextFrame();
        host->UpdateWindow();
        if (host->GetPaintCount() != lastCount) {
            paints.push_back(ticks.NowMs());
            lastCount = host->GetPaintCount();
        }
    }
    // In steps of 10 ms the first tick later than 60 ms after a paint comes at 70 ms, and 400 ms
    // have room for five such gaps. The lower bound fails a control that holds redraws back too
    // long.
    ASSERT_GE(paints.size(), 5u);
    for (std::size_t i = 1; i < paints.size(); ++i) EXPECT_GE(paints[i] - paints[i - 1], 61u);
}

TEST_F(ImRichEditTest, AWheelStepAtTheTopAsksForOlderMessages) {
    // One wheel notch is a delta of 120 and moves 60 px at this scroll speed. The 40 lines of 16
    // px are far higher than the view of 100 px, so there is room to scroll.
    SImRichEdit* re = Make(R"(readOnly="1" scrollSpeed="60" inset="0,0,0,0")", 300, 100);
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "line\n";
    re->InsertContent(Block("m", lines.c_str()), 0);
    std::vector<EventRichEditScroll> events;
    re->SubscribeEvent(EVT_RE_SCROLL, [&](EventArgs* e) {
        // The event is copied, since the checks run after the handler has returned.
        events.push_back(*static_cast<EventRichEditScroll*>(e));
        return true;
    });
    re->OnScroll(true, SB_TOP, 0);
    events.clear();
    // The end position is the start less 60 px a notch, held at 0: from 100 one notch down gives
    // 160, from 30 two notches up would give -90 and stop at 0. The notch count is whole, so a
    // delta of 60 reports 0, yet the event is still raised.
    struct Case {
        int startPos, delta;
        int endPos;
        bool raised;
        int notches;
    } cases[] = {
        {0, 120, 0, true, 1},     // up at the top: the event, no move
        {0, 60, 0, true, 0},      // half a notch
        {100, -120, 160, false, 0},
        {0, -120, 60, false, 0},  // down never asks
        {30, 240, 0, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        re->OnScroll(true, SB_THUMBPOSITION, c.startPos);
        // Placing the thumb may raise events of its own. They are dropped, so that only the
        // wheel's are counted.
        events.clear();
        host->OnNativeMouse(WM_MOUSEWHEEL, 0, POINT{50, 50}, c.delta);
        EXPECT_EQ(re->GetScrollInfo().pos, c.endPos);
        // The scroll bar and the text services each keep a position, and the two must agree after
        // the move.
        EXPECT_EQ(re->GetTextServices()->GetScrollPos(), c.endPos);
        ASSERT_EQ(events.size(), c.raised ? 1u : 0u);
        if (c.raised) {
            EXPECT_TRUE(events[0].bReachTop);
            EXPECT_FALSE(events[0].bReachBottom);
            EXPECT_EQ(events[0].nWheelNotches, c.notches);
        }
    }
    // the bottom: a scroll that the text services report there raises the bottom event
    re->SendMessage(WM_VSCROLL, SB_BOTTOM);
    EXPECT_TRUE(re->IsScrollAtBottom());
    ASSERT_FALSE(events.empty());
    // The last wheel case left a top event in the list, so the newest entry is the one to look at.
    // It did not come from the wheel and carries no notches.
    EXPECT_TRUE(events.back().bReachBottom);
    EXPECT_EQ(events.back().nWheelNotches, 0);
}

TEST_F(ImRichEditTest, AResizeKeepsTheBottomOrThePosition) {
    SImRichEdit* re = Make(R"(readOnly="1" inset="0,0,0,0")", 300, 100);
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "line\n";
    re->InsertContent(Block("m", lines.c_str()), 0);
    SRichEdit::ScrollInfo si = re->GetScrollInfo();
    // Three pixels short of the end still count as the bottom. The resize then moves the position
    // onto the exact new end, max less page.
    re->OnScroll(true, SB_THUMBPOSITION, si.max - si.page - 3);
    EXPECT_TRUE(re->IsScrollAtBottom());
    re->Move(MakeRect(0, 0, 300, 150));
    si = re->GetScrollInfo();
    EXPECT_EQ(si.pos, si.max - si.page);
    EXPECT_TRUE(re->IsScrollAtBottom());

    // Away from the bottom the position in pixels is held when the height changes, so a reader
    // further up does not see the text jump.
    re->OnScroll(true, SB_THUMBPOSITION, 100);
    EXPECT_FALSE(re->IsScrollAtBottom());
    re->Move(MakeRect(0, 0, 300, 120));
    EXPECT_EQ(re->GetScrollInfo().pos, 100);
}

TEST_F(ImRichEditTest, TheScrollBarTakesItsRoomFromTheRightInset) {
    // The bar is as wide as the right inset. The text therefore ends at 288 with or without the
    // bar, and its lines don't break anew when the bar comes or goes.
    SImRichEdit* re = Make(R"(readOnly="1" inset="5,0,12,0" sbWidth="12")", 300, 100);
    EXPECT_FALSE(re->HasScrollBar());
    EXPECT_EQ(re->GetTextServices()->GetViewRect().right, 300 - 12);
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "line\n";
    re->InsertContent(Block("m", lines.c_str()), 0);
    ASSERT_TRUE(re->HasScrollBar());
    EXPECT_EQ(re->GetTextServices()->GetViewRect().right, 300 - 12);
    EXPECT_EQ(re->GetAdjustedRect().right, 300 - 12);
    re->Clear();
    re->InsertContent(Block("m", "short"), 0);
    EXPECT_FALSE(re->HasScrollBar());
    EXPECT_EQ(re->GetTextServices()->GetViewRect().right, 300 - 12);
}

TEST_F(ImRichEditTest, TheCandidateWindowGoesFivePixelsUnderTheComposition) {
    SImRichEdit* re = Make(R"(inset="0,0,0,0" font="size:12")");
    re->ReplaceSel(u"ab");
    re->SetFocus();
    re->OnInputPreedit(u"ni", 2);
    RECT caret = re->GetCaretRecord();
    POINT composition = re->GetCompositionPoint();
    // The composition starts the font size above the caret's lower edge: for a caret 16 px high
    // and a font of 12 that is 4 px below its top.
    EXPECT_EQ(composition.y, caret.top + RectHeight(caret) - 12);
    EXPECT_EQ(re->GetCandidatePoint().y, composition.y + 5);
    RECT shown = re->GetCaretRect();  // what the input method is told
    EXPECT_EQ(shown.top, composition.y);
    EXPECT_EQ(shown.bottom, composition.y + 5);
}

// --- decorations

TEST_F(ImRichEditTest, AnAvatarStandsAgainstTheNextParagraphOnEitherSide) {
    SImRichEdit* re = Make(R"(readOnly="1" inset="5,3,12,0")", 400, 300);
    for (const char* align : {"left", "right"}) {
        SCOPED_TRACE(align);
        re->Clear();
        // The block's alignment decides which of the two positions is used. The second one, "]-5",
        // is measured from the paragraph after the avatar, so that paragraph must have its place
        // before the avatar can get one.
        re->InsertContent(W(std::string("<RichEditContent align=\"") + align + R"("><para/>
            <avatar id="av" pos-left="0,]-5,@40,@40" pos-right="-40,]-5,@40,@40"/>
            <para id="msg" margin="50,0,50,0"><text>hello</text></para></RichEditContent>)"),
                          0);
        host->UpdateWindow();
        RichEditObj* msg = re->GetContent(0)->FindChildById(u"msg");
        const int top = msg->GetRect().top;
        RECT adjusted = re->GetAdjustedRect();
        // With these insets the adjusted area runs from x 5 to 388, so the avatar is at 5 to 45 on
        // the left and at 348 to 388 on the right. Its top is 5 px above the message paragraph on
        // both sides.
        RECT expected = std::string(align) == "left" ? MakeRect(adjusted.left, top - 5, adjusted.left + 40, top + 35)
                                                     : MakeRect(adjusted.right - 40, top - 5, adjusted.right, top + 35);
        RECT got = re->GetContent(0)->FindChildById(u"av")->GetRect();
        EXPECT_TRUE(RectsEqual(got, expected)) << got.left << "," << got.top << "," << got.right << "," << got.bottom;
    }
}

TEST_F(ImRichEditTest, PositionsFallBackWithoutSiblingsAndSkipHiddenOnes) {
    SImRichEdit* re = Make(R"(inset="10,20,30,40")", 400, 300);  // adjusted: 10,20,370,260
    re->InsertContent(uR"(<RichEditContent>
        <probe id="a" rect="100,100,150,120"/>
        <probe id="hidden" rect="200,200,250,220" visible="0"/>
        <bkimage id="prev" pos="[5,[-5,@10,@10"/>
        <bkimage id="far" pos="-20,-30,-10,-10"/>
        <bkimage id="lonely-next" pos="]-3,}-4,@10,@10"/>
        </RichEditContent>)",
                      0);
    // "[" counts from the far edges of the visible object before: 150 + 5 and 120 - 5 give 155,
    // 115. Plain negative numbers count back from the right and bottom of the adjusted area: 370 -
    // 20 is 350, 260 - 30 is 230.
    struct Case {
        const char16_t* id;
        RECT expected;
    } cases[] = {
        {u"prev", MakeRect(155, 115, 165, 125)},          // the visible probe before the hidden one
        {u"lonely-next", MakeRect(367, 256, 377, 266)},   // no next sibling: the right and the bottom
        {u"far", MakeRect(350, 230, 360, 250)},
    };
    for (const Case& c : cases) {
        RECT got = re->GetContent(0)->FindChildById(c.id)->GetRect();
        EXPECT_TRUE(RectsEqual(got, c.expected)) << U(c.id) << ": " << got.left << "," << got.top << "," << got.right << "," << got.bottom;
    }
    // "{" with no sibling before it: the left and the top
    re->InsertContent(uR"(<RichEditContent><bkimage id="first" pos="{4,{6,@1,@1"/></RichEditContent>)", 1);
    // The search for a sibling stays inside the block, so the objects of block 0 don't count: 10 +
    // 4 and 20 + 6 give 14, 26.
    EXPECT_TRUE(RectsEqual(re->GetContent(1)->FindChildById(u"first")->GetRect(), MakeRect(14, 26, 15, 27)));

    RichObjPos pos;
    EXPECT_FALSE(pos.Parse(u"1,2,3"));
    EXPECT_FALSE(pos.Parse(u"@1,2"));  // a size only for the second pair
    // Blanks around an item are skipped. The third item is no number, so the second pair is
    // dropped as a whole, while the first pair is kept and the call still succeeds.
    EXPECT_TRUE(pos.Parse(u" [-2 , }3.7,x,4"));
    EXPECT_EQ(pos.count, 2);  // the second pair did not parse
    EXPECT_EQ(pos.items[0].kind, 4);
    EXPECT_EQ(pos.items[0].sign, -1);
    EXPECT_EQ(pos.items[1].kind, 7);
}

TEST_F(ImRichEditTest, AvatarsAndElementsRaiseTheirClicksOnlyForAPressOnThem) {
    SImRichEdit* re = Make(R"(readOnly="1" inset="0,0,0,0")");
    re->InsertContent(uR"(<RichEditContent>
        <avatar id="av" pos="10,10,@40,@40"/>
        <bkele name="resend" pos="100,10,@20,@20"/>
        <bkele name="gone" pos="150,10,@20,@20" visible="0"/>
        <avatar id="hidden-av" pos="200,10,@20,@20" visible="0"/>
        </RichEditContent>)",
                      0);
    host->UpdateWindow();
    std::vector<std::pair<int, std::string>> clicks;
    re->SubscribeEvent(EVT_RE_OBJ, [&](EventArgs* e) {
        auto* evt = static_cast<EventRichEditObj*>(e);
        // For an element lParam points to its name, for an avatar it is null. The name is turned
        // into a string at once, because the pointer is only relied on during the call.
        clicks.push_back({evt->subEvent, evt->lParam ? U(reinterpret_cast<const char16_t*>(evt->lParam)) : ""});
        return true;
    });
    // pressed elsewhere, released on the avatar
    host->OnNativeMouse(WM_LBUTTONDOWN, MK_LBUTTON, POINT{300, 200}, 0);
    host->OnNativeMouse(WM_LBUTTONUP, 0, POINT{20, 20}, 0);
    EXPECT_TRUE(clicks.empty());
    Click(POINT{20, 20});
    Click(POINT{105, 15});
    Click(POINT{155, 15});  // a hidden element takes no clicks
    Click(POINT{205, 15});  // a hidden avatar still does
    std::vector<std::pair<int, std::string>> expected{{kReObjAvatar, ""}, {kReObjBkElement, "resend"}, {kReObjAvatar, ""}};
    EXPECT_EQ(clicks, expected);
}

// --- embedded objects

TEST_F(ImRichEditTest, OnlyTheProgramsObjectTypesGoIn) {
    SImRichEdit* re = Make(R"(multiLines="1")");
    // The first object's type is not on the list of accepted types, so it gets no place in the
    // text; the second keeps the default type and goes in. One character is left, the one standing
    // for that object.
    re->InsertContent(u"<RichEditContent><para break=\"0\"><testole type=\"Package\"/><testole/></para></RichEditContent>", 0);
    EXPECT_EQ(re->GetTextServices()->GetObjectCount(), 1);
    EXPECT_EQ(Text(re), "\xEF\xBF\xBC");
    for (const char16_t* type : kRichOleTypes) EXPECT_TRUE(IsRichOleType(type));
    EXPECT_FALSE(IsRichOleType(u"Package"));
}

TEST_F(ImRichEditTest, ANonSelectableObjectSwallowsClicksAndIsFramedWhenSelectedByKeys) {
    SImRichEdit* re = Make(R"(multiLines="1" inset="0,0,0,0")");
    re->InsertContent(u"<RichEditContent><para break=\"0\"><text>ab</text><testole id=\"o\" selectable=\"0\"/><text>cd</text></para></RichEditContent>", 0);
    host->UpdateWindow();
    RECT rc = re->GetContent(0)->FindChildById(u"o")->GetRect();
    ASSERT_FALSE(RectEmpty(rc));
    POINT centre{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    // Puts the caret away from the object first, so a selection made by the double click would
    // show in the checks.
    re->SendMessage(EM_SETSEL, 0, 0);
    host->OnNativeMouse(WM_LBUTTONDBLCLK, MK_LBUTTON, centre, 0);
    host->OnNativeMouse(WM_LBUTTONUP, 0, centre, 0);
    EXPECT_EQ(re->GetSel().cpMin, 0);
    EXPECT_EQ(re->GetSel().cpMax, 0);
    EXPECT_EQ(re->GetSelectedOleObj(), nullptr);

    // by keys: the one character is selected and framed
    re->SendMessage(EM_SETSEL, 2, 3);
    re->Invalidate();
    host->UpdateWindow();
    EXPECT_EQ(host->GetBackBuffer()->Pixel(rc.left - 1, centre.y) & 0xFFFFFF, 0u);
    RichEditOleBase* selected = re->GetSelectedOleObj();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(U(selected->GetId()), "o");
    // GetSelectedOleObj hands out a reference, and the caller has to release it.
    selected->Release();
}

TEST_F(ImRichEditTest, AnObjectHostsTheWindowsOfItsLayoutAtItsPlace) {
    SImRichEdit* re = Make(R"(readOnly="1" inset="0,0,0,0")");
    re->InsertContent(u"<RichEditContent><para><text>ab</text><testole id=\"o\" layout=\"LAYOUT:oletest\"/></para></RichEditContent>", 0);
    host->UpdateWindow();
    auto* ole = dynamic_cast<RichEditOleBase*>(re->GetContent(0)->FindChildById(u"o"));
    ASSERT_NE(ole, nullptr);
    RECT rc = ole->GetRect();
    ASSERT_EQ(RectWidth(rc), 20);
    EXPECT_EQ(rc.left, 21);  // after "ab" and the pixel of frame
    // The mask drops the top byte and leaves the colour. The first point shows the background of
    // the object's layout, the second the button inside it.
    EXPECT_EQ(host->GetBackBuffer()->Pixel(rc.left + 1, rc.top + 1) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(host->GetBackBuffer()->Pixel(rc.left + 7, rc.top + 7) & 0xFFFFFF, 0x00FF00u);

    // the windows' clicks stay theirs; the control hears nothing of them
    SWindow* button = ole->GetOleWindow()->FindChildByName(u"btn");
    ASSERT_NE(button, nullptr);
    int commands = 0, controlCommands = 0;
    button->SubscribeEvent(EVT_CMD, [&](EventArgs*) { return ++commands, true; });
    re->SubscribeEvent(EVT_CMD, [&](EventArgs*) { return ++controlCommands, true; });
    // The click is given in the control's coordinates and has to be passed on to the button in the
    // object's own window tree. It raises the button's command once and none on the control.
    Click(POINT{rc.left + 7, rc.top + 7});
    EXPECT_EQ(commands, 1);
    EXPECT_EQ(controlCommands, 0);
    RichToolTipInfo tip;
    EXPECT_TRUE(ole->OnUpdateToolTip(1, 1, tip));
    EXPECT_EQ(U(tip.text), "the object");

    // a redraw inside the tree redraws the object; animated content waits for the frame tick
    int paints = host->GetPaintCount();
    button->Invalidate();
    host->UpdateWindow();
    EXPECT_EQ(host->GetPaintCount(), paints + 1);
    ole->GetOleWindow()->SetBatchedRedraw(true);
    paints = host->GetPaintCount();
    button->Invalidate();
    host->UpdateWindow();
    EXPECT_EQ(host->GetPaintCount(), paints);

    // frame ticks through the one relay
    OleTimerHandler& relay = OleTimerHandler::GetInstance();
    const std::size_t before = relay.HandlerCount();
    // Registering the same handler twice adds it once, so the single unregister below is enough to
    // remove it.
    ole->GetOleWindow()->RegisterTimelineHandler(button);
    ole->GetOleWindow()->RegisterTimelineHandler(button);
    EXPECT_EQ(relay.HandlerCount(), before + 1);
    EXPECT_TRUE(relay.IsRegistered());
    ole->GetOleWindow()->UnregisterTimelineHandler(button);
    EXPECT_EQ(relay.HandlerCount(), before);
    // The relay stays registered for ticks only as long as it has a handler, so it lets go when
    // the last one leaves.
    EXPECT_FALSE(relay.IsRegistered());
}

TEST_F(ImRichEditTest, ARunRewrittenInPlaceMovesWhatFollows) {
    SImRichEdit* re = Make(R"(readOnly="1")");
    re->InsertContent(u"<RichEditContent id=\"m\"><para><text id=\"a\">one</text><text id=\"b\">two</text></para></RichEditContent>", 0);
    re->InsertContent(Block("n", "next"), 1);
    RichEditContent* block = re->GetContent(0);
    auto* b = dynamic_cast<RichEditText*>(block->FindChildById(u"b"));
    const int before = re->GetTextLength();
    // SetText replaces the run's text but leaves the moving of what follows to the caller. The
    // order is: measure the change in length, shift the objects in this block, shift the later
    // blocks, then lay out again.
    b->SetText(u"twelve");
    const int delta = re->GetTextLength() - before;
    block->OffsetCharRangeFrom(b->GetCharStart(), delta);
    // "twelve" is three characters longer than "two", so the second block moves from 7 to 10.
    // Without this step its range would point into the first block's text.
    re->OffsetContentsAfter(0, delta);
    re->RelayoutContents(0, re->GetContentCount());
    EXPECT_EQ(Text(re), "onetwelve\rnext\r");
    EXPECT_EQ(block->FindChildById(u"a")->GetCharEnd(), 3);  // before the change: untouched
    EXPECT_EQ(b->GetCharStart(), 3);
    EXPECT_EQ(b->GetCharEnd(), 9);
    EXPECT_EQ(re->GetContent(1)->GetCharStart(), 10);
    EXPECT_TRUE(re->IsReadOnly());
    // The text height may have changed, so the scroll position is marked to be brought in line
    // later instead of within these calls.
    EXPECT_TRUE(re->IsScrollResyncPending());
}

TEST_F(ImRichEditTest, ScrollingToABlockMovesTheThumbAndTheSelectionHasItsScreenRectangle) {
    SImRichEdit* re = Make(R"(readOnly="1" inset="0,0,0,0")", 300, 100);
    std::string lines;
    for (int i = 0; i < 30; ++i) lines += "line\n";
    re->InsertContent(Block("first", "top"), static_cast<UINT>(-1));
    re->InsertContent(Block("many", lines.c_str()), static_cast<UINT>(-1));
    re->InsertContent(Block("last", "bottom"), static_cast<UINT>(-1));
    re->OnScroll(true, SB_TOP, 0);
    EXPECT_TRUE(re->IsThumbAtTop());
    re->ScrollToContent(u"last");
    EXPECT_GT(re->GetTextServices()->GetScrollPos(), 0);
    EXPECT_FALSE(re->IsThumbAtTop());
    // The last block is one line at the end of the document and can't be scrolled to the top of
    // the view. The check therefore only asks that the view begins past the first block.
    EXPECT_GE(re->GetFirstVisibleCp(), re->GetContent(1)->GetCharStart());
    re->ScrollToContent(u"first");
    EXPECT_TRUE(re->IsThumbAtTop());
    EXPECT_EQ(re->GetFirstVisibleCp(), 0);

    re->SendMessage(EM_SETSEL, 1, 3);  // "op" of "top"
    RECT rc;
    ASSERT_TRUE(re->GetSelectionScreenRect(&rc));
    // Two characters of 10 px on one line of 16 px.
    EXPECT_EQ(RectWidth(rc), 20);
    EXPECT_EQ(RectHeight(rc), 16);
}

TEST_F(ImRichEditTest, ARunLongerThanTheLimitIsCut) {
    // The limit holds for the text as a whole: the first run is cut from eight characters to five,
    // and nothing of the second goes in. The block's end follows the text that was really
    // inserted, not the length given in the XML.
    SImRichEdit* re = Make(R"(maxBuf="5")");
    re->InsertContent(u"<RichEditContent><text>abcdefgh</text><text>ij</text></RichEditContent>", 0);
    EXPECT_EQ(Text(re), "abcde");
    EXPECT_EQ(re->GetContent(0)->GetCharEnd(), 5);
}

}  // namespace
}  // namespace SOUI
