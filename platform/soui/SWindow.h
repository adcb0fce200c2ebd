#pragma once
// The UI library's windows: a tree of controls inside one host window, each with a rectangle in host
// coordinates, a state, attributes from XML, a skin, a text, and events. Each class has an XML class name
// under which the library's factories create it. Everything here lives on the UI thread.
//
// A parent owns its children. The host window paints the tree into its back buffer (only what was
// invalidated), routes mouse and keyboard input to it, and runs its timers.
#include <functional>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <vector>

#include "platform/soui/Events.h"
#include "platform/soui/Layout.h"
#include "platform/soui/Render.h"
#include "platform/soui/Skins.h"
#include "platform/soui/SouiBase.h"

namespace SOUI {

class SHostWnd;
using SWND = std::uint32_t;

// The scale message: wParam the new scale in percent. The theme broadcast: wParam the theme mode.
constexpr UINT UM_SETSCALE = WM_USER + 1000;
constexpr UINT UM_SETTHEME = WM_USER + 1200;

// GetWindow codes.
enum { GSW_FIRSTCHILD = 0, GSW_LASTCHILD, GSW_PREVSIBLING, GSW_NEXTSIBLING, GSW_PARENT, GSW_OWNER };

class SWindow : public SObject {
    SOUI_CLASS_NAME(SWindow, u"window")

public:
    SWindow();
    ~SWindow() override;
    SWindow(const SWindow&) = delete;
    SWindow& operator=(const SWindow&) = delete;

    // Identity. The handle stays unique for the process's life; FromSwnd finds live windows only.
    SWND GetSwnd() const { return m_swnd; }
    static SWindow* FromSwnd(SWND swnd);
    SStringW GetName() const { return m_name; }
    void SetName(const SStringW& name) { m_name = name; }
    int GetID() const { return m_id; }
    void SetID(int id) { m_id = id; }
    ULONG_PTR GetUserData() const { return m_userData; }
    ULONG_PTR SetUserData(ULONG_PTR data);

    // The tree.
    SWindow* GetParent() const { return m_parent; }
    SWindow* GetRoot();
    int GetChildrenCount() const { return static_cast<int>(m_children.size()); }
    SWindow* GetChild(int index) const;
    SWindow* GetWindow(int code) const;
    // Adds a child after `after` (at the end when null); returns it.
    SWindow* InsertChild(std::unique_ptr<SWindow> child, SWindow* after = nullptr);
    // Adds a child at a position among the children (clamped); returns it.
    SWindow* InsertChildAt(std::unique_ptr<SWindow> child, int position);
    std::unique_ptr<SWindow> RemoveChild(SWindow* child);
    bool DestroyChild(SWindow* child);
    void DestroyAllChildren();
    // Depth-first, this window's children first; depth -1: the whole subtree.
    SWindow* FindChildByName(const SStringW& name, int depth = -1) const;
    SWindow* FindChildByID(int id, int depth = -1) const;
    template <class T>
    T* FindChildByName2(const SStringW& name, int depth = -1) const {
        return dynamic_cast<T*>(FindChildByName(name, depth));
    }
    SHostWnd* GetContainer() const;
    // The root of a host window knows its host (set by the host).
    void SetContainer(SHostWnd* host) { m_host = host; }

    // Creation from XML: attributes (after those of its "class" style), text, then children.
    virtual bool InitFromXml(pugi::xml_node node);
    // Creates the elements of `node` as children (unknown classes are skipped); true when all were made.
    bool CreateChildren(pugi::xml_node node);
    // The same from a text of one or more elements; returns the last child made, or null.
    SWindow* CreateChildren(const SStringW& xml);

    // Text. Texts from layouts pass through the host's translation context.
    virtual SStringW GetWindowText(bool raw = false) const;
    virtual void SetWindowText(const SStringW& text);

    // State.
    bool IsVisible(bool checkParent = false) const;
    void SetVisible(bool visible, bool update = true);
    bool IsDisplay() const { return m_display; }
    bool IsDisabled(bool checkParent = false) const;
    void EnableWindow(bool enable, bool update = true);
    bool IsChecked() const { return (m_state & WndState_Check) != 0; }
    virtual void SetCheck(bool check);
    DWORD GetState() const { return m_state; }
    DWORD ModifyState(DWORD add, DWORD remove, bool update = true);
    bool IsFocusable() const { return m_focusable; }
    bool IsFocused() const;
    void SetFocus();
    void KillFocus();
    bool IsMsgTransparent() const { return m_msgTransparent; }
    SStringW GetToolTipText() const { return m_tip; }
    SStringW GetCursorName() const { return m_cursor; }

