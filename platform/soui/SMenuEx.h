#pragma once
// The extended menu: a popup window built from a "menuRoot" element of menu items ("menuItem": "id",
// "check", "enable", "icon", the text as content, and any windows inside it) and separators ("sep").
// The root says how it looks: "itemHeight", "iconBarWidth", "textOffset", "minWidth", "maxWidth",
// "margin" (inside the frame), "ncskin" (the frame), "itemSkin" (the item under the pointer),
// "checkSkin", "iconSkin", "sepSkin", "colorText", "colorTextSel", "font", "trCtx".
//
// TrackPopupMenu shows it at a screen point and runs a nested message loop until an item is chosen, a
// press lands outside it, or Esc; Up, Down and Enter work the items.
#include <pugixml.hpp>

#include "platform/soui/SHostWnd.h"

namespace SOUI {

class SMenuEx {
public:
    SMenuEx();
    ~SMenuEx();
    SMenuEx(const SMenuEx&) = delete;
    SMenuEx& operator=(const SMenuEx&) = delete;

    // A resource "type:name" (type "smenu" when left out) holding a "menuRoot" element.
    bool LoadMenu(const SStringW& resource);
    // A copy of the element.
    bool LoadMenu(pugi::xml_node menuRoot);
    bool LoadMenuXml(const SStringW& xml);
    pugi::xml_node GetMenuRoot() const { return m_doc.child("menuRoot"); }

    // The chosen id with TPM_RETURNCMD (0 when none was chosen); without it a chosen id is posted to
    // the owner as WM_COMMAND and the result says whether one was. With TPM_RIGHTALIGN the point is the
    // menu's top right corner. `scale` in percent.
    UINT TrackPopupMenu(UINT flags, int x, int y, HWND owner, int scale = 100);
    // Closes the menu shown on this thread with `id` as the choice.
    static void EndMenu(UINT id = 0);
    // The window of the menu shown on this thread, or null.
    static SHostWnd* GetShownMenuWnd();

private:
    pugi::xml_document m_doc;
};

// One item of a menu (made by the menu). Its text shows a "&" mnemonic as the plain letter ("&&" as "&").
class SMenuExItem : public SWindow {
    SOUI_CLASS_NAME(SMenuExItem, u"menuItem")

public:
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void OnEraseBkgnd(SRenderTarget* rt) override;
    void OnPaint(SRenderTarget* rt) override;
    SIZE GetDesiredSize(int width, int height) override;
    void OnClick() override;
    bool DrawsState(DWORD) const override { return true; }

protected:
    void OnInitFinished(pugi::xml_node node) override;

private:
    int m_icon = -1;
};

class SMenuExSep : public SWindow {
    SOUI_CLASS_NAME(SMenuExSep, u"sep")

public:
    void OnPaint(SRenderTarget* rt) override;
};

}  // namespace SOUI
