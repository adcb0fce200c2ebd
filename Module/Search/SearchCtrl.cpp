/*
 * Answers two kinds of query, contacts and chat history, on the user-interface thread and through
 * callbacks. A contact search is one heap context handed from stage to stage: organisation
 * members, rooms, public accounts, then local contacts. Each stage appends its hits to the shared
 * reply and passes control back to NextStage, which starts the next requested stage or sorts,
 * delivers and frees the whole. A history search is a single call to the history module, whose
 * answer is turned into a reply with a matched text for each message. Both share one start tick,
 * read for the logged duration.
 */
#include "Module/Search/SearchCtrl.h"

#include <algorithm>
#include <memory>

#include "Module/Conversation/IConversationCtrl.h"
#include "Module/Group/IGroupCtrl.h"
#include "Module/LocalContacts/ILocalContactsCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ICtrl_ImHistory.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/IStorage_Im.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/win32/Clock.h"

namespace {

constexpr const char* kSearchCtrlTag = "Search";

// Case is ignored, so this can accept a keyword the owner module matched in another case.
bool Found(const CString& text, const CString& keyword) { return StringHelper::FindNoCase(text, keyword) != -1; }

// Puts several spellings in one string so that a single Found covers them all and the same string
// can be shown: "ab" and "cd" become "ab;cd".
CString Joined(const std::vector<CString>& texts) {
    CString text;
    StringHelper::Join(u";", texts, text);
    return text;
}

// MatchKind and MatchText of a room or an account: name, then joined initials, then joined spellings. A
// hit the owner matched by other means is counted as a full-pinyin hit on its joined spellings.
void NameOrSpellings(SearchContactResult& r, int mask, const CString& name, const std::vector<CString>& initials,
                     const std::vector<CString>& spellings, const CString* matched) {
    const CString joinedInitials = Joined(initials), joinedSpellings = Joined(spellings);
    // The order of the tests is the priority: a keyword found in both the name and the initials is
    // reported as a name hit. A non-null matched replaces just the shown text; the kind is still
    // worked out here.
    if ((mask & 0x1) && Found(name, r.Keyword)) {
        r.MatchKind = SearchContactResult::kName;
        r.MatchText = matched ? *matched : name;
    } else if ((mask & 0x4) && Found(joinedInitials, r.Keyword)) {
        r.MatchKind = SearchContactResult::kInitials;
        r.MatchText = matched ? *matched : joinedInitials;
    } else {
        r.MatchKind = SearchContactResult::kFullPinyin;
        r.MatchText = matched ? *matched : joinedSpellings;
    }
}

}  // namespace

// The state of one contact search, alive from SearchContacts until EndSearchContacts frees it. It
// keeps its own copy of the request because a stage may be answered after the caller's request is
// gone.
struct SearchCtrl::SearchContactsContext {
    // The caller's context is owned here, so it is freed with the search, after the callback has
    // run.
    ~SearchContactsContext() { delete user; }
    SearchRequest request;
    ContactsFn done;
    AsyContext* user = nullptr;
    SearchContactsReply reply;
};

// What the organisation and room stages send along with their query. It carries the mask so that
// the answer is classified by the same columns that were asked for. The search pointer is not
// owned: destroying this context leaves the search alive for the following stages.
class SearchCtrl::SearchContext : public AsyContext {
public:
    SearchContext(SearchContactsContext* s, int m) : search(s), mask(m) {}
    SearchContactsContext* search;
    int mask;
};

// The state of one history search. It keeps the keyword and the paging choice, which DoneSearchIm
// needs once the request is out of reach, and owns the caller's context.
class SearchCtrl::SearchImContext : public AsyContext {
public:
    CString keyword;
    int range = 0;
    bool paged = false;
    ImFn done;
    std::unique_ptr<AsyContext> user;
};

// Must run before the first search. A module may be absent: the code tests each of these pointers
// before use, and the part of a search that depends on a missing one yields no results.
void SearchCtrl::Load() {
    m_org = GetModule<IOrgCtrl>();
    m_groups = GetModule<IGroupCtrl>();
    m_accounts = GetModule<ICtrl_PublicAccount>();
    m_conversations = GetModule<IConversationCtrl>();
    m_im = GetModule<ICtrl_ImHistory>();
    m_local = GetModule<ILocalContactsCtrl>();
}

// Ids of the conversations whose id is of one of the given kinds, in the order the conversation
// module lists them. Empty when that module is absent or nothing fits, which callers treat as
// nothing to search.
std::vector<CString> SearchCtrl::RecentIds(std::initializer_list<int> kinds) const {
    std::vector<ConversationInfo> all;
    if (m_conversations) m_conversations->GetAll(all);
    std::vector<CString> ids;
    for (const ConversationInfo& c : all)
        if (std::find(kinds.begin(), kinds.end(), Utility::GetJidKind(c.Id)) != kinds.end()) ids.push_back(c.Id);
    return ids;
}

