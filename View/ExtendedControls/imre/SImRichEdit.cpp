/*
 * Keeps a list of content blocks in step with the text services that hold their characters. Each
 * block records a character range, so inserting or deleting one by index shifts the ranges of the
 * blocks behind it, and the visible range is worked out afterwards for painting to pick blocks by.
 * Content changes run with read-only lifted. Mouse input is offered to the interactive object
 * under the pointer first and reaches the base control when no object handles it. Redraw requests
 * gather in one dirty rectangle that frame ticks flush, and scrolling, resizing and input method
 * composition adjust the same shared state.
 */
#include "View/ExtendedControls/imre/SImRichEdit.h"

#include <algorithm>
#include <cstdlib>

#include "View/ExtendedControls/imre/RichEditOle.h"
#include "View/ExtendedControls/imre/RichFormatConv.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "platform/soui/SHostWnd.h"
#include "platform/win32/Clock.h"

namespace SOUI {

namespace {

constexpr char kLogTag[] = "RichEdit";

// Climbs the parent chain, the object itself included, so a block counts as inside itself. A null
// object gives false.
bool InBlock(RichEditObj* obj, RichEditObj* block) {
    for (; obj; obj = obj->GetParent())
        if (obj == block) return true;
    return false;
}

// Depth first below `obj`: each child before its subtree, then the next sibling.
RichEditObj* FindInteractive(RichEditObj* obj, POINT pt) {
    for (RichEditObj* c = obj->GetFirstChild(); c; c = c->GetNext()) {
        // The parent is tested before its subtree, so an interactive object wins over interactive
        // children at the same point. The object the search starts from is never tested itself.
        if (c->IsInteractive() && c->PointInObject(pt)) return c;
        if (RichEditObj* found = FindInteractive(c, pt)) return found;
    }
    return nullptr;
}

}  // namespace

// Lifts read-only for the duration of a content operation and notices whether the vertical scroll bar
// came or went meanwhile (paragraphs then redo their indents at the new width).
class SImRichEdit::EditGuard {
public:
    // Both states are recorded before anything changes, since the destructor compares with them
    // and restores from them.
    explicit EditGuard(SImRichEdit& edit) : m_edit(edit), m_readOnly(edit.IsReadOnly()), m_bar(edit.HasScrollBar()) {
        if (m_readOnly) m_edit.SRichEdit::GetTextServices()->SetReadOnly(false);
    }
    ~EditGuard() {
        // A bar that appeared or vanished changes the line width. The zero offset moves no
        // characters; it is called for the indents that the blocks redo with it.
        if (m_edit.HasScrollBar() != m_bar)
            for (RichEditContent* c : m_edit.m_contents) c->OffsetCharRange(0, false);
        // a mouse move puts read-only back itself
        if (m_readOnly && !m_edit.m_inMouseMove) m_edit.SRichEdit::GetTextServices()->SetReadOnly(true);
    }
    // A copy would run the restoring destructor a second time, possibly while the first guard's
    // operation is still going on.
    EditGuard(const EditGuard&) = delete;
    EditGuard& operator=(const EditGuard&) = delete;

private:
    SImRichEdit& m_edit;
    bool m_readOnly, m_bar;
};

SImRichEdit::SImRichEdit()
    : m_caretRect(MakeRect(0, 0, 0, 0)),
      m_callback(std::make_unique<RichEditOleCallback>(this)) {
    // The callback object is made in the initializer list, so it exists before the base learns of
    // it. This class keeps ownership, which is why the destructor has to unregister it.
    SRichEdit::SetCallback(m_callback.get());
    // blocks are paragraphs: the control is always multi-line
    SRichEdit::GetTextServices()->SetStyle(SRichEdit::GetTextServices()->GetStyle() | ES_MULTILINE);
}

SImRichEdit::~SImRichEdit() {
    // Set before the clearing, because the selection and text messages sent there can lead back
    // into OnScroll and UpdateVisibleRange, which stop early on this flag.
    m_destroying = true;
    StopTimeline();
    Clear();
    // Done in the body, while the callback still exists: the member that owns it is destroyed
    // right after the body ends.
    SRichEdit::SetCallback(nullptr);
}

void SImRichEdit::OnInitFinished(pugi::xml_node node) {
    SRichEdit::OnInitFinished(node);
    // Attributes set during loading skip this step in SetAttribute, so the final read-only state
    // and the drop target are settled here once.
    m_configuredReadOnly = IsReadOnly();
    ResetDropTarget();
}

// Frame ticks only while something waits to be redrawn: an idle control wakes nobody.
void SImRichEdit::EnsureTimeline() {
    // The flag keeps the handler from being registered twice. Without a container nothing is
    // recorded, so the next dirty rectangle tries again.
    if (m_timelineRegistered) return;
    if (SHostWnd* host = SWindow::GetContainer()) {
        host->RegisterTimelineHandler(this);
        m_timelineRegistered = true;
    }
}

void SImRichEdit::StopTimeline() {
    if (!m_timelineRegistered) return;
    if (SHostWnd* host = SWindow::GetContainer()) host->UnregisterTimelineHandler(this);
    m_timelineRegistered = false;
}

void SImRichEdit::ResetDropTarget() {
    m_dropTarget.reset();
    // The target exists only while the text services allow drag and drop; without one, OnDropData
    // ignores the drop.
    if (SRichEdit::GetTextServices()->GetDragDrop()) m_dropTarget = std::make_unique<RichEditDropTarget>(this);
}

bool SImRichEdit::SetAttribute(const SStringW& name, const SStringW& value) {
    // the selection stays shown without the focus
    SRichEdit::GetTextServices()->SetStyle(SRichEdit::GetTextServices()->GetStyle() | ES_NOHIDESEL);
    bool ok = SRichEdit::SetAttribute(name, value);
    // Read-only and drag and drop can change after loading, and both the remembered read-only
    // state and the drop target depend on them.
    if (ok && !IsLoading() && (name == u"readOnly" || name == u"readonly" || name == u"enableDragdrop")) {
        m_configuredReadOnly = IsReadOnly();
        ResetDropTarget();
    }
    return ok;
}

// --- the host's answers

RECT SImRichEdit::GetAdjustedRect() {
    RECT client = GetClientRect(), inset = TxGetViewInset();
    return MakeRect(client.left + inset.left, client.top + inset.top, client.right - inset.right, client.bottom - inset.bottom);
}

int SImRichEdit::GetContentLength() { return SRichEdit::GetTextServices()->GetTextLength(); }

void SImRichEdit::InvalidateRect(const RECT& rc) {
    if (IsVisible(true)) SWindow::InvalidateRect(rc);
}

// Rectangles merge into their common bounds, so many small requests between two flushes cost one
// invalidation. An empty rectangle is dropped before it can start the timeline.
void SImRichEdit::AddDirtyRect(const RECT& rc) {
    if (RectEmpty(rc)) return;
    if (!m_dirtyRegion) m_dirtyRegion = std::make_unique<RECT>(MakeRect(0, 0, 0, 0));
    *m_dirtyRegion = UnionRects(*m_dirtyRegion, rc);
    EnsureTimeline();
}

// The converter is passed as a plain pointer, and Drop hands over one that lives on its stack, so
// a handler must not keep it beyond the event.
bool SImRichEdit::NotifyQueryAccept(RichFormatConv* conv) {
    EventQueryAccept e(this);
    e.conv = conv;
    return FireEvent(e);
}

bool SImRichEdit::NotifyObjEvent(RichEditObj* obj, int subEvent, WPARAM wParam, LPARAM lParam) {
    EventRichEditObj e(this);
    e.pRichObj = obj;
    e.subEvent = subEvent;
    e.wParam = wParam;
    e.lParam = lParam;
    return FireEvent(e);
}

// --- blocks

int SImRichEdit::InsertContent(const SStringW& xml, UINT index) {
    std::string utf8 = StringHelper::CStringToUtf8(xml);
    pugi::xml_document doc;
    if (!XmlHelper::WithinLimits(utf8) ||
        !doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol, pugi::encoding_utf8)) {
        KLOG_ERROR(kLogTag, u"content that does not parse was not inserted");
        return -1;
    }
    RichObjRef<RichEditContent> block(new RichEditContent);
    // A document without this root still yields a block, only without content read from the XML.
    if (pugi::xml_node root = doc.child("RichEditContent")) block->InitFromXml(root);

