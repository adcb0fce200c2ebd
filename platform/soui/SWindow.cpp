/*
 * Implements the base window: a tree in which each parent owns its children, built from XML, laid
 * out, painted and sent input. Only the root knows the host, so focus, timers, translation and
 * repaint requests walk up through the parents to find it. A change of state usually marks the
 * layout dirty or invalidates a rectangle; Move later places the children again and RedrawRegion
 * paints them. Events run the window's own handlers first, then its ancestors, then the host. The
 * handle table and the font epoch are shared by all windows and have no locking.
 */
#include "platform/soui/SWindow.h"

#include <algorithm>
#include <unordered_map>

#include "base/StringHelper.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {
namespace {

// Live windows by handle (UI thread only).
std::unordered_map<SWND, SWindow*>& Handles() {
    // The map is never deleted, so a window destroyed while the program exits can still erase its
    // entry.
    static auto* handles = new std::unordered_map<SWND, SWindow*>;
    return *handles;
}
// Counts up and numbers are not handed back, so a handle kept after its window is gone does not
// find a newer window unless the counter wraps.
SWND g_nextSwnd = 1;
// Moves on whenever a font of any window may have changed (a font attribute, a scale, a new parent), so
// that windows keep their resolved fonts in between.
unsigned g_fontEpoch = 1;

// Writes 0, 1 or 2 for near, middle and far, ignoring case. "center" is taken for the middle on
// both axes. For other words out keeps its value.
bool ParseAlign(const SStringW& v, int& out, const char16_t* nearName, const char16_t* midName, const char16_t* farName) {
    if (v.CompareNoCase(nearName) == 0) out = 0;
    else if (v.CompareNoCase(midName) == 0 || v.CompareNoCase(u"center") == 0) out = 1;
    else if (v.CompareNoCase(farName) == 0) out = 2;
    else return false;
    return true;
}

// Reads edges in the order left, top, right, bottom. One value serves all four, and two are
// repeated: "4,2" gives 4,2,4,2. Three or more than four are refused. The result goes through a
// local array, so a bad value leaves out unchanged.
bool ParseEdges(const SStringW& value, SLength out[4]) {
    std::vector<CString> parts;
    StringHelper::Split(u",", value, parts);
    SLength v[4];
    int n = 0;
    for (auto& p : parts) {
        if (n == 4 || !ParseLength(p, v[n])) return false;
        ++n;
    }
    if (n == 1) v[1] = v[2] = v[3] = v[0];
    else if (n == 2) v[2] = v[0], v[3] = v[1];
    else if (n != 4) return false;
    for (int i = 0; i < 4; ++i) out[i] = v[i];
    return true;
}

}  // namespace

SWindow::SWindow() : m_swnd(g_nextSwnd++) { Handles()[m_swnd] = this; }

// The host is told while this window can still reach it. The children go next, while this object
// is whole, because their destructors walk up through m_parent in the same way.
SWindow::~SWindow() {
    OnDestroyTree();
    m_children.clear();
    HoldSkin(nullptr);
    Handles().erase(m_swnd);
}

void SWindow::OnDestroyTree() {
    if (SHostWnd* host = GetContainer()) host->OnWindowDestroyed(this);
}

// Gives null for a window that has been destroyed, which makes a handle the way to test whether a
// window outlived a callback.
SWindow* SWindow::FromSwnd(SWND swnd) {
    auto it = Handles().find(swnd);
    return it == Handles().end() ? nullptr : it->second;
}

// Returns the previous value.
ULONG_PTR SWindow::SetUserData(ULONG_PTR data) { return std::exchange(m_userData, data); }

// --- tree

SWindow* SWindow::GetRoot() {
    SWindow* w = this;
    while (w->m_parent) w = w->m_parent;
    return w;
}

SWindow* SWindow::GetChild(int index) const {
    return index >= 0 && index < GetChildrenCount() ? m_children[static_cast<std::size_t>(index)].get() : nullptr;
}

// Siblings are found by scanning the parent's list, so stepping through all children this way
// costs quadratic time. The first and last sibling, and a window without a parent, give null at
// the ends.
SWindow* SWindow::GetWindow(int code) const {
    switch (code) {
        case GSW_FIRSTCHILD: return m_children.empty() ? nullptr : m_children.front().get();
        case GSW_LASTCHILD: return m_children.empty() ? nullptr : m_children.back().get();
        case GSW_PARENT: return m_parent;
        case GSW_PREVSIBLING:
        case GSW_NEXTSIBLING: {
            if (!m_parent) return nullptr;
            auto& sib = m_parent->m_children;
            for (std::size_t i = 0; i < sib.size(); ++i) {
                if (sib[i].get() != this) continue;
                if (code == GSW_PREVSIBLING) return i > 0 ? sib[i - 1].get() : nullptr;
                return i + 1 < sib.size() ? sib[i + 1].get() : nullptr;
            }
            return nullptr;
        }
        default: return nullptr;
    }
}

