/*
 * Turns message XML into a tree of objects, puts their text into a rich edit, and keeps track of
 * where each piece lies. InitFromXml builds the tree through the factory, InsertIntoHost then
 * writes the runs in order at the caret and records a character range per object, and
 * UpdatePosition sets paragraph spacing and indents from those ranges. Rectangles are derived from
 * the ranges on demand and cached behind a dirty flag, so a change of range or layout has to mark
 * them dirty. Drawing, mouse messages and tooltips walk down the same tree. A range means nothing
 * until the object has been inserted, which is why the layout methods test the host and a start
 * below zero.
 */
#include "View/ExtendedControls/imre/RichEditObj.h"

#include <algorithm>
#include <cmath>

#include "View/ExtendedControls/imre/RichEditCardOle.h"
#include "View/ExtendedControls/imre/RichEditDecorations.h"
#include "View/ExtendedControls/imre/RichEditOleHelpers.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/richedit/RichTextServices.h"

namespace SOUI {

namespace {

// The two corners of a range: the top left of its first character and the bottom right of its end,
// in client coordinates. tomAllowOffClient makes the query answer for text scrolled out of view
// too.
constexpr long kPointTopLeft = tomStart | TA_TOP | TA_LEFT | tomClientCoord | tomAllowOffClient;
constexpr long kPointBottomRight = tomEnd | TA_BOTTOM | TA_RIGHT | tomClientCoord | tomAllowOffClient;

// SColor keeps red in bits 16 to 23 while COLORREF keeps it in the low byte, so the channels are
// reordered and the top byte is dropped: 0xFF8000 gives red 255, green 128, blue 0.
COLORREF ToColorRef(SColor c) { return RGBRef((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

// Numeric flags only: "1" and "-1" are true, while a word such as "true" has no digits, leaves 0
// and reads as false.
bool ParseFlag(const SStringW& value) {
    long long v = 0;
    ParseRichInt(value, v);
    return v != 0;
}

int ParseInt32(const SStringW& value) {
    long long v = 0;
    ParseRichInt(value, v);
    return static_cast<int>(v);
}

// The rectangle of [a, b) on one line, from the points of its ends; at least one pixel wide.
bool LineRect(RichTextServices* doc, int a, int b, RECT& out) {
    POINT tl, br;
    RichTextRange range = doc->Range(a, b);
    if (!range.GetPoint(kPointTopLeft, &tl) || !range.GetPoint(kPointBottomRight, &br)) return false;
    // An empty range, or one whose end point is not right of its start, still gets a width of one
    // pixel: tl.x 40 and br.x 40 give 40 to 41.
    out = MakeRect(tl.x, tl.y, std::max(br.x, tl.x + 1), br.y);
    return true;
}

// Counts displayed lines, so a paragraph that wraps spans several of them; TestWrapped relies on
// this.
int LineOf(IRichEditObjHost* host, int cp) { return static_cast<int>(host->SendMessage(EM_EXLINEFROMCHAR, 0, cp)); }

}  // namespace

// Lenient on purpose of its callers' attributes: leading blanks, one sign and a 0x prefix are
// accepted, and reading stops at the first character that is no digit. "12px" gives 12, "-0x1F"
// gives -31, and "0x" alone has no digit and fails.
bool ParseRichInt(const SStringW& text, long long& out) {
    const std::u16string& s = text.Str();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
    int base = 10;
    if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    unsigned long long v = 0;
    bool any = false;
    for (; i < s.size(); ++i) {
        char16_t c = s[i];
        int d = c >= u'0' && c <= u'9' ? c - u'0' : base == 16 && c >= u'a' && c <= u'f' ? c - u'a' + 10
                : base == 16 && c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
        if (d < 0) break;
        any = true;
        // The limit is tested before multiplying, so v cannot wrap around; a digit that would
        // carry it past 64 bits is skipped.
        if (v <= (~0ULL - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    // Without a digit the result is 0 as well as false, and the flag and integer helpers count on
    // that because they ignore the return value.
    out = any ? (negative ? -static_cast<long long>(v) : static_cast<long long>(v)) : 0;
    return any;
}

// --- the base

RichEditObj::RichEditObj() : m_margin(MakeRect(0, 0, 0, 0)), m_rc(MakeRect(0, 0, 0, 0)) {}

// Gives up the reference held on each child. The next pointer is read before Release, which may
// delete the child, and the links are cleared first because a child that someone else still holds
// must not point back into a destroyed parent.
RichEditObj::~RichEditObj() {
    RichEditObj* child = m_firstChild;
    while (child) {
        RichEditObj* next = child->m_next;
        child->m_parent = nullptr;
        child->m_next = child->m_prev = nullptr;
        child->Release();
        child = next;
    }
    m_firstChild = m_lastChild = nullptr;
    m_childCount = 0;
}

long RichEditObj::AddRef() { return ++m_refs; }

long RichEditObj::Release() {
    // The count is copied to a local because the member no longer exists after the delete.
    long left = --m_refs;
    if (left == 0) delete this;
    return left;
}

SStringW RichEditObj::ResolveString(const SStringW& value) {
    SApplication* app = SApplication::getSingletonPtr();
    return app ? app->ResolveString(value) : value;
}

// Answers false for an unknown name or a malformed value. Derived classes try their own names
// first and hand the rest down to here.
bool RichEditObj::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"id") {
        m_id = ResolveString(value);
    } else if (name == u"name") {
        m_name = ResolveString(value);
    } else if (name == u"cursor") {
        m_cursor = ResolveString(value);
    } else if (name == u"visible") {
        m_visible = ParseFlag(value);
    } else if (name == u"margin") {
        std::vector<CString> parts;
        StringHelper::Split(u",", value, parts);
        // All four numbers, in the order left, top, right, bottom, must parse before the margin is
        // stored, so a bad value such as "1,2,3" leaves the old margin whole.
        if (parts.size() != 4) return false;
        long long v[4];
        for (int i = 0; i < 4; ++i)
            if (!ParseRichInt(parts[static_cast<std::size_t>(i)], v[i])) return false;
        m_margin = MakeRect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
    } else if (name == u"align") {
        if (value == u"left") SetAlign(kAlignLeft);
        else if (value == u"center") SetAlign(kAlignCenter);
        else if (value == u"right") SetAlign(kAlignRight);
        else return false;
    } else {
        return false;
    }
    return true;
}

bool RichEditObj::InitFromXml(pugi::xml_node node) {
    // The object's own attributes come before its children are created, since the children start
    // out with the resulting m_align. Results are ignored, so an unknown attribute does not stop
    // the parsing.
    for (pugi::xml_attribute a : node.attributes())
        SetAttribute(StringHelper::Utf8ToCString(a.name()), StringHelper::Utf8ToCString(a.value()));
    const RichEditObjFactory& factory = RichEditObjFactory::GetInstance();
    for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        RichEditObj* obj = factory.CreateObject(StringHelper::Utf8ToCString(child.name()));
        // An element whose tag has no creator is skipped together with everything inside it.
        if (!obj) continue;
        AppendChild(obj);
        obj->SetAlign(m_align);  // the block's side, unless the child names its own
        obj->InitFromXml(child);
    }
    return true;
}

// The list takes over the caller's reference without an AddRef; the destructor releases it. The
// child must not be linked into another list, as its sibling pointers are overwritten.
void RichEditObj::AppendChild(RichEditObj* child) {
    child->m_parent = this;
    child->m_prev = m_lastChild;
    child->m_next = nullptr;
    if (m_lastChild) m_lastChild->m_next = child;
    else m_firstChild = child;
    m_lastChild = child;
    ++m_childCount;
}

// Searches depth first, starting with the object itself, so the first match in document order
// wins. An empty id matches the first object that has none.
RichEditObj* RichEditObj::FindChildById(const SStringW& id) {
    if (m_id == id) return this;
    for (RichEditObj* c = m_firstChild; c; c = c->m_next)
        if (RichEditObj* found = c->FindChildById(id)) return found;
    return nullptr;
}

RichEditObj* RichEditObj::FindChildByName(const SStringW& name) {
    if (m_name == name) return this;
    for (RichEditObj* c = m_firstChild; c; c = c->m_next)
        if (RichEditObj* found = c->FindChildByName(name)) return found;
    return nullptr;
}

void RichEditObj::DrawObject(SRenderTarget* rt) {
    // Children are drawn in list order, so a later one covers an earlier one, and hiding an object
    // hides its whole subtree.
    for (RichEditObj* c = m_firstChild; c; c = c->m_next)
        if (c->m_visible) c->DrawObject(rt);
}

LRESULT RichEditObj::ProcessMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
    // The object's own cursor is set before the children see the message, so a child such as a
    // link can still replace it.
    if (msg == WM_SETCURSOR && !m_cursor.IsEmpty() && m_host) {
        SHostWnd* container = m_host->GetContainer();
        if (container && container->GetNative()) container->GetNative()->SetCursor(m_cursor);
    }
    // The walk ends at the first child that sets handled; a child that acts on a message without
    // setting it lets its later siblings see the message too.
    for (RichEditObj* c = m_firstChild; c && !handled; c = c->m_next) c->ProcessMessage(msg, wParam, lParam, handled);
    return 0;
}

bool RichEditObj::OnUpdateToolTip(int x, int y, RichToolTipInfo& info) {
    for (RichEditObj* c = m_firstChild; c; c = c->m_next)
        if (c->m_visible && c->OnUpdateToolTip(x, y, info)) return true;
    return false;
}

// Inserts the children one after another from the end of the selection. This works because a text
// run leaves the caret behind what it inserted, which is where the next child reads its start.
bool RichEditObj::InsertChildren(IRichEditObjHost* host) {
    m_host = host;
    CHARRANGE sel;
    host->SendMessage(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
    m_start = sel.cpMax;
    const int before = host->GetContentLength();
    for (RichEditObj* c = m_firstChild; c; c = c->m_next) c->InsertIntoHost(host);
    // The range is measured by the growth of the content, not by adding up the children: with the
    // caret at 10 and a length going from 50 to 57, the object covers 10 to 17.
    m_end = m_start + (host->GetContentLength() - before);
    return true;
}

bool RichEditObj::InsertIntoHost(IRichEditObjHost* host) { return InsertChildren(host); }

void RichEditObj::UpdatePosition() {
    for (RichEditObj* c = m_firstChild; c; c = c->m_next) c->UpdatePosition();
}

void RichEditObj::SetDirty(bool dirty) {
    m_dirty = dirty;
    for (RichEditObj* c = m_firstChild; c; c = c->m_next) c->SetDirty(dirty);
}

// Shifts the whole subtree without comparing positions, so it suits a change that lies entirely
// before the object. OffsetCharRangeFrom is the one that compares.
void RichEditObj::OffsetCharRange(int delta, bool relayout) {
    m_start += delta;
    m_end += delta;
    for (RichEditObj* c = m_firstChild; c; c = c->m_next) c->OffsetCharRange(delta, relayout);
}

// A change at `cp` moves what starts after it and the end of what reaches past it; an object that ends
// at or before `cp` keeps its range.
void RichEditObj::OffsetCharRangeFrom(int cp, int delta, int reserved) {
    // Both tests are strict. For a range of 10 to 20 and a delta of 5, a change at 5 gives 15 to
    // 25, a change at 10 only stretches it to 10 to 25, and a change at 20 leaves it alone.
    if (cp < m_start) m_start += delta;
    if (cp < m_end) m_end += delta;
    for (RichEditObj* c = m_firstChild; c; c = c->m_next) c->OffsetCharRangeFrom(cp, delta, reserved);
}

// Overwrites the side of every descendant, including one that a child named in its own XML.
void RichEditObj::SetAlign(int align) {
    m_align = align;
    for (RichEditObj* c = m_firstChild; c; c = c->m_next) c->SetAlign(align);
}

bool RichEditObj::PointInObject(POINT pt) { return PtInRect(GetRect(), pt); }

// --- text runs

bool RichEditText::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"font-face") {
        m_face = ResolveString(value);
    } else if (name == u"color") {
        SColor c = 0;
        // Values that are empty or do not parse are refused and the previous colour stays.
        if (value.IsEmpty() || !ParseColor(value, c)) return false;
        m_color = ToColorRef(c);
    } else if (name == u"underline") {
        m_underline = ParseFlag(value);
    } else if (name == u"bold") {
        m_bold = ParseFlag(value);
    } else if (name == u"italic") {
        m_italic = ParseFlag(value);
    } else if (name == u"font-size") {
        m_fontSize = ParseInt32(value);
    } else if (name == u"link") {
        m_link = ParseFlag(value);
    } else if (name == u"link-data") {
        m_linkData = ResolveString(value);
    } else if (name == u"text-type") {
        m_textType = ResolveString(value);
    } else {
        return RichEditObj::SetAttribute(name, value);
    }
    return true;
}

bool RichEditText::InitFromXml(pugi::xml_node node) {
    RichEditObj::InitFromXml(node);
    std::string text;
    // Only text and CDATA directly under the element count. The pieces are joined as UTF-8 and
    // converted once.
    for (pugi::xml_node c : node.children())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    m_text = StringHelper::Utf8ToCString(text.c_str());
    return true;
}

// CDATA cannot contain "]]>", so the text is cut inside that sequence and goes on in a second
// element. "a]]>b" becomes one run with "a]]" and one with ">b", which read the same when inserted
// in order. The result may therefore be several sibling elements, not a single one.
SStringW RichEditText::MakeTextElement(const SStringW& text, int fontSize) {
    SStringW split;
    split.Format(u"]]]]></text><text font-size=\"%d\"><![CDATA[>", fontSize);
    SStringW body = text;
    body.Replace(u"]]>", split.GetString());
    SStringW out;
    out.Format(u"<text font-size=\"%d\"><![CDATA[", fontSize);
    out += body;
    out += u"]]></text>";
    return out;
}

bool RichEditText::InsertIntoHost(IRichEditObjHost* host) {
    m_host = host;
    CHARRANGE sel;
    host->SendMessage(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
    SStringW text = m_text;
    const int limit = host->GetLimitText();
    // A run longer than the host's limit is cut to it, before the lines are counted, so the count
    // fits what is really inserted.
    if (text.GetLength() >= limit) text = text.Left(limit);
    // One more than the number of line feeds: "a\nb" counts 2. The paragraph uses this to tell
    // forced line breaks from wrapping.
    m_lineCount = 1;
    for (int i = 0; i < text.GetLength(); ++i)
        if (text[i] == u'\n') ++m_lineCount;

    // the format goes first, as the format of what is inserted next: the run is laid out once
    CHARFORMATW cf;
    cf.dwMask = CFM_COLOR;
    cf.crTextColor = m_color & 0xFFFFFF;
    // An effect that is off stays out of the mask, so the format at the insertion point decides it
    // instead of being cleared.
    if (m_underline) {
        cf.dwMask |= CFM_UNDERLINE;
        cf.dwEffects |= CFE_UNDERLINE;
    }
    if (m_bold) {
        cf.dwMask |= CFM_BOLD;
        cf.dwEffects |= CFE_BOLD;
    }
    if (m_italic) {
        cf.dwMask |= CFM_ITALIC;
        cf.dwEffects |= CFE_ITALIC;
    }
    if (!m_face.IsEmpty()) {
        // the format's face holds 31 characters: a longer name is cut
        cf.dwMask |= CFM_FACE;
        for (int i = 0; i < m_face.GetLength() && i < LF_FACESIZE - 1; ++i) cf.szFaceName[i] = m_face[i];
    }
    if (m_fontSize > 0) {
        // the size in pixels at the control's dots per inch, then in twips at that resolution
        RichTextServices* services = host->GetTextServices();
        const int dpi = services ? services->GetDpi() : 96;
        // Rounding down to whole pixels comes first, so the twips match a whole pixel height: size
        // 10 at 96 dpi is 13 pixels and 195 twips, at 144 dpi it is 20 pixels and 200 twips.
        const int pixels = dpi * m_fontSize / 72;
        cf.dwMask |= CFM_SIZE;
        cf.yHeight = pixels * 1440 / std::max(1, dpi);
    }
    // The selection is collapsed to its end first. Otherwise the format would change the selected
    // text and the insertion would replace it.
    CHARRANGE at{sel.cpMax, sel.cpMax};
    host->SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&at));
    host->SendMessage(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));

