#pragma once
// The call detail window of a presenter test (Presenter/Base/testing/RecordingView.h): "InitCallListInfo
// <title> <rows>", "Activate", "ShowToastText <text>"; each fill kept whole in `fills`; the views made
// through the registry kept in Made() until DeleteMade.
#include <vector>

#include "Presenter/Base/testing/RecordingView.h"
#include "Presenter/CallPhone/ICallListiew.h"

class RecordingCallListView : public RecordingView<ICallListiew> {
public:
    static std::vector<RecordingCallListView*>& Made() {
        static std::vector<RecordingCallListView*> made;
        return made;
    }
    static void DeleteMade() {
        std::vector<RecordingCallListView*> made;
        made.swap(Made());
        for (RecordingCallListView* view : made) delete view;
    }
    RecordingCallListView() { Made().push_back(this); }
    ~RecordingCallListView() override { std::erase(Made(), this); }

    std::vector<CallDetailInfo> fills;

    void InitCallListInfo(const CallDetailInfo& info) override {
        Record("InitCallListInfo " + Text(info.title) + " " + std::to_string(info.rows.size()));
        fills.push_back(info);
    }
    void Activate() override { Record("Activate"); }
    void ShowToastText(const CString& text) override { Record("ShowToastText " + Text(text)); }
};
