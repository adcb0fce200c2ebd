#pragma once
// The friends manager of a presenter test (Presenter/Base/testing/RecordingView.h): every operation a
// line ("SetFriendIds <ids>", "UpdateFriends <id>:<name>:<state> ...", "ShowFoundUser <id> <name>
// <searched>", "ShowSearchResult <text> <0/1>", "ShowToast <code>", "ActivateWindow", "SelectPage <page>");
// SetFriendIds answers with event 1 as the window does.
#include <vector>

#include "Presenter/Base/testing/RecordingView.h"
#include "Presenter/FriendMgr/IFriendMgrView.h"

class RecordingFriendMgrView : public RecordingView<IFriendMgrView> {
public:
    static std::vector<RecordingFriendMgrView*>& Made() {
        static std::vector<RecordingFriendMgrView*> made;
        return made;
    }
    static void DeleteMade() {
        for (RecordingFriendMgrView* view : Made()) delete view;
        Made().clear();
    }
    RecordingFriendMgrView() { Made().push_back(this); }

    std::vector<FriendItem> items;  // the last UpdateFriends

    void SetFriendIds(const std::vector<CString>& ids) override {
        std::string line = "SetFriendIds";
        for (const CString& id : ids) line += " " + Text(id);
        Record(line);
        std::vector<CString> given = ids;
        Raise(kIdsGiven, &given);
    }
    void UpdateFriends(const std::vector<FriendItem>& update) override {
        items = update;
        std::string line = "UpdateFriends";
        for (const FriendItem& i : update) line += " " + Text(i.userId) + ":" + Text(i.name) + ":" + std::to_string(i.state);
        Record(line);
    }
    void ShowFoundUser(const CString& userId, const CString& name, const CString& searched) override {
        Record("ShowFoundUser " + Text(userId) + " " + Text(name) + " " + Text(searched));
    }
    void ShowSearchResult(const CString& text, bool found) override {
        Record("ShowSearchResult " + Text(text) + " " + (found ? "1" : "0"));
    }
    void ShowToast(int code) override { Record("ShowToast " + std::to_string(code)); }
    void ActivateWindow() override { Record("ActivateWindow"); }
    void SelectPage(int page) override { Record("SelectPage " + std::to_string(page)); }
};
