/*
 * Turns messages, keys, mouse input and input-method text into edits of the document, keeps a list
 * of laid-out paragraphs in step with it, and draws them. Typing, pasting, deleting and dropping
 * end in ReplaceRange, which changes the document, records the undo step and then has Relayout
 * rebuild the touched paragraphs; undo, redo and formatting change the document themselves and
 * call Relayout too. Positions are document positions, display positions inside a paragraph
 * (shifted by a running composition) or pixels, and Disp, DocPos and ToClient convert between
 * them. EditScope delays the caret update and EN_CHANGE to the end of an operation. Scrolling,
 * caret, repainting and clipboard go through the host.
 */
#include "platform/soui/richedit/RichTextServices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/soui/Events.h"
#include "platform/soui/richedit/UrlDetect.h"

namespace SOUI {

// One laid-out paragraph. The list is sorted by start and covers the text without gaps; since the
// text ends with a mark it has at least one entry, which the binary searches and the front() and
// back() calls rely on.
struct RichTextServices::Para {
    int start = 0;
    int length = 1;  // with the paragraph mark
    // Works in display positions: the paragraph's text with a running composition inserted,
    // without the mark.
    std::unique_ptr<IRichParaLayout> layout;
    int top = 0;     // in the document, space before included
    int height = 0;  // space before, the lines, space after
    int spaceBefore = 0;
    int left = 0;  // the left indent in pixels
    // Number of the paragraph's first line, counted over the whole document; UpdateTops keeps it.
    int firstLine = 0;
    std::vector<std::pair<int, int>> links;  // relative to the start
    int Mark() const { return start + length - 1; }
    int TextTop() const { return top + spaceBefore; }
};

// Groups the changes of one operation: one EN_CHANGE and one caret update at its end.
class RichTextServices::EditScope {
public:
    // Scopes nest: InsertOffered within Paste opens another through TypeText, and only the
    // outermost one acts when it ends.
    explicit EditScope(RichTextServices& s) : m_s(s) { ++m_s.m_editDepth; }
    ~EditScope() {
        if (--m_s.m_editDepth != 0) return;
        m_s.UpdateCaret();
        if (m_s.m_changed) {
            // Cleared before the host is told, so an edit the host makes while handling EN_CHANGE
            // sets it again and is reported by its own scope.
            m_s.m_changed = false;
            m_s.NotifyChange();
        }
    }
    EditScope(const EditScope&) = delete;
    EditScope& operator=(const EditScope&) = delete;

private:
    RichTextServices& m_s;
};

namespace {

constexpr int kCaretWidth = 1;
constexpr int kDragDistance = 4;

// A COLORREF has red in its lowest byte: 0x000000FF is pure red.
SColor FromColorRef(COLORREF c) { return RGBA(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

void AppendPiece(RichPiece& a, const RichPiece& b) {
    // Taken before the text grows: with 4 characters in `a`, an object at 1 in `b` lands at 5.
    int shift = a.Length();
    a.text += b.text;
    a.charFmt.insert(a.charFmt.end(), b.charFmt.begin(), b.charFmt.end());
    a.paraFmt.insert(a.paraFmt.end(), b.paraFmt.begin(), b.paraFmt.end());
    for (const RichObjectEntry& o : b.objects) a.objects.push_back({o.cp + shift, o.hold});
}

// Word classes for word moves and double clicks: blanks, paragraph marks, punctuation, ideographs, words.
int CharClass(char16_t c) {
    if (c == u' ' || c == u'\t' || c == 0x3000) return 0;
    // Marks and objects have classes of their own, which MoveWord and WordAt treat as single units
    // instead of runs.
    if (c == u'\r') return 1;
    if (c == kObjectChar) return 2;
    if ((c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF)) return 3;
    if (c < 0x80 && !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'))
        return 4;
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F)) return 4;  // CJK punctuation
    // Everything else counts as word characters, among it accented letters and kana. Both halves
    // of a surrogate pair land here, so a word run does not end between them.
    return 5;
}

bool IsSurrogatePair(const std::u16string& t, int at) {
    // `at` may be negative, since MoveChar asks about cp - 2 near the start of the text.
    return at >= 0 && at + 1 < static_cast<int>(t.size()) && t[static_cast<std::size_t>(at)] >= 0xD800 &&
           t[static_cast<std::size_t>(at)] < 0xDC00 && t[static_cast<std::size_t>(at) + 1] >= 0xDC00 &&
           t[static_cast<std::size_t>(at) + 1] < 0xE000;
}

}  // namespace

// --- the range's questions

bool RichTextRange::GetPoint(long type, POINT* out) const { return m_s->GetPoint(m_min, m_max, type, out); }

void RichTextRange::GetIndents(float* first, float* left, float* right) const {
    // The paragraph holding the range's start answers for the whole range. A point is 20 twips, so
    // 360 twips come out as 18 points; null outputs are skipped.
    RichParaFormat f = m_s->GetParaFormat(m_min);
    if (first) *first = f.firstIndent / 20.0f;
    if (left) *left = f.leftIndent / 20.0f;
    if (right) *right = f.rightIndent / 20.0f;
}

void RichTextRange::SetIndents(float first, float left, float right) {
    // Rounds to the nearest twip instead of cutting off: 18.04 points are 360.8 twips and become
    // 361.
    auto twips = [](float pt) { return static_cast<LONG>(std::lround(pt * 20.0f)); };
    m_s->SetParaFormat(m_min, m_max, [&](RichParaFormat& f) {
        f.firstIndent = twips(first);
        f.leftIndent = twips(left);
        f.rightIndent = twips(right);
    });
}

float RichTextRange::GetSpaceBefore() const { return m_s->GetParaFormat(m_min).spaceBefore / 20.0f; }
float RichTextRange::GetSpaceAfter() const { return m_s->GetParaFormat(m_min).spaceAfter / 20.0f; }

void RichTextRange::SetSpaceBefore(float points) {
    m_s->SetParaFormat(m_min, m_max, [&](RichParaFormat& f) { f.spaceBefore = static_cast<LONG>(std::lround(points * 20.0f)); });
}

void RichTextRange::SetSpaceAfter(float points) {
    m_s->SetParaFormat(m_min, m_max, [&](RichParaFormat& f) { f.spaceAfter = static_cast<LONG>(std::lround(points * 20.0f)); });
}

int RichTextRange::GetAlignment() const {
    int a = m_s->GetParaFormat(m_min).align;
    // Alignments other than centre and right are reported as left, and SetAlignment maps unknown
    // values to left as well.
    return a == PFA_CENTER ? tomAlignCenter : a == PFA_RIGHT ? tomAlignRight : tomAlignLeft;
}

void RichTextRange::SetAlignment(int tomAlign) {
    int a = tomAlign == tomAlignCenter ? PFA_CENTER : tomAlign == tomAlignRight ? PFA_RIGHT : PFA_LEFT;
    m_s->SetParaFormat(m_min, m_max, [&](RichParaFormat& f) { f.align = a; });
}

// --- life

RichTextServices::RichTextServices(IRichTextHost* host, std::unique_ptr<IRichLayoutEngine> engine)
    : m_host(host), m_engine(std::move(engine)) {
    // The default starts with face, size and colour all set, so a character format that sets
    // nothing still resolves to a full style.
    m_default.mask = CFM_FACE | CFM_SIZE | CFM_COLOR;
    m_default.face = u"sans-serif";
    m_default.heightTwips = 180;  // 12 pixels at 96 dots per inch
    m_default.color = 0;
    Para p;
    m_paras.push_back(std::move(p));
    // The first paragraph is laid out at once, so queries made before any text arrives find a
    // layout and one line. The view's width follows with OnExtentChanged.
    LayoutPara(m_paras.front());
    UpdateTops(0);
}

RichTextServices::~RichTextServices() {
    *m_alive = false;
    // Objects held by the history alone get SetSite(nullptr) and Close here, while the other
    // members still exist.
    m_undo.Clear();
    m_paras.clear();
}

// --- properties

void RichTextServices::SetStyle(DWORD style) {
    // Of the style bits only ES_MULTILINE goes into the layout, as wrapping; the others are read
    // where they are used. The style is stored before RelayoutAll because LayoutPara reads it.
    bool relayout = ((style ^ m_style) & ES_MULTILINE) != 0;
    m_style = style;
    if (relayout) RelayoutAll();
}

void RichTextServices::SetReadOnly(bool readOnly) {
    if (readOnly) m_style |= ES_READONLY;
    else m_style &= ~ES_READONLY;
    // A running composition ends when the control becomes read-only. OnPreedit accepts the empty
    // text although editing is already off.
    if (readOnly && !m_preedit.IsEmpty()) OnPreedit(SStringW(), 0);
}

void RichTextServices::SetRich(bool rich) {
    if (rich == m_rich) return;
    m_rich = rich;
    // StyleOf and DetectLinks both depend on m_rich, so each paragraph's runs and links are built
    // again.
    RelayoutAll();
}

// Zero or a negative limit selects 65536. Text already longer than a new limit stays; Room then
// leaves no space for more.
void RichTextServices::SetLimitText(int limit) { m_limit = limit > 0 ? limit : 65536; }

DWORD RichTextServices::SetEventMask(DWORD mask) { return std::exchange(m_eventMask, mask); }

void RichTextServices::SetAutoUrlDetect(bool on) {
    if (on == m_autoUrl) return;
    m_autoUrl = on;
    RelayoutAll();
}

void RichTextServices::SetDpi(int dpi) {
    if (dpi <= 0 || dpi == m_dpi) return;
    m_dpi = dpi;
    // Font sizes, indents and spacing are kept in twips, so a new resolution only needs the pixels
    // computed again.
    RebuildStyles();
}

void RichTextServices::SetDefaultFormat(const CHARFORMATW& cf) {
    m_default.Merge(cf);
    RebuildStyles();
}

void RichTextServices::SetColors(SColor selection, SColor selectionInactive, SColor link) {
    m_selColor = selection;
    m_selInactive = selectionInactive;
    // The link colour is stored in the laid-out runs and decorations and needs a new layout; Draw
    // reads the selection colours, so for them a repaint is enough.
    if (link != m_linkColor) {
        m_linkColor = link;
        RelayoutAll();
    }
    InvalidateView();
}

// --- text

SStringW RichTextServices::GetTextRange(int cpMin, int cpMax) const {
    int len = GetTextLength();
    // A negative or too large end means the end of the text: (0, -1) gives everything. An empty or
    // reversed range gives an empty string.
    if (cpMax < 0 || cpMax > len) cpMax = len;
    cpMin = std::clamp(cpMin, 0, len);
    if (cpMin >= cpMax) return SStringW();
    return SStringW(m_doc.Substr(cpMin, cpMax - cpMin));
}

SStringW RichTextServices::GetText() const {
    std::u16string out;
    const std::u16string& t = m_doc.Text();
    out.reserve(t.size() + 16);
    for (int i = 0; i < GetTextLength(); ++i) {
        char16_t c = t[static_cast<std::size_t>(i)];
        // Each mark becomes two characters: "a\rb" is 3 long in the document and 4 here, so
        // offsets into this string are not document positions.
        if (c == u'\r') out += u"\r\n";
        else out += c;
    }
    return SStringW(std::move(out));
}

void RichTextServices::SetText(const SStringW& text) {
    EditScope scope(*this);
    // The room is the full limit because all the old text goes. The piece is built before the
    // replacement, as it takes the formats found at position 0.
    RichPiece piece = PieceOf(text, 0, m_limit);
    ReplaceRange(0, GetTextLength(), std::move(piece), RichUndoStep::Other, false, CHARRANGE{0, 0});
    // ReplaceRange returns early when old and new text are both empty, without clearing the
    // history, so it is done here for that case too.
    m_undo.Clear();
    m_scrollY = m_scrollX = 0;
    UpdateScroll();
}

// --- selection and replacement

CHARRANGE RichTextServices::GetSel() const { return CHARRANGE{std::min(m_anchor, m_active), std::max(m_anchor, m_active)}; }

void RichTextServices::SetSel(int cpMin, int cpMax, bool scroll) {
    int len = GetTextLength();
    // A negative start drops the selection and leaves the caret at its active end.
    if (cpMin < 0) {
        SetSelection(m_active, m_active);
    } else {
        if (cpMax < 0 || cpMax > len) cpMax = len;
        // The first value becomes the anchor and the second the active end, so the caret stands at
        // `cpMax` even when that is the smaller one.
        SetSelection(std::min(cpMin, len), cpMax);
    }
    // Typing after the selection was set from outside begins a new undo step.
    m_undo.Seal();
    if (scroll) ScrollCaretIntoView();
}

void RichTextServices::ReplaceSel(const SStringW& text, bool canUndo) {
    EditScope scope(*this);
    CHARRANGE sel = GetSel();
    RichPiece piece = PieceOf(text, sel.cpMin, Room(sel.cpMax - sel.cpMin));
    // Computed from the piece, which may have been shortened to the limit, and before it is moved
    // away.
    int end = sel.cpMin + piece.Length();
    ReplaceRange(sel.cpMin, sel.cpMax - sel.cpMin, std::move(piece), RichUndoStep::Other, canUndo, CHARRANGE{end, end});
}

// Brings foreign text into the document's form. "\r\n", "\r" and "\n" each give one mark, or one
// blank in a single-line control: "a\r\nb\nc" becomes "a\rb\rc" or "a b c". Zero characters are
// dropped.
std::u16string RichTextServices::Normalize(const SStringW& text) const {
    const bool multi = (m_style & ES_MULTILINE) != 0;
    std::u16string out;
    const std::u16string& in = text.Str();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char16_t c = in[i];
        if (c == 0) continue;
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < in.size() && in[i + 1] == u'\n') ++i;
            out += multi ? u'\r' : u' ';
        } else if (c == kObjectChar) {
            out += u'\xFFFD';  // the object character belongs to embedded objects only
        } else {
            out += c;
        }
    }
    return out;
}

