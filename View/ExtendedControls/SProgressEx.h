#pragma once
// A progress bar with a caption before its percentage ("progressex"): the ground skin ("bkgndSkin")
// over the client area, the bar skin ("posSkin") over the part done (from the left, or from the top when
// "vertical"), and with "showPercent" on a lying bar the text "<caption>  <n>%" centred. Without skins
// of its own it takes the library's built-in ones; without those it is not made (it stays hidden).
#include "platform/soui/Controls.h"

namespace SOUI {

class SProgressEx : public SProgress {
    SOUI_CLASS_NAME(SProgressEx, u"progressex")

public:
    void SetCaption(const SStringW& caption);
    SStringW GetCaption() const { return m_caption; }
    // The text shown over the bar, empty when none is.
    SStringW GetShownText() const;
    // False when the bar could not be made (no skins).
    bool IsCreated() const { return m_created; }

    void OnEraseBkgnd(SRenderTarget* rt) override;
    void OnPaint(SRenderTarget* rt) override;

protected:
    void OnInitFinished(pugi::xml_node node) override;

private:
    ISkinObj* Skin(const SStringW& name) const;
    SStringW m_caption;
    bool m_created = true;
};

}  // namespace SOUI
