#pragma once
// Small helpers of the user-interface layer that several windows use. User-interface thread only
// (the file and name helpers may run anywhere).
#include <functional>

#include "base/CString.h"
#include "platform/win32/gdi/Gdiplus.h"

namespace SOUI {
class SWindow;
}

namespace UIHelper {

// The cut / copy / paste / delete / select-all menu of an edit, at the pointer, at `scale` percent: the
// edit is asked through its messages (EM_CANPASTE, EM_GETSEL, WM_GETTEXTLENGTH) whether it can paste,
// has a selection and a text, and the choice goes back to it as a message (WM_CUT, WM_COPY, WM_PASTE,
// EM_REPLACESEL, EM_SETSEL). Nothing when a built menu is open already.
using EditMessages = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;
void ShowEditMenu(SOUI::SWindow* edit, int scale, const EditMessages& send, bool readOnly);
// The same for an edit of the library (the plain edit or the rich edit: SendMessage and IsReadOnly).
template <class Edit>
void ShowEditMenu(Edit* edit, int scale) {
    if (!edit) return;
    ShowEditMenu(edit, scale, [edit](UINT msg, WPARAM w, LPARAM l) { return edit->SendMessage(msg, w, l); },
                 edit->IsReadOnly());
}
// A person's name as the windows show it: the English name in brackets after it, "Alice(Al)" (with a gap
// before the bracket, as the chat's title and tabs have: "Alice (Al)"), unless that is empty or says the
// name again.
CString NameWithEnglishName(const CString& name, const CString& englishName, const CString& gap = CString());
// A new GUID as 32 lower-case hexadecimal digits; empty when none can be made.
CString NewGuidName();
// The PNG encoder's record: its index among the encoders, -1 when there is none.
int GetPngEncoderClsid(Gdiplus::ImageCodecInfo* info);
// The first entry that matches the path exists and is a folder.
bool IsDirectory(const CString& path);
// The picture of a file's type in "res/image/fileicon/" of the installation: "folder.png" for a
// folder, else the "icon" of the first "icons" entry of its "config.xml" whose "ext" equals the text
// after the path's last "." (the whole path without one), "unknown.png" when none does.
CString GetFileIconPath(const CString& path);
// The same picture for an extension (without its dot), compared exactly.
CString GetFileIconOfExtension(const CString& extension);

}  // namespace UIHelper

namespace HtmlHelper {
// An escaped copy: "&" first, then "<", ">", "'" and the double quote as entities (an entity already
// in the text is escaped again; no character is escaped twice). The caller's text is left alone.
CString EscapeXml(const CString& text);
}  // namespace HtmlHelper

namespace ImageFileHelper {
// By the first 16 bytes (fewer: false): BMP, GIF (87a, 89a), PNG or JPEG.
bool IsImageFile(const CString& path);
}  // namespace ImageFileHelper
