#pragma once
// A host window: one top-level window (or popup) holding a tree of the library's windows built from a
// named XML layout. It is a window of the win32 layer (messages, timers, owner) with a native window of
// the window system behind it: it paints the tree into its back buffer, only where something was
// invalidated, and routes the native window's input to the tree (hover, capture, focus, keys, the input
// method's text). Lives on the UI thread.
//
// A layout is a "SOUI" element: attributes of the host ("title", "width"/"height" or "size",
// "minsize", "resizable", "translucent", "toolWindow", "trCtx" (translation context), "font" (the default
// font)) and a "root" element holding the tree. A tree holding a "caption" draws its own title bar, so
// the desktop's frame is left off.
//
// Once the tree is made and laid out, the window gets WM_INITDIALOG (before it is shown): subclasses
// initialise themselves there.
#include <memory>
#include <pugixml.hpp>
#include <vector>

#include "platform/soui/NativeWindow.h"
#include "platform/soui/SWindow.h"
#include "platform/win32/WindowImpl.h"

namespace SOUI {

class SHostWnd : public win32::WindowImpl, public INativeHost {
public:
    // `layout`: a resource name "LAYOUT:name" (or "type:name", or just "name" of type "LAYOUT").
    explicit SHostWnd(const SStringW& layout = SStringW());
    ~SHostWnd() override;

    // Makes the window and its tree from the layout; a zero size takes the layout's. Hidden until shown.
    HWND Create(HWND parent = nullptr, int x = 0, int y = 0, int cx = 0, int cy = 0);
    HWND CreateEx(HWND parent, DWORD style, DWORD exStyle, int x, int y, int cx, int cy);
    // The same from a layout already in memory (a "SOUI" element).
    HWND CreateFromXml(pugi::xml_node soui, HWND parent = nullptr, int x = 0, int y = 0, int cx = 0, int cy = 0);

    // The host window of a window handle; null for another window or none.
    static SHostWnd* FromHwnd(HWND hwnd);
    // The host window of this process that has the keyboard now; null when none has it.
    static HWND KeyboardHost();

    SWindow* GetRoot() const { return m_root.get(); }
    SWindow* FindChildByName(const SStringW& name, int depth = -1) const;
    template <class T>
    T* FindChildByName2(const SStringW& name, int depth = -1) const {
        return dynamic_cast<T*>(FindChildByName(name, depth));
    }

    // The window.
    BOOL ShowWindow(int cmd);
    bool IsWindowVisible() const;
    // Screen coordinates.
    void MoveWindow(int x, int y, int cx, int cy);
    RECT GetWindowRect() const;
    SIZE GetClientSize() const { return m_size; }
    void CenterWindow(HWND around = nullptr);
    void SetWindowText(const SStringW& title);
    void SetMinSize(int cx, int cy);
    // Pixels; 0 leaves that side free. A larger size asked later is cut to it.
    void SetMaxSize(int cx, int cy);
    // Kept out of the desktop's task bar (and pager).
    void SetSkipTaskbar(bool skip);
    void SetTopMost(bool topMost);
    INativeWindow* GetNative() const { return m_native.get(); }
    // Before Create: the window is made as a pass-through layer of the host window `owner` (drawn over its
    // native children, as large as it, taking no input) rather than as a window of its own.
    void SetLayerOf(HWND owner) { m_layerOwner = owner; }
    bool IsTranslucent() const { return m_translucent; }

    // Painting. UpdateWindow paints what is pending now; the back buffer holds the window's pixels.
    void InvalidateRect(const RECT& rc);
    void UpdateWindow();
    SRenderTarget* GetBackBuffer() const { return m_backBuffer.get(); }
    // How many times the back buffer was brought up to date (tests wait for the first paint); a picture
    // painted ahead counts once it is shown.
    int GetPaintCount() const { return m_paintCount; }
    // A hidden window paints what is pending into its back buffer now, at a quiet moment: its first show
    // then only presents it (its fonts, pictures and buffer's memory made ready here, the desktop's font
    // of its tooltip too). Shown: nothing.
    void PaintAhead();
    // The window's pixels as shown (one reference), or null.
    IBitmap* CaptureWindow();

    // Focus, capture and hover among the windows of the tree.
    SWindow* GetFocus() const;
    void SetFocus(SWindow* window);
    SWindow* GetCapture() const;
    void SetCapture(SWindow* window);
    void ReleaseCapture();
    SWindow* GetHover() const;
    // Moves the focus to the next (or previous) focusable window in the tree's order.
    void FocusNext(bool backward);
    // The focused window moved its caret: the input method's candidate window follows it.
    void OnCaretMoved(SWindow* window);

