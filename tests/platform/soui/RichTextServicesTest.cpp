// The rich edit's text services against a recording host: editing, undo and redo with embedded objects,
// the text limit, read-only, formats, lines and points after wrapping (exact with the fixed metrics),
// scrolling, notifications, links, the input method, the clipboard and drops. The tables whose answers do
// not depend on metrics run against the pango layout too.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "platform/soui/richedit/RichTextServices.h"
#include "platform/soui/richedit/UrlDetect.h"
#include "tests/support/Text.h"

namespace SOUI {
namespace {

// The control's side, recorded: invalidations, caret, scroll information, notifications, the clipboard.
class RecordingTextHost : public IRichTextHost {
public:
    // At the fixed metrics of 10 by 16 pixels a character, these 200 by 100 pixels hold 20 columns
    // and six full lines. The exact tests count on both numbers, and one that needs another size
    // sets client and then calls OnExtentChanged.
    RECT client = MakeRect(0, 0, 200, 100);
    RECT inset;
    bool focus = false;
    struct Scroll {
        int min = 0, max = 0, page = 0, pos = 0;
    } scroll;
    int scrollReports = 0;
    std::vector<UINT> notices;
    std::vector<ENLINK> links;
    // The answer given to EN_LINK. True tells the text services that the receiver dealt with the
    // mouse message, so a press on a link then leaves the caret where it was.
    bool takeLinks = false;
    SIZE caretSize;
    POINT caretPos;
    bool caretShown = false;
    int invalidations = 0;
    ClipboardData clipboard;
    // reads answered only when the test says (Answer)
    bool holdReads = false;
    // Clipboard requests still waiting for their data. They stay here while holdReads is set,
    // which lets a test destroy the text services between asking and answering.
    std::vector<std::function<void(const ClipboardData&)>> reads;
    SStringW cursor;

    int Count(UINT code) const { return static_cast<int>(std::count(notices.begin(), notices.end(), code)); }
    void Answer() {
        // The list is moved out before the loop, so a request made from inside an answer lands in
        // the emptied member and cannot disturb the iteration. It also means a request is answered
        // once.
        auto pending = std::move(reads);
        for (auto& r : pending) r(clipboard);
    }

    RECT TxGetClientRect() override { return client; }
    RECT TxGetViewInset() override { return inset; }
    void TxInvalidateRect(const RECT&) override { ++invalidations; }
    void TxCreateCaret(int width, int height) override { caretSize = SIZE{width, height}; }
    void TxSetCaretPos(int x, int y) override { caretPos = POINT{x, y}; }
    void TxShowCaret(bool show) override { caretShown = show; }
    bool TxHasFocus() override { return focus; }
    void TxSetScrollInfo(int min, int max, int page, int pos) override {
        scroll = Scroll{min, max, page, pos};
        ++scrollReports;
    }
    bool TxNotify(UINT code, void* data) override {
        notices.push_back(code);
        if (code == EN_LINK) {
            // Copied by value, because data is a pointer lent for the length of the call and the
            // tests read the record long after it.
            links.push_back(*static_cast<ENLINK*>(data));
            return takeLinks;
        }
        return false;
    }
    void TxSetCursor(const SStringW& name) override { cursor = name; }
    // The large, unequal offsets make a screen point impossible to confuse with a client point:
    // (80, 4) becomes (1080, 504).
    POINT TxClientToScreen(POINT pt) override { return POINT{pt.x + 1000, pt.y + 500}; }
    void TxSetClipboard(const ClipboardData& data) override { clipboard = data; }
    void TxRequestClipboard(std::function<void(const ClipboardData&)> done) override {
        reads.push_back(std::move(done));
        // Without holdReads the answer comes before this call returns, so a test can compare the
        // text directly after Paste.
        if (!holdReads) Answer();
    }
    bool TxClipboardHasData() override { return !clipboard.IsEmpty(); }
};

// An embedded object that counts what the text services do with it.
struct ObjectLog {
    // The count starts at 1 for the reference the creating test holds. A successful InsertObject
    // makes it 2, and the object goes when both sides have released.
    int refs = 1, closes = 0, draws = 0;
    RECT lastDraw;
    // Set and cleared through SetSite, so null after an insertion shows that the text services
    // have detached the object.
    IRichObjectSite* site = nullptr;
};

// The object writes its counts into a log outside itself, since it deletes itself on the last
// Release and the tests look at the counts afterwards. The log must therefore outlive the object,
// including references still held by the text services or their undo history.
class CountingObject : public IRichObject {
public:
    CountingObject(ObjectLog& log, SIZE extent, SStringW type = u"picture") : m_log(log), m_extent(extent), m_type(type) {}
    long AddRef() override { return ++m_log.refs; }
    long Release() override {
        // The result is kept in a local because m_log is a member and may not be read once delete
        // this has run.
        long left = --m_log.refs;
        if (left == 0) delete this;
        return left;
    }
    SIZE GetExtent() override { return m_extent; }
    void Draw(SRenderTarget* rt, const RECT& rc) override {
        ++m_log.draws;
        m_log.lastDraw = rc;
        // A plain opaque colour, so that a single pixel inside the rectangle proves the drawing
        // reached the target: it reads back as 0xFF008000.
        rt->FillRect(rc, RGBA(0, 128, 0));
    }
    SStringW GetObjectType() override { return m_type; }
    void SetSite(IRichObjectSite* site) override { m_log.site = site; }
    void Close() override { ++m_log.closes; }
    void Resize(SIZE extent) {
        m_extent = extent;
        // Before insertion there is no site and the new extent is just stored. Afterwards the site
        // must be told, or the lines would keep the height computed from the old extent.
        if (m_log.site) m_log.site->OnObjectViewChange(this);
    }

private:
    ObjectLog& m_log;
    SIZE m_extent;
    SStringW m_type;
};

// A host callback that refuses an object type and answers offered data as told.
class ScriptedCallback : public IRichEditCallback {
public:
    SStringW refusedType = u"foreign";
    // Given when data is really being inserted. A mere query is answered with Acceptable whatever
    // stands here.
    DataAccept answer = DataAccept::InsertAsText;
    std::vector<std::pair<UINT, bool>> offers;  // operation, really
    ClipboardData lastOffer;
    // False declines to supply data, which leaves the text services to put the plain text on the
    // clipboard themselves.
    bool supplyCopy = false;
    std::vector<UINT> copies;

    bool QueryInsertObject(IRichObject* object) override { return object->GetObjectType() != refusedType; }
    DataAccept QueryAcceptData(const ClipboardData& data, UINT operation, bool really) override {
        // Queries and real offers are both recorded, the flag telling them apart, so a test that
        // expects one entry also proves that no extra query was made.
        offers.emplace_back(operation, really);
        lastOffer = data;
        return really ? answer : DataAccept::Acceptable;
    }
    bool GetClipboardData(const CHARRANGE& range, UINT operation, ClipboardData& out) override {
        // Recorded before the decision, so a declined request is in the list as well: a declined
        // copy followed by a supplied cut gives RECO_COPY, RECO_CUT.
        copies.push_back(operation);
        if (!supplyCopy) return false;
        out.text = u"from the callback";
        // The range is written into the content so that a test can read back which characters were
        // asked for, for example "1,6".
        out.richContent = FormatW(u"<RichEditContent range=\"%d,%d\"/>", range.cpMin, range.cpMax);
        return true;
    }
};

using EngineFactory = std::function<std::unique_ptr<IRichLayoutEngine>()>;

// One layout for the parameterized tests. The name becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct Engine {
    const char* name;
    // A factory rather than an engine, because the text services take ownership of the one they
    // are given and most tests build several fixtures.
    EngineFactory make;
};

const Engine kFixed{"fixed", [] { return CreateFixedMetricLayout(); }};
const Engine kPango{"pango", [] { return CreatePangoRichLayout(); }};

// Text services over the recording host, multi-line with Enter, of 200 x 100 pixels.
class ServicesFixture {
public:
    // The members are built in the order host, callback, services and destroyed in reverse. The
    // services keep pointers to the other two, so that order must stay: they may still close
    // objects or call the host while they go.
    explicit ServicesFixture(const EngineFactory& engine = kFixed.make) : s(&host, engine()) {
        s.SetStyle(ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL);
        s.SetCallback(&callback);
        // The services are told to take up the host's rectangle before the test puts text in, so
        // the first layout already wraps at the 200 pixels.
        s.OnExtentChanged();
    }
    // The raw document: a paragraph mark is one "\r" and an object one U+FFFC, so an index into
    // this string is a character position. GetText differs, as it writes the mark as "\r\n".
    SStringW Text() const { return s.GetTextRange(0, -1); }
    void Type(const char16_t* text) {
        // One OnChar for each UTF-16 unit, as separate keystrokes. A character of two units would
        // arrive in halves, so such text has to go in through ReplaceSel.
        for (const char16_t* c = text; *c; ++c) s.OnChar(SStringW(*c, 1));
    }
    void Key(UINT vk, UINT flags = 0) { s.OnKeyDown(vk, flags); }