// ---- the contact search

void SearchCtrl::SearchContacts(const SearchRequest& request, ContactsFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    m_startTick = GetTickCount();
    auto* search = new SearchContactsContext;
    search->request = request;
    search->done = done;
    search->user = context;
    NextStage(search, 0);
}

// Starts the first requested stage whose value is greater than done; 0 means none has run. The
// stage constants are both bits of Stages and their own order, so they must grow in the order of
// this list, or a stage would be skipped or repeated. The last call ends in EndSearchContacts,
// which frees search: a caller must not touch search, or references into it, afterwards.
void SearchCtrl::NextStage(SearchContactsContext* search, int done) {
    for (int stage : {kStageOrg, kStageRooms, kStageAccounts, kStageLocal}) {
        if (!(search->request.Stages & stage) || stage <= done) continue;
        switch (stage) {
            case kStageOrg: return SearchOrg(search);
            case kStageRooms: return SearchGroups(search);
            case kStageAccounts: return SearchPublicAccounts(search);
            default: return SearchLocalContacts(search);
        }
    }
    EndSearchContacts(search);
}

void SearchCtrl::SearchOrg(SearchContactsContext* search) {
    const SearchRequest& q = search->request;
    // The mask bits are columns: 0x1 names, 0x2 full pinyin, 0x4 initials, 0x10 the SIP account,
    // 0x40 extensions. Digits give 0x71, which leaves out both pinyin columns.
    const int kind = StringHelper::GetCharClass(q.Keyword);
    // digits: names, the SIP account (the number a member is called at), mobile and extension numbers
    const int mask = kind == 1 ? 0x1 : kind == 3 ? 0x71 : 0x7;
    std::vector<CString> ids;
    if (q.Scope == SearchRequest::kRecent) {
        ids = RecentIds({0, 7});
    } else if (q.Scope == SearchRequest::kRoom) {
        if (const GroupInfo* room = m_groups ? m_groups->FindGroup(q.RoomId) : nullptr) ids = room->Users;
    } else if (q.Scope == SearchRequest::kTenement) {
        if (m_org) m_org->GetTenementMembers(q.TenementId, ids);
    }
    // An unrestricted search also sends an empty id list, so a restricted scope that found no ids
    // has to stop here; sent on, it would look like a search of everyone.
    const bool restricted = q.Scope == SearchRequest::kRecent || q.Scope == SearchRequest::kRoom ||
                            q.Scope == SearchRequest::kTenement;
    if (!m_org || (restricted && ids.empty())) return NextStage(search, kStageOrg);
    VCardSearchRequest request;
    request.Text = q.Keyword;
    request.IsFuzzy = true;
    request.Columns = mask;
    request.Ids = std::move(ids);
    m_org->SearchVCard(request, IOrgCtrl::ReplyFn(this, &SearchCtrl::OnOrgResult), new SearchContext(search, mask));
}

// Works out again, for each card, which column the keyword hit, since the answer brings just the
// cards. The results are added to the shared reply before the next stage starts.
void SearchCtrl::OnOrgResult(AsyContext* context, void* argument) {
    auto* stage = static_cast<SearchContext*>(context);
    SearchContactsContext* search = stage->search;
    const int mask = stage->mask;
    const CString& keyword = search->request.Keyword;
    for (const VCard* card : static_cast<OrgVCardsResult*>(argument)->vcards) {
        SearchContactResult r;
        r.Id = card->Id;
        r.Type = SearchContactResult::kMember;
        r.Keyword = keyword;
        r.ShortPinyin = card->GetAttr(u"short_py");
        r.Name = card->GetAttr(u"name");
        const CString& english = card->GetAttr(u"englishName");
        const CString& fullPy = card->GetAttr(u"full_py");
        const CString& sipAccount = card->GetAttr(u"sipAccount");
        const CString extensions = card->GetExtTelephone();
        // The first column that contains the keyword wins, and a column outside the mask is passed
        // over even if its text would match.
        if ((mask & 0x1) && Found(r.Name, keyword)) {
            r.MatchKind = SearchContactResult::kName, r.MatchText = r.Name;
        } else if ((mask & 0x1) && Found(english, keyword)) {
            r.MatchKind = SearchContactResult::kEnglishName, r.MatchText = english;
        } else if ((mask & 0x4) && Found(r.ShortPinyin, keyword)) {
            r.MatchKind = SearchContactResult::kInitials, r.MatchText = r.ShortPinyin;
        } else if ((mask & 0x2) && Found(fullPy, keyword)) {
            r.MatchKind = SearchContactResult::kFullPinyin, r.MatchText = fullPy;
        } else if ((mask & 0x10) && Found(sipAccount, keyword)) {
            r.MatchKind = SearchContactResult::kExtension, r.MatchText = sipAccount;
        } else if ((mask & 0x40) && Found(extensions, keyword)) {
            r.MatchKind = SearchContactResult::kExtension;
            // The extensions come as one comma-separated string, but one number is shown: for
            // "8001,8123" and the keyword "812" the match text is "8123". The first fitting number
            // is taken.
            std::vector<CString> numbers;
            StringHelper::Split(u",", extensions, numbers);
            for (const CString& n : numbers) {
                if (n.Find(keyword) >= 0) {
                    r.MatchText = n;
                    break;
                }
            }
        } else {
            // What no test above explained is shown by its mobile number. With the digit mask 0x71
            // this is where a hit on the mobile column arrives, as that column has no test of its
            // own.
            r.MatchKind = SearchContactResult::kNumber, r.MatchText = card->GetAttr(u"mobile");
        }
        search->reply.Results.push_back(std::move(r));
    }
    NextStage(search, kStageOrg);
}

