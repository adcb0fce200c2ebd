#pragma once
// The public-account controller (see ICtrl_PublicAccount) over the public-account protocol. The cache
// lives in memory only: a level-3 login task replaces it after every sign-in and reconnection (a failed
// update keeps it), pushes change it between, a logout empties it. Each account entering the cache or the
// search results gets the spellings of its name, and its icon goes to the avatar service.
//
// A deleted account takes its conversation and stored messages with it only when the client had it.
#include <cstdint>
#include <vector>

#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/IModule.h"

class IAvatarCtrl;
class IConversationCtrl;
class ICtrl_ImHistory;
class ICtrl_UserSession;
class IHz2Py;

class CCtrl_PublicAccount : public ICtrl_PublicAccount, public ModuleImpl<CCtrl_PublicAccount> {
public:
    static constexpr const char* kTag = "PublicAccountCtrl";

    CCtrl_PublicAccount() = default;
    ~CCtrl_PublicAccount() override;

    // IModule: follows the session and the protocol's pushes, registers the login task; Clear takes the
    // task out again.
    void Load() override;
    void Clear() override;

    // ICtrl_PublicAccount
    void GetSubscribedAccounts(std::vector<PublicAccountInfo>& out) override;
    void GetAccounts2(std::vector<PublicAccountInfo>& out) override;
    void GetAllAccounts(std::vector<PublicAccountInfo>& out) override;
    bool GetAccount(const CString& jid, PublicAccountInfo& out) override;
    void GetSubscribers(const CString& jid, ReplyFn done, AsyContext* context) override;
    void SearchPubAccUser(const CString& jid, const CString& key, int maxNumber) override;
    void SearchPublicAccount(ReplyFn done, AsyContext* context) override;
    void Subscribe(const CString& jid) override;
    void UnSubscribe(const CString& jid) override;
    int IsCustomerServiceShown() override { return m_customerServiceShown; }
    void GetVisibleAccounts(std::vector<PublicAccountInfo>& out) override;
    void SearchAccounts(const CString& keyword, std::vector<PublicAccountInfo>& out) override;

private:
    class GenerationContext;

    PublicAccountInfo* Find(const CString& jid);
    void Spell(PublicAccountInfo& account);
    void SetAvatar(const PublicAccountInfo& account);
    template <class Keep>
    void Collect(std::vector<PublicAccountInfo>& out, Keep&& keep);

    void UpdatePubAcc(std::intptr_t argument, int* reserved);
    void OnAccounts(AsyContext* context, void* result);
    void UpdateCustomerServiceShown();
    void OnCustomerServiceProperty(AsyContext* context, void* result);
    void OnSubscribers(AsyContext* context, void* result);
    void OnSearched(AsyContext* context, void* result);
    void OnLogout(int reason);
    void OnConnected();

    // Pushes.
    void OnCreate(const PublicAccountInfo& account);
    void OnModify(const PublicAccountInfo& account);
    void OnGetAdmin(const CString& jid);
    void OnLoseAdmin(const CString& jid);
    void OnGetSupportAssociate(const CString& jid);
    void OnLoseSupportAssociate(const CString& jid);
    void OnDelete(const CString& jid);

    IProto_PublicAccount* m_proto = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ICtrl_ImHistory* m_im = nullptr;
    IConversationCtrl* m_conversations = nullptr;
    IAvatarCtrl* m_avatars = nullptr;
    IHz2Py* m_pinyin = nullptr;
    int m_updateTask = 0;

    std::vector<PublicAccountInfo> m_accounts;  // in the service's order
    std::vector<PublicAccountInfo> m_searchResults;
    int m_subscriberSearchBusy = 0;
    std::vector<CString> m_foundSubscribers;
    int m_customerServiceShown = 1;
    CallbackMap m_searches;
    // One per login: answers carrying another belong to an earlier one.
    std::intptr_t m_generation = 1;
};
