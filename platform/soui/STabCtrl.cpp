/*
 * Shows one page at a time out of several and draws the strip of tabs that picks it. Tab indexes
 * count only the STabPage children, so an index is not a child position. m_curSel ties the parts
 * together: during loading it is an unchecked number, OnInitFinished brings it into step with the
 * pages that exist, and SetCurSel, InsertItem and RemoveItem keep it matching the visible page
 * afterwards. Tab rectangles are not stored; painting and hit testing both compute them through
 * GetTabRect, so they agree.
 */
#include "platform/soui/STabCtrl.h"

#include <algorithm>

#include "base/StringHelper.h"
#include "platform/soui/SApplication.h"

namespace SOUI {

bool STabPage::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"title") {
        SetTitle(value);
        return true;
    }
    return SWindow::SetAttribute(name, value);
}

// The title is drawn by the tab control and not by the page, so it is the parent that gets
// repainted. Translation needs the host, which is reached through the parents, so a page that is
// not in a tree yet keeps its title untranslated.
void STabPage::SetTitle(const SStringW& title) {
    m_title = Translate(title);
    if (SWindow* parent = GetParent()) parent->Invalidate();
}

bool STabCtrl::SetAttribute(const SStringW& name, const SStringW& value) {
    bool ok = true;
    if (name == u"curSel") {
        int sel = 0;
        ok = ParseInt(value, sel);
        // Attributes are read before the child pages are created, so SetCurSel would reject every
        // index here. The number is kept as it is and OnInitFinished checks it.
        if (ok && IsLoading()) m_curSel = sel;
        else if (ok) SetCurSel(sel);
        return ok;
    }
    if (name == u"tabHeight") ok = ParseLength(value, m_tabHeight);
    else if (name == u"tabWidth") ok = ParseLength(value, m_tabWidth);
    else if (name == u"tabInterval") ok = ParseLength(value, m_tabInterval);
    else if (name == u"tabSkin") m_tabSkin = value;
    else if (name == u"tabAlign") {
        // A value other than "left" or "top" returns false but still leaves the tabs in a row,
        // since m_vertical has been cleared by then.
        m_vertical = value.CompareNoCase(u"left") == 0;
        ok = m_vertical || value.CompareNoCase(u"top") == 0;
    } else return SWindow::SetAttribute(name, value);
    if (ok && !IsLoading()) RequestRelayout();
    return ok;
}

int STabCtrl::GetItemCount() const {
    int n = 0;
    for (int i = 0; i < GetChildrenCount(); ++i) n += dynamic_cast<STabPage*>(GetChild(i)) != nullptr;
    return n;
}

// Counts pages only: with children page, button, page, index 1 is the third child. Gives null for
// an index out of range, which SetCurSel, InsertItem and RemoveItem rely on.
STabPage* STabCtrl::GetItem(int index) const {
    for (int i = 0, n = 0; i < GetChildrenCount(); ++i) {
        auto* page = dynamic_cast<STabPage*>(GetChild(i));
        if (page && n++ == index) return page;
    }
    return nullptr;
}

// Runs once the pages exist. A curSel past the end falls back to the first page, or to -1 when
// there are none: with 3 pages, curSel 5 becomes 0. A negative value stays and shows no page.
void STabCtrl::OnInitFinished(pugi::xml_node) {
    int count = GetItemCount();
    if (m_curSel >= count) m_curSel = count > 0 ? 0 : -1;
    for (int i = 0; i < count; ++i) GetItem(i)->SetVisible(i == m_curSel, false);
}

bool STabCtrl::SetCurSel(int index) {
    if (index < 0 || index >= GetItemCount()) return false;
    // Selecting the current page again succeeds without raising the event.
    if (index == m_curSel) return true;
    int old = m_curSel;
    if (STabPage* page = GetItem(old)) page->SetVisible(false);
    // The index changes before the new page is shown and before the event fires, so handlers that
    // call GetCurSel see the new selection.
    m_curSel = index;
    GetItem(index)->SetVisible(true);
    RequestRelayout();
    Invalidate();
    EventTabSelChanged e(this);
    e.uOldSel = old;
    e.uNewSel = index;
    FireEvent(e);
    return true;
}

bool STabCtrl::SetCurSel(const SStringW& pageName) {
    for (int i = 0; i < GetItemCount(); ++i)
        if (GetItem(i)->GetName() == pageName) return SetCurSel(i);
    return false;
}

STabPage* STabCtrl::InsertItem(const SStringW& xml, int index) {
    pugi::xml_document doc;
    std::string utf8 = StringHelper::CStringToUtf8(xml);
    // The XML is checked before the tree is touched, so a parse error or another root element
    // leaves the control unchanged.
    if (!doc.load_buffer(utf8.data(), utf8.size()) || std::string(doc.first_child().name()) != "page") return nullptr;
    int count = GetItemCount();
    if (index < 0 || index > count) index = count;
    // the child position of the page now at `index` (or the end)
    int position = GetChildrenCount();
    if (STabPage* at = GetItem(index))
        for (int i = 0; i < GetChildrenCount(); ++i)
            if (GetChild(i) == at) position = i;
    // The page joins the tree before it reads its XML, because its title is translated through the
    // host found by way of its parent.
    auto* page = static_cast<STabPage*>(InsertChildAt(std::make_unique<STabPage>(), position));
    page->InitFromXml(doc.first_child());
    // Keeps the same page selected: with page 1 current, inserting at 1 moves it to index 2, while
    // inserting at 2 changes nothing. Without a selection the new page becomes the current one.
    // Neither case raises EventTabSelChanged.
    if (m_curSel < 0) m_curSel = index;
    else if (index <= m_curSel && count > 0) ++m_curSel;
    page->SetVisible(index == m_curSel, false);
    RequestRelayout();
    Invalidate();
    return page;
}

