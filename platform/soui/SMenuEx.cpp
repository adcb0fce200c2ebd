/*
 * Shows a popup menu built from a "menuRoot" element and waits for the user's choice.
 * TrackPopupMenu, which needs a menu loaded first, turns the element into a layout for a
 * SMenuExHost on its stack, sizes and places that window, and runs a nested message loop. A click,
 * the Return key, a dismissal and EndMenu all go through Choose, which stores the ID and quits the
 * loop. Items fetch the menu's look from their host through StyleOf, and t_shown limits each
 * thread to one menu at a time.
 */
#include "platform/soui/SMenuEx.h"

#include <algorithm>

#include "base/StringHelper.h"
#include "platform/soui/MessageLoop.h"
#include "platform/soui/SApplication.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

// The look a menu gives its items.
struct MenuStyle {
    // These values hold for attributes the menu leaves out. A minWidth or maxWidth of zero sets no
    // bound.
    SLength itemHeight{28, true}, iconBarWidth{24, true}, textOffset{4, true}, minWidth{0, true}, maxWidth{0, true};
    SLength sepHeight{5, true};
    SStringW itemSkin, checkSkin, iconSkin, sepSkin;
    SColor colorTextSel = kColorNone;
};

class SMenuExHost;
// Set only while Run is looping. It points to an object on TrackPopupMenu's stack, so it has to be
// cleared before that method returns.
thread_local SMenuExHost* t_shown = nullptr;

class SMenuExHost : public SHostWnd {
public:
    explicit SMenuExHost(const MenuStyle& style) : m_style(style) { SetPopupStyle(true); }

    const MenuStyle& Style() const { return m_style; }
    // An ID of 0 means nothing was chosen. Outside Run there is no loop, and the ID is only
    // stored.
    void Choose(UINT id) {
        m_chosen = id;
        if (m_loop) m_loop->Quit();
    }
    // Blocks until the loop ends. A loop made by the application's factory has to go back to that
    // factory, and only one made here is deleted. m_loop is cleared because the later
    // DestroyWindow brings WM_DESTROY, which would otherwise quit a loop that is gone.
    UINT Run() {
        SApplication* app = SApplication::getSingletonPtr();
        IMsgLoopFactory* factory = app ? app->GetMsgLoopFactory() : nullptr;
        m_loop = factory ? factory->CreateMsgLoop() : new SMessageLoop;
        m_loop->Run();
        if (factory) factory->DestroyMsgLoop(m_loop);
        else delete m_loop;
        m_loop = nullptr;
        return m_chosen;
    }

protected:
    bool IsPopup() const override { return true; }
    void OnPopupDismissed() override { Choose(0); }
    bool OnUnhandledKey(UINT vk, UINT flags) override {
        if (vk == VK_UP || vk == VK_DOWN) {
            MoveHot(vk == VK_DOWN ? 1 : -1);
            return true;
        }
        if (vk == VK_RETURN) {
            // Return on a disabled item, or with none highlighted, is taken but leaves the menu
            // open.
            if (SWindow* hot = Hot(); hot && !hot->IsDisabled()) Choose(static_cast<UINT>(hot->GetID()));
            return true;
        }
        return SHostWnd::OnUnhandledKey(vk, flags);
    }
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        // If the window is destroyed while the menu is open, the loop must end too, or Run would
        // go on waiting for a choice.
        if (msg == WM_DESTROY && m_loop) m_loop->Quit();
        return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
    }

private:
    // Disabled items are included, so the arrow keys can stop on them; hidden ones are skipped.
    std::vector<SWindow*> Items() const {
        std::vector<SWindow*> items;
        for (int i = 0; GetRoot() && i < GetRoot()->GetChildrenCount(); ++i)
            if (auto* item = dynamic_cast<SMenuExItem*>(GetRoot()->GetChild(i)); item && item->IsVisible()) items.push_back(item);
        return items;
    }
    // The highlight is not stored separately: it is the item's hover state, so keys and pointer
    // work on the same mark.
    SWindow* Hot() const {
        for (SWindow* w : Items())
            if (w->GetState() & WndState_Hover) return w;
        return nullptr;
    }
    void MoveHot(int step) {
        std::vector<SWindow*> items = Items();
        if (items.empty()) return;
        SWindow* hot = Hot();
        int at = -1;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i] == hot) at = static_cast<int>(i);
        int n = static_cast<int>(items.size());
        // Wraps at both ends: with 5 items, down from 4 gives (4 + 1 + 5) % 5 = 0 and up from 0
        // gives 4. With nothing highlighted, down starts at the first item and up at the last.
        int next = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
        // Cleared before the new one is set, so a menu with a single item keeps its highlight.
        if (hot) hot->ModifyState(0, WndState_Hover);
        items[static_cast<std::size_t>(next)]->ModifyState(WndState_Hover, 0);
    }

    MenuStyle m_style;
    SMessageLoop* m_loop = nullptr;
    UINT m_chosen = 0;
};

