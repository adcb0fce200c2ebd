#pragma once
// The desktop's file dialogs: "Save As" (a file name to write), "Open" (one existing file, or several)
// and a folder chooser. On screen they are GTK's file chooser, run modally over the owner's window; without a screen
// every dialog is cancelled. A test puts a double in place (testing/RecordingFileDialogs).
// User-interface thread only.
#include <memory>
#include <vector>

#include "platform/soui/SouiBase.h"
#include "platform/win32/Win32Types.h"

namespace SOUI {

class SHostWnd;

// One filter of the dialog: what it shows ("Text files (*.txt)") and its patterns ("*.txt").
struct FileDialogFilter {
    SStringW name;
    std::vector<SStringW> patterns;
};

struct FileDialogRequest {
    enum Kind { SaveFile, ChooseFolder, OpenFile };
    Kind kind = SaveFile;
    SHostWnd* owner = nullptr;  // the dialog stays above it; may be null
    SStringW title;             // empty: the desktop's own
    SStringW fileName;          // the name proposed (SaveFile)
    std::vector<FileDialogFilter> filters;
    bool overwritePrompt = true;  // ask before an existing file is replaced (SaveFile)
    bool localOnly = true;        // only what has a path in the file system
};

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // Runs the dialog until the user chooses or cancels; true with the chosen absolute path.
    virtual bool Run(const FileDialogRequest& request, SStringW& chosen) = 0;
    // An "Open" dialog in which several files may be chosen; true with their absolute paths in the
    // dialog's order. Dialogs that choose one file answer with it.
    virtual bool RunMultiple(const FileDialogRequest& request, std::vector<SStringW>& chosen) {
        SStringW one;
        if (!Run(request, one)) return false;
        chosen = {one};
        return true;
    }
    // As Run, also telling which of the request's filters was selected when the user chose: its index
    // from 0 (-1 when the request has none). A dialog that cannot tell answers the first.
    virtual bool RunWithFilter(const FileDialogRequest& request, SStringW& chosen, int& filter) {
        filter = request.filters.empty() ? -1 : 0;
        return Run(request, chosen);
    }
};

// The dialogs of this process: GTK's on screen (WindowSystem().IsOnScreen()), else none (cancelled).
IFileDialogs& FileDialogs();
// A double in place until the test takes it away (null). Not owned.
void SetFileDialogsForTesting(IFileDialogs* dialogs);

std::unique_ptr<IFileDialogs> CreateGtkFileDialogs();

// Splits the MFC-style filter text ("Text(*.txt)|*.txt|All(*.*)|*.*||") into filters; patterns are
// separated by ";" inside an entry.
std::vector<FileDialogFilter> ParseFilterText(const SStringW& text);

}  // namespace SOUI
