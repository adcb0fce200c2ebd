#pragma once
// The list fragments of the other windows' pages: the chat history's element keys and day list, the
// member picker, the information card, the conference windows, the dial pad and call list, the
// subscription search, the profile's company fields, the emoticon manager, the themes and the task-bar
// list. The rules of HtmlListBuilder.h hold: every text of outside origin (ids included) is escaped with
// EscapeJsonUnicode, every local file goes through ImageUrl, so a fragment put between the single quotes
// of its page call can end neither the string nor add an element, an attribute or a running script.
// Stateless; user-interface thread.
#include <Poco/LocalDateTime.h>

#include <initializer_list>
#include <vector>

#include "base/CString.h"
#include "common/Utility/AvatarRecord.h"
#include "common/Utility/InfoCard.h"

// ---- the member picker

struct SelectMemberItem {
    CString id;  // the item's class
    CString name;
    TwoStringRecord avatar;
    CString position;  // the phone number of a personal contact
    CString mobile;
    CString department;   // search items
    CString positionTip;  // search items: the title of the position
};

struct SelectDeptNode {
    CString orgId;
    CString name;
    std::vector<SelectDeptNode> children;
};

struct SelectExtDept {
    CString id;
    CString name;
};

// One tab of the picker's left side.
struct SelectTab {
    int kind = 0;  // 0 organisation, 1 groups, 2 conversations, 3 friends, 5 personal contacts, 6 external departments
    TwoStringRecord image;
    CString tenementId;
    CString title;
    int treeFlag = 0;  // 0: the top departments that have sub-departments start hidden
    std::vector<SelectDeptNode> departments;
    std::vector<SelectMemberItem> members;
    std::vector<SelectExtDept> externalDepartments;
};

// ---- the conference windows

struct ConfViewMember {
    CString memberId;
    CString memberIndex;
    TwoStringRecord avatar;
    CString name;  // or the number
    int memberType = 0;  // 1 a mobile, 2 a telephone number
    int callState = 0;   // 1 calling
    CString failure;     // empty while the member is in the conference
    bool canSpeak = false;
    bool canCall = false;
    bool hasVideo = false;
    bool videoOpen = false;
    bool mainVideo = false;
};

struct ConfViewData {
    bool adminMenus = false;
    bool isManager = false;
    bool canOperate = false;
    std::vector<ConfViewMember> members;
};

// One participant on the conference-record page (the history's own participant is ConfRecordMember).
struct ConfRecordListItem {
    CString id;
    TwoStringRecord avatar;
    CString name;
    CString typeText;
    int kind = 0;  // 0 called on the user's mobile, 1 through the soft phone, 2 a number without an account
};

// ---- the dial pad and the call list

// Call types: 0 incoming answered, 1 incoming missed, 2 outgoing, 3 outgoing cancelled, 4 answered on
// another device, 5 rejected.
struct CallRecordListItem {
    CString memberId;  // empty for an outside number
    CString classText;
    CString avatarPath;
    CString name;
    CString time;
    CString duration;
    CString number;
    int callType = 0;
    int count = 0;  // calls the entry stands for
};

struct CallRecordDay {
    CString title;
    std::vector<CallRecordListItem> records;
};

struct CallSearchListItem {
    CString classText;
    CString avatarPath;
    CString name;
    CString typeLabel;
    CString desc;
};

struct CallNumberListItem {
    CString number;
    CString time;
    CString duration;
    CString name;
    int callType = 0;
    int namedTitle = 0;  // 0: titled as an IP call
};

// The calls exchanged with one contact.
struct CallNumberRecord {
    CString avatarPath;
    CString name;
    std::vector<CallNumberListItem> calls;
};

// ---- the subscription search and the profile

// One account that can be subscribed to.
struct SessionItem {
    CString id;
    CString avatarPath;
    CString name;
};


struct CompanyField {
    CString label;
    CString modifyType;
    CString value;
    int shown = 0;
    int required = 0;
};

struct CompanyEditInfo {
    CString logoPath;
    CString name;
    CString tenementId;
    std::vector<CompanyField> fields;
};

// ---- the emoticon manager, the themes and the task-bar list

struct EmoticonListEntry {
    CString id;
    CString path;
    CString title;
};