    RecordingTextHost host;
    ScriptedCallback callback;
    RichTextServices s;
};

// Both ends in one string, so that a failed comparison prints the whole selection. It does not
// tell which end is the caret.
std::string Sel(const RichTextServices& s) {
    CHARRANGE r = s.GetSel();
    return std::to_string(r.cpMin) + "-" + std::to_string(r.cpMax);
}

// --- tables that hold for every layout

class RichTextAnyLayoutTest : public ::testing::TestWithParam<Engine> {};

INSTANTIATE_TEST_SUITE_P(Layouts, RichTextAnyLayoutTest, ::testing::Values(kFixed, kPango),
                         [](const auto& info) { return std::string(info.param.name); });

// Every case runs its actions on new text services, compares the text, undoes one step and
// compares again. The text after that single undo shows where the history drew the border between
// steps.
TEST_P(RichTextAnyLayoutTest, UndoAndRedoStepThroughTypingReplacementsAndDeletions) {
    struct Case {
        const char* name;
        std::function<void(ServicesFixture&)> act;
        const char16_t* text;       // after the actions
        const char16_t* afterUndo;  // after one undo
    };
    const Case cases[] = {
        {"typed characters make one step", [](ServicesFixture& f) { f.Type(u"abc"); }, u"abc", u""},
        {"a caret move ends the typing step",
         [](ServicesFixture& f) {
             f.Type(u"ab");
             // The move closes the first typing step. The "x" then starts a new one, so one undo
             // turns "axb" into "ab" and not into the empty text.
             f.Key(VK_LEFT);
             f.Type(u"x");
         },
         u"axb", u"ab"},
        {"backspaces join one step",
         [](ServicesFixture& f) {
             f.s.ReplaceSel(u"hello");
             // The inserted "hello" is a step of its own. The two deletions after it merge, hence
             // one undo goes from "hel" straight back to "hello".
             f.Key(VK_BACK);
             f.Key(VK_BACK);
         },
         u"hel", u"hello"},
        {"forward deletes join one step",
         [](ServicesFixture& f) {
             f.s.ReplaceSel(u"hello");
             // With the caret at 1 the two deletions take "e" and then the first "l", both at
             // position 1, which leaves "hlo".
             f.s.SetSel(1, 1);
             f.Key(VK_DELETE);
             f.Key(VK_DELETE);
         },
         u"hlo", u"hello"},
        {"a replacement is a step of its own",
         [](ServicesFixture& f) {
             f.Type(u"ab");
             f.s.ReplaceSel(u"CD");
         },
         u"abCD", u"ab"},
        {"typing over a selection is one step",
         [](ServicesFixture& f) {
             f.s.ReplaceSel(u"one two");
             f.s.SetSel(0, 3);
             // The removal of "one" and the insertion of "1" belong together. Were they two steps,
             // one undo would show " two".
             f.Type(u"1");
         },
         u"1 two", u"one two"},
        {"Enter types a paragraph mark", [](ServicesFixture& f) { f.Type(u"a"); f.Key(VK_RETURN); f.Type(u"b"); }, u"a\rb", u""},
        {"a replacement without undo leaves nothing to undo",
         [](ServicesFixture& f) {
             f.Type(u"ab");
             // The second argument switches undo off for this edit. The case expects the earlier
             // typing to be beyond undo as well: Ctrl+Z leaves "abc" unchanged instead of taking
             // "ab" away.
             f.s.ReplaceSel(u"c", false);
         },
         u"abc", u"abc"},
        {"Ctrl+Backspace deletes a word", [](ServicesFixture& f) { f.s.ReplaceSel(u"one two"); f.Key(VK_BACK, MK_CONTROL); }, u"one ", u"one two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServicesFixture f(GetParam().make);
        c.act(f);
        EXPECT_EQ(U(f.Text()), U(c.text));
        f.Key('Z', MK_CONTROL);
        EXPECT_EQ(U(f.Text()), U(c.afterUndo));
        // The edit without undo leaves nothing to undo and so nothing to redo. Where a redo
        // exists, it must lead back to exactly the text the actions produced.
        if (f.s.CanRedo()) {
            f.Key('Y', MK_CONTROL);
            EXPECT_EQ(U(f.Text()), U(c.text));
        }
    }
}

// The object is followed through insertion, deletion, undo and redo while the log counts
// references and closings. Deleting it from the text must not close it, since an undo still needs
// it; closing comes when the history lets go.
TEST_P(RichTextAnyLayoutTest, UndoBringsADeletedObjectBackAtItsPlaceAndEmptyingTheHistoryReleasesItOnce) {
    ObjectLog log;
    auto* object = new CountingObject(log, SIZE{30, 20});
    {
        ServicesFixture f(GetParam().make);
        f.s.ReplaceSel(u"abcd");
        f.s.SetSel(2, 2);
        ASSERT_TRUE(f.s.InsertObject(object, REO_BELOWBASELINE));
        // One reference is the test's and one belongs to the text services.
        EXPECT_EQ(log.refs, 2);
        EXPECT_EQ(U(f.Text()), U(u"ab\uFFFCcd"));
        EXPECT_EQ(f.s.GetObjectAt(2), object);

        // one character for selection and deletion
        f.s.SetSel(1, 4);
        // The selection from 1 to 4 covers "b", the object and "c", so one key takes all three and
        // leaves "ad".
        f.Key(VK_DELETE);
        EXPECT_EQ(U(f.Text()), "ad");
        EXPECT_EQ(f.s.GetObjectCount(), 0);
        EXPECT_EQ(log.closes, 0);  // the undo history holds it

        f.Key('Z', MK_CONTROL);
        EXPECT_EQ(U(f.Text()), U(u"ab\uFFFCcd"));
        RichObjectInfo info;
        ASSERT_TRUE(f.s.GetObject(0, info));
        EXPECT_EQ(info.object, object);
        EXPECT_EQ(info.cp, 2);
        EXPECT_EQ(info.flags, REO_BELOWBASELINE);
        // Undo restores the selection the deletion started from along with the text.
        EXPECT_EQ(Sel(f.s), "1-4");

        f.Key('Y', MK_CONTROL);
        EXPECT_EQ(U(f.Text()), "ad");
        // The redo took the object out of the text again, so the history is its last holder.
        // Emptying it has to close the object, clear its site and drop the reference, each of
        // which is checked below.
        f.s.EmptyUndoBuffer();
        EXPECT_EQ(log.closes, 1);
        EXPECT_EQ(log.refs, 1);  // the test's own
        EXPECT_EQ(log.site, nullptr);
        EXPECT_FALSE(f.s.CanUndo());
    }
    EXPECT_EQ(log.closes, 1);  // not again when the text services go
    // The test's own reference is the last one, so this call deletes the object. Its log is still
    // in scope.
    object->Release();
}

TEST_P(RichTextAnyLayoutTest, ObjectsAreEnumeratedInTextOrderAndAForeignTypeIsRefused) {
    ObjectLog a, b, foreign;  // before the services, which close and release the objects when they go
    ServicesFixture f(GetParam().make);
    f.s.ReplaceSel(u"0123456789");
    f.s.SetSel(5, 5);
    auto* first = new CountingObject(a, SIZE{10, 10});
    ASSERT_TRUE(f.s.InsertObject(first));
    first->Release();  // the text services hold the only reference now
    auto* second = new CountingObject(b, SIZE{10, 10});
    // Flags 0 and position 2, in front of the object at 5, which moves to 6. The later insertion
    // thus comes first in the text, and that is what the enumeration is compared with.
    ASSERT_TRUE(f.s.InsertObject(second, 0, 2));
    second->Release();
    auto* refused = new CountingObject(foreign, SIZE{10, 10}, u"foreign");
    EXPECT_FALSE(f.s.InsertObject(refused, 0, 0));
    // The refusal left the services without a reference, so this release destroys the object.
    refused->Release();
    ASSERT_EQ(f.s.GetObjectCount(), 2);
    RichObjectInfo at0, at1;
    f.s.GetObject(0, at0);
    f.s.GetObject(1, at1);
    EXPECT_EQ(at0.cp, 2);
    EXPECT_EQ(at0.object, second);
    EXPECT_EQ(at1.cp, 6);
    EXPECT_EQ(U(f.Text()), U(u"01\uFFFC234\uFFFC56789"));
    // a typed object character is not an object
    f.s.SetSel(0, 0);
    // The inserted U+FFFC is stored as U+FFFD. That keeps U+FFFC in the text reserved for real
    // objects, so a stray one cannot be taken for an object that has no record.
    f.s.ReplaceSel(u"\uFFFC");
    EXPECT_EQ(f.s.GetObjectCount(), 2);
    EXPECT_EQ(U(f.s.GetTextRange(0, 1)), U(u"\uFFFD"));
}

// The limit is 5 units throughout the table. It counts what is in the text after the selection has
// been taken out, and what comes in is cut at the end rather than refused whole.
TEST_P(RichTextAnyLayoutTest, TheTextLimitCutsWhatComesIn) {
    struct Case {
        const char* name;
        std::function<void(ServicesFixture&)> act;
        const char16_t* text;
    };
    const Case cases[] = {
        {"a replacement is cut to the room left", [](ServicesFixture& f) { f.s.ReplaceSel(u"abcdefgh"); }, u"abcde"},
        {"typing beyond the limit is refused", [](ServicesFixture& f) { f.Type(u"abcdefg"); }, u"abcde"},
        {"a replaced selection makes room",
         [](ServicesFixture& f) {
             f.s.ReplaceSel(u"abcde");
             f.s.SetSel(1, 3);
             // Five characters less the two selected leave three, so there is room for two: "XY"
             // goes in and "ZW" is cut.
             f.s.ReplaceSel(u"XYZW");
         },
         u"aXYde"},
        {"a pasted text is cut",
         [](ServicesFixture& f) {
             f.s.ReplaceSel(u"ab");
             // Two of the five places are taken, so the paste delivers "123".
             f.host.clipboard.text = u"123456";
             f.s.Paste();
         },
         u"ab123"},
        {"half a surrogate pair is not taken",
         [](ServicesFixture& f) {
             f.s.ReplaceSel(u"abcd");
             // One place is left and the emoji needs two units. Taking the first alone would leave
             // an unpaired surrogate, so nothing goes in.
             f.s.ReplaceSel(u"\U0001F600");
         },
         u"abcd"},
        {"a line break of two characters counts one", [](ServicesFixture& f) { f.s.ReplaceSel(u"ab\r\ncdef"); }, u"ab\rcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServicesFixture f(GetParam().make);
        // Set before the actions, since the limit is tested on what comes in and not on text
        // already there.
        f.s.SetLimitText(5);
        c.act(f);
        EXPECT_EQ(U(f.Text()), U(c.text));
    }
    // an object needs room too
    ServicesFixture f(GetParam().make);
    f.s.SetLimitText(2);
    f.s.ReplaceSel(u"ab");
    ObjectLog log;
    auto* object = new CountingObject(log, SIZE{10, 10});
    // An object takes up one character, and two of two are used already.
    EXPECT_FALSE(f.s.InsertObject(object));
    // Still the test's reference alone: a refused object must not be retained, or it would leak.
    EXPECT_EQ(log.refs, 1);
    object->Release();
}

// The ways in for the user are tried one after the other with the whole text selected, so that a
// single one let through would change "fixed". The same operations called by the program must then
// work.
TEST_P(RichTextAnyLayoutTest, ReadOnlyRefusesTheUserButNotTheProgram) {
    ServicesFixture f(GetParam().make);
    f.s.ReplaceSel(u"fixed");
    f.s.SetReadOnly(true);
    f.s.SetSel(0, 5);
    f.Type(u"x");
    f.Key(VK_BACK);
    f.Key(VK_DELETE);
    f.Key(VK_RETURN);
    f.Key('X', MK_CONTROL);
    f.host.clipboard.text = u"pasted";
    f.Key('V', MK_CONTROL);
    f.s.OnPreedit(u"zhong", 5);
    EXPECT_EQ(U(f.Text()), "fixed");
    // Read-only control takes no composition either, since its commit could not be inserted.
    EXPECT_TRUE(f.s.GetPreedit().IsEmpty());
    // reading, moving and copying still work
    f.Key('C', MK_CONTROL);
    EXPECT_EQ(U(f.host.clipboard.text), "fixed");
    f.Key(VK_HOME);
    f.Key(VK_RIGHT, MK_SHIFT);
    EXPECT_EQ(Sel(f.s), "0-1");
    // and the program writes
    f.s.ReplaceSel(u"F");
    // A start of -1 drops the selection at the caret and does not mean the end of the text. The
    // caret stands behind the new "F", so the object goes to position 1.
    f.s.SetSel(-1, -1);
    ObjectLog log;
    auto* object = new CountingObject(log, SIZE{10, 10});
    EXPECT_TRUE(f.s.InsertObject(object));
    object->Release();
    EXPECT_EQ(U(f.Text()), U(u"F\uFFFCixed"));
    // the callback still hears of a paste (it decides what a read-only control does with it)
    EXPECT_EQ(f.callback.offers.size(), 1u);
}

// The table counts EN_CHANGE for whole operations: a replacement that brings several paragraphs
// still raises one, an undo with a redo raises two, and moves, selections and formats raise none.
TEST_P(RichTextAnyLayoutTest, EachEditRaisesOneChangeNotice) {
    struct Case {
        const char* name;
        std::function<void(ServicesFixture&)> act;
        int notices;
    };
    const Case cases[] = {
        {"a typed character", [](ServicesFixture& f) { f.Type(u"x"); }, 1},
        {"a replacement", [](ServicesFixture& f) { f.s.ReplaceSel(u"many characters\rand a paragraph"); }, 1},
        {"setting the text", [](ServicesFixture& f) { f.s.SetText(u"new"); }, 1},
        {"an undo and a redo", [](ServicesFixture& f) { f.s.Undo(); f.s.Redo(); }, 2},
        {"a cut", [](ServicesFixture& f) { f.s.SetSel(0, 2); f.s.Cut(); }, 1},
        {"a paste", [](ServicesFixture& f) { f.host.clipboard.text = u"p\nq"; f.s.Paste(); }, 1},
        {"a drop", [](ServicesFixture& f) { f.s.SetDragDrop(true); ClipboardData d; d.text = u"dropped"; f.s.Drop(d, POINT{5, 5}); }, 1},
        {"an object", [](ServicesFixture& f) { ObjectLog l; auto* o = new CountingObject(l, SIZE{5, 5}); f.s.InsertObject(o); o->Release(); f.s.SetText(u""); }, 2},
        {"moves and selections", [](ServicesFixture& f) { f.Key(VK_HOME); f.Key(VK_END, MK_SHIFT); f.s.SetSel(0, -1); }, 0},
        {"a format", [](ServicesFixture& f) { CHARFORMATW cf; cf.dwMask = CFM_BOLD; cf.dwEffects = CFE_BOLD; f.s.SetSel(0, 2); f.s.SetCharFormat(SCF_SELECTION, cf); }, 0},
        {"a deletion at the end", [](ServicesFixture& f) { f.s.SetSel(-1, -1); f.Key(VK_END, MK_CONTROL); f.Key(VK_DELETE); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServicesFixture f(GetParam().make);
        f.s.ReplaceSel(u"seed");
        // The mask is set after the seed text went in, and the list is cleared as well, so the
        // count covers the case's own actions.
        f.s.SetEventMask(ENM_CHANGE);
        f.host.notices.clear();
        c.act(f);
        EXPECT_EQ(f.host.Count(EN_CHANGE), c.notices);
    }
    // nothing without the mask
    ServicesFixture quiet(GetParam().make);
    // The fixture sets no event mask, so these three edits must stay silent.
    quiet.Type(u"abc");
    EXPECT_EQ(quiet.host.Count(EN_CHANGE), 0);
}

TEST_P(RichTextAnyLayoutTest, LinksAreDetectedAndTheirMouseMessagesNoticedWithTheirRange) {
    ServicesFixture f(GetParam().make);
    f.s.SetEventMask(ENM_LINK);
    // Detection is switched on before the text arrives, and the address is then found as part of
    // the insertion.
    f.s.TxSendMessage(EM_AUTOURLDETECT, 1, 0);
    f.s.ReplaceSel(u"go to www.example.com now");  // the link is [6, 21)
    f.s.SetSel(0, 0);
    POINT a = f.s.PosFromChar(8);
    // Aiming at the first half matters for the press: the caret goes to the nearer side of the
    // character, here to 8 and not 9.
    POINT over{a.x + 2, a.y + 3};  // in the first half of "w"
    f.s.OnMouseMove(over, 0);
    f.s.OnLButtonDown(over, MK_LBUTTON);
    f.s.OnLButtonUp(over, 0);
    // One notice for each of the move, the press and the release, in the order they were sent.
    ASSERT_EQ(f.host.links.size(), 3u);
    EXPECT_EQ(f.host.links[0].msg, WM_MOUSEMOVE);
    EXPECT_EQ(f.host.links[1].msg, WM_LBUTTONDOWN);
    EXPECT_EQ(f.host.links[2].msg, WM_LBUTTONUP);
    EXPECT_EQ(f.host.links[2].chrg.cpMin, 6);
    EXPECT_EQ(f.host.links[2].chrg.cpMax, 21);
    // The notice carries the mouse position packed as in a window message, with x in the low word.
    EXPECT_EQ(LowWord(f.host.links[2].lParam), over.x);
    EXPECT_EQ(U(f.host.cursor), "hand");
    EXPECT_EQ(Sel(f.s), "8-8");  // not handled: the caret went there
    // a receiver that handles the click keeps the caret where it was
    f.host.takeLinks = true;
    f.s.SetSel(0, 0);
    f.s.OnLButtonDown(over, MK_LBUTTON);
    // Had the press gone on to the editing code, the selection would be "8-8" as above.
    EXPECT_EQ(Sel(f.s), "0-0");
    // outside the link nothing is noticed
    f.host.links.clear();
    POINT plain = f.s.PosFromChar(1);
    f.s.OnMouseMove(POINT{plain.x + 2, plain.y + 3}, 0);
    EXPECT_TRUE(f.host.links.empty());
    EXPECT_EQ(U(f.host.cursor), "ibeam");
    // typing inside the address makes it longer
    f.host.takeLinks = false;
    f.s.SetSel(10, 10);
    f.Type(u"x");
    f.host.links.clear();
    // Character 21 was the blank behind the address before the typing and is its last letter now,
    // so a link notice here proves that the range was computed again.
    POINT end = f.s.PosFromChar(21);
    f.s.OnMouseMove(POINT{end.x + 2, end.y + 3}, 0);
    ASSERT_EQ(f.host.links.size(), 1u);
    EXPECT_EQ(f.host.links[0].chrg.cpMax, 22);
}

// The composition is kept beside the document: the text stays the same until OnChar brings the
// committed string. The tests end a composition as an input method does, with an empty preedit and
// then the commit.
TEST_P(RichTextAnyLayoutTest, TheCompositionStaysOutOfTheDocumentAndItsCommitIsOneUndoStep) {
    ServicesFixture f(GetParam().make);
    f.s.OnSetFocus();
    f.Type(u"ab");
    f.s.OnPreedit(u"zhong", 3);
    EXPECT_EQ(U(f.Text()), "ab");
    EXPECT_EQ(U(f.s.GetPreedit()), "zhong");
    // keys belong to the input method meanwhile
    EXPECT_TRUE(f.s.OnKeyDown(VK_LEFT, 0));
    EXPECT_EQ(Sel(f.s), "2-2");
    f.s.OnPreedit(u"", 0);
    f.s.OnChar(u"中");
    EXPECT_EQ(U(f.Text()), "ab中");
    f.s.Undo();
    EXPECT_EQ(U(f.Text()), "ab");  // the commit alone
    // over a selection: the composition does not touch it, the commit replaces it in one step
    f.s.SetSel(0, 2);
    f.s.OnPreedit(u"x", 1);
    EXPECT_EQ(U(f.Text()), "ab");
    f.s.OnChar(u"文");
    EXPECT_EQ(U(f.Text()), "文");
    f.s.Undo();
    EXPECT_EQ(U(f.Text()), "ab");
    // Undoing the commit brings back the replaced text and its selection.
    EXPECT_EQ(Sel(f.s), "0-2");
}

// One set of data goes in either by paste or by drop, and the callback's answer decides the rest.
// InsertAsText lets the services insert the text; with Handled or Refused they insert nothing.
TEST_P(RichTextAnyLayoutTest, PastesAndDropsAreOfferedToTheCallbackFirst) {
    struct Case {
        const char* name;
        DataAccept answer;
        bool drop;
        const char16_t* text;
    };
    const Case cases[] = {
        {"a paste taken as text", DataAccept::InsertAsText, false, u"[offered]"},
        {"a paste the callback handled", DataAccept::Handled, false, u"[]"},
        {"a paste refused", DataAccept::Refused, false, u"[]"},
        {"a drop taken as text", DataAccept::InsertAsText, true, u"[offered]"},
        {"a drop the callback handled", DataAccept::Handled, true, u"[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServicesFixture f(GetParam().make);
        f.s.SetDragDrop(true);
        f.s.SetEventMask(ENM_DRAGDROPDONE);
        f.s.ReplaceSel(u"[]");
        // The caret is put between the brackets for the pastes. The drops aim at the same place by
        // its point, so both ways give "[offered]".
        f.s.SetSel(1, 1);
        f.callback.answer = c.answer;
        ClipboardData data;
        data.text = u"offered";
        data.files = {u"/tmp/a.txt"};
        data.richContent = u"<RichEditContent/>";
        if (c.drop) {
            f.s.Drop(data, f.s.PosFromChar(1));
        } else {
            f.host.clipboard = data;
            f.s.Paste();
        }
        EXPECT_EQ(U(f.Text()), U(c.text));
        // Exactly one entry, so the services offer the data for real without asking beforehand
        // whether it would do.
        ASSERT_EQ(f.callback.offers.size(), 1u);
        EXPECT_EQ(f.callback.offers[0].first, c.drop ? RECO_DROP : RECO_PASTE);
        EXPECT_TRUE(f.callback.offers[0].second);
        EXPECT_EQ(f.callback.lastOffer.files, data.files);  // one record with everything offered
        EXPECT_EQ(U(f.callback.lastOffer.richContent), "<RichEditContent/>");
        EXPECT_EQ(f.host.Count(EN_DRAGDROPDONE), c.drop ? 1 : 0);
    }
}

// The clipboard answers later, possibly after the control is gone. The pending request must notice
// that and do nothing, instead of reaching into destroyed text services.
TEST_P(RichTextAnyLayoutTest, APasteArrivingAfterTheTextServicesWentIsDropped) {
    ScriptedCallback callback;
    RecordingTextHost host;
    // Must be set before Paste, otherwise the host answers at once and nothing is left pending.
    host.holdReads = true;
    host.clipboard.text = u"late";
    {
        RichTextServices s(&host, GetParam().make());
        s.SetCallback(&callback);
        s.Paste();
    }
    host.Answer();
    // The callback outlives the services here, so it would have recorded an offer had the late
    // answer still been used.
    EXPECT_TRUE(callback.offers.empty());
}

TEST_P(RichTextAnyLayoutTest, CopyAndCutAskTheCallbackOrPutThePlainText) {
    ObjectLog log;  // before the services, which close and release the object when they go
    ServicesFixture f(GetParam().make);
    f.s.ReplaceSel(u"one\rtwo");
    f.s.SetSel(3, 3);
    auto* object = new CountingObject(log, SIZE{8, 8});
    f.s.InsertObject(object);
    object->Release();
    // With the object at 3 the text is "one", object, mark, "two". The range from 1 to 6 holds
    // "ne", the object, the mark and "t".
    f.s.SetSel(1, 6);
    f.s.Copy();
    EXPECT_EQ(U(f.host.clipboard.text), "ne\nt");  // paragraph marks as line feeds, no object character
    f.callback.supplyCopy = true;
    f.s.Cut();
    EXPECT_EQ(U(f.host.clipboard.richContent), "<RichEditContent range=\"1,6\"/>");
    EXPECT_EQ(f.callback.copies, (std::vector<UINT>{RECO_COPY, RECO_CUT}));
    // The cut removed those five characters and left "o" and "wo". It removes them just the same
    // when the callback supplied the data.
    EXPECT_EQ(U(f.Text()), "owo");
    EXPECT_TRUE(f.s.CanPaste());
}

// The table plays a sequence of keys from one starting point and compares both selection and text,
// so a key that moves correctly but also edits would be found.
TEST_P(RichTextAnyLayoutTest, KeysMoveBySelectAndEdit) {
    struct Case {
        const char* name;
        std::vector<std::pair<UINT, UINT>> keys;  // key, flags
        const char* selection;
        const char16_t* text;
    };
    // "one two three" with the caret after "two"
    const Case cases[] = {
        {"Ctrl+Right goes past the next word", {{VK_RIGHT, MK_CONTROL}}, "8-8", u"one two three"},
        {"Ctrl+Left goes to the word's start", {{VK_LEFT, MK_CONTROL}}, "4-4", u"one two three"},
        {"Shift extends from the anchor", {{VK_LEFT, MK_SHIFT}, {VK_LEFT, MK_SHIFT}}, "5-7", u"one two three"},
        {"Ctrl+Shift+Left selects the word", {{VK_LEFT, MK_CONTROL | MK_SHIFT}}, "4-7", u"one two three"},
        {"Left collapses a selection to its start", {{VK_LEFT, MK_SHIFT}, {VK_LEFT, 0}}, "6-6", u"one two three"},
        {"Home and End", {{VK_HOME, 0}}, "0-0", u"one two three"},
        {"Ctrl+End", {{VK_HOME, 0}, {VK_END, MK_CONTROL}}, "13-13", u"one two three"},
        {"Ctrl+A", {{'A', MK_CONTROL}}, "0-13", u"one two three"},
        {"Ctrl+X then Ctrl+V", {{VK_LEFT, MK_CONTROL | MK_SHIFT}, {'X', MK_CONTROL}, {VK_END, 0}, {'V', MK_CONTROL}}, "13-13",
         u"one  threetwo"},
        {"Ctrl+Delete deletes the next word", {{VK_LEFT, MK_CONTROL}, {VK_DELETE, MK_CONTROL}}, "4-4", u"one three"},
        {"Ctrl+Z and Ctrl+Shift+Z", {{VK_BACK, 0}, {'Z', MK_CONTROL}, {'Z', MK_CONTROL | MK_SHIFT}}, "6-6", u"one tw three"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServicesFixture f(GetParam().make);
        f.s.ReplaceSel(u"one two three");
        // Without this a Ctrl+Z in a case could reach back to the insertion of the sample text.
        f.s.EmptyUndoBuffer();
        f.s.SetSel(7, 7);
        for (auto [vk, flags] : c.keys) f.Key(vk, flags);
        EXPECT_EQ(Sel(f.s), c.selection);
        EXPECT_EQ(U(f.Text()), U(c.text));
    }
    // Enter: a paragraph with wantReturn, passed on without it or in a single line
    ServicesFixture f(GetParam().make);
    // The return value tells whether the key was used. This first Enter really inserts a mark,
    // which is why the text at the end begins with "\r".
    EXPECT_TRUE(f.s.OnKeyDown(VK_RETURN, 0));
    f.s.SetStyle(ES_MULTILINE);
    EXPECT_FALSE(f.s.OnKeyDown(VK_RETURN, 0));
    f.s.SetStyle(ES_WANTRETURN);
    EXPECT_FALSE(f.s.OnKeyDown(VK_RETURN, 0));
    f.s.ReplaceSel(u"a\r\nb");  // a single line takes no paragraphs
    // The break becomes a blank in a single line. The mark typed earlier stays, because changing
    // the style does not rewrite the text.
    EXPECT_EQ(U(f.Text()), "\ra b");
}

TEST_P(RichTextAnyLayoutTest, ADoubleClickSelectsAWordAndADragMovesTheSelection) {
    ServicesFixture f(GetParam().make);
    f.s.ReplaceSel(u"alpha beta gamma");
    // The "e" of "beta", which starts at 6. The three pixels added below put the point inside the
    // line and not on its upper edge.
    POINT inBeta = f.s.PosFromChar(7);
    inBeta.y += 3;
    f.s.OnLButtonDblClk(inBeta, MK_LBUTTON);
    EXPECT_EQ(Sel(f.s), "6-11");  // the word with its blank
    // dragging the selection to the start moves it there in one undo step
    f.s.SetDragDrop(true);
    f.s.SetEventMask(ENM_DRAGDROPDONE);
    // The press falls inside the selection, so with drag and drop on it may begin a drag and must
    // leave the selection alone until the mouse moves or the button is released.
    f.s.OnLButtonDown(inBeta, MK_LBUTTON);
    POINT start = f.s.PosFromChar(0);
    start.y += 3;
    f.s.OnMouseMove(start, MK_LBUTTON);
    f.s.OnLButtonUp(start, 0);
    // "beta " went from 6 to 0, and the selection goes with it, now covering 0 to 5.
    EXPECT_EQ(U(f.Text()), "beta alpha gamma");
    EXPECT_EQ(Sel(f.s), "0-5");
    EXPECT_EQ(f.host.Count(EN_DRAGDROPDONE), 1);
    // The removal at the old place and the insertion at the new one are undone together; half of
    // it would lose or double the word.
    f.s.Undo();
    EXPECT_EQ(U(f.Text()), "alpha beta gamma");
    // a press inside the selection without a drag places the caret
    f.s.SetSel(0, 5);
    POINT inAlpha = f.s.PosFromChar(2);
    inAlpha.y += 3;
    f.s.OnLButtonDown(inAlpha, MK_LBUTTON);
    // The release decides that it was a click after all, and the caret is placed now, at 2.
    f.s.OnLButtonUp(inAlpha, 0);
    EXPECT_EQ(Sel(f.s), "2-2");
}

TEST(UrlDetectTest, WebAndMailAddressesOnly) {
    struct Case {
        const char16_t* text;
        std::vector<std::pair<int, int>> links;
    };
    // The table fixes where a link stops and what is none. Closing punctuation is left out, but a
    // bracket opened within the address stays. A bare prefix gives no link, nor does one glued to
    // a Latin letter, while Chinese characters may touch it on both sides.
    const Case cases[] = {
        {u"see http://a.example/x?y=1, then", {{4, 26}}},
        {u"HTTPS://A.EXAMPLE", {{0, 17}}},
        {u"ftp://files.example/a.zip.", {{0, 25}}},
        {u"mail mailto:someone@example.com!", {{5, 31}}},
        {u"(www.example.com)", {{1, 16}}},
        {u"www.example.com/a_(b)", {{0, 21}}},
        {u"中文www.example.com中文", {{2, 17}}},
        {u"file:///etc/passwd", {}},
        {u"\\\\server\\share\\x", {}},
        {u"javascript:alert(1) data:text/html,x", {}},
        {u"smb://host/share sftp://host", {}},
        {u"xhttp://a.example nowww.example.com", {}},
        {u"http:// www. mailto:", {}},
        {u"two http://a.b and https://c.d", {{4, 14}, {19, 30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.text));
        // The whole list is compared, so a surplus link fails as well as a missing one. An empty
        // list means the text has none.
        EXPECT_EQ(FindUrls(c.text), c.links);
    }
}

// --- the fixed metrics: exact lines and points (advance 10, lines of 16 with the baseline at 12)

class RichTextFixedTest : public ::testing::Test {
protected:
    // Logs of a test's objects, declared before the services: the services close and release the
    // objects they still hold when they go, after the test's body has returned.
    ObjectLog onBase, below;
    ServicesFixture f;
    POINT At(int cp) { return f.s.PosFromChar(cp); }
};

TEST_F(RichTextFixedTest, LinesAndPositionsFollowWrappingIndentsAlignmentAndSpacing) {
    // 200 pixels: 20 characters a line; the break comes after a blank
    f.s.ReplaceSel(u"aaaa bbbb cccc dddd eeee\rone\rtwo");
    EXPECT_EQ(f.s.GetLineCount(), 4);
    struct Query {
        // The line length counts the blank at which a line was wrapped, but not the paragraph
        // mark: 20 for the first line and 4 for "eeee".
        int cp, line, lineIndex, lineLength;
        POINT pos;
    };
    // Position 20 is the first of the wrapped line, and 24 is the mark behind "eeee", which has a
    // place of its own at x 40. The marks make "one" start at 25 and "two" at 29.
    Query plain[] = {{0, 0, 0, 20, {0, 0}}, {19, 0, 0, 20, {190, 0}}, {20, 1, 20, 4, {0, 16}}, {24, 1, 20, 4, {40, 16}},
                     {25, 2, 25, 3, {0, 32}}, {29, 3, 29, 3, {0, 48}}};
    for (const Query& q : plain) {
        SCOPED_TRACE(q.cp);
        EXPECT_EQ(f.s.TxSendMessage(EM_EXLINEFROMCHAR, 0, q.cp), q.line);
        EXPECT_EQ(f.s.TxSendMessage(EM_LINEINDEX, static_cast<WPARAM>(q.line), 0), q.lineIndex);
        EXPECT_EQ(f.s.TxSendMessage(EM_LINELENGTH, static_cast<WPARAM>(q.cp), 0), q.lineLength);
        POINTL pt;
        // The rich edit form of the message: the point to fill goes in wParam and the character
        // position in lParam.
        f.s.TxSendMessage(EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&pt), q.cp);
        EXPECT_EQ(pt.x, q.pos.x);
        EXPECT_EQ(pt.y, q.pos.y);
        // Two pixels right and eight down is the left half of the character at mid-height, so the
        // way back must give the same position and not the next one.
        POINTL back{q.pos.x + 2, q.pos.y + 8};
        EXPECT_EQ(f.s.TxSendMessage(EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&back)), q.cp);
    }
    EXPECT_EQ(f.s.TxSendMessage(EM_LINEINDEX, 9, 0), -1);

    // indents in points (7.5 pt = 10 px): first line 10 further in, left and right 20
    f.s.Range(0, 0).SetIndents(7.5f, 15.0f, 15.0f);
    // 15 pt is 20 px for the left indent, and the first line's 7.5 pt adds 10.
    EXPECT_EQ(At(0).x, 30);
    // The first line has 200 - 30 - 20 = 150 pixels. "aaaa bbbb cccc " fills them exactly, so the
    // next line starts at 15.
    EXPECT_EQ(f.s.LineIndex(1), 15);  // 15 characters fit the first line, 16 the others
    EXPECT_EQ(At(15).x, 20);
    EXPECT_EQ(At(15).y, 16);
    float first = 0, left = 0, right = 0;
    // Read at character 3 although it was set at 0: indents belong to the paragraph, and an empty
    // range is enough to name it.
    f.s.Range(3, 3).GetIndents(&first, &left, &right);
    EXPECT_EQ(first, 7.5f);
    EXPECT_EQ(left, 15.0f);
    // a hanging first line
    f.s.Range(0, 0).SetIndents(-7.5f, 15.0f, 0.0f);
    // The first line's indent is relative to the left one: 20 - 10 = 10.
    EXPECT_EQ(At(0).x, 10);
    EXPECT_EQ(At(f.s.LineIndex(1)).x, 20);

    // spacing: 6 pt after "one" and 12 pt before "two"
    f.s.Range(0, 0).SetIndents(0, 0, 0);
    f.s.Range(25, 25).SetSpaceAfter(6.0f);
    f.s.Range(29, 29).SetSpaceBefore(12.0f);
    // "one" starts at 32 and is 16 high, then come its 6 pt (8 px) and the 12 pt (16 px) of "two".
    // The two spaces add up, and "two" starts at 72.
    EXPECT_EQ(At(29).y, 32 + 16 + 8 + 16);
    EXPECT_EQ(f.s.Range(29, 30).GetSpaceBefore(), 12.0f);

    // alignment: "one" centred, "two" at the right
    f.s.Range(25, 25).SetAlignment(tomAlignCenter);
    f.s.Range(29, 29).SetAlignment(tomAlignRight);
    EXPECT_EQ(At(25).x, (200 - 30) / 2);
    EXPECT_EQ(At(29).x, 170);
    EXPECT_EQ(f.s.Range(25, 26).GetAlignment(), tomAlignCenter);
    // The line of "two" covers 72 to 88 and its "t" starts at 170, so the search must take both
    // spacing and alignment into account to find 29.
    POINTL onTwo{172, 75};
    EXPECT_EQ(f.s.TxSendMessage(EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&onTwo)), 29);

    // a range that ends where "two" starts (after the break of "one") leaves "two" alone
    f.s.Range(25, 29).SetAlignment(tomAlignLeft);
    EXPECT_EQ(At(25).x, 0);
    // The range's end at 29 is exclusive. Counting "two" as touched would have moved it to 0.
    EXPECT_EQ(At(29).x, 170);
}

TEST_F(RichTextFixedTest, ThePointsOfARangeOverThreeWrappedLines) {
    f.host.client = MakeRect(10, 20, 110, 60);  // 10 characters a line, 2.5 lines shown
    f.s.OnExtentChanged();
    f.s.ReplaceSel(u"aaaa bbbb cccc dddd eeee ffff gggg hhhh");
    RichTextRange r = f.s.Range(7, 23);  // from line 0 to line 2
    POINT topLeft, bottomRight, baseline;
    ASSERT_TRUE(r.GetPoint(tomStart | TA_TOP | TA_LEFT | tomClientCoord | tomAllowOffClient, &topLeft));
    ASSERT_TRUE(r.GetPoint(tomEnd | TA_BOTTOM | TA_RIGHT | tomClientCoord | tomAllowOffClient, &bottomRight));
    ASSERT_TRUE(r.GetPoint(tomStart | TA_BASELINE | TA_LEFT | tomClientCoord | tomAllowOffClient, &baseline));
    EXPECT_EQ(topLeft.x, 10 + 70);
    EXPECT_EQ(topLeft.y, 20);
    EXPECT_EQ(bottomRight.x, 10 + 30);  // the right edge of the range's last character
    EXPECT_EQ(bottomRight.y, 20 + 48);
    EXPECT_EQ(baseline.y, 20 + 12);
    // the end lies below the client area: only with tomAllowOffClient
    POINT out;
    EXPECT_FALSE(r.GetPoint(tomEnd | TA_BOTTOM | TA_RIGHT | tomClientCoord, &out));
    // scrolled a line down, the start is above the area; screen points add the window's place
    f.s.SetScrollPos(16);
    ASSERT_TRUE(r.GetPoint(tomStart | TA_TOP | TA_LEFT | tomClientCoord | tomAllowOffClient, &topLeft));
    EXPECT_EQ(topLeft.y, 20 - 16);
    EXPECT_FALSE(r.GetPoint(tomStart | TA_TOP | TA_LEFT | tomClientCoord, &out));
    ASSERT_TRUE(r.GetPoint(tomStart | TA_TOP | TA_LEFT | tomAllowOffClient, &out));
    // Without tomClientCoord the point is in screen coordinates: the client point (80, 4) plus the
    // recording host's offset of (1000, 500).
    EXPECT_EQ(out.x, 1000 + 80);
    EXPECT_EQ(out.y, 500 + 4);
    EXPECT_EQ(f.s.GetFirstVisibleLine(), 1);
    EXPECT_EQ(f.s.TxSendMessage(EM_GETFIRSTVISIBLELINE, 0, 0), 1);
}

TEST_F(RichTextFixedTest, TheScrollRangeFollowsInsertsAndDeletes) {
    f.s.OnSetFocus();
    for (int i = 0; i < 10; ++i) {
        // Enter goes between the lines and not after the last, so there are ten lines and not an
        // empty eleventh: 10 x 16 = 160.
        if (i) f.Key(VK_RETURN);
        f.Type(u"line");
    }
    // typed with autoVscroll: the caret stays in view at the bottom
    EXPECT_EQ(f.host.scroll.max, 160);
    EXPECT_EQ(f.host.scroll.page, 100);
    // The caret is in the last line, and 160 - 100 = 60 is the furthest position at which the page
    // is still filled.
    EXPECT_EQ(f.host.scroll.pos, 60);
    EXPECT_EQ(f.s.GetScrollPos(), 60);
    // deleting the last five lines: the range shrinks and the position comes back within it
    f.s.SetSel(f.s.LineIndex(5) - 1, -1);
    f.Key(VK_BACK);
    EXPECT_EQ(f.host.scroll.max, 80);
    EXPECT_EQ(f.host.scroll.pos, 0);
    // scroll codes
    f.s.SetSel(-1, -1);
    f.s.ReplaceSel(u"\r6\r7\r8\r9\r10\r11");
    // Six paragraphs joined the five left: 11 x 16 = 176.
    EXPECT_EQ(f.host.scroll.max, 176);
    f.s.TxSendMessage(WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(f.s.GetScrollPos(), 0);
    f.s.TxSendMessage(WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(f.s.GetScrollPos(), 16);
    f.s.TxSendMessage(WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(f.s.GetScrollPos(), 76);  // clamped at max - page
    // The thumb's position travels in the high word of wParam, above the scroll code.
    f.s.TxSendMessage(WM_VSCROLL, SB_THUMBPOSITION | (40 << 16), 0);
    EXPECT_EQ(f.s.GetScrollPos(), 40);
    EXPECT_EQ(f.host.scroll.pos, 40);
    // without autoVscroll typing does not scroll
    f.s.SetStyle(ES_MULTILINE | ES_WANTRETURN);
    f.s.SetSel(-1, -1);
    f.s.SetScrollPos(0);
    f.Key(VK_RETURN);
    f.Type(u"more");
    EXPECT_EQ(f.s.GetScrollPos(), 0);
    // a wider view lays out again
    f.host.client = MakeRect(0, 0, 400, 300);
    f.s.OnExtentChanged();
    // The page reported is the new height of the view, here 300.
    EXPECT_EQ(f.host.scroll.page, 300);
}

TEST_F(RichTextFixedTest, ObjectsTakeTheirExtentInTheLineAndAreDrawnThere) {
    f.s.ReplaceSel(u"ab\rnext");
    f.s.SetSel(1, 1);
    auto* a = new CountingObject(onBase, SIZE{30, 20});
    ASSERT_TRUE(f.s.InsertObject(a));
    // on the baseline: the line grows to an ascent of 20
    EXPECT_EQ(At(2).x, 40);
    // The object's 20 above the baseline replace the text's 12, and the text's 4 below it remain:
    // 20 + 4 = 24.
    EXPECT_EQ(At(4).y, 24);
    auto* b = new CountingObject(below, SIZE{20, 30});
    ASSERT_TRUE(f.s.InsertObject(b, REO_BELOWBASELINE, 0));
    // below the baseline: the object's bottom is the line's, the line 30 high
    EXPECT_EQ(At(5).y, 30);
    SRenderTarget rt(200, 100);
    f.s.Draw(&rt, MakeRect(0, 0, 200, 100));
    EXPECT_EQ(onBase.draws, 1);
    // The line's baseline is at 30 - 4 = 26, and the object stands on it with its height of 20. To
    // its left are the other object's 20 pixels and the 10 of "a".
    EXPECT_TRUE(RectsEqual(onBase.lastDraw, MakeRect(30, 30 - 4 - 20, 60, 30 - 4)));
    EXPECT_TRUE(RectsEqual(below.lastDraw, MakeRect(0, 0, 20, 30)));
    EXPECT_EQ(rt.Pixel(40, 15), 0xFF008000u);
    // an object whose view changed is laid out again
    a->Resize(SIZE{30, 40});
    // Resize reports through the site, and the line is measured anew without further calls: 40
    // above the baseline and 4 below.
    EXPECT_EQ(At(5).y, 44);
    // a drawing outside the object's lines does not ask it
    f.s.Draw(&rt, MakeRect(0, 60, 200, 100));
    EXPECT_EQ(onBase.draws, 1);
    // The text services still hold both objects. They are closed when the fixture goes, and the
    // logs, declared before it, are still there.
    a->Release();
    b->Release();
}

TEST_F(RichTextFixedTest, CharacterFormatsApplyToTheSelectionTheNextTypingOrEverythingInPlainText) {
    f.s.ReplaceSel(u"plain bold");
    CHARFORMATW bold;
    // The mask says which members count. Attributes it does not name keep their value in the text.
    bold.dwMask = CFM_BOLD | CFM_COLOR;
    bold.dwEffects = CFE_BOLD;
    bold.crTextColor = RGBRef(255, 0, 0);
    f.s.SetSel(6, 10);
    f.s.SetCharFormat(SCF_SELECTION, bold);
    CHARFORMATW got;
    f.s.SetSel(6, 10);
    // The returned mask names the attributes that are the same over the whole selection; only
    // those may be read from the record.
    EXPECT_EQ(f.s.GetCharFormat(SCF_SELECTION, got) & (CFM_BOLD | CFM_COLOR), CFM_BOLD | CFM_COLOR);
    EXPECT_TRUE(got.dwEffects & CFE_BOLD);
    EXPECT_EQ(got.crTextColor, RGBRef(255, 0, 0));
    f.s.SetSel(4, 8);  // mixed: bold and colour are not common
    EXPECT_EQ(f.s.GetCharFormat(SCF_SELECTION, got) & (CFM_BOLD | CFM_COLOR), 0u);
    // an empty selection: what is typed next
    f.s.SetSel(0, 0);
    CHARFORMATW italic;
    italic.dwMask = CFM_ITALIC;
    italic.dwEffects = CFE_ITALIC;
    f.s.SetCharFormat(SCF_SELECTION, italic);
    // The italic set on the empty selection waits for this character. Selecting it afterwards
    // shows that the format was really applied.
    f.Type(u"x");
    f.s.SetSel(0, 1);
    f.s.GetCharFormat(SCF_SELECTION, got);
    EXPECT_TRUE(got.dwEffects & CFE_ITALIC);
    // undo restores the formats of what it brings back
    f.s.SetSel(5, 11);
    // The "x" moved the bold word to 7, so the range from 5 to 11 takes plain and bold characters
    // together. Undo must bring back both formats and not one for the whole piece.
    f.Key(VK_DELETE);
    f.s.Undo();
    f.s.SetSel(7, 11);
    EXPECT_TRUE(f.s.GetCharFormat(SCF_SELECTION, got) & CFM_BOLD);
    EXPECT_TRUE(got.dwEffects & CFE_BOLD);
    // the default: size in twips
    CHARFORMATW size;
    size.dwMask = CFM_SIZE;
    // Twenty twips make a point, so this is 15 points.
    size.yHeight = 300;
    f.s.SetCharFormat(SCF_DEFAULT, size);
    f.s.GetCharFormat(SCF_DEFAULT, got);
    EXPECT_EQ(got.yHeight, 300);
    // plain text: one format for all of it
    f.s.SetRich(false);
    f.s.SetSel(0, 1);
    f.s.SetCharFormat(SCF_SELECTION, bold);
    f.s.SetSel(8, 9);
    f.s.GetCharFormat(SCF_SELECTION, got);
    EXPECT_TRUE(got.dwEffects & CFE_BOLD);
}

TEST_F(RichTextFixedTest, TheCaretIsMadeAndMovedAndTheInputMethodIsPlacedAtTheComposition) {
    f.s.OnSetFocus();
    EXPECT_EQ(f.host.caretSize.cy, 16);
    f.Type(u"abc");
    EXPECT_EQ(f.host.caretPos.x, 30);
    EXPECT_TRUE(f.host.caretShown);
    f.Key(VK_LEFT, MK_SHIFT);
    EXPECT_FALSE(f.host.caretShown);  // a selection hides it
    // End drops the selection and returns the caret to x 30, where the composition is about to
    // start.
    f.Key(VK_END);
    f.s.OnPreedit(u"zhong", 2);
    RECT rc = f.s.GetCaretRect();
    // The caret stands behind two of the five composed letters, each 10 wide. The input method's
    // window goes there and not to the composition's start.
    EXPECT_EQ(rc.left, 30 + 20);
    EXPECT_EQ(rc.bottom - rc.top, 16);
    f.s.OnKillFocus();
    EXPECT_FALSE(f.host.caretShown);
    EXPECT_TRUE(f.s.GetPreedit().IsEmpty());  // the composition ends with the focus
}

TEST_F(RichTextFixedTest, UpAndDownKeepTheColumn) {
    f.s.ReplaceSel(u"long first line\rab\rthe third line");
    // Column 10 of the first line. The second line starts at 16 and the third at 19, so the short
    // "ab" cannot hold that column.
    f.s.SetSel(10, 10);
    f.Key(VK_DOWN);
    EXPECT_EQ(Sel(f.s), "18-18");  // the end of "ab"
    f.Key(VK_DOWN);
    EXPECT_EQ(Sel(f.s), "29-29");  // back in column 10
    f.Key(VK_UP, MK_SHIFT);
    // The anchor stays at 29 while the caret goes up to the end of "ab" at 18.
    EXPECT_EQ(Sel(f.s), "18-29");
}

TEST_F(RichTextFixedTest, MessagesAnswerAsTheWindowsRichEdit) {
    f.s.ReplaceSel(u"ab\rcd");
    CHARRANGE r{1, 4};
    f.s.TxSendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
    CHARRANGE got;
    f.s.TxSendMessage(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&got));
    EXPECT_EQ(got.cpMin, 1);
    EXPECT_EQ(got.cpMax, 4);
    DWORD a = 0, b = 0;
    // The message answers in two ways, through the pointers and with both ends packed into the
    // result, the start in the low word.
    EXPECT_EQ(f.s.TxSendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b)), MakeLParam(1, 4));
    f.s.TxSendMessage(EM_SETSEL, 0, static_cast<LPARAM>(-1));
    // An end of -1 stands for the end of the text, which is 5 units long.
    EXPECT_EQ(Sel(f.s), "0-5");
    f.s.TxSendMessage(EM_SETSEL, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(Sel(f.s), "5-5");  // collapsed to the caret
    // Room for the three characters of the range and the terminating zero. The message takes no
    // buffer size, so the caller has to see to it.
    char16_t buf[8];
    TEXTRANGEW tr{CHARRANGE{1, 4}, buf};
    // The count leaves out the terminating zero.
    EXPECT_EQ(f.s.TxSendMessage(EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&tr)), 3);
    EXPECT_EQ(U(SStringW(buf)), "b\rc");
    EXPECT_EQ(f.s.TxSendMessage(WM_GETTEXTLENGTH, 0, 0), 6);  // the mark counts as "\r\n"
    EXPECT_EQ(U(f.s.GetText()), "ab\r\ncd");
    // The answer is the mask that was set before, still 0 here.
    EXPECT_EQ(f.s.TxSendMessage(EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_LINK), 0);
    EXPECT_EQ(f.s.TxSendMessage(EM_GETEVENTMASK, 0, 0), static_cast<LRESULT>(ENM_CHANGE | ENM_LINK));
    f.s.TxSendMessage(EM_SETLANGOPTIONS, 0, IMF_UIFONTS);
    EXPECT_EQ(f.s.TxSendMessage(EM_GETLANGOPTIONS, 0, 0), static_cast<LRESULT>(IMF_UIFONTS));
    // wParam has the bits and lParam the mask of those to change. The answer is the style after
    // the change.
    EXPECT_EQ(f.s.TxSendMessage(EM_SETEDITSTYLE, 0x10000, 0x10000), 0x10000);
    EXPECT_EQ(f.s.TxSendMessage(EM_GETEDITSTYLE, 0, 0), 0x10000);
    f.s.TxSendMessage(EM_EXLIMITTEXT, 0, 4);
    EXPECT_EQ(f.s.TxSendMessage(EM_GETLIMITTEXT, 0, 0), 4);
    f.host.clipboard = ClipboardData();
    EXPECT_FALSE(f.s.TxSendMessage(EM_CANPASTE, 0, 0));
    f.host.clipboard.text = u"t";
    EXPECT_TRUE(f.s.TxSendMessage(EM_CANPASTE, 0, 0));
    f.s.TxSendMessage(EM_SETREADONLY, 1, 0);
    EXPECT_TRUE(f.s.IsReadOnly());
    // The inserted text can still be undone: neither the limit nor read-only has emptied the
    // history, which takes EM_EMPTYUNDOBUFFER.
    EXPECT_TRUE(f.s.TxSendMessage(EM_CANUNDO, 0, 0));
    f.s.TxSendMessage(EM_EMPTYUNDOBUFFER, 0, 0);
    EXPECT_FALSE(f.s.TxSendMessage(EM_CANUNDO, 0, 0));
}

}  // namespace
}  // namespace SOUI