// Null for an item outside a menu host; the painting and measuring code then uses fixed values.
const MenuStyle* StyleOf(const SWindow* w) {
    auto* host = dynamic_cast<SMenuExHost*>(w->GetContainer());
    return host ? &host->Style() : nullptr;
}

// Null for an empty name, without an application or when it has no such skin; callers then draw a
// plain substitute or nothing.
ISkinObj* Skin(const SStringW& name, int scale) {
    SApplication* app = SApplication::getSingletonPtr();
    ISkinObj* skin = app && !name.IsEmpty() ? app->GetSkin(name, scale) : nullptr;
    if (skin) skin->SetScale(scale);
    return skin;
}

SStringW Attr(pugi::xml_node n, const char* name) { return StringHelper::Utf8ToCString(n.attribute(name).value()); }

}  // namespace

// --- items

bool SMenuExItem::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"icon") return ParseInt(value, m_icon);
    return SWindow::SetAttribute(name, value);
}

void SMenuExItem::OnEraseBkgnd(SRenderTarget* rt) {
    SWindow::OnEraseBkgnd(rt);
    // A disabled item gets no highlight even when it carries the hover state.
    if (!(m_state & WndState_Hover) || IsDisabled()) return;
    const MenuStyle* style = StyleOf(this);
    // A skin with several states is drawn in state 1; one with a single state has only 0 to offer.
    if (ISkinObj* skin = style ? Skin(style->itemSkin, m_scale) : nullptr)
        skin->Draw(rt, m_rcWindow, skin->GetStates() > 1 ? 1 : 0);
    else rt->FillRect(m_rcWindow, RGBA(0xE4, 0xEE, 0xFD));
}

void SMenuExItem::OnPaint(SRenderTarget* rt) {
    const MenuStyle* style = StyleOf(this);
    RECT rc = GetClientRect();
    // The bar's width is kept free even for an item without a check or icon, so the texts line up.
    int bar = style ? ToPixels(style->iconBarWidth) : ScaleValue(24, m_scale);
    RECT icon = MakeRect(rc.left, rc.top, rc.left + bar, rc.bottom);
    // The check takes the icon's place, so a checked item doesn't show its icon.
    if (IsChecked()) {
        if (ISkinObj* skin = style ? Skin(style->checkSkin, m_scale) : nullptr) {
            SIZE s = skin->GetSkinSize();
            int x = icon.left + (RectWidth(icon) - s.cx) / 2, y = icon.top + (RectHeight(icon) - s.cy) / 2;
            skin->Draw(rt, MakeRect(x, y, x + s.cx, y + s.cy), 0);
        } else {
            // Without a skin the tick is two lines. At 100 percent u is 4, and they run from (cx -
            // 4, cy) through (cx - 1, cy + 2) to (cx + 4, cy - 2).
            int cx = (icon.left + icon.right) / 2, cy = (icon.top + icon.bottom) / 2, u = ScaleValue(4, m_scale);
            int width = std::max(2, ScaleValue(2, m_scale));
            rt->DrawLine(POINT{cx - u, cy}, POINT{cx - u / 3, cy + u * 2 / 3}, GetTextColor(), width);
            rt->DrawLine(POINT{cx - u / 3, cy + u * 2 / 3}, POINT{cx + u, cy - u * 2 / 3}, GetTextColor(), width);
        }
    } else if (m_icon >= 0) {
        // All items share the menu's icon skin, and m_icon picks the state to draw.
        SWindow* root = GetParent();
        const SStringW iconSkin = style ? style->iconSkin : SStringW();
        if (ISkinObj* skin = Skin(iconSkin, m_scale); skin && root) {
            SIZE s = skin->GetSkinSize();
            int x = icon.left + (RectWidth(icon) - s.cx) / 2, y = icon.top + (RectHeight(icon) - s.cy) / 2;
            skin->Draw(rt, MakeRect(x, y, x + s.cx, y + s.cy), m_icon);
        }
    }
    if (m_trText.IsEmpty()) return;
    RECT text = rc;
    text.left += bar + (style ? ToPixels(style->textOffset) : 0);
    SColor color = GetTextColor();
    if ((m_state & WndState_Hover) && !IsDisabled() && style && style->colorTextSel) color = style->colorTextSel;
    UINT format = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
    rt->DrawTextLayout(TextLayout(RectWidth(text), format), text, color, format);
}