// With a limit of 100, 95 characters present and 10 of them about to be replaced, 15 fit. Never
// negative, even when the text is over the limit.
int RichTextServices::Room(int replacing) const { return std::max(0, m_limit - (GetTextLength() - replacing)); }

std::uint16_t RichTextServices::InsertFormatAt(int cp) const {
    // A format picked with an empty selection comes first, then that of the character before. At a
    // paragraph's start the character at `cp` decides; in an empty paragraph that is its mark,
    // which has a format too, so `cp` may equal the text's length.
    if (m_insertFmt) return *m_insertFmt;
    if (cp > 0 && m_doc.At(cp - 1) != u'\r') return m_doc.CharFmtAt(cp - 1);
    return m_doc.CharFmtAt(cp);
}

RichPiece RichTextServices::PieceOf(const SStringW& text, int cp, int room) const {
    std::u16string t = Normalize(text);
    if (static_cast<int>(t.size()) > room) {
        std::size_t cut = static_cast<std::size_t>(room);
        // With room for 3 and a pair at units 2 and 3, unit 2 is a high half, so the cut moves
        // back to 2.
        if (cut > 0 && t[cut - 1] >= 0xD800 && t[cut - 1] < 0xDC00) --cut;  // not half a pair
        t.resize(cut);
    }
    // New marks take the format of the paragraph at `cp`, so splitting a paragraph keeps its
    // indents and alignment in both parts.
    return RichTextDoc::MakePiece(t, InsertFormatAt(cp), m_doc.ParaFmtAt(cp));
}

void RichTextServices::ReplaceRange(int cp, int count, RichPiece piece, RichUndoStep::Kind kind, bool canUndo,
                                    const CHARRANGE& selAfter) {
    // Nothing is replaced by nothing: the selection moves, but no step is recorded and no change
    // is reported.
    if (count == 0 && piece.text.empty()) {
        SetSelection(selAfter.cpMin, selAfter.cpMax);
        return;
    }
    // The place is kept because, once the composition is emptied, nothing else tells which
    // paragraph still shows it.
    const int composedAt = m_preedit.IsEmpty() ? -1 : m_preeditCp;
    if (composedAt >= 0) {
        m_preedit.Empty();  // the document moves under a composition: it ends
        m_preeditCursor = 0;
    }
    CHARRANGE before = GetSel();
    RichPiece inserted;
    // The piece is moved into the document below, so the history needs its own copy.
    if (canUndo) inserted = piece;
    const int newCount = piece.Length();
    RichPiece removed = m_doc.Replace(cp, count, std::move(piece));
    if (canUndo) {
        RichUndoStep* top = m_undo.Top();
        // Typing joins an open typing step when it replaces nothing and continues right behind it:
        // a step at 5 with 3 characters takes text typed at 8.
        if (kind == RichUndoStep::Typing && top && top->open && top->kind == RichUndoStep::Typing && count == 0 &&
            cp == top->cp + top->inserted.Length()) {
            AppendPiece(top->inserted, inserted);
            top->selAfter = selAfter;
        } else if (kind == RichUndoStep::Deleting && top && top->open && top->kind == RichUndoStep::Deleting &&
                   newCount == 0 && (cp + count == top->cp || cp == top->cp)) {
            // Backspace removes the text just before the step, which therefore goes in front and
            // moves the step back. The delete key removes text at the same position, which is
            // appended instead.
            if (cp + count == top->cp) {
                AppendPiece(removed, top->removed);
                top->removed = std::move(removed);
                top->cp = cp;
            } else {
                AppendPiece(top->removed, removed);
            }
            top->selAfter = selAfter;
        } else {
            RichUndoStep step;
            step.cp = cp;
            step.removed = std::move(removed);
            step.inserted = std::move(inserted);
            step.selBefore = before;
            step.selAfter = selAfter;
            step.kind = kind;
            // Push clears the redo steps. The joins above need not: a step is open only while it
            // is the newest and nothing has been undone since.
            m_undo.Push(std::move(step));
        }
    } else {
        m_undo.Clear();  // the steps' positions would no longer hold
    }
    m_changed = true;
    // Comes after the document's change, because Relayout reads the new text while the paragraph
    // list still has the old positions.
    Relayout(cp, count, newCount);
    // Inside the replaced range the first Relayout has already covered the composition's
    // paragraph. Behind it the place has shifted: 40 becomes 42 when 3 characters gave way to 5.
    if (composedAt >= 0 && (composedAt < cp || composedAt > cp + count))  // its paragraph shows it no more
        Relayout(composedAt < cp ? composedAt : composedAt + newCount - count, 0, 0);
    // The old selection is brought inside the shorter text first, since SetSelection still
    // invalidates the paragraphs it covered.
    m_anchor = std::min(m_anchor, GetTextLength());
    m_active = std::min(m_active, GetTextLength());
    SetSelection(selAfter.cpMin, selAfter.cpMax);
    // The picked format is used up; the piece took it before this call.
    m_insertFmt.reset();
}

void RichTextServices::TypeText(const SStringW& text, RichUndoStep::Kind kind) {
    EditScope scope(*this);
    CHARRANGE sel = GetSel();
    RichPiece piece = PieceOf(text, sel.cpMin, Room(sel.cpMax - sel.cpMin));
    if (piece.text.empty() && sel.cpMin == sel.cpMax) return;  // the control is full
    int end = sel.cpMin + piece.Length();
    // Typing over a selection is recorded as Other, so the characters typed next start a step of
    // their own and do not join it.
    ReplaceRange(sel.cpMin, sel.cpMax - sel.cpMin, std::move(piece), sel.cpMin == sel.cpMax ? kind : RichUndoStep::Other,
                 true, CHARRANGE{end, end});
    // Scrolls after the replacement, when the new layout is there to tell the caret's place. A
    // multiline control follows the caret only with ES_AUTOVSCROLL.
    if ((m_style & ES_AUTOVSCROLL) || !(m_style & ES_MULTILINE)) ScrollCaretIntoView();
}

void RichTextServices::DeleteSpan(int from, int to, RichUndoStep::Kind kind) {
    // Callers may pass positions outside the text. Backspace at position 0 arrives as an empty
    // span and does nothing.
    from = std::clamp(from, 0, GetTextLength());
    to = std::clamp(to, 0, GetTextLength());
    if (from >= to) return;
    EditScope scope(*this);
    ReplaceRange(from, to - from, RichPiece(), kind, true, CHARRANGE{from, from});
    if ((m_style & ES_AUTOVSCROLL) || !(m_style & ES_MULTILINE)) ScrollCaretIntoView();
}

// --- objects

bool RichTextServices::InsertObject(IRichObject* object, DWORD flags, int cp) {
    // An object can stand in the document once; a second insertion is refused.
    if (!object || m_doc.FindObjectIndex(object) >= 0) return false;
    if (m_callback && !m_callback->QueryInsertObject(object)) return false;
    EditScope scope(*this);
    CHARRANGE sel = GetSel();
    // REO_CP_SELECTION replaces the selection, while an explicit position inserts and removes
    // nothing.
    int at = cp == REO_CP_SELECTION ? sel.cpMin : std::clamp(cp, 0, GetTextLength());
    int count = cp == REO_CP_SELECTION ? sel.cpMax - sel.cpMin : 0;
    // An object counts as one character against the text limit.
    if (Room(count) < 1) return false;
    RichPiece piece = RichTextDoc::MakePiece(std::u16string(1, kObjectChar), InsertFormatAt(at), m_doc.ParaFmtAt(at));
    piece.objects.push_back({0, std::make_shared<RichObjectHold>(object, flags)});
    // Set before the replacement, because the layout within it already asks the object for its
    // extent.
    object->SetSite(this);
    ReplaceRange(at, count, std::move(piece), RichUndoStep::Other, true, CHARRANGE{at + 1, at + 1});
    // Characters typed behind the object begin a new step.
    m_undo.Seal();
    return true;
}

