/*
 * Turns one character of the rich edit into a small live window tree and carries painting, mouse,
 * tooltips and frame ticks between the two. Insertion builds the tree from the layout, then hands
 * the object to the text services; from there the rectangle is the shared state. Draw and GetRect
 * fetch it, store it in m_rc and move the tree to it, while SetDirty empties it. Redraw requests
 * travel the other way, through OnTreeInvalidate to the control. The callback at the end filters
 * insertions and converts offered and copied data with RichFormatConv.
 */
#include "View/ExtendedControls/imre/RichEditOle.h"

#include <algorithm>

#include "Module/Service/IApp.h"
#include "Module/Service/UiLocale.h"
#include "View/ExtendedControls/imre/RichFormatConv.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/richedit/RichTextServices.h"

namespace SOUI {

bool IsRichOleType(const SStringW& type) {
    return std::any_of(std::begin(kRichOleTypes), std::end(kRichOleTypes), [&](const char16_t* t) { return type == t; });
}

// --- the hosted window tree

void OleWindow::OnTreeInvalidate(const RECT&) {
    // Moving the tree raises redraw requests of its own, and GetRect below may move it through
    // Place; without the m_placing test those would come back here, even in the middle of a paint.
    if (m_placing || !m_host) return;
    // not drawn since the control painted without it (every paint marks all objects dirty): its place is
    // asked of the text services, or a change of it would wait for the next paint that happens to cover it
    const RECT rc = RectEmpty(m_containerRect) && m_owner ? m_owner->GetRect() : m_containerRect;
    if (RectEmpty(rc)) return;
    if (m_batched) m_host->AddDirtyRect(rc);
    else m_host->InvalidateRect(rc);
}

void OleWindow::Place(const RECT& rc) {
    RECT now = GetWindowRect();
    if (RectsEqual(now, rc)) return;
    m_placing = true;
    Move(rc);
    UpdateChildrenPosition();
    m_placing = false;
}

void OleWindow::RegisterTimelineHandler(SWindow* window) {
    if (m_host) OleTimerHandler::GetInstance().Register(m_host->GetContainer(), window);
}

void OleWindow::UnregisterTimelineHandler(SWindow* window) { OleTimerHandler::GetInstance().Unregister(window); }

// Hover and press are kept as window handles, not pointers: a handler may destroy windows, and a
// handle that no longer resolves is skipped by the null tests.
void OleWindow::DispatchMouse(UINT msg, UINT flags, POINT pt) {
    SWindow* hit = SwndFromPoint(pt, false);
    SWindow* hover = SWindow::FromSwnd(m_hover);
    if (msg == WM_MOUSELEAVE) hit = nullptr;
    if (hover != hit) {
        if (hover) hover->OnMouseLeave();
        m_hover = hit ? hit->GetSwnd() : 0;
        if (hit) hit->OnMouseHover(pt);
    }
    switch (msg) {
        case WM_MOUSEMOVE:
            if (hit) hit->OnMouseMove(flags, pt);
            break;
        case WM_SETCURSOR:
            if (hit && m_host && m_host->GetContainer() && m_host->GetContainer()->GetNative() && !hit->GetCursorName().IsEmpty())
                m_host->GetContainer()->GetNative()->SetCursor(hit->GetCursorName());
            break;
        case WM_LBUTTONDOWN:
            m_pressed = hit ? hit->GetSwnd() : 0;
            if (hit) hit->OnLButtonDown(flags, pt);
            break;
        case WM_LBUTTONDBLCLK:
            if (hit) hit->OnLButtonDbClick(flags, pt);
            break;
        case WM_LBUTTONUP: {
            // The release goes to the window that took the press: press on A, release over B, and
            // A gets it while B gets nothing. The handle is cleared first, so a handler that
            // dispatches again finds no press pending.
            SWindow* pressed = SWindow::FromSwnd(m_pressed);
            m_pressed = 0;
            if (pressed) pressed->OnLButtonUp(flags, pt);
            break;
        }
        case WM_RBUTTONDOWN:
            if (hit) hit->OnRButtonDown(flags, pt);
            break;
        case WM_RBUTTONUP:
            if (hit) hit->OnRButtonUp(flags, pt);
            break;
        default: break;
    }
}

// --- the relay of frame ticks

OleTimerHandler& OleTimerHandler::GetInstance() {
    static OleTimerHandler* relay = new OleTimerHandler;  // lives as long as the process
    return *relay;
}

void OleTimerHandler::Register(SHostWnd* container, SWindow* window) {
    if (!window) return;
    if (!m_registered && container) {
        container->RegisterTimelineHandler(this);
        m_registered = true;
    }
    if (std::find(m_handlers.begin(), m_handlers.end(), window->GetSwnd()) == m_handlers.end())
        m_handlers.push_back(window->GetSwnd());
}

void OleTimerHandler::Unregister(SWindow* window) {
    m_registered = false;
    if (window) std::erase(m_handlers, window->GetSwnd());
}

void OleTimerHandler::OnNextFrame() {
    // A copy, because a tick may register or unregister windows, which would invalidate an
    // iteration over the member.
    std::vector<SWND> handlers = m_handlers;
    for (SWND h : handlers)
        if (SWindow* w = SWindow::FromSwnd(h)) w->OnNextFrame();
}

// --- the object

RichEditOleBase::RichEditOleBase() : m_window(this) {}

RichEditOleBase::~RichEditOleBase() {
    m_window.DestroyAllChildren();
    OleTimerHandler::GetInstance().Unregister(&m_window);
}

bool RichEditOleBase::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"selectable") {
        long long v = 0;
        ParseRichInt(value, v);
        m_selectable = v != 0;
        return true;
    }
    return RichEditObj::SetAttribute(name, value);
}

