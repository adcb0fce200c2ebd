#pragma once
// A tab control ("tabctrl") with its pages ("page", each with a "title"): a row of tabs ("tabAlign" top,
// or a column with "left"), "tabHeight", "tabWidth" (0: each tab as wide as its title), "tabSkin"
// (normal, hover, selected), "curSel". A click on a tab shows its page and raises EventTabSelChanged.
#include "platform/soui/SWindow.h"

namespace SOUI {

class STabPage : public SWindow {
    SOUI_CLASS_NAME(STabPage, u"page")

public:
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    SStringW GetTitle() const { return m_title; }
    void SetTitle(const SStringW& title);

private:
    SStringW m_title;
};

class STabCtrl : public SWindow {
    SOUI_CLASS_NAME(STabCtrl, u"tabctrl")

public:
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    int GetItemCount() const;
    STabPage* GetItem(int index) const;
    int GetCurSel() const { return m_curSel; }
    // False for an index out of range; raises EventTabSelChanged when the page changes.
    bool SetCurSel(int index);
    bool SetCurSel(const SStringW& pageName);
    // Adds a page from its XML ("<page title=...>...</page>") at `index` (-1: at the end).
    STabPage* InsertItem(const SStringW& xml, int index = -1);
    bool RemoveItem(int index);
    // The tab under a point (host coordinates), or -1.
    int HitTestTab(POINT pt) const;
    RECT GetTabRect(int index) const;

    void UpdateChildrenPosition() override;
    void OnPaint(SRenderTarget* rt) override;
    void OnLButtonDown(UINT flags, POINT pt) override;
    void OnMouseMove(UINT flags, POINT pt) override;
    void OnMouseLeave() override;

protected:
    void OnInitFinished(pugi::xml_node node) override;

private:
    RECT PageRect() const;
    int TabHeight() const { return ToPixels(m_tabHeight); }

    int m_curSel = 0;
    int m_hotTab = -1;
    bool m_vertical = false;
    SLength m_tabHeight{30, true}, m_tabWidth{0, true}, m_tabInterval{0, true};
    SStringW m_tabSkin;
};

}  // namespace SOUI
