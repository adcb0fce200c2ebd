#pragma once
// The conference records page of a presenter test (Presenter/Base/testing/RecordingView.h):
// "InitConfRecordInfo <subject> <members>", "ActiveWindow", "ShowTips <code>", "ShowLoading <0|1>"; each
// fill kept whole in `fills`; the views made through the registry kept in Made() until DeleteMade.
#include <vector>

#include "Presenter/Base/testing/RecordingView.h"
#include "Presenter/Conf/IConfRecordView.h"

class RecordingConfRecordView : public RecordingView<IConfRecordView> {
public:
    static std::vector<RecordingConfRecordView*>& Made() {
        static std::vector<RecordingConfRecordView*> made;
        return made;
    }
    static void DeleteMade() {
        std::vector<RecordingConfRecordView*> made;
        made.swap(Made());
        for (RecordingConfRecordView* view : made) delete view;
    }
    RecordingConfRecordView() { Made().push_back(this); }
    ~RecordingConfRecordView() override { std::erase(Made(), this); }

    std::vector<ConfRecordPageInfo> fills;

    void InitConfRecordInfo(const ConfRecordPageInfo& info) override {
        Record("InitConfRecordInfo " + Text(info.subject) + " " + std::to_string(info.members.size()));
        fills.push_back(info);
    }
    void ActiveWindow() override { Record("ActiveWindow"); }
    void ShowTips(int code) override { Record("ShowTips " + std::to_string(code)); }
    void ShowLoading(bool show) override { Record(std::string("ShowLoading ") + (show ? "1" : "0")); }
};