struct EmoticonTabItem {
    CString tabId;
    int itemWidth = 0;
    int itemHeight = 0;
    bool loading = false;
    bool deletable = false;
    CString iconPath;
    std::vector<EmoticonListEntry> emoticons;
};

struct ThemeImageItem {
    CString themeId;
    CString name;
    CString imagePath;  // under the program folder
};

struct TaskbarListItem {
    int window = 0;
    CString name;
    CString previewPath;
    CString iconPath;  // may be empty
};

namespace HtmlListBuilder {

// A translation used as a format: each "%s" or "%d" takes the next argument (none left: nothing), "%%"
// gives "%", any other "%" stays. The arguments go in as they are, never read as formats.
CString FillText(const CString& format, std::initializer_list<CString> args);

// ---- the chat history's keys, days and file icons
// Kinds 0 "ALLMSG---id", 1 "FILE---id", 2 "IMAGE---id---second", 3 "SEARCH---id"; other kinds: empty.
CString MakeHistoryTabKey(int kind, const CString& first, const CString& second);
// The kind and ids of a key that starts with one of the prefixes; false (outputs untouched) otherwise.
// An image key splits at the first "---" after its prefix.
bool ParseHistoryTabKey(const CString& key, int& kind, CString& first, CString& second);
// "2024-3-5,2024-12-31"
CString MakeHistoryDateList(const std::vector<Poco::LocalDateTime>& days);
CString FormatDate(const Poco::LocalDateTime& day);
// "img/file/<class>.png" of a file type word (case kept: "PDF" is unknown).
CString GetFileIconPath(const CString& typeWord);

// Appends the parts of the text between separators: empty parts are skipped, the last part is kept
// even when empty; an empty text adds nothing.
void SplitString(const CString& text, const CString& separator, std::vector<CString>& parts);

// ---- the member picker
void MakeSelectLeftTabs(const std::vector<SelectTab>& tabs, CString& heads, CString& panes);
void MakeSelectOrgTree(const CString& tenementId, const std::vector<SelectDeptNode>& nodes, int layer, int treeFlag,
                       CString& out);
// Skeleton items carrying only the id.
CString MakeSelectMemberList(const std::vector<CString>& ids);
CString MakeOrgMemberList(const std::vector<SelectMemberItem>& members);
CString MakeSearchMemberList(const std::vector<CString>& ids);
CString MakeSearchMemberItem(const SelectMemberItem& member);
CString MakeSelectedMemberList(const std::vector<SelectMemberItem>& members, const std::vector<SelectMemberItem>& numbers);
CString MakeNoResultsText();

// ---- the information page and the conference record
// A person's detail lines (shown personal lines of types 0 to 3, then one block per company; a deleted
// person's notice in their place).
CString MakePersonDetailList(const InfoCard& card);
// The group's member tiles, then the add tile for the owner's group or when members may invite.
CString MakeGroupMemberList(const InfoCard& card);
CString MakeConfRecordMemberList(const std::vector<ConfRecordListItem>& members);

// ---- the dial pad and the call list
CString MakeCallRecordList(const std::vector<CallRecordDay>& days);
CString MakeCallRecordItem(const CallRecordListItem& record);
CString MakeCallSearchList(const std::vector<CallSearchListItem>& results);
CString MakeCallNumberList(const CallNumberRecord& record);

// ---- the subscription search and the profile
CString MakeSubscribeList(const std::vector<SessionItem>& accounts);
CString MakeSubscribeItem(const SessionItem& account);
CString MakeGroupMemberItem(const GroupMemberItem& member);
CString MakeCompanyItems(const std::vector<CompanyEditInfo>& companies);

// ---- the emoticon manager, the themes and the task-bar list
// A file that is missing when the fragment is built keeps its place (an empty tab head, a sized cell).
CString MakeEmoticonTabBar(const std::vector<EmoticonTabItem>& tabs);
CString MakeEmoticonPanel(const EmoticonTabItem& tab);
CString MakeEmoticonPanels(const std::vector<EmoticonTabItem>& tabs);
// Images under the program folder; the add button last.
CString MakeThemeList(const std::vector<ThemeImageItem>& themes);
CString MakeTaskbarList(const std::vector<TaskbarListItem>& windows);

}  // namespace HtmlListBuilder
