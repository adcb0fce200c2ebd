/*
 * Fills the selection dialog's requests for chat rooms, conferences and forwarding, and answers
 * small queries on conferences, friends and the server's time. A request gets its mode, the kinds
 * of entries offered and its limit from Offer, then its chosen and fixed ids where the case needs
 * them. The conference queries fetch their data from the conference module at each call, so
 * nothing is kept in between; without that module they find nothing.
 */
#include "Presenter/Base/Pickers.h"

#include <algorithm>

#include "Module/Service/Ctrl_/ICtrl_Conf.h"
#include "Module/Service/ICtrl_BFriend.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/UserTexts.h"
#include "Presenter/Select/SelectPresenter.h"
#include "common/Utility/VizHelper.h"

namespace CommonCall {

namespace {

constexpr int kMaxFriendRequests = 50;
constexpr int kConferenceMaxMembers = 60;
constexpr int kChatRoomMaxMembers = 1000;
constexpr int kForwardMaxTargets = 10;

// Every caller sets all of these; the users flag is 1 for every caller here.
void Offer(SelectParam& picker, SelectMode mode, int showConfirm, int groups, int publicAccounts, int localContacts,
           int visitors, int maxCount) {
    picker.mode = mode;
    picker.showConfirm = showConfirm;
    picker.allowMembers = 1;
    picker.allowGroups = groups;
    picker.allowPublicAccounts = publicAccounts;
    picker.allowLocalContacts = localContacts;
    picker.allowVisitors = visitors;
    picker.allowExtDepts = 0;
    picker.maxCount = maxCount;
}

}  // namespace

SelectParam NewChatRoomPicker() {
    SelectParam picker;
    Offer(picker, SelectMode::CreateGroup, 0, 0, 0, 0, 0, kChatRoomMaxMembers);
    picker.selectedIds = picker.fixedIds = {GetCurrentUserId()};
    return picker;
}

SelectParam NewChatRoomPickerWith(const CString& peer) {
    SelectParam picker;
    Offer(picker, SelectMode::CreateGroup, 0, 0, 0, 0, 0, kChatRoomMaxMembers);
    // For a conversation with oneself this sets neither list, so the function adds nobody as
    // chosen or fixed.
    if (!IsCurrentUser(peer)) picker.selectedIds = picker.fixedIds = {peer};
    return picker;
}

SelectParam NewChatRoomPickerFromConfRecord(const std::vector<CString>& memberIds) {
    SelectParam picker;
    Offer(picker, SelectMode::CreateGroup, 1, 0, 0, 1, 0, kChatRoomMaxMembers);
    // Empty ids are dropped. The user is fixed below, but gets into selectedIds only when
    // memberIds names them.
    for (const CString& id : memberIds)
        if (!id.IsEmpty()) picker.selectedIds.push_back(id);
    picker.fixedIds = {GetCurrentUserId()};
    return picker;
}

SelectMemberPickerRequest AddToChatRoomPicker(const CString& groupId) {
    SelectMemberPickerRequest picker;
    Offer(picker, SelectMode::AddGroupMembers, 0, 0, 0, 0, 0, kChatRoomMaxMembers);
    GetGroupMembers(groupId, picker.fixedIds);
    picker.groupId = groupId;
    picker.groupName = GetGroupName(groupId);
    return picker;
}

SelectMemberParam NewConfPicker() {
    SelectMemberParam picker = NewConfPickerWith({}, CString());
    // NewConfPickerWith turns showConfirm on; this is the one setting in which a conference
    // started from scratch differs.
    picker.showConfirm = 0;
    return picker;
}

SelectMemberParam NewConfPickerWith(const std::vector<CString>& memberIds, const CString& groupId) {
    SelectMemberParam picker;
    const CString me = GetCurrentUserId();
    Offer(picker, SelectMode::CreateConference, 1, 0, 0, 1, 0, kConferenceMaxMembers);
    // The user goes in first and is skipped in the loop, so they appear once even when memberIds
    // contains them. Other repeated ids are not filtered here.
    picker.selectedIds = {me};
    for (const CString& id : memberIds)
        if (!id.IsEmpty() && id != me) picker.selectedIds.push_back(id);
    picker.fixedIds = {me};
    picker.ownerName = GetMyName();
    picker.chatRoomId = groupId;
    return picker;
}

SelectMemberParam AddToConfPicker(const ConfInfo& conf, int memberLimit) {
    SelectMemberParam picker;
    // The limit is what is left to add: with memberLimit 60 and 12 present members, maxCount
    // becomes 48.
    Offer(picker, SelectMode::AddConferenceMembers, 0, 0, 0, 1, 0, memberLimit - static_cast<int>(conf.members.size()));
    picker.confId = conf.Id;
    for (const ConfMember& member : conf.members)
        picker.callNumbers.push_back(member.jid.IsEmpty() ? member.callNumber : member.jid);
    return picker;
}

SelectForwardParam ForwardPicker() {
    SelectForwardParam picker;
    Offer(picker, SelectMode::Forward, 0, 1, 1, 0, 1, kForwardMaxTargets);
    return picker;
}

void OpenConferencePicker() {
    SelectMemberParam picker = NewConfPicker();
    SelectPresenter::ShowModal(nullptr, picker);
}

namespace {

ICtrl_Conf::ConfTable ConfTable() {
    ICtrl_Conf::ConfTable table;
    if (ICtrl_Conf* confs = GetModule<ICtrl_Conf>()) confs->GetConfList(table);
    return table;
}

bool GetConfsOfState(int state, std::vector<ConfInfo>& out) {
    for (const auto& [id, conf] : ConfTable())
        if (conf.state == state) out.push_back(conf);
    // Start times are compared as UTC instants, and the stable sort keeps equal starts in table
    // order. The sort and the result also cover entries `out` held before the call, so pass an
    // empty vector to get just this state's conferences.
    std::stable_sort(out.begin(), out.end(), [](const ConfInfo& a, const ConfInfo& b) {
        return a.startDateTime.utc().timestamp() < b.startDateTime.utc().timestamp();
    });
    return !out.empty();
}

}  // namespace

bool GetConfsOfState0(std::vector<ConfInfo>& confs) { return GetConfsOfState(0, confs); }
bool GetConfsOfState1(std::vector<ConfInfo>& confs) { return GetConfsOfState(1, confs); }

int GetRecentConfRecords(std::vector<ConfRecord>& records, const int& maximum) {
    std::vector<ConfRecord> all;
    if (ICtrl_Conf* confs = GetModule<ICtrl_Conf>()) confs->GetAllConfRecords(all);
    std::stable_sort(all.begin(), all.end(),
                     [](const ConfRecord& a, const ConfRecord& b) { return a.startDateTime > b.startDateTime; });
    for (const ConfRecord& record : all) {
        // The cap counts what `records` already holds: with 3 entries inside and a maximum of 5,
        // at most two are appended. A negative maximum is raised to 0 first, since the cast to an
        // unsigned type would turn it into a huge limit.
        if (records.size() >= static_cast<std::size_t>(std::max(maximum, 0))) break;
        if (record.startDateTime != TimeHelper::kEpoch) records.push_back(record);
    }
    return 1;
}

CString GetConfIdOfMember(const CString& partyId) {
    for (const auto& [id, conf] : ConfTable()) {
        // State 0 is the state treated as running, here and in HangUpConfMember; other conferences
        // are ignored even if they list the party.
        if (conf.state != 0) continue;
        for (const ConfMember& member : conf.members)
            if (member.jid == partyId && member.IsTakingPart()) return conf.Id;
    }
    return CString();
}

void HangUpConfMember(const CString& confId, const CString& partyId) {
    ICtrl_Conf* confs = GetModule<ICtrl_Conf>();
    ConfInfo conf;
    if (!confs || !confs->GetConfInfo(confId, &conf) || conf.state != 0) return;
    for (const ConfMember& member : conf.members)
        if (member.jid == partyId) {
            // The module is given the member's own id, not the JID used to find it. No reply
            // handler is passed, so the outcome is not seen here.
            confs->HungUpMember(confId, member.id, ICtrl_Conf::ReplyFn(), nullptr);
            return;
        }
}

bool HasConfOfState1() {
    for (const auto& [id, conf] : ConfTable())
        if (conf.state == 1) return true;
    return false;
}

CString GetServerTimeStamp() {
    const Poco::LocalDateTime now = VizHelper::GetServerTime();
    CString stamp;
    // The fourth field is a constant 0, which puts "00" between day and hour: 5 March 2024, 14:07
    // becomes 20240305001407.
    stamp.Format(u"%04hd%02hd%02hd%02hd%02hd%02hd", static_cast<short>(now.year()), static_cast<short>(now.month()),
                 static_cast<short>(now.day()), static_cast<short>(0), static_cast<short>(now.hour()),
                 static_cast<short>(now.minute()));
    return stamp;
}

bool IsFriend(const CString& userId) {
    ICtrl_BFriend* friends = GetModule<ICtrl_BFriend>();
    return friends && friends->IsFriend(userId);
}

void GetFriendApplyItems(std::vector<FriendApplyItem>& items) {
    ICtrl_BFriend* friends = GetModule<ICtrl_BFriend>();
    std::vector<BFrdRecord> records;
    if (friends) friends->GetApplyRecords(0, kMaxFriendRequests, records);
    // Holds the limit even if the module returns more than it was asked for. The cut comes before
    // the sort, so it keeps the first 50 in the module's order, not the 50 newest.
    if (records.size() > static_cast<std::size_t>(kMaxFriendRequests)) records.resize(kMaxFriendRequests);
    for (const BFrdRecord& record : records) {
        FriendApplyItem item;
        item.id = record.Id;
        item.kind = 1;
        item.state = record.State;
        item.time = record.Time;
        item.flag = 1;
        items.push_back(item);
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const FriendApplyItem& a, const FriendApplyItem& b) { return a.time > b.time; });
}

}  // namespace CommonCall
