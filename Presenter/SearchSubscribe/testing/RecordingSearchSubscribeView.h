/*
 * Stands in for the search window in tests: each call becomes a text line to compare, and each
 * view made is kept in a shared list until DeleteMade.
 */
#pragma once
// The public-account search window of a presenter test (Presenter/Base/testing/RecordingView.h): every
// operation a line ("InitSubscribe <id>:<name> ...", "UpdateSubscribe <id>", "ActiveWindow").
#include <vector>

#include "Presenter/Base/testing/RecordingView.h"
#include "Presenter/SearchSubscribe/ISearchSubscribeView.h"

class RecordingSearchSubscribeView : public RecordingView<ISearchSubscribeView> {
public:
    static std::vector<RecordingSearchSubscribeView*>& Made() {
        static std::vector<RecordingSearchSubscribeView*> made;
        return made;
    }
    // The views don't leave Made() on their own, so a test must not delete one itself; it would be
    // deleted again here.
    static void DeleteMade() {
        for (RecordingSearchSubscribeView* view : Made()) delete view;
        Made().clear();
    }
    RecordingSearchSubscribeView() { Made().push_back(this); }

    // Accounts 7 "News" and 9 "Help" give "InitSubscribe 7:News 9:Help"; an empty list gives the
    // bare word.
    void InitSubscribe(const std::vector<SessionItem>& accounts) override {
        std::string line = "InitSubscribe";
        for (const SessionItem& a : accounts) line += " " + Text(a.id) + ":" + Text(a.name);
        Record(line);
    }
    void UpdateSubscribe(const SessionItem& account) override { Record("UpdateSubscribe " + Text(account.id)); }
    void ActiveWindow() override { Record("ActiveWindow"); }
};
