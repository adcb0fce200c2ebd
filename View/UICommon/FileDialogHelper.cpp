/*
 * Each function fills a request for the desktop's file dialog, runs it and reports whether
 * something was chosen. The answer goes into a local first, so the caller's variable changes on
 * success alone.
 */
#include "View/UICommon/FileDialogHelper.h"

#include "base/FileHelper.h"
#include "base/Format.h"
#include "platform/soui/FileDialog.h"

namespace FileDialogHelper {

bool SelectFile(SOUI::SHostWnd* owner, const CString& fileName, CString& path) {
    CString title, ext;
    FileHelper::SplitNameAndExt(fileName, title, ext);
    SOUI::FileDialogRequest request;
    request.kind = SOUI::FileDialogRequest::SaveFile;
    request.owner = owner;
    request.fileName = fileName;
    request.overwritePrompt = true;
    // The part before the bar is the label, the part after it the pattern: the extension txt gives
    // "txt文件(*.txt)|*.txt||".
    request.filters = SOUI::ParseFilterText(FormatW(u"%s文件(*.%s)|*.%s||", ext, ext, ext));
    CString chosen;
    if (!SOUI::FileDialogs().Run(request, chosen) || chosen.IsEmpty()) return false;
    path = chosen;
    return true;
}

bool SelectFolder(SOUI::SHostWnd* owner, CString& folder) {
    SOUI::FileDialogRequest request;
    request.kind = SOUI::FileDialogRequest::ChooseFolder;
    request.owner = owner;
    request.localOnly = true;
    CString chosen;
    if (!SOUI::FileDialogs().Run(request, chosen) || chosen.IsEmpty()) return false;
    // Callers can append a file name directly: "/home/a" becomes "/home/a/", and the root "/" is
    // left as it is.
    if (chosen.Right(1) != u"/") chosen += u'/';
    folder = chosen;
    return true;
}

bool SelectThemePicture(SOUI::SHostWnd* owner, const CString& imageText, const CString& title, CString& path) {
    SOUI::FileDialogRequest request;
    request.kind = SOUI::FileDialogRequest::OpenFile;
    request.owner = owner;
    request.title = title;
    request.filters = SOUI::ParseFilterText(imageText + u" (*.jpg;*.jpeg;*.png;*.bmp;)|*.jpg;*.jpeg;*.png;*.bmp||");
    std::vector<SOUI::SStringW> chosen;
    // The last entry is tested for being empty because it is the one handed back.
    if (!SOUI::FileDialogs().RunMultiple(request, chosen) || chosen.empty() || chosen.back().IsEmpty()) return false;
    path = chosen.back();
    return true;
}

}  // namespace FileDialogHelper