// Appends when after is null or is not a child of this window.
SWindow* SWindow::InsertChild(std::unique_ptr<SWindow> child, SWindow* after) {
    int position = GetChildrenCount();
    for (int i = 0; after && i < GetChildrenCount(); ++i)
        if (m_children[static_cast<std::size_t>(i)].get() == after) position = i + 1;
    return InsertChildAt(std::move(child), position);
}

// Takes ownership and returns a plain pointer that stays valid while the child remains in the
// tree. The position is clamped, so a negative one inserts at the front. It also decides stacking:
// later children paint over earlier ones and are hit first.
SWindow* SWindow::InsertChildAt(std::unique_ptr<SWindow> child, int position) {
    if (!child) return nullptr;
    SWindow* raw = child.get();
    raw->m_parent = this;
    position = std::clamp(position, 0, GetChildrenCount());
    m_children.insert(m_children.begin() + position, std::move(child));
    // The child may inherit its font from the new parent, so fonts resolved earlier must be looked
    // up again.
    ++g_fontEpoch;
    // A subtree built at another scale is brought to the parent's before it is laid out.
    if (raw->m_scale != m_scale) raw->SDispatchMessage(UM_SETSCALE, static_cast<WPARAM>(m_scale), 0);
    MarkLayoutDirty();
    return raw;
}

// Hands ownership to the caller, who can insert the window elsewhere or let it be destroyed. Null
// means the window is not a direct child. The host is told before m_parent is cleared, since
// afterwards the subtree no longer leads to it.
std::unique_ptr<SWindow> SWindow::RemoveChild(SWindow* child) {
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (it->get() != child) continue;
        child->OnDestroyTree();  // the host forgets focus, hover and capture inside it
        std::unique_ptr<SWindow> out = std::move(*it);
        m_children.erase(it);
        out->m_parent = nullptr;
        MarkLayoutDirty();
        return out;
    }
    return nullptr;
}

// The pointer returned by RemoveChild is a temporary, so the child is already deleted when this
// returns.
bool SWindow::DestroyChild(SWindow* child) { return RemoveChild(child) != nullptr; }

void SWindow::DestroyAllChildren() {
    while (!m_children.empty()) RemoveChild(m_children.back().get());
}

// Looks through the direct children before going down, so a near match wins over a deeper one that
// comes earlier in the tree. A depth of 1 means direct children only; a negative depth never
// counts down to 0 and so searches the whole subtree. An empty name matches nothing.
SWindow* SWindow::FindChildByName(const SStringW& name, int depth) const {
    if (depth == 0 || name.IsEmpty()) return nullptr;
    for (auto& c : m_children)
        if (c->m_name == name) return c.get();
    for (auto& c : m_children)
        if (SWindow* found = c->FindChildByName(name, depth - 1)) return found;
    return nullptr;
}

SWindow* SWindow::FindChildByID(int id, int depth) const {
    if (depth == 0) return nullptr;
    for (auto& c : m_children)
        if (c->m_id == id) return c.get();
    for (auto& c : m_children)
        if (SWindow* found = c->FindChildByID(id, depth - 1)) return found;
    return nullptr;
}

// Only the root's m_host is read. A subtree that is not attached to a host gives null, and callers
// have to expect that.
SHostWnd* SWindow::GetContainer() const {
    const SWindow* w = this;
    while (w->m_parent) w = w->m_parent;
    return w->m_host;
}

// --- XML

bool SWindow::InitFromXml(pugi::xml_node node) {
    SApplication* app = SApplication::getSingletonPtr();
    // While this is set, SetAttribute stores values without asking for layout or repaint, and
    // visibility is written without raising its event.
    m_loading = true;
    // The style goes first so that the element's own attributes, applied afterwards, override it.
    if (pugi::xml_attribute cls = node.attribute("class"); cls && app) {
        if (pugi::xml_node style = app->GetStyle(StringHelper::Utf8ToCString(cls.value())))
            for (pugi::xml_attribute a : style.attributes())
                if (std::string(a.name()) != "name")
                    SetAttribute(StringHelper::Utf8ToCString(a.name()), StringHelper::Utf8ToCString(a.value()));
    }
    for (pugi::xml_attribute a : node.attributes()) {
        CString value = StringHelper::Utf8ToCString(a.value());
        if (app) value = app->ResolveString(value);
        SetAttribute(StringHelper::Utf8ToCString(a.name()), value);
    }
    m_loading = false;
    // An explicit text attribute wins over text between the tags, even when it is empty.
    if (!node.attribute("text")) {
        // the element's own text, without the markup of its children
        CString text = StringHelper::Utf8ToCString(node.child_value());
        text.Trim(u" \t\r\n");
        if (!text.IsEmpty()) {
            m_text = app ? app->ResolveString(text) : text;
            m_trText = Translate(m_text);
        }
    }
    // The order matters: OnInitFinished and the handlers of EventInit find the whole subtree
    // built. STabCtrl needs this to check its selection against its pages.
    CreateChildren(node);
    OnInitFinished(node);
    EventInit e(this);
    FireEvent(e);
    return true;
}