    // Scale in percent: sends the scale message (the tree, the window's size and the fonts follow).
    int GetScale() const { return m_scale; }
    void SetScale(int scale);

    // Events of the tree that no subscriber kept: the host's subscribers, then _HandleEvent.
    int SubscribeEvent(int id, EventHandler handler);
    void UnsubscribeEvent(int cookie);
    virtual bool OnFireEvent(EventArgs& evt);

    // Timers of the tree's windows, and frame ticks for animations (about 60 a second while any
    // window is registered).
    bool SetSwndTimer(SWindow* window, int id, UINT elapseMs);
    void KillSwndTimer(SWindow* window, int id);
    void RegisterTimelineHandler(SWindow* window);
    void UnregisterTimelineHandler(SWindow* window);

    // Lets the desktop move the window with the pointer (a press on a caption); false when the caller has
    // to move it itself (MoveWindow) as the pointer moves.
    bool BeginDragMove();
    void ToggleMaximize();

    SStringW GetTranslationContext() const { return m_trCtx; }
    SStringW GetDefaultFont() const { return m_defaultFont; }
    // A named layout as a document (whose "SOUI" element the host reads).
    static bool LoadLayout(const SStringW& name, pugi::xml_document& doc);

    // From the tree.
    void OnWindowDestroyed(SWindow* window);
    void OnWindowHidden(SWindow* window);
    void OnLayoutRequested();

    // INativeHost
    SRenderTarget* OnNativePaint(const RECT& dirty) override;
    void OnNativeSize(int width, int height) override;
    void OnNativeMove(int x, int y) override;
    void OnNativeMouse(UINT msg, UINT flags, POINT pt, int delta) override;
    bool OnNativeKey(UINT msg, UINT vk, UINT flags) override;
    void OnNativeText(const SStringW& text) override;
    void OnNativePreedit(const SStringW& text, int cursor) override;
    void OnNativeFocus(bool focused) override;
    bool OnNativeClose() override;
    void OnNativeDropFiles(const std::vector<SStringW>& files, POINT pt) override;
    void OnNativeDrop(const ClipboardData& data, POINT pt) override;
    bool WantsTextInput() const override;

protected:
    // The event map of a window class (return true when handled).
    virtual bool _HandleEvent(EventArgs* evt) {
        (void)evt;
        return false;
    }
    // The message map; a subclass handles its own messages and passes the rest here.
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    // Popups (menus, drop-downs) close when the user presses outside them or presses Esc.
    virtual bool IsPopup() const { return false; }
    virtual void OnPopupDismissed() {}
    // A key nothing in the tree took.
    virtual bool OnUnhandledKey(UINT vk, UINT flags);
    // Lays out what asked for it.
    void UpdateLayout();
    // The layout asks for a frame-less popup.
    void SetPopupStyle(bool popup) { m_popupStyle = popup; }
    void SetOwnerNative(INativeWindow* owner) { m_ownerNative = owner; }

private:
    void CreateNative(HWND parent, int x, int y, int cx, int cy);
    void Resize(int width, int height);
    // Paints the pending rectangles into the back buffer; false when there was nothing to paint.
    bool PaintPending();
    void UpdateHover(SWindow* hit, POINT pt);
    void UpdateCaret();
    void DispatchPanelMouse(SWindow* target, UINT msg, POINT pt);
    SIZE LayoutSize() const;

    SStringW m_layoutName;
    std::unique_ptr<SWindow> m_root;
    std::unique_ptr<INativeWindow> m_native;
    INativeWindow* m_ownerNative = nullptr;
    HWND m_layerOwner = nullptr;
    std::unique_ptr<SRenderTarget> m_backBuffer;
    std::vector<RECT> m_pending;
    int m_paintCount = 0;
    bool m_paintedAhead = false;
    SIZE m_size;
    POINT m_pos;
    int m_scale = 100;
    SLength m_layoutWidth, m_layoutHeight, m_minWidth, m_minHeight;
    int m_maxWidth = 0, m_maxHeight = 0;
    bool m_layoutSized = false;
    bool m_translucent = false, m_resizable = true, m_toolWindow = false, m_popupStyle = false;
    bool m_topMost = false, m_noActivate = false;  // WS_EX_TOPMOST, WS_EX_NOACTIVATE of CreateEx
    bool m_ownCaption = false;
    bool m_layoutPosted = false;
    bool m_layoutRequested = true;
    bool m_nativeFocused = false;
    SStringW m_title, m_trCtx, m_defaultFont;
    SStringW m_role;  // the layout's name, for the native window
    SWND m_focus = 0, m_capture = 0, m_hover = 0;
    std::vector<SWND> m_timeline;
    SEventSet m_events;
};

}  // namespace SOUI
