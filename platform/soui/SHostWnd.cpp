/*
 * Joins a tree of SWindow objects to one native window: builds the tree from a layout, draws it
 * into a back buffer and routes native input, timers and messages to its windows. Invalidated
 * rectangles gather in m_pending and layout requests in a flag with one posted message;
 * OnNativePaint settles both before it hands over the buffer. Focus, capture and hover are kept as
 * SWND ids, not pointers, so a window can be looked up again after a handler that may have
 * destroyed it. Creation makes the handle, the tree, the native window and the back buffer in that
 * order, and sends WM_INITDIALOG last.
 */
#include "platform/soui/SHostWnd.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/StringHelper.h"
#include "platform/soui/Controls.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SListView.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/Desktop.h"

namespace SOUI {

namespace {

// Tells the desktop where the window stands, for ::GetWindowRect of its handle (other parts ask by handle).
void NoteRect(const SHostWnd& window) {
    if (window.m_hWnd) win32::NoteWindowRect(window.m_hWnd, window.GetWindowRect());
}

// Timer ids of the tree's windows: this bit, the window's handle and the window's own id.
constexpr UINT_PTR kSwndTimerBit = UINT_PTR(1) << 40;
// Cannot meet a window timer's id: there a 32-bit window id shifted by 8 fills bits 8 to 39 and
// the mark is bit 40.
constexpr UINT_PTR kFrameTimer = UINT_PTR(1) << 41;
constexpr UINT kFrameMs = 16;
constexpr std::size_t kMaxPendingRects = 16;

UINT LayoutMessage() {
    static const UINT msg = RegisterWindowMessageW(u"SOUI host layout");
    return msg;
}

bool ContainsCaption(const SWindow* w) {
    if (dynamic_cast<const SCaption*>(w)) return true;  // a caption class of the program's too
    for (int i = 0; i < w->GetChildrenCount(); ++i)
        if (ContainsCaption(w->GetChild(i))) return true;
    return false;
}

// A window counts as within itself, which the destroy and hide handlers rely on; a null w gives
// false.
bool IsWithin(SWindow* w, SWindow* ancestor) {
    for (; w; w = w->GetParent())
        if (w == ancestor) return true;
    return false;
}

// Visits a parent before its children, so Tab follows the order of the tree. A hidden or disabled
// window cuts off its whole subtree.
void CollectFocusable(SWindow* w, std::vector<SWindow*>& out) {
    if (!w->IsVisible() || w->IsDisabled()) return;
    if (w->IsFocusable()) out.push_back(w);
    for (int i = 0; i < w->GetChildrenCount(); ++i) CollectFocusable(w->GetChild(i), out);
}

// The nearest window up the parent chain that names a cursor wins; the name is empty when none
// does.
SStringW InheritedCursor(SWindow* w) {
    for (; w; w = w->GetParent())
        if (!w->GetCursorName().IsEmpty()) return w->GetCursorName();
    return SStringW();
}

bool ReadLength(pugi::xml_node n, const char* name, SLength& out) {
    pugi::xml_attribute a = n.attribute(name);
    return a && ParseLength(StringHelper::Utf8ToCString(a.value()), out);
}

// Reads two lengths, as in "300,200". Any other number of parts fails, and `a` may already be
// written when the second part does not parse.
bool ReadPair(pugi::xml_node n, const char* name, SLength& a, SLength& b) {
    pugi::xml_attribute attr = n.attribute(name);
    if (!attr) return false;
    std::vector<CString> parts;
    StringHelper::Split(u",", StringHelper::Utf8ToCString(attr.value()), parts);
    return parts.size() == 2 && ParseLength(parts[0], a) && ParseLength(parts[1], b);
}

// A missing attribute leaves the fallback, which lets toolWindow keep what CreateEx took from the
// style bits.
bool ReadBool(pugi::xml_node n, const char* name, bool fallback) {
    bool v = fallback;
    if (pugi::xml_attribute a = n.attribute(name)) ParseBool(StringHelper::Utf8ToCString(a.value()), v);
    return v;
}

}  // namespace

SHostWnd::SHostWnd(const SStringW& layout) : m_layoutName(layout) {}

SHostWnd::~SHostWnd() {
    // the tree goes before the window so that its windows still find their host
    if (m_root) {
        // Zeroed first, so the teardown of the tree has no focus, capture or hover left to look
        // up.
        m_focus = m_capture = m_hover = 0;
        m_root.reset();
    }
    if (m_hWnd) DestroyWindow();
    m_native.reset();
}

namespace {
HWND g_keyboardHost = nullptr;  // the host that last took the keyboard, until it lost it
}  // namespace

// The handle is remembered apart from its host and may go stale, so it counts only while the
// window exists, still maps to a host and that host still has the native focus.
HWND SHostWnd::KeyboardHost() {
    if (!g_keyboardHost || !IsWindow(g_keyboardHost)) return nullptr;
    SHostWnd* host = FromHwnd(g_keyboardHost);
    return host && host->m_nativeFocused ? g_keyboardHost : nullptr;
}

SHostWnd* SHostWnd::FromHwnd(HWND hwnd) {
    if (!hwnd) return nullptr;
    auto* impl = reinterpret_cast<win32::WindowImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return dynamic_cast<SHostWnd*>(impl);
}

// A prefix picks the resource type and a bare name falls back to LAYOUT: "layout:MainWindowLayout"
// gives type "layout" and name "MainWindowLayout".
bool SHostWnd::LoadLayout(const SStringW& name, pugi::xml_document& doc) {
    SApplication* app = SApplication::getSingletonPtr();
    if (!app || name.IsEmpty()) return false;
    int colon = name.Find(u':');
    CString type = colon < 0 ? CString(u"LAYOUT") : name.Left(colon);
    CString resName = colon < 0 ? name : name.Mid(colon + 1);
    return app->LoadXmlDocument(doc, resName, type);
}

HWND SHostWnd::Create(HWND parent, int x, int y, int cx, int cy) { return CreateEx(parent, WS_POPUP, 0, x, y, cx, cy); }

// Three bits of exStyle are kept as flags until CreateNative reads them; the layout's toolWindow
// attribute can still override the first.
HWND SHostWnd::CreateEx(HWND parent, DWORD, DWORD exStyle, int x, int y, int cx, int cy) {
    pugi::xml_document doc;
    if (!LoadLayout(m_layoutName, doc)) return nullptr;
    m_toolWindow = (exStyle & WS_EX_TOOLWINDOW) != 0;
    m_topMost = (exStyle & WS_EX_TOPMOST) != 0;
    m_noActivate = (exStyle & WS_EX_NOACTIVATE) != 0;
    return CreateFromXml(doc.child("SOUI"), parent, x, y, cx, cy);
}

// Builds everything from the layout node. Returns null when the window already exists, the node is
// empty, the handle cannot be made or WM_INITDIALOG ended the window.
HWND SHostWnd::CreateFromXml(pugi::xml_node soui, HWND parent, int x, int y, int cx, int cy) {
    if (m_hWnd || !soui) return nullptr;
    m_title = StringHelper::Utf8ToCString(soui.attribute("title").value());
    m_trCtx = StringHelper::Utf8ToCString(soui.attribute("trCtx").value());
    // the title is a key of the window's translation context, as its children's texts are
    if (SApplication* app = SApplication::getSingletonPtr(); app && app->GetTranslator() && !m_trCtx.IsEmpty())
        m_title = app->GetTranslator()->tr(m_title, m_trCtx);
    m_defaultFont = StringHelper::Utf8ToCString(soui.attribute("font").value());
    // the resource's name ("layout:MainWindowLayout"), else the layout's own
    m_role = m_layoutName.Mid(m_layoutName.Find(u':') + 1);
    // Without a colon Find gives -1, so the Mid above starts at 0 and keeps the whole name; only
    // an empty result falls through to the layout's attribute.
    if (m_role.IsEmpty()) m_role = StringHelper::Utf8ToCString(soui.attribute("name").value());
    m_translucent = ReadBool(soui, "translucent", false);
    m_resizable = ReadBool(soui, "resizable", true);
    m_toolWindow = ReadBool(soui, "toolWindow", m_toolWindow);
    // Both lengths are needed, from "size" or else from "width" and "height"; a width alone leaves
    // m_layoutSized false.
    m_layoutSized = ReadPair(soui, "size", m_layoutWidth, m_layoutHeight) ||
                    (ReadLength(soui, "width", m_layoutWidth) && ReadLength(soui, "height", m_layoutHeight));
    // XML attribute names are case-sensitive, so both spellings are tried.
    if (!ReadPair(soui, "minsize", m_minWidth, m_minHeight)) ReadPair(soui, "minSize", m_minWidth, m_minHeight);

    // The handle comes before the tree so that m_hWnd is there for the timers and layout requests
    // its windows make while they are built.
    if (!win32::WindowImpl::Create(parent, m_title, WS_POPUP, 0)) return nullptr;
    m_root = std::make_unique<SWindow>();
    m_root->SetContainer(this);
    // Sent before the XML is read, so the root knows the scale ahead of its attributes and
    // children.
    if (m_scale != 100) m_root->SDispatchMessage(UM_SETSCALE, static_cast<WPARAM>(m_scale), 0);
    pugi::xml_node rootNode = soui.child("root");
    if (rootNode) m_root->InitFromXml(rootNode);
    else m_root->CreateChildren(soui);
    // Must be known before CreateNative, which asks for no system decoration when the tree has a
    // caption of its own.
    m_ownCaption = ContainsCaption(m_root.get());

    // The caller's size wins on each axis, then the layout's, then the size the tree asks for. At
    // scale 100, cx = 400 and cy = 0 with a 600 by 300 layout give a window of 400 by 300.
    SIZE size = LayoutSize();
    if (cx <= 0 || cy <= 0) {
        if (size.cx <= 0 || size.cy <= 0) size = m_root->GetDesiredSize(-1, -1);
        cx = cx > 0 ? cx : size.cx;
        cy = cy > 0 ? cy : size.cy;
    }
    cx = std::max(cx, 1);
    cy = std::max(cy, 1);
    CreateNative(parent, x, y, cx, cy);
    // Follows CreateNative because the back buffer made in Resize asks m_native for its surface.
    Resize(cx, cy);
    UpdateLayout();
    // Kept in a local because a WM_INITDIALOG handler may destroy the window; the handle is then
    // checked without relying on the member.
    HWND hwnd = m_hWnd;
    SendMessageW(hwnd, WM_INITDIALOG, 0, 0);
    return IsWindow(hwnd) ? hwnd : nullptr;
}

SIZE SHostWnd::LayoutSize() const {
    SIZE s;
    if (m_layoutSized) {
        s.cx = m_layoutWidth.ToPixels(m_scale);
        s.cy = m_layoutHeight.ToPixels(m_scale);
    }
    return s;
}

void SHostWnd::CreateNative(HWND parent, int x, int y, int cx, int cy) {
    NativeWindowParams p;
    p.title = m_title;
    p.role = m_role;
    p.rect = MakeRect(x, y, x + cx, y + cy);
    p.popup = m_popupStyle;
    p.decorated = !m_ownCaption && !m_popupStyle;
    p.resizable = m_resizable && !m_popupStyle;
    p.translucent = m_translucent;
    p.toolWindow = m_toolWindow;
    p.topMost = m_topMost;
    p.noActivate = m_noActivate;
    // An owner set directly goes before the host found from the parent handle. A parent that is no
    // host leaves the owner null.
    p.owner = m_ownerNative;
    if (!p.owner)
        if (SHostWnd* owner = FromHwnd(parent)) p.owner = owner->GetNative();
    if (SHostWnd* owner = FromHwnd(m_layerOwner)) p.layerOf = owner->GetNative();
    // Stored before the native window exists, so a move event that reports this same place is
    // dropped by OnNativeMove.
    m_pos.x = x;
    m_pos.y = y;
    m_native = WindowSystem().CreateNativeWindow(this, p);
    if (m_native && (m_minWidth.value > 0 || m_minHeight.value > 0))
        m_native->SetMinSize(m_minWidth.ToPixels(m_scale), m_minHeight.ToPixels(m_scale));
    NoteRect(*this);
}


void SHostWnd::Resize(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    // A missing buffer counts as a change too, so the first call repaints even when the size is
    // the same.
    bool changed = width != m_size.cx || height != m_size.cy || !m_backBuffer;
    m_size.cx = width;
    m_size.cy = height;
    if (!m_backBuffer)
        m_backBuffer = std::make_unique<SRenderTarget>(
            width, height, [this](int w, int h) { return m_native ? m_native->CreateBackBuffer(w, h) : nullptr; });
    else m_backBuffer->Resize(width, height);
    if (m_root) m_root->Move(MakeRect(0, 0, width, height));
    NoteRect(*this);
    if (changed) {
        // Rectangles of the old size are dropped because the full one covers them. InvalidateRect
        // clips to m_size, so m_size has to be set by now.
        m_pending.clear();
        InvalidateRect(MakeRect(0, 0, width, height));
    }
}

SWindow* SHostWnd::FindChildByName(const SStringW& name, int depth) const {
    if (!m_root) return nullptr;
    // The root is matched first, whatever the depth; an empty name never matches it.
    if (m_root->GetName() == name && !name.IsEmpty()) return m_root.get();
    return m_root->FindChildByName(name, depth);
}

// --- the window

BOOL SHostWnd::ShowWindow(int cmd) {
    if (!m_native) return FALSE;
    // Read before Show, because the result tells whether the window was visible earlier, as with
    // the Windows call.
    bool was = m_native->IsVisible();
    if (cmd != SW_HIDE) UpdateLayout();
    m_native->Show(cmd);
    if (m_hWnd) SendMessageW(m_hWnd, WM_SHOWWINDOW, cmd != SW_HIDE, 0);
    return was ? TRUE : FALSE;
}

bool SHostWnd::IsWindowVisible() const { return m_native && m_native->IsVisible(); }

void SHostWnd::MoveWindow(int x, int y, int cx, int cy) {
    if (!m_native) return;
    // A limit of 0 means none. The position and size are stored below without waiting for native
    // events, so an event repeating them finds nothing changed.
    if (m_maxWidth > 0) cx = std::min(cx, m_maxWidth);
    if (m_maxHeight > 0) cy = std::min(cy, m_maxHeight);
    m_native->SetRect(MakeRect(x, y, x + cx, y + cy));
    m_pos.x = x;
    m_pos.y = y;
    Resize(cx, cy);
}

RECT SHostWnd::GetWindowRect() const {
    if (m_native) return m_native->GetRect();
    return MakeRect(m_pos.x, m_pos.y, m_pos.x + m_size.cx, m_pos.y + m_size.cy);
}

// Centres on another host, or on the work area when `around` is not one. In an area from 0 to 1920
// a window 400 wide gets x = (1920 - 400) / 2 = 760; one 100 wider than the area starts 50 to its
// left.
void SHostWnd::CenterWindow(HWND around) {
    RECT area = WindowSystem().GetWorkArea();
    if (SHostWnd* other = FromHwnd(around)) area = other->GetWindowRect();
    int x = area.left + (RectWidth(area) - m_size.cx) / 2;
    int y = area.top + (RectHeight(area) - m_size.cy) / 2;
    MoveWindow(x, y, m_size.cx, m_size.cy);
}

void SHostWnd::SetWindowText(const SStringW& title) {
    m_title = title;
    if (m_native) m_native->SetTitle(title);
    if (m_hWnd) ::SetWindowTextW(m_hWnd, title);
}

void SHostWnd::SetMinSize(int cx, int cy) {
    m_minWidth = SLength{static_cast<float>(cx), false};
    m_minHeight = SLength{static_cast<float>(cy), false};
    if (m_native) m_native->SetMinSize(cx, cy);
}

void SHostWnd::SetMaxSize(int cx, int cy) {
    m_maxWidth = std::max(cx, 0);
    m_maxHeight = std::max(cy, 0);
    if (!m_native) return;
    m_native->SetMaxSize(m_maxWidth, m_maxHeight);
    // The present size is passed on as it is, because MoveWindow does the trimming to the new
    // limits.
    if ((m_maxWidth > 0 && m_size.cx > m_maxWidth) || (m_maxHeight > 0 && m_size.cy > m_maxHeight)) {
        RECT rc = GetWindowRect();
        MoveWindow(rc.left, rc.top, m_size.cx, m_size.cy);
    }
}

void SHostWnd::SetSkipTaskbar(bool skip) {
    if (m_native) m_native->SetSkipTaskbar(skip);
}

void SHostWnd::SetTopMost(bool topMost) {
    m_topMost = topMost;
    if (m_native) m_native->SetTopMost(topMost);
}

// --- painting

void SHostWnd::InvalidateRect(const RECT& rc) {
    RECT r = IntersectRects(rc, MakeRect(0, 0, m_size.cx, m_size.cy));
    if (RectEmpty(r)) return;
    // A pending rectangle contains r exactly when their intersection equals r; its own native
    // invalidation has already been asked for.
    for (const RECT& p : m_pending)
        if (RectsEqual(IntersectRects(p, r), r)) return;  // already pending
    // With 16 rectangles waiting, the next one folds them all into a single union. That keeps the
    // clip list short at the price of redrawing more.
    if (m_pending.size() >= kMaxPendingRects) {
        RECT all = r;
        for (const RECT& p : m_pending) all = UnionRects(all, p);
        m_pending.assign(1, all);
    } else {
        m_pending.push_back(r);
    }
    if (m_native) m_native->Invalidate(r);
}

void SHostWnd::UpdateWindow() {
    UpdateLayout();
    if (m_native) m_native->Update();
}

// The buffer holds the whole window, so the region passed in is not needed: only the pending
// rectangles are redrawn.
SRenderTarget* SHostWnd::OnNativePaint(const RECT&) {
    UpdateLayout();
    const bool painted = PaintPending();
    // The exchange stands first so that the flag is cleared even when something was painted just
    // now; the other way round || would skip it. A frame drawn earlier by PaintAhead is counted
    // here, when it is handed over.
    if (std::exchange(m_paintedAhead, false) || painted) ++m_paintCount;
    return m_backBuffer.get();
}

// Draws a hidden window's frame in advance, so that the first native paint has little left to do
// but hand over the buffer. A visible window is left to its normal painting.
void SHostWnd::PaintAhead() {
    if (IsWindowVisible()) return;
    UpdateLayout();
    if (PaintPending()) m_paintedAhead = true;
    if (m_native) m_native->LoadDesktopFont();
}

bool SHostWnd::PaintPending() {
    if (!m_backBuffer || !m_root || m_pending.empty()) return false;
    std::vector<RECT> rects;
    // The list is emptied before drawing, so rectangles invalidated during the redraw stay pending
    // for the next pass.
    rects.swap(m_pending);
    RECT bound;
    for (const RECT& r : rects) bound = UnionRects(bound, r);
    // RedrawRegion gets only the bounding box, so the clip is what protects the space between.
    // With rectangles at two opposite corners the box spans the whole window, yet the middle keeps
    // its pixels.
    m_backBuffer->SetClip(rects);
    for (const RECT& r : rects) m_backBuffer->Clear(m_translucent ? kColorNone : RGBA(255, 255, 255), r);
    m_root->RedrawRegion(m_backBuffer.get(), bound);
    m_backBuffer->SetClip({});
    return true;
}

IBitmap* SHostWnd::CaptureWindow() {
    UpdateWindow();
    return m_native ? m_native->Capture() : nullptr;
}

void SHostWnd::OnLayoutRequested() {
    // Raised even without a handle, so that a later UpdateLayout still sees the request. Further
    // requests share the message already posted, and after a failed post the next request tries
    // again.
    m_layoutRequested = true;
    if (m_layoutPosted || !m_hWnd) return;
    m_layoutPosted = PostMessageW(m_hWnd, LayoutMessage(), 0, 0) != FALSE;
}

void SHostWnd::UpdateLayout() {
    if (!m_root) return;
    m_root->Move(MakeRect(0, 0, m_size.cx, m_size.cy));
    if (!m_layoutRequested) return;
    // Cleared before the walk, so a request made during layout raises it again for another pass.
    m_layoutRequested = false;
    // then every window deeper down that asked, parents first
    std::vector<SWindow*> stack{m_root.get()};
    while (!stack.empty()) {
        SWindow* w = stack.back();
        stack.pop_back();
        if (w->LayoutDirty()) w->UpdateChildrenPosition();
        // Children are read only after their parent's layout ran, and pushed in reverse so that
        // the first child is popped first.
        for (int i = w->GetChildrenCount() - 1; i >= 0; --i) stack.push_back(w->GetChild(i));
    }
}

// --- focus, capture, hover

SWindow* SHostWnd::GetFocus() const { return SWindow::FromSwnd(m_focus); }
SWindow* SHostWnd::GetCapture() const { return SWindow::FromSwnd(m_capture); }
SWindow* SHostWnd::GetHover() const { return SWindow::FromSwnd(m_hover); }

void SHostWnd::SetFocus(SWindow* window) {
    SWindow* old = GetFocus();
    if (old == window) return;
    // Changed before either handler runs, so both see the new focus through GetFocus.
    m_focus = window ? window->GetSwnd() : 0;
    if (old) old->OnKillFocus();
    if (window) window->OnSetFocus();
    UpdateCaret();
}

void SHostWnd::SetCapture(SWindow* window) { m_capture = window ? window->GetSwnd() : 0; }

void SHostWnd::ReleaseCapture() { m_capture = 0; }

void SHostWnd::FocusNext(bool backward) {
    if (!m_root) return;
    std::vector<SWindow*> order;
    CollectFocusable(m_root.get(), order);
    if (order.empty()) return;
    SWindow* current = GetFocus();
    auto it = std::find(order.begin(), order.end(), current);
    // Going backward adds size - 1 instead of subtracting, which keeps the unsigned index from
    // dropping below zero. With 4 windows, back from 0 gives (0 + 3) % 4 = 3 and forward from 3
    // gives 0. A focus outside the list starts at the last or first window.
    std::size_t index;
    if (it == order.end()) index = backward ? order.size() - 1 : 0;
    else index = (static_cast<std::size_t>(it - order.begin()) + (backward ? order.size() - 1 : 1)) % order.size();
    SetFocus(order[index]);
}

// Forgets the window and its whole subtree without calling focus or leave handlers, because these
// windows are going away.
void SHostWnd::OnWindowDestroyed(SWindow* window) {
    for (SWND* id : {&m_focus, &m_capture, &m_hover})
        if (*id && IsWithin(SWindow::FromSwnd(*id), window)) *id = 0;
}

// Here the windows live on, so the loss of focus and hover is announced. m_hover is zeroed before
// OnMouseLeave, so the handler already finds no hover.
void SHostWnd::OnWindowHidden(SWindow* window) {
    if (m_focus && IsWithin(GetFocus(), window)) SetFocus(nullptr);
    if (m_capture && IsWithin(GetCapture(), window)) m_capture = 0;
    if (m_hover && IsWithin(GetHover(), window)) {
        SWindow* hover = GetHover();
        m_hover = 0;
        hover->OnMouseLeave();
    }
}

void SHostWnd::UpdateHover(SWindow* hit, POINT pt) {
    SWindow* old = GetHover();
    if (old == hit) return;
    m_hover = hit ? hit->GetSwnd() : 0;
    // Each handler below may destroy a window or move the hover on, so every further step looks
    // the id up again before it touches the window.
    SWND oldId = old ? old->GetSwnd() : 0;
    if (old) old->OnMouseLeave();
    if (SWindow* still = SWindow::FromSwnd(oldId)) DispatchPanelMouse(still, WM_MOUSELEAVE, pt);
    if (hit && SWindow::FromSwnd(m_hover) == hit) hit->OnMouseHover(pt);
    if (hit && SWindow::FromSwnd(m_hover) == hit) DispatchPanelMouse(hit, WM_MOUSEHOVER, pt);
    if (m_native) {
        m_native->SetCursor(InheritedCursor(hit));
        // The nearest window up the chain with a tip supplies both text and area, so a child
        // without one shows its parent's tip over the parent's rectangle.
        SStringW tip;
        RECT area{};
        for (SWindow* w = hit; w && tip.IsEmpty(); w = w->GetParent())
            if (!(tip = w->GetToolTipText()).IsEmpty()) area = w->GetWindowRect();
        m_native->SetToolTip(tip, area);
    }
}

void SHostWnd::UpdateCaret() {
    SWindow* focus = GetFocus();
    // Passed on only for a window that takes text; otherwise the native side keeps the last
    // rectangle.
    if (m_native && focus && focus->AcceptsTextInput()) m_native->SetCaretRect(focus->GetCaretRect());
}

// --- scale

void SHostWnd::SetScale(int scale) {
    // With a handle, the UM_SETSCALE branch checks the range and updates tree and window. Before
    // that the value is just stored, and CreateFromXml hands it to the root.
    if (m_hWnd) SendMessageW(m_hWnd, UM_SETSCALE, static_cast<WPARAM>(scale), 0);
    else m_scale = scale;
}

// --- events and timers

int SHostWnd::SubscribeEvent(int id, EventHandler handler) { return m_events.Subscribe(id, std::move(handler)); }

void SHostWnd::UnsubscribeEvent(int cookie) { m_events.Unsubscribe(cookie); }

bool SHostWnd::OnFireEvent(EventArgs& evt) {
    bool handled = false;
    // The call stands to the left of ||, so every handler runs even after one has handled the
    // event; _HandleEvent below runs for the same reason.
    for (auto& h : m_events.HandlersOf(evt.GetID())) handled = h(&evt) || handled;
    return _HandleEvent(&evt) || handled;
}

bool SHostWnd::SetSwndTimer(SWindow* window, int id, UINT elapseMs) {
    if (!m_hWnd || !window) return false;
    // Packs the mark, the window id from bit 8 and the timer id in the low 8 bits: window 5 with
    // timer 3 gives 1283 above the mark. Timer ids must lie within 0 to 255 to be told apart, and
    // KillSwndTimer has to build the same key.
    UINT_PTR key = kSwndTimerBit | (UINT_PTR(window->GetSwnd()) << 8) | UINT_PTR(id & 0xFF);
    return ::SetTimer(m_hWnd, key, elapseMs, nullptr) != 0;
}

void SHostWnd::KillSwndTimer(SWindow* window, int id) {
    if (!m_hWnd || !window) return;
    ::KillTimer(m_hWnd, kSwndTimerBit | (UINT_PTR(window->GetSwnd()) << 8) | UINT_PTR(id & 0xFF));
}

void SHostWnd::RegisterTimelineHandler(SWindow* window) {
    if (!window || std::find(m_timeline.begin(), m_timeline.end(), window->GetSwnd()) != m_timeline.end()) return;
    m_timeline.push_back(window->GetSwnd());
    // One timer serves all registered windows: the first starts it and the removal of the last
    // stops it.
    if (m_timeline.size() == 1 && m_hWnd) ::SetTimer(m_hWnd, kFrameTimer, kFrameMs, nullptr);
}

void SHostWnd::UnregisterTimelineHandler(SWindow* window) {
    if (!window) return;
    m_timeline.erase(std::remove(m_timeline.begin(), m_timeline.end(), window->GetSwnd()), m_timeline.end());
    if (m_timeline.empty() && m_hWnd) ::KillTimer(m_hWnd, kFrameTimer);
}

bool SHostWnd::BeginDragMove() {
    if (!m_native || !m_native->BeginMoveDrag(WindowSystem().GetCursorPos())) return false;
    // Once the native drag has begun the pointer belongs to it; if it cannot begin, the capture
    // stays.
    ReleaseCapture();
    return true;
}

void SHostWnd::ToggleMaximize() {
    if (m_native && m_resizable) m_native->Maximize(!m_native->IsMaximized());
}

bool SHostWnd::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT& result) {
    result = 0;
    if (msg == WM_TIMER && (wParam & kSwndTimerBit)) {
        SWindow* w = SWindow::FromSwnd(static_cast<SWND>((wParam >> 8) & 0xFFFFFFFF));
        // A timer left behind by a window that is gone, or now sits in another host, is killed at
        // its next tick.
        if (w && w->GetContainer() == this) w->OnTimer(static_cast<int>(wParam & 0xFF));
        else ::KillTimer(m_hWnd, wParam);
        return true;
    }
    if (msg == WM_TIMER && wParam == kFrameTimer) {
        // A copy, because OnNextFrame may register or unregister windows and so change m_timeline
        // during the loop.
        std::vector<SWND> handlers = m_timeline;
        for (SWND id : handlers)
            if (SWindow* w = SWindow::FromSwnd(id)) w->OnNextFrame();
        return true;
    }
    // a key posted to the window (a page's Esc) goes where a typed one would
    if (msg == WM_KEYDOWN) {
        OnNativeKey(WM_KEYDOWN, static_cast<UINT>(wParam), 0);
        return true;
    }
    if (msg == LayoutMessage()) {
        // Cleared before the layout runs, so a request made during it can post a new message.
        m_layoutPosted = false;
        UpdateLayout();
        return true;
    }
    if (msg == UM_SETSCALE) {
        int scale = static_cast<int>(wParam);
        // A scale outside 25 to 800 is consumed without effect, as is any scale before the tree
        // exists.
        if (scale < 25 || scale > 800 || !m_root) return true;
        m_scale = scale;
        m_root->SDispatchMessage(UM_SETSCALE, wParam, 0);
        if (m_native && (m_minWidth.value > 0 || m_minHeight.value > 0))
            m_native->SetMinSize(m_minWidth.ToPixels(m_scale), m_minHeight.ToPixels(m_scale));
        SIZE size = LayoutSize();
        if (size.cx > 0 && size.cy > 0 && m_native) {
            RECT rc = m_native->GetRect();
            MoveWindow(rc.left, rc.top, size.cx, size.cy);
        }
        UpdateLayout();
        // MoveWindow repaints only when the size changes, but a new scale alters the drawing even
        // at the same size.
        InvalidateRect(MakeRect(0, 0, m_size.cx, m_size.cy));
        return true;
    }
    if (msg == WM_DESTROY) {
        m_timeline.clear();
        if (m_native) m_native->Show(SW_HIDE);
        return false;
    }
    return false;
}

