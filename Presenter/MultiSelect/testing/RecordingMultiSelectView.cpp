/*
 * Tracks the living recording views in one static list: construction adds a view, destruction
 * removes it, and DeleteMade destroys those still listed.
 */
#include "Presenter/MultiSelect/testing/RecordingMultiSelectView.h"

std::vector<RecordingMultiSelectView*>& RecordingMultiSelectView::Made() {
    static std::vector<RecordingMultiSelectView*> made;
    return made;
}

void RecordingMultiSelectView::DeleteMade() {
    std::vector<RecordingMultiSelectView*> made;
    // Each destructor erases its view from Made(), so the loop has to walk a list the destructors
    // do not touch.
    made.swap(Made());
    for (RecordingMultiSelectView* view : made) delete view;
}

RecordingMultiSelectView::RecordingMultiSelectView() { Made().push_back(this); }

RecordingMultiSelectView::~RecordingMultiSelectView() { std::erase(Made(), this); }
