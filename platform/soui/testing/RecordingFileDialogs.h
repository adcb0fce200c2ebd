#pragma once
// File dialogs that record what the program asked and answer as the test says: each Run takes the next
// queued answer (a chosen path, or a cancel), and cancels when none is queued. Installs itself for its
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

    void Choose(const SStringW& path) { m_answers.push_back(path); }
    void Cancel() { m_answers.push_back(std::nullopt); }

    bool Run(const FileDialogRequest& request, SStringW& chosen) override;
    const std::vector<FileDialogRequest>& Requests() const { return m_requests; }

private:
    std::deque<std::optional<SStringW>> m_answers;
    std::vector<FileDialogRequest> m_requests;
};

}  // namespace SOUI