    // The growth of the content gives the length, since the edit may store a different number of
    // characters than the string has.
    const int before = host->GetContentLength();
    host->SendMessage(EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.GetString()));
    m_start = sel.cpMax;
    m_end = m_start + (host->GetContentLength() - before);
    // Leaves the caret behind the run, where the next sibling starts.
    host->SendMessage(EM_SETSEL, static_cast<WPARAM>(m_end), m_end);
    return true;
}

void RichEditText::SetText(const SStringW& text) {
    // Does nothing for the same text, before insertion, or for an empty range, which would leave
    // no old text to replace.
    if (text == m_text || m_start >= m_end || !m_host) return;
    m_text = text;
    CHARRANGE range{m_start, m_end};
    m_host->SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    m_host->SendMessage(EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(m_text.GetString()));
}

// Collects one rectangle per displayed line by intersecting the run with the line. For a run of 5
// to 25 over lines that start at 0, 12 and 24 with 11 characters each, the pieces are 5 to 11, 12
// to 23 and 24 to 25. m_rc becomes their union.
void RichEditText::ComputeLineRects() {
    m_lineRects.clear();
    m_rc = MakeRect(0, 0, 0, 0);
    // Cleared before the early return, so a run without a host or a range is not computed again at
    // each call.
    m_dirty = false;
    if (!m_host || m_start < 0) return;
    RichTextServices* doc = m_host->GetTextDocument();
    const int first = LineOf(m_host, m_start), last = LineOf(m_host, m_end);
    for (int line = first; line <= last; ++line) {
        const int index = static_cast<int>(m_host->SendMessage(EM_LINEINDEX, static_cast<WPARAM>(line), 0));
        // EM_LINEINDEX answers -1 for a line that does not exist.
        if (index < 0) break;
        const int length = static_cast<int>(m_host->SendMessage(EM_LINELENGTH, static_cast<WPARAM>(index), 0));
        const int a = std::max(m_start, index), b = std::min(m_end, index + length);
        if (a >= b) continue;  // the run ends where this line starts
        RECT rc;
        if (!doc || !LineRect(doc, a, b, rc)) {
            KLOG_ERROR("RichEditText", u"Can not get range line.cpMin:%d, cpMax:%d", a, b);
            // A line that cannot be measured is left out; the others stay clickable.
            continue;
        }
        m_lineRects.push_back(rc);
        m_rc = UnionRects(m_rc, rc);
    }
}

