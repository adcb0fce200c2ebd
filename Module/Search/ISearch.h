#pragma once
// The in-memory matcher of the directory search: a keyword against candidate records (organisation
// cards, members, chat rooms, public accounts) through a fixed chain of match filters (SearchFilters.h),
// chosen by the flag bits of SearchFlags in that order; the first filter that accepts a candidate decides
// and reports the text that matched. The keyword is upper-cased and its blanks removed first.
//
// Candidates by source-mask bit: kSourceOrg, the cards of the organisation store (also for members, made
// from those cards), read into memory at the session's first search of them (which, like any search
// before the read has ended, finds none) and read again when the organisation controller reports a
// load, a change or stored cards; kSourceAccounts, every public account of the public-account
// controller. Chat rooms are always those of the group controller. The scope text is not used.
//
// User-interface thread only, except the matching of SearchVCardsAsync. Records in results point to the
// module's candidates: use them at once (before the next search or candidate reload).
#include <vector>

#include "Module/Search/SearchRecords.h"
#include "Module/VCardCodec.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

struct VCardSearchResult {
    int Code = 0;  // -1 when the search was cancelled
    std::vector<FilterMatch> Results;
};

class ISearch {
public:
    static constexpr int kSourceOrg = 0x2;
    static constexpr int kSourceAccounts = 0x4;

    // (cancel token, result), on the user-interface thread; the records are valid during the call.
    using VCardSearchFn = fastdelegate::FastDelegate<void(CancelContext*, VCardSearchResult*)>;

    // Replaces `out` with the matching cards, shortest matched text first, at most `limit`.
    virtual void SearchVCards(const CString& keyword, std::vector<FilterMatch>& out, int limit, int flags,
                              int sourceMask, const CString& scope) = 0;
    // The same matching on the stores' thread; a set cancel flag (read, never owned) empties the results and
    // gives Code -1. Nothing happens for an empty delegate.
    virtual void SearchVCardsAsync(const CString& keyword, VCardSearchFn done, int limit, int flags, int sourceMask,
                                   const CString& scope, CancelContext* cancel) = 0;
    // Appends matching members in candidate order, stopping at `limit` (0 or less: none).
    virtual void SearchMembers(const CString& keyword, std::vector<FilterMatch>& out, int limit, int flags,
                               int sourceMask, const CString& scope) = 0;
    // Append, then sort the whole list by matched-text length and cut it to `limit`.
    virtual void SearchGroups(const CString& keyword, std::vector<FilterMatch>& out, int limit, int flags,
                              int sourceMask) = 0;
    virtual void SearchPublicAccounts(const CString& keyword, std::vector<FilterMatch>& out, int limit, int flags,
                                      int sourceMask) = 0;
    // The first organisation member or card whose number equals the text exactly, or null.
    virtual const SearchMember* FindMemberByNumber(const CString& number) = 0;
    virtual const VCard* FindVCardByNumber(const CString& number) = 0;

protected:
    virtual ~ISearch() = default;
};
