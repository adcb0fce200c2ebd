/*
 * Paints a progress bar from two named skins: the ground in OnEraseBkgnd, then the part done and
 * the text in OnPaint. OnInitFinished settles the skin names once and hides the bar if either skin
 * is missing. The skins are looked up again at each paint and no reference is kept.
 */
#include "View/ExtendedControls/SProgressEx.h"

#include <algorithm>

#include "base/Logger.h"
#include "platform/soui/SApplication.h"

namespace SOUI {

void SProgressEx::OnInitFinished(pugi::xml_node node) {
    SProgress::OnInitFinished(node);
    SApplication* app = SApplication::getSingletonPtr();
    // The defaults depend on m_vertical, so they are chosen here, after the base has finished its
    // initialisation. A name that is already set is kept.
    if (m_bkgndSkin.IsEmpty()) m_bkgndSkin = m_vertical ? u"_skin.sys.vert.prog.bkgnd" : u"_skin.sys.prog.bkgnd";
    if (m_posSkin.IsEmpty()) m_posSkin = m_vertical ? u"_skin.sys.vert.prog.bar" : u"_skin.sys.prog.bar";
    m_created = app && app->GetSkin(m_bkgndSkin, 100) && app->GetSkin(m_posSkin, 100);
    if (!m_created) {
        KLOG_ERROR("UI", u"progress bar without skins: %s, %s", m_bkgndSkin, m_posSkin);
        SetVisible(false, false);
    }
}

ISkinObj* SProgressEx::Skin(const SStringW& name) const {
    SApplication* app = SApplication::getSingletonPtr();
    ISkinObj* skin = app ? app->GetSkin(name, m_scale) : nullptr;
    // The pool can share one skin between scales, so the scale is set again at every lookup,
    // before the skin is drawn.
    if (skin) skin->SetScale(m_scale);
    return skin;
}

void SProgressEx::SetCaption(const SStringW& caption) {
    m_caption = caption;
    Invalidate();
}

SStringW SProgressEx::GetShownText() const {
    if (!m_showPercent || m_vertical) return SStringW();
    const int range = m_max - m_min;
    // Multiplying as long long avoids overflow with large ranges. For 0 to 200 a value of 50 gives
    // 5000 / 200 = 25; an empty range gives 0.
    const int percent = range > 0 ? static_cast<int>(static_cast<long long>(m_value - m_min) * 100 / range) : 0;
    return FormatW(u"%s  %d%%", m_caption, percent);
}

void SProgressEx::OnEraseBkgnd(SRenderTarget* rt) {
    if (ISkinObj* skin = Skin(m_bkgndSkin)) skin->Draw(rt, GetClientRect(), 0);
}

void SProgressEx::OnPaint(SRenderTarget* rt) {
    RECT rc = GetClientRect();
    const int range = m_max - m_min;
    if (m_value > m_min && range > 0) {
        // Capped at 1 so that the bar stays inside the client area. A value of 50 in 0 to 200 is
        // 0.25, which fills 60 pixels of a width of 240.
        const double part = std::min(1.0, double(m_value - m_min) / range);
        RECT done = rc;
        if (m_vertical) done.bottom = rc.top + static_cast<int>(RectHeight(rc) * part);
        else done.right = rc.left + static_cast<int>(RectWidth(rc) * part);
        if (ISkinObj* skin = Skin(m_posSkin); skin && !RectEmpty(done)) skin->Draw(rt, done, 0);
    }
    SStringW text = GetShownText();
    if (!text.IsEmpty())
        rt->DrawText(text, m_rcWindow, GetFont(), GetTextColor(), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

}  // namespace SOUI
