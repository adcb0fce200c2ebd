#pragma once
// A list view ("listview") over an adapter: rows of equal height ("itemHeight" of its "template" child),
// each an item panel filled by the adapter from the template, made only for the rows in sight and
// reused as the list scrolls. A press selects a row (EventLVSelChanged); the list raises EventOfPanel
// (10006) for a row's click (10007), double click (10008) and right click (10009), and around every event
// of the windows inside a row.
#include <pugixml.hpp>
#include <vector>

#include "platform/soui/SScrollView.h"

namespace SOUI {

class ILvDataSetObserver {
public:
    virtual ~ILvDataSetObserver() = default;
    // The data changed: rows are filled again.
    virtual void onChanged() = 0;
    virtual void onInvalidated() = 0;
};

class ILvAdapter : public IObjRef {
public:
    virtual void registerDataSetObserver(ILvDataSetObserver* observer) = 0;
    virtual void unregisterDataSetObserver(ILvDataSetObserver* observer) = 0;
    virtual int getCount() = 0;
    // Fills `item` for row `position`; an item without children is new and is built from `xmlTemplate`
    // first (item->InitFromXml(xmlTemplate)).
    virtual void getView(int position, SWindow* item, pugi::xml_node xmlTemplate) = 0;
    virtual int getItemViewType(int position) {
        (void)position;
        return 0;
    }
    virtual int getViewTypeCount() { return 1; }
};

// An adapter's observer list and notifications.
class SAdapterBase : public TObjRefImpl<ILvAdapter> {
public:
    void registerDataSetObserver(ILvDataSetObserver* observer) override;
    void unregisterDataSetObserver(ILvDataSetObserver* observer) override;
    void notifyDataSetChanged();
    void notifyDataSetInvalidated();

private:
    std::vector<ILvDataSetObserver*> m_observers;
};

class SListView;

// One row of a list view.
class SItemPanel : public SWindow {
    SOUI_CLASS_NAME(SItemPanel, u"itempanel")

public:
    explicit SItemPanel(SListView* list = nullptr) : m_list(list) {}
    int GetItemIndex() const { return m_index; }
    void SetItemIndex(int index) { m_index = index; }
    SListView* GetListView() const { return m_list; }
    void OnEraseBkgnd(SRenderTarget* rt) override;
    // The host's mouse input inside the row (WM_LBUTTONDOWN ... WM_MOUSELEAVE).
    void OnPanelMouse(UINT msg, POINT pt);
    // The row's own events reach its subscribers, then the list's wrapped like those of its windows.
    bool FireEvent(EventArgs& evt) override;
    // A click on a row selects it (see OnPanelMouse); it is no command.
    void OnClick() override {}

protected:
    bool OnRelayEvent(EventArgs& evt) override;

private:
    SListView* m_list;
    int m_index = -1;
    int m_viewType = 0;
    friend class SListView;
};

class SListView : public SScrollView, public ILvDataSetObserver {
    SOUI_CLASS_NAME(SListView, u"listview")

public:
    ~SListView() override;
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    // Takes a reference; null empties the list.
    void SetAdapter(ILvAdapter* adapter);
    ILvAdapter* GetAdapter() const { return m_adapter; }
    int GetSel() const { return m_sel; }
    void SetSel(int index, bool notify = false);
    void EnsureVisible(int index);
    // The panel of a row in sight, or null.
    SItemPanel* GetItemPanel(int index) const;
    int GetItemHeight() const { return ToPixels(m_itemHeight); }
    pugi::xml_node GetTemplate() const { return m_template.first_child(); }

    void onChanged() override;
    void onInvalidated() override;
    void UpdateChildrenPosition() override;

    // For the rows.
    void DrawItemBkgnd(SRenderTarget* rt, const RECT& rc, int index, bool hover);
    void FirePanelEvent(SItemPanel* panel, EventArgs& evt);

protected:
    void OnInitFinished(pugi::xml_node node) override;
    SIZE MeasureView(int visibleWidth, int visibleHeight) override;
    void OnViewOriginChanged(POINT oldOrigin, POINT newOrigin) override;

private:
    void PlacePanels(bool refill);

    ILvAdapter* m_adapter = nullptr;
    pugi::xml_document m_template;
    SLength m_itemHeight{30, true};
    int m_sel = -1;
    SStringW m_itemSkin;
    SColor m_colorItem = kColorNone, m_colorItemHover = RGBA(0xEE, 0xF3, 0xFC), m_colorItemSel = RGBA(0xD6, 0xE4, 0xFA);
};

}  // namespace SOUI
