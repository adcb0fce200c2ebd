/*
 * Keeps the list of live call windows, which constructor and destructor maintain, and records the
 * party that each window is given.
 */
#include "Presenter/CallPhone/testing/RecordingCallView.h"

std::vector<RecordingCallView*>& RecordingCallView::Made() {
    static std::vector<RecordingCallView*> made;
    return made;
}

void RecordingCallView::DeleteMade() {
    std::vector<RecordingCallView*> made;
    // Emptying the shared list first keeps the destructors' erase away from the vector being
    // walked.
    made.swap(Made());
    for (RecordingCallView* view : made) delete view;
}

RecordingCallView::RecordingCallView() { Made().push_back(this); }

RecordingCallView::~RecordingCallView() { std::erase(Made(), this); }

void RecordingCallView::InitCallInfo(const CallPartyInfo& party) {
    Record("InitCallInfo " + Text(party.name) + " " + std::to_string(party.videoEnabled) + " " +
           std::to_string(party.partyKnown) + " " + std::to_string(party.hasUserId));
    parties.push_back(party);
}
