#pragma once
// The match filters of the directory search, one per record family and match kind. A filter holds the
// normalised keyword (SetKeyword); Match tells whether the record contains it in the filter's field and
// reports the text that matched. Comparisons are plain case-sensitive substring searches of the
// normalised keyword in the field as the filter normalises it (upper case; see each filter).
#include <vector>

#include "Module/Group/GroupInfo.h"
#include "Module/Search/SearchRecords.h"
#include "Module/Service/PublicAccountInfo.h"
#include "Module/VCardCodec.h"
#include "base/CString.h"

namespace SearchText {
// The keyword as every filter compares it: upper-cased, blanks (U+0020) removed.
CString NormaliseKeyword(const CString& keyword);
CString Upper(const CString& text);
CString UpperNoBlanks(const CString& text);
// Letters "A".."Z" as the telephone keypad's digits; every other character kept.
CString Keypad(const CString& text);
// The pieces of a ","-separated text (empty pieces skipped).
std::vector<CString> Pieces(const CString& text);
}  // namespace SearchText

// Match bits of the flags, in filter order.
namespace SearchFlags {
constexpr int kName = 0x01, kFullPinyin = 0x02, kInitials = 0x04, kKeypad = 0x08, kNumber = 0x10, kExactNumber = 0x20;
}

class Filter {
public:
    virtual ~Filter() = default;
    void SetKeyword(const CString& normalised);
    const CString& Keyword() const { return m_keyword; }

protected:
    CString m_keyword;
    CString m_blankKeyword;  // " " + keyword, for the keypad filters
};

class FilterVCard : public Filter {
public:
    virtual bool Match(const VCard& card, CString& text) const = 0;
};
class FilterMember : public Filter {
public:
    virtual bool Match(const SearchMember& member, CString& text) const = 0;
};
class FilterGroup : public Filter {
public:
    virtual bool Match(const GroupInfo& room, CString& text) const = 0;
};
class FilterPublicAccount : public Filter {
public:
    virtual bool Match(const PublicAccountInfo& account, CString& text) const = 0;
};

#define KX_FILTER(Name, Base, Record)                                  \
    class Name : public Base {                                         \
    public:                                                            \
        bool Match(const Record& record, CString& text) const override; \
    };

KX_FILTER(FuzzyVCardNameFilter, FilterVCard, VCard)
KX_FILTER(FuzzyVCardPYFFilter, FilterVCard, VCard)
KX_FILTER(FuzzyVCardPYHeadFilter, FilterVCard, VCard)
KX_FILTER(FuzzyVCardT9Filter, FilterVCard, VCard)
KX_FILTER(FuzzyVCardNumFilter, FilterVCard, VCard)
KX_FILTER(FullVCardNumFilter, FilterVCard, VCard)
KX_FILTER(FuzzyMemberNameFilter, FilterMember, SearchMember)
KX_FILTER(FuzzyMemberPYFFilter, FilterMember, SearchMember)
KX_FILTER(FuzzyMemberPYHeadFilter, FilterMember, SearchMember)
KX_FILTER(FuzzyMemberT9Filter, FilterMember, SearchMember)
KX_FILTER(FuzzyGroupNameFilter, FilterGroup, GroupInfo)
KX_FILTER(FuzzyGroupPYFilter, FilterGroup, GroupInfo)
KX_FILTER(FuzzyGroupPYHeadFilter, FilterGroup, GroupInfo)
KX_FILTER(FuzzyPublicAccountNameFilter, FilterPublicAccount, PublicAccountInfo)
KX_FILTER(FuzzyPublicAccountPYFilter, FilterPublicAccount, PublicAccountInfo)
KX_FILTER(FuzzyPublicAccountPYHeadFilter, FilterPublicAccount, PublicAccountInfo)
#undef KX_FILTER

// The number filters also need the current tenement's number prefix (SetPrefix after SetKeyword).
class FuzzyMemberNumFilter : public FilterMember {
public:
    void SetPrefix(const CString& prefix) { m_prefix = prefix; }
    bool Match(const SearchMember& member, CString& text) const override;

private:
    CString m_prefix;
};

class FullMemberNumFilter : public FilterMember {
public:
    void SetPrefix(const CString& prefix) { m_prefixed = prefix + m_keyword, m_prefix = prefix; }
    bool Match(const SearchMember& member, CString& text) const override;

private:
    CString m_prefix, m_prefixed;
};
