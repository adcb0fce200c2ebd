/*
 * Stands in for the main window in tests. Most methods turn their call into one line of text, the
 * method's name followed by its arguments, and hand it to Record; Saw then looks for an exact
 * line. Where a line holds only a count or an id, some methods also keep the full data in a member
 * for closer checks. The view also plays the user's part: it raises the created and closed
 * signals, answers the closing prompt at once from promptAnswer, and ends urgent notices with the
 * events the presenter expects.
 */
#include "Presenter/Main/testing/RecordingMainView.h"

#include <algorithm>

#include "Module/Service/ViewRegistry.h"
#include "base/StringHelper.h"

namespace {
std::string U8(const CString& s) { return StringHelper::CStringToUtf8(s); }
}  // namespace

// The newest view made. The constructor sets it, so a test can reach a view that was created
// through the registry.
RecordingMainView* RecordingMainView::last = nullptr;

// Has to run before the code under test asks the registry for an IMainView, or that code will not
// get this class.
void RecordingMainView::Register() { RegisterView<IMainView, RecordingMainView>(); }

RecordingMainView::RecordingMainView() { last = this; }

RecordingMainView::~RecordingMainView() {
    // An older view may be destroyed after a newer one was made; the check keeps the pointer to
    // the newer one.
    if (last == this) last = nullptr;
}