    const UINT count = static_cast<UINT>(m_contents.size());
    // As an unsigned value this is far above any real count, so it has to be told apart before the
    // range test, which would take it for an append.
    const bool atCaret = index == static_cast<UINT>(-2);
    UINT slot = count;
    int result = static_cast<int>(count);
    if (atCaret) {
        result = -2;
    } else if (index < count) {
        slot = index;
        result = static_cast<int>(index);
        // The empty selection marks where the new characters go: in front of the block that now
        // holds this index, or after the last block when appending.
        const int start = m_contents[index]->GetCharStart();
        SendMessage(EM_SETSEL, static_cast<WPARAM>(start), start);
    } else if (count > 0) {
        const int end = m_contents.back()->GetCharEnd();
        SendMessage(EM_SETSEL, static_cast<WPARAM>(end), end);
    }
    {
        EditGuard guard(*this);
        // what is selected goes: the block takes its place
        if (atCaret && GetSel().cpMin != GetSel().cpMax) SendMessage(EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u""));
        // The list takes over the reference here. DeleteContent and Clear give it back with
        // Release.
        RichEditContent* content = block.release();
        m_contents.insert(m_contents.begin() + slot, content);
        content->InsertIntoHost(this);
        content->UpdatePosition();
        if (!atCaret) {
            // The new block's length is known only once it is in the host. If it took characters
            // 10 to 15, the block that began at 10 moves to 15 and each one after it also moves by
            // 5.
            const int delta = content->GetCharEnd() - content->GetCharStart();
            for (std::size_t i = slot + 1; i < m_contents.size(); ++i) m_contents[i]->OffsetCharRange(delta, false);
        }
        InvalidateRect(content->GetRect());
    }
    // Runs after the guard has closed, because the guard may redo indents and so move the lines.
    UpdateVisibleRange();
    return result;
}