void RichEditText::UpdatePosition() {
    // Plain runs need no line rectangles, because only links react to the mouse; this saves the
    // queries for ordinary text.
    if (m_link) ComputeLineRects();
}

RECT RichEditText::GetRect() {
    if (m_link && m_dirty) ComputeLineRects();
    return m_rc;
}

void RichEditText::DrawObject(SRenderTarget*) {
    // The edit itself paints the characters. The drawing pass only brings the outdated rectangles
    // of a link up to date.
    if (m_dirty) GetRect();
}

// Tests the lines one by one instead of the bounding box: a link that wraps from the end of one
// line to the start of the next has a box that also covers text outside the link.
bool RichEditText::PointInObject(POINT pt) {
    GetRect();
    return std::any_of(m_lineRects.begin(), m_lineRects.end(), [pt](const RECT& rc) { return PtInRect(rc, pt); });
}

LRESULT RichEditText::ProcessMessage(UINT msg, WPARAM, LPARAM lParam, bool& handled) {
    if (!m_link || !PointInObject(POINT{LowWord(lParam), HighWord(lParam)})) return 0;
    switch (msg) {
        case WM_MOUSEMOVE:
        case WM_SETCURSOR:
            if (SHostWnd* container = m_host ? m_host->GetContainer() : nullptr; container && container->GetNative())
                container->GetNative()->SetCursor(u"hand");
            // Setting the cursor ends the walk through the tree, so no later object replaces the
            // hand; a mouse move goes on to the others.
            handled = msg == WM_SETCURSOR;
            break;
        case WM_LBUTTONDOWN:
            // the host window keeps the mouse for the control until the release
            m_capture = true;
            break;
        case WM_LBUTTONUP:
            // A release raises the link event only when a press on this link came before it, so
            // letting go here after a press elsewhere, with no earlier press on the link, does
            // nothing.
            if (m_capture) {
                m_capture = false;
                if (m_host) m_host->NotifyObjEvent(this, kReObjLink, 0, 0);
            }
            break;
        default:
            handled = false;
            break;
    }
    return 0;
}

