/*
 * Shows an adapter's rows as child panels, keeping panels only for the rows in sight. Scrolling,
 * relayout and data notifications all end in PlacePanels, which works out the visible range from
 * the view origin, takes off panels outside it, reuses them by view type and has the adapter fill
 * new ones. Input and events inside a row go from its panel to FirePanelEvent, which raises them
 * on the list wrapped in EventOfPanel. An adapter is observed from SetAdapter until it is replaced
 * or the list is destroyed.
 */
#include "platform/soui/SListView.h"

#include <algorithm>

#include "base/StringHelper.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {

// --- adapter

void SAdapterBase::registerDataSetObserver(ILvDataSetObserver* observer) {
    // Null is ignored, and so is a second registration, which would otherwise notify the observer
    // twice.
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void SAdapterBase::unregisterDataSetObserver(ILvDataSetObserver* observer) {
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void SAdapterBase::notifyDataSetChanged() {
    // The loop walks a copy because an observer may register or unregister while it is called,
    // which would invalidate iterators of m_observers.
    std::vector<ILvDataSetObserver*> observers = m_observers;
    for (auto* o : observers) o->onChanged();
}

void SAdapterBase::notifyDataSetInvalidated() {
    std::vector<ILvDataSetObserver*> observers = m_observers;
    for (auto* o : observers) o->onInvalidated();
}

// --- rows

void SItemPanel::OnEraseBkgnd(SRenderTarget* rt) {
    bool hover = false;
    // The hovered window may be a child of the row, so its parents are climbed until the row or
    // the top is met.
    if (SHostWnd* host = GetContainer())
        for (SWindow* w = host->GetHover(); w && !hover; w = w->GetParent()) hover = w == this;
    if (m_list) m_list->DrawItemBkgnd(rt, m_rcWindow, m_index, hover);
    SWindow::OnEraseBkgnd(rt);
}

void SItemPanel::OnPanelMouse(UINT msg, POINT) {
    // A press selects the row on button down and notifies; the click events are raised on button
    // up straight through the list, so the row's own subscribers don't get them. Hover and leave
    // only repaint, since the background depends on the hover state.
    if (!m_list) return;
    switch (msg) {
        case WM_LBUTTONDOWN: m_list->SetSel(m_index, true); break;
        case WM_LBUTTONUP: {
            EventItemPanelClick e(this);
            m_list->FirePanelEvent(this, e);
            break;
        }
        case WM_LBUTTONDBLCLK: {
            EventItemPanelDbclick e(this);
            m_list->FirePanelEvent(this, e);
            break;
        }
        case WM_RBUTTONUP: {
            EventItemPanelRclick e(this);
            m_list->FirePanelEvent(this, e);
            break;
        }
        case WM_MOUSEHOVER:
        case WM_MOUSELEAVE: Invalidate(); break;
        default: break;
    }
}

namespace {
// The rows' own bookkeeping stays inside them.
bool Internal(int id) {
    return id == EVT_INIT || id == EVT_STATECHANGED || id == EVT_VISIBLECHANGED || id == EVT_SIZE;
}
}  // namespace

bool SItemPanel::OnRelayEvent(EventArgs& evt) {
    if (!m_list) return false;
    // Internal events are answered with true as well, though the list hears nothing of them.
    if (!Internal(evt.GetID())) m_list->FirePanelEvent(this, evt);
    return true;
}

bool SItemPanel::FireEvent(EventArgs& evt) {
    if (!m_list) return SWindow::FireEvent(evt);
    // The event goes to the list through FirePanelEvent below, so bubbling is switched off before
    // the row's own subscribers see it. The result is theirs alone; the list's answer is not part
    // of it.
    evt.bubbleUp = false;
    bool handled = SWindow::FireEvent(evt);
    if (!Internal(evt.GetID())) m_list->FirePanelEvent(this, evt);
    return handled;
}

// --- list

SListView::~SListView() {
    if (m_adapter) {
        m_adapter->unregisterDataSetObserver(this);
        m_adapter->Release();
    }
}

bool SListView::SetAttribute(const SStringW& name, const SStringW& value) {
    bool ok = true;
    if (name == u"itemSkin") m_itemSkin = value;
    else if (name == u"colorItemBkgnd") ok = ParseColor(value, m_colorItem);
    else if (name == u"colorItemHoverBkgnd") ok = ParseColor(value, m_colorItemHover);
    else if (name == u"colorItemSelBkgnd") ok = ParseColor(value, m_colorItemSel);
    else return SScrollView::SetAttribute(name, value);
    if (ok && !IsLoading()) Invalidate();
    return ok;
}

void SListView::OnInitFinished(pugi::xml_node node) {
    pugi::xml_node tpl = node.child("template");
    if (!tpl) return;
    // The template is copied because a pugi node is only a handle into the layout's document,
    // while rows are built from it later. The reset keeps the new copy as the first child, which
    // GetTemplate returns.
    m_template.reset();
    m_template.append_copy(tpl);
    SLength h;
    // A missing or unreadable height leaves m_itemHeight at its earlier value.
    if (pugi::xml_attribute a = tpl.attribute("itemHeight"); a && ParseLength(StringHelper::Utf8ToCString(a.value()), h))
        m_itemHeight = h;
}

void SListView::SetAdapter(ILvAdapter* adapter) {
    // The new reference is taken before the old one is released, so setting the same adapter again
    // can't destroy it in between.
    if (adapter) adapter->AddRef();
    if (m_adapter) {
        m_adapter->unregisterDataSetObserver(this);
        m_adapter->Release();
    }
    m_adapter = adapter;
    if (m_adapter) m_adapter->registerDataSetObserver(this);
    DestroyAllChildren();
    m_sel = -1;
    SetViewOrigin(POINT());
    RequestRelayout();
    Invalidate();
}

SIZE SListView::MeasureView(int visibleWidth, int) {
    SIZE s;
    s.cx = visibleWidth;
    // The full height counts rows that have no panel: 1000 rows of 30 pixels make 30000.
    s.cy = m_adapter ? m_adapter->getCount() * GetItemHeight() : 0;
    return s;
}

void SListView::UpdateChildrenPosition() {
    UpdateBars();
    PlacePanels(false);
}

void SListView::OnViewOriginChanged(POINT, POINT) { PlacePanels(false); }

void SListView::onChanged() {
    // The selection is a position, not an item: rows inserted above it leave the index as it was.
    // An index past the end is cleared without an event.
    if (m_adapter && m_sel >= m_adapter->getCount()) m_sel = -1;
    UpdateBars();
    PlacePanels(true);
    Invalidate();
}

void SListView::onInvalidated() {
    // Dropping the panels first makes the adapter build each visible row anew instead of refilling
    // existing children.
    DestroyAllChildren();
    onChanged();
}

void SListView::PlacePanels(bool refill) {
    int count = m_adapter ? m_adapter->getCount() : 0;
    // At least 1, because the height is a divisor below.
    int h = std::max(1, GetItemHeight());
    RECT client = GetClientRect();
    POINT origin = GetViewOrigin();
    int first = count > 0 ? origin.y / h : 0;
    // With rows of 30 pixels, an origin of 45 and a client height of 100, first is 45 / 30 = 1 and
    // last is 144 / 30 = 4. An empty list gets last = -1, so the checks below fail before they
    // reach a null adapter.
    int last = count > 0 ? std::min(count - 1, (origin.y + RectHeight(client) - 1) / h) : -1;
    // rows out of sight (or of another type now) are taken off and reused
    std::vector<std::unique_ptr<SWindow>> spare;
    // Backwards, because removing a child shifts the ones after it.
    for (int i = GetChildrenCount() - 1; i >= 0; --i) {
        auto* panel = dynamic_cast<SItemPanel*>(GetChild(i));
        if (!panel) continue;
        bool keep = panel->m_index >= first && panel->m_index <= last &&
                    panel->m_viewType == m_adapter->getItemViewType(panel->m_index);
        if (!keep) spare.push_back(RemoveChild(panel));
    }
    pugi::xml_node tpl = GetTemplate();
    for (int index = first; index <= last; ++index) {
        SItemPanel* panel = GetItemPanel(index);
        bool fill = refill;
        if (!panel) {
            int type = m_adapter->getItemViewType(index);
            std::unique_ptr<SWindow> reused;
            for (auto it = spare.begin(); it != spare.end(); ++it) {
                // Only a panel of the same view type is reused, as its children were built for
                // that type. Spares left over are destroyed when the method returns.
                if (static_cast<SItemPanel*>(it->get())->m_viewType == type) {
                    reused = std::move(*it);
                    spare.erase(it);
                    break;
                }
            }
            if (!reused) reused = std::make_unique<SItemPanel>(this);
            panel = static_cast<SItemPanel*>(InsertChild(std::move(reused)));
            panel->m_index = index;
            panel->m_viewType = type;
            fill = true;
        }
        // Row 4 of 30 pixels at origin 45 starts 120 - 45 = 75 pixels below the client's top. Rows
        // that stay are moved too, which is how scrolling works without a refill.
        RECT rc = MakeRect(client.left, client.top + index * h - origin.y, client.right,
                           client.top + (index + 1) * h - origin.y);
        if (fill) {
            m_adapter->getView(index, panel, tpl);
            panel->Invalidate();
        }
        panel->Move(rc);
    }
}

SItemPanel* SListView::GetItemPanel(int index) const {
    for (int i = 0; i < GetChildrenCount(); ++i) {
        auto* panel = dynamic_cast<SItemPanel*>(GetChild(i));
        if (panel && panel->m_index == index) return panel;
    }
    return nullptr;
}

void SListView::SetSel(int index, bool notify) {
    if (index == m_sel) return;
    int old = m_sel;
    m_sel = index;
    // Either row may be out of sight and have no panel; it then takes its look from m_sel when it
    // is next painted.
    if (SItemPanel* p = GetItemPanel(old)) p->Invalidate();
    if (SItemPanel* p = GetItemPanel(index)) p->Invalidate();
    if (!notify) return;
    // m_sel is already the new index here, so a handler that calls GetSel sees the new selection.
    EventLVSelChanged e(this);
    e.iOldSel = old;
    e.iNewSel = index;
    FireEvent(e);
}

void SListView::EnsureVisible(int index) {
    if (!m_adapter || index < 0 || index >= m_adapter->getCount()) return;
    int h = GetItemHeight();
    int visible = RectHeight(GetClientRect());
    POINT o = GetViewOrigin();
    // Scrolls by the least needed: with rows of 30 and 100 pixels visible at origin 0, row 5 ends
    // at 180, so the origin becomes 80. A row fully in sight leaves it unchanged.
    if (index * h < o.y) o.y = index * h;
    else if ((index + 1) * h > o.y + visible) o.y = (index + 1) * h - visible;
    SetViewOrigin(o);
}

void SListView::DrawItemBkgnd(SRenderTarget* rt, const RECT& rc, int index, bool hover) {
    // Selection wins over hover. The same number picks the skin's state or, without a usable skin,
    // the fill colour.
    int state = index == m_sel ? 2 : hover ? 1 : 0;
    if (SApplication* app = SApplication::getSingletonPtr(); app && !m_itemSkin.IsEmpty()) {
        if (ISkinObj* skin = app->GetSkin(m_itemSkin, m_scale)) {
            skin->SetScale(m_scale);
            skin->Draw(rt, rc, state);
            return;
        }
    }
    rt->FillRect(rc, state == 2 ? m_colorItemSel : state == 1 ? m_colorItemHover : m_colorItem);
}

void SListView::FirePanelEvent(SItemPanel* panel, EventArgs& evt) {
    // The inner event is passed by address and belongs to the caller, so a handler may use it only
    // during the call.
    EventOfPanel e(this, panel, &evt);
    FireEvent(e);
}

}  // namespace SOUI