// --- native input

void SHostWnd::DispatchPanelMouse(SWindow* target, UINT msg, POINT pt) {
    // Only the nearest item panel at or above the target hears of the event; panels further up do
    // not.
    for (SWindow* p = target; p; p = p->GetParent()) {
        if (auto* panel = dynamic_cast<SItemPanel*>(p)) {
            panel->OnPanelMouse(msg, pt);
            return;
        }
    }
}

void SHostWnd::OnNativeMouse(UINT msg, UINT flags, POINT pt, int delta) {
    if (!m_root) return;
    bool inside = PtInRect(MakeRect(0, 0, m_size.cx, m_size.cy), pt);
    // A press outside an open popup dismisses it and goes to no window of the tree.
    if (IsPopup() && !inside && (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN)) {
        OnPopupDismissed();
        return;
    }
    SWindow* hit = inside ? m_root->SwndFromPoint(pt) : nullptr;
    SWindow* capture = GetCapture();
    switch (msg) {
        case WM_MOUSEMOVE:
            // The hover stands still during a capture, and moves go to the capturing window even
            // outside the host.
            if (!capture) UpdateHover(hit, pt);
            if (SWindow* target = capture ? capture : hit) target->OnMouseMove(flags, pt);
            break;
        case WM_MOUSELEAVE:
            if (!capture) UpdateHover(nullptr, pt);
            break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            UpdateHover(hit, pt);
            if (!hit || hit->IsDisabled(true)) break;
            SWND id = hit->GetSwnd();
            // Taken before the handler runs, so that the handler may release it or pass it on.
            SetCapture(hit);
            if (msg == WM_LBUTTONDOWN) hit->OnLButtonDown(flags, pt);
            else hit->OnLButtonDbClick(flags, pt);
            if (SWindow* still = SWindow::FromSwnd(id)) DispatchPanelMouse(still, msg, pt);
            break;
        }
        case WM_LBUTTONUP: {
            SWindow* target = capture ? capture : hit;
            // Released before OnLButtonUp, so a nested message loop started by that handler does
            // not find the mouse still captured.
            ReleaseCapture();
            if (!target) break;
            SWND id = target->GetSwnd();
            target->OnLButtonUp(flags, pt);
            // The panel hears of the release only when it lands on the target or one of its
            // descendants, not after a drag elsewhere.
            if (SWindow* still = SWindow::FromSwnd(id); still && inside && IsWithin(hit, still))
                DispatchPanelMouse(still, msg, pt);
            break;
        }
        case WM_RBUTTONDOWN:
            if (hit && !hit->IsDisabled(true)) hit->OnRButtonDown(flags, pt);
            break;
        case WM_RBUTTONUP:
            if (hit && !hit->IsDisabled(true)) {
                SWND id = hit->GetSwnd();
                hit->OnRButtonUp(flags, pt);
                if (SWindow* still = SWindow::FromSwnd(id)) DispatchPanelMouse(still, msg, pt);
            }
            break;
        case WM_MOUSEWHEEL:
            // The wheel climbs from the hovered window until one takes it; disabled windows are
            // passed over without ending the climb.
            for (SWindow* w = GetHover() ? GetHover() : hit; w; w = w->GetParent())
                if (!w->IsDisabled() && w->OnMouseWheel(flags, delta, pt)) break;
            break;
        default: break;
    }
}

