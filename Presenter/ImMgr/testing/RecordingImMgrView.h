/*
 * Stands in for the message manager's window in a test: each call from the presenter adds one text
 * line and, where it carries a record, a copy of that record. The lines give the order of calls
 * across all operations, while the vectors give the full content of each kind of call in its own
 * order. No call is answered with an event, so a test has to raise those itself.
 */
#pragma once
// The message manager's window of a presenter test (Presenter/Base/testing/RecordingView.h): its
// operations recorded as lines, the records it was given kept whole.
#include <vector>

#include "Presenter/Base/testing/RecordingView.h"
#include "Presenter/ImMgr/IImMgrView.h"

class RecordingImMgrView : public RecordingView<IImMgrView> {
public:
    // The views made so far (RegisterView<IImMgrView, RecordingImMgrView>), oldest first; the test
    // deletes them with DeleteMade.
    static std::vector<RecordingImMgrView*>& Made();
    static void DeleteMade();
    RecordingImMgrView();
    ~RecordingImMgrView() override;

    // Each vector grows by one entry per call, so its last entry is what the presenter showed most
    // recently.
    std::vector<ImMgrDayContent> days;
    std::vector<ImMgrRangeContent> ranges;
    std::vector<ImMgrSearchResult> searches;
    std::vector<std::vector<ManagerItem>> pages;
    std::vector<ManagerItem> replaced;
    std::vector<ImMgrMenuRequest> menus;
    std::vector<int> exportSteps;  // progress of the states 0 and 1, then -1 for the end

    void InitImMgr(const ImMgrDayContent& content) override {
        // The line holds just the count, so three ids give "InitImMgr 3"; the ids themselves are
        // found in days.
        Record("InitImMgr " + std::to_string(content.ids.size()));
        days.push_back(content);
    }
    void ReplaceIm(const ManagerItem& item) override {
        Record("ReplaceIm " + Text(item.msgId));
        replaced.push_back(item);
    }
    void UpdateImRange(const ImMgrRangeContent& content) override {
        Record("UpdateImRange " + std::to_string(content.ids.size()) + " " + Text(content.highlight));
        ranges.push_back(content);
    }
    void UpdateSearchContent(const ImMgrSearchResult& result) override {
        Record("UpdateSearchContent " + Text(result.text) + " " + std::to_string(result.items.size()));
        searches.push_back(result);
    }
    void UpdateExportState(int state, int progress) override {
        Record("UpdateExportState " + std::to_string(state) + " " + std::to_string(progress));
        // The end is stored as -1 whatever progress came with it, so it can't be mistaken for a
        // percentage; the recorded line still has the progress as given.
        exportSteps.push_back(state == kExportEnd ? -1 : progress);
    }
    void ActivateWindow() override { Record("ActivateWindow"); }
    void ShowImMenu(const ImMgrMenuRequest& request) override {
        Record("ShowImMenu " + Text(request.msgId) + " " + std::to_string(request.entries.size()));
        menus.push_back(request);
    }
    // There is no real window behind this view, so callers get a null handle.
    HWND GetHwnd() override { return nullptr; }
    void UpdateImMgrContent(const std::vector<ManagerItem>& items) override {
        Record("UpdateImMgrContent " + std::to_string(items.size()));
        pages.push_back(items);
    }
    void InitSearch(const CString& text) override { Record("InitSearch " + Text(text)); }
    void ShowForwardResult(int result) override { Record("ShowForwardResult " + std::to_string(result)); }
    void ShowToast(const CString& text) override { Record("ShowToast " + Text(text)); }
};
