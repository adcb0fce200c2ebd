/*
 * Matches a normalised keyword against organisation cards, members, rooms and public accounts
 * through chains of filters. Organisation cards come from the store, are reduced on the stores'
 * thread to a snapshot of cards and members, and are installed in m_index on the user-interface
 * thread. A snapshot is not changed once built, only replaced, so a search on the stores' thread
 * can go on with the one it holds. A generation number, raised by each reload and each logout,
 * tells late answers from current ones.
 */
#include "Module/Search/Search.h"

#include <algorithm>
#include <utility>

#include "Module/Group/IGroupCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IBGTask.h"
#include "Module/Service/ICtrl_BFriend.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"

namespace {

constexpr const char* kSearchTag = "Search";

// This list limits both what ReloadOrgCards asks the store for and what Trimmed keeps. A filter or
// MemberOf that reads another field finds it empty until its key is added here.
const CString kKeys[] = {u"name", u"englishName", u"full_py", u"short_py", u"mobile", u"telephone", u"extTelephone", u"sipAccount"};

bool SearchKey(const CString& key) { return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys); }

// The card with only what the filters and the member record read.
std::shared_ptr<const VCard> Trimmed(VCard card) {
    std::erase_if(card.Attrs(), [](const VCardAttr& a) { return !SearchKey(a.key); });
    std::erase_if(card.Metas(), [](const VCardMeta& m) { return !SearchKey(m.attrKey); });
    // Only the id, attributes and metas move over, so a card in a search result lacks the other
    // fields, such as its versions.
    VCard trimmed;
    trimmed.Id = std::move(card.Id);
    trimmed.Attrs() = std::move(card.Attrs());
    trimmed.Metas() = std::move(card.Metas());
    return std::make_shared<const VCard>(std::move(trimmed));
}

// The filters of the flags in bit order (bits without a filter ignored), armed with the keyword.
template <class F>
void Arm(std::vector<F*>& list, std::initializer_list<std::pair<int, F*>> table, int flags, const CString& keyword) {
    // The filters belong to the caller and are reused from search to search, so the list is
    // rebuilt each time. The table's order, not the caller's, sets the priority.
    list.clear();
    for (const auto& [bit, filter] : table) {
        if (!(flags & bit)) continue;
        filter->SetKeyword(keyword);
        list.push_back(filter);
    }
}

// The first filter that accepts the record decides.
template <class F, class R>
bool MatchOne(const std::vector<F*>& filters, const R& record, CString& text) {
    for (const F* f : filters)
        if (f->Match(record, text)) return true;
    return false;
}

// Shortest matched text first, then at most `limit`.
void SortAndCut(std::vector<FilterMatch>& results, int limit) {
    // A stable sort keeps candidate order among equal lengths: texts of length 5, 2 and 2 with a
    // limit of 2 leave the two short ones, in the order they were found.
    std::stable_sort(results.begin(), results.end(), [](const FilterMatch& a, const FilterMatch& b) {
        return a.MatchText.GetLength() < b.MatchText.GetLength();
    });
    // Without this a negative limit would become a huge unsigned number and cut nothing.
    if (limit < 0) limit = 0;
    if (results.size() > static_cast<std::size_t>(limit)) results.resize(static_cast<std::size_t>(limit));
}

CString TenementPrefix() {
    IData_UserSession* session = GetModule<IData_UserSession>();
    return session ? session->GetTenementInfo().SipCode : CString();
}

}  // namespace

// Travels to the stores' thread with the cards and comes back with the finished index. Retire also
// uses it to carry an old index there.
struct CSearch::IndexContext {
    int Generation = 0;
    std::vector<VCard> Cards;  // read on the stores' thread, freed there once the index is built
    std::shared_ptr<const OrgIndex> Index;
};

// Everything one card search needs, so that matching on the stores' thread reads no member of
// CSearch. It owns its filters, unlike the member, room and account searches, and holds the
// snapshot its results point into.
struct CSearch::VCardContext {
    int Limit = 10;
    CString Keyword;
    int Flags = 0;
    int SourceMask = 0;
    std::shared_ptr<const OrgIndex> Candidates;
    std::vector<std::unique_ptr<FilterVCard>> Filters;
    int Code = 0;
    std::vector<FilterMatch> Results;
    VCardSearchFn Done;
    CancelContext* Cancel = nullptr;
};