bool RichTextServices::GetObject(int index, RichObjectInfo& out) const {
    if (index < 0 || index >= m_doc.ObjectCount()) return false;
    const RichObjectEntry& e = m_doc.ObjectAt(index);
    out.cp = e.cp;
    out.object = e.hold->Object();
    out.flags = e.hold->Flags();
    return true;
}

IRichObject* RichTextServices::GetObjectAt(int cp) const {
    // The final mark's position, equal to the text's length, holds no object.
    const RichObjectEntry* e = cp >= 0 && cp < GetTextLength() ? m_doc.FindObject(cp) : nullptr;
    return e ? e->hold->Object() : nullptr;
}

bool RichTextServices::GetObjectRect(int cp, RECT* out) const {
    if (!out || !GetObjectAt(cp)) return false;
    const Para& p = m_paras[static_cast<std::size_t>(ParaIndex(cp))];
    // The layout knows display positions, so a composition before the object is counted in.
    RECT box = p.layout->ObjectBox(Disp(p, cp - p.start));
    POINT o = ToClient(p, 0, 0);
    *out = MakeRect(o.x + box.left, o.y + box.top, o.x + box.right, o.y + box.bottom);
    return true;
}

void RichTextServices::OnObjectViewChange(IRichObject* object) {
    int index = m_doc.FindObjectIndex(object);
    if (index < 0) return;  // held by the undo history only
    int cp = m_doc.ObjectAt(index).cp;
    // The text is unchanged, hence equal counts; laying the paragraph out again asks the object
    // for its new extent.
    Relayout(cp, 1, 1);
    InvalidateParas(cp, cp);
    UpdateCaret();
}

// --- formats

bool RichTextServices::SetCharFormat(WPARAM scf, const CHARFORMATW& cf) {
    // Plain mode has one format for all text, so any request changes the default there, whatever
    // `scf` says.
    if (scf == SCF_DEFAULT || !m_rich) {
        m_default.Merge(cf);
        RebuildStyles();
        return true;
    }
    CHARRANGE sel = (scf & SCF_ALL) ? CHARRANGE{0, GetTextLength()} : GetSel();
    if (sel.cpMin == sel.cpMax) {
        // Starts from the format typing would use now, so picking bold and then italic gives both.
        // The result waits in m_insertFmt for the next insertion and is dropped when the caret
        // moves.
        RichCharFormat f = m_doc.CharFormat(InsertFormatAt(sel.cpMin));
        f.Merge(cf);
        m_insertFmt = m_doc.InternChar(f);
        return true;
    }
    const int len = sel.cpMax - sel.cpMin;
    // Copied before the formats change: this is what undo puts back.
    RichPiece before = m_doc.Copy(sel.cpMin, len);
    std::vector<std::uint16_t> formats(static_cast<std::size_t>(len));
    for (int i = 0; i < len; ++i) {
        // Each character merges on its own, so properties that `cf` does not mask may go on
        // differing within the selection.
        RichCharFormat f = m_doc.CharFormat(before.charFmt[static_cast<std::size_t>(i)]);
        f.Merge(cf);
        formats[static_cast<std::size_t>(i)] = m_doc.InternChar(f);
        m_doc.SetCharFmt(sel.cpMin + i, formats[static_cast<std::size_t>(i)]);
    }
    // formatting what was just inserted belongs to the insertion's step
    RichUndoStep* top = m_undo.Top();
    // The top step must be open and cover exactly this range. Undo then removes text and format in
    // one go, and redo brings the text back formatted.
    if (top && top->open && top->cp == sel.cpMin && top->inserted.Length() == len) {
        top->inserted.charFmt = formats;
    } else {
        RichUndoStep step;
        step.cp = sel.cpMin;
        step.inserted = before;
        step.inserted.charFmt = formats;
        // Both pieces hold the same text and differ in formats, so undo is an ordinary replacement
        // of equal length.
        step.removed = std::move(before);
        step.selBefore = step.selAfter = sel;
        m_undo.Push(std::move(step));
    }
    // m_changed is left alone, so a format change sends no EN_CHANGE.
    Relayout(sel.cpMin, len, len);
    return true;
}

DWORD RichTextServices::GetCharFormat(WPARAM scf, CHARFORMATW& out) const {
    if (scf == SCF_DEFAULT || !m_rich) {
        m_default.ToCharFormat(out);
        // The default answers for each property, so all of them are reported as known, whatever
        // bits its own mask has.
        out.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_LINK | CFM_FACE | CFM_SIZE | CFM_COLOR;
        return out.dwMask;
    }
    CHARRANGE sel = (scf & SCF_ALL) ? CHARRANGE{0, GetTextLength()} : GetSel();
    // Formats are compared after the default is applied: a character set explicitly to the
    // default's size counts as equal to one that sets no size.
    RichCharFormat first = m_doc.CharFormat(sel.cpMin == sel.cpMax ? InsertFormatAt(sel.cpMin) : m_doc.CharFmtAt(sel.cpMin)).Over(m_default);
    DWORD mask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_LINK | CFM_FACE | CFM_SIZE | CFM_COLOR;
    // No valid index, since InternChar stops before handing out 0xFFFF. Runs of one index are
    // resolved once.
    std::uint16_t last = 0xFFFF;
    for (int cp = sel.cpMin + 1; cp < sel.cpMax; ++cp) {
        std::uint16_t f = m_doc.CharFmtAt(cp);
        if (f == last) continue;
        last = f;
        RichCharFormat r = m_doc.CharFormat(f).Over(m_default);
        // A property that varies loses its mask bit: with one bold and one plain character
        // CFM_BOLD is missing, while the effect bit still tells the first character's state.
        for (DWORD e : {CFM_BOLD, CFM_ITALIC, CFM_UNDERLINE, CFM_STRIKEOUT, CFM_LINK})
            if (r.Effect(e) != first.Effect(e)) mask &= ~e;
        if (r.face != first.face) mask &= ~CFM_FACE;
        if (r.heightTwips != first.heightTwips) mask &= ~CFM_SIZE;
        if (r.color != first.color) mask &= ~CFM_COLOR;
    }
    first.ToCharFormat(out);
    // Overwrites the mask that ToCharFormat took from the first character's format alone.
    out.dwMask = mask;
    return mask;
}

RichParaFormat RichTextServices::GetParaFormat(int cp) const {
    // The text's length is a valid position here: it is the final mark, which carries the last
    // paragraph's format.
    return m_doc.ParaFormat(m_doc.ParaFmtAt(std::clamp(cp, 0, GetTextLength())));
}

void RichTextServices::SetParaFormat(int cpMin, int cpMax, const std::function<void(RichParaFormat&)>& change) {
    int len = GetTextLength();
    cpMin = std::clamp(cpMin, 0, len);
    cpMax = std::clamp(cpMax, cpMin, len);
    // a range that ends where a paragraph starts does not take that paragraph in
    int first = m_doc.ParaStart(cpMin), last = m_doc.ParaEnd(cpMax > cpMin ? cpMax - 1 : cpMax);
    bool changed = false;
    // Walks from mark to mark. In "ab\rcd\r" the range 0 to 3 has its last mark at 2 and changes
    // the first paragraph only, while 0 to 4 takes both. An empty range changes the paragraph it
    // stands in.
    for (int mark = m_doc.ParaEnd(first);; mark = m_doc.ParaEnd(mark + 1)) {
        RichParaFormat f = m_doc.ParaFormat(m_doc.ParaFmtAt(mark));
        RichParaFormat before = f;
        change(f);
        // Paragraphs already in the wanted state add no format to the table, and if none changed
        // there is no new layout.
        if (!(f == before)) {
            m_doc.SetParaFmtOfMark(mark, m_doc.InternPara(f));
            changed = true;
        }
        if (mark >= last) break;
    }
    if (changed) {
        // The stretch runs from the first paragraph's start to the last mark, so all paragraphs
        // walked above are laid out again.
        Relayout(first, last - first, last - first);
        UpdateCaret();
    }
}

// --- undo

bool RichTextServices::Undo() {
    if (!m_undo.CanUndo()) return false;
    EditScope scope(*this);
    m_preedit.Empty();
    RichUndoStep step = m_undo.PopUndo();
    // A copy, because the step itself goes to the redo stack whole and needs both pieces for the
    // next redo.
    RichPiece restore = step.removed;
    m_doc.Replace(step.cp, step.inserted.Length(), std::move(restore));
    // Undo runs the step backwards: the inserted text was there and the removed text is there now,
    // so the counts are swapped compared with Redo.
    Relayout(step.cp, step.inserted.Length(), step.removed.Length());
    SetSelection(step.selBefore.cpMin, step.selBefore.cpMax);
    // Moved away only after its last use above.
    m_undo.PushRedo(std::move(step));
    m_changed = true;
    m_insertFmt.reset();
    ScrollCaretIntoView();
    return true;
}

bool RichTextServices::Redo() {
    if (!m_undo.CanRedo()) return false;
    EditScope scope(*this);
    m_preedit.Empty();
    RichUndoStep step = m_undo.PopRedo();
    RichPiece again = step.inserted;
    m_doc.Replace(step.cp, step.removed.Length(), std::move(again));
    Relayout(step.cp, step.removed.Length(), step.inserted.Length());
    SetSelection(step.selAfter.cpMin, step.selAfter.cpMax);
    // Keeps the remaining redo steps, so several redos can follow one another; Push would drop
    // them.
    m_undo.PushUndoKeepRedo(std::move(step));
    m_changed = true;
    m_insertFmt.reset();
    ScrollCaretIntoView();
    return true;
}

// --- layout

int RichTextServices::Px(LONG twips) const { return static_cast<int>(std::lround(twips * static_cast<double>(m_dpi) / 1440.0)); }

RichRunStyle RichTextServices::StyleOf(std::uint16_t fmt) const {
    // Plain mode shows all text in the default: index 0 sets nothing. The stored indices remain
    // and count again when rich mode returns.
    if (!m_rich) fmt = 0;
    RichCharFormat r = m_doc.CharFormat(fmt).Over(m_default);
    RichRunStyle s;
    s.face = r.face.IsEmpty() ? SStringW(u"sans-serif") : r.face;
    // At least one pixel, also for a default whose size was taken away and stands at zero.
    s.sizePx = std::max(1, Px(r.heightTwips));
    s.bold = r.Effect(CFE_BOLD);
    s.italic = r.Effect(CFE_ITALIC);
    s.underline = r.Effect(CFE_UNDERLINE) || r.Effect(CFE_LINK);
    s.strike = r.Effect(CFE_STRIKEOUT);
    // A link shows the control's link colour and an underline whatever its own format says.
    s.color = r.Effect(CFE_LINK) ? m_linkColor : FromColorRef(r.color);
    return s;
}

void RichTextServices::RebuildStyles() {
    m_styles.clear();
    RelayoutAll();
}

