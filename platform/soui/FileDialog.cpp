/*
 * Picks the IFileDialogs that serves the process and parses filter texts. The test double comes
 * first, then the cancelling dialogs without a screen, then GTK's.
 */
#include "platform/soui/FileDialog.h"

#include <atomic>

#include "base/StringHelper.h"
#include "platform/soui/NativeWindow.h"

namespace SOUI {
namespace {

std::atomic<IFileDialogs*> g_testingDialogs{nullptr};

// Without a screen there is nobody to ask: every dialog is cancelled.
class NoFileDialogs : public IFileDialogs {
public:
    bool Run(const FileDialogRequest&, SStringW&) override { return false; }
};

}  // namespace

IFileDialogs& FileDialogs() {
    if (IFileDialogs* testing = g_testingDialogs.load()) return *testing;
    static NoFileDialogs none;
    if (!WindowSystem().IsOnScreen()) return none;
    // Made at the first call on screen and never deleted; a null result is kept too, and later
    // calls then cancel.
    static IFileDialogs* gtk = CreateGtkFileDialogs().release();
    return gtk ? *gtk : none;
}

void SetFileDialogsForTesting(IFileDialogs* dialogs) { g_testingDialogs.store(dialogs); }

std::vector<FileDialogFilter> ParseFilterText(const SStringW& text) {
    std::vector<CString> parts;
    StringHelper::Split(u"|", text, parts);
    std::vector<FileDialogFilter> filters;
    // name|patterns pairs; the list ends at the first empty name ("||")
    for (std::size_t i = 0; i + 1 < parts.size() && !parts[i].IsEmpty(); i += 2) {
        FileDialogFilter f;
        f.name = parts[i];
        std::vector<CString> patterns;
        StringHelper::Split(u";", parts[i + 1], patterns);
        for (CString& p : patterns) {
            p.Trim();
            if (!p.IsEmpty()) f.patterns.push_back(p);
        }
        // An entry without patterns is dropped: "A|*.a|B|;|C|*.c||" gives A and C, so C's index is
        // 1, not 2.
        if (!f.patterns.empty()) filters.push_back(std::move(f));
    }
    return filters;
}

}  // namespace SOUI