bool SHostWnd::OnNativeKey(UINT msg, UINT vk, UINT flags) {
    if (msg != WM_KEYDOWN) return false;
    // Subscribers of the key event come first and can cancel it, then the focused window, then
    // Tab, then OnUnhandledKey. A window that handles Tab itself therefore keeps the focus from
    // moving.
    if (SWindow* focus = GetFocus()) {
        EventKeyDown e(focus);
        e.nChar = vk;
        e.nFlags = flags;
        SWND id = focus->GetSwnd();
        focus->FireEvent(e);
        if (e.bCancel) return true;
        if (SWindow* still = SWindow::FromSwnd(id); still && still->OnKeyDown(vk, flags)) {
            UpdateCaret();
            return true;
        }
    }
    if (vk == VK_TAB && !(flags & MK_CONTROL)) {
        FocusNext((flags & MK_SHIFT) != 0);
        return true;
    }
    return OnUnhandledKey(vk, flags);
}

bool SHostWnd::OnUnhandledKey(UINT vk, UINT) {
    if (IsPopup() && vk == VK_ESCAPE) {
        OnPopupDismissed();
        return true;
    }
    return false;
}

bool SHostWnd::WantsTextInput() const {
    SWindow* focus = GetFocus();
    return focus && focus->AcceptsTextInput();
}

