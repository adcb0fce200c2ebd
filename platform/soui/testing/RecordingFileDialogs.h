#pragma once
// File dialogs that record what the program asked and answer as the test says: each Run takes the next
// queued answer (the chosen paths, or a cancel), and cancels when none is queued. Installs itself for its
// lifetime (SetFileDialogsForTesting).
#include <deque>
#include <optional>
#include <vector>

#include "platform/soui/FileDialog.h"

namespace SOUI {

class RecordingFileDialogs : public IFileDialogs {
public:
    RecordingFileDialogs();
    ~RecordingFileDialogs() override;

    void Choose(const SStringW& path) { m_answers.push_back(std::vector<SStringW>{path}); }
    // A "Save As" answer with the filter the user left selected (RunWithFilter).
    void ChooseWithFilter(const SStringW& path, int filter) {
        Choose(path);
        m_filters.push_back(filter);
    }
    // Several files at once (a dialog of one file takes the first).
    void ChooseMany(const std::vector<SStringW>& paths) { m_answers.push_back(paths); }
    void Cancel() { m_answers.push_back(std::nullopt); }

    bool Run(const FileDialogRequest& request, SStringW& chosen) override;
    bool RunMultiple(const FileDialogRequest& request, std::vector<SStringW>& chosen) override;
    bool RunWithFilter(const FileDialogRequest& request, SStringW& chosen, int& filter) override;
    // Whether each request allowed several files, in order.
    const std::vector<bool>& Multiple() const { return m_multiple; }
    const std::vector<FileDialogRequest>& Requests() const { return m_requests; }

private:
    std::deque<std::optional<std::vector<SStringW>>> m_answers;
    std::vector<bool> m_multiple;
    std::vector<FileDialogRequest> m_requests;
    std::deque<int> m_filters;
};

}  // namespace SOUI