bool STabCtrl::RemoveItem(int index) {
    STabPage* page = GetItem(index);
    if (!page) return false;
    DestroyChild(page);
    int count = GetItemCount();
    // Removing a page before the current one shifts the selection down with it. Removing the
    // current page selects the one that slides into its place, or the new last page: with 3 pages
    // and page 2 current, removing 2 leaves 1 selected. Removing the only page gives -1.
    if (index < m_curSel || m_curSel >= count) m_curSel = std::max(m_curSel - 1, count > 0 ? 0 : -1);
    if (STabPage* shown = GetItem(m_curSel)) shown->SetVisible(true);
    RequestRelayout();
    Invalidate();
    return true;
}

RECT STabCtrl::PageRect() const {
    RECT rc = GetClientRect();
    // The minimum keeps the rectangle from turning inside out when the control is smaller than its
    // strip of tabs.
    if (m_vertical) rc.left = std::min<LONG>(rc.right, rc.left + ToPixels(m_tabWidth));
    else rc.top = std::min<LONG>(rc.bottom, rc.top + TabHeight());
    return rc;
}

// The index must name an existing page, as a row of tabs may have to read its title. In a column
// with height 30 and interval 4 in pixels, tab 2 starts 68 pixels below the top.
RECT STabCtrl::GetTabRect(int index) const {
    RECT rc = GetClientRect();
    int interval = ToPixels(m_tabInterval);
    if (m_vertical) {
        int top = rc.top + index * (TabHeight() + interval);
        return MakeRect(rc.left, top, rc.left + ToPixels(m_tabWidth), top + TabHeight());
    }
    int x = rc.left;
    SFontDesc font = GetFont();
    // Tabs in a row can differ in width, so the position comes from adding up the tabs before this
    // one. A width of 0 measures the title and adds a scaled 24 for room around it.
    for (int i = 0; i < index + 1; ++i) {
        int w = ToPixels(m_tabWidth);
        if (w <= 0) w = MeasureText(GetItem(i)->GetTitle(), font).cx + ScaleValue(24, m_scale);
        if (i == index) return MakeRect(x, rc.top, x + w, rc.top + TabHeight());
        x += w + interval;
    }
    return RECT();
}

int STabCtrl::HitTestTab(POINT pt) const {
    for (int i = 0; i < GetItemCount(); ++i)
        if (PtInRect(GetTabRect(i), pt)) return i;
    return -1;
}

void STabCtrl::UpdateChildrenPosition() {
    RECT page = PageRect();
    // Hidden pages are placed too, so each already has its rectangle when it is selected.
    for (int i = 0; i < GetChildrenCount(); ++i) GetChild(i)->Move(page);
}

void STabCtrl::OnPaint(SRenderTarget* rt) {
    ISkinObj* skin = nullptr;
    if (SApplication* app = SApplication::getSingletonPtr(); app && !m_tabSkin.IsEmpty())
        skin = app->GetSkin(m_tabSkin, m_scale);
    if (skin) skin->SetScale(m_scale);
    SFontDesc font = GetFont();
    for (int i = 0; i < GetItemCount(); ++i) {
        RECT tab = GetTabRect(i);
        // Selected wins over hover, and the number doubles as the skin's state index: 0 normal, 1
        // hover, 2 selected.
        int state = i == m_curSel ? 2 : i == m_hotTab ? 1 : 0;
        if (skin) {
            skin->Draw(rt, tab, state);
        } else {
            rt->FillRect(tab, state == 2 ? RGBA(255, 255, 255) : state == 1 ? RGBA(0xEC, 0xF2, 0xFC) : RGBA(0xF2, 0xF2, 0xF2));
            if (state == 2) {
                int line = std::max(2, ScaleValue(2, m_scale));
                RECT mark = m_vertical ? MakeRect(tab.left, tab.top, tab.left + line, tab.bottom)
                                       : MakeRect(tab.left, tab.bottom - line, tab.right, tab.bottom);
                rt->FillRect(mark, RGBA(0x3C, 0x78, 0xD8));
            }
        }
        rt->DrawText(GetItem(i)->GetTitle(), tab, font, GetTextColor(), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
}

void STabCtrl::OnLButtonDown(UINT flags, POINT pt) {
    int tab = HitTestTab(pt);
    if (tab >= 0) SetCurSel(tab);
    SWindow::OnLButtonDown(flags, pt);
}

void STabCtrl::OnMouseMove(UINT, POINT pt) {
    int hot = HitTestTab(pt);
    // Repaints only when the pointer crosses from one tab to another or leaves the strip, not on
    // each move.
    if (hot == m_hotTab) return;
    m_hotTab = hot;
    Invalidate();
}

void STabCtrl::OnMouseLeave() {
    m_hotTab = -1;
    SWindow::OnMouseLeave();
}

}  // namespace SOUI
