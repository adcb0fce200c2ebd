/*
 * Places and paints the shapes around a block of text and turns clicks on them into host events.
 * Attributes only store positions, skins and texts; GetRect later picks the left or right variant
 * by alignment and, while m_dirty is set, has ComputeRect resolve the edges against the host's
 * rectangle and visible siblings. Painting settles the skin, then the rectangle, then draws,
 * because DrawSkin reads m_rc as it stands. m_skin may come from the skin pool, a lookup by name
 * or the image cache, and m_ownSkin records whether a reference must be given back.
 */
#include "View/ExtendedControls/imre/RichEditDecorations.h"

#include <cmath>

#include "Module/Service/IApp.h"
#include "Module/Service/UiLocale.h"
#include "View/ExtendedControls/SAntialiasSkin.h"
#include "View/UICommon/ImageCache.h"
#include "base/StringHelper.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

namespace {

// Reads one coordinate: marker, then minus sign, then number, in that order, so "[-5" is kind 4
// with sign -1 and value 5, while "-[5" fails. Only the outer blanks are trimmed. `out` is written
// on success alone.
bool ParseItem(CString text, bool sizeAllowed, RichPosItem& out) {
    text.Trim();
    if (text.IsEmpty()) return false;
    RichPosItem item;
    int i = 0;
    switch (text[0]) {
        case u'[': item.kind = 4; ++i; break;
        case u'{': item.kind = 6; ++i; break;
        case u']': item.kind = 5; ++i; break;
        case u'}': item.kind = 7; ++i; break;
        case u'@': item.kind = 8; ++i; break;
        default: item.kind = 1; break;
    }
    // A width or height needs a left or top edge to start from, so "@" is refused in the first
    // pair.
    if (item.kind == 8 && !sizeAllowed) return false;
    if (i < text.GetLength() && text[i] == u'-') {
        item.sign = -1;
        ++i;
    }
    // a decimal number: digits with at most one point
    std::string number;
    bool point = false;
    for (; i < text.GetLength(); ++i) {
        char16_t c = text[i];
        if (c >= u'0' && c <= u'9') number += static_cast<char>(c);
        else if (c == u'.' && !point) {
            point = true;
            number += '.';
        } else {
            return false;
        }
    }
    // "5." and ".5" pass, a lone point or a bare marker does not.
    if (number.empty() || number == ".") return false;
    item.value = std::strtof(number.c_str(), nullptr);
    out = item;
    return true;
}

int Trunc(float v) { return static_cast<int>(v); }

bool HitPoint(const RECT& rc, LPARAM lParam) { return PtInRect(rc, POINT{LowWord(lParam), HighWord(lParam)}); }

}  // namespace

// A second pair that does not parse is no failure: the result is still true, with count 2. Working
// on a local copy keeps the old position intact when the first pair is bad.
bool RichObjPos::Parse(const SStringW& text) {
    std::vector<CString> parts;
    StringHelper::Split(u",", text, parts);
    if (parts.size() != 2 && parts.size() != 4) return false;
    RichObjPos pos;
    if (!ParseItem(parts[0], false, pos.items[0]) || !ParseItem(parts[1], false, pos.items[1])) return false;
    pos.count = 2;
    if (parts.size() == 4 && ParseItem(parts[2], true, pos.items[2]) && ParseItem(parts[3], true, pos.items[3]))
        pos.count = 4;
    *this = pos;
    return true;
}

// --- what the decorations share

RichEditDecoration::RichEditDecoration() : m_scale(UiLocale::ScalePercentOf(GetAppPaths().displayScale)) { m_dirty = true; }

// Only a skin taken through HoldSkin carries a reference of this object; one from SetFixedSkin
// belongs to the pool.
RichEditDecoration::~RichEditDecoration() {
    if (m_skin && m_ownSkin) m_skin->Release();
}

void RichEditDecoration::HoldSkin(ISkinObj* skin) {
    // The same skin again leaves m_ownSkin as it is, so a pool skin stays unowned and a held one
    // is not counted twice.
    if (skin == m_skin) return;
    if (m_skin && m_ownSkin) m_skin->Release();
    m_skin = skin;
    m_ownSkin = skin != nullptr;
    if (skin) skin->AddRef();
}