// m_index starts as an empty index, and logout puts an empty one back, so the searches use it
// without a null check.
CSearch::CSearch() : m_index(std::make_shared<OrgIndex>()) {}

CSearch::~CSearch() {
    // The stored pointer is used only while the registry still returns the same object; otherwise
    // the controller may be gone already and must not be touched.
    if (m_org && GetExistingModule<IOrgCtrl>() == m_org) {
        m_org->OrgLoaded.Disconnect(this, &CSearch::OnOrgLoaded);
        m_org->OrgChanged.Disconnect(this, &CSearch::OnOrgChanged);
        m_org->VCardsStored.Disconnect(this, &CSearch::OnOrgLoaded);
    }
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &CSearch::OnLogout);
}

void CSearch::Load() {
    m_friends = GetModule<ICtrl_BFriend>();
    m_accounts = GetModule<ICtrl_PublicAccount>();
    m_dispatcher = GetModule<ITrdDispatch>();
    m_groups = GetModule<IGroupCtrl>();
    m_orgStore = GetModule<IOrgStorage>();
    m_org = GetModule<IOrgCtrl>();
    if (m_org) {
        m_org->OrgLoaded.Connect(this, &CSearch::OnOrgLoaded);
        m_org->OrgChanged.Connect(this, &CSearch::OnOrgChanged);
        m_org->VCardsStored.Connect(this, &CSearch::OnOrgLoaded);
    }
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) m_session->LogoutSignal.Connect(this, &CSearch::OnLogout);
}

// ---- the organisation candidates

SearchMember CSearch::MemberOf(const VCard& card) {
    SearchMember m;
    m.Id = card.Id;
    m.Name = card.GetAttr(u"name");
    m.FullPinyin = SearchText::Pieces(card.GetAttr(u"full_py"));
    m.Initials = SearchText::Pieces(card.GetAttr(u"short_py"));
    for (const VCardAttr& a : card.Attrs()) {
        // A mobile number tied to a company is left out, while telephone and SIP numbers count
        // with or without a qualifier.
        if (!a.qualifier.IsEmpty() && a.key == u"mobile") continue;
        if (!card.IsShown(a)) continue;
        // The first shown mobile number with a value becomes Number; later ones match no branch
        // and are dropped.
        if (a.key == u"mobile" && m.Number.IsEmpty()) {
            m.Number = a.value;
        } else if (a.key == u"telephone" || a.key == u"extTelephone") {
            m.Numbers.push_back({0, a.value});
        } else if (a.key == u"sipAccount") {
            m.Numbers.push_back({SearchMember::kTenementNumber, a.value});
        }
    }
    m.Prepare();
    return m;
}

std::shared_ptr<const CSearch::OrgIndex> CSearch::BuildIndex(std::vector<VCard> cards) {
    auto index = std::make_shared<OrgIndex>();
    index->cards.reserve(cards.size());
    index->members.reserve(cards.size());
    for (VCard& card : cards) {
        index->cards.push_back(Trimmed(std::move(card)));
        // The member is made from the trimmed card, not the moved-from one, and stands at the same
        // position as its card.
        index->members.push_back(MemberOf(*index->cards.back()));
    }
    return index;
}

// Replaces the snapshot at once on the calling thread. It does not raise the generation, so a
// reload already under way still installs its own cards over these.
void CSearch::SetOrgCards(const std::vector<VCard>& cards) { m_index = BuildIndex(cards); }

std::size_t CSearch::OrgCandidates() const { return m_index->cards.size(); }

