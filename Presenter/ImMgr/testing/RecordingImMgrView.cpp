/*
 * Keeps the shared list of living test views: each one enters it when constructed and leaves it
 * when destroyed.
 */
#include "Presenter/ImMgr/testing/RecordingImMgrView.h"

std::vector<RecordingImMgrView*>& RecordingImMgrView::Made() {
    static std::vector<RecordingImMgrView*> made;
    return made;
}

void RecordingImMgrView::DeleteMade() {
    std::vector<RecordingImMgrView*> made;
    // The list is emptied into a local one first, because each destructor erases itself from
    // Made() and would otherwise change the vector this loop walks.
    made.swap(Made());
    for (RecordingImMgrView* view : made) delete view;
}

RecordingImMgrView::RecordingImMgrView() { Made().push_back(this); }

RecordingImMgrView::~RecordingImMgrView() { std::erase(Made(), this); }
