#pragma once
// The records the group, one-to-one and public-account parts hand to the chat window: member rows and
// lists, the group's information line, application tabs, the partner's card, the call menu and the
// member menu. Plain data, no logic.
#include <vector>

#include "base/CString.h"
#include "common/Utility/AvatarRecord.h"
#include "common/Utility/HtmlListBuilder.h"
#include "platform/win32/Win32Types.h"

struct MenuItemInfo;  // Presenter/Base/ContextMenus.h

// One row of a group's member list.
struct ChatGroupMemberItem {
    CString id;
    CString name;
    CString position;
    TwoStringRecord avatar;
    int presence = 1;  // 1 offline, 2 online on the desktop, 3 away, 4 online on mobile
    int owner = 0;     // 1: holds the owner mark
};

struct ChatGroupMemberItems {
    CString groupId;
    std::vector<ChatGroupMemberItem> items;
};

// Member ids of one group: the rows the view asks for (event 54), changed users.
struct ChatMemberIdList {
    CString groupId;
    std::vector<CString> ids;
};

// A member list for the view: one section whose ids are the list.
struct ChatMemberList {
    CString groupId;
    std::vector<ImMessageRecord> sections;
};

struct ChatGroupInfo {
    CString groupId;
    int addAllowed = 0;
    int meetingAllowed = 0;
};

// One application tab of a conversation.
struct AppTabItem {
    CString id;
    CString appId;
    CString name;
    CString text;
    TwoStringRecord icon;
    CString iconVersion;
};

struct ChatAppTabs {
    CString id;
    std::vector<AppTabItem> tabs;
};

// The text typed after "@" (event 31) and the candidates found for it.
struct ChatAtSearch {
    CString id;
    CString keyword;
};

struct ChatAtCandidates {
    CString id;
    CString keyword;
    std::vector<CString> names;
};

// {conversation id, member id}: the member list's right click (58) and double click (59).
struct ChatMemberEvent {
    CString id;
    CString memberId;
};

// A clicked application tab (53).
struct ChatAppTabEvent {
    CString id;
    CString appId;
    CString entryId;
};

struct UserCardField {
    CString label;
    CString value;
    int order = 0;
};

// The partner's card on the right of a one-to-one conversation.
struct UserCard {
    CString id;
    TwoStringRecord avatar;
    CString org;
    CString mobile;
    CString companyMobile;
    CString email;
    CString companyEmail;
    int mobileState = 1;  // 1 shown, 2 hidden
    int emailState = 1;
    std::vector<UserCardField> fields;
    bool clientEnabled = true;
};
