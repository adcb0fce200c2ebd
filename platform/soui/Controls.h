#pragma once
// The library's simple controls: text, link, button, image button, check box, radio button, caption,
// progress bar and image. Without a skin they draw a plain look of their own.
#include "platform/soui/SWindow.h"

namespace SOUI {

// A text.
class SStatic : public SWindow {
    SOUI_CLASS_NAME(SStatic, u"text")
};

// A text that reads as a link (underlined under the pointer, hand cursor) and raises the command event.
class SLink : public SWindow {
    SOUI_CLASS_NAME(SLink, u"link")

public:
    SLink();
    void OnPaint(SRenderTarget* rt) override;
    bool DrawsState(DWORD) const override { return true; }
};

// A push button: raises the command event on a click, or on Space or Enter while focused.
class SButton : public SWindow {
    SOUI_CLASS_NAME(SButton, u"button")

public:
    SButton();
    void OnEraseBkgnd(SRenderTarget* rt) override;
    bool OnKeyDown(UINT vk, UINT flags) override;
    bool DrawsState(DWORD) const override { return true; }
};

// A button drawn by its skin alone.
class SImageButton : public SButton {
    SOUI_CLASS_NAME(SImageButton, u"imgbtn")

public:
    void OnEraseBkgnd(SRenderTarget* rt) override;
};

// A check box: the box ("skin", checked states after the unchecked ones) and the text beside it.
// A click toggles the check, then raises the command event.
class SCheckBox : public SWindow {
    SOUI_CLASS_NAME(SCheckBox, u"check")

public:
    SCheckBox();
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void OnEraseBkgnd(SRenderTarget* rt) override;
    void OnPaint(SRenderTarget* rt) override;
    SIZE GetDesiredSize(int width, int height) override;
    bool OnKeyDown(UINT vk, UINT flags) override;
    void OnClick() override;
    bool DrawsState(DWORD) const override { return true; }

protected:
    RECT BoxRect() const;
    int BoxSize() const;
    virtual void DrawBox(SRenderTarget* rt, const RECT& box);
    SStringW m_focusSkin;
};

// A radio button: checking one unchecks the others of its parent (of the same "group", when given).
class SRadioBox : public SCheckBox {
    SOUI_CLASS_NAME(SRadioBox, u"radio")

public:
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void SetCheck(bool check) override;
    void OnClick() override;

protected:
    void DrawBox(SRenderTarget* rt, const RECT& box) override;

private:
    SStringW m_group;
};

// The title bar a layout draws itself: a press drags the window (through the desktop, or by the caption
// itself where the desktop cannot), a double click maximises it.
class SCaption : public SWindow {
    SOUI_CLASS_NAME(SCaption, u"caption")

public:
    void OnLButtonDown(UINT flags, POINT pt) override;
    void OnMouseMove(UINT flags, POINT pt) override;
    void OnLButtonUp(UINT flags, POINT pt) override;
    void OnLButtonDbClick(UINT flags, POINT pt) override;

private:
    bool m_dragging = false;
    POINT m_grab;  // the pressed point, in window coordinates
};

// A progress bar: "min", "max", "value", "vertical", "bkgndSkin", "posSkin", "showPercent".
class SProgress : public SWindow {
    SOUI_CLASS_NAME(SProgress, u"progress")

public:
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void OnEraseBkgnd(SRenderTarget* rt) override;
    void OnPaint(SRenderTarget* rt) override;
    void SetValue(int value);
    int GetValue() const { return m_value; }
    void SetRange(int min, int max);
    int GetMin() const { return m_min; }
    int GetMax() const { return m_max; }

protected:
    int m_min = 0, m_max = 100, m_value = 0;
    bool m_vertical = false, m_showPercent = false;
    SStringW m_bkgndSkin, m_posSkin;
};

// An image: a skin ("skin", column "iconIndex") or a picture set by the program, stretched over the window.
class SImageWnd : public SWindow {
    SOUI_CLASS_NAME(SImageWnd, u"img")

public:
    ~SImageWnd() override;
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void OnEraseBkgnd(SRenderTarget* rt) override;
    SIZE GetDesiredSize(int width, int height) override;
    // Takes a reference; null shows the skin again.
    void SetImage(IBitmap* image);
    IBitmap* GetImage() const { return m_image; }
    void SetIconIndex(int index);

private:
    IBitmap* m_image = nullptr;
    int m_iconIndex = 0;
};

}  // namespace SOUI