// --- paragraphs

RichEditPara::RichEditPara() { m_dirty = true; }

bool RichEditPara::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"break") m_break = ParseFlag(value);
    else if (name == u"simulate-align") m_simulateAlign = ParseFlag(value);
    else if (name == u"disable-layout") m_disableLayout = ParseFlag(value);
    else return RichEditObj::SetAttribute(name, value);
    return true;
}

bool RichEditPara::InsertIntoHost(IRichEditObjHost* host) {
    InsertChildren(host);
    // The break goes in after InsertChildren has measured the range, so m_end excludes it. That is
    // why the formatting calls extend to m_end + 1 when m_break is set.
    if (m_break) host->SendMessage(EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"\r\n"));
    // Adds the forced line breaks inside the runs: runs of 1 and 3 lines add 0 and 2.
    for (RichEditObj* c = m_firstChild; c; c = c->GetNext())
        if (auto* text = dynamic_cast<RichEditText*>(c)) m_expectedLines += text->GetLineCount() - 1;
    return true;
}

// Takes pixels and passes on points, 72 to the inch: 20 pixels at 96 dpi are 15 points. Needs a
// host, which the callers check.
void RichEditPara::SetIndents(int first, int left, int right) {
    RichTextServices* doc = m_host->GetTextDocument();
    const float dpi = static_cast<float>(std::max(1, doc->GetDpi()));
    doc->Range(m_start, m_break ? m_end + 1 : m_end)
        .SetIndents(first * 72.0f / dpi, left * 72.0f / dpi, right * 72.0f / dpi);
}