// When no skin is found m_skin becomes null and nothing is drawn, yet the attribute still counts
// as accepted.
bool RichEditDecoration::SetFixedSkin(const SStringW& name) {
    SApplication* app = SApplication::getSingletonPtr();
    ISkinObj* skin = app ? app->GetSkin(name.GetString(), m_scale) : nullptr;
    if (m_skin && m_ownSkin) m_skin->Release();
    m_skin = skin;
    m_ownSkin = false;
    return true;
}

// An empty name or a failed lookup keeps the current skin.
void RichEditDecoration::SwapLookedUpSkin(const SStringW& name) {
    if (name.IsEmpty()) return;
    SApplication* app = SApplication::getSingletonPtr();
    ISkinObj* skin = app ? app->GetSkin(name.GetString(), 100) : nullptr;
    if (skin && skin != m_skin) HoldSkin(skin);
}

// m_dirty is left alone here, so a newly chosen variant reaches m_rc only with the next
// computation.
void RichEditDecoration::ChooseVariant(const RichObjPos& left, const RichObjPos& right) {
    const RichObjPos& chosen = m_align == kAlignLeft ? left : right;
    if (chosen.count != 0) m_pos = chosen;
}

// Turns one item into a coordinate of the host. Sibling kinds call the neighbour's GetRect, which
// may compute that one first; positions must therefore not refer to each other in a circle, as
// m_dirty is cleared only after all the edges are known.
int RichEditDecoration::Evaluate(const RichPosItem& item, bool horizontal) {
    RECT ctl = m_host ? m_host->GetAdjustedRect() : MakeRect(0, 0, 0, 0);
    const int nearEdge = horizontal ? ctl.left : ctl.top, farEdge = horizontal ? ctl.right : ctl.bottom;
    const int offset = item.sign * Trunc(item.value);
    switch (item.kind) {
        // The sign is kept apart from the value so that "-0" can mean the far edge itself. With a
        // control from 0 to 400, "10" gives 10, "-10" gives 390 and "-0" gives 400.
        case 1: return item.sign < 0 ? farEdge - Trunc(item.value) : nearEdge + Trunc(item.value);
        case 4:
        case 6: {
            RichEditObj* sibling = m_prev;
            while (sibling && !sibling->IsVisible()) sibling = sibling->GetPrev();
            // Without a visible sibling on that side, the control's own edge takes its place.
            if (!sibling) return nearEdge + offset;
            RECT r = sibling->GetRect();
            if (item.kind == 4) return offset + (horizontal ? r.right : r.bottom);
            return offset + (horizontal ? r.left : r.top);
        }
        case 5:
        case 7: {
            RichEditObj* sibling = m_next;
            while (sibling && !sibling->IsVisible()) sibling = sibling->GetNext();
            if (!sibling) return farEdge + offset;
            RECT r = sibling->GetRect();
            if (item.kind == 5) return offset + (horizontal ? r.left : r.top);
            return offset + (horizontal ? r.right : r.bottom);
        }
        default: return 0;
    }
}

RECT RichEditDecoration::ComputeRect() {
    // Without a position m_rc stays and so does m_dirty, so one set later is still computed.
    if (m_pos.count == 0) return m_rc;
    RECT rc;
    rc.left = Evaluate(m_pos.items[0], true);
    rc.top = Evaluate(m_pos.items[1], false);
    // Left and top come first because "@" sizes are added to them: "10,10,@40,@20" gives 10, 10,
    // 50, 30. The sign of an "@" item is not used.
    rc.right = m_pos.items[2].kind == 8 ? rc.left + Trunc(m_pos.items[2].value) : Evaluate(m_pos.items[2], true);
    rc.bottom = m_pos.items[3].kind == 8 ? rc.top + Trunc(m_pos.items[3].value) : Evaluate(m_pos.items[3], false);
    m_rc = rc;
    m_dirty = false;
    return m_rc;
}

RECT RichEditDecoration::GetRect() {
    if (m_dirty) ComputeRect();
    return m_rc;
}

void RichEditDecoration::DrawSkin(SRenderTarget* rt) {
    if (!m_skin || !m_host) return;
    RECT clip = IntersectRects(m_rc, m_host->GetAdjustedRect());
    if (RectEmpty(clip)) return;
    rt->PushClipRect(clip);
    // The full rectangle is passed, not the clip, so a partly scrolled-out skin is cut off rather
    // than squeezed into what remains.
    m_skin->Draw(rt, m_rc, 0);
    rt->PopClip();
}

