/*
 * Keeps the registry of live views and the two operations whose arguments are too large to record
 * whole.
 */
#include "Presenter/Info/testing/RecordingInfoView.h"

std::vector<RecordingInfoView*>& RecordingInfoView::Made() {
    static std::vector<RecordingInfoView*> made;
    return made;
}

void RecordingInfoView::DeleteMade() {
    std::vector<RecordingInfoView*> made;
    // Swapping empties the registry first, so each destructor's erase runs on an empty list
    // instead of changing the one being looped over.
    made.swap(Made());
    for (RecordingInfoView* view : made) delete view;
}

RecordingInfoView::RecordingInfoView() { Made().push_back(this); }

RecordingInfoView::~RecordingInfoView() { std::erase(Made(), this); }

void RecordingInfoView::InitInfo(const InfoCard& card) {
    Record("InitInfo " + std::to_string(card.kind));
    cards.push_back(card);
}

void RecordingInfoView::InitCompanyEditInfo(const std::vector<CompanyEditInfo>& companies) {
    Record("InitCompanyEditInfo " + std::to_string(companies.size()));
}