// Removes the block's characters, its list entry and the list's reference, in that order. An index
// out of range does nothing.
void SImRichEdit::DeleteContent(UINT index) {
    if (index >= m_contents.size()) return;
    RichEditContent* block = m_contents[index];
    // Both ends are read before the text goes, since the later blocks are shifted by this length:
    // a block at 10 to 15 moves them by -5.
    const int start = block->GetCharStart(), end = block->GetCharEnd();
    // The hovered object may be this block or lie deep inside it. Kept, it would be sent
    // WM_MOUSELEAVE on the next mouse move, after the block was released.
    if (InBlock(m_hover, block)) m_hover = nullptr;
    {
        EditGuard guard(*this);
        SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end);
        SendMessage(EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u""));
        for (std::size_t i = index + 1; i < m_contents.size(); ++i) m_contents[i]->OffsetCharRange(start - end, false);
        m_contents.erase(m_contents.begin() + index);
    }
    block->Release();
    UpdateVisibleRange();
}

// Empties the text first and releases the blocks afterwards. Read-only is lifted by hand for the
// replacement and put back as found, so a read-only control can be cleared too.
void SImRichEdit::Clear() {
    RichTextServices* services = SRichEdit::GetTextServices();
    if (services) {
        CHARRANGE all{0, -1};
        SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
        const bool readOnly = services->IsReadOnly();
        services->SetReadOnly(false);
        SendMessage(EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u""));
        services->SetReadOnly(readOnly);
        // Earlier edits must not be undone into a control whose blocks are gone.
        SendMessage(EM_EMPTYUNDOBUFFER);
    }
    std::vector<RichEditContent*> blocks;
    // The list is empty before the first Release, so code reached from a release finds no
    // half-released blocks in it.
    blocks.swap(m_contents);
    for (RichEditContent* c : blocks) c->Release();
    m_hover = nullptr;
}

RichEditContent* SImRichEdit::FindContentById(const SStringW& id) const {
    for (RichEditContent* c : m_contents)
        if (c->GetId() == id) return c;
    return nullptr;
}

bool SImRichEdit::FindContentIndexById(const SStringW& id, UINT* index) const {
    for (std::size_t i = 0; i < m_contents.size(); ++i)
        if (m_contents[i]->GetId() == id) {
            if (index) *index = static_cast<UINT>(i);
            return true;
        }
    return false;
}

