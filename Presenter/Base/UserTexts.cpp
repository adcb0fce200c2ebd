#include "Presenter/Base/UserTexts.h"

#include <algorithm>
#include <vector>

#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/VCardCodec.h"
#include "Presenter/Base/LangTexts.h"
#include "UI/UIApplication.h"
#include "common/Constants.h"

namespace {

const char16_t* const kUnknownUser = u"未知用户";
const char16_t* const kUnknownUserPinyin = u"wzyh";
constexpr int kMaxMask = 11;

const VCard* FindVCard(const CString& id) {
    IOrgCtrl* org = GetModule<IOrgCtrl>();
    return org ? org->GetVCard(id, false) : nullptr;
}

// The text `read` gives for the user's card, or `fallback` without one.
template <class Read>
CString OfUser(const CString& id, Read&& read, const CString& fallback = CString()) {
    const VCard* card = FindVCard(id);
    return card ? read(*card) : fallback;
}

// The first tenement of the card, or empty.
CString FirstTenementId(const VCard& card) {
    std::vector<CString> ids = card.GetTenementIds();
    return ids.empty() ? CString() : ids.front();
}

// The first of two or more comma-separated alternatives (empty ones skipped); otherwise the text as it is.
std::u16string_view FirstAlternative(std::u16string_view spellings) {
    std::u16string_view first;
    std::size_t tokens = 0;
    for (std::size_t at = 0; at <= spellings.size() && tokens < 2;) {
        std::size_t end = spellings.find(u',', at);
        if (end == std::u16string_view::npos) end = spellings.size();
        if (end > at && tokens++ == 0) first = spellings.substr(at, end - at);
        at = end + 1;
    }
    return tokens >= 2 ? first : spellings;
}

bool IsMasked(const VCard& card, const CString& key, const CString& tenementId) {
    return card.GetShowMode(key, tenementId) == VCard::kMask;
}

void SetMyAttr(const CString& key, const CString& value) {
    if (IOrgCtrl* org = GetModule<IOrgCtrl>()) org->SetSelfVCardAttr(key, CString(), value, IOrgCtrl::ReplyFn(), nullptr);
}

}  // namespace

