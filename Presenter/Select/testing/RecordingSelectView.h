/*
 * Each call the presenter makes on the view becomes one text line, usually with only the
 * department and a member count. Where a test needs the contents, the records are also copied into
 * `inits`, `searchPages` or `details`. `result` links the modal run to the calls made inside it:
 * the first one to set it decides, and later ones leave it alone. Views register themselves in a
 * shared static list, so a test can reach those it did not construct itself.
 */
#pragma once
// The picker window of a presenter test (Presenter/Base/testing/RecordingView.h): its operations recorded
// as lines, the init records kept whole. RunModal records itself and runs `duringModal` (the test plays
// the user inside the modal loop), then returns 1 when EndWithOk was called, else 2; CloseView ends it
// as the window does (not in AddConferenceMembers).
#include <functional>
#include <vector>

#include "Presenter/Base/testing/RecordingView.h"
#include "Presenter/Select/ISelectView.h"

class RecordingSelectView : public RecordingView<ISelectView> {
public:
    // The views made so far (through the registry), oldest first; the test deletes them with DeleteMade.
    static std::vector<RecordingSelectView*>& Made();
    // Pointers taken from Made() before this call dangle afterwards, and the list is empty.
    static void DeleteMade();
    // Runs inside every RunModal, with the view.
    static std::function<void(RecordingSelectView&)>& DuringModal();
    // Registration happens here and is undone in the destructor, so a view deleted on its own does
    // not stay in the list.
    RecordingSelectView();
    ~RecordingSelectView() override;

    SelectMode mode = SelectMode::CreateGroup;
    // RunModal does not clear this, so a value set before the run becomes its answer.
    int result = 0;  // 0 while running
    std::vector<SelectInitData> inits;
    std::vector<std::vector<SelectMemberItem>> searchPages;  // InitSearchMembers
    std::vector<SelectMemberItem> details;                   // UpdateMemberInfo and UpdateSearchMembers

    void CloseView() override {
        Record("CloseView");
        // In most modes a CloseView followed by EndWithOk stays cancelled; in AddConferenceMembers
        // the same sequence ends confirmed, because the close leaves `result` at 0.
        if (mode != SelectMode::AddConferenceMembers && !result) result = kCancelled;
    }
    void InitPage(const SelectInitData& data) override {
        Record("InitPage");
        inits.push_back(data);
    }
    int RunModal(HWND owner, SelectMode runMode, int languageIndex, int dpiPercent) override;
    void Activate() override { Record("Activate"); }
    void EndWithOk() override {
        Record("EndWithOk");
        if (!result) result = kConfirmed;
    }
    void UpdateOrgMembers(const SelectDeptEvent& event, const std::vector<SelectMemberItem>& members) override {
        Record("UpdateOrgMembers " + Text(event.second) + " " + std::to_string(members.size()));
    }
    void UpdateOrgMemberList(const SelectDeptEvent& event, const std::vector<SelectMemberItem>& members) override {
        Record("UpdateOrgMemberList " + Text(event.second) + " " + std::to_string(members.size()));
    }
    void UpdateConvMembers(const std::vector<SelectMemberItem>& members) override {
        Record("UpdateConvMembers " + std::to_string(members.size()));
    }
    void InitSearchMembers(const std::vector<SelectMemberItem>& members) override {
        Record("InitSearchMembers " + std::to_string(members.size()));
        // One entry for each call, an empty page included, so the number of pages equals the
        // number of calls.
        searchPages.push_back(members);
    }
    void UpdateSearchMembers(const std::vector<SelectMemberItem>& members) override {
        Record("UpdateSearchMembers " + std::to_string(members.size()));
        // Appended behind what UpdateMemberInfo and UpdateMembersInfo delivered: `details` is one
        // sequence in call order and does not tell which call brought an item.
        details.insert(details.end(), members.begin(), members.end());
    }
    void UpdateMemberInfo(const SelectMemberItem& member) override {
        Record("UpdateMemberInfo " + Text(member.id) + " " + Text(member.name));
        details.push_back(member);
    }
    void UpdateMembersInfo(const std::vector<SelectMemberItem>& members) override {
        Record("UpdateMembersInfo " + std::to_string(members.size()));
        details.insert(details.end(), members.begin(), members.end());
    }
    void UpdateAppointTime(int year, int month, int day, int hour, int minute, int second) override {
        Record("UpdateAppointTime " + std::to_string(year) + " " + std::to_string(month) + " " + std::to_string(day) +
               " " + std::to_string(hour) + " " + std::to_string(minute) + " " + std::to_string(second));
    }
    void UpdateExtDeptMembers(const SelectDeptEvent& event, const std::vector<CString>& ids) override {
        Record("UpdateExtDeptMembers " + Text(event.second) + " " + Ids(ids));
    }
    void AddExtItemMembers(const SelectDeptEvent& event, const std::vector<CString>& ids) override {
        Record("AddExtItemMembers " + Text(event.second) + " " + Ids(ids));
    }
    void AddTreeItemMembers(const SelectDeptEvent& event, const std::vector<SelectMemberItem>& members) override {
        Record("AddTreeItemMembers " + Text(event.second) + " " + std::to_string(members.size()));
    }
    void ShowErrorToast(int toast) override { Record("ShowErrorToast " + std::to_string(toast)); }
    void ShowLoading(bool show) override { Record(std::string("ShowLoading ") + (show ? "1" : "0")); }

private:
    // Joins the ids with commas and no blanks: ids 7 and 9 give "7,9". An empty list gives an
    // empty string, so the recorded line then ends with the blank after the department.
    static std::string Ids(const std::vector<CString>& ids) {
        std::string out;
        for (const CString& id : ids) out += (out.empty() ? "" : ",") + Text(id);
        return out;
    }
};
