/*
 * Keeps the static list of views in step with their construction and destruction, and plays a
 * test's function where the window would run its modal loop.
 */
#include "Presenter/Select/testing/RecordingSelectView.h"

std::vector<RecordingSelectView*>& RecordingSelectView::Made() {
    static std::vector<RecordingSelectView*> made;
    return made;
}

void RecordingSelectView::DeleteMade() {
    std::vector<RecordingSelectView*> made;
    // Each destructor erases its view from Made(), so the loop walks a separate vector that those
    // erasures leave alone.
    made.swap(Made());
    for (RecordingSelectView* view : made) delete view;
}

std::function<void(RecordingSelectView&)>& RecordingSelectView::DuringModal() {
    static std::function<void(RecordingSelectView&)> during;
    return during;
}

RecordingSelectView::RecordingSelectView() { Made().push_back(this); }

RecordingSelectView::~RecordingSelectView() { std::erase(Made(), this); }

int RecordingSelectView::RunModal(HWND, SelectMode runMode, int languageIndex, int dpiPercent) {
    mode = runMode;
    Record("RunModal " + std::to_string(static_cast<int>(runMode)) + " " + std::to_string(languageIndex) + " " +
           std::to_string(dpiPercent));
    if (DuringModal()) {
        auto during = DuringModal();  // a nested picker may replace it
        during(*this);
    }
    // A function that ended nothing leaves 0, which counts as a cancel.
    if (!result) result = kCancelled;
    return result;
}
