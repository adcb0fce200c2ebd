#pragma once
// Popup menus built from a template of the UI resources (for example "MenuTemplate" of type "smenu",
// whose "menuRoot" says how the menu looks) and items added by the program. One built menu is shown at
// a time in the process: a request while one is open returns -1 without showing anything.
// User-interface thread only.
#include <pugixml.hpp>
#include <vector>

#include "platform/soui/SouiBase.h"
#include "platform/win32/Win32Types.h"

namespace SOUI {

class SMenuExBuilder {
public:
    SMenuExBuilder(const SStringW& templateName, const SStringW& resourceType);

    // Appends an item ("menuItem" with the text, "id", "enable", "check", "font" "size:14dp" and
    // "colorTextDisable" "#c0c0c0"); an empty node when the template has no "menuRoot".
    pugi::xml_node AddItem(const SStringW& text, int id, bool enable, bool check);
    const std::vector<pugi::xml_node>& Items() const { return m_items; }
    pugi::xml_node GetMenuRoot() const { return m_root; }

    // Shows the menu at (x, y) on the screen for `owner` at `scale` percent and waits for the choice:
    // the chosen item's id, 0 when none was chosen, -1 when a built menu is open already.
    int TrackPopupMenu(int x, int y, HWND owner, int scale);
    // Whether a built menu is open now.
    static bool IsMenuShown();

private:
    pugi::xml_document m_doc;
    pugi::xml_node m_root;
    std::vector<pugi::xml_node> m_items;
};

}  // namespace SOUI