int RichTextServices::ParaIndex(int cp) const {
    // Finds the first paragraph starting after `cp` and takes the one before it. A mark belongs to
    // the paragraph it ends, and positions outside the text give the first or last paragraph.
    auto it = std::upper_bound(m_paras.begin(), m_paras.end(), cp, [](int at, const Para& p) { return at < p.start; });
    return std::max(0, static_cast<int>(it - m_paras.begin()) - 1);
}

int RichTextServices::ParaAtY(int docY) const {
    // The same search over tops: heights above the document give the first paragraph, those below
    // it the last.
    auto it = std::upper_bound(m_paras.begin(), m_paras.end(), docY, [](int y, const Para& p) { return y < p.top; });
    return std::max(0, static_cast<int>(it - m_paras.begin()) - 1);
}

int RichTextServices::Disp(const Para& p, int rel) const {
    if (m_preedit.IsEmpty() || m_preeditCp < p.start || m_preeditCp > p.Mark()) return rel;
    // A composition is shown but is not part of the document. With 3 characters composed at 5,
    // position 4 stays 4, 5 becomes 8 and 6 becomes 9.
    return rel >= m_preeditCp - p.start ? rel + m_preedit.GetLength() : rel;
}

int RichTextServices::DocPos(const Para& p, int disp) const {
    if (m_preedit.IsEmpty() || m_preeditCp < p.start || m_preeditCp > p.Mark()) return disp;
    int at = m_preeditCp - p.start;
    if (disp < at) return disp;
    // The way back: display positions 5 to 7 inside that composition all give 5, as does 8, and 9
    // gives 6.
    if (disp < at + m_preedit.GetLength()) return at;
    return disp - m_preedit.GetLength();
}

void RichTextServices::DetectLinks(Para& p) {
    p.links.clear();
    // A view without the mark, starting at the paragraph, so the links found are relative to its
    // start and stay right when text before it changes.
    std::u16string_view text(m_doc.Text().data() + p.start, static_cast<std::size_t>(p.length - 1));
    if (m_autoUrl) p.links = FindUrls(text);
    if (m_rich) {
        // runs formatted as links
        int from = -1;
        // Runs one step past the end, where `link` is false, so a link reaching the paragraph's
        // end is closed too.
        for (int i = 0; i <= static_cast<int>(text.size()); ++i) {
            bool link = i < static_cast<int>(text.size()) && m_doc.CharFormat(m_doc.CharFmtAt(p.start + i)).Effect(CFE_LINK);
            if (link && from < 0) from = i;
            if (!link && from >= 0) {
                p.links.emplace_back(from, i);
                from = -1;
            }
        }
        // Detected addresses and formatted runs are brought into text order.
        std::sort(p.links.begin(), p.links.end());
    }
}

void RichTextServices::LayoutPara(Para& p) {
    // The paragraph's format is the one on its mark; those stored on its other characters are not
    // looked at.
    const RichParaFormat& pf = m_doc.ParaFormat(m_doc.ParaFmtAt(p.Mark()));
    const int left = Px(pf.leftIndent), right = Px(pf.rightIndent);
    RichParaInput in;
    in.text = m_doc.Substr(p.start, p.length - 1);
    int preAt = -1;
    if (!m_preedit.IsEmpty() && m_preeditCp >= p.start && m_preeditCp <= p.Mark()) {
        preAt = m_preeditCp - p.start;
        // The composition goes into the copy that is laid out, not into the document.
        in.text.insert(static_cast<std::size_t>(preAt), m_preedit.Str());
    }
    // runs of equal formats (a composition takes the format it is typed in)
    const int n = static_cast<int>(in.text.size());
    std::uint16_t preFmt = preAt >= 0 ? InsertFormatAt(m_preeditCp) : 0;
    auto fmtAt = [&](int d) -> std::uint16_t {
        // Composed characters have no format in the document, so they get the one they would be
        // inserted with.
        if (preAt >= 0 && d >= preAt && d < preAt + m_preedit.GetLength()) return preFmt;
        return m_doc.CharFmtAt(p.start + DocPos(p, d));
    };
    if (n == 0) {
        // An empty paragraph still passes one run of length 0, so the layout learns its style from
        // the mark's format.
        in.runs.push_back({0, 0, StyleOf(m_doc.CharFmtAt(p.Mark()))});
    } else {
        int runStart = 0;
        std::uint16_t runFmt = fmtAt(0);
        // `d` goes up to `n` so that the last run is written out. In plain mode formats are not
        // compared and the paragraph is one run.
        for (int d = 1; d <= n; ++d) {
            std::uint16_t f = d < n ? fmtAt(d) : runFmt;
            if (d == n || (m_rich && f != runFmt)) {
                RichRunStyle style = StyleOf(runFmt);
                // Different indices can resolve to the same style, for example where one sets the
                // default's value explicitly; such neighbours become one run.
                if (!in.runs.empty() && in.runs.back().style == style) in.runs.back().length += d - runStart;
                else in.runs.push_back({runStart, d - runStart, style});
                runStart = d;
                runFmt = f;
            }
        }
    }
    for (int i = 0; i < m_doc.ObjectCount(); ++i) {
        const RichObjectEntry& o = m_doc.ObjectAt(i);
        // The objects are in text order: skip those before the paragraph and stop at its mark.
        if (o.cp < p.start) continue;
        if (o.cp >= p.Mark()) break;
        in.objects.push_back({Disp(p, o.cp - p.start), o.hold->Object()->GetExtent(), (o.hold->Flags() & REO_BELOWBASELINE) != 0});
    }
    // Links pass through Disp as well, so their decoration follows the text when a composition
    // pushes it to the right.
    for (const auto& [a, b] : p.links) in.decorations.push_back({Disp(p, a), Disp(p, b), true, m_linkColor});
    if (preAt >= 0) in.decorations.push_back({preAt, preAt + m_preedit.GetLength(), true, kColorNone});
    // Indents wider than the view would give zero or less; the layout gets at least one pixel.
    in.width = std::max(1, m_viewWidth - left - right);
    in.wrap = (m_style & ES_MULTILINE) != 0;
    in.firstIndent = Px(pf.firstIndent);
    in.align = pf.align == PFA_CENTER ? 1 : pf.align == PFA_RIGHT ? 2 : 0;
    p.layout = m_engine->Layout(in);
    p.spaceBefore = Px(pf.spaceBefore);
    p.left = left;
    // Both spaces are part of the height, so the paragraphs' tops are plain sums of the heights
    // before them.
    p.height = p.spaceBefore + p.layout->Height() + Px(pf.spaceAfter);
}

void RichTextServices::UpdateTops(std::size_t from) {
    for (std::size_t i = from; i < m_paras.size(); ++i) {
        if (i == 0) {
            m_paras[i].top = 0;
            m_paras[i].firstLine = 0;
        } else {
            const Para& prev = m_paras[i - 1];
            m_paras[i].top = prev.top + prev.height;
            m_paras[i].firstLine = prev.firstLine + prev.layout->LineCount();
        }
    }
}