bool RichEditPara::TestWrapped() {
    m_wrapped = LineOf(m_host, m_end) - LineOf(m_host, m_start) + 1 > m_expectedLines;
    return m_wrapped;
}

void RichEditPara::UpdatePosition() {
    RichEditObj::UpdatePosition();
    if (m_disableLayout || !m_host || m_start < 0) return;
    RichTextServices* doc = m_host->GetTextDocument();
    int nearSide = m_margin.left, farSide = m_margin.right;
    // Margins are written for a left-aligned paragraph and mirrored for a right-aligned one: 10
    // left and 40 right become indents of 40 left and 10 right.
    if (m_align == kAlignRight) std::swap(nearSide, farSide);
    if (!m_spacingSet) {
        // spacing, alignment and (unless simulated) the indents in one change: laid out once
        const int align = m_simulateAlign ? kAlignLeft : m_align;
        // A simulated alignment sets its indents further down, after the text has been measured,
        // so they are left out of this change.
        const bool indents = !(m_simulateAlign && m_align != kAlignLeft) && m_needRelayout;
        const int dpi = std::max(1, doc->GetDpi());
        auto twips = [dpi](int pixels) { return static_cast<LONG>(pixels * 1440 / dpi); };
        doc->SetParaFormat(m_start, m_break ? m_end + 1 : m_end, [&](RichParaFormat& f) {
            f.spaceBefore = twips(m_margin.top);
            // Keeps the larger space that ReachDownTo may have stored for the avatar, instead of
            // falling back to the bare margin.
            f.spaceAfter = twips(std::max<int>(m_margin.bottom, m_spaceAfter));
            f.align = align == kAlignCenter ? PFA_CENTER : align == kAlignRight ? PFA_RIGHT : PFA_LEFT;
            if (indents) {
                f.firstIndent = 0;
                f.leftIndent = twips(nearSide);
                f.rightIndent = twips(farSide);
            }
        });
        if (indents) m_needRelayout = false;
        m_spacingSet = true;
    }

    if (m_simulateAlign && m_align != kAlignLeft) {
        // The indents go back to the plain margins first. The wrap test and the width would
        // otherwise be measured with the indents of the previous pass.
        SetIndents(0, nearSide, farSide);
        TestWrapped();
        RECT text = ComputeRect();
        if (!m_wrapped) {
            RECT ctl = m_host->GetAdjustedRect();
            const int free = RectWidth(ctl) - RectWidth(text);
            if (m_align == kAlignRight) {
                // The text stays left-aligned and is pushed over by its left indent. With a
                // control 500 wide, text 120 wide and a right margin of 10, the indent is 380 - 10
                // - 1 = 369, so the text ends at 489; the spare pixel keeps it from wrapping.
                SetIndents(0, free - farSide - 1, farSide);
            } else {
                // Half of what remains after both margins goes to each side: 500 wide, text 120
                // and margins of 10 and 40 give h = 330 / 2 - 1 = 164.
                const int h = (free - farSide - nearSide) / 2 - 1;
                SetIndents(0, nearSide + h, farSide + h);
            }
        }
        // The rectangle measured above predates the final indents, so it has to be computed anew.
        m_dirty = true;
        m_needRelayout = false;
    } else {
        TestWrapped();
        // On the first pass the indents were already set together with the spacing; this branch
        // serves later passes, after SetAlign or OffsetCharRange asked for a new layout.
        if (m_needRelayout) {
            SetIndents(0, nearSide, farSide);
            m_needRelayout = false;
        }
    }
}