SIZE SMenuExItem::GetDesiredSize(int width, int height) {
    SIZE s = SWindow::GetDesiredSize(width, height);
    const MenuStyle* style = StyleOf(this);
    int bar = style ? ToPixels(style->iconBarWidth) + ToPixels(style->textOffset) : ScaleValue(28, m_scale);
    // The text is measured as one unbroken line. With the default look at 100 percent, a text 80
    // pixels wide asks for 80 + 24 + 4 + 16 = 124; the last 16 are room to the right of the text.
    if (!m_trText.IsEmpty()) s.cx = TextLayout(-1, DT_SINGLELINE).Size().cx;
    s.cx += bar + ScaleValue(16, m_scale);
    return s;
}

void SMenuExItem::OnInitFinished(pugi::xml_node) {
    SStringW shown;
    // "Save && E&xit" becomes "Save & Exit", and a lone "&" at the very end is kept.
    for (int i = 0; i < m_trText.GetLength(); ++i) {
        if (m_trText[i] == u'&' && i + 1 < m_trText.GetLength()) ++i;  // "&X" shows "X", "&&" shows "&"
        shown += m_trText[i];
    }
    m_trText = shown;
}

void SMenuExItem::OnClick() {
    // A click on a disabled item leaves the menu open. An item needs a nonzero ID, as 0 is
    // reported like a dismissal.
    if (auto* host = dynamic_cast<SMenuExHost*>(GetContainer()); host && !IsDisabled()) host->Choose(static_cast<UINT>(GetID()));
}

void SMenuExSep::OnPaint(SRenderTarget* rt) {
    const MenuStyle* style = StyleOf(this);
    RECT rc = GetClientRect();
    // a thin line across the middle of the separator's height, its skin's colour when it has one
    const int y = (rc.top + rc.bottom) / 2;
    // The thickness is at least one pixel, so the line doesn't vanish at small scales.
    const RECT line = MakeRect(rc.left + ScaleValue(4, m_scale), y, rc.right - ScaleValue(4, m_scale), y + std::max(1, ScaleValue(1, m_scale)));
    if (ISkinObj* skin = style ? Skin(style->sepSkin, m_scale) : nullptr) {
        skin->Draw(rt, line, 0);
        return;
    }
    rt->FillRect(line, RGBA(0xDD, 0xDD, 0xDD));
}

// --- menu

SMenuEx::SMenuEx() = default;
SMenuEx::~SMenuEx() = default;

bool SMenuEx::LoadMenu(pugi::xml_node menuRoot) {
    // A wrong or empty node is refused before the reset, so a menu loaded earlier stays in place.
    // The accepted element is copied, and the caller's document may go away afterwards.
    if (!menuRoot || std::string(menuRoot.name()) != "menuRoot") return false;
    m_doc.reset();
    m_doc.append_copy(menuRoot);
    return true;
}

bool SMenuEx::LoadMenuXml(const SStringW& xml) {
    pugi::xml_document doc;
    std::string utf8 = StringHelper::CStringToUtf8(xml);
    return doc.load_buffer(utf8.data(), utf8.size()) && LoadMenu(doc.child("menuRoot"));
}

bool SMenuEx::LoadMenu(const SStringW& resource) {
    SApplication* app = SApplication::getSingletonPtr();
    // Text before the colon is the resource type; a name without a colon gets the type "smenu".
    int colon = resource.Find(u':');
    CString type = colon < 0 ? CString(u"smenu") : resource.Left(colon);
    CString name = colon < 0 ? resource : resource.Mid(colon + 1);
    pugi::xml_document doc;
    return app && app->LoadXmlDocument(doc, name, type) && LoadMenu(doc.child("menuRoot"));
}