// One read runs at a time. Requests that come during it only set a flag, so three changes in a row
// while a read is running cause one more read, not three.
void CSearch::ReloadOrgCards() {
    if (!m_orgStore) return;
    if (m_reloading) {
        m_reloadAgain = true;
        return;
    }
    m_reloading = true;
    VCardSearchRequest all;
    all.IsFuzzy = true;
    all.Columns = VCardSearchRequest::kName | VCardSearchRequest::kMobile;
    all.Keys.assign(std::begin(kKeys), std::end(kKeys));  // 20,000 whole cards would be read only to be trimmed
    // The context carries the generation as a plain number in place of an address. If this read
    // gets 5 and a logout raises the counter to 6, the answer marked 5 is ignored.
    m_orgStore->SearchVCard(all, IOrgStorage::Callback<IOrgStorage::VCardsResult>(this, &CSearch::OnOrgCards),
                            new AsyContext(reinterpret_cast<void*>(static_cast<std::intptr_t>(++m_reloadGeneration))));
}

// Each way a current reload can end must come through here; otherwise m_reloading stays set and
// later requests would only be noted, not run. The repeat flag is cleared before the next read
// starts.
void CSearch::ReloadEnded() {
    m_reloading = false;
    if (std::exchange(m_reloadAgain, false)) ReloadOrgCards();
}

void CSearch::OnOrgCards(AsyContext* context, IOrgStorage::VCardsResult* result) {
    // A stale answer does not call ReloadEnded: logout has already cleared the flags, and
    // m_reloading may by now belong to a newer read.
    if (context->m_user != m_reloadGeneration) return;  // read before a logout
    // A failed read keeps the snapshot in use, so searches go on with the cards they had.
    if (result->code != 0) {
        KLOG_ERROR(kSearchTag, u"the organisation cards could not be read for the search");
        return ReloadEnded();
    }
    auto c = std::make_unique<IndexContext>();
    c->Generation = m_reloadGeneration;
    c->Cards = std::move(result->vcards);
    // The answer holds a weak handle instead of this, so an index finished after the module has
    // gone is dropped and not installed.
    std::weak_ptr<CSearch*> life = m_life;
    const int posted = DispatchTask(
        m_dispatcher, LogicalThread::Store, std::move(c),
        [](IndexContext& c) {
            c.Index = BuildIndex(std::move(c.Cards));
        },
        LogicalThread::UI, [life](IndexContext& c) {
            if (const auto self = life.lock()) (*self)->InstallIndex(c);
        });
    // InstallIndex will not be called for a task that was not posted, so the reload is closed
    // here.
    if (!posted) ReloadEnded();
}

void CSearch::InstallIndex(IndexContext& c) {
    if (c.Generation != m_reloadGeneration) return Retire(std::move(c.Index));  // built before a logout
    KLOG_INFO(kSearchTag, u"search candidates: %d cards", static_cast<int>(c.Index->cards.size()));
    // The replaced snapshot is freed on the stores' thread too (unless a search under way still holds it).
    c.Index.swap(m_index);
    Retire(std::move(c.Index));
    // The cards read for it, and the index it replaced, were freed on the stores' thread.
    if (auto* tasks = GetModule<IBGTask>()) tasks->TrimSoon();
    ReloadEnded();
}

// Gives up a reference on the stores' thread, because destroying a large directory's cards would
// hold up the user interface. The cards go only when the last owner lets go.
void CSearch::Retire(std::shared_ptr<const OrgIndex> index) {
    auto retired = std::make_unique<IndexContext>();
    retired->Index = std::move(index);
    DispatchTask(m_dispatcher, LogicalThread::Store, std::move(retired), [](IndexContext& r) { r.Index.reset(); });
}

// Before the first organisation search nothing needs refreshing; that search starts the read
// itself through WantOrg.
void CSearch::OnOrgLoaded() {
    if (m_orgWanted) ReloadOrgCards();
}
// A change that names no company changed no member (a load's end names none, after OrgLoaded); the
// first search of the session has read the cards already.
void CSearch::OnOrgChanged(const OrgChangedArgs* changes) {
    // A null argument says nothing about what changed, so it counts as a change and causes a
    // reload.
    const bool none = changes && changes->Added.empty() && changes->Updated.empty() && changes->DeletedIds.empty();
    if (m_orgWanted && !none) ReloadOrgCards();
}

// The first search that includes the organisation sets the flag and starts the read, then goes on
// with the snapshot at hand. Later reads come from the controller's signals.
void CSearch::WantOrg(int sourceMask) {
    if (!(sourceMask & kSourceOrg) || std::exchange(m_orgWanted, true)) return;
    ReloadOrgCards();
}