void SHostWnd::OnNativeText(const SStringW& text) {
    SWindow* focus = GetFocus();
    if (!focus || !focus->AcceptsTextInput()) return;
    focus->OnInputText(text);
    UpdateCaret();
}

void SHostWnd::OnNativePreedit(const SStringW& text, int cursor) {
    SWindow* focus = GetFocus();
    if (!focus || !focus->AcceptsTextInput()) return;
    focus->OnInputPreedit(text, cursor);
    UpdateCaret();
}

void SHostWnd::OnNativeFocus(bool focused) {
    m_nativeFocused = focused;
    if (focused) g_keyboardHost = m_hWnd;
    else if (g_keyboardHost == m_hWnd) g_keyboardHost = nullptr;
    if (m_hWnd) SendMessageW(m_hWnd, WM_ACTIVATE, focused ? WA_ACTIVE : WA_INACTIVE, 0);
    if (SWindow* focus = GetFocus()) focus->Invalidate();
    if (!focused && IsPopup()) OnPopupDismissed();
}

bool SHostWnd::OnNativeClose() {
    // The request becomes a posted WM_CLOSE handled later, where SHostDialog, for one, turns it
    // into IDCANCEL.
    if (m_hWnd) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    return false;
}

void SHostWnd::OnNativeDropFiles(const std::vector<SStringW>& files, POINT pt) {
    if (!m_root || files.empty()) return;
    SWindow* target = m_root->SwndFromPoint(pt);
    if (!target) target = m_root.get();
    EventDropFiles e(target);
    e.files = files;
    e.pt = pt;
    target->FireEvent(e);
}

