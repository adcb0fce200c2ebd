#pragma once
// The records of the directory search: the member candidate, a match of the filters, and the requests,
// hits and replies that the search controller exchanges with the windows, with the orders in which the
// hit lists are delivered.
#include <memory>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Module/Service/ICtrl_ImHistory.h"
#include "base/CString.h"

// A member candidate of the directory search, made from an organisation card.
struct SearchMember {
    static constexpr int kTenementNumber = 2050;  // a number that starts with the current tenement's prefix
    struct NumberEntry {
        int Type = 0;
        CString Value;
    };

    CString Id;  // the member's JID
    CString Name;
    CString Number;
    std::vector<CString> FullPinyin;
    std::vector<CString> Initials;
    std::vector<NumberEntry> Numbers;

    // The texts as the filters compare them, made once by Prepare (the filters make them on the fly for a
    // member that was not prepared): the name upper-cased; the spellings upper-cased without blanks; the
    // initials and the blank-led full spellings in keypad digits.
    struct Normalised {
        bool ready = false;
        CString Name;
        std::vector<CString> FullPinyin, Initials, KeypadInitials, KeypadFullPinyin;
    } normalised;
    void Prepare();
};

// One accepted candidate: the text the accepting filter reports and the candidate.
struct FilterMatch {
    CString MatchText;
    const void* Record = nullptr;
    template <class T>
    const T* As() const {
        return static_cast<const T*>(Record);
    }
};

// A contact search. Stages: bits kOrg, kRooms, kAccounts, kLocal. Scope: kRecent (only those in the
// recent-conversation list), kRoom (the members of RoomId), kTenement (the members of TenementId), any other
// value no restriction.
struct SearchRequest {
    static constexpr int kOrg = 0x1, kRooms = 0x2, kAccounts = 0x4, kLocal = 0x8;
    static constexpr int kRecent = 0, kRoom = 1, kTenement = 2;
    CString Keyword;
    int Stages = 0;
    int Scope = 3;
    CString RoomId;
    CString TenementId;
};

struct SearchContactResult {
    enum Type { kMember = 0, kRoom = 1, kAccount = 2, kLocalContact = 3 };
    enum MatchKind { kName = 0, kEnglishName = 1, kInitials = 2, kFullPinyin = 3, kExtension = 4, kNumber = 5 };
    CString Id;
    int Type = kMember;
    CString Keyword;  // the request's keyword as given
    int MatchKind = kName;
    CString MatchText;
    CString ShortPinyin;
    CString Name;
};

struct SearchContactsReply {
    int Code = 0;
    CString Keyword;
    std::vector<SearchContactResult> Results;
};

// A chat-history search answers every result at once, or with PageSize > 0 the page of at most
// PageSize results from Offset on, in the order of the whole answer: the first page comes with the
// places of every result (Hits: held by the store, a few bytes each, never the messages) and their
// number; a request that hands Hits back answers another page without searching again (its Keyword
// and Range are then the first request's).
struct SearchImRequest {
    CString Keyword;
    int Range = 0;  // 1 or 2 as the message search knows them, anything else 0
    int PageSize = 0;
    int Offset = 0;
    std::shared_ptr<const ImSearchHits> Hits;
};

struct SearchImResult {
    ImMsg Message;
    CString Keyword;
    CString MatchText;
};

struct SearchImReply {
    int Code = 0;
    CString Keyword;
    std::vector<SearchImResult> Results;
    // A page's: the places of every result, for the next pages, and their number.
    std::shared_ptr<const ImSearchHits> Hits;
    int Total = -1;
};

// The orders of delivery (stable sorts): contacts by match kind, then the keyword's position in the
// matched text (letter case aside; absent first), then initials and name by UTF-16 unit; messages by the
// keyword's position, then the newer first.
void SortContactResults(std::vector<SearchContactResult>& results);
void SortImResults(std::vector<SearchImResult>& results);