// Returns false if some element matched no window class; the others are still created.
bool SWindow::CreateChildren(pugi::xml_node node) {
    SApplication* app = SApplication::getSingletonPtr();
    if (!app) return false;
    bool all = true;
    for (pugi::xml_node n : node.children()) {
        if (n.type() != pugi::node_element) continue;
        auto child = app->CreateWindowByName(StringHelper::Utf8ToCString(n.name()));
        if (!child) {
            all = false;  // elements of other meaning (templates, a layout's parts) are left to the parent
            continue;
        }
        // Inserted before it is initialised, so that while reading its attributes the child
        // already has the parent's scale and can reach the host for translation.
        SWindow* raw = InsertChild(std::move(child));
        raw->InitFromXml(n);
    }
    return all;
}

SWindow* SWindow::CreateChildren(const SStringW& xml) {
    pugi::xml_document doc;
    // The wrapper element gives the text a single root, so that several windows can be passed side
    // by side.
    std::string utf8 = "<children>" + StringHelper::CStringToUtf8(xml) + "</children>";
    if (!doc.load_buffer(utf8.data(), utf8.size())) return nullptr;
    int before = GetChildrenCount();
    CreateChildren(doc.first_child());
    RequestRelayout();
    // With several elements this is the last window created; null means that none was.
    return GetChildrenCount() > before ? m_children.back().get() : nullptr;
}

// Returns the text unchanged unless there is a host, a translator and a translation context.
SStringW SWindow::Translate(const SStringW& text) const {
    SHostWnd* host = GetContainer();
    SApplication* app = SApplication::getSingletonPtr();
    if (!host || !app || !app->GetTranslator() || host->GetTranslationContext().IsEmpty()) return text;
    return app->GetTranslator()->tr(text, host->GetTranslationContext());
}

// --- text and state

SStringW SWindow::GetWindowText(bool raw) const { return raw ? m_text : m_trText; }

// Text set from code is shown as given, without translation, unlike the text attribute. Layout is
// requested only when a side wraps its content; otherwise a repaint is enough.
void SWindow::SetWindowText(const SStringW& text) {
    m_text = text;
    m_trText = text;
    if (m_layoutParam.widthMode == SizeMode::Wrap || m_layoutParam.heightMode == SizeMode::Wrap) RequestRelayout();
    Invalidate();
}

bool SWindow::IsVisible(bool checkParent) const {
    if (!m_visible) return false;
    return !checkParent || !m_parent || m_parent->IsVisible(true);
}

void SWindow::SetVisible(bool visible, bool update) {
    if (m_visible == visible) return;
    // InvalidateRect ignores hidden windows, so hiding has to invalidate before the flag changes
    // and showing after it. Each of the two calls takes effect in one of the cases.
    if (update) Invalidate();
    m_visible = visible;
    if (visible) m_state &= ~WndState_Invisible;
    else m_state |= WndState_Invisible;
    if (!visible) {
        // The host is told after m_visible is cleared, so IsVisible already answers false during
        // this call.
        if (SHostWnd* host = GetContainer()) host->OnWindowHidden(this);
    }
    // The parent lays out its children again only when m_display is false; otherwise showing or
    // hiding this window leaves the parent's layout alone.
    if (!m_display && m_parent) m_parent->MarkLayoutDirty();
    MarkLayoutDirty();
    if (update) Invalidate();
    EventSwndVisibleChanged e(this);
    e.bVisible = visible;
    FireEvent(e);
}

bool SWindow::IsDisabled(bool checkParent) const {
    if (m_state & WndState_Disable) return true;
    return checkParent && m_parent && m_parent->IsDisabled(true);
}

// Disabling also drops hover and pressed, so a button held down at that moment does not click on
// release.
void SWindow::EnableWindow(bool enable, bool update) {
    if (enable) ModifyState(0, WndState_Disable, update);
    else ModifyState(WndState_Disable, WndState_Hover | WndState_PushDown, update);
}

void SWindow::SetCheck(bool check) {
    if (check) ModifyState(WndState_Check, 0);
    else ModifyState(0, WndState_Check);
}

