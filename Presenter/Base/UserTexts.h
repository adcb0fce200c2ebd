#pragma once
// The texts by which windows show people, from their vCards in the directory's cache (IOrgCtrl, asked
// without refreshing): names with their deregistration mark, positions masked by the company's show
// mode, pinyin, numbers and company fields, field labels; and the changes of the user's own card.
// User-interface thread; a missing card, field, company or translation gives the fallback named.
#include <string_view>

#include "base/CString.h"

class VCard;

namespace CommonCall {

// ---- the signed-in user
CString GetCurrentUserId();
// Exact comparison with GetCurrentUserId.
bool IsCurrentUser(const CString& id);
CString GetMyName();
CString GetMyMobile();
CString GetMySipAccount();

// ---- by user id: the card's text, or the fallback when there is no card
CString GetUserName(const CString& id);         // GetVCardName; "未知用户"
CString GetUserEnglishName(const CString& id);  // empty fallbacks from here on unless named
CString GetUserSignature(const CString& id);
CString GetUserSipAccount(const CString& id);
CString QueryUserSipAccount(const CString& id);
CString GetUserMobile(const CString& id);
CString QueryUserMobile(const CString& id);
CString GetUserEmail(const CString& id);
CString GetUserAvatarAttr(const CString& id);
CString GetUserPublicAccountJid(const CString& id);
// The first of the comma-separated alternatives when there are two or more; "wzyh".
CString GetUserShortPinyin(const CString& id);
// The same without a copy, for comparisons: a view into the cached card (valid until the directory next
// changes it) or of the fallback.
std::u16string_view UserShortPinyinView(const CString& id);
CString GetUserFullPinyin(const CString& id);  // "wzyh"
CString GetUserPosition(const CString& id, const CString& tenementId);  // GetVCardPositionShown
CString GetUserOrg(const CString& id, const CString& tenementId);
CString GetUserOrgUnit(const CString& id, const CString& tenementId);
CString GetUserMainTenementId(const CString& id);
bool IsUserClientEnabled(const CString& id);  // false

// ---- by card
// "name"; "[已注销]" before it when the status is "delete"; the mobile number for an "inactive" user
// without a name.
CString GetVCardName(const VCard& card);
CString GetVCardEnglishName(const VCard& card);
CString GetVCardSignature(const VCard& card);
CString GetVCardSipAccount(const VCard& card);
CString GetVCardMobile(const VCard& card);
CString GetVCardEmail(const VCard& card);
CString GetVCardAvatar(const VCard& card);
CString GetVCardShortPinyin(const VCard& card);
CString GetVCardFullPinyin(const VCard& card);
CString GetVCardPublicAccountJid(const VCard& card);
// Company fields of the tenement; an empty tenement means the main tenement for these two...
CString GetVCardPosition(const VCard& card, const CString& tenementId);
CString GetVCardOrgUnit(const VCard& card, const CString& tenementId);
// ... and the card's first tenement for these.
CString GetVCardOrg(const VCard& card, const CString& tenementId);
CString GetVCardIcon(const VCard& card, const CString& tenementId);
CString GetVCardTelephone(const VCard& card, const CString& tenementId);
CString GetVCardExtTelephone(const VCard& card, const CString& tenementId);
CString GetVCardJobNumber(const VCard& card, const CString& tenementId);
CString GetVCardWorkEmail(const VCard& card, const CString& tenementId);
// The first of the card's tenements whose company is the user's main one, else its first; empty.
CString GetVCardMainTenementId(const VCard& card);
// "1" 1, "2" 2, anything else 3.
int GetVCardGender(const VCard& card);
bool IsVCardDeleted(const VCard& card);

// ---- masking and labels
// One asterisk per character, at most eleven; empty stays empty.
CString MaskText(const CString& text);
// The position with its show mode: masked for others ("mask"), empty for everybody ("hide").
CString GetVCardPositionShown(const VCard& card, const CString& tenementId);
// The language packs' label of a field (personal, standard company or company extension field), else
// the card's own "dn" of it.
CString GetVCardFieldLabel(const VCard& card, const CString& key, const CString& tenementId);

// ---- numbers
// Which field of the user's card holds the number (the mobile, then each tenement's telephone,
// extension and call-number fields, the last match winning); the outputs stay as they are when none does.
void FindNumberField(const CString& userId, const CString& number, CString& tenementId, CString& key, bool& masked);
// The number a field holds: "mobile" without a tenement; "telephone", "extTelephone" or an extension
// field of the tenement. False when there is no card or the field is empty.
bool GetNumberOfField(const CString& userId, const CString& tenementId, const CString& key, CString& number,
                      bool& masked);

// The translation of "newFriends" in "FriendsMgrViewCtx".
CString GetNewFriendsTitle();

// ---- the own card: each asks the directory to change one field and returns without waiting
void SetMyName(const CString& value);
void SetMyEnglishName(const CString& value);
void SetMySignature(const CString& value);
void SetMyGender(const CString& value);  // the number as text
void SetMyAvatar(const CString& path);   // a local picture, uploaded by the directory

}  // namespace CommonCall