void SImRichEdit::ScrollToContent(const SStringW& id) {
    RichEditContent* c = FindContentById(id);
    if (!c) return;
    // Scrolling follows the caret, so the caret is put at the block's start, brought into view,
    // and the selection is then dropped. A selection the user had is lost.
    SendMessage(EM_SETSEL, static_cast<WPARAM>(c->GetCharStart()), c->GetCharStart());
    SRichEdit::GetTextServices()->ScrollCaretIntoView();
    SendMessage(EM_SETSEL, static_cast<WPARAM>(-1), 0);
}

// Returns the index the block had, or the count when it is not in the list. Compare with the count
// taken before the call: deleting the last of 3 blocks returns 2, which is also the count
// afterwards.
UINT SImRichEdit::DeleteContentObj(RichEditContent* content) {
    auto it = std::find(m_contents.begin(), m_contents.end(), content);
    if (!content || it == m_contents.end()) return static_cast<UINT>(m_contents.size());
    UINT index = static_cast<UINT>(it - m_contents.begin());
    DeleteContent(index);
    return index;
}

// The block at the index keeps its range; only those behind it move. A negative delta moves them
// towards the start.
void SImRichEdit::OffsetContentsAfter(UINT index, int delta) {
    for (std::size_t i = static_cast<std::size_t>(index) + 1; i < m_contents.size(); ++i) m_contents[i]->OffsetCharRange(delta, false);
}

// Lays out the blocks from the first index up to, but not including, the second, which is cut to
// the count. The flag lets the next paint apply the scroll position again, as heights may have
// changed.
void SImRichEdit::RelayoutContents(UINT from, UINT to) {
    m_scrollResync = true;
    {
        EditGuard guard(*this);
        const std::size_t end = std::min<std::size_t>(to, m_contents.size());
        for (std::size_t i = from; i < end; ++i) m_contents[i]->UpdatePosition();
    }
    UpdateVisibleRange();
}

void SImRichEdit::UpdateRichObj(RichEditObj* obj) {
    if (!obj) return;
    m_scrollResync = true;
    RECT rc;
    {
        EditGuard guard(*this);
        obj->UpdatePosition();
        rc = obj->GetRect();
        InvalidateRect(rc);
    }
    UpdateVisibleRange();
    KLOG_INFO(kLogTag, u"update riched object(%s), rect(%d,%d,%d,%d)", SStringW(obj->GetObjectClass()), rc.left, rc.top,
              rc.right, rc.bottom);
}

// Rebuilds XML from the live text by walking the embedded objects and wrapping the text between
// them. With a range of 2 to 8 and an object at 5, it writes the text 2 to 5, the object's XML,
// then the text 6 to 8. A negative end means the end of the text, and a negative start counts as
// 0. The early break relies on objects coming in ascending position.
SStringW SImRichEdit::GetRangeContent(CHARRANGE range) {
    RichTextServices* services = SRichEdit::GetTextServices();
    const int b = range.cpMax < 0 ? services->GetTextLength() : range.cpMax;
    int d = std::max<int>(range.cpMin, 0);
    SStringW out = u"<RichEditContent>";
    for (int i = 0; i < services->GetObjectCount(); ++i) {
        RichObjectInfo info;
        if (!services->GetObject(i, info)) break;
        const int p = info.cp;
        if (p >= b) break;
        if (p < d) continue;
        if (d < p) out += RichEditText::MakeTextElement(services->GetTextRange(d, p), 10);
        if (auto* ole = dynamic_cast<RichEditOleBase*>(info.object)) out += ole->GetContentXml();
        // An object takes one character, so the next text starts behind it. This also holds for an
        // object of a foreign type, which adds no XML.
        d = p + 1;
    }
    if (d < b) out += RichEditText::MakeTextElement(services->GetTextRange(d, b), 10);
    out += u"</RichEditContent>";
    return out;
}

// Gives an object only when exactly one character is selected and it is one of the program's own.
// The reference added here belongs to the caller, who has to release it.
RichEditOleBase* SImRichEdit::GetSelectedOleObj() {
    CHARRANGE sel = GetSel();
    if (sel.cpMax - sel.cpMin != 1) return nullptr;
    auto* ole = dynamic_cast<RichEditOleBase*>(SRichEdit::GetTextServices()->GetObjectAt(sel.cpMin));
    if (ole) ole->AddRef();
    return ole;
}

