#pragma once
// What a test reads of GTK's own windows in this process: dialogs (the file chooser) and tooltips.
#include <string>
#include <vector>

#include "platform/win32/Win32Types.h"

namespace SOUI {

// The texts of the labels and buttons of the shown top-level window titled `title` (UTF-8, mnemonics as
// written, e.g. "_Cancel"), in the widget tree's order; empty when no such window is shown.
std::vector<std::string> DesktopDialogTexts(const char* title);
// Answers the shown dialog titled `title` with "cancel", as its Cancel button does; false when none is shown.
bool CancelDesktopDialog(const char* title);
// The tooltip shown now: its text and its place on the screen; false when none is shown.
bool ShownToolTip(std::string& text, RECT& place);

}  // namespace SOUI