// Rooms are narrowed by the recent scope alone; for other scopes the id list stays empty. As the
// answer comes inside the SearchGroups call of the module, the later stages may have run and
// search may be freed by the time that call returns, so nothing may follow it.
void SearchCtrl::SearchGroups(SearchContactsContext* search) {
    const SearchRequest& q = search->request;
    const int kind = StringHelper::GetCharClass(q.Keyword);
    // Both character classes 1 and 3 ask for the room name alone, as rooms have no number column
    // here.
    const int mask = kind == 1 || kind == 3 ? 0x1 : 0x7;
    std::vector<CString> ids;
    if (q.Scope == SearchRequest::kRecent) {
        ids = RecentIds({1});
        if (ids.empty()) return NextStage(search, kStageRooms);
    }
    if (!m_groups) return NextStage(search, kStageRooms);
    VCardSearchRequest request;
    request.Text = q.Keyword;
    request.IsFuzzy = true;
    request.Columns = mask;
    request.Ids = std::move(ids);
    // Answered before the call returns.
    m_groups->SearchGroups(request, IGroupCtrl::SearchFn(this, &SearchCtrl::OnGroupResult), new SearchContext(search, mask));
}

void SearchCtrl::OnGroupResult(AsyContext* context, GroupSearchResult* result) {
    auto* stage = static_cast<SearchContext*>(context);
    SearchContactsContext* search = stage->search;
    for (const GroupSearchMatch& m : result->matches) {
        // A match may come without its room; it is dropped, as there would be no id or name to
        // show.
        if (!m.Group) continue;
        SearchContactResult r;
        r.Id = m.Group->Id;
        r.Type = SearchContactResult::kRoom;
        r.Keyword = search->request.Keyword;
        r.ShortPinyin = Joined(m.Group->ShortPy);
        r.Name = m.Group->Subject;
        // The room module supplies the matched text, so it is shown instead of the name or the
        // joined spellings.
        NameOrSpellings(r, stage->mask, m.Group->Subject, m.Group->ShortPy, m.Group->FullPy, &m.Text);
        search->reply.Results.push_back(std::move(r));
    }
    NextStage(search, kStageRooms);
}

// Runs to its end without waiting. The account search takes no id list, so the recent scope is
// applied to its results afterwards.
void SearchCtrl::SearchPublicAccounts(SearchContactsContext* search) {
    const SearchRequest& q = search->request;
    std::vector<CString> allowed;
    if (q.Scope == SearchRequest::kRecent) {
        allowed = RecentIds({2});
        // With no recent account every hit would be filtered out, so the query is spared.
        if (allowed.empty()) return NextStage(search, kStageAccounts);
    }
    std::vector<PublicAccountInfo> found;
    if (m_accounts) m_accounts->SearchAccounts(q.Keyword, found);
    for (const PublicAccountInfo& a : found) {
        if (q.Scope == SearchRequest::kRecent && std::find(allowed.begin(), allowed.end(), a.jid) == allowed.end()) continue;
        SearchContactResult r;
        r.Id = a.jid;
        r.Type = SearchContactResult::kAccount;
        r.Keyword = q.Keyword;
        r.ShortPinyin = Joined(a.nameInitials);
        r.Name = a.name;
        NameOrSpellings(r, 0x7, a.name, a.nameInitials, a.nameSpellings, nullptr);
        search->reply.Results.push_back(std::move(r));
    }
    NextStage(search, kStageAccounts);
}