// On failure the output is an empty rectangle, except for a null pointer, which is only refused.
// Points outside the client area are allowed, so a selection scrolled out of view still has a
// rectangle.
bool SImRichEdit::GetSelectionScreenRect(RECT* out) {
    if (!out) return false;
    *out = MakeRect(0, 0, 0, 0);
    CHARRANGE sel = GetSel();
    RichTextServices* services = SRichEdit::GetTextServices();
    if (sel.cpMin < 0 || sel.cpMin > services->GetTextLength()) return false;
    POINT tl, br;
    RichTextRange range = services->Range(sel.cpMin, sel.cpMax);
    if (!range.GetPoint(tomStart | TA_TOP | TA_LEFT | tomAllowOffClient, &tl) ||
        !range.GetPoint(tomEnd | TA_BOTTOM | TA_RIGHT | tomAllowOffClient, &br))
        return false;
    *out = MakeRect(tl.x, tl.y, std::max(br.x, tl.x + 1), br.y);
    return true;
}

void SImRichEdit::SelectAll() {
    CHARRANGE all{0, -1};
    SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
}

int SImRichEdit::GetTextRange(CHARRANGE range, SStringW& out) {
    out.Empty();
    if (range.cpMin >= range.cpMax) return 0;
    out = SRichEdit::GetTextServices()->GetTextRange(range.cpMin, range.cpMax);
    return out.GetLength();
}

// Rectangles are refreshed only when something was invalidated since the last paint or hit test,
// which keeps plain mouse moves cheap. The first block with a hit wins.
RichEditObj* SImRichEdit::ObjectFromPoint(int x, int y) {
    if (m_layoutStale) {
        // a picture grew, a block came or went, the view scrolled: every rectangle is taken anew
        m_layoutStale = false;
        for (RichEditContent* c : m_contents) c->SetDirty(true);
    }
    for (RichEditContent* c : m_contents)
        if (RichEditObj* found = FindInteractive(c, POINT{x, y})) return found;
    return nullptr;
}

// The range runs from the first character of the first visible line to the character nearest the
// client's bottom right corner. OnPaint skips blocks outside it, so it must be renewed after each
// change of text, layout or scroll position.
void SImRichEdit::UpdateVisibleRange() {
    if (m_destroying) return;
    const int line = static_cast<int>(SendMessage(EM_GETFIRSTVISIBLELINE));
    m_firstVisibleCp = static_cast<int>(SendMessage(EM_LINEINDEX, static_cast<WPARAM>(line)));
    RECT client = GetClientRect();
    POINTL corner{client.right, client.bottom};
    m_lastVisibleCp = static_cast<int>(SendMessage(EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&corner)));
}

// --- painting

void SImRichEdit::OnEraseBkgnd(SRenderTarget* rt) {
    if (m_paintEnabled) SRichEdit::OnEraseBkgnd(rt);
}

void SImRichEdit::OnNcPaint(SRenderTarget* rt) {
    if (m_paintEnabled) SRichEdit::OnNcPaint(rt);
}

void SImRichEdit::OnPaint(SRenderTarget* rt) {
    if (m_snapshotPending && m_snapshot) {
        // what lies under the control, taken once the window has drawn it there
        RECT client = IntersectRects(GetClientRect(), MakeRect(0, 0, rt->Width(), rt->Height()));
        const int w = std::min(RectWidth(client), m_snapshot->Width()), h = std::min(RectHeight(client), m_snapshot->Height());
        // A top byte of zero in the first pixel is taken to mean that nothing is drawn there yet.
        // The snapshot then stays pending and the next paint tries again.
        if (w > 0 && h > 0 && (rt->Pixel(client.left, client.top) >> 24) != 0) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) m_snapshot->Pixel(x, y) = rt->Pixel(client.left + x, client.top + y);
            m_snapshotPending = false;
        }
    }
    // Painting refreshes the rectangles anyway, so the stale mark is cleared and the next hit test
    // need not repeat it.
    for (RichEditContent* c : m_contents) c->SetDirty(true);
    m_layoutStale = false;
    if (!m_paintEnabled) return;
    RichTextServices* services = SRichEdit::GetTextServices();
    const DWORD style = services->GetStyle();
    // Taken off while painting, so that drawing does not scroll the view, and put back at the end.
    services->SetStyle(style & ~ES_AUTOVSCROLL);
    if (m_scrollResync && m_resyncOnPaint) OnScroll(true, SB_THUMBPOSITION, GetScrollInfo().pos);
    // Blocks draw before the base control, so the text lands on top of them.
    for (RichEditContent* c : m_contents)
        if (c->GetCharEnd() >= m_firstVisibleCp && c->GetCharStart() <= m_lastVisibleCp) c->DrawObject(rt);
    SRichEdit::OnPaint(rt);
    services->SetStyle(style);
}