void SHostWnd::OnNativeDrop(const ClipboardData& data, POINT pt) {
    if (!m_root) return;
    SWindow* target = m_root->SwndFromPoint(pt);
    if (!target) target = m_root.get();
    SWND id = target->GetSwnd();
    EventDropData e(target);
    // Points at the caller's data, so a handler that needs it after the event must copy it.
    e.data = &data;
    e.pt = pt;
    if (target->FireEvent(e)) return;
    // Files nobody took as data are offered again as EventDropFiles, provided the first target
    // survived its handler.
    if (SWindow::FromSwnd(id) && !data.files.empty()) OnNativeDropFiles(data.files, pt);
}

void SHostWnd::OnCaretMoved(SWindow* window) {
    if (window && window == GetFocus()) UpdateCaret();
}

void SHostWnd::OnNativeSize(int width, int height) {
    // A size already stored, such as one set by MoveWindow, needs no second layout and no WM_SIZE.
    if (width == m_size.cx && height == m_size.cy) return;
    Resize(width, height);
    if (m_hWnd) SendMessageW(m_hWnd, WM_SIZE, 0, static_cast<LPARAM>((height << 16) | (width & 0xFFFF)));
}

// Coordinates may be negative, so each is cut to 16 bits before packing: x = -5 becomes 0xFFFB and
// leaves the half that holds y untouched.
void SHostWnd::OnNativeMove(int x, int y) {
    if (x == m_pos.x && y == m_pos.y) return;
    m_pos.x = x;
    m_pos.y = y;
    NoteRect(*this);
    // moved by someone else (the desktop's window manager, a display change): the window hears of it
    if (m_hWnd)
        SendMessageW(m_hWnd, WM_MOVE, 0,
                     static_cast<LPARAM>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) | static_cast<std::uint16_t>(x)));
}

}  // namespace SOUI