void SearchCtrl::SearchLocalContacts(SearchContactsContext* search) {
    const SearchRequest& q = search->request;
    // Local contacts take no part in a recent search, so that scope passes straight on.
    if (q.Scope == SearchRequest::kRecent || !m_local) return NextStage(search, kStageLocal);
    const int kind = StringHelper::GetCharClass(q.Keyword);
    // Digits give 0x9, the name and the number. Neither pinyin test below can then succeed, so a
    // hit outside the name is reported with its number.
    const int mask = kind == 1 ? 0x1 : kind == 3 ? 0x9 : 0x7;
    std::vector<LocalContact> found;
    m_local->SearchContacts({q.Keyword, mask}, found);
    for (const LocalContact& c : found) {
        SearchContactResult r;
        r.Id = c.Id;
        r.Type = SearchContactResult::kLocalContact;
        r.Keyword = q.Keyword;
        r.ShortPinyin = c.ShortPy;
        r.Name = c.Name;
        if ((mask & 0x1) && Found(c.Name, q.Keyword)) {
            r.MatchKind = SearchContactResult::kName, r.MatchText = c.Name;
        } else if ((mask & 0x2) && Found(c.ShortPy, q.Keyword)) {
            r.MatchKind = SearchContactResult::kInitials, r.MatchText = c.ShortPy;
        } else if ((mask & 0x4) && Found(c.FullPy, q.Keyword)) {
            r.MatchKind = SearchContactResult::kFullPinyin, r.MatchText = c.FullPy;
        } else {
            r.MatchKind = SearchContactResult::kNumber, r.MatchText = c.Number;
        }
        search->reply.Results.push_back(std::move(r));
    }
    NextStage(search, kStageLocal);
}

void SearchCtrl::EndSearchContacts(SearchContactsContext* search) {
    // Owns the search from here, so it is freed on return together with the reply and the caller's
    // context. The callback gets pointers into it and must copy what it wants to keep.
    std::unique_ptr<SearchContactsContext> owned(search);
    search->reply.Code = 0;
    search->reply.Keyword = search->request.Keyword;
    // Sorted once, over the hits of all stages together; until here they stand in stage order.
    SortContactResults(search->reply.Results);
    KLOG_INFO(kSearchCtrlTag, u"Search Contacts Time : Time = %d, Count = %d",
              static_cast<int>(GetTickCount() - m_startTick), static_cast<int>(search->reply.Results.size()));
    if (search->done) search->done(search->user, &search->reply);
}

// ---- the chat-history search

void SearchCtrl::SearchIm(const SearchImRequest& request, ImFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    m_startTick = GetTickCount();
    auto* search = new SearchImContext;
    search->keyword = request.Keyword;
    search->range = request.Range;
    search->paged = request.PageSize > 0;
    search->done = done;
    search->user.reset(context);
    if (!m_im) {
        // Without the history module the caller still gets its callback, with an empty reply and
        // before this returns. The context was handed to nobody, so it is deleted here.
        ImMsgsResult none;
        DoneSearchIm(search, &none);
        delete search;
        return;
    }
    SearchAllQuery query;
    query.Text = request.Keyword;
    // Ranges 1 and 2 are passed on as they are; any other value, such as 5, becomes 0.
    query.Kind = request.Range == 1 || request.Range == 2 ? request.Range : 0;
    if (search->paged) {
        query.Paged = true;
        query.Order = SearchAllQuery::kKeywordFirst;
        query.Offset = request.Offset;
        query.Limit = request.PageSize;
        query.Hits = request.Hits;
    }
    m_im->SearchAllIm(query, ICtrl_ImHistory::SearchFn(this, &SearchCtrl::DoneSearchIm), search);
}

// Also called directly by SearchIm when there is no history module. A null result or a null
// message list gives an empty reply, and the callback still runs.
void SearchCtrl::DoneSearchIm(AsyContext* context, ImMsgsResult* result) {
    auto* search = static_cast<SearchImContext*>(context);
    SearchImReply reply;
    reply.Keyword = search->keyword;
    if (result && result->Msgs) {
        for (const ImMsg& msg : *result->Msgs) {
            reply.Results.push_back(
                {msg, search->keyword, ImSearchMatchText(msg.GetSummaryText(), !msg.NewsItems.empty(), search->keyword)});
        }
    }
    // A page comes in the order of the whole answer.
    if (search->paged && result) {
        reply.Hits = result->Hits;
        reply.Total = result->Total;
    } else {
        SortImResults(reply.Results);
    }
    KLOG_INFO(kSearchCtrlTag, u"Search im Time : Time = %d, Count = %d", static_cast<int>(GetTickCount() - m_startTick),
              static_cast<int>(reply.Results.size()));
    if (search->done) search->done(search->user.get(), &reply);
    // Frees the caller's context as soon as its callback has returned, without waiting for the
    // search context itself to be destroyed.
    search->user.reset();
}