// The result says whether the point lies on the object, `handled` whether the message was used;
// other messages on the object reset `handled` to false. lParam is read as a point for
// WM_SETCURSOR too.
bool RichEditDecoration::HandleClick(UINT msg, LPARAM lParam, bool& handled, int subEvent, LPARAM eventParam) {
    if (!HitPoint(GetRect(), lParam)) return false;
    handled = true;
    switch (msg) {
        case WM_SETCURSOR:
            if (SHostWnd* container = m_host ? m_host->GetContainer() : nullptr; container && container->GetNative())
                container->GetNative()->SetCursor(m_cursor);
            break;
        case WM_LBUTTONDOWN:
            // the host window keeps the mouse for the control until the release
            m_capture = true;
            break;
        case WM_LBUTTONUP:
            // A release counts only after a press on this object, so a button pressed elsewhere
            // and let go here sends nothing.
            if (m_capture && m_host) m_host->NotifyObjEvent(this, subEvent, 0, eventParam);
            m_capture = false;
            break;
        default:
            handled = false;
            break;
    }
    return true;
}

// --- background elements

bool RichEditBkElement::SetAttribute(const SStringW& name, const SStringW& value) {
    long long v = 0;
    if (name == u"interactive") {
        ParseRichInt(value, v);
        m_interactive = v != 0;
    } else if (name == u"pos") {
        return m_pos.Parse(value);
    } else if (name == u"left-pos") {
        return m_leftPos.Parse(value);
    } else if (name == u"right-pos") {
        return m_rightPos.Parse(value);
    } else if (name == u"skin") {
        return SetFixedSkin(value);
    } else if (name == u"left-image") {
        m_leftImage = ResolveString(value);
    } else if (name == u"right-image") {
        m_rightImage = ResolveString(value);
    } else if (name == u"font") {
        m_font = ResolveString(value);
    } else if (name == u"text-color") {
        SColor c = 0;
        // An empty or unreadable colour leaves the current one in place.
        if (value.IsEmpty() || !ParseColor(value, c)) return false;
        m_textColor = c;
    } else if (name == u"text") {
        m_text = ResolveString(value);
    } else if (name == u"elementtype") {
        m_elementType = ResolveString(value);
    } else if (name == u"text-format") {
        ParseRichInt(value, v);
        m_textFormat = static_cast<UINT>(v);
    } else {
        return RichEditObj::SetAttribute(name, value);
    }
    return true;
}

// A hidden element keeps its last rectangle and its m_dirty flag, and is computed once it is
// shown.
RECT RichEditBkElement::GetRect() {
    ChooseVariant(m_leftPos, m_rightPos);
    if (m_dirty && m_visible) ComputeRect();
    return m_rc;
}

void RichEditBkElement::DrawObject(SRenderTarget* rt) {
    if (!m_visible) return;
    SwapLookedUpSkin(m_align == kAlignLeft ? m_leftImage : m_rightImage);
    GetRect();
    DrawSkin(rt);
    if (!m_text.IsEmpty()) {
        SFontDesc font = SFontDesc::Parse(m_font, m_scale);
        // kKeepColor (0x00FFFFFF) stands for "not set" and paints black. Other colours are made
        // opaque: 0x336699 becomes 0xFF336699. Opaque white, 0xFFFFFFFF, differs from the mark and
        // is painted white.
        SColor color = m_textColor == kKeepColor ? RGBA(0, 0, 0) : (m_textColor | 0xFF000000u);
        rt->DrawText(m_text, m_rc, font, color, m_textFormat);
    }
}

LRESULT RichEditBkElement::ProcessMessage(UINT msg, WPARAM, LPARAM lParam, bool& handled) {
    if (!m_visible) return 0;
    // The event carries a pointer into m_name's buffer, so a receiver that needs the name later
    // must copy it.
    HandleClick(msg, lParam, handled, kReObjBkElement, reinterpret_cast<LPARAM>(m_name.GetString()));
    return 0;
}

// --- background images

bool RichEditBkImg::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"skin") return SetFixedSkin(value);
    if (name == u"pos") return m_pos.Parse(value);
    if (name == u"interactive") {
        long long v = 0;
        ParseRichInt(value, v);
        m_interactive = v != 0;
        return true;
    }
    return RichEditObj::SetAttribute(name, value);
}

void RichEditBkImg::DrawObject(SRenderTarget* rt) {
    // GetRect is virtual: for a bubble or an avatar this call also chooses the left or right
    // position before DrawSkin uses m_rc.
    GetRect();
    DrawSkin(rt);
}