// Bits in both masks end up set, since add is applied last. The event fires only on a real change,
// while the return value is the state before the call either way.
DWORD SWindow::ModifyState(DWORD add, DWORD remove, bool update) {
    DWORD old = m_state;
    m_state = (m_state & ~remove) | add;
    if (m_state != old) {
        if (update && DrawsState(old ^ m_state)) Invalidate();
        EventSwndStateChanged e(this);
        e.dwOldState = old;
        e.dwNewState = m_state;
        FireEvent(e);
    }
    return old;
}

// Hover and pressed change the picture only through a skin with several states or a text colour
// for one of them. Skipping the repaint otherwise keeps plain windows from being redrawn as the
// pointer passes. Other state bits always count as visible.
bool SWindow::DrawsState(DWORD changed) const {
    if (changed & ~static_cast<DWORD>(WndState_Hover | WndState_PushDown)) return true;
    return (m_skin && m_skin->GetStates() > 1) || m_colorText[1] || m_colorText[2];
}

bool SWindow::IsFocused() const {
    SHostWnd* host = GetContainer();
    return host && host->GetFocus() == this;
}

void SWindow::SetFocus() {
    if (SHostWnd* host = GetContainer()) host->SetFocus(this);
}

// Does nothing when another window holds the focus, so that window keeps it.
void SWindow::KillFocus() {
    if (SHostWnd* host = GetContainer(); host && host->GetFocus() == this) host->SetFocus(nullptr);
}

// --- attributes

bool SWindow::SetAttribute(const SStringW& name, const SStringW& value) {
    const bool loading = m_loading;
    // Layout attributes are offered to the window's own parameters first and then to the
    // description of its children's layout. known tells an attribute that was recognised but has a
    // bad value from one that belongs to neither.
    bool known = false, ok = m_layoutParam.SetAttribute(name, value, known);
    if (!known) ok = m_layoutDesc.SetAttribute(name, value, known);
    if (known) {
        if (!loading) RequestRelayout();
        return ok;
    }
    ok = true;
    bool relayout = false;
    if (name == u"name") {
        m_name = value;
    } else if (name == u"id") {
        ok = ParseInt(value, m_id);
    } else if (name == u"text") {
        m_text = value;
        m_trText = Translate(value);
        relayout = true;
    } else if (name == u"visible" || name == u"show") {
        bool v = true;
        ok = ParseBool(value, v);
        if (ok) {
            // Written directly, because SetVisible would raise an event and request layout for a
            // window that is still being built.
            if (loading) {
                m_visible = v;
                if (!v) m_state |= WndState_Invisible;
            } else {
                SetVisible(v);
            }
        }
    } else if (name == u"display") {
        ok = ParseBool(value, m_display);
        relayout = true;
    } else if (name == u"enable" || name == u"disable") {
        bool v = true;
        ok = ParseBool(value, v);
        if (ok) {
            // Both names share one branch: disable="false" enables the window just as
            // enable="true" does.
            bool enable = name == u"enable" ? v : !v;
            if (enable) m_state &= ~WndState_Disable;
            else m_state |= WndState_Disable;
        }
    } else if (name == u"checked" || name == u"check") {
        bool v = false;
        ok = ParseBool(value, v);
        if (ok) {
            if (v) m_state |= WndState_Check;
            else m_state &= ~WndState_Check;
        }
    } else if (name == u"focusable") {
        ok = ParseBool(value, m_focusable);
    } else if (name == u"msgTransparent") {
        ok = ParseBool(value, m_msgTransparent);
    } else if (name == u"tip") {
        // a layout's tip is a key of the host's translation context; one set later (a name, a file's name)
        // is shown as it is
        m_tip = loading ? Translate(value) : value;
    } else if (name == u"cursor") {
        m_cursor = value;
    } else if (name == u"skin") {
        SApplication* app = SApplication::getSingletonPtr();
        m_skinName = value;
        HoldSkin(app ? app->GetSkin(value, m_scale) : nullptr);
        // An empty name removes the skin and counts as success; a name that gives no skin fails.
        ok = m_skin != nullptr || value.IsEmpty();
    } else if (name == u"colorBkgnd") {
        ok = ParseColor(value, m_colorBkgnd);
    } else if (name == u"colorBorder") {
        ok = ParseColor(value, m_colorBorder);
    } else if (name == u"colorText") {
        ok = ParseColor(value, m_colorText[0]);
    } else if (name == u"colorTextHover") {
        ok = ParseColor(value, m_colorText[1]);
    } else if (name == u"colorTextPush") {
        ok = ParseColor(value, m_colorText[2]);
    } else if (name == u"colorTextDisable") {
        ok = ParseColor(value, m_colorText[3]);
    } else if (name == u"font") {
        m_fontDesc = value;
        // Children may inherit this font, so the epoch moves on for all windows instead of only
        // this one.
        ++g_fontEpoch;
        relayout = true;
    } else if (name == u"align") {
        ok = ParseAlign(value, m_align, u"left", u"center", u"right");
    } else if (name == u"valign") {
        ok = ParseAlign(value, m_valign, u"top", u"middle", u"bottom");
    } else if (name == u"dotted") {
        ok = ParseBool(value, m_dotted);
    } else if (name == u"multiLines" || name == u"multilines") {
        ok = ParseBool(value, m_multiLines);
        relayout = true;
    } else if (name == u"margin") {
        ok = ParseEdges(value, m_margin);
        relayout = true;
    } else if (name == u"padding") {
        ok = ParseEdges(value, m_padding);
        relayout = true;
    } else if (name == u"data") {
        int v = 0;
        ok = ParseInt(value, v);
        // Going through unsigned keeps a negative number from filling the upper half of a 64-bit
        // value: -1 is stored as 0xFFFFFFFF.
        if (ok) m_userData = static_cast<ULONG_PTR>(static_cast<unsigned>(v));
    } else if (name == u"class") {
        // applied by InitFromXml
    } else {
        // Unrecognised attributes are kept so that GetAttribute can return them, though the call
        // still reports false.
        m_extraAttributes[name] = value;
        return false;
    }
    if (ok && !loading) {
        if (relayout) RequestRelayout();
        Invalidate();
    }
    return ok;
}

