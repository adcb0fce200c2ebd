/*
 * Answers questions about a conversation from its session id alone. GetSessionType turns the id
 * into one of ten kinds; the name, description, icon and picture functions switch on it and pass
 * the id, or the part that names the user or company, to the helper for that kind. Consult ids are
 * cut at the last "~" and shown with the tail user's data. Single-room getters go through
 * FindGroup and read the record anew, so a changed record shows at the next call. The text helpers
 * at the end flatten a message to one line.
 */
#include "Presenter/Base/Conversations.h"

#include <algorithm>

#include "Module/Group/IGroupCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_CmnConversation.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/VizRecords.h"
#include "Presenter/Base/CommonApply.h"
#include "Presenter/Base/Companies.h"
#include "Presenter/Base/EmoticonSet.h"
#include "Presenter/Base/LangTexts.h"
#include "Presenter/Base/SortOrders.h"
#include "Presenter/Base/UserTexts.h"
#include "base/Format.h"
#include "common/Utility/VizHelper.h"

namespace {

// The values are the numbers of Utility::GetJidKind: GetSessionType returns them unconverted and
// ParseJid compares them with its raw result. Renumbering here would break both, and also the
// literal case numbers in BuildSessionMenu.
enum SessionType {
    kUser = 0,
    kChatRoom = 1,
    kPublicAccount = 2,
    kConsult = 3,
    kNotice = 4,
    kCompany = 5,
    kApp = 6,
    kVisitor = 7,
    kWxPublicAccount = 8,
    kLocalContact = 9,
};

// Null when there is no group module as well as when the room is not found, so callers need a
// single test. They use the pointer at once and do not keep it.
const GroupInfo* FindGroup(const CString& groupId) {
    IGroupCtrl* groups = GetModule<IGroupCtrl>();
    return groups ? groups->FindGroup(groupId) : nullptr;
}

// The field is a pointer to member, which lets one lookup serve the five text getters below. The
// result is a copy and stays valid when the room record changes.
template <class Field>
CString GroupText(const CString& groupId, Field field) {
    const GroupInfo* group = FindGroup(groupId);
    return group ? group->*field : CString();
}

// The company id of a company conversation: the user part of its bare address.
CString CompanyId(const CString& sessionId) { return VizHelper::JidUser(FullJid::Parse(sessionId).bare); }

bool IsUserLike(int type) { return type == kUser || type == kVisitor; }

}  // namespace

