#pragma once
// What the client's windows open the same way: the popup menu in the client's menu look, and the save
// dialogs a presenter asks for (a file's "Save As", or a folder in which the request's name is taken).
// User-interface thread only.
#include <utility>
#include <vector>

#include "Presenter/Base/FileDialogs.h"
#include "platform/soui/SouiBase.h"
#include "platform/win32/Win32Types.h"

namespace SOUI {

class SHostWnd;

// The menu text of the entries {command id, text} (texts escaped here; an id of 0 is a separator); empty
// without entries.
SStringW PageMenuXml(const std::vector<std::pair<int, SStringW>>& entries);
// Tracks the menu at the point (screen pixels) over `owner`; the choice comes as WM_COMMAND. False when
// the text is empty or not a menu.
bool TrackPageMenu(const SStringW& xml, int x, int y, HWND owner, int scale);

// Runs the request's dialog over `owner`: a folder chosen gets the request's name appended, and when
// that exists already `replaceQuestion` (its "%s" the name) is asked first, taken only on "Yes".
::FileDialogResult RunSaveDialog(SHostWnd* owner, int scale, const ::FileDialogRequest& request, const SStringW& replaceQuestion);

}  // namespace SOUI
