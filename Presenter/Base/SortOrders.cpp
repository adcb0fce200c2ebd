#include "Presenter/Base/SortOrders.h"

#include "Module/Group/IGroupCtrl.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Status/IStatusCtrl.h"
#include "Presenter/Base/MyFileItem.h"
#include "Presenter/Base/UserTexts.h"
#include "base/StringHelper.h"

namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsAsciiLetterOrDigit(char16_t c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }
char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool IsOnline(IStatusCtrl* status, const CString& id) {
    const UserPresence* presence = status ? status->GetStatus(id, false) : nullptr;
    return presence && presence->IsOnline();
}

// The first full-pinyin spelling of the room; false when the room is unknown.
bool RoomSpelling(IGroupCtrl* groups, const CString& id, std::u16string_view& spelling) {
    const GroupInfo* group = groups ? groups->FindGroup(id) : nullptr;
    if (!group) return false;
    spelling = group->FullPy.empty() ? std::u16string_view() : group->FullPy.front().View();
    return true;
}

// CompareLettersFirst: walks both texts over their letters and digits at once, as if each had been cut
// to them and upper-cased first.
bool LettersFirst(std::u16string_view x, std::u16string_view y) {
    std::size_t i = 0, j = 0;
    for (;;) {
        while (i < x.size() && !IsAsciiLetterOrDigit(x[i])) ++i;
        while (j < y.size() && !IsAsciiLetterOrDigit(y[j])) ++j;
        if (i == x.size() || j == y.size()) return i == x.size() && j < y.size();
        const char16_t cx = UpperAscii(x[i]), cy = UpperAscii(y[j]);
        if (cx != cy) {
            const bool letterX = IsAsciiLetter(cx), letterY = IsAsciiLetter(cy);
            return letterX != letterY ? letterX : cx < cy;
        }
        ++i;
        ++j;
    }
}

}  // namespace

namespace CommonCall {

void KeepLettersAndDigits(CString& text) {
    std::u16string kept;
    for (char16_t c : text.View())
        if (IsAsciiLetterOrDigit(c)) kept += c;
    text = CString(std::move(kept));
}

bool CompareLettersFirst(const CString& a, const CString& b) { return LettersFirst(a.View(), b.View()); }

bool ComparePinyin(const CString& userA, const CString& userB) {
    const std::u16string_view a = UserShortPinyinView(userA);
    if (a.empty()) return false;
    const std::u16string_view b = UserShortPinyinView(userB);
    if (b.empty()) return true;
    return LettersFirst(a, b);
}

bool ComparePresenceThenPinyin(const CString& userA, const CString& userB) {
    IStatusCtrl* status = GetModule<IStatusCtrl>();
    const bool onlineA = IsOnline(status, userA), onlineB = IsOnline(status, userB);
    if (onlineA != onlineB) return onlineA;
    return ComparePinyin(userA, userB);
}

bool CompareGroupsBySpelling(const CString& groupA, const CString& groupB) {
    IGroupCtrl* groups = GetModule<IGroupCtrl>();
    std::u16string_view a, b;
    if (!RoomSpelling(groups, groupA, a)) return false;
    if (!RoomSpelling(groups, groupB, b)) return true;
    return LettersFirst(a, b);
}

bool CompareMyFileByTime(const MyFileItem& a, const MyFileItem& b) { return a.time > b.time; }

bool CompareMyFileByMatch(const CString& keyword, const MyFileItem& a, const MyFileItem& b) {
    if (!keyword.IsEmpty()) {
        const int at = StringHelper::FindNoCase(a.name, keyword), bt = StringHelper::FindNoCase(b.name, keyword);
        if (at != bt) return at < bt;
    }
    return a.time > b.time;
}

}  // namespace CommonCall