UINT SMenuEx::TrackPopupMenu(UINT flags, int x, int y, HWND owner, int scale) {
    pugi::xml_node menu = GetMenuRoot();
    // Returns 0 without a menu, and also while another one is open on this thread.
    if (!menu || t_shown) return 0;
    MenuStyle style;
    auto length = [&](const char* name, SLength& out) {
        // An absent attribute leaves the default already in the style.
        if (pugi::xml_attribute a = menu.attribute(name)) ParseLength(StringHelper::Utf8ToCString(a.value()), out);
    };
    length("itemHeight", style.itemHeight);
    length("iconBarWidth", style.iconBarWidth);
    length("textOffset", style.textOffset);
    length("minWidth", style.minWidth);
    length("maxWidth", style.maxWidth);
    length("sepHeight", style.sepHeight);
    style.itemSkin = Attr(menu, "itemSkin");
    style.checkSkin = Attr(menu, "checkSkin");
    style.iconSkin = Attr(menu, "iconSkin");
    style.sepSkin = Attr(menu, "sepSkin");
    ParseColor(Attr(menu, "colorTextSel"), style.colorTextSel);

    // the menu's window as a layout: a vertical box of its items inside the frame
    pugi::xml_document layout;
    pugi::xml_node soui = layout.append_child("SOUI");
    soui.append_attribute("trCtx") = menu.attribute("trCtx").value();
    soui.append_attribute("font") = menu.attribute("font").value();
    soui.append_attribute("resizable") = "0";
    pugi::xml_node root = soui.append_child("root");
    root.append_attribute("layout") = "vbox";
    if (pugi::xml_attribute cls = menu.attribute("class")) root.append_attribute("class") = cls.value();
    for (const char* name : {"colorText", "font", "colorBkgnd"})
        if (pugi::xml_attribute a = menu.attribute(name)) root.append_attribute(name) = a.value();
    // A frame skin replaces the plain border. Without one, white is added only if the loop above
    // copied no background, so the attribute isn't set twice.
    if (pugi::xml_attribute nc = menu.attribute("ncskin")) {
        root.append_attribute("skin") = nc.value();
    } else {
        if (!menu.attribute("colorBkgnd")) root.append_attribute("colorBkgnd") = "#FFFFFF";
        root.append_attribute("colorBorder") = "#C8C8C8";
        root.append_attribute("margin") = "1";
    }
    // The menu's "margin" is the space between frame and items, hence the root's padding.
    root.append_attribute("padding") = menu.attribute("margin") ? menu.attribute("margin").value() : "4dp";
    std::string itemHeight = menu.attribute("itemHeight") ? menu.attribute("itemHeight").value() : "28dp";
    std::string sepHeight = menu.attribute("sepHeight") ? menu.attribute("sepHeight").value() : "5dp";
    for (pugi::xml_node n : menu.children()) {
        if (n.type() != pugi::node_element) continue;
        std::string name = n.name();
        // Other elements are left out of the window. An item's own width and height win over the
        // values filled in below.
        if (name != "menuItem" && name != "sep") continue;
        pugi::xml_node copy = root.append_copy(n);
        if (!copy.attribute("width")) copy.append_attribute("width") = "-2";
        if (!copy.attribute("height")) copy.append_attribute("height") = name == "sep" ? sepHeight.c_str() : itemHeight.c_str();
    }

    SMenuExHost host(style);
    // The scale is set before the window is created, so that the tree is laid out with it and the
    // client size read below fits.
    host.SetScale(scale);
    if (!host.CreateFromXml(soui, owner, x, y)) return 0;
    // the width its widest item needs, within the root's bounds; kept on the work area
    SIZE size = host.GetClientSize();
    int minW = style.minWidth.ToPixels(scale), maxW = style.maxWidth.ToPixels(scale);
    if (minW > 0) size.cx = std::max<LONG>(size.cx, minW);
    // The minimum wins over a smaller maximum: with 100 and 80, the upper bound becomes 100.
    if (maxW > 0) size.cx = std::min<LONG>(size.cx, std::max(maxW, minW));
    RECT area = WindowSystem().GetWorkArea();
    if (flags & TPM_RIGHTALIGN) x = std::max<int>(area.left, x - size.cx);
    // A menu that would cross the right edge opens to the left of the point: at x = 1900, 200
    // wide, on an area ending at 1920, it moves to 1700. The bottom edge is treated the same way,
    // and neither move goes past the area's left or top.
    if (x + size.cx > area.right) x = std::max<int>(area.left, x - size.cx);
    if (y + size.cy > area.bottom) y = std::max<int>(area.top, y - size.cy);
    host.MoveWindow(x, y, size.cx, size.cy);
    // Shown without activation, so the owner's window stays the active one while the menu is open.
    host.ShowWindow(SW_SHOWNOACTIVATE);
    if (host.GetNative()) host.GetNative()->SetCapture(true, true);

    t_shown = &host;
    UINT id = host.Run();
    t_shown = nullptr;
    if (host.GetNative()) host.GetNative()->SetCapture(false, false);
    host.DestroyWindow();
    if (!(flags & TPM_RETURNCMD)) {
        // The command is posted, not sent, so the owner handles it from its message queue after
        // the menu's window was destroyed. Without TPM_RETURNCMD the result only tells whether
        // something was chosen.
        if (id && owner) PostMessageW(owner, WM_COMMAND, id, 0);
        return id ? 1 : 0;
    }
    return id;
}

void SMenuEx::EndMenu(UINT id) {
    // Reaches only a menu of the calling thread; an ID of 0 closes it without a choice.
    if (t_shown) t_shown->Choose(id);
}

SHostWnd* SMenuEx::GetShownMenuWnd() { return t_shown; }

}  // namespace SOUI