void RichEditPara::ReachDownTo(int bottom) {
    if (m_disableLayout || !m_host || m_start < 0) return;
    // Space after the paragraph fills the gap down to `bottom`, but never less than the margin.
    // With a margin of 8 and text ending at 130, a target of 150 gives 20 and a target of 135
    // gives 8.
    const int after = std::max<int>(m_margin.bottom, bottom - ComputeRect().bottom);
    m_spaceAfter = after;
    RichTextServices* doc = m_host->GetTextDocument();
    const int dpi = std::max(1, doc->GetDpi());
    // The comparison below is made in twips, 20 to the point: 20 pixels at 96 dpi are 300 twips,
    // which equals a stored space of 15 points. When they agree the text is not touched and needs
    // no new layout.
    const LONG twips = static_cast<LONG>(after * 1440 / dpi);
    // compared with what the text holds: text inserted before the paragraph may have taken its format
    if (std::lround(doc->Range(m_start, m_start).GetSpaceAfter() * 20.0f) == twips) return;
    doc->SetParaFormat(m_start, m_break ? m_end + 1 : m_end, [&](RichParaFormat& f) { f.spaceAfter = twips; });
    m_dirty = true;
}

// Measures the first and the last line, which fix the top and bottom. A wrapped paragraph then
// takes the full width between the margins, so its middle lines need no query; otherwise they are
// measured too, because one of them may be the widest.
RECT RichEditPara::ComputeRect() {
    RichTextServices* doc = m_host->GetTextDocument();
    const int first = LineOf(m_host, m_start), last = LineOf(m_host, m_end);
    auto lineRect = [&](int line) {
        int index = static_cast<int>(m_host->SendMessage(EM_LINEINDEX, static_cast<WPARAM>(line), 0));
        int length = static_cast<int>(m_host->SendMessage(EM_LINELENGTH, static_cast<WPARAM>(std::max(index, 0)), 0));
        int a = std::max(m_start, index), b = std::min(m_end, index + length);
        RECT rc = MakeRect(0, 0, 0, 0);
        // An empty part is passed as a range of no length, which LineRect still turns into a
        // rectangle one pixel wide.
        LineRect(doc, a, std::max(a, b), rc);
        return rc;
    };
    RECT rc = UnionRects(lineRect(first), lineRect(last));
    if (first != last && TestWrapped()) {
        RECT ctl = m_host->GetAdjustedRect();
        const bool mirrored = m_align == kAlignRight;
        // Mirrors the margins the same way as UpdatePosition: margins of 10 and 40 in a control
        // from 0 to 500 give 40 to 490 for a right-aligned paragraph.
        rc.left = ctl.left + (mirrored ? m_margin.right : m_margin.left);
        rc.right = ctl.right - (mirrored ? m_margin.left : m_margin.right);
    } else {
        for (int line = first + 1; line < last; ++line) rc = UnionRects(rc, lineRect(line));
    }
    return rc;
}

