#pragma once
// The member picker's window as its presenter drives it: a modal dialog showing the page of its mode,
// fed with SelectInitData and member items; it pages department members by 30 and search results by 20
// itself and asks for the details of each page it shows (events 12 and 16). The page's requests come as
// the event codes below on EventSignal (arguments live during the emission). Close buttons, WM_CLOSE,
// Esc and the page's cancel end the dialog with 2 without an event. User-interface thread only.
#include <map>
#include <vector>

#include "Presenter/Base/IPageView.h"
#include "Presenter/Select/SelectPresenter.h"
#include "base/CString.h"
#include "common/Utility/PageFragments.h"
#include "platform/win32/Win32Types.h"

// What the page starts with.
struct SelectInitData {
    int showConfirm = 0;
    int maxCount = 0;
    std::vector<SelectTab> tabs;
    std::vector<SelectMemberItem> selectedItems;
    std::vector<SelectMemberItem> numberItems;  // conference numbers that are personal contacts
    std::vector<CString> fixedIdList;           // fourth InitLeftTab argument
    std::vector<CString> memberIdList;          // fifth InitLeftTab argument
    CString groupName;
    CString confSubject;
    CString ownerName;
    std::vector<CString> plainNumbers;          // conference numbers that are no personal contact
    std::map<CString, int> memberCallTypes;
    int callTypeNotMobile = 0;
    int confMinMembers = 0;
    int confMaxMembers = 0;
    CString title;
};

enum class SelectTabKind : int {
    Organisation = 0,
    Groups = 1,
    Recent = 2,
    Friends = 3,
    Subscriptions = 4,
    LocalContacts = 5,
    ExternalDepartment = 6,
};

// Events 0, 1, 17 and 18: a department (a company's, or an external node and sub-node), the number of
// members chosen so far (17, 18) and the mode of the page that asked.
struct SelectDeptEvent {
    CString first;   // the department's text (0, 17) or the node id (1, 18)
    CString second;  // the department id or the sub-node id
    int chosenCount = 0;
    SelectMode mode = SelectMode::CreateGroup;
};

// Event 3.
struct SelectSearchEvent {
    CString keyword;
    SelectMode mode = SelectMode::CreateGroup;
};

// Event 5.
struct SelectGroupEvent {
    CString name;
    std::vector<CString> ids;
};

// A conference entry: 0 a person on the SIP account, 1 a person on the mobile number, 2 a personal
// contact, 3 a bare number (the id is the number).
struct SelectConfEntry {
    CString id;
    int type = 0;
};

// Event 10.
struct SelectAppointEvent {
    CString startTime;
    CString startTimeUtc;
    CString subject;
    std::vector<SelectConfEntry> entries;
};

// Event 13.
struct SelectForwardEvent {
    int mergeFlag = 0;
    std::vector<CString> ids;
};

class ISelectView : public IPageView {
public:
    // Event codes and their arguments.
    enum Event : int {
        kTreeItemClick = 0,        // [SelectDeptEvent]
        kExtDeptItemClick = 1,     // [SelectDeptEvent]
        kUnused = 2,
        kSearchChange = 3,         // [SelectSearchEvent]
        kPageLoaded = 4,           // [SelectMode]
        kCreateNewGroup = 5,       // [SelectGroupEvent]
        kAddGroup = 6,             // [std::vector<CString>]
        kWindowCreated = 7,        // [SelectMode] the presenter applies the theme
        kCreateConf = 8,           // [std::vector<SelectConfEntry>]
        kAddConf = 9,              // [std::vector<SelectConfEntry>]
        kCreateAppointConf = 10,   // [SelectAppointEvent]
        kSelectMember = 11,        // [std::vector<CString>]
        kOrgMembersShown = 12,     // [std::vector<CString>]
        kForward = 13,             // [SelectForwardEvent]
        kKeySound = 14,
        kUpdateAppointTime = 15,
        kSearchMembersShown = 16,  // [std::vector<CString>]
        kTreeItemAdd = 17,         // [SelectDeptEvent]
        kExtDeptItemAdd = 18,      // [SelectDeptEvent]
        kClickHead = 19,           // [CString]
    };
    // Toast codes of ShowErrorToast.
    enum Toast : int {
        kExceedMaxMember = 0,
        kAlreadyInConference = 1,
        kNetworkError = 2,
        kNoEnoughLicence = 3,
        kOtherError = 4,
        kOperateTimeOut = 5,
        kOperateFail = 6,
    };
    static constexpr int kConfirmed = 1;
    static constexpr int kCancelled = 2;

    virtual void InitPage(const SelectInitData& data) = 0;
    // Runs the window modally over `owner`; 1 after EndWithOk, 2 when cancelled or closed.
    virtual int RunModal(HWND owner, SelectMode mode, int languageIndex, int dpiPercent) = 0;
    // Restored when minimised, shown and brought to the front.
    virtual void Activate() = 0;
    virtual void EndWithOk() = 0;
    // A department's members (ids only): paged by 30, the first page sent, event 12 for it.
    virtual void UpdateOrgMembers(const SelectDeptEvent& event, const std::vector<SelectMemberItem>& members) = 0;
    virtual void UpdateOrgMemberList(const SelectDeptEvent& event, const std::vector<SelectMemberItem>& members) = 0;
    virtual void UpdateConvMembers(const std::vector<SelectMemberItem>& members) = 0;
    // Search results (ids only): paged by 20, the first page (or "no results") sent, event 16 for it.
    virtual void InitSearchMembers(const std::vector<SelectMemberItem>& members) = 0;
    virtual void UpdateSearchMembers(const std::vector<SelectMemberItem>& members) = 0;
    virtual void UpdateMemberInfo(const SelectMemberItem& member) = 0;
    // The details of a page of members just shown, in one page call.
    virtual void UpdateMembersInfo(const std::vector<SelectMemberItem>& members) = 0;
    virtual void UpdateAppointTime(int year, int month, int day, int hour, int minute, int second) = 0;
    virtual void UpdateExtDeptMembers(const SelectDeptEvent& event, const std::vector<CString>& ids) = 0;
    virtual void AddExtItemMembers(const SelectDeptEvent& event, const std::vector<CString>& ids) = 0;
    virtual void AddTreeItemMembers(const SelectDeptEvent& event, const std::vector<SelectMemberItem>& members) = 0;
    virtual void ShowErrorToast(int toast) = 0;
    virtual void ShowLoading(bool show) = 0;

    virtual ~ISelectView() = default;
};
