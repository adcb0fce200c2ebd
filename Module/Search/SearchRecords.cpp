/*
 * Puts contact and message hits into their order of delivery. Both sorts are stable, so hits that
 * tie on every key keep the order in which they arrived.
 */
#include "Module/Search/SearchRecords.h"

#include <algorithm>

#include "base/StringHelper.h"

namespace {

int Position(const CString& keyword, const CString& text) { return StringHelper::FindNoCase(text, keyword); }

}  // namespace

// MatchKind's numeric order is the ranking: a name match (0) comes before an initials match (2),
// wherever the keyword stands in either text.
void SortContactResults(std::vector<SearchContactResult>& results) {
    std::stable_sort(results.begin(), results.end(), [](const SearchContactResult& a, const SearchContactResult& b) {
        if (a.MatchKind != b.MatchKind) return a.MatchKind < b.MatchKind;
        const int pa = Position(a.Keyword, a.MatchText), pb = Position(b.Keyword, b.MatchText);
        if (pa != pb) return pa < pb;
        if (a.ShortPinyin != b.ShortPinyin) return a.ShortPinyin < b.ShortPinyin;
        return a.Name < b.Name;
    });
}

void SortImResults(std::vector<SearchImResult>& results) {
    std::stable_sort(results.begin(), results.end(), [](const SearchImResult& a, const SearchImResult& b) {
        const int pa = ImSearchRank(a.MatchText, a.Keyword), pb = ImSearchRank(b.MatchText, b.Keyword);
        if (pa != pb) return pa < pb;
        // The comparison is reversed so that the later time comes first among messages of equal
        // rank.
        return a.Message.DateTime > b.Message.DateTime;
    });
}