RECT RichEditPara::GetRect() {
    if (m_dirty && m_host && m_start >= 0) {
        m_rc = ComputeRect();
        m_dirty = false;
    }
    return m_rc;
}

void RichEditPara::DrawObject(SRenderTarget* rt) { RichEditObj::DrawObject(rt); }

void RichEditPara::SetAlign(int align) {
    RichEditObj::SetAlign(align);
    // Only marks the paragraph; the new side takes effect in the text at the next UpdatePosition.
    m_needRelayout = true;
}

void RichEditPara::OffsetCharRange(int delta, bool relayout) {
    RichEditObj::OffsetCharRange(delta, relayout);
    m_needRelayout = true;
    // The ranges of the paragraph and its children have moved by now, so the layout works on the
    // new positions. Without `relayout` the work waits for the next UpdatePosition.
    if (relayout) UpdatePosition();
}

// --- blocks

bool RichEditContent::SetAttribute(const SStringW& name, const SStringW& value) {
    long long v = 0;
    if (name == u"type") {
        m_type = ResolveString(value);
    } else if (name == u"auto-layout") {
        ParseRichInt(value, v);
        m_autoLayout = v != 0;
    } else if (name == u"timestamp") {
        // Read at full 64-bit width instead of through ParseInt32, which would cut off the upper
        // half.
        ParseRichInt(value, v);
        m_timestamp = v;
    } else {
        return RichEditObj::SetAttribute(name, value);
    }
    return true;
}