// Raising the generation makes answers still under way stale; without it they could install the
// previous user's cards after the flags are reset. Clearing m_reloading lets the next session
// start its own read without waiting for the old one.
void CSearch::OnLogout(int) {
    ++m_reloadGeneration;
    m_reloading = m_reloadAgain = m_orgWanted = false;
    Retire(std::exchange(m_index, std::make_shared<OrgIndex>()));
    m_publicAccounts.clear();
}

// ---- vCards

std::unique_ptr<CSearch::VCardContext> CSearch::MakeVCardContext(const CString& keyword, int limit, int flags,
                                                                 int sourceMask, CancelContext* cancel) const {
    auto c = std::make_unique<VCardContext>();
    c->Limit = limit;
    c->Keyword = SearchText::NormaliseKeyword(keyword);
    c->Flags = flags;
    c->SourceMask = sourceMask;
    c->Cancel = cancel;
    // Taking a shared reference here, on the user-interface thread, keeps the candidates alive if
    // m_index is replaced during matching. Without the source bit it stays null and nothing
    // matches.
    if (sourceMask & kSourceOrg) c->Candidates = m_index;
    auto add = [&](int bit, std::unique_ptr<FilterVCard> filter) {
        if (!(flags & bit)) return;
        filter->SetKeyword(c->Keyword);
        c->Filters.push_back(std::move(filter));
    };
    // The order of these calls is the order of trial: a card that matches by name and by number
    // reports the name.
    add(SearchFlags::kName, std::make_unique<FuzzyVCardNameFilter>());
    add(SearchFlags::kFullPinyin, std::make_unique<FuzzyVCardPYFFilter>());
    add(SearchFlags::kInitials, std::make_unique<FuzzyVCardPYHeadFilter>());
    add(SearchFlags::kKeypad, std::make_unique<FuzzyVCardT9Filter>());
    add(SearchFlags::kNumber, std::make_unique<FuzzyVCardNumFilter>());
    add(SearchFlags::kExactNumber, std::make_unique<FullVCardNumFilter>());
    return c;
}

// Works on the context alone, so the same code serves the direct search on the caller's thread and
// the asynchronous one on the stores' thread.
void CSearch::MatchVCards(VCardContext& c) {
    if (c.Candidates && !c.Filters.empty()) {
        CString text;
        for (const auto& card : c.Candidates->cards) {
            for (const auto& f : c.Filters) {
                if (f->Match(*card, text)) {
                    c.Results.push_back({text, card.get()});
                    break;
                }
            }
            // Checked after each card, so a cancelled search over a large directory stops early.
            if (c.Cancel && c.Cancel->m_cancel) {
                c.Results.clear();
                return;
            }
        }
    }
    SortAndCut(c.Results, c.Limit);
}

void CSearch::SearchVCards(const CString& keyword, std::vector<FilterMatch>& out, int limit, int flags, int sourceMask,
                           const CString&) {
    WantOrg(sourceMask);
    auto c = MakeVCardContext(keyword, limit, flags, sourceMask, nullptr);
    MatchVCards(*c);
    // The context and its reference to the snapshot end here; from now on m_index alone keeps the
    // returned records alive, until the next install or logout.
    out = std::move(c->Results);
}

void CSearch::SearchVCardsAsync(const CString& keyword, VCardSearchFn done, int limit, int flags, int sourceMask,
                                const CString&, CancelContext* cancel) {
    // Returns before WantOrg, so a call without a completion does not start a read either.
    if (done.empty()) return;
    WantOrg(sourceMask);
    auto c = MakeVCardContext(keyword, limit, flags, sourceMask, cancel);
    c->Done = done;
    // The context goes on to the completion and still holds the snapshot there, so the records
    // stay valid during the call even if a reload has replaced m_index.
    DispatchTask(m_dispatcher, LogicalThread::Store, std::move(c), &CSearch::MatchVCards, LogicalThread::UI,
                 [](VCardContext& c) {
                     c.Code = c.Cancel && c.Cancel->m_cancel ? -1 : 0;
                     VCardSearchResult result{c.Code, std::move(c.Results)};
                     c.Done(c.Cancel, &result);
                 });
}