// A window of 100 by 40 takes 102 by 42 in the line; GetRect and Draw take the same pixel off each
// side again, so the three have to agree.
void RichEditOleBase::UpdateExtent(SIZE pixels) { m_extent = SIZE{pixels.cx + 2, pixels.cy + 2}; }

bool RichEditOleBase::InitOleWindow(IRichEditObjHost* host) {
    pugi::xml_document doc;
    if (m_layout.IsEmpty() || !SHostWnd::LoadLayout(m_layout, doc)) return false;
    pugi::xml_node root = doc.child("SOUI").child("root");
    if (!root) root = doc.child("root");
    if (!root) return false;
    // The host comes before the children: a window that asks for frame ticks while it is being
    // created would otherwise be ignored by RegisterTimelineHandler.
    m_window.SetHost(host);
    bool ok = m_window.CreateChildren(root);
    m_window.Place(MakeRect(0, 0, m_size.cx, m_size.cy));
    UpdateExtent(m_size);
    const int scale = UiLocale::ScalePercentOf(GetAppPaths().displayScale);
    m_window.SDispatchMessage(UM_SETSCALE, static_cast<WPARAM>(scale), 0);
    return ok;
}

bool RichEditOleBase::InsertIntoHost(IRichEditObjHost* host) {
    m_host = host;
    m_window.SetHost(host);
    InitOleWindow(host);
    RichTextServices* services = host->GetTextServices();
    if (!services) return false;
    // Read before the insertion, which moves the selection. With the caret at 12 the object
    // becomes the character at 12 and its range is 12 to 13.
    CHARRANGE sel = services->GetSel();
    DWORD flags = REO_BELOWBASELINE;
    PreInsertObject(flags);
    if (!services->InsertObject(this, flags, REO_CP_SELECTION)) return false;
    m_start = sel.cpMin;
    m_end = m_start + 1;
    return true;
}

void RichEditOleBase::SetDirty(bool dirty) {
    RichEditObj::SetDirty(dirty);
    if (dirty) {
        m_rc = MakeRect(0, 0, 0, 0);
        m_window.SetContainerRect(m_rc);
    } else {
        m_window.SetContainerRect(m_rc);
    }
}

// Cached until the object is dirty. The recorded start is tried first, then the text services'
// objects are scanned. If the object is not found or has no rectangle yet, m_rc is returned as it
// stands and the object stays dirty, so the next call asks again.
RECT RichEditOleBase::GetRect() {
    if (!m_dirty || !m_host) return m_rc;
    RichTextServices* services = m_host->GetTextServices();
    if (!services) return m_rc;
    int cp = m_start;
    if (services->GetObjectAt(cp) != this) {
        // typing in an input moves objects without telling them: their character is looked up
        cp = -1;
        RichObjectInfo info;
        for (int i = 0; cp < 0 && services->GetObject(i, info); ++i)
            if (info.object == this) cp = info.cp;
    }
    RECT box;
    if (cp >= 0 && services->GetObjectRect(cp, &box)) {
        // Takes off the frame pixel: a box of 10,10 to 112,52 gives 11,11 to 111,51, the 100 by 40
        // of the window.
        m_rc = MakeRect(box.left + 1, box.top + 1, box.right - 1, box.bottom - 1);
        m_dirty = false;
        m_window.SetContainerRect(m_rc);
        if (!RectEmpty(m_rc)) m_window.Place(m_rc);
    }
    return m_rc;
}

