/*
 * Keeps a column of tab pages, each in a slot of equal height, with selection, reordering by drag,
 * and scrolling. The order of m_pages decides the slots, while the child list decides only the
 * drawing order. A page reports press, drag and release to the view, which reorders m_pages and
 * lets the other pages glide to their slots on the host's frame ticks. Outside a drag, pages are
 * placed at once. Presses on the free area move the host window.
 */
#include "View/ExtendedControls/STabView.h"

#include <algorithm>
#include <cstdlib>

#include "platform/soui/NativeWindow.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {
namespace {

// A drag starts once the pointer has moved this far along the axis.
constexpr int kDragThreshold = 10;

// One step of a coordinate toward its target: all of what is left under 2 pixels, else half of it.
LONG StepToward(LONG from, LONG to) {
    // Halving with a jump at the end always finishes: from 0 to 100 the steps are 50, 75, 87, 93,
    // 96, 98, 99, 100. Without the jump, a distance of 1 would halve to 0 and the page would never
    // arrive.
    LONG left = to - from;
    return std::abs(left) < 2 ? to : from + left / 2;
}

}  // namespace

// --- pages

bool STabViewPage::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name.CompareNoCase(u"allowClose") == 0) return ParseInt(value, m_allowClose);
    return SWindow::SetAttribute(name, value);
}

STabView* STabViewPage::GetTabView() const { return dynamic_cast<STabView*>(GetParent()); }

void STabViewPage::OnLButtonDown(UINT flags, POINT pt) {
    // Selecting the page raises events, and a handler may destroy it; the handle shows whether it
    // still exists before any member is used.
    SWND self = GetSwnd();
    SWindow::OnLButtonDown(flags, pt);  // pushed down: the view selects the page
    STabView* view = FromSwnd(self) ? GetTabView() : nullptr;
    if (!view || !view->DragEnabled()) return;
    view->OnPagePressed(this);
    m_press = pt;
    // Read only now, because selecting the page may have scrolled the view and moved it.
    m_pressRect = GetWindowRect();
    m_pressed = true;
}

void STabViewPage::OnMouseMove(UINT flags, POINT pt) {
    STabView* view = GetTabView();
    if (!m_pressed || !(flags & MK_LBUTTON) || !view) return;
    const bool vertical = view->IsVertical();
    const int delta = vertical ? pt.y - m_press.y : pt.x - m_press.x;
    // A move of 10 pixels is still a click and 11 starts the drag. After that the threshold no
    // longer applies, so the page can be brought back to where it began.
    if (!m_dragging && std::abs(delta) <= kDragThreshold) return;
    m_dragging = true;
    // Each move starts from the rectangle at the press, so the page follows the pointer without
    // accumulating errors.
    RECT rc = m_pressRect;
    if (vertical) rc.top += delta, rc.bottom += delta;
    else rc.left += delta, rc.right += delta;
    Move(rc);
    view->OnPageDragged(this, pt);
}

void STabViewPage::OnLButtonUp(UINT flags, POINT pt) {
    // Copied first, since the flags are reset before the calls below, which may run handlers.
    const bool dragged = m_dragging;
    m_pressed = m_dragging = false;
    SWND self = GetSwnd();
    if (dragged) ModifyState(0, WndState_PushDown);  // a drag is no click
    else SWindow::OnLButtonUp(flags, pt);
    if (!FromSwnd(self)) return;
    if (STabView* view = GetTabView(); view && dragged) view->OnPageReleased(this);
}

// --- the view

STabView::~STabView() { Animate(false); }

bool STabView::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name.CompareNoCase(u"tabDesiredSize") == 0) return ParseInt(value, m_desiredSize);
    if (name.CompareNoCase(u"enableDrag") == 0) return ParseInt(value, m_enableDrag);
    if (name.CompareNoCase(u"tabAlign") == 0) {
        if (value == u"horizontal") m_vertical = false;
        else if (value == u"vertical") m_vertical = true;
        else return false;
        return true;
    }
    return SScrollView::SetAttribute(name, value);
}