// Gives null until the first read is installed, though the call itself starts that read.
const VCard* CSearch::FindVCardByNumber(const CString& number) {
    std::vector<FilterMatch> found;
    SearchVCards(number, found, 1, SearchFlags::kExactNumber, kSourceOrg, CString());
    return found.empty() ? nullptr : found.front().As<VCard>();
}

// ---- members, rooms and accounts

void CSearch::SearchMembers(const CString& keyword, std::vector<FilterMatch>& out, int limit, int flags, int sourceMask,
                            const CString&) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    WantOrg(sourceMask);
    m_limit = limit;
    const CString normalised = SearchText::NormaliseKeyword(keyword);
    Arm<FilterMember>(m_memberFilters,
                      {{SearchFlags::kName, &m_memberName}, {SearchFlags::kFullPinyin, &m_memberPy},
                       {SearchFlags::kInitials, &m_memberHead}, {SearchFlags::kKeypad, &m_memberT9},
                       {SearchFlags::kNumber, &m_memberNum}, {SearchFlags::kExactNumber, &m_memberFullNum}},
                      flags, normalised);
    // The prefix is fetched for each search, so the number filters follow the session's present
    // company.
    const CString prefix = TenementPrefix();
    m_memberNum.SetPrefix(prefix);
    m_memberFullNum.SetPrefix(prefix);
    // A limit of 0 asks for nothing.
    if (limit <= 0 || !(sourceMask & kSourceOrg) || m_memberFilters.empty()) return;
    CString text;
    for (const SearchMember& m : m_index->members) {
        if (!MatchOne(m_memberFilters, m, text)) continue;
        out.push_back({text, &m});
        // Entries already in the list count towards the limit: with 3 in it and a limit of 5, at
        // most 2 are added.
        if (out.size() >= static_cast<std::size_t>(limit)) return;
    }
}

// The members are tried in snapshot order, and the pointer leads into m_index, so it must not be
// kept across a reload.
const SearchMember* CSearch::FindMemberByNumber(const CString& number) {
    std::vector<FilterMatch> found;
    SearchMembers(number, found, 1, SearchFlags::kExactNumber, kSourceOrg, CString());
    return found.empty() ? nullptr : found.front().As<SearchMember>();
}

void CSearch::SearchGroups(const CString& keyword, std::vector<FilterMatch>& out, int limit, int flags, int) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    m_limit = limit;
    Arm<FilterGroup>(m_groupFilters,
                     {{SearchFlags::kName, &m_groupName}, {SearchFlags::kFullPinyin, &m_groupPy},
                      {SearchFlags::kInitials, &m_groupHead}},
                     flags, SearchText::NormaliseKeyword(keyword));
    std::vector<const GroupInfo*> rooms;
    // Without a group controller no rooms are added, but the list handed in is still sorted and
    // cut below.
    if (m_groups) m_groups->GetGroups(rooms);
    CString text;
    for (const GroupInfo* room : rooms)
        if (MatchOne(m_groupFilters, *room, text)) out.push_back({text, room});
    SortAndCut(out, limit);
}

void CSearch::SearchPublicAccounts(const CString& keyword, std::vector<FilterMatch>& out, int limit, int flags,
                                   int sourceMask) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    m_limit = limit;
    Arm<FilterPublicAccount>(m_accountFilters,
                             {{SearchFlags::kName, &m_accountName}, {SearchFlags::kFullPinyin, &m_accountPy},
                              {SearchFlags::kInitials, &m_accountHead}},
                             flags, SearchText::NormaliseKeyword(keyword));
    if (sourceMask & kSourceAccounts) {
        m_publicAccounts.clear();
        // The accounts are copied into a member because the results point at them; a local list
        // would leave those pointers dangling on return. The list is complete before the first
        // address is taken, as growing it could move the records.
        if (m_accounts) m_accounts->GetAllAccounts(m_publicAccounts);
        CString text;
        for (const PublicAccountInfo& a : m_publicAccounts)
            if (MatchOne(m_accountFilters, a, text)) out.push_back({text, &a});
    }
    SortAndCut(out, limit);
}
