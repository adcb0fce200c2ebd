#pragma once
// The HTML fragments of the local pages' lists, built from plain records. Stateless apart from the
// translator of the fixed texts; user-interface thread. A fragment is put as it stands between the single
// quotes of a page call: every text of outside origin in it is escaped (EscapeJsonUnicode), so none can
// end the call's string, add an element or an attribute, or run script.
#include <functional>
#include <list>
#include <vector>

#include "base/CString.h"
#include "common/Utility/AvatarRecord.h"

// One group of ids of a whole list (the builders of the skeleton lists read the kind and the ids).
struct ImMessageRecord {
    int kind = 0;
    int flags = 0;
    std::vector<CString> ids;
    CString text1;
    CString text2;
};

// One recent conversation.
struct ConvListItem {
    CString id;
    TwoStringRecord avatar;
    int presence = 0;
    CString title;
    CString text;  // the last message
    CString time;
    int unread = 0;
    bool mentioned = false;
    bool top = false;
    bool certified = false;
    CString companyShortName;  // the first non-empty of the two follows the title
    CString visitorOrigin;
    bool operator==(const ConvListItem&) const = default;
};

// One conference entry of the call list.
struct ConfListItem {
    CString id;
    int kind = 0;  // 0 in progress, 1 booked, 2 ordinary, 3 pinned
    TwoStringRecord avatar;
    CString title;
    CString line;
    CString time;
};

// One call entry of the call list.
struct CallListItem {
    CString key;
    CString partyId;
    CString number;
    TwoStringRecord avatar;
    CString name;
    CString time;
    CString detail;
    int callType = 0;  // 1 missed
    int count = 0;     // calls folded into the entry
};

// One dial-search result.
struct CallRecordItem {
    CString id;
    TwoStringRecord avatar;
    CString name;
    CString number;
    CString typeText;
    CString desc;
};

// One search result.
struct SearchListItem {
    CString id;
    CString avatarPath;
    int avatarKind = 0;  // 0: square corners
    CString name;
    CString sideText;  // at the right when there is no label
    int certified = 0;
    CString label;
    CString desc;
};

struct PublicAccountListItem {
    CString id;
    CString avatarPath;
    CString name;
};

struct LocalContactListItem {
    CString id;
    CString avatarPath;
    CString name;
    CString desc;
};

// One tab of the main window's tab bar, in bar order.
struct MainTabItem {
    int type = 0;
    // "message", "call", "callOnly", "conference", "contact", "app", or an application tab's own key.
    CString key;
    CString title;
    int order = 0;
    int available = 1;
    CString iconPath;
    CString appJid;
    int state = 0;
    CString appId;
    CString url;
    int redPoint = 0;
};

// One application.
struct AppListItem {
    CString id;
    TwoStringRecord avatar;  // the icon
    CString name;
    bool isNew = false;
    bool hasUnread = false;
    int unreadCount = 0;
};

// One entry of a company or of the personal part of the contacts tab.
struct CompanyItem {
    CString id;
    CString type;
    CString relatedId;
    CString name;
    TwoStringRecord avatar;
    int order = 0;
    int unread = 0;
};

struct ContactCompany {
    int main = 0;  // the user's main company, shown open
    CString tenementId;
    CString name;
    TwoStringRecord avatar;  // the logo
    std::vector<CompanyItem> entries;
};

struct ContactListData {
    std::vector<ContactCompany> companies;
    std::vector<CompanyItem> personal;
};

struct ContactItem {
    CString id;
    TwoStringRecord avatar;
    CString name;
};

struct MainOrgNode {
    CString orgId;
    CString name;
    std::vector<MainOrgNode> children;
};

struct MainOrgData {
    int treeFlag = 0;  // 0: the top departments with sub-departments start hidden
    CString tenementId;
    std::vector<MainOrgNode> departments;
};

struct OrgMemberItem {
    CString id;
    TwoStringRecord avatar;
    int presence = 0;
    CString name;
    CString position;
};

struct GroupListItem {
    CString id;
    TwoStringRecord avatar;
    CString name;
    int certified = 0;
};