void STabView::OnInitFinished(pugi::xml_node node) {
    // The styles are copied into the view's own document because InsertPage needs them later, when
    // the source XML may no longer exist.
    if (pugi::xml_node style = node.child("tabStyle")) m_tabStyle = m_templates.append_copy(style);
    if (pugi::xml_node style = node.child("closeBtnStyle")) m_closeStyle = m_templates.append_copy(style);
    for (pugi::xml_node page : node.child("tabs").children())
        if (std::string(page.name()) == "tabpage") MakePage(page, GetPageCount());
    PlacePages(false);
}

STabViewPage* STabView::MakePage(pugi::xml_node own, int index) {
    auto made = std::make_unique<STabViewPage>();
    STabViewPage* page = made.get();
    // The child list owns the page; m_pages and the local pointer only refer to it.
    InsertChild(std::move(made));
    m_pages.insert(m_pages.begin() + std::clamp(index, 0, GetPageCount()), page);
    // The shared style comes first so that the page's own attributes can override it.
    if (m_tabStyle) page->InitFromXml(m_tabStyle);
    if (own) page->InitFromXml(own);
    page->SubscribeEvent(EVT_STATECHANGED, [this, page](EventArgs* e) {
        auto* change = static_cast<EventSwndStateChanged*>(e);
        // Only the change into the pushed state selects. Other state changes while the page is
        // held down would otherwise select it again.
        if ((change->dwNewState & WndState_PushDown) && !(change->dwOldState & WndState_PushDown))
            SetCurSel(GetPageIndex(page));
        return false;
    });
    SApplication* app = SApplication::getSingletonPtr();
    // Tested after both InitFromXml calls, because either may set "allowClose".
    if (m_closeStyle && page->AllowClose() && app) {
        if (auto button = app->CreateWindowByName(u"imgbtn")) {
            SWindow* close = page->InsertChild(std::move(button));
            close->InitFromXml(m_closeStyle);
            close->SubscribeEvent(EVT_CMD, [this, page](EventArgs*) {
                // The button only announces the wish to close; the page stays until RemovePage is
                // called. The index is looked up at the click because pages may have moved since.
                EventTabViewClose e(this);
                e.pCloseTab = page;
                e.iCloseTab = GetPageIndex(page);
                FireEvent(e);
                return true;
            });
        }
    }
    return page;
}

STabViewPage* STabView::InsertPage(const SStringW& title) {
    // A new page goes to the front. The selection is held as a pointer, so a selected page at
    // index 2 is now at 3 and no selection event is raised.
    STabViewPage* page = MakePage(pugi::xml_node(), 0);
    if (!title.IsEmpty()) {
        page->SetWindowText(title);
        page->SetAttribute(u"tip", title);
    }
    PlacePages(false);
    EventTabViewNew e(this);
    e.pNewTab = page;
    e.iNewTab = 0;
    FireEvent(e);
    return page;
}

bool STabView::RemovePage(STabViewPage* page) {
    auto it = std::find(m_pages.begin(), m_pages.end(), page);
    if (it == m_pages.end()) return false;
    const int index = static_cast<int>(it - m_pages.begin());
    const bool wasSelected = page == m_selected;
    // All references to the page are dropped before DestroyChild, so nothing that runs during or
    // after it finds a dead pointer.
    m_pages.erase(it);
    if (wasSelected) m_selected = nullptr;
    if (page == m_dragged) m_dragged = nullptr;
    DestroyChild(page);
    PlacePages(false);
    // The page that moved into the gap is selected, or the new last one: of five pages, removing
    // index 2 selects index 2 again and removing index 4 selects index 3. The event reports -1 as
    // the old selection, since it is already cleared.
    if (wasSelected && !m_pages.empty()) SetCurSel(std::min(index, GetPageCount() - 1));
    return true;
}

