#include "platform/soui/testing/RecordingFileDialogs.h"

namespace SOUI {

RecordingFileDialogs::RecordingFileDialogs() { SetFileDialogsForTesting(this); }

RecordingFileDialogs::~RecordingFileDialogs() { SetFileDialogsForTesting(nullptr); }

bool RecordingFileDialogs::Run(const FileDialogRequest& request, SStringW& chosen) {
    m_requests.push_back(request);
    if (m_answers.empty()) return false;
    std::optional<SStringW> answer = m_answers.front();
    m_answers.pop_front();
    if (!answer) return false;
    chosen = *answer;
    return true;
}

}  // namespace SOUI