namespace CommonCall {

CString GetCurrentUserId() { return CurrentUserOrEmpty().bareJid; }
bool IsCurrentUser(const CString& id) { return id == GetCurrentUserId(); }
CString GetMyName() { return GetUserName(GetCurrentUserId()); }
CString GetMyMobile() { return GetUserMobile(GetCurrentUserId()); }
CString GetMySipAccount() { return QueryUserSipAccount(GetCurrentUserId()); }

CString GetUserName(const CString& id) { return OfUser(id, GetVCardName, kUnknownUser); }
CString GetUserEnglishName(const CString& id) { return OfUser(id, GetVCardEnglishName); }
CString GetUserSignature(const CString& id) { return OfUser(id, GetVCardSignature); }
CString GetUserSipAccount(const CString& id) { return OfUser(id, GetVCardSipAccount); }
CString QueryUserSipAccount(const CString& id) { return GetUserSipAccount(id); }
CString GetUserMobile(const CString& id) { return OfUser(id, GetVCardMobile); }
CString QueryUserMobile(const CString& id) { return GetUserMobile(id); }
CString GetUserEmail(const CString& id) { return OfUser(id, GetVCardEmail); }
CString GetUserAvatarAttr(const CString& id) { return OfUser(id, GetVCardAvatar); }
CString GetUserPublicAccountJid(const CString& id) { return OfUser(id, GetVCardPublicAccountJid); }
CString GetUserShortPinyin(const CString& id) { return CString(UserShortPinyinView(id)); }
std::u16string_view UserShortPinyinView(const CString& id) {
    const VCard* card = FindVCard(id);
    return FirstAlternative(card ? card->GetAttr(VCardField::kShortPy).View() : std::u16string_view(kUnknownUserPinyin));
}
CString GetUserFullPinyin(const CString& id) { return OfUser(id, GetVCardFullPinyin, kUnknownUserPinyin); }
CString GetUserPosition(const CString& id, const CString& tenementId) {
    return OfUser(id, [&](const VCard& card) { return GetVCardPositionShown(card, tenementId); });
}
CString GetUserOrg(const CString& id, const CString& tenementId) {
    return OfUser(id, [&](const VCard& card) { return GetVCardOrg(card, tenementId); });
}
CString GetUserOrgUnit(const CString& id, const CString& tenementId) {
    return OfUser(id, [&](const VCard& card) { return GetVCardOrgUnit(card, tenementId); });
}
CString GetUserMainTenementId(const CString& id) { return OfUser(id, GetVCardMainTenementId); }
bool IsUserClientEnabled(const CString& id) {
    const VCard* card = FindVCard(id);
    return card && card->IsClientEnabled();
}

CString GetVCardName(const VCard& card) {
    const CString& name = card.GetName();
    const CString& status = card.GetStatus();
    if (status == VCardValue::kDelete) return u"[已注销]" + name;
    if (status == VCardValue::kInactive && name.IsEmpty()) return card.GetMobile();
    return name;
}

CString GetVCardEnglishName(const VCard& card) { return card.GetAttr(VCardField::kEnglishName); }
CString GetVCardSignature(const VCard& card) { return card.GetAttr(VCardField::kSignature); }
CString GetVCardSipAccount(const VCard& card) { return card.GetAttr(VCardField::kSipAccount); }
CString GetVCardMobile(const VCard& card) { return card.GetMobile(); }
CString GetVCardEmail(const VCard& card) { return card.GetAttr(VCardField::kEmail); }
CString GetVCardAvatar(const VCard& card) { return card.GetAvatar(); }
CString GetVCardShortPinyin(const VCard& card) { return card.GetAttr(VCardField::kShortPy); }
CString GetVCardFullPinyin(const VCard& card) { return card.GetAttr(VCardField::kFullPy); }
CString GetVCardPublicAccountJid(const VCard& card) { return card.GetAttr(VCardField::kPublicAccountJid); }

CString GetVCardPosition(const VCard& card, const CString& tenementId) {
    return card.GetAttr(VCardField::kPosition, tenementId.IsEmpty() ? GetVCardMainTenementId(card) : tenementId);
}
CString GetVCardOrgUnit(const VCard& card, const CString& tenementId) {
    return card.GetAttr(VCardField::kOrgUnit, tenementId.IsEmpty() ? GetVCardMainTenementId(card) : tenementId);
}

namespace {
CString FirstTenementField(const VCard& card, const CString& key, const CString& tenementId) {
    return card.GetAttr(key, tenementId.IsEmpty() ? FirstTenementId(card) : tenementId);
}
}  // namespace

CString GetVCardOrg(const VCard& card, const CString& t) { return FirstTenementField(card, VCardField::kOrg, t); }
CString GetVCardIcon(const VCard& card, const CString& t) { return FirstTenementField(card, VCardField::kIcon, t); }
CString GetVCardTelephone(const VCard& card, const CString& t) {
    return FirstTenementField(card, VCardField::kTelephone, t);
}
CString GetVCardExtTelephone(const VCard& card, const CString& t) {
    return FirstTenementField(card, VCardField::kExtTelephone, t);
}
CString GetVCardJobNumber(const VCard& card, const CString& t) {
    return FirstTenementField(card, VCardField::kJobNumber, t);
}
CString GetVCardWorkEmail(const VCard& card, const CString& t) {
    return FirstTenementField(card, VCardField::kWorkEmail, t);
}

CString GetVCardMainTenementId(const VCard& card) {
    const std::vector<CString> ids = card.GetTenementIds();
    if (ids.empty()) return CString();
    if (IOrgCtrl* org = GetModule<IOrgCtrl>()) {
        for (const CString& id : ids) {
            const TenementNode* tenement = org->FindTenement(id);
            if (tenement && tenement->MainTenement) return id;
        }
    }
    return ids.front();
}

int GetVCardGender(const VCard& card) {
    const CString& gender = card.GetGender();
    return gender == u"1" ? 1 : gender == u"2" ? 2 : 3;
}

bool IsVCardDeleted(const VCard& card) { return card.GetStatus() == VCardValue::kDelete; }

CString MaskText(const CString& text) {
    const int length = std::min(text.GetLength(), kMaxMask);
    return CString(u'*', length);
}

CString GetVCardPositionShown(const VCard& card, const CString& tenementId) {
    const CString value = GetVCardPosition(card, tenementId);
    const CString qualifier = tenementId.IsEmpty() ? GetVCardMainTenementId(card) : tenementId;
    switch (card.GetShowMode(VCardField::kPosition, qualifier)) {
        case VCard::kMask: return card.Id != GetCurrentUserId() ? MaskText(value) : value;
        case VCard::kHide: return CString();
        default: return value;
    }
}

CString GetVCardFieldLabel(const VCard& card, const CString& key, const CString& tenementId) {
    CString label = tenementId.IsEmpty()                 ? TrPersonalVCardField(key)
                    : VCardCodec::IsCompanyField(key) ? TrTenementVCardField(key)
                                                      : TrTenementVCardExtField(tenementId, key);
    if (label.IsEmpty()) label = card.GetDn(key, tenementId);
    return label;
}

void FindNumberField(const CString& userId, const CString& number, CString& tenementId, CString& key, bool& masked) {
    const VCard* card = FindVCard(userId);
    if (!card) return;
    auto found = [&](const CString& tenement, const CString& field) {
        tenementId = tenement;
        key = field;
        masked = IsMasked(*card, field, tenement);
    };
    if (GetVCardMobile(*card) == number) found(CString(), VCardField::kMobile);
    for (const CString& tenement : card->GetTenementIds()) {
        if (card->GetAttr(VCardField::kTelephone, tenement) == number) found(tenement, VCardField::kTelephone);
        if (card->GetAttr(VCardField::kExtTelephone, tenement) == number) found(tenement, VCardField::kExtTelephone);
        for (const VCardAttr& attr : card->GetTenementExtAttrs(tenement)) {
            if (attr.value != number) continue;
            const CString& category = card->GetMeta(VCardField::kCategory, attr.key, tenement);
            if (category == VCardField::kCallNum || category == VCardField::kCallNumGsm ||
                category == VCardField::kCallNumSip)
                found(tenement, attr.key);
        }
    }
}

bool GetNumberOfField(const CString& userId, const CString& tenementId, const CString& key, CString& number,
                      bool& masked) {
    const VCard* card = FindVCard(userId);
    if (!card) return false;
    CString value;
    if (tenementId.IsEmpty()) {
        if (key == VCardField::kMobile) value = GetVCardMobile(*card);
    } else if (key == VCardField::kTelephone || key == VCardField::kExtTelephone) {
        value = card->GetAttr(key, tenementId);
    } else {
        for (const VCardAttr& attr : card->GetTenementExtAttrs(tenementId)) {
            if (attr.key == key && !attr.value.IsEmpty()) {
                value = attr.value;
                break;
            }
        }
    }
    if (value.IsEmpty()) return false;
    number = value;
    masked = IsMasked(*card, key, tenementId);
    return true;
}

CString GetNewFriendsTitle() { return UIApplication::TranslateOrKey(u"newFriends", u"FriendsMgrViewCtx"); }

void SetMyName(const CString& value) { SetMyAttr(VCardField::kName, value); }
void SetMyEnglishName(const CString& value) { SetMyAttr(VCardField::kEnglishName, value); }
void SetMySignature(const CString& value) { SetMyAttr(VCardField::kSignature, value); }
void SetMyGender(const CString& value) { SetMyAttr(VCardField::kGender, value); }
void SetMyAvatar(const CString& path) { SetMyAttr(VCardField::kAvatar, path); }

}  // namespace CommonCall