// Reads back name, text, skin and the attributes SetAttribute did not recognise. Others, such as
// "tip", give an empty string.
SStringW SWindow::GetAttribute(const SStringW& name) const {
    if (name == u"name") return m_name;
    if (name == u"text") return m_text;
    if (name == u"skin") return m_skinName;
    auto it = m_extraAttributes.find(name);
    return it == m_extraAttributes.end() ? SStringW() : it->second;
}

// --- geometry and layout

int SWindow::GetMarginWidth(int side) const { return ToPixels(m_margin[side]); }
// Sides are numbered 0 left, 1 top, 2 right, 3 bottom, the order ParseEdges fills in.
int SWindow::GetPaddingWidth(int side) const { return ToPixels(m_padding[side]); }

// The area inside margin and padding: a window from 0 to 100 with margin 1 and padding 4 on each
// side has a client area from 5 to 95. When they take more than the window has, the area is empty
// and not negative.
RECT SWindow::GetClientRect() const {
    RECT rc = m_rcWindow;
    rc.left += GetMarginWidth(0) + GetPaddingWidth(0);
    rc.top += GetMarginWidth(1) + GetPaddingWidth(1);
    rc.right -= GetMarginWidth(2) + GetPaddingWidth(2);
    rc.bottom -= GetMarginWidth(3) + GetPaddingWidth(3);
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    return rc;
}

// The same rectangle is a no-op unless the layout is dirty, so a parent can place all its children
// again cheaply. A dirty window must come through here to be laid out, even when it does not move.
void SWindow::Move(const RECT& rc) {
    bool sized = RectWidth(rc) != RectWidth(m_rcWindow) || RectHeight(rc) != RectHeight(m_rcWindow);
    if (RectsEqual(rc, m_rcWindow) && !m_layoutDirty) return;
    bool moved = !RectsEqual(rc, m_rcWindow);
    // Called on both sides of the assignment, so that the old place is repainted as well as the
    // new one.
    if (moved) Invalidate();
    // Children are stored in the same coordinates as their parent and not relative to it, so a
    // plain shift also has to place them again.
    int dx = rc.left - m_rcWindow.left, dy = rc.top - m_rcWindow.top;
    m_rcWindow = rc;
    if (moved) Invalidate();
    if (sized || m_layoutDirty) {
        // Cleared here because an override of UpdateChildrenPosition, such as the one in STabCtrl,
        // need not clear it.
        m_layoutDirty = false;
        UpdateChildrenPosition();
        OnSize();
    } else if (dx || dy) {
        // children keep their places inside
        UpdateChildrenPosition();
    }
}

void SWindow::OnSize() {
    EventSwndSize e(this);
    e.szWnd.cx = RectWidth(m_rcWindow);
    e.szWnd.cy = RectHeight(m_rcWindow);
    FireEvent(e);
}

// Sets the flag and tells the host; the layout itself is not done here. Without a host only the
// flag remains.
void SWindow::MarkLayoutDirty() {
    m_layoutDirty = true;
    if (SHostWnd* host = GetContainer()) host->OnLayoutRequested();
}

// Marks the parent as well, since a change in this window's desired size can move its siblings.
// Ancestors above the parent are not marked.
void SWindow::RequestRelayout() {
    MarkLayoutDirty();
    if (m_parent) m_parent->MarkLayoutDirty();
}

void SWindow::UpdateChildrenPosition() {
    m_layoutDirty = false;
    LayoutChildren(this);
}

