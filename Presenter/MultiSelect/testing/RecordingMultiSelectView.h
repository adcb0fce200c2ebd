/*
 * Stands in for the real window so that a test can check what a presenter asked of it. Calls
 * become text lines in call order through Record, while lists, menu requests and toast codes are
 * also kept as values for checks the short lines cannot carry. Construction and destruction keep
 * the static list behind Made() current, which is how a test reaches a view the presenter created
 * for itself.
 */
#pragma once
// The multi-selection window of a presenter test (Presenter/Base/testing/RecordingView.h): its
// operations recorded as lines, the lists it was given kept whole.
#include <vector>

#include "Presenter/Base/testing/RecordingView.h"
#include "Presenter/MultiSelect/IMultiSelectView.h"

class RecordingMultiSelectView : public RecordingView<IMultiSelectView> {
public:
    // The views made so far (RegisterView<IMultiSelectView, RecordingMultiSelectView>), oldest first; the
    // test deletes them with DeleteMade.
    static std::vector<RecordingMultiSelectView*>& Made();
    static void DeleteMade();
    RecordingMultiSelectView();
    ~RecordingMultiSelectView() override;

    std::vector<MultiSelectList> lists;
    std::vector<MultiSelectMenuRequest> menus;
    std::vector<int> toasts;

    void Activate() override { Record("Activate"); }
    // There is no window behind this view, so code that takes the handle as a dialog's owner gets
    // null.
    HWND GetHwnd() override { return nullptr; }
    void InitFunction(bool forward, bool save) override {
        // Two digits, forward then save: forwarding allowed without saving gives "InitFunction
        // 10".
        Record(std::string("InitFunction ") + (forward ? "1" : "0") + (save ? "1" : "0"));
    }
    void InitMultiSelectInfo(const MultiSelectList& list, const CString& msgId) override {
        // The line holds the message count, the more-pages flag and the id: 100 messages with more
        // to come start it with "InitMultiSelectInfo 100 1".
        Record("InitMultiSelectInfo " + std::to_string(list.messages.size()) + " " + std::to_string(list.hasMore) + " " + Text(msgId));
        lists.push_back(list);
    }
    void AddMultiSelectInfo(const MultiSelectList& list, const CString& msgId) override {
        Record("AddMultiSelectInfo " + std::to_string(list.messages.size()) + " " + std::to_string(list.hasMore) + " " + Text(msgId));
        // Goes into the same vector as the first page, so lists holds the pages in the order they
        // were given.
        lists.push_back(list);
    }
    void ShowToastTips(int code, const CString& text) override {
        // An empty text adds nothing, not even a space: code 3 alone gives "ShowToastTips 3".
        Record("ShowToastTips " + std::to_string(code) + (text.IsEmpty() ? "" : " " + Text(text)));
        toasts.push_back(code);
    }
    void ShowLoading(bool show) override { Record(std::string("ShowLoading ") + (show ? "1" : "0")); }
    void ShowSaving(bool show) override { Record(std::string("ShowSaving ") + (show ? "1" : "0")); }
    void ShowSaveProgress(int percent) override { Record("ShowSaveProgress " + std::to_string(percent)); }
    void ShowMoreMenu(const MultiSelectMenuRequest& request) override {
        // The line has only the number of entries; their contents are checked through menus.
        Record("ShowMoreMenu " + std::to_string(request.entries.size()));
        menus.push_back(request);
    }
    void ConfirmForward() override { Record("ConfirmForward"); }
    void ConfirmForwardOneByOne(const CString& target, int count) override {
        Record("ConfirmForwardOneByOne " + Text(target) + " " + std::to_string(count));
    }
    void ConfirmSave() override { Record("ConfirmSave"); }
};
