#pragma once
// The main window's events: (code, argument) pairs emitted through IMainView::Event. The argument is
// passed by pointer and lives only during the emission; "id" events carry a CString, list events a
// std::vector<CString>, the others the records below or null.
#include <vector>

#include "base/CString.h"

namespace MainViewEvent {

enum Code : int {
    CloseRequested = 0,
    SaveWindowPlacement = 1,  // WindowPlacement
    MenuCommand = 2,          // MenuCommandArgs
    SearchTextChanged = 3,    // SearchArgs
    SearchMore = 4,           // SearchArgs
    SearchPageShown = 5,      // ids
    SearchResultRightClicked = 6,
    SearchResultOpened = 7,
    TabChanged = 8,  // int
    HeadClicked = 9,
    SignatureChanged = 10,  // CString
    PresenceMenuClicked = 11,
    SettingsClicked = 12,
    MoreClicked = 13,
    TopListClicked = 14,
    MyDeviceClicked = 15,
    MyFileClicked = 16,
    DialClicked = 17,
    OrgMoreClicked = 18,
    ConvListShown = 19,  // ids
    ConvRightClicked = 20,
    ConvOpened = 21,
    CallListShown = 22,  // ids
    ConfRightClicked = 23,
    CallRecordClicked = 24,
    CallDialListClicked = 25,
    ConfOpened = 26,
    ContactRightClicked = 27,
    ContactClicked = 28,
    OrgTreeItemClicked = 29,  // CString (the second page argument)
    OrgMemberPageShown = 30,  // ids
    MemberRightClicked = 32,
    OrgMemberOpened = 33,
    GroupListShown = 34,          // ids
    TenementGroupListShown = 35,  // ids
    GroupRightClicked = 36,
    FriendListShown = 38,  // ids
    FriendRightClicked = 39,
    FriendOpened = 40,
    AddFriendClicked = 41,
    AppListShown = 42,  // ids
    AppClicked = 43,
    LocalContactRightClicked = 44,
    LocalContactOpened = 45,
    SyncLocalClicked = 46,
    ThemeClicked = 47,
    PublicAccountRightClicked = 48,
    PublicAccountOpened = 49,
    HotKeyScreenShot = 50,
    HotKeyGetMessage = 51,
    HotKeyHangUp = 52,
    HotKeyAnswer = 53,
    ClosingPromptClosed = 56,  // ClosingPromptResult
    ExitOrgClicked = 57,       // CString
    CreateOrgClicked = 58,
    AddSubscribeClicked = 59,
    NeedUpdateConfirmed = 60,
    SystemTimeChanged = 61,
    CompanyItemClicked = 62,
    PersonalItemClicked = 63,  // TextPair {id, text}
    LeaveConfConfirmed = 64,   // TextPair
    BrowserHostRestarted = 66,
    CreateGroupClicked = 69,
    CreateConfClicked = 70,
    DialTextChanged = 71,          // CString
    CallOnlyDialTextChanged = 72,  // CString
    KeySoundRequested = 73,
    PageRequest = 74,             // PageRequestArgs
    UrgentNoticeConfirmed = 75,   // TextPair {notice id, sixth text}
    UrgentNoticeClosed = 76,      // TextPair
    CopyDataCommand = 77,         // CString
    ErrorPageReload = 78,         // CString (the frame)
    HeadHovered = 79,             // the pointer came over the head's name area
    HeadLeft = 80,                // and left it
    ConvRowsWanted = 81,          // ids: placeholders the user scrolled into view, to be built first
};

// Menu commands of the item the last menu was opened for.
struct MenuCommandArgs {
    int command = 0;
    CString itemId;
};

// Search kinds: 0 contact, 1 conversation, 2 message, 3 file, 4 cloud.
struct SearchArgs {
    CString keyword;
    int kind = 0;
};

struct TextPair {
    CString first;
    CString second;
};

// A named request of the page: its name and up to two values (the second is the callback id where the
// request has one).
struct PageRequestArgs {
    CString name;
    CString first;
    CString second;
};

struct ClosingPromptResult {
    int ok = 0;
    int action = 0;    // 1 exit, 0 hide
    int remember = 0;  // "do not ask again"
};

// The window's place as stored: left, top, right, bottom, state, two values of the docking.
struct WindowPlacement {
    int left = 0, top = 0, right = 0, bottom = 0;
    int state = 0;
    int dock1 = 0, dock2 = 0;
};

}  // namespace MainViewEvent