    // Attributes. Names of the library compare exactly; what no class knows is kept and can be read
    // back. While the window is created from XML (IsLoading) nothing is laid out or repainted per attribute.
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    SStringW GetAttribute(const SStringW& name) const;
    bool IsLoading() const { return m_loading; }

    // Geometry, in host coordinates.
    RECT GetWindowRect() const { return m_rcWindow; }
    // The window rectangle less the border ("margin") and the "padding"; children are clipped to it.
    virtual RECT GetClientRect() const;
    // Where the children are laid out (a scrolled view's children lie beyond its client rectangle).
    virtual RECT GetChildrenLayoutRect() const { return GetClientRect(); }
    // Moves without asking the parent's layout (the window stays there until the next layout).
    void SetClientRect(const RECT& rc) { Move(rc); }
    void Move(const RECT& rc);
    // Asks for a new layout of this window's parent (and so of this window) before the next paint.
    void RequestRelayout();
    // Lays the children out now.
    virtual void UpdateChildrenPosition();
    // The size the window needs for its content; `width`/`height` < 0 when unbounded.
    virtual SIZE GetDesiredSize(int width, int height);
    SLayoutParam& GetLayoutParam() { return m_layoutParam; }
    const SLayoutDesc& GetLayoutDesc() const { return m_layoutDesc; }
    int GetMarginWidth(int side) const;  // 0 left, 1 top, 2 right, 3 bottom; in pixels
    int GetPaddingWidth(int side) const;

    // Scale in percent. The scale message reaches every window of the tree through this.
    virtual void OnScaleChanged(int scale);
    int GetScale() const { return m_scale; }
    // A window message sent down the tree (the scale message, the theme broadcast).
    virtual LRESULT SDispatchMessage(UINT msg, WPARAM wParam, LPARAM lParam);

    // Painting.
    void Invalidate();
    void InvalidateRect(const RECT& rc);
    // Paints this window and its children where they meet `dirty` (host coordinates).
    void RedrawRegion(SRenderTarget* rt, const RECT& dirty);
    virtual void OnEraseBkgnd(SRenderTarget* rt);
    virtual void OnPaint(SRenderTarget* rt);
    // The border and what lies over the children.
    virtual void OnNcPaint(SRenderTarget* rt);
    // Whether a change of the `changed` state bits changes how the window looks, so that ModifyState
    // repaints it: a check, enable or show change always; hover and press only with a skin of several
    // states or a text colour of its own for them (its children take their colour from it). A class that
    // draws by its state says so.
    virtual bool DrawsState(DWORD changed) const;
    ISkinObj* GetSkin() const { return m_skin; }
    // The window holds a reference to its skin (a skin registered at run time lives while it is shown).
    void SetSkin(ISkinObj* skin, bool update = true);
    SColor GetBkgndColor() const { return m_colorBkgnd; }
    SColor GetTextColor() const;
    SFontDesc GetFont() const;
    UINT GetTextAlign() const;
    bool IsDotted() const { return m_dotted; }  // "dotted": text too long ends in an ellipsis

    // Events.
    int SubscribeEvent(int id, EventHandler handler);
    template <class E>
    int SubscribeEvent(std::function<bool(E*)> handler) {
        return SubscribeEvent(E::EventID, [handler](EventArgs* e) { return handler(static_cast<E*>(e)); });
    }
    void UnsubscribeEvent(int cookie);
    // To the subscribers, then (unless a subscriber cleared bubbleUp) to the host's handler.
    // True when anyone handled it.
    virtual bool FireEvent(EventArgs& evt);
    bool FireCommand();
    bool FireCtxMenu(POINT pt);

    // Timers of this window (ids 0..255), delivered to OnTimer on the UI thread while the window lives.
    bool SetTimer(int id, UINT elapseMs);
    void KillTimer(int id);
    virtual void OnTimer(int id) { (void)id; }