int STabView::GetPageIndex(const STabViewPage* page) const {
    auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

STabViewPage* STabView::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

int STabView::GetCurSel() const { return GetPageIndex(m_selected); }

int STabView::SetCurSel(int index) {
    // An index past the end changes nothing and returns the page count; otherwise the result is 0.
    // A negative index clears the selection, because GetPage gives null for it.
    if (index >= GetPageCount()) return GetPageCount();
    const int old = GetCurSel();
    if (index != old) {
        if (m_selected) m_selected->ModifyState(0, WndState_Check);
        m_selected = GetPage(index);
        if (m_selected) m_selected->ModifyState(WndState_Check, 0);
        EventTabviewSelChanged e(this);
        e.iOldSel = old;
        e.iNewSel = index;
        // Raised after both pages have their new state, so a handler already sees the new
        // selection.
        FireEvent(e);
    }
    // Runs even when the selection did not change, which brings a page that was scrolled away back
    // into view.
    EnsureVisible(index);
    return 0;
}

STabViewPage* STabView::GetPageByName(const SStringW& name) const {
    for (STabViewPage* page : m_pages)
        if (page->GetName() == name) return page;
    return nullptr;
}

// A desired size of 40 at scale 150 gives 60 pixels.
int STabView::GetPageHeight() const { return m_scale * m_desiredSize / 100; }

int STabView::GetScrollMax() const { return HasBar(true) ? GetPageCount() * GetPageHeight() - 1 : 0; }

void STabView::EnsureVisible(int index) {
    if (index < 0 || index >= GetPageCount() || !m_selected) return;
    RECT client = GetClientRect(), page = m_selected->GetWindowRect();
    if (page.top >= client.top && page.bottom <= client.bottom) return;
    POINT origin = GetViewOrigin();
    // Puts the page's slot at the top of the view, whichever side it was hidden on.
    origin.y = index * GetPageHeight();
    SetViewOrigin(origin);
}

SIZE STabView::MeasureView(int visibleWidth, int) {
    SIZE s;
    s.cx = visibleWidth;
    s.cy = GetPageCount() * GetPageHeight();
    return s;
}

RECT STabView::SlotRect(int index) const {
    RECT content = GetChildrenLayoutRect();
    const int h = GetPageHeight();
    // With the content's top at 10 and a height of 40, index 2 covers 90 to 130. The top comes
    // from the layout rectangle, the right edge from the client area.
    return MakeRect(content.left, content.top + index * h, GetClientRect().right, content.top + (index + 1) * h);
}

void STabView::UpdateChildrenPosition() { PlacePages(false); }

void STabView::OnViewOriginChanged(POINT, POINT) { PlacePages(false); }

// Pages go to their slots at once, or (animate) over the next frames; a page being dragged stays where
// the pointer has it.
void STabView::PlacePages(bool animate) {
    // The animated calls come from dragging, which changes the order of the pages but not their
    // number, so the bars need no update then.
    if (!animate) UpdateBars();
    bool away = false;
    for (int i = 0; i < GetPageCount(); ++i) {
        STabViewPage* page = m_pages[static_cast<std::size_t>(i)];
        if (page == m_dragged) continue;
        RECT slot = SlotRect(i);
        if (!animate) page->Move(slot);
        else away = away || !RectsEqual(page->GetWindowRect(), slot);
    }
    // Placing at once also stops a running animation, which has nothing left to do.
    Animate(animate && away);
}

void STabView::Animate(bool on) {
    if (on == m_animating) return;
    SHostWnd* host = GetContainer();
    // Without a host the flag stays off, so a later call can still start the animation.
    if (on && !host) return;
    m_animating = on;
    if (!host) return;
    if (on) host->RegisterTimelineHandler(this);
    else host->UnregisterTimelineHandler(this);
}

void STabView::OnNextFrame() {
    bool away = false;
    for (int i = 0; i < GetPageCount(); ++i) {
        STabViewPage* page = m_pages[static_cast<std::size_t>(i)];
        if (page == m_dragged) continue;
        RECT cur = page->GetWindowRect(), dest = SlotRect(i);
        if (RectsEqual(cur, dest)) continue;
        RECT next = MakeRect(StepToward(cur.left, dest.left), StepToward(cur.top, dest.top),
                             StepToward(cur.right, dest.right), StepToward(cur.bottom, dest.bottom));
        page->Move(next);
        away = away || !RectsEqual(next, dest);
    }
    // The ticks go on during a drag even when the other pages have arrived, since the next move
    // may send them elsewhere.
    if (!away && !m_dragged) Animate(false);
}

void STabView::OnPagePressed(STabViewPage* page) {
    // drawn over the others while it moves: last among the children, keeping the pointer's capture
    SHostWnd* host = GetContainer();
    // Noted before the page is taken out of the child list, and given back once it is in again.
    // m_pages is untouched, so its index stays the same.
    const bool captured = host && host->GetCapture() == page;
    if (GetWindow(GSW_LASTCHILD) != page) {
        if (auto moved = RemoveChild(page)) InsertChild(std::move(moved));
    }
    if (captured) host->SetCapture(page);
}

void STabView::OnPageDragged(STabViewPage* page, POINT pt) {
    m_dragged = page;
    const RECT content = GetChildrenLayoutRect();
    // At least 1, so that a page height of 0 does not divide by zero.
    const int h = std::max(1, GetPageHeight());
    // With the content's top at 0 and a height of 40, a pointer at 95 is in slot 2. At 500 it
    // would be slot 12, which the clamp turns into the last page.
    const int slot = std::clamp(static_cast<int>((pt.y - content.top) / h), 0, GetPageCount() - 1);
    const int at = GetPageIndex(page);
    if (at >= 0 && slot != at) {
        // Taking the page out and putting it back shifts those in between by one: A B C D with A
        // dragged to slot 2 becomes B C A D.
        m_pages.erase(m_pages.begin() + at);
        m_pages.insert(m_pages.begin() + slot, page);
    }
    PlacePages(true);
    // PlacePages turns the ticks off when every other page is in place; this keeps them on for the
    // length of the drag.
    Animate(true);
}

void STabView::OnPageReleased(STabViewPage* page) {
    // Cleared first, so that PlacePages no longer skips this page and it glides into its slot.
    if (m_dragged == page) m_dragged = nullptr;
    PlacePages(true);
}

// --- the free area: moves the host window

void STabView::OnLButtonDown(UINT flags, POINT pt) {
    if ((HasBar(true) && PtInRect(BarRect(true), pt)) || (HasBar(false) && PtInRect(BarRect(false), pt))) {
        SScrollView::OnLButtonDown(flags, pt);
        return;
    }
    if (IsFocusable()) SetFocus();
    SHostWnd* host = GetContainer();
    if (!host || !host->GetNative()) return;
    if (host->GetNative()->IsMaximized()) {
        // The move of a maximised window waits for the first mouse move with the button held, so a
        // plain click leaves it as it is.
        m_pendingDrag = true;
        return;
    }
    // If the host cannot start the move itself, OnMouseMove moves the window from here on.
    m_movingHost = !host->BeginDragMove();
    m_grab = pt;
}

void STabView::OnMouseMove(UINT flags, POINT pt) {
    SHostWnd* host = GetContainer();
    if (m_pendingDrag && (flags & MK_LBUTTON) && host) {
        m_pendingDrag = false;
        m_movingHost = !host->BeginDragMove();
        m_grab = pt;
        return;
    }
    if (m_movingHost && (flags & MK_LBUTTON) && host) {
        RECT rc = host->GetWindowRect();
        // m_grab is not updated on purpose: pt is relative to the window, so once the window has
        // followed, the pointer is back at m_grab. Grabbed at x 50 and now at 58, the window moves
        // by 8 and the pointer reads 50 again.
        int dx = pt.x - m_grab.x, dy = pt.y - m_grab.y;
        if (dx || dy) host->MoveWindow(rc.left + dx, rc.top + dy, RectWidth(rc), RectHeight(rc));
        return;
    }
    SScrollView::OnMouseMove(flags, pt);
}

void STabView::OnLButtonUp(UINT flags, POINT pt) {
    m_pendingDrag = false;
    m_movingHost = false;
    SScrollView::OnLButtonUp(flags, pt);
}

void STabView::OnLButtonDbClick(UINT, POINT) {
    if (SHostWnd* host = GetContainer()) host->ToggleMaximize();
}

}  // namespace SOUI
