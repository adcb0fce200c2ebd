#pragma once
// Conversations as lists and chat views show them. A conversation is known by one text, its session
// id (an address, or the marker "NtyId"); its kind is read from that text each time (GetSessionType).
// Names, second lines, icons and pictures dispatch on the kind and read the controllers' caches; chat
// room helpers give names, members in display order and the rooms of a company. User-interface thread,
// no state; an unknown id gives an empty text or false.
#include <vector>

#include "Presenter/Base/CommonAvatar.h"
#include "base/CString.h"

namespace CommonCall {

// Session types (Utility::GetJidKind): 0 user, 1 chat room, 2 public account, 3 consult conversation
// of a public account with a user, 4 notifications ("NtyId"), 5 company, 6 application, 7 visitor,
// 8 WeChat public account, 9 personal contact.
int GetSessionType(const CString& sessionId);

// The address of the id for a kind word ("user", "chatroom", "publicAccount", "localContact", "visitor",
// "app") in the signed-in user's domain; another kind word leaves `address` as it was.
void MakeJid(const CString& id, const CString& kind, CString& address);
// The inverse: the text before the first "@" and the kind word; a personal contact gives its number.
void ParseJid(const CString& sessionId, CString& id, CString& kind);

// Consult ids: the head before the last "~" (the public account), the tail after it (the user); an
// id without "~" is its own head and tail.
CString GetConsultIdHead(const CString& id);
CString GetConsultIdTail(const CString& id);
// Appends the consult ids of the list whose tail is the user; true when `out` is not empty afterwards.
bool FindConsultSessions(const CString& userId, const std::vector<CString>& sessionIds, std::vector<CString>& out);

CString GetSessionName(const CString& sessionId);
CString GetSessionDescription(const CString& sessionId);  // the second line of a list entry
CString GetSessionIcon(const CString& sessionId);         // the icon reference of the record
// The picture of the conversation into the record; the filler's result.
bool GetSessionAvatar(const CString& sessionId, TwoStringRecord& record);
bool GetSessionAvatarPath(const CString& sessionId, CString& path);
// The tail user's name followed by "（用户咨询）", and the tail user's signature.
CString GetConsultName(const CString& consultId);
CString GetConsultSignature(const CString& consultId);
// Users and visitors: their position and department; personal contacts: their number; else empty.
CString GetSessionPositionText(const CString& sessionId);
CString GetSessionDeptText(const CString& sessionId);

// ---- chat rooms (by address); empty or false for an unknown room
CString GetGroupName(const CString& groupId);
CString GetGroupIcon(const CString& groupId);
CString GetGroupDescription(const CString& groupId);
CString GetGroupOwner(const CString& groupId);
CString GetGroupAgentUrl(const CString& groupId);
bool IsGroupMember(const CString& groupId, const CString& userId);
// The signed-in user owns the room.
bool IsGroupAdmin(const CString& groupId);
// Appends the members but the owner, sorts `out` online first and then by initials, and puts the owner
// in front. False, `out` untouched, for an unknown room.
bool GetGroupMembers(const CString& groupId, std::vector<CString>& out);
// The company's rooms: those without an owner (its all-member rooms) first, in room order, then the
// others by spelling.
void GetTenementGroups(const CString& tenementId, std::vector<CString>& out);
// The user's top chat rooms by spelling; 1.
int GetFrequentContacts(std::vector<CString>& out);
bool IsTenementGroup(const CString& id);  // holds "_TenementGroup"
// The text before the first "_"; the whole id without one.
CString GetIdPrefix(const CString& id);

// ---- plain texts
// Each CR-LF, then each lone CR, then each lone LF becomes the replacement.
void ReplaceLineBreaks(CString& text, const CString& replacement);
// One line (breaks become one blank) with emoticon codes as names and emoji as their placeholder.
CString GetSingleLineText(const CString& text);

}  // namespace CommonCall