    // Input, called by the host. Points are in host coordinates. A handler that returns true took it.
    // The window under a point; transparent or hidden windows are passed through.
    virtual SWindow* SwndFromPoint(POINT pt, bool includeThis = true);
    virtual void OnMouseHover(POINT pt);
    virtual void OnMouseLeave();
    virtual void OnMouseMove(UINT flags, POINT pt);
    virtual void OnLButtonDown(UINT flags, POINT pt);
    virtual void OnLButtonUp(UINT flags, POINT pt);
    virtual void OnLButtonDbClick(UINT flags, POINT pt);
    virtual void OnRButtonDown(UINT flags, POINT pt);
    virtual void OnRButtonUp(UINT flags, POINT pt);
    virtual bool OnMouseWheel(UINT flags, int delta, POINT pt);
    // Keys (VK_ codes) while focused; false passes the key on (Tab, Enter, Esc to the host).
    virtual bool OnKeyDown(UINT vk, UINT flags);
    // Text typed or committed by the input method, while focused.
    virtual void OnInputText(const SStringW& text);
    // The input method's text being composed; empty when the composition ends.
    virtual void OnInputPreedit(const SStringW& text, int cursor);
    virtual bool AcceptsTextInput() const { return false; }
    // Where the input method's candidate window goes (host coordinates).
    virtual RECT GetCaretRect() const;
    virtual void OnSetFocus();
    virtual void OnKillFocus();
    // A click: pressed and released inside. The base raises the command event.
    virtual void OnClick();
    // Frame ticks for animations (see SHostWnd::RegisterTimelineHandler).
    virtual void OnNextFrame() {}

    // For subclasses painting text: the layout of the window text at the current font and width.
    STextLayout& TextLayout(int width, UINT format);

protected:
    // An event raised by a window below this one, on its way to the host: true keeps it here (a list
    // item wraps the events of its windows).
    virtual bool OnRelayEvent(EventArgs& evt) {
        (void)evt;
        return false;
    }
    // A window of a tree that no host window holds asked for a redraw of `rc`: the root of that tree
    // hears of it (a tree hosted by a control of its own draws it there).
    virtual void OnTreeInvalidate(const RECT& rc) { (void)rc; }
    // Called once the window and its children were created from XML.
    virtual void OnInitFinished(pugi::xml_node node) { (void)node; }
    // The window's rectangle changed.
    virtual void OnSize();
    // Text translated through the host's context.
    SStringW Translate(const SStringW& text) const;
    // A length attribute at this window's scale.
    int ToPixels(const SLength& length) const { return length.ToPixels(m_scale); }
    bool LayoutDirty() const { return m_layoutDirty; }

    SStringW m_text;      // as given (untranslated)
    SStringW m_trText;    // as shown
    DWORD m_state = WndState_Normal;
    RECT m_rcWindow;
    int m_scale = 100;
    bool m_focusable = false;
    bool m_msgTransparent = false;

private:
    friend class SHostWnd;
    void SetParent(SWindow* parent) { m_parent = parent; }
    void HoldSkin(ISkinObj* skin);
    void MarkLayoutDirty();
    void OnDestroyTree();

    SWND m_swnd;
    SWindow* m_parent = nullptr;
    SHostWnd* m_host = nullptr;
    std::vector<std::unique_ptr<SWindow>> m_children;
    SStringW m_name;
    int m_id = 0;
    ULONG_PTR m_userData = 0;
    bool m_visible = true;
    bool m_display = true;
    bool m_layoutDirty = true;
    bool m_loading = false;
    SStringW m_tip, m_cursor;
    ISkinObj* m_skin = nullptr;
    SStringW m_skinName;
    SColor m_colorBkgnd = kColorNone;
    SColor m_colorBorder = kColorNone;
    SColor m_colorText[4] = {kColorNone, kColorNone, kColorNone, kColorNone};  // normal, hover, pushed, disabled
    SStringW m_fontDesc;
    mutable SFontDesc m_font;  // resolved, valid while m_fontEpoch is current
    mutable unsigned m_fontEpoch = 0;
    int m_align = -1, m_valign = -1;  // -1: the class's default
    bool m_dotted = false, m_multiLines = false;
    SLength m_margin[4], m_padding[4];
    SLayoutParam m_layoutParam;
    SLayoutDesc m_layoutDesc;
    std::map<SStringW, SStringW> m_extraAttributes;
    SEventSet m_events;
    std::unique_ptr<STextLayout> m_textLayout;
};

// The library's default class names of text alignment.
constexpr int kAlignLeft = 0, kAlignCenter = 1, kAlignRight = 2;
constexpr int kAlignTop = 0, kAlignMiddle = 1, kAlignBottom = 2;

}  // namespace SOUI