// --- bubbles

bool RichEditBubble::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"left-bubble") m_leftBubble = ResolveString(value);
    else if (name == u"right-bubble") m_rightBubble = ResolveString(value);
    else if (name == u"pos-left") return m_leftPos.Parse(value);
    else if (name == u"pos-right") return m_rightPos.Parse(value);
    else return RichEditBkImg::SetAttribute(name, value);
    return true;
}

RECT RichEditBubble::GetRect() {
    ChooseVariant(m_leftPos, m_rightPos);
    return RichEditDecoration::GetRect();
}

void RichEditBubble::DrawObject(SRenderTarget* rt) {
    // The skin must be swapped before the base class paints, or a changed alignment would show the
    // old side's bubble.
    SwapLookedUpSkin(m_align == kAlignLeft ? m_leftBubble : m_rightBubble);
    RichEditBkImg::DrawObject(rt);
}

// --- avatars

bool RichEditAvatar::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"pos-left") return m_leftPos.Parse(value);
    if (name == u"pos-right") return m_rightPos.Parse(value);
    if (name == u"version") {
        m_imageKey = ResolveString(value);
        // A path given earlier belonged to the former key; with it empty, the key itself serves as
        // the path. Loading waits for the next paint that finds no skin.
        m_imagePath.Empty();
        return true;
    }
    return RichEditBkImg::SetAttribute(name, value);
}

RECT RichEditAvatar::GetRect() {
    ChooseVariant(m_leftPos, m_rightPos);
    return RichEditDecoration::GetRect();
}

// The key names the cached picture and the file it is read from. The picture is asked for once per key;
// later paints only look in the cache (a missing file is not read again at every paint).
void RichEditAvatar::LookUpImage() {
    // Compared before m_requestedKey is overwritten. Only the last key is remembered, so going
    // from A to B and back to A asks for A again.
    const bool load = m_requestedKey != m_imageKey;
    m_requestedKey = m_imageKey;
    const SStringW& path = m_imagePath.IsEmpty() ? m_imageKey : m_imagePath;
    // once loaded, the pane is painted again (which takes the picture), should it still be there
    auto* pane = dynamic_cast<SWindow*>(m_host);
    // The callback keeps the window's id instead of a pointer, since the window may be destroyed
    // before the picture arrives.
    const SWND paneId = pane ? pane->GetSwnd() : 0;
    EventHandler loaded = [paneId](EventArgs*) {
        if (SWindow* still = SWindow::FromSwnd(paneId)) still->Invalidate();
        return true;
    };
    if (SAntialiasSkin* skin = ImageCacheHelper::GetImageSkin(m_imageKey, true, load, path, paneId ? loaded : EventHandler()))
        HoldSkin(skin);
}

// Once a key has been asked for, giving it again with another path does not start a new load. An
// empty key drops the picture and leaves the default one to be drawn.
void RichEditAvatar::SetImageKey(const SStringW& key, const SStringW& path) {
    // another picture: the one held goes (the default stands in until the new one is loaded)
    if (key != m_imageKey) HoldSkin(nullptr);
    m_imageKey = key;
    m_imagePath = path;
    if (!key.IsEmpty()) LookUpImage();
}

void RichEditAvatar::DrawObject(SRenderTarget* rt) {
    if (!m_skin && !m_imageKey.IsEmpty()) LookUpImage();
    if (m_skin || !m_host) {
        RichEditBkImg::DrawObject(rt);
        return;
    }
    // without a picture of its own (or until it is loaded): the default one, never a blank
    ImageCache* cache = ImageCache::GetInstance();
    // The default picture is not stored in m_skin: a skin there would end the lookups above, and
    // the avatar's own picture would never be taken from the cache.
    SAntialiasSkin* fallback = cache ? cache->GetCachedSkin(u"image.default.user.avatar") : nullptr;
    GetRect();
    const RECT clip = IntersectRects(m_rc, m_host->GetAdjustedRect());
    if (!fallback || RectEmpty(clip)) return;
    rt->PushClipRect(clip);
    fallback->Draw(rt, m_rc, 0);
    rt->PopClip();
}

LRESULT RichEditAvatar::ProcessMessage(UINT msg, WPARAM, LPARAM lParam, bool& handled) {
    if (m_interactive) HandleClick(msg, lParam, handled, kReObjAvatar, 0);
    return 0;
}

}  // namespace SOUI
