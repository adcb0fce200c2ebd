/*
 * Runs an edit's context menu and works out names and icon paths for the windows. ShowEditMenu
 * questions the edit through the `send` callback, waits for a choice, and carries it out through
 * the same callback, so it needs no knowledge of the edit's class. GetFileIconPath sorts out
 * folders and leaves the lookup to GetFileIconOfExtension, which reads the icon table anew on each
 * call. Most of the others forward to a helper of the base layer.
 */
#include "View/UICommon/UIHelper.h"

#include <pugixml.hpp>

#include "Module/Service/IApp.h"
#include "View/ExtendedControls/SMenuExBuilder.h"
#include "base/FileHelper.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "base/media/ImageHelper.h"
#include "base/xml/XmlHelper.h"
#include "platform/soui/NativeWindow.h"
#include "platform/soui/SHostWnd.h"

namespace UIHelper {
namespace {

// Item ids compared with TrackPopupMenu's result; a value outside them falls to the default branch
// and does nothing.
enum EditCommand { kCut = 1, kCopy = 2, kPaste = 3, kDelete = 4, kSelectAll = 5 };

}  // namespace

void ShowEditMenu(SOUI::SWindow* edit, int scale, const EditMessages& send, bool readOnly) {
    if (!edit || !send || SOUI::SMenuExBuilder::IsMenuShown()) return;
    SOUI::SMenuExBuilder menu(u"MenuTemplate", u"smenu");
    const bool canPaste = send(EM_CANPASTE, 0, 0) != 0;
    DWORD start = 0, end = 0;
    send(EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // A bare caret reports equal ends, so 3 and 3 is no selection, while 3 and 5 selects two
    // characters.
    const bool selection = start < end;
    const bool hasText = send(WM_GETTEXTLENGTH, 0, 0) > 0;
    menu.AddItem(u"menuEditCut", kCut, selection && !readOnly, false);
    menu.AddItem(u"menuEditCopy", kCopy, selection, false);
    menu.AddItem(u"menuEditPaste", kPaste, canPaste && !readOnly, false);
    menu.AddItem(u"menuEditDel", kDelete, selection && !readOnly, false);
    menu.AddItem(u"menuEditSelectAll", kSelectAll, hasText, false);
    SOUI::SHostWnd* host = edit->GetContainer();
    // Kept by value, because `edit` may dangle once the menu has run; the lookup by this id must
    // come before `send` is used again.
    const SOUI::SWND self = edit->GetSwnd();
    POINT at = SOUI::WindowSystem().GetCursorPos();
    const int chosen = menu.TrackPopupMenu(at.x, at.y, host ? host->GetHwnd() : nullptr, scale);
    if (!SOUI::SWindow::FromSwnd(self)) return;  // the edit went while the menu was open
    switch (chosen) {
        case kCut: send(WM_CUT, 0, 0); break;
        case kCopy: send(WM_COPY, 0, 0); break;
        case kPaste: send(WM_PASTE, 0, 0); break;
        case kDelete: send(EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u"")); break;
        // The range 0 to -1 is the edit messages' way to name the whole text.
        case kSelectAll: send(EM_SETSEL, 0, -1); break;
        default: break;
    }
}

CString NewGuidName() {
    CString guid = Utility::NewGuidString();
    guid.Remove(u'-');
    guid.MakeLower();
    return guid;
}

int GetPngEncoderClsid(Gdiplus::ImageCodecInfo* info) { return ImageHelper::GetEncoderInfo(u"image/png", info); }

bool IsDirectory(const CString& path) { return FileHelper::IsDirectory(path); }

CString NameWithEnglishName(const CString& name, const CString& englishName, const CString& gap) {
    if (englishName.IsEmpty() || englishName == name) return name;
    return name + gap + u"(" + englishName + u")";
}

CString GetFileIconPath(const CString& path) {
    if (IsDirectory(path)) return GetAppPaths().rootFolder + u"res/image/fileicon/folder.png";
    const int dot = path.ReverseFind(u'.');
    // Only the last dot counts: "a.tar.gz" looks up "gz".
    return GetFileIconOfExtension(dot < 0 ? path : path.Mid(dot + 1));
}

CString GetFileIconOfExtension(const CString& extension) {
    const CString folder = GetAppPaths().rootFolder + u"res/image/fileicon/";
    const std::string ext = StringHelper::CStringToUtf8(extension);
    // Stays the result when the table does not load, has no "icons" element or holds no match.
    // pugixml gives empty handles for missing nodes and attributes, so the loop needs no null
    // checks.
    CString name = u"unknown.png";
    pugi::xml_document config;
    if (config.load_file(StringHelper::CStringToUtf8(folder + u"config.xml").c_str())) {
        for (pugi::xml_node icon : config.child("icons").children()) {
            if (ext != icon.attribute("ext").value()) continue;
            name = StringHelper::Utf8ToCString(icon.attribute("icon").value());
            break;
        }
    }
    return folder + name;
}

}  // namespace UIHelper

namespace HtmlHelper {
CString EscapeXml(const CString& text) { return XmlHelper::EscapeXml(text); }
}  // namespace HtmlHelper

namespace ImageFileHelper {
bool IsImageFile(const CString& path) { return ImageHelper::IsPictureFile(path); }
}  // namespace ImageFileHelper
