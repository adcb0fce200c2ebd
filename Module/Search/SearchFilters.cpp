/*
 * Decides whether a card, member, chat room or public account matches a search keyword, and which
 * text to show for the match. The keyword is normalised once and stored by SetKeyword; each Match
 * then brings its field into the same form and looks for the keyword in it. The caller's text is
 * written only when Match returns true. Members can be normalised ahead with Prepare, whereas
 * cards, rooms and accounts are normalised on every call.
 */
#include "Module/Search/SearchFilters.h"

#include "base/StringHelper.h"

namespace SearchText {

CString Upper(const CString& text) {
    CString upper = text;
    upper.MakeUpper();
    return upper;
}

// Only U+0020 is dropped, so tabs and other kinds of space stay: "Li Ming" becomes "LIMING".
CString UpperNoBlanks(const CString& text) {
    CString out;
    for (int i = 0; i < text.GetLength(); ++i)
        if (text[i] != u' ') out += ToUpperChar(text[i]);
    return out;
}

CString NormaliseKeyword(const CString& keyword) { return UpperNoBlanks(keyword); }

// Only capital letters are translated, so callers upper-case the text first. The letter's distance
// from "A" picks the digit: "ZHANG" becomes "94264", while "zhang" would stay as it is.
CString Keypad(const CString& text) {
    static constexpr char16_t kDigits[] = u"22233344455566677778889999";
    CString out = text;
    for (int i = 0; i < out.GetLength(); ++i)
        if (out[i] >= u'A' && out[i] <= u'Z') out.SetAt(i, kDigits[out[i] - u'A']);
    return out;
}

// For "a,,b" the empty middle piece has end equal to start and is skipped, giving "a" and "b".
// Setting start to end + 1 after the last piece moves it past the length, which ends the loop; an
// empty text gives no pieces.
std::vector<CString> Pieces(const CString& text) {
    std::vector<CString> pieces;
    int start = 0;
    while (start <= text.GetLength()) {
        int end = text.Find(u',', start);
        if (end < 0) end = text.GetLength();
        if (end > start) pieces.push_back(text.Mid(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace SearchText

using namespace SearchText;

namespace {

bool Holds(const CString& text, const CString& keyword) { return text.Find(keyword) >= 0; }

CString Lower(const CString& text) {
    CString lower = text;
    lower.MakeLower();
    return lower;
}

const CString kName = u"name", kFullPy = u"full_py", kShortPy = u"short_py";

}  // namespace

// The keyword is stored as given, so the caller must have passed it through NormaliseKeyword. The
// blank-led copy ties a keypad match to the start of a syllable: in " 94264 646" the keyword "942"
// is found, but "426" is not, since no blank stands before it.
void Filter::SetKeyword(const CString& normalised) {
    m_keyword = normalised;
    m_blankKeyword = u" " + normalised;
}

void SearchMember::Prepare() {
    // Starting from an empty value keeps a second call from appending the spellings twice. The
    // loops below add one entry for each source entry in the same order, because the filters use
    // the index of a normalised text to fetch the original. Call Prepare again after changing the
    // name, spellings or initials.
    normalised = Normalised();
    normalised.Name = Upper(Name);
    for (const CString& s : FullPinyin) {
        normalised.FullPinyin.push_back(UpperNoBlanks(s));
        // The blanks inside the spelling are kept here, and one is put in front, so that each
        // syllable follows a blank: "zhang san" becomes " 94264 726".
        normalised.KeypadFullPinyin.push_back(Keypad(u" " + Upper(s)));
    }
    for (const CString& s : Initials) {
        normalised.Initials.push_back(UpperNoBlanks(s));
        normalised.KeypadInitials.push_back(Keypad(normalised.Initials.back()));
    }
    normalised.ready = true;
}

// ---- vCards

bool FuzzyVCardNameFilter::Match(const VCard& card, CString& text) const {
    const CString& name = card.GetAttr(kName);
    if (!Holds(Upper(name), m_keyword)) return false;
    text = name;
    return true;
}

// The attribute can list several spellings separated by commas. Testing them one by one reports
// only the spelling that matched, in lower case and without blanks, not the whole attribute.
bool FuzzyVCardPYFFilter::Match(const VCard& card, CString& text) const {
    for (const CString& piece : Pieces(UpperNoBlanks(card.GetAttr(kFullPy)))) {
        if (Holds(piece, m_keyword)) {
            text = Lower(piece);
            return true;
        }
    }
    return false;
}

bool FuzzyVCardPYHeadFilter::Match(const VCard& card, CString& text) const {
    for (const CString& piece : Pieces(UpperNoBlanks(card.GetAttr(kShortPy)))) {
        if (Holds(piece, m_keyword)) {
            text = piece;
            return true;
        }
    }
    return false;
}

// The initials are tried first and may match at any place; the full spelling must match from a
// blank on. Keypad leaves no capital letters in the text, so a keyword containing one cannot match
// here. The whole attribute is reported, with all its spellings.
bool FuzzyVCardT9Filter::Match(const VCard& card, CString& text) const {
    const CString& shortPy = card.GetAttr(kShortPy);
    if (Holds(Keypad(UpperNoBlanks(shortPy)), m_keyword)) {
        text = shortPy;
        return true;
    }
    const CString& fullPy = card.GetAttr(kFullPy);
    CString spaced = Upper(fullPy);
    // The blank added after each comma lets later spellings match from their start too:
    // "chang,zhang" becomes " 24264, 94264", where the keyword "942" is found only because of that
    // blank.
    spaced.Replace(u",", u", ");
    if (Holds(Keypad(u" " + spaced), m_blankKeyword)) {
        text = fullPy;
        return true;
    }
    return false;
}

bool FuzzyVCardNumFilter::Match(const VCard& card, CString& text) const {
    for (const VCardAttr& a : card.Attrs()) {
        if (a.key != u"mobile" && a.key != u"telephone" && a.key != u"extTelephone") continue;
        // A number that the card does not show is passed over, so it can neither produce a match
        // nor appear as the matched text.
        if (!card.IsShown(a) || !Holds(a.value, m_keyword)) continue;
        text = a.value;
        return true;
    }
    return false;
}

// The whole value must equal the keyword. Unlike the fuzzy number filter, this one also looks at
// the SIP account.
bool FullVCardNumFilter::Match(const VCard& card, CString& text) const {
    for (const VCardAttr& a : card.Attrs()) {
        if (a.key != u"sipAccount" && a.key != u"mobile" && a.key != u"telephone" && a.key != u"extTelephone") continue;
        if (!card.IsShown(a) || a.value != m_keyword) continue;
        text = a.value;
        return true;
    }
    return false;
}

// ---- members

namespace {
// The member's normalised texts, made now when it was not prepared.
const SearchMember::Normalised& NormalisedOf(const SearchMember& member, SearchMember::Normalised& scratch) {
    if (member.normalised.ready) return member.normalised;
    // The member is const, so a copy is prepared instead, and this cost returns on every call for
    // an unprepared member. The result may refer to scratch, which must therefore outlive it.
    SearchMember copy = member;
    copy.Prepare();
    scratch = std::move(copy.normalised);
    return scratch;
}
}  // namespace

bool FuzzyMemberNameFilter::Match(const SearchMember& member, CString& text) const {
    // The name needs only upper-casing, so an unprepared member is not copied and fully normalised
    // for it.
    const bool holds = member.normalised.ready ? Holds(member.normalised.Name, m_keyword) : Holds(Upper(member.Name), m_keyword);
    if (!holds) return false;
    text = member.Name;
    return true;
}

bool FuzzyMemberPYFFilter::Match(const SearchMember& member, CString& text) const {
    SearchMember::Normalised scratch;
    const auto& n = NormalisedOf(member, scratch);
    for (std::size_t i = 0; i < n.FullPinyin.size(); ++i) {
        if (Holds(n.FullPinyin[i], m_keyword)) {
            // Reports the member's own spelling, not the normalised one; this relies on Prepare
            // keeping both lists in step.
            text = member.FullPinyin[i];
            return true;
        }
    }
    return false;
}

bool FuzzyMemberPYHeadFilter::Match(const SearchMember& member, CString& text) const {
    SearchMember::Normalised scratch;
    const auto& n = NormalisedOf(member, scratch);
    for (std::size_t i = 0; i < n.Initials.size(); ++i) {
        if (Holds(n.Initials[i], m_keyword)) {
            text = member.Initials[i];
            return true;
        }
    }
    return false;
}

// Initials come before full spellings, so when both match, the initials are the reported text.
bool FuzzyMemberT9Filter::Match(const SearchMember& member, CString& text) const {
    SearchMember::Normalised scratch;
    const auto& n = NormalisedOf(member, scratch);
    for (std::size_t i = 0; i < n.KeypadInitials.size(); ++i) {
        if (Holds(n.KeypadInitials[i], m_keyword)) {
            text = member.Initials[i];
            return true;
        }
    }
    for (std::size_t i = 0; i < n.KeypadFullPinyin.size(); ++i) {
        if (Holds(n.KeypadFullPinyin[i], m_blankKeyword)) {
            text = member.FullPinyin[i];
            return true;
        }
    }
    return false;
}

bool FuzzyMemberNumFilter::Match(const SearchMember& member, CString& text) const {
    if (Holds(member.Number, m_keyword)) {
        text = member.Number;
        return true;
    }
    for (const SearchMember::NumberEntry& entry : member.Numbers) {
        // A tenement number is compared without the tenement's prefix at its start.
        const bool prefixed = entry.Type == SearchMember::kTenementNumber && !m_prefix.IsEmpty() &&
                              entry.Value.GetLength() >= m_prefix.GetLength() &&
                              std::u16string_view(entry.Value.Str()).substr(0, m_prefix.GetLength()) == m_prefix.Str();
        // The search starts behind the prefix, so digits of the prefix cannot produce a match.
        // With prefix "8001" and value "80012345", the keyword "234" is found and "2345" is
        // reported, while "12" is not found because its first digit belongs to the prefix.
        const int at = entry.Value.Find(m_keyword, prefixed ? m_prefix.GetLength() : 0);
        if (at >= 0) {
            text = prefixed ? entry.Value.Mid(m_prefix.GetLength()) : entry.Value;
            return true;
        }
    }
    return false;
}

bool FullMemberNumFilter::Match(const SearchMember& member, CString& text) const {
    if (member.Number == m_keyword) {
        // A match on the main number succeeds with an empty text, so an empty text does not mean
        // that nothing matched.
        text.Empty();
        return true;
    }
    for (const SearchMember::NumberEntry& entry : member.Numbers) {
        // With prefix "8001", the keyword "2345" also matches the stored value "80012345", and the
        // keyword is reported without the prefix. The entry's type plays no part here. The check
        // for an empty prefix keeps an unset m_prefixed from matching an empty value.
        if (entry.Value == m_keyword || (!m_prefix.IsEmpty() && entry.Value == m_prefixed)) {
            text = m_keyword;
            return true;
        }
    }
    return false;
}

// ---- chat rooms and public accounts

namespace {

template <class Record>
bool NameMatch(const CString& name, const CString& keyword, CString& text) {
    if (!Holds(Upper(name), keyword)) return false;
    text = name;
    return true;
}

// Rooms and accounts hold their spellings as separate entries, so nothing is split at commas. The
// first match is reported in its normalised form, turned to lower case.
bool SpellingMatch(const std::vector<CString>& spellings, const CString& keyword, CString& text) {
    for (const CString& s : spellings) {
        const CString normalised = UpperNoBlanks(s);
        if (Holds(normalised, keyword)) {
            text = Lower(normalised);
            return true;
        }
    }
    return false;
}

// Initials are only upper-cased, with their blanks kept, and are reported in that form.
bool InitialsMatch(const std::vector<CString>& initials, const CString& keyword, CString& text) {
    for (const CString& s : initials) {
        const CString upper = Upper(s);
        if (Holds(upper, keyword)) {
            text = upper;
            return true;
        }
    }
    return false;
}

}  // namespace

bool FuzzyGroupNameFilter::Match(const GroupInfo& room, CString& text) const {
    return NameMatch<GroupInfo>(room.Subject, m_keyword, text);
}
bool FuzzyGroupPYFilter::Match(const GroupInfo& room, CString& text) const {
    return SpellingMatch(room.FullPy, m_keyword, text);
}
bool FuzzyGroupPYHeadFilter::Match(const GroupInfo& room, CString& text) const {
    return InitialsMatch(room.ShortPy, m_keyword, text);
}
bool FuzzyPublicAccountNameFilter::Match(const PublicAccountInfo& account, CString& text) const {
    return NameMatch<PublicAccountInfo>(account.name, m_keyword, text);
}
bool FuzzyPublicAccountPYFilter::Match(const PublicAccountInfo& account, CString& text) const {
    return SpellingMatch(account.nameSpellings, m_keyword, text);
}
bool FuzzyPublicAccountPYHeadFilter::Match(const PublicAccountInfo& account, CString& text) const {
    return InitialsMatch(account.nameInitials, m_keyword, text);
}
