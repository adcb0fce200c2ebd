/*
 * Run and RunWithFilter both end up in RunMultiple, the one place that records a request and takes
 * the next answer off the queue, so a dialog is logged once whichever way it was opened.
 */
#include "platform/soui/testing/RecordingFileDialogs.h"

namespace SOUI {

RecordingFileDialogs::RecordingFileDialogs() { SetFileDialogsForTesting(this); }

RecordingFileDialogs::~RecordingFileDialogs() { SetFileDialogsForTesting(nullptr); }

bool RecordingFileDialogs::Run(const FileDialogRequest& request, SStringW& chosen) {
    std::vector<SStringW> paths;
    if (!RunMultiple(request, paths) || paths.empty()) return false;
    m_multiple.back() = false;
    chosen = paths.front();
    return true;
}

bool RecordingFileDialogs::RunWithFilter(const FileDialogRequest& request, SStringW& chosen, int& filter) {
    filter = request.filters.empty() ? -1 : 0;
    // A queued filter is used up even if the answer turns out to be a cancel. With none queued,
    // the result is 0, or -1 for a request without filters.
    if (!m_filters.empty()) {
        filter = m_filters.front();
        m_filters.pop_front();
    }
    return Run(request, chosen);
}

bool RecordingFileDialogs::RunMultiple(const FileDialogRequest& request, std::vector<SStringW>& chosen) {
    m_requests.push_back(request);
    m_multiple.push_back(true);
    if (m_answers.empty()) return false;
    std::optional<std::vector<SStringW>> answer = m_answers.front();
    m_answers.pop_front();
    // An empty list of paths counts as a cancel, but still uses up its place in the queue.
    if (!answer || answer->empty()) return false;
    chosen = *answer;
    return true;
}

}  // namespace SOUI
