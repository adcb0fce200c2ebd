/*
 * Records what a presenter does to its conference window, as text lines plus whole copies of the
 * larger arguments. Each view lists itself on construction and unlists itself on destruction.
 */
#include "Presenter/Conf/testing/RecordingConfView.h"

std::vector<RecordingConfView*>& RecordingConfView::Made() {
    static std::vector<RecordingConfView*> made;
    return made;
}

void RecordingConfView::DeleteMade() {
    std::vector<RecordingConfView*> made;
    // Swapped out first, because each destructor erases from Made() and would otherwise change the
    // vector being looped over.
    made.swap(Made());
    for (RecordingConfView* view : made) delete view;
}

RecordingConfView::RecordingConfView() { Made().push_back(this); }

RecordingConfView::~RecordingConfView() { std::erase(Made(), this); }

void RecordingConfView::InitConfInfo(const ConfWindowInfo& info) {
    Record("InitConfInfo " + Text(info.title) + " " + std::to_string(info.members.size()));
    infos.push_back(info);
    // Runs after the record is stored, so the callback already finds it in infos.
    if (onInit) onInit();
}

int RecordingConfView::ShowMemberMenu(const IConfView::MemberMenuRequest& request) {
    std::string line = "ShowMemberMenu " + Text(request.memberKey);
    for (const MenuItemInfo& item : request.items) line += " " + std::to_string(item.id);
    Record(line);
    menus.push_back(request);
    return static_cast<int>(request.items.size());
}