bool RichEditContent::InsertIntoHost(IRichEditObjHost* host) { return InsertChildren(host); }

void RichEditContent::UpdatePosition() {
    m_dirty = true;
    m_rc = MakeRect(0, 0, 0, 0);
    // The side has to be chosen before the children are laid out, since SetAlign marks each
    // paragraph for new indents. A control wider than kAutoLayoutWidth puts the block on the left,
    // one of exactly that width or less on the right.
    if (m_autoLayout && m_host) SetAlign(RectWidth(m_host->GetAdjustedRect()) > kAutoLayoutWidth ? kAlignLeft : kAlignRight);
    RichEditObj::UpdatePosition();
    // Runs last because it measures the finished paragraphs.
    KeepClearOfAvatar();
}

// A message's avatar hangs below its first line: the block's last paragraph reaches a gap below it, so
// that the avatars of one sender's consecutive messages never overlap.
void RichEditContent::KeepClearOfAvatar() {
    RichEditObj* avatar = nullptr;
    RichEditPara* last = nullptr;
    // Looks at direct children only and keeps the last paragraph found, the one whose space below
    // can be stretched without pulling the block apart.
    for (RichEditObj* c = m_firstChild; c; c = c->GetNext()) {
        if (dynamic_cast<RichEditAvatar*>(c)) avatar = c;
        if (auto* p = dynamic_cast<RichEditPara*>(c)) last = p;
    }
    if (!m_host || !avatar || !avatar->IsVisible() || !last) return;
    SetDirty(true);  // the avatar hangs from the first paragraph, which text inserted above may have moved
    const RECT picture = avatar->GetRect();
    // An avatar without height needs no room, so the spacing stays as it is.
    if (picture.bottom <= picture.top) return;
    last->ReachDownTo(picture.bottom + OleScaled(kAvatarGap));
    m_dirty = true;
}

RECT RichEditContent::GetRect() {
    if (m_dirty) {
        RECT rc = MakeRect(0, 0, 0, 0);
        // The union of the children's rectangles, built at the first request after a change and
        // then reused.
        for (RichEditObj* c = m_firstChild; c; c = c->GetNext()) rc = UnionRects(rc, c->GetRect());
        m_rc = rc;
        m_dirty = false;
    }
    return m_rc;
}

// --- the factory

RichEditObjFactory::RichEditObjFactory() {
    Register<RichEditText>();
    Register<RichEditBkElement>();
    Register<RichEditBkImg>();
    Register<RichEditBubble>();
    Register<RichEditAvatar>();
    Register<RichEditPara>();
    Register<RichEditContent>();
    // Receives this object instead of asking GetInstance, whose static is still being constructed
    // at this point.
    RegisterRichEditOles(*this);
}

RichEditObjFactory& RichEditObjFactory::GetInstance() {
    // Created at the first call, so the tags are registered before anything can be looked up.
    static RichEditObjFactory instance;
    return instance;
}

// An unknown tag gives a null pointer, which the caller must check. A created object belongs to
// the caller until AppendChild takes it over.
RichEditObj* RichEditObjFactory::CreateObject(const SStringW& tag) const {
    auto it = m_creators.find(tag);
    return it == m_creators.end() ? nullptr : it->second();
}

// A second registration under the same tag replaces the first.
void RichEditObjFactory::Register(const SStringW& tag, Creator creator) { m_creators[tag] = std::move(creator); }

}  // namespace SOUI
