/*
 * Turns the calls a presenter makes on the dial pad into lines of text, so a test can check which
 * calls came and in what order without a window. Search results are also kept whole in
 * searchLists, one entry per InitSearchList call.
 */
#pragma once
// The dial pad of a presenter test (Presenter/Base/testing/RecordingView.h): "InitCallList <groups>",
// "InitSearchList <ids, comma separated>", "CloseCallSearch", "ShowToast <code>", "Activate"; the views
// made through the registry kept in Made() until DeleteMade.
#include <vector>

#include "Presenter/Base/testing/RecordingView.h"
#include "Presenter/CallPhone/ICallPhoneView.h"

class RecordingCallPhoneView : public RecordingView<ICallPhoneView> {
public:
    static std::vector<RecordingCallPhoneView*>& Made() {
        static std::vector<RecordingCallPhoneView*> made;
        return made;
    }
    static void DeleteMade() {
        std::vector<RecordingCallPhoneView*> made;
        // The destructor erases its view from Made(), so the loop must run over a local vector
        // that no destructor changes.
        made.swap(Made());
        for (RecordingCallPhoneView* view : made) delete view;
    }
    RecordingCallPhoneView() { Made().push_back(this); }
    ~RecordingCallPhoneView() override { std::erase(Made(), this); }

    std::vector<std::vector<CallRecordItem>> searchLists;

    void InitCallList(const std::vector<CallRecordDay>& groups) override {
        Record("InitCallList " + std::to_string(groups.size()));
    }
    void UpdateCallRecord(const CString& key, const CallRecordListItem&) override { Record("UpdateCallRecord " + Text(key)); }
    void InitSearchList(const std::vector<CallRecordItem>& items) override {
        std::string ids;
        // The separator is left out while ids is still empty: items "a" and "b" give "a,b", and no
        // items leave nothing after the name.
        for (const CallRecordItem& item : items) ids += (ids.empty() ? "" : ",") + Text(item.id);
        Record("InitSearchList " + ids);
        searchLists.push_back(items);
    }
    void CloseCallSearch() override { Record("CloseCallSearch"); }
    void ShowToast(int code) override { Record("ShowToast " + std::to_string(code)); }
    void Activate() override { Record("Activate"); }
};
