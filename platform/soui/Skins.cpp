/*
 * Turns a window's state into a drawing: SkinStateIndex maps the state bits to a column number,
 * and a skin's Draw paints that column from an image strip, a nine-patch, a gradient or plain
 * colours. SSkinPool shares these skins by name and scale through reference counts, so its map and
 * the counts must change together. Attributes from XML configure a skin; each class tries its own
 * names first and hands the rest to its base, until SObject answers false. Scroll bars are drawn
 * part by part instead of through one Draw call.
 */
#include "platform/soui/Skins.h"

#include <algorithm>
#include <climits>

#include "platform/soui/Attributes.h"
#include "platform/soui/SApplication.h"

namespace SOUI {

bool SObject::SetAttribute(const SStringW&, const SStringW&) { return false; }

// Disabled wins over pushed, and pushed over hover, when several bits are set. Hover, pushed and
// checked together give 2 + 4 = 6; the invisible bit has no effect.
int SkinStateIndex(DWORD state) {
    int index = 0;
    if (state & WndState_Disable) index = 3;
    else if (state & WndState_PushDown) index = 2;
    else if (state & WndState_Hover) index = 1;
    return (state & WndState_Check) ? index + 4 : index;
}

bool ISkinObj::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"name") {
        m_name = value;
        return true;
    }
    return SObject::SetAttribute(name, value);
}

void ISkinObj::Draw(SRenderTarget*, const RECT&, int, BYTE) const {}

// --- the built-in pool

SSkinPool::~SSkinPool() {
    // Gives back only the pool's own reference, so a skin that a window still holds outlives the
    // pool.
    for (auto& entry : m_skins) entry.second->Release();
}

bool SSkinPool::AddKeyObject(const SStringW& name, int scale, ISkinObj* skin) {
    // Refusing before the map is touched matters: operator[] below would otherwise leave a null
    // entry that the destructor dereferences.
    if (!skin || name.IsEmpty()) return false;
    ISkinObj*& slot = m_skins[{name, scale}];
    if (slot) slot->Release();  // the entry keeps one reference, also when the same skin comes again
    slot = skin;
    return true;
}

bool SSkinPool::HasKey(const SStringW& name, int scale) const { return m_skins.count({name, scale}) != 0; }

// The pointer is borrowed: a caller that keeps it past the entry's removal needs its own AddRef.
ISkinObj* SSkinPool::GetSkin(const SStringW& name, int scale) const {
    for (int s : {scale, 100}) {
        auto it = m_skins.find({name, s});
        if (it != m_skins.end()) return it->second;
    }
    // Keys sort by name, then scale, so this finds the name's smallest scale. With entries at 150
    // and 200, a request for 125 gets 150.
    auto it = m_skins.lower_bound({name, INT_MIN});
    return it != m_skins.end() && it->first.first == name ? it->second : nullptr;
}

bool SSkinPool::RemoveKeyObject(const SStringW& name, int scale) {
    auto it = m_skins.find({name, scale});
    if (it == m_skins.end()) return false;
    ISkinObj* skin = it->second;
    // The entry goes first because Release may delete the skin, and the map must not be left
    // pointing at it.
    m_skins.erase(it);
    skin->Release();
    return true;
}

// --- image list

SSkinImgList::~SSkinImgList() {
    if (m_image) m_image->Release();
}

bool SSkinImgList::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"states") {
        // Reads leading digits only: "3x" gives 3, while "x" or "0" gives 1. The bound is tested
        // before each multiplication, which keeps the int from overflowing.
        int states = 0;
        for (char16_t c : value.View()) {
            if (c < u'0' || c > u'9' || states > 10000) break;
            states = states * 10 + (c - u'0');
        }
        m_states = states > 0 ? states : 1;
        return true;
    }
    if (name == u"src") {
        SApplication* app = SApplication::getSingletonPtr();
        SAutoRefPtr<IBitmap> image;
        if (app) image.Attach(app->LoadImage(value));
        // SetImage takes its own reference, and the smart pointer drops the loader's on return. A
        // failed load passes null, which also clears the earlier image.
        SetImage(image);
        return image != nullptr;
    }
    if (name == u"vertical") return ParseBool(value, m_vertical);
    return ISkinObj::SetAttribute(name, value);
}

void SSkinImgList::SetImage(IBitmap* image) {
    // Adding before releasing keeps the image alive when the same one is set again.
    if (image) image->AddRef();
    if (m_image) m_image->Release();
    m_image = image;
}

// With 3 columns, state 5 (checked hover) falls back to column 1, and state 3 (disabled) to column
// 0. The division rounds down, so an image 100 wide with 3 states has columns of 33 and its last
// pixel is unused.
RECT SSkinImgList::StateRect(int state) const {
    if (!m_image) return RECT();
    int states = std::max(m_states, 1);
    // a window state the skin has no column for falls back to the first of its group, then to 0
    if (state >= states) state = state >= 4 && state - 4 < states ? state - 4 : 0;
    if (m_vertical) {
        int h = m_image->Height() / states;
        return MakeRect(0, state * h, m_image->Width(), (state + 1) * h);
    }
    int w = m_image->Width() / states;
    return MakeRect(state * w, 0, (state + 1) * w, m_image->Height());
}

void SSkinImgList::Draw(SRenderTarget* rt, const RECT& rc, int state, BYTE alpha) const {
    if (m_image) rt->DrawBitmap(rc, m_image, StateRect(state), alpha);
}