void SImRichEdit::OnNextFrame() {
    // An empty region ends the ticks. After a flush the region is empty, so the following tick
    // unregisters unless new rectangles arrived.
    if (!m_dirtyRegion || RectEmpty(*m_dirtyRegion)) {
        StopTimeline();
        return;
    }
    const std::uint64_t now = GetTickCount64();
    // Too early a tick leaves the region in place, so nothing is lost; it goes on growing until
    // the interval has passed.
    if (now - m_lastFlush <= kFlushIntervalMs) return;
    m_lastFlush = now;
    // A hidden control, or one whose snapshot is still awaited, drops the region without
    // invalidating.
    if (IsVisible(true) && !m_snapshotPending && m_snapshot) SWindow::InvalidateRect(*m_dirtyRegion);
    *m_dirtyRegion = MakeRect(0, 0, 0, 0);
}

// --- the mouse

bool SImRichEdit::RouteMouse(UINT msg, UINT flags, POINT pt) {
    RichEditObj* obj = ObjectFromPoint(pt.x, pt.y);
    if (!obj) return false;
    bool handled = false;
    obj->ProcessMessage(msg, flags, MakeLParam(pt.x, pt.y), handled);
    return handled;
}

void SImRichEdit::OnMouseMove(UINT flags, POINT pt) {
    RichEditObj* obj = ObjectFromPoint(pt.x, pt.y);
    const LPARAM lParam = MakeLParam(pt.x, pt.y);
    bool handled = false;
    if (obj) obj->ProcessMessage(WM_MOUSEMOVE, flags, lParam, handled);
    // The object left behind hears of it once, when the pointer reaches another object or bare
    // text. The new object has already had its move by then.
    if (m_hover && m_hover != obj) {
        bool leaveHandled = false;
        m_hover->ProcessMessage(WM_MOUSELEAVE, 0, lParam, leaveHandled);
    }
    m_hover = obj;

    // The base handler may change read-only during the move. The state is noted before and
    // restored after, and the flag tells an EditGuard closing meanwhile to leave the restoring to
    // this method.
    m_configuredReadOnly = IsReadOnly();
    m_inMouseMove = true;
    SRichEdit::OnMouseMove(flags, pt);
    m_inMouseMove = false;
    if (IsReadOnly() != m_configuredReadOnly) SRichEdit::GetTextServices()->SetReadOnly(m_configuredReadOnly);

    // the cursor: the object's, else the control's own
    if (obj) {
        bool cursorSet = false;
        // Comes after the base handler, so that an object's cursor replaces the one the control
        // has just set.
        obj->ProcessMessage(WM_SETCURSOR, 0, lParam, cursorSet);
    }
    UpdateToolTip(obj, pt);
}

// The tooltip of the object under the pointer (asked with the point relative to the object), else the
// control's own.
void SImRichEdit::UpdateToolTip(RichEditObj* obj, POINT pt) {
    SHostWnd* host = SWindow::GetContainer();
    if (!host || !host->GetNative()) return;
    RichToolTipInfo info;
    SStringW tip = GetToolTipText();
    RECT area = GetWindowRect();
    if (obj) {
        RECT rc = obj->GetRect();
        if (obj->OnUpdateToolTip(pt.x - rc.left, pt.y - rc.top, info)) tip = info.text, area = rc;
    }
    // Mouse moves come in quick succession; the window is told only when the text differs from the
    // one last shown.
    if (tip == m_shownTip) return;
    m_shownTip = tip;
    host->GetNative()->SetToolTip(tip, area);
}

