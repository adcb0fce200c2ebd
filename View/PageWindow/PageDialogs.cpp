/*
 * Builds and tracks popup menus and runs the save dialog for page windows. The functions keep no
 * state: the caller passes owner and scale, and gets the outcome as the return value.
 */
#include "View/PageWindow/PageDialogs.h"

#include <filesystem>

#include "View/Main/MainMenus.h"
#include "View/Main/XQMessageBox.h"
#include "View/UICommon/FileDialogHelper.h"
#include "base/Format.h"
#include "base/StringHelper.h"
#include "common/Utility/HtmlHelper.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/SMenuEx.h"

namespace SOUI {

// Id 0 makes a separator and its text is ignored, so a command needs another id.
SStringW PageMenuXml(const std::vector<std::pair<int, SStringW>>& entries) {
    SStringW items;
    for (const auto& [id, text] : entries) {
        if (id == 0) items += u"<sep/>";
        else items.AppendFormat(u"<menuItem id=\"%d\">%s</menuItem>", id, HtmlHelper::EscapeHtml(text));
    }
    if (items.IsEmpty()) return SStringW();
    return MainMenus::WrapItems(items);  // the program's one menu root
}

bool TrackPageMenu(const SStringW& xml, int x, int y, HWND owner, int scale) {
    SMenuEx menu;
    // True means that the menu was tracked, not that an entry was chosen.
    if (xml.IsEmpty() || !menu.LoadMenuXml(xml)) return false;
    menu.TrackPopupMenu(0, x, y, owner, scale);
    return true;
}

::FileDialogResult RunSaveDialog(SHostWnd* owner, int scale, const ::FileDialogRequest& request, const SStringW& replaceQuestion) {
    ::FileDialogResult result;
    // Copied first, so that a cancelled result can still be matched to its request.
    result.context = request.context;
    result.purpose = request.purpose;
    CString path;
    if (request.folder == 0) {
        if (FileDialogHelper::SelectFile(owner, request.fileName, path)) result.paths = {path};
    } else if (CString folder; FileDialogHelper::SelectFolder(owner, folder)) {
        // No separator is added, so the folder must end with one.
        path = folder + request.fileName;
        std::error_code error;
        // The error_code form does not throw; a failed check gives false, and no question is
        // asked.
        const bool taken = std::filesystem::exists(std::filesystem::u8path(StringHelper::CStringToUtf8(path)), error);
        if (!taken || XQMessageBox::Show(owner ? owner->m_hWnd : nullptr, scale, FormatW(replaceQuestion, request.fileName),
                                         u"YesNo", SStringW()) == u"Yes")
            result.paths = {path};
    }
    result.accepted = result.paths.empty() ? 0 : 1;
    return result;
}

}  // namespace SOUI