struct FriendListItem {
    CString id;
    TwoStringRecord avatar;
    CString name;
    CString organisation;
    int presence = 0;
    CString shortPinyin;  // the sort key
};

namespace HtmlListBuilder {

// The translation of (key, context) for the fixed texts; without one set, the key itself.
using Translator = std::function<CString(const CString& key, const CString& context)>;
void SetTranslator(Translator translator);
// The translation as it may stand in a fragment or a page call (escaped: language packs come from the
// server).
CString PageText(const char16_t* key, const char16_t* context);

// A local file as the address a page loads it by (FilePathToUrl), safe inside an attribute, a CSS url()
// and the page call around them.
CString ImageUrl(const CString& path);

// Paging bars: empty unless 1 < pages and 1 <= current <= pages. The folded one shows only some pages
// from 8 pages on.
CString MakePageBar(int pages, int current);
CString MakeFoldedPageBar(int pages, int current);
CString MakeEmptyListTip();
// One "<li><span>" per text.
CString MakeTextList(const std::vector<CString>& texts);

// Search: one page of skeleton items (the first of the call selected), with the no-result block and the
// more-block of the last page for modes 0 (cloud) and 1 (more contacts).
CString MakeSearchList(const std::vector<CString>& ids, bool lastPage, int mode, const CString& keyword);
CString MakeSearchItem(const SearchListItem& item);
// The skeleton row of a conversation; the page fills it.
CString MakeConvPlaceholder(const CString& conversationId);
CString MakePublicAccountList(const std::vector<PublicAccountListItem>& items);
CString MakeLocalContactList(const std::vector<LocalContactListItem>& items);
CString MakeLocalContactLoading(bool loading);

// Conversations: skeleton rows, then each row whole.
CString MakeConvList(const std::vector<ImMessageRecord>& groups);
CString MakeConvItem(const ConvListItem& item);
// Calls and conferences: skeleton rows (those in progress and booked in a "top" block first), then each
// row whole; a kind or call type without a row gives an empty text.
CString MakeCallList(const std::vector<ImMessageRecord>& groups);
CString MakeCallItem(const ConfListItem& item);
CString MakeCallSearchItem(const CallListItem& item);
CString MakeDialSearchList(const std::vector<CallRecordItem>& items);

// Applications by company: skeleton items, then each whole.
CString MakeAppList(const std::vector<ImMessageRecord>& groups);
CString MakeAppItem(const AppListItem& item);
// The contacts tab: the companies with their entries, then the personal entries.
CString MakeContactList(const ContactListData& data);
CString MakeContactItem(const ContactItem& item);

// The department tree of a company.
CString MakeMainOrgTree(const MainOrgData& data);
void MakeMainOrgTreeItems(const CString& tenementId, const std::vector<MainOrgNode>& nodes, int layer, int treeFlag,
                          CString& out);
// Members, groups and friends: skeleton items (groups and friends with their empty block), then each whole.
CString MakeMainOrgMemberList(const std::vector<CString>& ids);
CString MakeMainOrgMemberItem(const OrgMemberItem& item);
CString MakeGroupList(const std::vector<ImMessageRecord>& groups);
CString MakeGroupItem(const GroupListItem& item);
CString MakeFriendList(const std::vector<ImMessageRecord>& groups);
CString MakeFriendItem(const FriendListItem& item);

// The tab bar (numbered from 1, the first tab current) and the tabs' contents as a JSON array. An
// address reaches the page only when it is http(s) or a page of the web folder.
CString MakeMainTabs(std::list<MainTabItem> tabs);
CString MakeMainTabsJson(std::list<MainTabItem> tabs);
// True for an http(s) address and for a page of the web folder, by its name ("default.html",
// "sub/page_en.html") or by its file URL under the folder's URL set here.
bool IsPageAddress(const CString& url);
// The web folder's own file URL (ending in "/"); empty (the default) accepts pages by name only.
void SetWebFolderUrl(const CString& url);

}  // namespace HtmlListBuilder