void SImRichEdit::OnLButtonDown(UINT flags, POINT pt) {
    if (RouteMouse(WM_LBUTTONDOWN, flags, pt)) {
        SWindow::SetFocus();
        return;
    }
    SRichEdit::OnLButtonDown(flags, pt);
}

void SImRichEdit::OnLButtonUp(UINT flags, POINT pt) {
    if (RouteMouse(WM_LBUTTONUP, flags, pt)) {
        // The base handler is skipped here, so the pushed state has to be cleared by hand.
        ModifyState(0, WndState_PushDown);
        return;
    }
    SRichEdit::OnLButtonUp(flags, pt);
}

void SImRichEdit::OnLButtonDbClick(UINT flags, POINT pt) {
    if (RouteMouse(WM_LBUTTONDBLCLK, flags, pt)) return;
    SRichEdit::OnLButtonDbClick(flags, pt);
}

// --- drops

bool RichEditDropTarget::Drop(const ClipboardData& data, POINT pt) {
    if (m_edit->IsEditable()) {
        // the text services take it through the host callback's paste path
        m_edit->SRichEdit::OnDropData(data, pt);
        return true;
    }
    RichFormatConv conv;
    if (conv.ReadFromDataObject(data)) m_edit->NotifyQueryAccept(&conv);
    return true;
}

void SImRichEdit::OnDropData(const ClipboardData& data, POINT pt) {
    if (m_dropTarget) m_dropTarget->Drop(data, pt);
}

// --- scrolling and sizing

bool SImRichEdit::OnScroll(bool vertical, int code, int pos) {
    const bool fromServices = IsScrollFromTextServices();
    SRichEdit::OnScroll(vertical, code, pos);  // the new position; a user's scroll goes to the text services
    if (!vertical || m_destroying) return true;
    const ScrollInfo si = GetScrollInfo();
    // The furthest position is the range less one page: a maximum of 1000 with a page of 300 gives
    // 700. Content shorter than a page gives the minimum.
    const int bottom = std::max(si.min, si.max - si.page);
    m_atBottom = std::abs(si.pos - bottom) < kBottomSlack;
    if (fromServices) {
        // The scroll bar and the text services may disagree on the position, for example after a
        // limit was applied; the mark lets a later paint bring them together.
        if (SRichEdit::GetTextServices()->GetScrollPos() != si.pos) m_scrollResync = true;
        UpdateVisibleRange();
        // Reaching the bottom is reported only for scrolls that come from the text services, not
        // for those passed in by the user or by this class.
        if (m_atBottom) {
            EventRichEditScroll e(this);
            e.bReachBottom = true;
            FireEvent(e);
        }
    } else {
        m_scrollResync = false;
        UpdateVisibleRange();
    }
    if (code == SB_LINEUP || code == SB_LINEDOWN || code == SB_PAGEUP || code == SB_PAGEDOWN || code == SB_THUMBTRACK)
        SWindow::Invalidate();
    return true;
}

bool SImRichEdit::OnMouseWheel(UINT, int delta, POINT) {
    // Whole notches only: a delta of 240 is 2 notches, positive when turning up. With a scaled
    // speed of 30, position 100 goes to 40; 4 notches would give -20, which becomes 0 and reports
    // the top.
    const int notches = static_cast<short>(delta) / WHEEL_DELTA;
    const ScrollInfo si = GetScrollInfo();
    int target = si.pos - notches * ScaleValue(GetScrollSpeed(), m_scale);
    if (target <= 0) {
        target = 0;
        EventRichEditScroll e(this);
        e.nWheelNotches = notches;
        e.bReachTop = true;
        FireEvent(e);
    }
    if (target != si.pos) OnScroll(true, SB_THUMBTRACK, target);
    return true;
}