SIZE SSkinImgList::GetSkinSize() const {
    RECT r = StateRect(0);
    SIZE s;
    // Scaled rounds to the nearest pixel: 15 at scale 150 becomes 23. Without an image the
    // rectangle is empty and the size 0 x 0.
    s.cx = Scaled(RectWidth(r));
    s.cy = Scaled(RectHeight(r));
    return s;
}

// --- nine-patch

bool SSkinImgFrame::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"tile") {
        m_tile = value != u"0";
        return true;
    }
    if (name == u"margin") {
        int v[4] = {0, 0, 0, 0};
        int n = ParseIntList(value, v, 4);
        // One number serves all four sides; two are left/right and top/bottom, so "4,2" gives 4,
        // 2, 4, 2. A later "margin" overwrites sides set one by one.
        if (n == 1) v[1] = v[2] = v[3] = v[0];
        if (n == 2) v[2] = v[0], v[3] = v[1];
        m_margin = MakeRect(v[0], v[1], v[2], v[3]);
        return n > 0;
    }
    if (name == u"left" || name == u"top" || name == u"right" || name == u"bottom") {
        int v = 0;
        if (!ParseInt(value, v)) return false;
        (name == u"left" ? m_margin.left : name == u"top" ? m_margin.top : name == u"right" ? m_margin.right
                                                                                              : m_margin.bottom) = v;
        return true;
    }
    return SSkinImgList::SetAttribute(name, value);
}

void SSkinImgFrame::Draw(SRenderTarget* rt, const RECT& rc, int state, BYTE alpha) const {
    if (m_image) rt->DrawBitmap9Patch(rc, m_image, StateRect(state), m_margin, m_scale, alpha, m_tile);
}

// --- gradient

bool SSkinGradation::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"colorFrom") return ParseColor(value, m_from);
    if (name == u"colorTo") return ParseColor(value, m_to);
    if (name == u"dir") {
        m_vertical = value.CompareNoCase(u"vert") == 0;
        // An unknown direction reports false but still leaves the gradient horizontal.
        return m_vertical || value.CompareNoCase(u"horz") == 0;
    }
    return ISkinObj::SetAttribute(name, value);
}

void SSkinGradation::Draw(SRenderTarget* rt, const RECT& rc, int, BYTE) const {
    rt->FillGradient(rc, m_from, m_to, m_vertical);
}

// --- colours

bool SSkinColorRect::SetAttribute(const SStringW& name, const SStringW& value) {
    static const char16_t* const kStates[] = {u"normal", u"hover", u"pushed", u"disable"};
    for (int i = 0; i < 4; ++i)
        if (name == kStates[i]) return ParseColor(value, m_colors[i]);
    // Another name for "pushed"; both write the same slot, so the later one wins.
    if (name == u"pushdown") return ParseColor(value, m_colors[2]);
    if (name == u"checked") return ParseColor(value, m_checked);
    if (name == u"radius") return ParseInt(value, m_radius);
    return ISkinObj::SetAttribute(name, value);
}

void SSkinColorRect::Draw(SRenderTarget* rt, const RECT& rc, int state, BYTE) const {
    // The remainder folds checked states onto the plain ones, 6 becoming 2; the clamp catches
    // negative states, whose remainder is negative.
    int i = std::clamp(state % 4, 0, 3);
    // A colour of value 0 counts as unset, so that state takes the normal colour.
    SColor c = m_colors[i] ? m_colors[i] : m_colors[0];
    if (state >= 4 && m_checked) c = m_checked;
    if (m_radius > 0) rt->FillRoundRect(rc, Scaled(m_radius), c);
    else rt->FillRect(rc, c);
}

// --- scroll bars

int SSkinScrollbar::GetIdealSize() const { return 0; }

// The empty rectangle makes DrawPart use the flat look, even with an image, until a subclass
// overrides this.
RECT SSkinScrollbar::GetPartRect(int, int, bool) const { return RECT(); }

void SSkinScrollbar::DrawPart(SRenderTarget* rt, const RECT& rc, int part, int state, bool vertical) const {
    RECT src = GetPartRect(part, state, vertical);
    if (m_image && !RectEmpty(src)) {
        rt->DrawBitmap(rc, m_image, src);
        return;
    }
    if (part == kThumb) {
        static const SColor kThumbColors[] = {RGBA(0xC1, 0xC1, 0xC1), RGBA(0xA8, 0xA8, 0xA8), RGBA(0x78, 0x78, 0x78),
                                              RGBA(0xC1, 0xC1, 0xC1)};
        RECT inner = rc;
        // A quarter comes off each side across the bar: a vertical bar 16 wide gets a thumb 8 wide
        // with radius 4, so its ends are round.
        int inset = vertical ? RectWidth(rc) / 4 : RectHeight(rc) / 4;
        if (vertical) inner.left += inset, inner.right -= inset;
        else inner.top += inset, inner.bottom -= inset;
        rt->FillRoundRect(inner, vertical ? RectWidth(inner) / 2 : RectHeight(inner) / 2,
                          kThumbColors[std::clamp(state, 0, 3)]);
    } else if (part == kPageUp || part == kPageDown) {
        // The rail ignores the state. The arrows match neither branch, so the flat look leaves
        // them unpainted.
        rt->FillRect(rc, RGBA(0xF1, 0xF1, 0xF1));
    }
}

}  // namespace SOUI