// A negative width or height means no limit. Margin and padding are taken off before the content
// is measured and added again at the end: width 100 with 10 of edges offers the children 90.
SIZE SWindow::GetDesiredSize(int width, int height) {
    int extraX = GetMarginWidth(0) + GetMarginWidth(2) + GetPaddingWidth(0) + GetPaddingWidth(2);
    int extraY = GetMarginWidth(1) + GetMarginWidth(3) + GetPaddingWidth(1) + GetPaddingWidth(3);
    SIZE content;
    if (!m_children.empty()) {
        content = MeasureChildren(this, width < 0 ? -1 : std::max(0, width - extraX),
                                  height < 0 ? -1 : std::max(0, height - extraY));
    }
    if (!m_trText.IsEmpty()) {
        UINT format = m_multiLines ? DT_WORDBREAK : DT_SINGLELINE;
        // Only multi-line text given a width is wrapped; otherwise it is measured at its natural
        // width.
        SIZE t = TextLayout(m_multiLines && width >= 0 ? std::max(0, width - extraX) : -1, format).Size();
        content.cx = std::max(content.cx, t.cx);
        content.cy = std::max(content.cy, t.cy);
    }
    // The skin's own size counts only when there are neither children nor text to set the size.
    if (m_skin && m_children.empty() && m_trText.IsEmpty()) {
        m_skin->SetScale(m_scale);
        content = m_skin->GetSkinSize();
    }
    content.cx += extraX;
    content.cy += extraY;
    return content;
}

// --- scale and messages

void SWindow::OnScaleChanged(int scale) {
    m_scale = scale;
    ++g_fontEpoch;
    SApplication* app = SApplication::getSingletonPtr();
    // The skin is fetched again by name, as the application looks skins up by name and scale.
    if (!m_skinName.IsEmpty() && app) HoldSkin(app->GetSkin(m_skinName, scale));
    m_textLayout.reset();
    m_layoutDirty = true;
}

// The window handles the message before its children do, so a child's font already finds the
// parent at the new scale. Layout is requested after the whole subtree has changed, when sizes can
// be measured consistently.
LRESULT SWindow::SDispatchMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == UM_SETSCALE) OnScaleChanged(static_cast<int>(wParam));
    for (auto& c : m_children) c->SDispatchMessage(msg, wParam, lParam);
    if (msg == UM_SETSCALE) RequestRelayout();
    return 0;
}

// --- painting

void SWindow::Invalidate() { InvalidateRect(m_rcWindow); }

void SWindow::InvalidateRect(const RECT& rc) {
    // A window hidden by itself or by an ancestor asks for no repaint.
    if (RectEmpty(rc) || !IsVisible(true)) return;
    // A tree without a host passes the rectangle to its root, which can override OnTreeInvalidate
    // to receive it.
    if (SHostWnd* host = GetContainer()) host->InvalidateRect(rc);
    else GetRoot()->OnTreeInvalidate(rc);
}

// Paints from back to front: background, own content, children, then the border on top. Children
// are clipped to the client area, while the border may use the whole window. Each PushClipRect
// needs its PopClip, or the windows painted later inherit the clip.
void SWindow::RedrawRegion(SRenderTarget* rt, const RECT& dirty) {
    if (!m_visible) return;
    RECT area = IntersectRects(m_rcWindow, dirty);
    if (RectEmpty(area)) return;
    rt->PushClipRect(m_rcWindow);
    OnEraseBkgnd(rt);
    OnPaint(rt);
    if (!m_children.empty()) {
        RECT client = GetClientRect();
        rt->PushClipRect(client);
        for (auto& c : m_children) {
            const RECT& r = c->m_rcWindow;
            // Rectangles that only touch at an edge share no pixels, so the comparisons are strict
            // and such children are skipped.
            if (r.left < area.right && r.right > area.left && r.top < area.bottom && r.bottom > area.top)
                c->RedrawRegion(rt, area);
        }
        rt->PopClip();
    }
    OnNcPaint(rt);
    rt->PopClip();
}

void SWindow::OnEraseBkgnd(SRenderTarget* rt) {
    if (m_skin) {
        m_skin->SetScale(m_scale);  // skins are shared between windows of different scales
        // A skin takes the place of the background colour, which is used only without one. A
        // colour of 0 counts as not set.
        m_skin->Draw(rt, m_rcWindow, SkinStateIndex(m_state));
    }
    else if (m_colorBkgnd) rt->FillRect(m_rcWindow, m_colorBkgnd);
}

