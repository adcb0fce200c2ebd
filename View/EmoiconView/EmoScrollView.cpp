/*
 * Keeps the scroll position and the selected tab page in step, in both directions. ShowPage sets
 * the two together, while OnViewOriginChanged works out the page from a position that was set
 * elsewhere. Both rest on one page being exactly PageHeight tall, which MeasureView provides for.
 */
#include "View/EmoiconView/EmoScrollView.h"

#include <algorithm>

#include "platform/soui/STabCtrl.h"

namespace SOUI {

STabCtrl* EmoScrollView::GetContainer() const { return FindChildByName2<STabCtrl>(u"TabContainer"); }

int EmoScrollView::GetPageCount() const {
    const STabCtrl* container = GetContainer();
    return container ? container->GetItemCount() : 0;
}

int EmoScrollView::GetCurrentPage() const {
    const STabCtrl* container = GetContainer();
    // A tab control with no selection may report a negative index, which counts as page 0 here.
    return container ? std::max(0, container->GetCurSel()) : 0;
}

// At least 1, because OnViewOriginChanged divides by it while the panel may still have no height.
int EmoScrollView::PageHeight() const { return std::max<int>(1, RectHeight(GetClientRect())); }

void EmoScrollView::UpdatePages() {
    RequestRelayout();
    UpdateChildrenPosition();
    Invalidate();
}

SIZE EmoScrollView::MeasureView(int visibleWidth, int visibleHeight) {
    // the bar takes no room from the cells: one visible height per page
    return SIZE{visibleWidth, visibleHeight * std::max(1, GetPageCount())};
}

void EmoScrollView::ShowPage(int page) {
    const int last = std::max(0, GetPageCount() - 1);
    page = std::clamp(page, 0, last);
    if (STabCtrl* container = GetContainer()) container->SetCurSel(page);
    // If this leads back into OnViewOriginChanged, page * height / height gives the same page
    // again, so the selection stays.
    SetViewOrigin(POINT{0, page * PageHeight()});
}

void EmoScrollView::OnViewOriginChanged(POINT, POINT origin) {
    STabCtrl* container = GetContainer();
    const int pages = GetPageCount();
    if (!container || pages == 0) return;
    // The division rounds down: with a height of 200, position 399 still lies in page 1 and 400
    // starts page 2.
    container->SetCurSel(std::clamp(static_cast<int>(origin.y) / PageHeight(), 0, pages - 1));
}

bool EmoScrollView::OnMouseWheel(UINT, int delta, POINT) {
    if (GetPageCount() == 0) return false;
    ShowPage(GetCurrentPage() + (delta > 0 ? -1 : 1));
    return true;
}

void EmoScrollView::OnLButtonUp(UINT flags, POINT pt) {
    SScrollView::OnLButtonUp(flags, pt);
    // a drag of the bar ends on the start of the page it shows
    if (GetPageCount() > 0) SetViewOrigin(POINT{0, GetCurrentPage() * PageHeight()});
}

}  // namespace SOUI
