/*
 * Declares two asynchronous searches, one for contacts and one for chat history, whose callers
 * hand in a callback and a context. The private steps of a contact search all take the same
 * SearchContactsContext, which carries one search from stage to stage. Organisation and group
 * results have handlers of their own, OnOrgResult and OnGroupResult, while the steps for public
 * accounts and local contacts have none here.
 */
#pragma once
// The search controller (see ISearchCtrl): owns no data; converts the owners' hits into ranked results.
#include <cstdint>
#include <vector>

#include "Module/Search/ISearchCtrl.h"
#include "Module/Service/IModule.h"

// Forward declarations are enough because this header uses these types only through pointers.
class IOrgCtrl;
class IGroupCtrl;
class ICtrl_PublicAccount;
class IConversationCtrl;
class ICtrl_ImHistory;
class ILocalContactsCtrl;
struct ImMsgsResult;
struct GroupSearchResult;

class SearchCtrl : public ISearchCtrl, public ModuleImpl<SearchCtrl> {
public:
    // The stages' codes, in running order.
    static constexpr int kStageOrg = 1, kStageRooms = 2, kStageAccounts = 4, kStageLocal = 8;

    SearchCtrl() = default;
    void Load() override;

    void SearchContacts(const SearchRequest& request, ContactsFn done, AsyContext* context) override;
    void SearchIm(const SearchImRequest& request, ImFn done, AsyContext* context) override;

private:
    struct SearchContactsContext;
    class SearchContext;
    class SearchImContext;

    void NextStage(SearchContactsContext* search, int done);
    void SearchOrg(SearchContactsContext* search);
    void OnOrgResult(AsyContext* context, void* result);
    void SearchGroups(SearchContactsContext* search);
    void OnGroupResult(AsyContext* context, GroupSearchResult* result);
    void SearchPublicAccounts(SearchContactsContext* search);
    void SearchLocalContacts(SearchContactsContext* search);
    void EndSearchContacts(SearchContactsContext* search);
    void DoneSearchIm(AsyContext* context, ImMsgsResult* result);
    // The recent conversations of those kinds (Utility::GetJidKind).
    std::vector<CString> RecentIds(std::initializer_list<int> kinds) const;

    // These stay null until they are set. They are raw pointers, so destroying the controller does
    // not delete the objects behind them.
    IOrgCtrl* m_org = nullptr;
    IGroupCtrl* m_groups = nullptr;
    ICtrl_PublicAccount* m_accounts = nullptr;
    IConversationCtrl* m_conversations = nullptr;
    ICtrl_ImHistory* m_im = nullptr;
    ILocalContactsCtrl* m_local = nullptr;
    std::uint32_t m_startTick = 0;
};