// When several states hold, disabled comes before pressed and pressed before hover, but a state
// without a colour of its own is passed over. A disabled window with only a pushed colour set and
// the button down therefore uses that colour.
SColor SWindow::GetTextColor() const {
    SColor c = m_colorText[0];
    if ((m_state & WndState_Disable) && m_colorText[3]) c = m_colorText[3];
    else if ((m_state & WndState_PushDown) && m_colorText[2]) c = m_colorText[2];
    else if ((m_state & WndState_Hover) && m_colorText[1]) c = m_colorText[1];
    if (c) return c;
    // disabled without a colour of its own: grey; else inherited from the parent, black at the top
    if ((m_state & WndState_Disable) && !m_colorText[3]) return RGBA(0xA0, 0xA0, 0xA0);
    // The parent's colour depends on the parent's own state, so a child without colours follows it
    // when it is hovered or disabled.
    return m_parent ? m_parent->GetTextColor() : RGBA(0, 0, 0);
}

SFontDesc SWindow::GetFont() const {
    // The cached font holds until the epoch moves, which saves walking up the parents for each
    // text drawn or measured. Code that changes something a font depends on must increase
    // g_fontEpoch.
    if (m_fontEpoch == g_fontEpoch) return m_font;
    SFontDesc base;
    if (m_parent) {
        base = m_parent->GetFont();
    } else {
        // The root starts from a scaled size of 12, which the host's default font then builds on.
        base.size = ScaleValue(12, m_scale);
        if (SHostWnd* host = GetContainer()) base = SFontDesc::Parse(host->GetDefaultFont(), m_scale, base);
    }
    // The window's description is parsed over the inherited font; without a description the
    // inherited font is used as it is.
    m_font = m_fontDesc.IsEmpty() ? base : SFontDesc::Parse(m_fontDesc, m_scale, base);
    m_fontEpoch = g_fontEpoch;
    return m_font;
}

// Alignment that was never set is negative and falls back to left and vertically centred.
UINT SWindow::GetTextAlign() const {
    UINT format = m_multiLines ? DT_WORDBREAK : DT_SINGLELINE;
    if (m_dotted) format |= DT_END_ELLIPSIS;
    int align = m_align < 0 ? kAlignLeft : m_align;
    int valign = m_valign < 0 ? kAlignMiddle : m_valign;
    if (align == kAlignCenter) format |= DT_CENTER;
    else if (align == kAlignRight) format |= DT_RIGHT;
    if (valign == kAlignMiddle) format |= DT_VCENTER;
    else if (valign == kAlignBottom) format |= DT_BOTTOM;
    return format;
}

// The window keeps one layout object for measuring and painting. The next call sets it again, so
// the returned reference must be used before then. Alignment flags are left out because they are
// applied when drawing.
STextLayout& SWindow::TextLayout(int width, UINT format) {
    if (!m_textLayout) m_textLayout = std::make_unique<STextLayout>();
    m_textLayout->Set(m_trText, GetFont(), width, format & (DT_WORDBREAK | DT_SINGLELINE | DT_END_ELLIPSIS));
    return *m_textLayout;
}

void SWindow::OnPaint(SRenderTarget* rt) {
    if (m_trText.IsEmpty()) return;
    RECT rc = GetClientRect();
    UINT format = GetTextAlign();
    // The width matters only for text that wraps or ends in an ellipsis. Other text is laid out
    // without a limit, and the window's clip cuts it off.
    bool limited = (format & DT_END_ELLIPSIS) || !(format & DT_SINGLELINE);
    rt->DrawTextLayout(TextLayout(limited ? RectWidth(rc) : -1, format), rc, GetTextColor(), format);
}

void SWindow::OnNcPaint(SRenderTarget* rt) {
    if (!m_colorBorder) return;
    int l = GetMarginWidth(0), t = GetMarginWidth(1), r = GetMarginWidth(2), b = GetMarginWidth(3);
    // The margins give the border its thickness, so a border colour without margins draws nothing.
    if (!(l || t || r || b)) return;
    const RECT& w = m_rcWindow;
    rt->FillRect(MakeRect(w.left, w.top, w.right, w.top + t), m_colorBorder);
    rt->FillRect(MakeRect(w.left, w.bottom - b, w.right, w.bottom), m_colorBorder);
    // The side strips run between the top and bottom ones, so a translucent colour is not painted
    // twice in the corners. With a height of 50 and margins of 1 they span 1 to 49.
    rt->FillRect(MakeRect(w.left, w.top + t, w.left + l, w.bottom - b), m_colorBorder);
    rt->FillRect(MakeRect(w.right - r, w.top + t, w.right, w.bottom - b), m_colorBorder);
}

void SWindow::HoldSkin(ISkinObj* skin) {
    // The new reference is taken before the old one is dropped, so that setting the same skin
    // again cannot free it in between.
    if (skin) skin->AddRef();
    if (m_skin) m_skin->Release();
    m_skin = skin;
}

void SWindow::SetSkin(ISkinObj* skin, bool update) {
    HoldSkin(skin);
    // The name is stored so that OnScaleChanged can fetch the skin again for another scale.
    m_skinName = skin ? skin->GetName() : SStringW();
    if (update) Invalidate();
}

// --- events

