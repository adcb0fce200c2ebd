/*
 * Builds a popup menu by adding item nodes to a loaded XML template and hands the finished tree to
 * SMenuEx for display. A process-wide pointer marks the menu on screen and turns away a second
 * one.
 */
#include "View/ExtendedControls/SMenuExBuilder.h"

#include <string>

#include "base/StringHelper.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SMenuEx.h"

namespace SOUI {
namespace {
// The menu shown now by a builder (none or one for the process).
SMenuEx* g_shown = nullptr;
}  // namespace

SMenuExBuilder::SMenuExBuilder(const SStringW& templateName, const SStringW& resourceType) {
    SApplication* app = SApplication::getSingletonPtr();
    // If loading fails, m_root stays empty and AddItem adds nothing.
    if (app && app->LoadXmlDocument(m_doc, templateName, resourceType)) m_root = m_doc.child("menuRoot");
}

pugi::xml_node SMenuExBuilder::AddItem(const SStringW& text, int id, bool enable, bool check) {
    if (!m_root) return pugi::xml_node();
    pugi::xml_node item = m_root.append_child("menuItem");
    item.append_attribute("colorTextDisable") = "#c0c0c0";
    item.text().set(StringHelper::CStringToUtf8(text).c_str());
    item.append_attribute("id") = id;
    item.append_attribute("enable") = enable ? 1 : 0;
    item.append_attribute("check") = check ? 1 : 0;
    item.append_attribute("font") = "size:14dp";
    m_items.push_back(item);
    return item;
}

int SMenuExBuilder::TrackPopupMenu(int x, int y, HWND owner, int scale) {
    // The call below waits for the user, and code run meanwhile may ask for another menu; that
    // request ends here.
    if (g_shown) return -1;
    SMenuEx menu;
    g_shown = &menu;
    UINT chosen = 0;
    // TPM_RETURNCMD makes the call return the chosen id.
    if (menu.LoadMenu(m_root)) chosen = menu.TrackPopupMenu(TPM_RETURNCMD, x, y, owner, scale);
    // Cleared before the local menu goes out of scope, so the pointer never outlives it.
    g_shown = nullptr;
    return static_cast<int>(chosen);
}

bool SMenuExBuilder::IsMenuShown() { return g_shown != nullptr; }

}  // namespace SOUI
