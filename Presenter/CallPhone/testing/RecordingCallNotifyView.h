#pragma once
// The incoming-call popup of a presenter test (Presenter/Base/testing/RecordingView.h): "InitNotify <kind>
// <name>", "ShowAgain"; the views made through the registry kept in Made() until DeleteMade.
#include <vector>

#include "Presenter/Base/testing/RecordingView.h"
#include "Presenter/CallPhone/ICallNotifyView.h"

class RecordingCallNotifyView : public RecordingView<ICallNotifyView> {
public:
    static std::vector<RecordingCallNotifyView*>& Made() {
        static std::vector<RecordingCallNotifyView*> made;
        return made;
    }
    static void DeleteMade() {
        std::vector<RecordingCallNotifyView*> made;
        made.swap(Made());
        for (RecordingCallNotifyView* view : made) delete view;
    }
    RecordingCallNotifyView() { Made().push_back(this); }
    ~RecordingCallNotifyView() override { std::erase(Made(), this); }

    void InitNotify(const AvatarNameRecord& record) override {
        Record("InitNotify " + std::to_string(record.kind) + " " + Text(record.name));
    }
    void ShowAgain() override { Record("ShowAgain"); }
};
