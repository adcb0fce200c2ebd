/*
 * Tracks the live recording views, so that a test can reach and delete them, and keeps copies of
 * arguments too large for a recorded line.
 */
#include "Presenter/Set/testing/RecordingSetView.h"

#include <cstdio>

std::vector<RecordingSetView*>& RecordingSetView::Made() {
    static std::vector<RecordingSetView*> made;
    return made;
}

void RecordingSetView::DeleteMade() {
    std::vector<RecordingSetView*> made;
    // Each destructor erases from Made(), which would invalidate a loop running over that list
    // itself.
    made.swap(Made());
    for (RecordingSetView* view : made) delete view;
}

RecordingSetView::RecordingSetView() { Made().push_back(this); }

RecordingSetView::~RecordingSetView() { std::erase(Made(), this); }

void RecordingSetView::InitSetInfo(SetInfo info) {
    Record("InitSetInfo");
    infos.push_back(std::move(info));
}

void RecordingSetView::InitThemeList(const std::vector<ThemeImage>& themes) {
    Record("InitThemeList " + std::to_string(themes.size()));
    themeLists.push_back(themes);
}

std::string RecordingSetView::Progress(int state, double progress) {
    char text[32];
    // State 1 with progress 0.4 gives "1 0.400".
    std::snprintf(text, sizeof text, "%d %.3f", state, progress);
    return text;
}