// Rebuilds the paragraphs touched by a replacement of `oldCount` characters at `cp` by `newCount`.
// The document must already hold the new text while m_paras still describes the old one.
void RichTextServices::Relayout(int cp, int oldCount, int newCount) {
    const int delta = newCount - oldCount;
    const int i0 = ParaIndex(cp), i1 = ParaIndex(cp + oldCount);
    const int regionStart = m_paras[static_cast<std::size_t>(i0)].start;
    const Para& lastOld = m_paras[static_cast<std::size_t>(i1)];
    // The old end shifted into the new text. Deleting the mark at 2 in "ab\rcd\r" touches both
    // paragraphs; the region ends at 3 + 3 - 1 = 5 and "abcd\r" becomes one paragraph.
    const int regionEnd = lastOld.start + lastOld.length + delta;
    // Old top and height are read before the erase below, which ends the life of the paragraph
    // that `lastOld` refers to.
    int oldTop = m_paras[static_cast<std::size_t>(i0)].top;
    int oldHeight = lastOld.top + lastOld.height - oldTop;

    std::vector<Para> fresh;
    const std::u16string& text = m_doc.Text();
    // The region ends on a mark, because the last touched paragraph's own mark lies behind the
    // replaced characters. So no text is left over after the loop.
    for (int s = regionStart, pos = regionStart; pos < regionEnd; ++pos) {
        if (text[static_cast<std::size_t>(pos)] != u'\r') continue;
        Para p;
        p.start = s;
        p.length = pos - s + 1;
        // Links come before the layout, which turns them into decorations.
        DetectLinks(p);
        LayoutPara(p);
        fresh.push_back(std::move(p));
        s = pos + 1;
    }
    int newHeight = 0;
    for (const Para& p : fresh) newHeight += p.height;
    m_paras.erase(m_paras.begin() + i0, m_paras.begin() + i1 + 1);
    m_paras.insert(m_paras.begin() + i0, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    // Paragraphs behind the region keep their layout; only their positions move.
    for (std::size_t i = static_cast<std::size_t>(i0) + (fresh.empty() ? 0 : fresh.size()); i < m_paras.size(); ++i)
        m_paras[i].start += delta;
    UpdateTops(static_cast<std::size_t>(i0));

    // what changed on screen: the paragraphs themselves, or everything below when heights moved
    RECT view = GetViewRect();
    int top = view.top + oldTop - m_scrollY;
    // With equal total height the paragraphs below stay where they are and need no repaint.
    int bottom = newHeight == oldHeight ? top + newHeight : view.bottom;
    m_host->TxInvalidateRect(IntersectRects(view, MakeRect(view.left, top, view.right, std::max(bottom, top + 1))));
    // The content's height may have changed, and with it the scroll range and the allowed
    // position.
    UpdateScroll();
}

void RichTextServices::RelayoutAll() {
    const std::u16string& text = m_doc.Text();
    std::vector<Para> fresh;
    for (int s = 0, pos = 0; pos < static_cast<int>(text.size()); ++pos) {
        if (text[static_cast<std::size_t>(pos)] != u'\r') continue;
        Para q;
        q.start = s;
        q.length = pos - s + 1;
        DetectLinks(q);
        LayoutPara(q);
        fresh.push_back(std::move(q));
        s = pos + 1;
    }
    m_paras = std::move(fresh);
    UpdateTops(0);
    InvalidateView();
    UpdateScroll();
    if (m_focused) {
        // No caret has this height, so UpdateCaret creates it anew.
        m_caretHeight = -1;
        UpdateCaret();
    }
}

int RichTextServices::GetContentHeight() const { return m_paras.back().top + m_paras.back().height; }

RECT RichTextServices::GetViewRect() const {
    RECT client = m_host->TxGetClientRect(), inset = m_host->TxGetViewInset();
    RECT rc = MakeRect(client.left + inset.left, client.top + inset.top, client.right - inset.right, client.bottom - inset.bottom);
    // Insets larger than the client area give an empty rectangle instead of an inverted one.
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    if (!(m_style & ES_MULTILINE)) {
        int h = m_paras.front().height;
        // A single line is centred: a line of 18 in a view of 30 starts 6 lower. Drawing, hit
        // tests and the caret all start from this rectangle and so agree.
        rc.top += std::max(0, (RectHeight(rc) - h) / 2);
    }
    return rc;
}

void RichTextServices::OnExtentChanged() {
    int width = RectWidth(GetViewRect());
    // Wrapping and alignment depend on the width alone; another height only changes the scroll
    // range and what is visible. The width is stored first because LayoutPara reads it.
    if (width != m_viewWidth) {
        m_viewWidth = width;
        RelayoutAll();
    } else {
        InvalidateView();
        UpdateScroll();
        UpdateCaret();
    }
}

void RichTextServices::UpdateScroll() {
    RECT view = GetViewRect();
    int page = RectHeight(view), height = GetContentHeight();
    // When text goes away the position is pulled back: a content of 300 on a page of 100 allows
    // 200 at most.
    int y = std::clamp(m_scrollY, 0, std::max(0, height - page));
    if (y != m_scrollY) {
        m_scrollY = y;
        InvalidateView();
    }
    // Told even when the position stays, since the height or the page may have changed.
    m_host->TxSetScrollInfo(0, height, page, m_scrollY);
}

void RichTextServices::SetScrollPos(int y) {
    RECT view = GetViewRect();
    y = std::clamp(y, 0, std::max(0, GetContentHeight() - RectHeight(view)));
    // Nothing moved, so there is no repaint and no message to the host.
    if (y == m_scrollY) return;
    m_scrollY = y;
    InvalidateView();
    m_host->TxSetScrollInfo(0, GetContentHeight(), RectHeight(view), m_scrollY);
    UpdateCaret();
}

void RichTextServices::ScrollCaretIntoView() {
    RECT view = GetViewRect();
    RECT caret = GetCaretRect();
    int y = m_scrollY;
    // Scrolls just far enough. For a caret line taller than the view its top wins: with the caret
    // from 90 to 130 and a view from 0 to 30, the smaller of 100 and 90 is taken.
    if (caret.top < view.top) y -= view.top - caret.top;
    else if (caret.bottom > view.bottom) y += std::min<int>(caret.bottom - view.bottom, caret.top - view.top);
    // Only a single-line control scrolls sideways.
    if (!(m_style & ES_MULTILINE)) {
        int x = m_scrollX;
        if (caret.left < view.left) x -= view.left - caret.left;
        else if (caret.right > view.right) x += caret.right - view.right;
        x = std::max(0, x);
        if (x != m_scrollX) {
            m_scrollX = x;
            InvalidateView();
        }
    }
    SetScrollPos(y);
    // SetScrollPos returns early when the height is unchanged, but the sideways position may have
    // moved the caret.
    UpdateCaret();
}

// --- lines and points

POINT RichTextServices::ToClient(const Para& p, int x, int y) const {
    RECT view = GetViewRect();
    // Layout coordinates start at the left indent and below the space before the paragraph; both
    // are added here and the scroll position taken off.
    return POINT{view.left + p.left + x - m_scrollX, view.top + p.TextTop() + y - m_scrollY};
}

int RichTextServices::GetLineCount() const { return m_paras.back().firstLine + m_paras.back().layout->LineCount(); }

int RichTextServices::LineFromChar(int cp) const {
    cp = std::clamp(cp, 0, GetTextLength());
    const Para& p = m_paras[static_cast<std::size_t>(ParaIndex(cp))];
    return p.firstLine + p.layout->LineOf(Disp(p, cp - p.start));
}

int RichTextServices::LineIndex(int line) const {
    // A negative number asks for the line with the active end of the selection.
    if (line < 0) line = LineFromChar(m_active);
    if (line >= GetLineCount()) return -1;
    auto it = std::upper_bound(m_paras.begin(), m_paras.end(), line, [](int l, const Para& p) { return l < p.firstLine; });
    const Para& p = *(it - 1);
    return p.start + DocPos(p, p.layout->Line(line - p.firstLine).start);
}

int RichTextServices::LineLength(int cp) const {
    cp = std::clamp(cp < 0 ? m_active : cp, 0, GetTextLength());
    const Para& p = m_paras[static_cast<std::size_t>(ParaIndex(cp))];
    const RichLineInfo& l = p.layout->Line(p.layout->LineOf(Disp(p, cp - p.start)));
    // Both ends go back to document positions, so composed characters are not counted.
    return DocPos(p, l.start + l.length) - DocPos(p, l.start);
}

int RichTextServices::GetFirstVisibleLine() const {
    const Para& p = m_paras[static_cast<std::size_t>(ParaAtY(m_scrollY))];
    // Negative while the view begins in the space before the paragraph; the first line then
    // answers. If it begins in the space after, the last line does.
    int y = m_scrollY - p.TextTop();
    for (int i = 0; i < p.layout->LineCount(); ++i) {
        const RichLineInfo& l = p.layout->Line(i);
        if (l.top + l.height > y) return p.firstLine + i;
    }
    return p.firstLine + p.layout->LineCount() - 1;
}

// Gives a position for any point: above the text the first line answers, below it the last.
// HitChar is the strict counterpart that can find nothing.
int RichTextServices::CharFromPos(POINT pt) const {
    RECT view = GetViewRect();
    int docY = pt.y - view.top + m_scrollY;
    const Para& p = m_paras[static_cast<std::size_t>(ParaAtY(docY))];
    int y = docY - p.TextTop();
    int line = 0;
    while (line + 1 < p.layout->LineCount() && p.layout->Line(line).top + p.layout->Line(line).height <= y) ++line;
    int x = pt.x - view.left - p.left + m_scrollX;
    return p.start + DocPos(p, p.layout->PosAt(line, x));
}

int RichTextServices::HitChar(POINT pt) const {
    RECT view = GetViewRect();
    // Points outside the text area hit no character, even if a line would extend there.
    if (!PtInRect(view, pt)) return -1;
    int docY = pt.y - view.top + m_scrollY;
    const Para& p = m_paras[static_cast<std::size_t>(ParaAtY(docY))];
    int y = docY - p.TextTop();
    for (int line = 0; line < p.layout->LineCount(); ++line) {
        const RichLineInfo& l = p.layout->Line(line);
        // A point in the space before or after a paragraph lies in no line and ends at -1.
        if (y < l.top || y >= l.top + l.height) continue;
        int d = p.layout->CharAt(line, pt.x - view.left - p.left + m_scrollX);
        if (d < 0) return -1;
        int cp = p.start + DocPos(p, d);
        // A composition at the paragraph's end maps back to the mark, which is not a character to
        // hit.
        return cp < p.Mark() ? cp : -1;
    }
    return -1;
}

POINT RichTextServices::PosFromChar(int cp) const {
    cp = std::clamp(cp, 0, GetTextLength());
    const Para& p = m_paras[static_cast<std::size_t>(ParaIndex(cp))];
    RECT box = p.layout->CharBox(Disp(p, cp - p.start));
    // The box belongs to the character at `cp`; at the text's end that is the final mark's place.
    return ToClient(p, box.left, box.top);
}

bool RichTextServices::GetPoint(int cpMin, int cpMax, long type, POINT* out) const {
    if (!out) return false;
    int len = GetTextLength();
    cpMin = std::clamp(cpMin, 0, len);
    cpMax = std::clamp(cpMax, cpMin, len);
    const bool start = (type & tomStart) != 0;
    // the character whose edge is asked for: the first of the range, or the last one for its end
    int cp = start || cpMax == cpMin ? (start ? cpMin : cpMax) : cpMax - 1;
    const Para& p = m_paras[static_cast<std::size_t>(ParaIndex(cp))];
    int d = Disp(p, cp - p.start);
    RECT box = p.layout->CharBox(d);
    const RichLineInfo& l = p.layout->Line(p.layout->LineOf(d));
    // 6 and 24 cover the horizontal and vertical alignment bits. They are compared as a whole
    // because TA_CENTER contains TA_RIGHT's bit and TA_BASELINE contains TA_BOTTOM's.
    long h = type & 6, v = type & 24;
    int x = h == TA_RIGHT ? box.right : h == TA_CENTER ? (box.left + box.right) / 2 : box.left;
    // Vertically the line's box counts, not the character's, so neighbours of different sizes give
    // the same height.
    int y = v == TA_BOTTOM ? l.top + l.height : v == TA_BASELINE ? l.top + l.baseline : l.top;
    POINT pt = ToClient(p, x, y);
    // Tested in client coordinates, before a conversion to the screen.
    if (!(type & tomAllowOffClient)) {
        RECT client = m_host->TxGetClientRect();
        if (pt.x < client.left || pt.x > client.right || pt.y < client.top || pt.y > client.bottom) return false;
    }
    *out = (type & tomClientCoord) ? pt : m_host->TxClientToScreen(pt);
    return true;
}

RECT RichTextServices::GetCaretRect() const {
    int cp = std::clamp(m_active, 0, GetTextLength());
    if (!m_preedit.IsEmpty()) cp = m_preeditCp;
    const Para& p = m_paras[static_cast<std::size_t>(ParaIndex(cp))];
    int d = Disp(p, cp - p.start);
    // Disp would place the caret behind the whole composition; this places it inside: composed at
    // 5 with its cursor at 1, it stands at display position 6.
    if (!m_preedit.IsEmpty()) d = m_preeditCp - p.start + m_preeditCursor;
    const RichLineInfo& l = p.layout->Line(p.layout->LineOf(d));
    POINT pt = ToClient(p, p.layout->CaretX(d), l.top);
    return MakeRect(pt.x, pt.y, pt.x + kCaretWidth, pt.y + l.height);
}

// --- caret, selection and invalidation

void RichTextServices::SetSelection(int anchor, int active) {
    int len = GetTextLength();
    anchor = std::clamp(anchor, 0, len);
    active = std::clamp(active, 0, len);
    // The caret is still updated, because a new layout can move it while its position stays the
    // same.
    if (anchor == m_anchor && active == m_active) {
        UpdateCaret();
        return;
    }
    CHARRANGE old = GetSel();
    // A format picked for the next typing belongs to the place where it was picked.
    if (active != m_active) m_insertFmt.reset();
    m_anchor = anchor;
    m_active = active;
    CHARRANGE now = GetSel();
    if (old.cpMin != old.cpMax || now.cpMin != now.cpMax) {
        // Old and new selection are repainted separately, so the part that is no longer selected
        // loses its colour. Two bare carets need no repaint.
        if (old.cpMin != old.cpMax) InvalidateParas(old.cpMin, old.cpMax);
        if (now.cpMin != now.cpMax) InvalidateParas(now.cpMin, now.cpMax);
    }
    // Within an edit the scope's end does this once, with the final layout.
    if (m_editDepth == 0) UpdateCaret();
}

void RichTextServices::UpdateCaret() {
    if (!m_focused) return;
    RECT rc = GetCaretRect();
    // The caret is created again only when the line height differs, since its size is set at
    // creation.
    if (RectHeight(rc) != m_caretHeight) {
        m_caretHeight = RectHeight(rc);
        m_host->TxCreateCaret(kCaretWidth, m_caretHeight);
    }
    m_host->TxSetCaretPos(rc.left, rc.top);
    // A selection hides the caret; a composition shows it anyway, to mark the place in the
    // composed text.
    m_host->TxShowCaret(m_anchor == m_active || !m_preedit.IsEmpty());
}

void RichTextServices::InvalidateParas(int fromCp, int toCp) {
    RECT view = GetViewRect();
    const Para& a = m_paras[static_cast<std::size_t>(ParaIndex(fromCp))];
    const Para& b = m_paras[static_cast<std::size_t>(ParaIndex(toCp))];
    // Covers the paragraphs' full height over the view's whole width, which also takes in the
    // blank drawn for a selected mark.
    RECT rc = MakeRect(view.left, view.top + a.top - m_scrollY, view.right, view.top + b.top + b.height - m_scrollY);
    rc = IntersectRects(rc, view);
    if (!RectEmpty(rc)) m_host->TxInvalidateRect(rc);
}

void RichTextServices::InvalidateView() {
    RECT view = GetViewRect();
    if (!RectEmpty(view)) m_host->TxInvalidateRect(view);
}

void RichTextServices::NotifyChange() {
    if (m_eventMask & ENM_CHANGE) m_host->TxNotify(EN_CHANGE, nullptr);
}

// --- moves

int RichTextServices::MoveChar(int cp, int dir) const {
    const std::u16string& t = m_doc.Text();
    if (dir < 0) {
        if (cp <= 0) return 0;
        // A surrogate pair is crossed as one: with a pair at 3 and 4, moving back from 5 gives 3.
        return IsSurrogatePair(t, cp - 2) ? cp - 2 : cp - 1;
    }
    if (cp >= GetTextLength()) return GetTextLength();
    return IsSurrogatePair(t, cp) ? cp + 2 : cp + 1;
}

int RichTextServices::MoveWord(int cp, int dir) const {
    const int len = GetTextLength();
    auto cls = [&](int at) { return CharClass(m_doc.At(at)); };
    if (dir > 0) {
        if (cp >= len) return len;
        int c = cls(cp);
        // A mark or an object is a stop of its own, and blanks behind it are not skipped.
        if (c == 1 || c == 2) return cp + 1;
        // Leaves the current run and then the blanks after it: in "foo  bar" 0 goes to 5. Starting
        // on a blank, only the blanks are skipped.
        if (c != 0)
            while (cp < len && cls(cp) == c) ++cp;
        while (cp < len && cls(cp) == 0) ++cp;
        return cp;
    }
    if (cp <= 0) return 0;
    while (cp > 0 && cls(cp - 1) == 0) --cp;
    if (cp == 0) return 0;
    int c = cls(cp - 1);
    // After the blanks were skipped backwards, a mark or object counts as one step; otherwise the
    // move goes to the run's start, so 5 in "foo  bar" gives 0.
    if (c == 1 || c == 2) return cp - 1;
    while (cp > 0 && cls(cp - 1) == c) --cp;
    return cp;
}

void RichTextServices::WordAt(int cp, int& from, int& to) const {
    const int len = GetTextLength();
    if (len == 0) {
        from = to = 0;
        return;
    }
    int at = std::clamp(cp, 0, len - 1);
    // A double click behind the end of a line hits its mark; the character before it is taken,
    // which selects the line's last word.
    if (m_doc.At(at) == u'\r' && at > 0) --at;
    int c = CharClass(m_doc.At(at));
    from = at;
    to = at + 1;
    // Marks and objects are selected alone.
    if (c == 1 || c == 2) return;
    while (from > 0 && CharClass(m_doc.At(from - 1)) == c) --from;
    while (to < len && CharClass(m_doc.At(to)) == c) ++to;
    if (c != 0)
        while (to < len && CharClass(m_doc.At(to)) == 0) ++to;  // a word takes the blanks after it
}

int RichTextServices::LineStartOf(int cp) const { return LineIndex(LineFromChar(cp)); }

int RichTextServices::LineEndOf(int cp) const {
    const Para& p = m_paras[static_cast<std::size_t>(ParaIndex(cp))];
    int line = p.layout->LineOf(Disp(p, cp - p.start));
    const RichLineInfo& l = p.layout->Line(line);
    int end = p.start + DocPos(p, l.start + l.length);
    // a wrapped line ends before its breaking blank, so that the caret stays on it
    if (line + 1 < p.layout->LineCount() && end > p.start + DocPos(p, l.start)) --end;
    return end;
}

int RichTextServices::MoveLine(int cp, int lines) {
    RECT caret = GetCaretRect();
    // The column is kept as a client x over several up and down moves, so passing a short line
    // does not lose it. Other moves reset it to -1.
    if (m_goalX < 0) m_goalX = caret.left;
    // Beyond the first or last line the move stays on that line.
    int target = std::clamp(LineFromChar(cp) + lines, 0, GetLineCount() - 1);
    auto it = std::upper_bound(m_paras.begin(), m_paras.end(), target, [](int l, const Para& p) { return l < p.firstLine; });
    const Para& p = *(it - 1);
    RECT view = GetViewRect();
    int x = m_goalX - view.left - p.left + m_scrollX;
    return p.start + DocPos(p, p.layout->PosAt(target - p.firstLine, x));
}

// --- keyboard and text input

bool RichTextServices::OnKeyDown(UINT vk, UINT flags) {
    const bool shift = (flags & MK_SHIFT) != 0, ctrl = (flags & MK_CONTROL) != 0;
    if (!m_preedit.IsEmpty()) return true;  // the input method owns the keys while it composes
    CHARRANGE sel = GetSel();
    auto moveTo = [&](int cp, bool keepGoal = false) {
        if (!keepGoal) m_goalX = -1;
        // With shift the anchor stays and only the active end moves.
        SetSelection(shift ? m_anchor : cp, cp);
        m_undo.Seal();
        ScrollCaretIntoView();
        return true;
    };
    switch (vk) {
        case VK_LEFT:
            // Without shift or ctrl an arrow key collapses the selection to its edge and goes no
            // further.
            if (!shift && sel.cpMin != sel.cpMax && !ctrl) return moveTo(sel.cpMin);
            return moveTo(ctrl ? MoveWord(m_active, -1) : MoveChar(m_active, -1));
        case VK_RIGHT:
            if (!shift && sel.cpMin != sel.cpMax && !ctrl) return moveTo(sel.cpMax);
            return moveTo(ctrl ? MoveWord(m_active, 1) : MoveChar(m_active, 1));
        case VK_UP: return moveTo(MoveLine(m_active, -1), true);
        case VK_DOWN: return moveTo(MoveLine(m_active, 1), true);
        case VK_HOME: return moveTo(ctrl ? 0 : LineStartOf(m_active));
        case VK_END: return moveTo(ctrl ? GetTextLength() : LineEndOf(m_active));
        case VK_PRIOR:
        case VK_NEXT: {
            int page = std::max(1, RectHeight(GetViewRect()));
            int before = m_scrollY;
            SetScrollPos(m_scrollY + (vk == VK_NEXT ? page : -page));
            RECT caret = GetCaretRect();
            if (m_goalX < 0) m_goalX = caret.left;
            int dy = m_scrollY - before;
            // At the top or bottom the view cannot scroll, so the caret itself moves by a page
            // towards the first or last line.
            if (dy == 0) dy = vk == VK_NEXT ? page : -page;
            // The caret was read after the scroll and has moved by -dy on screen; adding `dy` aims
            // at the height where it stood before. Half its height points into the middle of the
            // line.
            int cp = CharFromPos(POINT{m_goalX, caret.top + dy + (caret.bottom - caret.top) / 2});
            return moveTo(cp, true);
        }
        case VK_BACK:
            // A read-only control swallows the key rather than passing it on.
            if (!Editable()) return true;
            // Deleting a selection is a step of its own, while single deletions of kind Deleting
            // join into one.
            if (sel.cpMin != sel.cpMax) DeleteSpan(sel.cpMin, sel.cpMax, RichUndoStep::Other);
            else DeleteSpan(ctrl ? MoveWord(m_active, -1) : MoveChar(m_active, -1), m_active, RichUndoStep::Deleting);
            return true;
        case VK_DELETE:
            if (shift && !ctrl) {
                Cut();
                return true;
            }
            if (!Editable()) return true;
            if (sel.cpMin != sel.cpMax) DeleteSpan(sel.cpMin, sel.cpMax, RichUndoStep::Other);
            else DeleteSpan(m_active, ctrl ? MoveWord(m_active, 1) : MoveChar(m_active, 1), RichUndoStep::Deleting);
            return true;
        case VK_RETURN:
            // Returning false leaves the key to the caller, as a single-line control or one
            // without ES_WANTRETURN has no use for it.
            if (!(m_style & ES_MULTILINE) || !(m_style & ES_WANTRETURN)) return false;
            if (Editable()) TypeText(u"\r", RichUndoStep::Typing);
            return true;
        default: break;
    }
    if (ctrl) {
        switch (vk) {
            case 'A': SetSel(0, -1); return true;
            case 'C': Copy(); return true;
            case 'X': Cut(); return true;
            case 'V': Paste(); return true;
            case 'Z':
                if (shift) Redo();
                else Undo();
                return true;
            case 'Y': Redo(); return true;
            default: break;
        }
    }
    return false;
}

void RichTextServices::OnChar(const SStringW& text) {
    // Decided before the state is reset: the text is a commit if a composition is open or has just
    // ended, which the negative cursor tells.
    const bool commit = !m_preedit.IsEmpty() || m_preeditCursor < 0;
    if (!m_preedit.IsEmpty()) OnPreedit(SStringW(), 0);
    // OnPreedit has set the cursor to -1 again, so the reset comes after it.
    m_preeditCursor = 0;
    if (!Editable()) return;
    std::u16string typed;
    // Control characters are dropped; Enter and Backspace act through OnKeyDown.
    for (char16_t c : text.Str())
        if (c >= 0x20 && c != 0x7F) typed += c;
    if (typed.empty()) return;
    m_goalX = -1;
    if (commit) {
        // Closed on both sides, a committed composition is undone as a whole and apart from the
        // typing around it.
        m_undo.Seal();
        TypeText(SStringW(typed), RichUndoStep::Other);
        m_undo.Seal();
    } else {
        TypeText(SStringW(typed), RichUndoStep::Typing);
    }
}

void RichTextServices::OnPreedit(const SStringW& text, int cursor) {
    // A read-only control starts no composition but may still end one.
    if (!Editable() && !text.IsEmpty()) return;
    if (text.IsEmpty() && m_preedit.IsEmpty()) return;
    // The first call fixes the place at the selection's start and later ones keep it. Selected
    // text stays until the commit replaces it.
    int cp = m_preedit.IsEmpty() ? GetSel().cpMin : m_preeditCp;
    m_preedit = text;
    m_preeditCp = cp;
    // a negative cursor marks "a composition ran": its commit is one step of its own
    m_preeditCursor = text.IsEmpty() ? -1 : std::clamp(cursor, 0, text.GetLength());
    // No character of the document changed; the counts of zero just lay out the paragraph that
    // shows the composition.
    Relayout(cp, 0, 0);
    if (!text.IsEmpty()) ScrollCaretIntoView();
    UpdateCaret();
}

// --- mouse

bool RichTextServices::NotifyLink(UINT msg, POINT pt, UINT flags) {
    if (!(m_eventMask & ENM_LINK)) return false;
    int cp = HitChar(pt);
    CHARRANGE range;
    if (cp < 0 || !LinkAt(cp, range)) return false;
    ENLINK e;
    e.nmhdr.code = EN_LINK;
    e.msg = msg;
    e.wParam = flags;
    e.lParam = MakeLParam(pt.x, pt.y);
    e.chrg = range;
    // The host's answer decides: true means it took the event, and a click or release then does
    // nothing more here.
    return m_host->TxNotify(EN_LINK, &e);
}

bool RichTextServices::LinkAt(int cp, CHARRANGE& out) const {
    const Para& p = m_paras[static_cast<std::size_t>(ParaIndex(cp))];
    for (const auto& [a, b] : p.links)
        if (cp - p.start >= a && cp - p.start < b) {
            out = CHARRANGE{p.start + a, p.start + b};
            return true;
        }
    return false;
}

void RichTextServices::OnLButtonDown(POINT pt, UINT flags) {
    // The host is asked first, so a link it handles moves no caret.
    if (NotifyLink(WM_LBUTTONDOWN, pt, flags)) return;
    m_undo.Seal();
    m_goalX = -1;
    int cp = CharFromPos(pt);
    CHARRANGE sel = GetSel();
    int hit = HitChar(pt);
    if (flags & MK_SHIFT) {
        SetSelection(m_anchor, cp);
        m_mouse = MouseMode::Selecting;
    } else if (m_dragDrop && sel.cpMin != sel.cpMax && hit >= sel.cpMin && hit < sel.cpMax) {
        // A press on selected text is still undecided: moving far enough makes it a drag, and
        // releasing before that puts the caret there. So the selection stays for now.
        m_mouse = MouseMode::DragPending;
        m_pressAt = pt;
    } else {
        SetSelection(cp, cp);
        m_mouse = MouseMode::Selecting;
    }
}

void RichTextServices::OnLButtonDblClk(POINT pt, UINT flags) {
    if (NotifyLink(WM_LBUTTONDBLCLK, pt, flags)) return;
    int from = 0, to = 0;
    WordAt(CharFromPos(pt), from, to);
    SetSelection(from, to);
    // Idle, so moving the mouse with the button still down leaves the selected word as it is.
    m_mouse = MouseMode::Idle;
}

void RichTextServices::OnMouseMove(POINT pt, UINT flags) {
    CHARRANGE link;
    int hit = HitChar(pt);
    bool overLink = hit >= 0 && LinkAt(hit, link);
    // The cursor stays unchanged during a selection or a drag.
    if (m_mouse == MouseMode::Idle) m_host->TxSetCursor(overLink ? u"hand" : u"ibeam");
    NotifyLink(WM_MOUSEMOVE, pt, flags);
    // The button was released where no event arrived; the mode ends here instead.
    if (!(flags & MK_LBUTTON)) {
        m_mouse = MouseMode::Idle;
        return;
    }
    if (m_mouse == MouseMode::Selecting) {
        SetSelection(m_anchor, CharFromPos(pt));
        RECT view = GetViewRect();
        // Dragging above or below the view scrolls after the active end.
        if (pt.y < view.top || pt.y >= view.bottom) ScrollCaretIntoView();
    } else if (m_mouse == MouseMode::DragPending) {
        // A movement of 4 pixels is still a click; 5 in either direction start the drag.
        if (std::abs(pt.x - m_pressAt.x) > kDragDistance || std::abs(pt.y - m_pressAt.y) > kDragDistance)
            m_mouse = MouseMode::Dragging;
    }
}

void RichTextServices::OnLButtonUp(POINT pt, UINT flags) {
    // Taken and reset first, so the mode ends even when the host handles the release.
    MouseMode mode = std::exchange(m_mouse, MouseMode::Idle);
    if (NotifyLink(WM_LBUTTONUP, pt, flags)) return;
    if (mode == MouseMode::DragPending) {
        int cp = CharFromPos(pt);
        SetSelection(cp, cp);
    } else if (mode == MouseMode::Dragging && Editable()) {
        MoveSelection(CharFromPos(pt), (flags & MK_CONTROL) != 0);
    }
}

void RichTextServices::MoveSelection(int target, bool copy) {
    CHARRANGE sel = GetSel();
    // A drop into the selection or onto its edge changes nothing.
    if (target >= sel.cpMin && target <= sel.cpMax) return;
    const int len = sel.cpMax - sel.cpMin;
    EditScope scope(*this);
    RichPiece moved = m_doc.Copy(sel.cpMin, len);
    if (copy) {
        // Only copying adds characters; a move keeps the length and needs no room.
        if (Room(0) < len) return;
        ReplaceRange(target, 0, std::move(moved), RichUndoStep::Other, true, CHARRANGE{target, target + len});
    } else if (target < sel.cpMin) {
        // one step over the span from the target to the selection's end
        RichPiece span = std::move(moved);
        // Moving "cd" in "abcd" to 0 replaces the whole of "abcd" by "cdab", so a single undo
        // restores it.
        AppendPiece(span, m_doc.Copy(target, sel.cpMin - target));
        ReplaceRange(target, sel.cpMax - target, std::move(span), RichUndoStep::Other, true, CHARRANGE{target, target + len});
    } else {
        // Forwards it is the other way round: moving "ab" to 4 puts "cd" before it, and the moved
        // text ends at the target, selected from 2 to 4.
        RichPiece span = m_doc.Copy(sel.cpMax, target - sel.cpMax);
        AppendPiece(span, moved);
        ReplaceRange(sel.cpMin, target - sel.cpMin, std::move(span), RichUndoStep::Other, true,
                     CHARRANGE{target - len, target});
    }
    m_undo.Seal();
    if (m_eventMask & ENM_DRAGDROPDONE) m_host->TxNotify(EN_DRAGDROPDONE, nullptr);
}

void RichTextServices::OnSetFocus() {
    m_focused = true;
    // Forces the caret to be created on each gain of focus, even if the line height is the one
    // used before.
    m_caretHeight = -1;
    UpdateCaret();
    CHARRANGE sel = GetSel();
    // The selection is drawn in another colour with the focus, or hidden without it.
    if (sel.cpMin != sel.cpMax) InvalidateParas(sel.cpMin, sel.cpMax);
}

void RichTextServices::OnKillFocus() {
    // The composed text is dropped, not inserted.
    if (!m_preedit.IsEmpty()) OnPreedit(SStringW(), 0);
    m_focused = false;
    m_mouse = MouseMode::Idle;
    m_undo.Seal();
    m_host->TxShowCaret(false);
    CHARRANGE sel = GetSel();
    if (sel.cpMin != sel.cpMax) InvalidateParas(sel.cpMin, sel.cpMax);
}

// --- clipboard and drops

void RichTextServices::Copy() { CopySelection(RECO_COPY); }

void RichTextServices::CopySelection(UINT operation) {
    CHARRANGE sel = GetSel();
    if (sel.cpMin == sel.cpMax) return;
    ClipboardData data;
    if (!m_callback || !m_callback->GetClipboardData(sel, operation, data)) {
        std::u16string text;
        for (char16_t c : m_doc.Substr(sel.cpMin, sel.cpMax - sel.cpMin)) {
            // Objects have no text and are left out; marks go to the clipboard as "\n".
            if (c == kObjectChar) continue;
            text += c == u'\r' ? u'\n' : c;
        }
        // Starts afresh, since the callback may have filled in something before it declined.
        data = ClipboardData();
        data.text = SStringW(std::move(text));
    }
    m_host->TxSetClipboard(data);
}

void RichTextServices::Cut() {
    CHARRANGE sel = GetSel();
    if (sel.cpMin == sel.cpMax || !Editable()) return;
    // Copies first, while the text is still there.
    CopySelection(RECO_CUT);
    DeleteSpan(sel.cpMin, sel.cpMax, RichUndoStep::Other);
}

void RichTextServices::Paste() {
    // The answer may come after the control is gone; the weak reference then has expired and
    // `this` is not touched.
    std::weak_ptr<bool> alive = m_alive;
    m_host->TxRequestClipboard([this, alive](const ClipboardData& data) {
        if (alive.expired()) return;
        // Covers the callback too, so whatever it inserts and the text inserted here are reported
        // as one change.
        EditScope scope(*this);
        InsertOffered(data, RECO_PASTE);
    });
}

bool RichTextServices::CanPaste() { return m_host->TxClipboardHasData(); }

void RichTextServices::InsertOffered(const ClipboardData& data, UINT operation) {
    DataAccept answer = m_callback ? m_callback->QueryAcceptData(data, operation, true) : DataAccept::InsertAsText;
    // The callback is asked even in a read-only control, but the text is inserted here only when
    // editing is allowed.
    if (answer != DataAccept::InsertAsText || !Editable() || data.text.IsEmpty()) return;
    // Pasted text becomes one step, joined neither to the typing before nor to that after it.
    m_undo.Seal();
    TypeText(data.text, RichUndoStep::Other);
    m_undo.Seal();
    ScrollCaretIntoView();
}

void RichTextServices::Drop(const ClipboardData& data, POINT pt) {
    if (!m_dragDrop) return;
    EditScope scope(*this);
    int cp = CharFromPos(pt);
    // The selection collapses to the drop point first, so the drop replaces nothing.
    SetSelection(cp, cp);
    InsertOffered(data, RECO_DROP);
    // Sent whatever became of the data, also when it was refused.
    if (m_eventMask & ENM_DRAGDROPDONE) m_host->TxNotify(EN_DRAGDROPDONE, nullptr);
}

// --- drawing

void RichTextServices::Draw(SRenderTarget* rt, const RECT& dirty) {
    RECT view = GetViewRect();
    RECT area = IntersectRects(view, dirty);
    if (RectEmpty(area)) return;
    // Matched by the PopClip at the end; there is no return between them.
    rt->PushClipRect(area);
    // The dirty rows in document heights, to pick the paragraphs by their tops.
    const int y0 = area.top - view.top + m_scrollY, y1 = area.bottom - view.top + m_scrollY;
    CHARRANGE sel = GetSel();
    // Without the focus a selection is visible only with ES_NOHIDESEL.
    const bool showSel = sel.cpMin != sel.cpMax && (m_focused || (m_style & ES_NOHIDESEL));
    const SColor selColor = m_focused ? m_selColor : m_selInactive;
    std::vector<std::pair<int, int>> xs;
    for (std::size_t i = static_cast<std::size_t>(ParaAtY(y0)); i < m_paras.size() && m_paras[i].top < y1; ++i) {
        const Para& p = m_paras[i];
        POINT o = ToClient(p, 0, 0);
        const IRichParaLayout& lay = *p.layout;
        if (showSel && sel.cpMax > p.start && sel.cpMin <= p.Mark()) {
            // Cuts the selection to this paragraph and turns it into display positions.
            int a = Disp(p, std::max(sel.cpMin, p.start) - p.start), b = Disp(p, std::min(sel.cpMax, p.Mark()) - p.start);
            for (int line = 0; line < lay.LineCount(); ++line) {
                const RichLineInfo& l = lay.Line(line);
                xs.clear();
                lay.RangeXs(line, a, b, xs);
                // a selected paragraph mark shows as a blank after the last line
                if (line + 1 == lay.LineCount() && sel.cpMax > p.Mark()) {
                    int end = l.left + l.width;
                    // Starts behind the selected part or the line's content, whichever reaches
                    // further right.
                    if (!xs.empty()) end = std::max(end, xs.back().second);
                    xs.emplace_back(end, end + FixedMetrics::kAdvance / 2);
                }
                // Painted before the text, which then stands on top of it.
                for (const auto& [xa, xb] : xs)
                    rt->FillRect(MakeRect(o.x + xa, o.y + l.top, o.x + xb, o.y + l.top + l.height), selColor);
            }
        }
        lay.Draw(rt, o.x, o.y, y0 - p.TextTop(), y1 - p.TextTop());
        for (int k = 0; k < m_doc.ObjectCount(); ++k) {
            const RichObjectEntry& e = m_doc.ObjectAt(k);
            if (e.cp < p.start) continue;
            if (e.cp >= p.Mark()) break;
            RECT box = lay.ObjectBox(Disp(p, e.cp - p.start));
            RECT rc = MakeRect(o.x + box.left, o.y + box.top, o.x + box.right, o.y + box.bottom);
            // Objects that do not touch the dirty rows are not asked to draw.
            if (rc.bottom > area.top && rc.top < area.bottom) e.hold->Object()->Draw(rt, rc);
        }
    }
    rt->PopClip();
}

// --- messages

LRESULT RichTextServices::TxSendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case EM_GETSEL: {
            CHARRANGE s = GetSel();
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(s.cpMin);
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(s.cpMax);
            // Both ends are packed into 16 bits each; an end beyond 65535 does not fit and gives
            // -1, while the pointers above still get the full values.
            return s.cpMax > 0xFFFF ? -1 : MakeLParam(s.cpMin, s.cpMax);
        }
        case EM_EXGETSEL:
            if (lParam) *reinterpret_cast<CHARRANGE*>(lParam) = GetSel();
            return 0;
        case EM_SETSEL: {
            // Goes through LONG so that -1 stays -1 when the parameter is wider than 32 bits.
            int a = static_cast<int>(static_cast<LONG>(wParam)), b = static_cast<int>(static_cast<LONG>(lParam));
            // A set selection scrolls into view only with the focus; a negative start, which drops
            // the selection, scrolls in any case.
            SetSel(a, b, a < 0 || m_focused);
            return 0;
        }
        case EM_EXSETSEL: {
            if (!lParam) return 0;
            const CHARRANGE& r = *reinterpret_cast<const CHARRANGE*>(lParam);
            SetSel(r.cpMin, r.cpMax, r.cpMin < 0 || m_focused);
            return GetSel().cpMax;
        }
        case EM_REPLACESEL:
            ReplaceSel(lParam ? SStringW(reinterpret_cast<const char16_t*>(lParam)) : SStringW(), wParam != 0);
            return 0;
        case EM_GETTEXTRANGE: {
            auto* tr = reinterpret_cast<TEXTRANGEW*>(lParam);
            if (!tr || !tr->lpstrText) return 0;
            SStringW t = GetTextRange(tr->chrg.cpMin, tr->chrg.cpMax);
            // The caller's buffer must hold the range and a terminator: 0 to 5 needs 6 characters.
            std::memcpy(tr->lpstrText, t.GetString(), static_cast<std::size_t>(t.GetLength()) * sizeof(char16_t));
            tr->lpstrText[t.GetLength()] = 0;
            return t.GetLength();
        }
        case EM_GETSELTEXT: {
            CHARRANGE s = GetSel();
            SStringW t = GetTextRange(s.cpMin, s.cpMax);
            // Without a buffer only the length is returned.
            if (auto* out = reinterpret_cast<char16_t*>(lParam)) {
                std::memcpy(out, t.GetString(), static_cast<std::size_t>(t.GetLength()) * sizeof(char16_t));
                out[t.GetLength()] = 0;
            }
            return t.GetLength();
        }
        // Counts each mark as "\r\n", so it matches what WM_GETTEXT copies and not the document's
        // length.
        case WM_GETTEXTLENGTH: return GetText().GetLength();
        case WM_GETTEXT: {
            auto* out = reinterpret_cast<char16_t*>(lParam);
            if (!out || wParam == 0) return 0;
            SStringW t = GetText();
            // The size includes the terminator: 4 lets 3 characters through.
            int n = std::min<int>(t.GetLength(), static_cast<int>(wParam) - 1);
            std::memcpy(out, t.GetString(), static_cast<std::size_t>(n) * sizeof(char16_t));
            out[n] = 0;
            return n;
        }
        case WM_SETTEXT:
            SetText(lParam ? SStringW(reinterpret_cast<const char16_t*>(lParam)) : SStringW());
            return TRUE;
        case EM_GETLINECOUNT: return GetLineCount();
        case EM_LINEFROMCHAR: return LineFromChar(static_cast<LONG>(wParam) < 0 ? m_active : static_cast<int>(wParam));
        case EM_EXLINEFROMCHAR: return LineFromChar(static_cast<int>(lParam));
        case EM_LINEINDEX: return LineIndex(static_cast<int>(static_cast<LONG>(wParam)));
        case EM_LINELENGTH: return LineLength(static_cast<int>(static_cast<LONG>(wParam)));
        case EM_GETFIRSTVISIBLELINE: return GetFirstVisibleLine();
        case EM_CHARFROMPOS: {
            auto* pt = reinterpret_cast<const POINTL*>(lParam);
            return pt ? CharFromPos(POINT{pt->x, pt->y}) : 0;
        }
        case EM_POSFROMCHAR: {
            auto* pt = reinterpret_cast<POINTL*>(wParam);
            POINT p = PosFromChar(static_cast<int>(lParam));
            if (pt) *pt = POINTL{p.x, p.y};
            return 0;
        }
        case EM_SETCHARFORMAT:
            return lParam && SetCharFormat(wParam, *reinterpret_cast<const CHARFORMATW*>(lParam)) ? TRUE : FALSE;
        case EM_GETCHARFORMAT:
            return lParam ? GetCharFormat(wParam, *reinterpret_cast<CHARFORMATW*>(lParam)) : 0;
        case EM_CANUNDO: return CanUndo();
        case EM_UNDO:
        case WM_UNDO: return Undo();
        case EM_REDO: return Redo();
        case EM_CANREDO: return CanRedo();
        case EM_EMPTYUNDOBUFFER: EmptyUndoBuffer(); return 0;
        // Answers with the limit in force; a negative one has become 0.
        case EM_SETUNDOLIMIT: SetUndoLimit(static_cast<int>(wParam)); return static_cast<LRESULT>(m_undo.Limit());
        case EM_CANPASTE: return CanPaste();
        case EM_PASTESPECIAL:
        case WM_PASTE: Paste(); return 0;
        case WM_COPY: Copy(); return 0;
        case WM_CUT: Cut(); return 0;
        case WM_CLEAR: {
            CHARRANGE s = GetSel();
            // Deletes the selection without touching the clipboard; an empty selection does
            // nothing.
            if (Editable()) DeleteSpan(s.cpMin, s.cpMax, RichUndoStep::Other);
            return 0;
        }
        case EM_GETEVENTMASK: return static_cast<LRESULT>(m_eventMask);
        case EM_SETEVENTMASK: return static_cast<LRESULT>(SetEventMask(static_cast<DWORD>(lParam)));
        case EM_AUTOURLDETECT: SetAutoUrlDetect(wParam != 0); return 0;
        case EM_SETLANGOPTIONS: m_langOptions = static_cast<DWORD>(lParam); return 1;
        case EM_GETLANGOPTIONS: return static_cast<LRESULT>(m_langOptions);
        case EM_SETEDITSTYLE: {
            DWORD mask = static_cast<DWORD>(lParam), style = static_cast<DWORD>(wParam);
            // Changes the masked bits only: style 5 with mask 1 sets the lowest bit and leaves the
            // others.
            m_editStyle = (m_editStyle & ~mask) | (style & mask);
            return static_cast<LRESULT>(m_editStyle);
        }
        case EM_GETEDITSTYLE: return static_cast<LRESULT>(m_editStyle);
        case EM_SETREADONLY: SetReadOnly(wParam != 0); return TRUE;
        case EM_LIMITTEXT: SetLimitText(static_cast<int>(wParam)); return 0;
        case EM_EXLIMITTEXT: SetLimitText(static_cast<int>(lParam)); return 0;
        case EM_GETLIMITTEXT: return m_limit;
        case EM_SCROLLCARET: ScrollCaretIntoView(); return 0;
        case EM_GETSCROLLPOS:
            if (auto* pt = reinterpret_cast<POINT*>(lParam)) *pt = POINT{m_scrollX, m_scrollY};
            return 1;
        case EM_SETSCROLLPOS:
            // Only the vertical position is taken, clamped to the content.
            if (auto* pt = reinterpret_cast<const POINT*>(lParam)) SetScrollPos(pt->y);
            return 1;
        case WM_VSCROLL: {
            RECT view = GetViewRect();
            // The first line's height serves as the step for all line scrolling.
            int line = m_paras.front().layout->Line(0).height;
            int page = RectHeight(view);
            int code = static_cast<int>(wParam & 0xFFFF);
            // The thumb's position is carried in 16 bits, so it reaches 65535 at most.
            int pos = static_cast<int>((wParam >> 16) & 0xFFFF);
            switch (code) {
                case SB_LINEUP: SetScrollPos(m_scrollY - line); break;
                case SB_LINEDOWN: SetScrollPos(m_scrollY + line); break;
                case SB_PAGEUP: SetScrollPos(m_scrollY - page); break;
                case SB_PAGEDOWN: SetScrollPos(m_scrollY + page); break;
                case SB_TOP: SetScrollPos(0); break;
                // SetScrollPos clamps this to the last full page.
                case SB_BOTTOM: SetScrollPos(GetContentHeight()); break;
                case SB_THUMBPOSITION:
                case SB_THUMBTRACK: SetScrollPos(pos); break;
                default: break;
            }
            return 0;
        }
        default: return 0;
    }
}

}  // namespace SOUI
