#pragma once
// The directory search module (see ISearch). The organisation candidates are one immutable snapshot of
// trimmed cards (the fields the filters read) and the members made from them; a reload replaces the
// snapshot, and an asynchronous search keeps the snapshot it started with. A session reads them only once
// they are searched: a large organisation's are tens of megabytes, read again at every change. A reload
// builds its snapshot on the stores' thread (a large organisation's cards take long to trim) and installs
// it on the user-interface thread only when no later reload or logout came meanwhile.
#include <memory>
#include <vector>

#include "Module/Org/IOrgStorage.h"
#include "Module/Search/ISearch.h"
#include "Module/Search/SearchFilters.h"
#include "Module/Service/IModule.h"
#include "Module/Service/PublicAccountInfo.h"

class ICtrl_BFriend;
class ICtrl_PublicAccount;
class ITrdDispatch;
class IOrgCtrl;
class IGroupCtrl;
class ICtrl_UserSession;
struct OrgChangedArgs;

class CSearch : public ISearch, public ModuleImpl<CSearch> {
public:
    CSearch();
    ~CSearch() override;

    void Load() override;

    // ISearch
    void SearchVCards(const CString& keyword, std::vector<FilterMatch>& out, int limit, int flags, int sourceMask,
                      const CString& scope) override;
    void SearchVCardsAsync(const CString& keyword, VCardSearchFn done, int limit, int flags, int sourceMask,
                           const CString& scope, CancelContext* cancel) override;
    void SearchMembers(const CString& keyword, std::vector<FilterMatch>& out, int limit, int flags, int sourceMask,
                       const CString& scope) override;
    void SearchGroups(const CString& keyword, std::vector<FilterMatch>& out, int limit, int flags,
                      int sourceMask) override;
    void SearchPublicAccounts(const CString& keyword, std::vector<FilterMatch>& out, int limit, int flags,
                              int sourceMask) override;
    const SearchMember* FindMemberByNumber(const CString& number) override;
    const VCard* FindVCardByNumber(const CString& number) override;

    // The organisation candidates: these cards (trimmed) and their members, in this order.
    void SetOrgCards(const std::vector<VCard>& cards);
    std::size_t OrgCandidates() const;
    // Reads every card of the organisation store and builds the candidates from them, both on the stores'
    // thread; the user-interface thread only installs them. One reload at a time: asked while one is under
    // way, one more starts when it ends (however many asks came meanwhile).
    void ReloadOrgCards();

    // A member candidate made from a card: its name, spellings and shown numbers.
    static SearchMember MemberOf(const VCard& card);

    struct OrgIndex {
        std::vector<std::shared_ptr<const VCard>> cards;
        std::vector<SearchMember> members;
    };

private:
    struct VCardContext;
    struct IndexContext;

    static std::shared_ptr<const OrgIndex> BuildIndex(std::vector<VCard> cards);
    void InstallIndex(IndexContext& context);
    // Hands an index to the stores' thread to be freed there (a large one takes long to free).
    void Retire(std::shared_ptr<const OrgIndex> index);
    // The reload under way ended: the next one asked meanwhile starts.
    void ReloadEnded();

    static void MatchVCards(VCardContext& context);
    std::unique_ptr<VCardContext> MakeVCardContext(const CString& keyword, int limit, int flags, int sourceMask,
                                                   CancelContext* cancel) const;
    void OnOrgLoaded();
    void OnOrgChanged(const OrgChangedArgs*);
    void OnOrgCards(AsyContext*, IOrgStorage::VCardsResult* result);
    void OnLogout(int);
    // An organisation search came: the first of the session reads the candidates.
    void WantOrg(int sourceMask);

    ICtrl_BFriend* m_friends = nullptr;
    ICtrl_PublicAccount* m_accounts = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    IOrgCtrl* m_org = nullptr;
    IOrgStorage* m_orgStore = nullptr;
    IGroupCtrl* m_groups = nullptr;
    ICtrl_UserSession* m_session = nullptr;

    int m_limit = 10;
    std::vector<FilterGroup*> m_groupFilters;
    std::vector<FilterMember*> m_memberFilters;
    std::vector<FilterPublicAccount*> m_accountFilters;
    FuzzyGroupNameFilter m_groupName;
    FuzzyGroupPYFilter m_groupPy;
    FuzzyGroupPYHeadFilter m_groupHead;
    FuzzyMemberNameFilter m_memberName;
    FuzzyMemberPYFFilter m_memberPy;
    FuzzyMemberPYHeadFilter m_memberHead;
    FuzzyMemberT9Filter m_memberT9;
    FuzzyMemberNumFilter m_memberNum;
    FullMemberNumFilter m_memberFullNum;
    FuzzyPublicAccountNameFilter m_accountName;
    FuzzyPublicAccountPYFilter m_accountPy;
    FuzzyPublicAccountPYHeadFilter m_accountHead;
    std::vector<PublicAccountInfo> m_publicAccounts;

    std::shared_ptr<const OrgIndex> m_index;
    int m_reloadGeneration = 0;
    bool m_reloading = false;     // a read or build under way
    bool m_reloadAgain = false;   // asked meanwhile
    bool m_orgWanted = false;     // an organisation search came since the last logout
    // Expires with the module: an index built after it went is dropped.
    std::shared_ptr<CSearch*> m_life = std::make_shared<CSearch*>(this);
};