void SImRichEdit::OnSize() {
    // Position and bottom state are taken first, because the base resize and the new layout can
    // scroll and overwrite them. A view that stood at the bottom stays there; any other returns to
    // its old position.
    const bool wasAtBottom = m_atBottom;
    const int pos = GetScrollInfo().pos;
    RECT client = GetClientRect();
    const int w = std::max(1, RectWidth(client)), h = std::max(1, RectHeight(client));
    if (m_snapshot) m_snapshot->Resize(w, h);
    else m_snapshot = std::make_unique<SRenderTarget>(w, h);
    // The old picture of the background no longer fits the new size, so the next paint takes it
    // again, and flushes wait until then.
    m_snapshotPending = true;
    m_dirtyRegion.reset();
    SRichEdit::OnSize();
    RelayoutContents(0, static_cast<UINT>(m_contents.size()));
    if (wasAtBottom) OnScroll(true, SB_BOTTOM, 0);
    else if (GetScrollInfo().pos != pos) OnScroll(true, SB_THUMBPOSITION, pos);
}

void SImRichEdit::TxInvalidateRect(const RECT& rc) {
    m_layoutStale = true;
    SRichEdit::TxInvalidateRect(rc);
}

// The inset of the layout holds the scroll bar's room: while the bar is shown, its width comes off the
// right inset.
RECT SImRichEdit::TxGetViewInset() {
    RECT inset = SRichEdit::TxGetViewInset();
    if (HasScrollBar()) {
        // The base client width less the width without the bar gives the bar's width. A right
        // inset of 20 with a bar of 12 leaves 8, and it never falls below 0.
        const int bar = RectWidth(SWindow::GetClientRect()) - RectWidth(GetClientRect());
        inset.right = std::max(0, static_cast<int>(inset.right) - bar);
    }
    return inset;
}

// --- the caret and the input method

void SImRichEdit::CreateCaret(int width, int height) {
    m_caretRect.right = m_caretRect.left + width;
    m_caretRect.bottom = m_caretRect.top + height;
    SRichEdit::CreateCaret(width, height);
}

void SImRichEdit::SetCaretPos(int x, int y) {
    m_caretRect.left = x;
    m_caretRect.top = y;
    SRichEdit::SetCaretPos(x, y);
}

void SImRichEdit::OnInputPreedit(const SStringW& text, int cursor) {
    // Asked before the base call, since only the change from no composition to some text counts as
    // a start.
    const bool starting = !text.IsEmpty() && SRichEdit::GetTextServices()->GetPreedit().IsEmpty();
    if (starting) m_compositionStarted = true;
    SRichEdit::OnInputPreedit(text, cursor);
    UpdateComposition();
}

// Where the composition goes: the caret's x when it starts, the line of text the caret stands on; the
// candidate window 5 px below.
void SImRichEdit::UpdateComposition() {
    RECT caret = SRichEdit::GetCaretRect();
    CHARFORMATW cf;
    SRichEdit::GetTextServices()->GetCharFormat(SCF_DEFAULT, cf);
    // Font heights are in twips, 1440 to the inch: 200 twips at 96 dpi give 13 pixels after
    // integer division.
    const int charHeight = static_cast<int>(cf.yHeight) * SRichEdit::GetTextServices()->GetDpi() / 1440;
    // The x stays where the composition began while y follows the caret's line, so the candidate
    // window does not slide along as letters are typed.
    const int x = m_compositionStarted ? static_cast<int>(caret.left) : static_cast<int>(m_compositionPt.x);
    const int y = caret.top + RectHeight(m_caretRect) - charHeight;
    m_compositionPt = POINT{x, y};
    m_compositionStarted = false;
    if (SHostWnd* host = SWindow::GetContainer()) host->OnCaretMoved(this);
}

RECT SImRichEdit::GetCaretRect() const {
    if (const_cast<SImRichEdit*>(this)->SRichEdit::GetTextServices()->GetPreedit().IsEmpty()) return SRichEdit::GetCaretRect();
    // the input method puts its candidate window under this rectangle
    return MakeRect(m_compositionPt.x, m_compositionPt.y, m_compositionPt.x + 1, m_compositionPt.y + kCandidateOffset);
}

// Without a scroll bar all content counts as being at the top.
bool SImRichEdit::IsThumbAtTop() {
    if (!HasScrollBar()) return true;
    return GetThumbRect().top == SWindow::GetClientRect().top;
}

void SImRichEdit::ScrollToBottom() { OnScroll(true, SB_BOTTOM, 0); }

}  // namespace SOUI