// Compares the whole line, arguments included: "Show 1" is not found by "Show", and a doubled
// space from an empty argument counts too.
bool RecordingMainView::Saw(const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

void RecordingMainView::CreateView(int languageIndex, int dpiPercent) {
    Record("CreateView " + std::to_string(languageIndex) + " " + std::to_string(dpiPercent));
    // With initializeOnCreate off, the call is recorded but the signal is not raised, which holds
    // the presenter in the state before initialization.
    if (initializeOnCreate) MainViewInitialized.Emit0();
}

// The line is recorded before the signal, so whatever the handler asks of the view is recorded
// after "CloseView".
void RecordingMainView::CloseView() {
    Record("CloseView");
    MainViewClosed.Emit0();
}

// The test owns the object (it reads it after the presenter went).
void RecordingMainView::ReleaseView() { released = true; }

void RecordingMainView::ShowMainTab(int tab) { Record("ShowMainTab " + std::to_string(tab)); }

void RecordingMainView::Show(bool show) {
    // Keeps the last state asked for, beside the line, so a test can read the visibility without
    // searching the calls.
    visible = show;
    Record(std::string("Show ") + (show ? "1" : "0"));
}

void RecordingMainView::SetLanguage(int languageIndex) { Record("SetLanguage " + std::to_string(languageIndex)); }

// Fixed order: state, then left,top,right,bottom, then the two dock values, then topMost. For
// example "InitDocking 1 10,20,810,620 0,0 top 1".
void RecordingMainView::InitDocking(const MainWindowSettings& s) {
    Record("InitDocking " + std::to_string(s.state) + " " + std::to_string(s.left) + "," + std::to_string(s.top) + "," +
           std::to_string(s.right) + "," + std::to_string(s.bottom) + " " + std::to_string(s.dock1) + "," +
           std::to_string(s.dock2) + " top " + std::to_string(s.topMost));
}

void RecordingMainView::SetTopMost(bool topMost) { Record(std::string("SetTopMost ") + (topMost ? "1" : "0")); }

void RecordingMainView::InitCloudSearch(const CString& url) { Record("InitCloudSearch " + U8(url)); }

void RecordingMainView::InitMainTabAppUrl(const CString& tabId, const CString& url) {
    Record("InitMainTabAppUrl " + U8(tabId) + " " + U8(url));
}

// Answers before it returns, so the presenter's handler for ClosingPromptClosed runs inside its
// own call to ShowClosingPrompt. The handler gets a pointer to a local copy: it must not keep the
// pointer, and changes made through it leave promptAnswer as the test set it.
void RecordingMainView::ShowClosingPrompt(int currentChoice) {
    Record("ShowClosingPrompt " + std::to_string(currentChoice));
    MainViewEvent::ClosingPromptResult answer = promptAnswer;
    Event.Emit2(MainViewEvent::ClosingPromptClosed, &answer);
}

void RecordingMainView::ShowNeedUpdate() { Record("ShowNeedUpdate"); }
// The argument is left out of the line, so a test sees only that the call was made.
void RecordingMainView::ShowLoginConflict(int) { Record("ShowLoginConflict"); }
void RecordingMainView::ShowLogoutNotice(const LogoutNotice& n) { Record("ShowLogoutNotice " + std::to_string(n.reason)); }
void RecordingMainView::ShowStrokeCallConflict() { Record("ShowStrokeCallConflict"); }
namespace {
// Puts a space before each number, so the result can be appended straight to a name or an id: {3,
// 7} gives " 3 7", and an empty list adds nothing.
std::string Ids(const std::vector<int>& ids) {
    std::string out;
    for (int id : ids) out += " " + std::to_string(id);
    return out;
}
}  // namespace
// Position, item, then the commands in the order given: "ShowItemMenu 10 20 u1 3 7".
void RecordingMainView::ShowItemMenu(int x, int y, const CString& itemId, const std::vector<int>& commands) {
    Record("ShowItemMenu " + std::to_string(x) + " " + std::to_string(y) + " " + U8(itemId) + Ids(commands));
}
void RecordingMainView::ShowAddMenu(bool friends, bool reg) {
    Record(std::string("ShowAddMenu ") + (friends ? "1" : "0") + (reg ? " 1" : " 0"));
}
void RecordingMainView::ShowTopListMenu(bool update) { Record(std::string("ShowTopListMenu ") + (update ? "1" : "0")); }
// Writes seven digits in the order of the list below. A request with only computerOnline and
// mobileOnline set gives "ShowPresenceMenu 1 0 1 0 0 0 0".
void RecordingMainView::ShowPresenceMenu(const PresenceMenuRequest& r) {
    std::string s = "ShowPresenceMenu";
    for (bool b : {r.computerOnline, r.computerAway, r.mobileOnline, r.serviceAgent, r.serviceOnline, r.secondServiceAgent,
                   r.secondServiceOnline})
        s += b ? " 1" : " 0";
    Record(s);
}
void RecordingMainView::ShowOrgMenu(const std::vector<int>& commands) { Record("ShowOrgMenu" + Ids(commands)); }
void RecordingMainView::ShowMessage(const CString& text) { Record("ShowMessage " + U8(text)); }
void RecordingMainView::ShowCacheTooLarge() { Record("ShowCacheTooLarge"); }
void RecordingMainView::AskLeaveConf(const CString& a, const CString& b) { Record("AskLeaveConf " + U8(a) + " " + U8(b)); }
void RecordingMainView::ShowToastTips(const CString& text) { Record("ShowToastTips " + U8(text)); }
void RecordingMainView::ShowResultTips(int code) { Record("ShowResultTips " + std::to_string(code)); }
void RecordingMainView::ShowNetworkBroken() { Record("ShowNetworkBroken"); }
void RecordingMainView::ShowUpdatingOrgTip() { Record("ShowUpdatingOrgTip"); }

void RecordingMainView::ExeCallback(const CString& callbackId, const CString& result) {
    Record("ExeCallback " + U8(callbackId) + " " + U8(result));
}

// Keeps the full settings as well, since the line holds just the four key texts and the notify
// flag. An empty key text leaves two spaces in a row.
void RecordingMainView::RegisterHotKeys(const HotKeySettings& keys) {
    hotKeys = keys;
    Record("RegisterHotKeys " + U8(keys.getMessage) + " " + U8(keys.screenShot) + " " + U8(keys.hangUp) + " " +
           U8(keys.answer) + " " + (keys.notify ? "1" : "0"));
}

// The reply does not depend on `enable`: a test sets strokeWordResult beforehand to choose which
// outcome the caller sees.
int RecordingMainView::SetStrokeWord(bool enable) {
    Record(std::string("SetStrokeWord ") + (enable ? "1" : "0"));
    return strokeWordResult;
}

void RecordingMainView::ScheduleWindowScan() { Record("ScheduleWindowScan"); }
void RecordingMainView::UpdateMainTitleInfo() { Record("UpdateMainTitleInfo"); }

// Makes this the open notice, replacing one still open without raising an event for it; `notices`
// keeps all that were shown, in order.
void RecordingMainView::ShowUrgentNotice(const UrgentNoticeView& notice) {
    Record("ShowUrgentNotice " + U8(notice.id));
    openNotice = notice;
    notices.push_back(notice);
}

// Plays the end of the open notice; does nothing when none is open. Result 0 raises
// UrgentNoticeConfirmed and then UrgentNoticeClosed, any other result only the latter, both with
// the same id and extra text.
void RecordingMainView::EndNotice(int result) {
    if (!openNotice) return;
    MainViewEvent::TextPair pair{openNotice->id, openNotice->extra};
    // The texts are copied and the notice cleared before the events. A handler that closes the
    // notice again therefore finds nothing open, and one that shows the next notice does not have
    // it wiped afterwards.
    openNotice.reset();
    if (result == 0) Event.Emit2(MainViewEvent::UrgentNoticeConfirmed, &pair);
    Event.Emit2(MainViewEvent::UrgentNoticeClosed, &pair);
}

void RecordingMainView::CloseUrgentNotice(const CString& noticeId) {
    Record("CloseUrgentNotice " + U8(noticeId));
    // Another notice's id is recorded but closes nothing. The -1 makes this an end without
    // confirmation.
    if (openNotice && openNotice->id == noticeId) EndNotice(-1);
}

// Closes whichever notice is open, whatever its id, also without confirmation.
void RecordingMainView::EndUrgentNotice() {
    Record("EndUrgentNotice");
    EndNotice(-1);
}

// The list operations: the name, then the ids of the groups, or the number of records, or the values.
namespace {
// Flattens the groups into one comma-separated list, so the borders between them are lost: {a, b}
// and {c} give "a,b,c". Shares its name with the number version above; the argument type selects
// between them.
std::string Ids(const std::vector<ImMessageRecord>& groups) {
    std::string out;
    for (const ImMessageRecord& g : groups)
        for (const CString& id : g.ids) out += (out.empty() ? "" : ",") + U8(id);
    return out;
}
// A template because the callers pass both std::list and std::vector.
template <class T>
std::string Count(const T& items) { return std::to_string(items.size()); }
}  // namespace

// Keeps the tabs of the latest call, since the line gives only their number.
void RecordingMainView::InitMainTab(const std::list<MainTabItem>& tabs) {
    mainTabs = tabs;
    Record(std::string("InitMainTab ") + Count(tabs));
}
void RecordingMainView::InitMainTabContent(const std::list<MainTabItem>& tabs) { Record(std::string("InitMainTabContent ") + Count(tabs)); }
void RecordingMainView::UpdateMainTabAppUnread(const CString& tabId, bool unread) { Record(std::string("UpdateMainTabAppUnread ") + U8(tabId) + " " + std::string(unread ? "1" : "0")); }
void RecordingMainView::UpdateRedPointState(int tab, bool show) { Record(std::string("UpdateRedPointState ") + std::to_string(tab) + " " + std::string(show ? "1" : "0")); }
void RecordingMainView::ShowTenementState(const CString& tenementId, bool state) { Record(std::string("ShowTenementState ") + U8(tenementId) + " " + std::string(state ? "1" : "0")); }
// Ids, then kind, then keyword: "InitSearchList a,b 1 key". With no ids, two spaces stand before
// the kind.
void RecordingMainView::InitSearchList(const std::vector<ImMessageRecord>& groups, int kind, const CString& keyword) { Record(std::string("InitSearchList ") + Ids(groups) + " " + std::to_string(kind) + " " + U8(keyword)); }
void RecordingMainView::UpdateSearchList(const SearchResultRecord& results) { Record(std::string("UpdateSearchList ") + Count(results.items)); }
void RecordingMainView::InitConvList(const std::vector<ImMessageRecord>& groups) { Record(std::string("InitConvList ") + Ids(groups)); }
namespace {
// Each entry is written as id@position, in the order passed: "AddConvList a@0 b@3".
std::string AddLine(const std::vector<ConvInsert>& entries) {
    std::string line = "AddConvList";
    for (const ConvInsert& e : entries) line += " " + U8(e.id) + "@" + std::to_string(e.position);
    return line;
}
// Takes the line by value and extends that copy, so callers can pass a plain name as the start.
std::string IdsLine(std::string line, const std::vector<CString>& ids) {
    for (const CString& id : ids) line += " " + U8(id);
    return line;
}
// Names only the ids; the rows' contents are to be read from convRows.
std::string RowsLine(const std::vector<ConvListItem>& items) {
    std::string line = "UpdateConvList";
    for (const ConvListItem& item : items) line += " " + U8(item.id);
    return line;
}
}  // namespace

void RecordingMainView::AddConvList(const std::vector<ConvInsert>& entries) { Record(AddLine(entries)); }
void RecordingMainView::AppendConvList(const std::vector<CString>& ids) { Record(IdsLine("AppendConvList", ids)); }
void RecordingMainView::DelConvList(const std::vector<CString>& ids) { Record(IdsLine("DelConvList", ids)); }
// Adds one element to convRows per call, even for an empty list, so the batches stay apart and in
// order.
void RecordingMainView::UpdateConvList(const std::vector<ConvListItem>& items) {
    convRows.push_back(items);
    Record(RowsLine(items));
}
// Records a combined change as one line with its parts in fixed order, removals, inserts, then
// rows, leaving out empty parts. Removing a, inserting b at 0 and updating b gives "ChangeConvList
// DelConvList a; AddConvList b@0; UpdateConvList b". Because it is a single line, Saw("DelConvList
// a") does not match it.
void RecordingMainView::ChangeConvList(const std::vector<CString>& removed, const std::vector<ConvInsert>& inserts,
                                       const std::vector<ConvListItem>& rows) {
    std::vector<std::string> parts;
    if (!removed.empty()) parts.push_back(IdsLine("DelConvList", removed));
    if (!inserts.empty()) parts.push_back(AddLine(inserts));
    if (!rows.empty()) {
        parts.push_back(RowsLine(rows));
        // The same store as UpdateConvList uses, so a test finds row contents in one place
        // whichever call brought them; here an empty list adds no batch.
        convRows.push_back(rows);
    }
    std::string line = "ChangeConvList";
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? "; " : " ") + parts[i];
    Record(line);
}
void RecordingMainView::InitCallList(const std::vector<ImMessageRecord>& groups) { Record(std::string("InitCallList ") + Ids(groups)); }
void RecordingMainView::InitCallOnlyList(const std::vector<ImMessageRecord>& groups) { Record(std::string("InitCallOnlyList ") + Ids(groups)); }
void RecordingMainView::InitConfList(const std::vector<ImMessageRecord>& groups) { Record(std::string("InitConfList ") + Ids(groups)); }
void RecordingMainView::UpdateCallList(const std::vector<ConfListItem>& items) { Record(std::string("UpdateCallList ") + Count(items)); }
void RecordingMainView::UpdateCallSearchItem(const CallListItem& item) { Record(std::string("UpdateCallSearchItem ") + U8(item.key)); }
void RecordingMainView::InitDialSearchList(const std::vector<CallRecordItem>& items) { Record(std::string("InitDialSearchList ") + Count(items)); }
void RecordingMainView::InitDialCallOnlySearchList(const std::vector<CallRecordItem>& items) { Record(std::string("InitDialCallOnlySearchList ") + Count(items)); }
// Overwrites contactList, so it holds the data of the latest call; the line counts the companies
// only.
void RecordingMainView::InitContactList(const ContactListData& data) { contactList = data; Record(std::string("InitContactList ") + Count(data.companies)); }
void RecordingMainView::UpdateContactList(const std::vector<ContactItem>& items) { Record(std::string("UpdateContactList ") + Count(items)); }
void RecordingMainView::ShowContactType(int kind) { Record(std::string("ShowContactType ") + std::to_string(kind)); }
void RecordingMainView::InitMainOrg(const MainOrgData& tree) { Record(std::string("InitMainOrg ") + Count(tree.departments)); }
void RecordingMainView::InitOrgMember(const std::vector<ImMessageRecord>& groups) { Record(std::string("InitOrgMember ") + Ids(groups)); }
// Appends to orgMembers over all calls, so a member updated twice is there twice, the newer entry
// last. The line counts the items of this call alone.
void RecordingMainView::UpdateOrgMember(const std::vector<OrgMemberItem>& items) { orgMembers.insert(orgMembers.end(), items.begin(), items.end()); Record(std::string("UpdateOrgMember ") + Count(items)); }
void RecordingMainView::UpdateMemberAvatar(const std::vector<MemberAvatar>& avatars) { Record(std::string("UpdateMemberAvatar ") + Count(avatars)); }
void RecordingMainView::InitGroup(const std::vector<ImMessageRecord>& groups) { Record(std::string("InitGroup ") + Ids(groups)); }
void RecordingMainView::UpdateGroup(const std::vector<GroupListItem>& items) { Record(std::string("UpdateGroup ") + Count(items)); }
void RecordingMainView::InitTenementGroup(const std::vector<ImMessageRecord>& groups) { Record(std::string("InitTenementGroup ") + Ids(groups)); }
void RecordingMainView::UpdateTenementGroup(const std::vector<GroupListItem>& items) { Record(std::string("UpdateTenementGroup ") + Count(items)); }
void RecordingMainView::InitFriend(const std::vector<ImMessageRecord>& groups) { Record(std::string("InitFriend ") + Ids(groups)); }
// Collects like UpdateOrgMember: friendRows grows with each call and is not cleared by InitFriend.
void RecordingMainView::UpdateFriend(const std::vector<FriendListItem>& items) { friendRows.insert(friendRows.end(), items.begin(), items.end()); Record(std::string("UpdateFriend ") + Count(items)); }
void RecordingMainView::UpdateFriendUnread(bool unread) { Record(std::string("UpdateFriendUnread ") + std::string(unread ? "1" : "0")); }
void RecordingMainView::InitAppList(const std::vector<ImMessageRecord>& groups) { Record(std::string("InitAppList ") + Ids(groups)); }
void RecordingMainView::UpdateAppList(const std::vector<AppListItem>& items) { Record(std::string("UpdateAppList ") + Count(items)); }
void RecordingMainView::InitPublicAccount(const std::vector<PublicAccountListItem>& items) { Record(std::string("InitPublicAccount ") + Count(items)); }
// Replaces the earlier list, unlike friendRows, so subscriptions shows the latest state.
void RecordingMainView::InitSubscribe(const std::vector<PublicAccountListItem>& items) { subscriptions = items; Record(std::string("InitSubscribe ") + Count(items)); }
void RecordingMainView::InitLocal(const std::vector<LocalContactListItem>& items) { Record(std::string("InitLocal ") + Count(items)); }
void RecordingMainView::InitLocalLoading(bool loading) { Record(std::string("InitLocalLoading ") + std::string(loading ? "1" : "0")); }
void RecordingMainView::ShowExitOrg() { Record("ShowExitOrg"); }
void RecordingMainView::ShowExitOrgResult(bool wrongPassword) { Record(std::string("ShowExitOrgResult ") + std::string(wrongPassword ? "1" : "0")); }
// Keeps each version of the head in turn, so a test can follow its changes; the line shows the
// account alone.
void RecordingMainView::UpdatePersonal(const PersonalInfo& info) { heads.push_back(info); Record("UpdatePersonal " + U8(info.account)); }
