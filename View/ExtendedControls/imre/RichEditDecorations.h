#pragma once
// The shapes drawn around the text of a block: background elements ("bkele": markers such as the unread
// count or the resend button, with a skin and a text), background images ("bkimage"), bubbles ("bubble")
// and avatars ("avatar"). They insert no text: each is placed by a position relative to the control and
// to its visible siblings, recomputed lazily, and drawn by the control under the text. UI thread only.
#include "View/ExtendedControls/imre/RichEditObj.h"

namespace SOUI {

// One coordinate of a position: kind 1 from the control's near (or, negative, far) edge, 4 / 6 from the
// previous visible sibling's far / near edge, 5 / 7 from the next one's near / far edge, 8 a width or
// height (x2 and y2 only).
struct RichPosItem {
    int kind = 0;
    signed char sign = 1;
    float value = 0;
};

// "x1,y1" or "x1,y1,x2,y2" with the prefixes "[", "{", "]", "}" and "@".
struct RichObjPos {
    int count = 0;  // 0 not set, 2 left and top, 4 all
    RichPosItem items[4];
    // False (and this unchanged) for a text of another number of parts or whose first pair does not parse.
    bool Parse(const SStringW& text);
};

// What the decorations share: the position, the skin (held when a lookup provided it), the display scale.
class RichEditDecoration : public RichEditObj {
public:
    RichEditDecoration();
    RECT GetRect() override;
    bool InsertIntoHost(IRichEditObjHost* host) override { return InsertChildren(host); }
    const RichObjPos& GetPos() const { return m_pos; }
    ISkinObj* GetSkinObj() const { return m_skin; }

protected:
    ~RichEditDecoration() override;
    // The left or the right variant of a position, by the alignment; an unset one keeps the current.
    void ChooseVariant(const RichObjPos& left, const RichObjPos& right);
    // A skin by name from the pool at scale 100; replaces the current one when it differs (a skin from
    // an earlier lookup is released, the new one held).
    void SwapLookedUpSkin(const SStringW& name);
    void HoldSkin(ISkinObj* skin);
    // A skin of the "skin" attribute: the pool's, never released here.
    bool SetFixedSkin(const SStringW& name);
    RECT ComputeRect();
    int Evaluate(const RichPosItem& item, bool horizontal);
    // The skin into the rectangle, clipped to the control's text area.
    void DrawSkin(SRenderTarget* rt);
    // Press and release on the object: code `subEvent` once.
    bool HandleClick(UINT msg, LPARAM lParam, bool& handled, int subEvent, LPARAM eventParam);

    RichObjPos m_pos;
    ISkinObj* m_skin = nullptr;
    bool m_ownSkin = false;
    bool m_capture = false;
    bool m_interactive = true;
    int m_scale = 100;
};

class RichEditBkElement : public RichEditDecoration {
    SOUI_CLASS_NAME(RichEditBkElement, u"bkele")

public:
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void DrawObject(SRenderTarget* rt) override;
    LRESULT ProcessMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
    bool IsInteractive() const override { return m_visible && m_interactive; }
    RECT GetRect() override;

    SStringW GetText() const { return m_text; }
    void SetText(const SStringW& text) { m_text = text; }
    SStringW GetElementType() const { return m_elementType; }
    void SetTextColor(SColor color) { m_textColor = color; }

    // The text colour that keeps the painter's.
    static constexpr SColor kKeepColor = 0xFFFFFF;

private:
    UINT m_textFormat = 0;
    SStringW m_font = u"size:12dp";
    SStringW m_text;
    SColor m_textColor = kKeepColor;
    RichObjPos m_leftPos, m_rightPos;
    SStringW m_leftImage, m_rightImage, m_elementType;
};

class RichEditBkImg : public RichEditDecoration {
    SOUI_CLASS_NAME(RichEditBkImg, u"bkimage")

public:
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void DrawObject(SRenderTarget* rt) override;
    bool IsInteractive() const override { return m_interactive; }
};

class RichEditBubble : public RichEditBkImg {
    SOUI_CLASS_NAME(RichEditBubble, u"bubble")

public:
    bool IsClass(const SStringW& name) const override { return name == GetClassName() || name == RichEditBkImg::GetClassName(); }
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void DrawObject(SRenderTarget* rt) override;
    RECT GetRect() override;

private:
    RichObjPos m_leftPos, m_rightPos;
    SStringW m_leftBubble, m_rightBubble;
};

class RichEditAvatar : public RichEditBkImg {
    SOUI_CLASS_NAME(RichEditAvatar, u"avatar")

public:
    bool IsClass(const SStringW& name) const override { return name == GetClassName() || name == RichEditBkImg::GetClassName(); }
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void DrawObject(SRenderTarget* rt) override;
    LRESULT ProcessMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
    RECT GetRect() override;

    SStringW GetImageKey() const { return m_imageKey; }
    // Keeps the key and, when it is not empty, takes the cache's picture of it, queued from `path` when not
    // cached (from a file named by the key where no path is given).
    void SetImageKey(const SStringW& key, const SStringW& path = SStringW());

private:
    void LookUpImage();

    RichObjPos m_leftPos, m_rightPos;
    SStringW m_imageKey, m_imagePath;
    SStringW m_requestedKey;  // the key whose picture was asked for
};

}  // namespace SOUI