void RichEditOleBase::Draw(SRenderTarget* rt, const RECT& rc) {
    if (!m_selectable && m_host) {
        RichTextServices* services = m_host->GetTextServices();
        CHARRANGE sel = services->GetSel();
        if (sel.cpMax - sel.cpMin == 1 && sel.cpMin == m_start && services->GetObjectAt(sel.cpMin))
            rt->DrawRectangle(rc, RGBA(0, 0, 0), 1);  // a one-pixel frame around the object
    }
    m_rc = MakeRect(rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1);
    m_dirty = false;
    m_window.SetContainerRect(m_rc);
    if (RectEmpty(m_rc)) return;
    m_window.Place(m_rc);
    rt->PushClipRect(m_rc);
    m_window.RedrawRegion(rt, m_rc);
    rt->PopClip();
}

LRESULT RichEditOleBase::ProcessMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
    switch (msg) {
        case WM_SETCURSOR:
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MOUSELEAVE:
            m_window.DispatchMouse(msg, static_cast<UINT>(wParam), POINT{LowWord(lParam), HighWord(lParam)});
            break;
        default: break;
    }
    // The tree has had the message either way. For a non-selectable object the press goes no
    // further; its releases and moves stay unhandled even then.
    handled = !m_selectable && (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK);
    return 0;
}

bool RichEditOleBase::OnUpdateToolTip(int x, int y, RichToolTipInfo& info) {
    SWindow* top = m_window.GetWindow(GSW_LASTCHILD);
    if (!top) return false;
    // x and y count from the object's corner while the tree is placed in the control's
    // coordinates: with m_rc at 11,11, a point of 5,5 is looked up at 16,16.
    SWindow* hit = top->SwndFromPoint(POINT{m_rc.left + x, m_rc.top + y});
    if (!hit || hit->GetToolTipText().IsEmpty()) return false;
    info.text = hit->GetToolTipText();
    info.rc = hit->GetWindowRect();
    return true;
}

void RichEditOleBase::InvalidateOleWindow() {
    if (SWindow* top = m_window.GetWindow(GSW_FIRSTCHILD)) top->Invalidate();
}

void RichEditOleBase::RelayoutWindow(SWindow* window) {
    if (!window) return;
    // The two EnablePaint calls must stay paired, with no return between them, or the control
    // would be left with its painting held.
    if (m_host) m_host->EnablePaint(false);
    window->RequestRelayout();
    if (SWindow* parent = window->GetParent()) parent->UpdateChildrenPosition();
    if (m_host) m_host->EnablePaint(true);
}

// --- the host callback

bool RichEditOleCallback::QueryInsertObject(IRichObject* object) { return object && IsRichOleType(object->GetObjectType()); }

DataAccept RichEditOleCallback::QueryAcceptData(const ClipboardData& data, UINT, bool really) {
    if (!really) return DataAccept::Acceptable;
    RichFormatConv conv;
    if (!conv.ReadFromDataObject(data)) return DataAccept::InsertAsText;
    // The chat is asked first; a block is inserted when it declines and the control can be edited.
    // Handled is returned even when nothing went in, so that the text services do not insert the
    // data themselves.
    if (!m_host->NotifyQueryAccept(&conv) && m_host->IsEditable()) {
        SStringW xml;
        if (conv.ToRichEditContent(xml)) {
            m_host->InsertContent(xml, static_cast<UINT>(-2));
            m_host->SetFocus();
        }
    }
    return DataAccept::Handled;
}

bool RichEditOleCallback::GetClipboardData(const CHARRANGE& range, UINT operation, ClipboardData& out) {
    if (operation != RECO_COPY && operation != RECO_CUT) return false;
    SStringW xml = m_host->GetRangeContent(range);
    RichFormatConv conv;
    // Has to run before ToDataObject, which puts out the HTML and plain text gathered by this
    // walk.
    conv.InitFromRichEditContent(xml);
    return conv.ToDataObject(out, xml);
}

}  // namespace SOUI