namespace CommonCall {

// Kinds outside 1 to 9 fall back to user: 0, -1 and 12 all give 0. The switches below therefore
// reach their default branch just for kinds they leave out, not for unknown ids.
int GetSessionType(const CString& sessionId) {
    const int kind = Utility::GetJidKind(sessionId);
    return kind >= 1 && kind <= 9 ? kind : kUser;
}

// A kind differs from the next by the prefix in front of the domain; "localContact" has a fixed
// ending and ignores the domain. The kind words are compared exactly, upper and lower case
// included, and must match those that ParseJid writes.
void MakeJid(const CString& id, const CString& kind, CString& address) {
    const CString domain = CurrentUserOrEmpty().domain;
    if (kind == u"user")
        address = FormatW(u"%s@%s", id, domain);
    else if (kind == u"chatroom")
        address = FormatW(u"%s@xqconference.%s", id, domain);
    else if (kind == u"publicAccount")
        address = FormatW(u"%s@dururodi.%s", id, domain);
    else if (kind == u"localContact")
        address = FormatW(u"%s@localContcats", id);
    else if (kind == u"visitor")
        address = FormatW(u"%s@xqvisitor.%s", id, domain);
    else if (kind == u"app")
        address = FormatW(u"%s@raroz.%s", id, domain);
}

// Kinds without a word of their own, such as consult, notice and company, come out as "user", so
// MakeJid need not lead back to the same session id for them. sessionId is read again after id is
// written: the two must not be the same object.
void ParseJid(const CString& sessionId, CString& id, CString& kind) {
    const int at = sessionId.Find(u'@');
    id = at < 0 ? sessionId : sessionId.Left(at);
    switch (Utility::GetJidKind(sessionId)) {
    case kChatRoom: kind = u"chatroom"; break;
    case kPublicAccount: kind = u"publicAccount"; break;
    case kApp: kind = u"app"; break;
    case kVisitor: kind = u"visitor"; break;
    case kLocalContact:
        kind = u"localContact";
        // Replaces the text before "@" set above, since a personal contact is known by its number.
        id = GetLocalContactNumber(sessionId);
        break;
    default: kind = u"user"; break;
    }
}

// Cuts at the last "~", as GetConsultIdTail does, so the two halves fit together: "a~b~c" gives
// head "a~b" and tail "c".
CString GetConsultIdHead(const CString& id) {
    const int tilde = id.ReverseFind(u'~');
    return tilde < 0 ? id : id.Left(tilde);
}

CString GetConsultIdTail(const CString& id) {
    const int tilde = id.ReverseFind(u'~');
    return tilde < 0 ? id : id.Mid(tilde + 1);
}

bool FindConsultSessions(const CString& userId, const std::vector<CString>& sessionIds, std::vector<CString>& out) {
    // The "~" test is needed because GetConsultIdTail returns an id without "~" whole, and such an
    // id could then equal userId without being a consult id.
    for (const CString& id : sessionIds)
        if (id.Find(u"dururodi") >= 0 && id.Find(u'~') >= 0 && GetConsultIdTail(id) == userId) out.push_back(id);
    return !out.empty();
}

CString GetSessionName(const CString& sessionId) {
    switch (GetSessionType(sessionId)) {
    case kUser:
    case kVisitor: return GetUserName(sessionId);
    case kChatRoom: {
        // a room whose name is not known (yet): its address's name
        const CString name = GetGroupName(sessionId);
        // Falls back to the text before "@" when the name is empty. With no "@", or with "@" in
        // first place, there is nothing to fall back on and the empty name is returned.
        const int at = sessionId.Find(u'@');
        return !name.IsEmpty() || at <= 0 ? name : sessionId.Left(at);
    }
    case kPublicAccount: return GetPublicAccountName(sessionId);
    case kConsult: return GetConsultName(sessionId);
    case kNotice: return GetNewFriendsTitle();
    case kCompany: return GetTenementShortName(CompanyId(sessionId));
    case kApp: return CommonApply::GetAppName(sessionId);
    case kLocalContact: return GetLocalContactName(sessionId);
    default: return CString();
    }
}

CString GetSessionDescription(const CString& sessionId) {
    switch (GetSessionType(sessionId)) {
    case kUser:
    case kVisitor: return GetUserSignature(sessionId);
    case kChatRoom: return GetGroupDescription(sessionId);
    case kPublicAccount: return GetPublicAccountDescription(sessionId);
    case kConsult: return GetConsultSignature(sessionId);
    case kLocalContact: return GetLocalContactNumber(sessionId);
    default: return CString();
    }
}

CString GetSessionIcon(const CString& sessionId) {
    switch (GetSessionType(sessionId)) {
    case kUser:
    case kVisitor: return GetUserAvatarAttr(sessionId);
    case kChatRoom: return GetGroupIcon(sessionId);
    case kPublicAccount: return GetPublicAccountIcon(sessionId);
    case kCompany: return GetTenementIcon(CompanyId(sessionId));
    case kApp: return CommonApply::GetAppIcon(sessionId);
    default: return CString();
    }
}

// Fills record.avatar and leaves the rest of the record as it was. A consult conversation shows
// the picture of the user in the tail, not that of the public account.
bool GetSessionAvatar(const CString& sessionId, TwoStringRecord& record) {
    AvatarFields& item = record.avatar;
    switch (GetSessionType(sessionId)) {
    case kUser:
    case kVisitor: return CommonAvatar::GetUserAvatar(sessionId, item);
    case kChatRoom: return CommonAvatar::GetGroupAvatar(sessionId, item);
    case kPublicAccount: return CommonAvatar::GetPublicAccountAvatar(sessionId, item);
    case kConsult: return CommonAvatar::GetUserAvatar(GetConsultIdTail(sessionId), item);
    case kNotice: return CommonAvatar::GetFixedEntryAvatar(FixedEntry::Verification, item);
    case kCompany: return CommonAvatar::GetCompanyAvatar(CompanyId(sessionId), item);
    case kApp: return CommonAvatar::GetAppAvatar(sessionId, item);
    case kLocalContact: return CommonAvatar::GetCallAvatar(CString(), item);
    default: return false;
    }
}

// Follows GetSessionAvatar kind by kind, except that a personal contact has no path and gives
// false. A new kind has to be added in both.
bool GetSessionAvatarPath(const CString& sessionId, CString& path) {
    switch (GetSessionType(sessionId)) {
    case kUser:
    case kVisitor: return CommonAvatar::GetUserAvatarPath(sessionId, path);
    case kChatRoom: return CommonAvatar::GetGroupAvatarPath(sessionId, path);
    case kPublicAccount: return CommonAvatar::GetPublicAccountAvatarPath(sessionId, path);
    case kConsult: return CommonAvatar::GetUserAvatarPath(GetConsultIdTail(sessionId), path);
    case kNotice: return CommonAvatar::GetFixedEntryAvatarPath(FixedEntry::Verification, path);
    case kCompany: return CommonAvatar::GetCompanyAvatarPath(CompanyId(sessionId), path);
    case kApp: return CommonAvatar::GetAppAvatarPath(sessionId, path);
    default: return false;
    }
}

CString GetConsultName(const CString& consultId) {
    CString name = GetUserName(GetConsultIdTail(consultId));
    name += u"（用户咨询）";
    return name;
}

CString GetConsultSignature(const CString& consultId) { return GetUserSignature(GetConsultIdTail(consultId)); }

CString GetSessionPositionText(const CString& sessionId) {
    return IsUserLike(GetSessionType(sessionId)) ? GetUserPosition(sessionId, CString()) : CString();
}

CString GetSessionDeptText(const CString& sessionId) {
    const int type = GetSessionType(sessionId);
    if (IsUserLike(type)) return GetUserOrgUnit(sessionId, CString());
    if (type == kLocalContact) return GetLocalContactNumber(sessionId);
    return CString();
}

CString GetGroupName(const CString& groupId) { return GroupText(groupId, &GroupInfo::Subject); }
CString GetGroupIcon(const CString& groupId) { return GroupText(groupId, &GroupInfo::Icon); }
CString GetGroupDescription(const CString& groupId) { return GroupText(groupId, &GroupInfo::Description); }
CString GetGroupOwner(const CString& groupId) { return GroupText(groupId, &GroupInfo::Admin); }
CString GetGroupAgentUrl(const CString& groupId) { return GroupText(groupId, &GroupInfo::AgentUrl); }

bool IsGroupMember(const CString& groupId, const CString& userId) {
    const GroupInfo* group = FindGroup(groupId);
    return group && std::find(group->Users.begin(), group->Users.end(), userId) != group->Users.end();
}

bool IsGroupAdmin(const CString& groupId) {
    const GroupInfo* group = FindGroup(groupId);
    return group && group->Admin == GetCurrentUserId();
}

// With users a, owner, b the list is first a, b, then sorted, then owner, a, b. Entries already in
// `out` are sorted along with the new ones, so pass an empty list to get the members alone.
bool GetGroupMembers(const CString& groupId, std::vector<CString>& out) {
    const GroupInfo* group = FindGroup(groupId);
    if (!group) return false;
    for (const CString& user : group->Users)
        if (user != group->Admin) out.push_back(user);
    std::stable_sort(out.begin(), out.end(), ComparePresenceThenPinyin);
    // Inserted after the sort, or the owner would be moved to a place by presence and spelling.
    // The owner is put in even when Users does not list him.
    if (!group->Admin.IsEmpty()) out.insert(out.begin(), group->Admin);
    return true;
}

void GetTenementGroups(const CString& tenementId, std::vector<CString>& out) {
    out.clear();
    IGroupCtrl* groups = GetModule<IGroupCtrl>();
    if (!groups) return;
    std::vector<const GroupInfo*> all;
    groups->GetGroups(all);
    // Kept apart so that the sort below does not touch them. Rooms X (no owner), B, Y (no owner),
    // A come out as X, Y, A, B.
    std::vector<CString> withoutOwner;
    for (const GroupInfo* group : all) {
        if (group->TenementId != tenementId) continue;
        (group->Admin.IsEmpty() ? withoutOwner : out).push_back(group->Id);
    }
    std::stable_sort(out.begin(), out.end(), CompareGroupsBySpelling);
    out.insert(out.begin(), withoutOwner.begin(), withoutOwner.end());
}

// The result is 1 even when the module is absent and the list stays empty; look at `out` to learn
// whether there are rooms.
int GetFrequentContacts(std::vector<CString>& out) {
    out.clear();
    if (ICtrl_CmnConversation* top = GetModule<ICtrl_CmnConversation>()) top->GetTopChatRooms(out);
    std::stable_sort(out.begin(), out.end(), CompareGroupsBySpelling);
    return 1;
}

bool IsTenementGroup(const CString& id) { return id.Find(u"_TenementGroup") >= 0; }

CString GetIdPrefix(const CString& id) {
    const int underscore = id.Find(u'_');
    return underscore < 0 ? id : id.Left(underscore);
}

void ReplaceLineBreaks(CString& text, const CString& replacement) {
    // CR-LF has to go first: otherwise its two characters would be replaced one by one and a
    // single break would give two replacements. The replacement itself must not be CR-LF, because
    // the later passes would find its characters and replace them again.
    text.Replace(u"\r\n", replacement);
    text.Replace(u"\r", replacement);
    text.Replace(u"\n", replacement);
}

CString GetSingleLineText(const CString& text) {
    CString line = text;
    ReplaceLineBreaks(line, u" ");
    // Emoji come last, so the placeholder put in for them is not searched for emoticon codes.
    EmoticonSet::CodesToNames(line);
    EmoticonSet::EmojiToPreview(line);
    return line;
}

}  // namespace CommonCall