int SWindow::SubscribeEvent(int id, EventHandler handler) { return m_events.Subscribe(id, std::move(handler)); }

void SWindow::UnsubscribeEvent(int cookie) { m_events.Unsubscribe(cookie); }

// Returns true when a handler, an ancestor or the host took the event. The window may be gone by
// then, so callers should not touch members afterwards without checking.
bool SWindow::FireEvent(EventArgs& evt) {
    evt.idFrom = m_id;
    evt.nameFrom = m_name;
    // a handler may destroy windows: check that this one lives on
    SWND self = m_swnd;
    for (auto& h : m_events.HandlersOf(evt.GetID())) {
        if (h(&evt)) ++evt.handled;
        if (!FromSwnd(self)) return evt.handled > 0;
    }
    // Events that do not bubble stay with the window's own handlers; neither ancestors nor host
    // see them.
    if (!evt.bubbleUp) return evt.handled > 0;
    // The first ancestor to accept the event ends the search, and then the host does not get it.
    for (SWindow* p = m_parent; p; p = p->m_parent)
        if (p->OnRelayEvent(evt)) return true;
    if (SHostWnd* host = GetContainer())
        if (host->OnFireEvent(evt)) ++evt.handled;
    return evt.handled > 0;
}

bool SWindow::FireCommand() {
    EventCmd e(this);
    return FireEvent(e);
}

bool SWindow::FireCtxMenu(POINT pt) {
    EventCtxMenu e(this);
    e.pt = pt;
    FireEvent(e);
    // Returns whether a handler set bCancel, not whether the event was handled.
    return e.bCancel;
}

// --- timers

bool SWindow::SetTimer(int id, UINT elapseMs) {
    SHostWnd* host = GetContainer();
    // Timers belong to the host, so a window outside a host gets false.
    return host && host->SetSwndTimer(this, id, elapseMs);
}

void SWindow::KillTimer(int id) {
    if (SHostWnd* host = GetContainer()) host->KillSwndTimer(this, id);
}

// --- input

SWindow* SWindow::SwndFromPoint(POINT pt, bool includeThis) {
    if (!m_visible || !PtInRect(m_rcWindow, pt)) return nullptr;
    if (PtInRect(GetClientRect(), pt)) {
        // Goes backwards because later children are painted on top. Children are hit only inside
        // the client area, matching the clip used when painting.
        for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
            if (SWindow* hit = (*it)->SwndFromPoint(pt, true)) return hit;
    }
    // A message-transparent window lets the point through to what lies behind it, but its children
    // above can still be hit.
    return includeThis && !m_msgTransparent ? this : nullptr;
}

void SWindow::OnMouseHover(POINT) {
    ModifyState(WndState_Hover, 0);
    EventSwndMouseHover e(this);
    FireEvent(e);
}

void SWindow::OnMouseLeave() {
    // Leaving also drops the pressed state, so coming back and releasing the button there does not
    // count as a click.
    ModifyState(0, WndState_Hover | WndState_PushDown);
    EventSwndMouseLeave e(this);
    FireEvent(e);
}

void SWindow::OnMouseMove(UINT, POINT) {}

void SWindow::OnLButtonDown(UINT, POINT) {
    if (m_focusable) SetFocus();
    ModifyState(WndState_PushDown, 0);
}

void SWindow::OnLButtonUp(UINT, POINT pt) {
    // Read before the state is cleared. A click needs the press to have started here, the release
    // to fall inside the window and no ancestor to be disabled.
    bool pressed = (m_state & WndState_PushDown) != 0;
    ModifyState(0, WndState_PushDown);
    if (pressed && PtInRect(m_rcWindow, pt) && !IsDisabled(true)) OnClick();
}

// The second press of a double click counts as an ordinary one, so quick clicking yields a click
// for each release.
void SWindow::OnLButtonDbClick(UINT flags, POINT pt) { OnLButtonDown(flags, pt); }

void SWindow::OnRButtonDown(UINT, POINT) {}

void SWindow::OnRButtonUp(UINT, POINT pt) { FireCtxMenu(pt); }

bool SWindow::OnMouseWheel(UINT, int, POINT) { return false; }

bool SWindow::OnKeyDown(UINT, UINT) { return false; }

void SWindow::OnInputText(const SStringW&) {}

void SWindow::OnInputPreedit(const SStringW&, int) {}

// Without a caret of its own the window reports its whole rectangle.
RECT SWindow::GetCaretRect() const { return m_rcWindow; }

void SWindow::OnSetFocus() {
    EventSetFocus e(this);
    FireEvent(e);
    Invalidate();
}

void SWindow::OnKillFocus() {
    EventKillFocus e(this);
    FireEvent(e);
    Invalidate();
}

void SWindow::OnClick() { FireCommand(); }

}  // namespace SOUI
