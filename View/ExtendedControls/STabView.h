#pragma once
// A vertical list of pages ("tabview" with "tabpage" rows): one selected page (checked), close buttons,
// drag reordering and window dragging from the free area. The children from XML: "tabStyle" (what every
// page starts from), "closeBtnStyle" (an image button each closable page gets) and "tabs" (the pages).
// Attributes: "tabDesiredSize" (page height at scale 100, default 200), "enableDrag" (1),
// "tabAlign" ("horizontal", the default, or "vertical": the axis along which a drag starts and
// follows the pointer), and those of the scrolled view.
//
// Pages lie one under the other over the client width, page i at i x height from the top of the scrolled
// content. A page pressed is selected; dragged more than 10 pixels along the axis it follows the pointer
// and takes the slot under it, the pages between moving aside, half their remaining way each frame.
#include <pugixml.hpp>
#include <vector>

#include "View/ExtendedControls/ExtendedEvents.h"
#include "platform/soui/SScrollView.h"

namespace SOUI {

class STabView;

class STabViewPage : public SWindow {
    SOUI_CLASS_NAME(STabViewPage, u"tabpage")

public:
    // "allowClose" (default 1).
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    bool AllowClose() const { return m_allowClose != 0; }
    STabView* GetTabView() const;
    bool IsDragging() const { return m_dragging; }

    void OnLButtonDown(UINT flags, POINT pt) override;
    void OnMouseMove(UINT flags, POINT pt) override;
    void OnLButtonUp(UINT flags, POINT pt) override;

private:
    int m_allowClose = 1;
    POINT m_press;
    RECT m_pressRect;
    bool m_pressed = false;
    bool m_dragging = false;
};

class STabView : public SScrollView {
    SOUI_CLASS_NAME(STabView, u"tabview")

public:
    ~STabView() override;
    bool SetAttribute(const SStringW& name, const SStringW& value) override;

    // A new page at the top (index 0) from "tabStyle"; with a title, its text and tip. Raises
    // EventTabViewNew.
    STabViewPage* InsertPage(const SStringW& title = SStringW());
    // Destroys the page; when it was selected, the page now at its index (or the last) is selected.
    bool RemovePage(STabViewPage* page);
    // -1 selects none; an index not below the count does nothing and returns the count. A change raises
    // EventTabviewSelChanged; the page is scrolled into view in any case. Returns 0.
    int SetCurSel(int index);
    int GetCurSel() const;
    STabViewPage* GetPageByName(const SStringW& name) const;
    STabViewPage* GetPage(int index) const;
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    int GetPageIndex(const STabViewPage* page) const;
    // Scrolls page `index` into view when the selected page is not wholly shown.
    void EnsureVisible(int index);
    int GetPageHeight() const;
    // The vertical scroll bar's range (pages x height - 1), 0 when no bar shows.
    int GetScrollMax() const;
    bool IsVertical() const { return m_vertical; }
    bool DragEnabled() const { return m_enableDrag != 0; }
    // Where page `index` belongs (host coordinates).
    RECT SlotRect(int index) const;

    void UpdateChildrenPosition() override;
    void OnNextFrame() override;
    void OnLButtonDown(UINT flags, POINT pt) override;
    void OnMouseMove(UINT flags, POINT pt) override;
    void OnLButtonUp(UINT flags, POINT pt) override;
    void OnLButtonDbClick(UINT flags, POINT pt) override;

    // From the pages.
    void OnPagePressed(STabViewPage* page);
    void OnPageDragged(STabViewPage* page, POINT pt);
    void OnPageReleased(STabViewPage* page);

protected:
    void OnInitFinished(pugi::xml_node node) override;
    SIZE MeasureView(int visibleWidth, int visibleHeight) override;
    void OnViewOriginChanged(POINT oldOrigin, POINT newOrigin) override;

private:
    // A page made and initialised from "tabStyle" and then `own`, with its subscriptions and close button.
    STabViewPage* MakePage(pugi::xml_node own, int index);
    void PlacePages(bool animate);
    void Animate(bool on);

    pugi::xml_document m_templates;
    pugi::xml_node m_tabStyle, m_closeStyle;
    std::vector<STabViewPage*> m_pages;
    STabViewPage* m_selected = nullptr;
    STabViewPage* m_dragged = nullptr;
    int m_desiredSize = 200;
    int m_enableDrag = 1;
    bool m_vertical = false;
    bool m_animating = false;
    bool m_pendingDrag = false;  // a press on a maximised host: the move starts with the pointer
    bool m_movingHost = false;   // moving the host ourselves (no window manager to do it)
    POINT m_grab;
};

}  // namespace SOUI
