#pragma once
// The save-file and choose-folder dialogs of the windows (the desktop's file chooser, platform/soui).
#include "base/CString.h"

namespace SOUI {
class SHostWnd;
}

namespace FileDialogHelper {

// "Save As" with `fileName` proposed and a filter of its extension ("<ext>文件(*.<ext>)"); asks before
// an existing file is replaced. True with the chosen path; false (path untouched) when cancelled.
bool SelectFile(SOUI::SHostWnd* owner, const CString& fileName, CString& path);
// A folder of the file system; true with its path ending with "/".
bool SelectFolder(SOUI::SHostWnd* owner, CString& folder);
// A theme's background picture ("Open", jpg, jpeg, png or bmp) in a dialog titled `title`, its filter
// named `imageText`. True with its path; the last one when several came back.
bool SelectThemePicture(SOUI::SHostWnd* owner, const CString& imageText, const CString& title, CString& path);

}  // namespace FileDialogHelper
