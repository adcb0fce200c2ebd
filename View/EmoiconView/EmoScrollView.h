#pragma once
// The paging scroll panel of the native emoticon picker ("emoiconview"): its tab control child
// "TabContainer" holds one page per screenful of cells and stays in place; the vertical scroll range is
// one panel height per page, a scroll position shows the page it lies in, a drag of the bar ends on the
// start of a page, and a wheel step moves one page (never before the first or after the last).
#include "platform/soui/SScrollView.h"

namespace SOUI {

class STabCtrl;

class EmoScrollView : public SScrollView {
    SOUI_CLASS_NAME(EmoScrollView, u"emoiconview")

public:
    STabCtrl* GetContainer() const;
    // The scroll range follows the container's page count.
    void UpdatePages();
    int GetPageCount() const;
    int GetCurrentPage() const;
    // Shows the page (clamped) and moves the scroll position to its start.
    void ShowPage(int page);

    RECT GetChildrenLayoutRect() const override { return GetClientRect(); }
    bool OnMouseWheel(UINT flags, int delta, POINT pt) override;
    void OnLButtonUp(UINT flags, POINT pt) override;

protected:
    SIZE MeasureView(int visibleWidth, int visibleHeight) override;
    void OnViewOriginChanged(POINT oldOrigin, POINT newOrigin) override;

private:
    int PageHeight() const;
};

}  // namespace SOUI
